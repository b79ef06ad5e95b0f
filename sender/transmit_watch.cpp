// The stall bound of the program's waits on the transmitter: a port that
// stops taking bytes ends the wait after a while instead of holding the
// program for ever, while a transmitter held by the peer's flow control may
// wait as long as the peer holds it.
#include "platform/pc_hw.h"
#include "sender/sender.h"
#include "tick/tick.h"

namespace {

constexpr uint32_t STALL_SECONDS = 2;

// Reading MSR here clears its CTS delta, so a rise seen here may be one the
// service routine no longer sees: restart the transmitter as it would.
bool cts_low() {
    uint8_t msr = port_in(com_reg(&sender_port, COM_MSR));
    if ((msr & UART_MSR_DCTS) && (msr & UART_MSR_CTS)) {
        sender_port.tx_active = 1;
        com_kick_tx(&sender_port);
    }
    return !(msr & UART_MSR_CTS);
}

bool transmitter_held() {
    if (sender_port.xonxoff != 0 && sender_port.tx_held != 0) return true;
    return sender_port.rts_mode == COM_RTS_CTS && cts_low();
}

}  // namespace

void transmit_watch_start(TransmitWatch* watch) {
    watch->tx_count = sender_port.tx_count;
    watch->since = tick_read_count();
}

bool transmit_stalled(TransmitWatch* watch) {
    uint16_t count = sender_port.tx_count;
    if (count != watch->tx_count || transmitter_held()) {
        transmit_watch_start(watch);
        return false;
    }
    return tick_read_count() - watch->since >= STALL_SECONDS * ticks_per_second;
}
