// Shared set-up for the driver tests.
#pragma once
