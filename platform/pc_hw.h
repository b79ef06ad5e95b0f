// Register numbers and bits of the PC devices the system programs: the
// 8250/16450/16550A UART, the 8259 PIC, the 8253 PIT and the speaker gate.
// Names follow the data sheets, and Linux's serial_reg.h where it has one,
// with its values but for UART_IIR_ID (see there).
#pragma once

#include <stdint.h>

// UART registers, offsets from the base address.
enum UartOffset : uint8_t {
    UART_RX = 0,   // RBR (read)
    UART_TX = 0,   // THR (write)
    UART_DLL = 0,  // divisor latch low (DLAB = 1)
    UART_IER = 1,
    UART_DLM = 1,  // divisor latch high (DLAB = 1)
    UART_IIR = 2,  // read
    UART_FCR = 2,  // write
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCR = 7,
};

enum UartIer : uint8_t {
    UART_IER_RDI = 0x01,   // received data available
    UART_IER_THRI = 0x02,  // transmitter holding register empty
    UART_IER_RLSI = 0x04,  // receiver line status
    UART_IER_MSI = 0x08,   // modem status
};

enum UartIir : uint8_t {
    UART_IIR_NO_INT = 0x01,
    // The dispatch's mask: bits 0-2. Linux's UART_IIR_ID is 0Eh (bits 1-3,
    // the ID with the 16550A's time-out bit); this one keeps bit 0, so that
    // "none pending" is one of the values it gives, and drops bit 3, so that
    // a character time-out (0Ch) reads as received data (04h).
    UART_IIR_ID = 0x07,
    UART_IIR_MSI = 0x00,
    UART_IIR_THRI = 0x02,
    UART_IIR_RDI = 0x04,
    UART_IIR_RLSI = 0x06,
    UART_IIR_RX_TIMEOUT = 0x0C,
    UART_IIR_FIFO_BITS = 0xC0,  // both set while the 16550A FIFOs are on
    UART_IIR_UNUSED = 0x30,     // bits 4-5: always 0 on a real UART
};

enum UartFcr : uint8_t {
    UART_FCR_ENABLE_FIFO = 0x01,
    UART_FCR_CLEAR_RCVR = 0x02,
    UART_FCR_CLEAR_XMIT = 0x04,
    UART_FCR_DMA_SELECT = 0x08,
    UART_FCR_TRIGGER_MASK = 0xC0,
    UART_FCR_TRIGGER_1 = 0x00,
    UART_FCR_TRIGGER_4 = 0x40,
    UART_FCR_TRIGGER_8 = 0x80,
    UART_FCR_TRIGGER_14 = 0xC0,
};

enum UartLcr : uint8_t {
    UART_LCR_WLEN5 = 0x00,
    UART_LCR_WLEN6 = 0x01,
    UART_LCR_WLEN7 = 0x02,
    UART_LCR_WLEN8 = 0x03,
    UART_LCR_WLEN_MASK = 0x03,
    UART_LCR_STOP = 0x04,  // 2 stop bits (1.5 with 5 data bits)
    UART_LCR_PARITY = 0x08,
    UART_LCR_EPAR = 0x10,
    UART_LCR_SPAR = 0x20,  // stick parity
    UART_LCR_SBC = 0x40,   // set break
    UART_LCR_DLAB = 0x80,
};

enum UartMcr : uint8_t {
    UART_MCR_DTR = 0x01,
    UART_MCR_RTS = 0x02,
    UART_MCR_OUT1 = 0x04,
    UART_MCR_OUT2 = 0x08,  // gates the IRQ line on a PC
    UART_MCR_LOOP = 0x10,
};

enum UartLsr : uint8_t {
    UART_LSR_DR = 0x01,  // data ready
    UART_LSR_OE = 0x02,  // overrun
    UART_LSR_PE = 0x04,  // parity error
    UART_LSR_FE = 0x08,  // framing error
    UART_LSR_BI = 0x10,  // break
    UART_LSR_ERRORS = 0x1E,
    UART_LSR_THRE = 0x20,   // THR empty
    UART_LSR_TEMT = 0x40,   // transmitter empty (THR, shift register, FIFO)
    UART_LSR_FIFOE = 0x80,  // error in the receive FIFO (16550A)
};

enum UartMsr : uint8_t {
    UART_MSR_DCTS = 0x01,
    UART_MSR_DDSR = 0x02,
    UART_MSR_TERI = 0x04,
    UART_MSR_DDCD = 0x08,
    UART_MSR_DELTAS = 0x0F,
    UART_MSR_CTS = 0x10,
    UART_MSR_DSR = 0x20,
    UART_MSR_RI = 0x40,
    UART_MSR_DCD = 0x80,
};

// 8259 programmable interrupt controller (master).
enum PicPort : uint16_t {
    PIC_CMD = 0x20,
    PIC_IMR = 0x21,
};
enum : uint8_t { PIC_EOI = 0x20 };  // non-specific end of interrupt

// 8253/8254 programmable interval timer.
enum PitPort : uint16_t {
    PIT_CH0 = 0x40,
    PIT_CH2 = 0x42,
    PIT_CTRL = 0x43,
};
enum : uint8_t {
    PIT_CH0_LOHI_MODE3 = 0x36,  // channel 0, lobyte/hibyte, square wave, binary
    PIT_CH2_LOHI_MODE3 = 0xB6,  // channel 2, same
};
constexpr uint32_t PIT_INPUT_HZ = 1193182;

// Keyboard controller port B: speaker gate and data.
enum : uint16_t { SPEAKER_PORT = 0x61 };
enum : uint8_t {
    SPEAKER_GATE = 0x01,  // PIT channel 2 gate
    SPEAKER_DATA = 0x02,  // speaker output enable
};

// The BIOS data area at segment 0040h: offsets of the words the program
// reads. The keyboard buffer is a ring of key words (scan code high, ASCII
// low) between the offsets at START and END; the keyboard interrupt stores
// at TAIL, a reader takes at HEAD, and HEAD == TAIL means it is empty.
enum : uint16_t { BIOS_DATA_SEGMENT = 0x40 };
enum BiosData : uint16_t {
    BDA_KBD_HEAD = 0x1A,
    BDA_KBD_TAIL = 0x1C,
    BDA_SCREEN_COLUMNS = 0x4A,  // columns of the text screen
    BDA_KBD_START = 0x80,
    BDA_KBD_END = 0x82,  // one past the last key word
};

// Vectors the system takes over.
enum : uint8_t {
    VEC_TIMER = 0x08,
    VEC_CTRL_BREAK = 0x1B,
    VEC_CTRL_C = 0x23,
};
