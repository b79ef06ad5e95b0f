// The register save and restore that open and close use: IER, LCR, MCR, the
// divisor latch behind DLAB and, where the UART has one, the scratch
// register, so a closed port is left as the open found it.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

void save_regs_at(uint16_t base, bool scratch, uint8_t* save_area) {
    save_area[0] = read_reg(base, UART_IER);
    uint8_t lcr = read_reg(base, UART_LCR);
    save_area[1] = lcr;
    save_area[2] = read_reg(base, UART_MCR);
    write_reg(base, UART_LCR, static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    save_area[3] = read_reg(base, UART_DLL);
    save_area[4] = read_reg(base, UART_DLM);
    write_reg(base, UART_LCR, lcr);
    if (scratch) save_area[5] = read_reg(base, UART_SCR);
}

void com_save_regs(uint8_t* save_area, ComPort* port) {
    // Fetched once: each port access is a compiler barrier, after which the
    // row would be read from memory again.
    save_regs_at(uart_base(port), com_uart_has_scratch(port), save_area);
}

void com_restore_regs(const uint8_t* save_area, ComPort* port) {
    uint16_t base = uart_base(port);
    write_reg(base, UART_IER, save_area[0]);
    write_reg(base, UART_LCR, save_area[1]);
    write_reg(base, UART_MCR, save_area[2]);
    write_reg(base, UART_LCR, static_cast<uint8_t>(save_area[1] | UART_LCR_DLAB));
    write_reg(base, UART_DLL, save_area[3]);
    write_reg(base, UART_DLM, save_area[4]);
    write_reg(base, UART_LCR, save_area[1]);
    if (com_uart_has_scratch(port)) write_reg(base, UART_SCR, save_area[5]);
}
