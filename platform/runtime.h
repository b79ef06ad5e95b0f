// The C library subset the program and the driver use: formatted input and
// output, file streams, perror, getenv, atexit/exit, zero-filling allocation
// and string functions. On DOS it is the runtime of platform/dos; on the host
// it is the system's C library. Each target supplies "runtime_impl.h".
#pragma once

#include "runtime_impl.h"
