/*
 * Fills in a port record and a simulated UART's registers to match each other, and later takes the
 * record down. bench_open allocates the two rings that bench_release frees, so calls come in
 * pairs; both use slot 0 of com_ports, which allows one port at a time.
 */
#include "bench/bench_port.h"

#include <stdlib.h>
#include <string.h>

#include "platform/pc_hw.h"

namespace {

int16_t uart_type_of(SimUartModel model) {
    switch (model) {
    case SimUartModel::U8250: return CHIP_8250;
    case SimUartModel::U16450: return CHIP_16450;
    case SimUartModel::U16550A: return CHIP_16550A;
    default: return CHIP_NONE;
    }
}

}  // namespace

void bench_open(ComPort* port, SimUartModel model) {
    memset(static_cast<void*>(port), 0, sizeof *port);
    port->port_index = 0;
    port->regs = com_port_regs[0];
    port->irq_vector = com_irq_vector[0];
    port->pic_enable_mask = com_pic_mask[0];
    // The first PIC's IRQ 0-7 sit on vectors 08h-0Fh, so vector 0Ch gives IRQ 4.
    sim_add_uart(BENCH_BASE, model, port->irq_vector - 8);

    port->uart_type = uart_type_of(model);
    if (port->uart_type == CHIP_16550A) {
        port_out(BENCH_BASE + UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_TRIGGER_8);
        port->fifo_enabled = 1;
        port->fifo_trigger = 8;
    }
    port->rx_buf = static_cast<uint8_t*>(calloc(BENCH_RING_SIZE, 1));
    port->rx_size = BENCH_RING_SIZE;
    port->tx_buf = static_cast<uint8_t*>(calloc(BENCH_RING_SIZE, 1));
    port->tx_size = BENCH_RING_SIZE;
    port->is_open = 1;
    port->match_char = -1;
    // With 4096 bytes the marks are 3687 and 409.
    port->rx_high_water = BENCH_RING_SIZE - BENCH_RING_SIZE / 10;
    port->rx_low_water = BENCH_RING_SIZE / 10;
    port->baud = 115200;
    port->parity = 'N';
    port->data_bits = 8;
    port->stop_bits = 1;
    com_ports[0] = port;

    // DLAB puts the divisor latch over the data and IER addresses, so it must be cleared again
    // before IER is written below.
    port_out(BENCH_BASE + UART_LCR, UART_LCR_DLAB);
    port_out(BENCH_BASE + UART_DLL, 1);
    port_out(BENCH_BASE + UART_DLM, 0);
    port_out(BENCH_BASE + UART_LCR, UART_LCR_WLEN8);
    port_out(BENCH_BASE + UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    port->rx_enabled = 1;
    port_out(BENCH_BASE + UART_IER, UART_IER_RDI | UART_IER_RLSI | UART_IER_MSI);
    // Keeps the set-up's port writes out of what a benchmark counts.
    sim_trace_clear();
}

void bench_release(ComPort* port) {
    com_ports[0] = nullptr;
    free(port->rx_buf);
    free(port->tx_buf);
    port->rx_buf = nullptr;
    port->tx_buf = nullptr;
}
