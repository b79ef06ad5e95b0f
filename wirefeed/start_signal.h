#pragma once

#include "wirefeed/options.h"

// Waits until the device gives `what`, or a Ctrl-C; the progress line says
// what it waits for meanwhile.
void await_start_signal(StartSignal what);
