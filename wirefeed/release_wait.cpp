// The end of a run under XON/XOFF. A slow device usually holds the sender
// when the last byte has gone: its buffer is full. Its XON would come after
// the port is closed and be lost with the run, and the next run (a batch
// file sending several files in a row) would start sending into the full
// device. So the close waits for the XON first, for as long as the device
// holds, since a held send has no time limit either; Ctrl-C ends the wait.
// (Under RTS/CTS nothing is lost: CTS stays low across runs.)
#include "wirefeed/sender.h"

void wait_for_release() {
    while (!abort_requested && sender_port.xonxoff != COM_XONXOFF_OFF && sender_port.tx_held != 0) {
        discard_received();
        notice_typed_ctrl_c();
    }
}
