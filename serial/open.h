// Shared by open and close: the one way an installed interrupt entry point is
// taken out, so a refused line setup and a close undo installation alike.
#pragma once

#include "serial/serial.h"

// Puts the port's vector (and, without shared mode, the PIC mask) back as the
// installation found them, if this port installed an entry point.
void com_remove_isr(ComPort* port);
