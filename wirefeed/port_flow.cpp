// Flow control as the program runs it: the receive ring that the send
// empties, the hold before the start signal, the wait for the device's
// release at the end of a run under XON/XOFF, and the receive side's hold on
// the peer.
#include "wirefeed/port_state.h"

// Out of line: one copy of the driver's call for the open and the start signal.
[[gnu::noinline]] void port_set_xonxoff(int16_t mode, uint16_t high_water, uint16_t low_water) {
    com_set_xonxoff(mode, XON_CHAR, XOFF_CHAR, high_water, low_water, &sender_port);
}

namespace {

// A device may answer the port's DTR with its XON at once, before the hold
// began: what came since the open's flush is in the receive ring.
bool signal_in_ring(StartSignal what) {
    while (port_rx_waiting() != 0) {
        uint8_t c;
        port_read(&c, 1);
        if (what == START_ANY || c == XON_CHAR) return true;
    }
    return false;
}

// Empties the receive ring, its dropped count carried over first.
void discard_any_received() {
    if (sender_port.rx_count != 0) carry_drops(COM_FLUSH_RX);
}

// The wait for a byte is a send that starts held as by XOFF: the driver's
// own release, by XON or by any byte, ends it. Held first, then the ring: a
// byte comes either before, into the ring, or after, to the driver's
// release. Then the send's own choice of XON/XOFF comes back, which also
// ends the hold when the byte was in the ring. What the device sends
// meanwhile is dropped, whatever the flow control: the hold has the driver
// hold the device off at its high-water mark otherwise.
void await_release(StartSignal what, void (*show)(int16_t what)) {
    com_hold_tx_until(what == START_ANY ? COM_XON_ANY : XON_CHAR, XOFF_CHAR, &sender_port);
    if (!signal_in_ring(what)) {
        while (!abort_requested && sender_port.tx_held != 0) {
            show(what);
            discard_any_received();
            notice_typed_ctrl_c();
        }
    }
    port_set_xonxoff(port_flow == FLOW_CONTROL_XON ? COM_XONXOFF_ON : COM_XONXOFF_OFF,
                     RX_WATER_NEVER_REACHED, 0);
}

void await_cts(void (*show)(int16_t what)) {
    while (!abort_requested && com_cts_low(&sender_port)) {
        show(START_CTS);
        notice_typed_ctrl_c();
    }
}

}  // namespace

// The program discards what the device sends while it sends, so its
// receive side must never hold the device then: a receive ring left to fill
// while a read of the file blocks (a slow drive, or CON as the file) would
// otherwise reach the driver's high-water mark, and the driver would put an
// XOFF of its own into the device's data or drop RTS on it. A receiving
// port holds the peer at the program's water marks instead, and takes
// every byte as data.
void start_flow_control(bool receiving) {
    uint16_t high = receiving ? PORT_RECEIVE_HIGH_WATER : RX_WATER_NEVER_REACHED;
    uint16_t low = receiving ? PORT_RECEIVE_LOW_WATER : 0;
    if (port_flow == FLOW_CONTROL_XON) {
        port_set_xonxoff(receiving ? COM_XONXOFF_HOLD_PEER : COM_XONXOFF_ON, high, low);
    } else if (port_flow == FLOW_CONTROL_RTS) {
        com_set_rx_water(high, low, &sender_port);
        com_set_rts_mode(COM_RTS_CTS, &sender_port);
    } else if (port_flow == FLOW_CONTROL_DSR) {
        com_set_rts_mode(COM_RTS_DSR, &sender_port);
    }
}

// The receive ring stores every XOFF the peer sends as data. Its water
// marks are out of reach while sending (see the open), so a full ring never
// holds the device, it only drops bytes. Emptying the ring also zeroes its
// dropped count, which a flood on a slow processor does raise (the ring
// fills while the program waits for the service routine), so the count is
// taken in the same stretch with interrupts off.
void port_discard_received() {
    if (port_flow != FLOW_CONTROL_NONE) discard_any_received();
}

void port_await_start(StartSignal what, void (*show)(int16_t what)) {
    if (what == START_CTS)
        await_cts(show);
    else
        await_release(what, show);
}

// The end of a run under XON/XOFF. A slow device usually holds the sender
// when the last byte has gone: its buffer is full. Its XON would come after
// the port is closed and be lost with the run, and the next run (a batch
// file sending several files in a row) would start sending into the full
// device. So the close waits for the XON first, for as long as the device
// holds, since a held send has no time limit either; Ctrl-C ends the wait.
// (Under RTS/CTS nothing is lost: CTS stays low across runs.)
void wait_for_release() {
    while (!abort_requested && port_flow == FLOW_CONTROL_XON && sender_port.tx_held != 0) {
        port_discard_received();
        notice_typed_ctrl_c();
    }
}

// While the program holds the peer, the line is quiet because it was told
// to be.
bool port_holds_peer() {
    if (port_flow == FLOW_CONTROL_XON && sender_port.xoff_sent != 0) return true;
    return port_flow == FLOW_CONTROL_RTS && sender_port.rts_raised == 0;
}

// A receive that ends while it holds the peer (a count reached, a Ctrl-C or
// a failed write while the ring was full) would leave the device paused
// after the program has gone: its buffer full, waiting for an XON that never
// comes, and the next run would wait for bytes that never come. The marks
// go out of reach first, so the driver holds the peer no more; the emptied
// ring then lets the driver's own resume send the XON or raise RTS.
void port_end_receive() {
    com_set_rx_water(RX_WATER_NEVER_REACHED, 0, &sender_port);
    com_take_dropped(COM_FLUSH_RX, &sender_port);
    receive_over = true;
    com_rx_resume_checks(&sender_port);
    wait_transmitter_empty(true);
}
