// Shared set-up for the driver tests; filled in as the tests grow.
#include "tests/serial/fixture.h"
