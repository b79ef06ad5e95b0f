// The start signal: a device that must be ready before it is fed says so
// with an XON, any byte, or by raising CTS. Nothing is sent before it; what
// the device sent meanwhile is no data of the file and is dropped.
#include "wirefeed/start_signal.h"

#include "wirefeed/sender.h"

namespace {

// Each with the ", " that joins it to the progress line's fields.
constexpr const char* WAITING_FOR[] = {"", ", waiting for the device (XON)",
                                       ", waiting for the device (any byte)",
                                       ", waiting for the device (CTS)"};

void set_xonxoff(int16_t mode, int16_t xon) {
    port_set_xonxoff(mode, xon, sender_port.rx_high_water, sender_port.rx_low_water);
}

// A device may answer the port's DTR with its XON at once, before the hold
// below began: what came since the open's flush is in the receive ring.
bool signal_in_ring(StartSignal what) {
    for (int16_t c; (c = com_getc(&sender_port)) != -1;) {
        if (what == START_ANY || c == XON_CHAR) return true;
    }
    return false;
}

// The wait for a byte is a send that starts held by XOFF: the driver's own
// release, by XON or by any byte, ends it. Then the send's own choice of
// XON/XOFF comes back.
void await_release(StartSignal what) {
    int16_t mode = sender_port.xonxoff;
    set_xonxoff(COM_XONXOFF_ON, what == START_ANY ? COM_XON_ANY : XON_CHAR);
    sender_port.tx_held = 1;
    // Held first, then the ring: a byte comes either before, into the ring,
    // or after, to the driver's release.
    if (signal_in_ring(what)) sender_port.tx_held = 0;
    while (!abort_requested && sender_port.tx_held != 0) {
        progress_status(WAITING_FOR[what]);
        discard_received();
        notice_typed_ctrl_c();
    }
    set_xonxoff(mode, XON_CHAR);
}

// CTS is read through the driver's RTS/CTS query, which needs the mode on;
// the send's own mode comes back afterwards.
void await_cts() {
    int16_t mode = sender_port.rts_mode;
    sender_port.rts_mode = COM_RTS_CTS;
    while (!abort_requested && com_cts_holds(&sender_port)) {
        progress_status(WAITING_FOR[START_CTS]);
        notice_typed_ctrl_c();
    }
    sender_port.rts_mode = mode;
}

}  // namespace

void await_start_signal(StartSignal what) {
    if (what == START_NONE) return;
    if (what == START_CTS)
        await_cts();
    else
        await_release(what);
    progress_status(nullptr);
}
