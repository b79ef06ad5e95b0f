// Line setup: baud rate divisor and line format, then the modem-control lines
// the port runs with.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

// A divisor can only divide the clock: a rate it misses by more than 1/40
// (2.5%) puts the peer's sampling point into the wrong bit within a frame.
constexpr int32_t BAUD_TOLERANCE_PARTS = 40;

struct ParityBits {
    char letter;
    uint8_t lcr_bits;
};

constexpr ParityBits PARITY_TABLE[] = {
    {'N', 0x00},
    {'n', 0x00},
    {'O', UART_LCR_PARITY},
    {'o', UART_LCR_PARITY},
    {'E', UART_LCR_PARITY | UART_LCR_EPAR},
    {'e', UART_LCR_PARITY | UART_LCR_EPAR},
    {'M', UART_LCR_PARITY | UART_LCR_SPAR},
    {'m', UART_LCR_PARITY | UART_LCR_SPAR},
    {'S', UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR},
    {'s', UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR},
};
static_assert(PARITY_TABLE[4].lcr_bits == 0x18 && PARITY_TABLE[6].lcr_bits == 0x28 &&
                  PARITY_TABLE[8].lcr_bits == 0x38,
              "even, mark and space parity bits");

// The word-length bits count the data bits above five.
constexpr int16_t DATA_BITS_MIN = 5;
constexpr int16_t DATA_BITS_MAX = 8;
static_assert(UART_LCR_WLEN5 == 0 && UART_LCR_WLEN6 == 1 && UART_LCR_WLEN7 == 2 && UART_LCR_WLEN8 == 3,
              "LCR bits 0-1 are the data bits less five");

constexpr uint8_t LINE_MCR_CLEARED = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT1 | UART_MCR_OUT2;
constexpr uint8_t LINE_MCR_RAISED = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;

constexpr int16_t NOT_ACCEPTED = -1;

int16_t parity_lcr_bits(int16_t letter) {
    for (const ParityBits& entry : PARITY_TABLE) {
        if (letter == entry.letter) return entry.lcr_bits;
    }
    return NOT_ACCEPTED;
}

int16_t data_bits_lcr_bits(int16_t data_bits) {
    if (data_bits < DATA_BITS_MIN || data_bits > DATA_BITS_MAX) return NOT_ACCEPTED;
    return static_cast<int16_t>(data_bits - DATA_BITS_MIN);
}

int16_t stop_bits_lcr_bits(int16_t stop_bits) {
    if (stop_bits == 1) return 0x00;
    if (stop_bits == 2) return UART_LCR_STOP;
    return NOT_ACCEPTED;
}

// The divisor rounds down, so the rate it makes is never below `baud`:
// (clock / divisor - baud) / baud <= 1/40, multiplied through by divisor.
bool divisor_makes(int32_t baud) {
    int32_t divisor = com_divisor_for(baud);
    int32_t miss = COM_DIVISOR_CLOCK - divisor * baud;
    return miss * BAUD_TOLERANCE_PARTS <= baud * divisor;
}

void program_divisor(uint16_t divisor, uint16_t base) {
    write_reg(base, UART_LCR, UART_LCR_DLAB);
    write_reg(base, UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    write_reg(base, UART_DLM, static_cast<uint8_t>(divisor >> 8));
}

}  // namespace

int16_t com_set_line(int32_t baud, int16_t parity, int16_t data_bits, int16_t stop_bits, ComPort* port) {
    if (baud < COM_BAUD_MIN || baud > COM_BAUD_MAX || !divisor_makes(baud)) return COM_LINE_BAD_BAUD;
    int16_t parity_bits = parity_lcr_bits(parity);
    if (parity_bits == NOT_ACCEPTED) return COM_LINE_BAD_PARITY;
    int16_t length_bits = data_bits_lcr_bits(data_bits);
    if (length_bits == NOT_ACCEPTED) return COM_LINE_BAD_DATA_BITS;
    int16_t stop_bit = stop_bits_lcr_bits(stop_bits);
    if (stop_bit == NOT_ACCEPTED) return COM_LINE_BAD_STOP_BITS;

    port->baud = baud;
    port->parity = parity;
    port->data_bits = data_bits;
    port->stop_bits = stop_bits;

    uint16_t base = uart_base(port);
    program_divisor(com_divisor_for(baud), base);
    write_reg(base, UART_LCR, static_cast<uint8_t>(parity_bits | length_bits | stop_bit));
    // Two updates on purpose: DTR and RTS drop for a moment, which tells a
    // peer that the line was set up afresh.
    uint16_t mcr = reg_address(base, UART_MCR);
    mcr_update_at(mcr, COM_CLEAR, LINE_MCR_CLEARED);
    mcr_update_at(mcr, COM_SET, LINE_MCR_RAISED);
    return COM_LINE_OK;
}
