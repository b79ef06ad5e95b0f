// The ring tests' set-up: COM1 open with 8-byte rings, in deterministic
// mode, so that no interrupt runs unless a test delivers one and each test
// sees exactly what an operation did to the ring and to the UART.
#pragma once

#include <string.h>

#include <vector>

#include "tests/support/serial_fixture.h"

namespace wf_test {

class RingTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_port(SimUartModel::U16550A, 8, 8);
    }
    // Both rings empty with their positions at `at`.
    void place_tx_at(uint16_t at) {
        port->tx_head = at;
        port->tx_tail = at;
    }
    void place_rx_at(uint16_t at) {
        port->rx_head = at;
        port->rx_tail = at;
    }
    std::vector<uint8_t> tx_bytes() const {
        return std::vector<uint8_t>(port->tx_buf, port->tx_buf + port->tx_size);
    }
    ComPort* port = nullptr;
    Uart u{COM1};
};

struct WrapCase {
    uint16_t at;
    uint16_t n;
    uint16_t head_after;
};

}  // namespace wf_test
