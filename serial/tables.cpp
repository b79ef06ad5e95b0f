// Where each of the 32 port indices lives (register addresses, vector, PIC
// mask), the registry of open records that the interrupt entries consult,
// and the shared-IRQ board settings.
//
// The default rows come from constexpr functions, checked at compile time,
// and are written into the tables at start-up.
#include "serial/serial.h"

namespace {

constexpr int16_t DEFAULT_ROWS = 8;
constexpr uint16_t KEEP_BASE = 0xFFFF;
constexpr int16_t KEEP_IRQ = -1;
constexpr int16_t FIRST_IRQ = 2;
constexpr int16_t LAST_IRQ = 7;
constexpr int16_t MASTER_PIC_VECTOR_BASE = 8;

// COM1..COM4 and the four further addresses that multi-port cards use; the
// pattern repeats for indices 8 to 31.
constexpr uint16_t default_base[DEFAULT_ROWS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x3D8, 0x2D8, 0x3C8, 0x2C8};
// Even rows sit on IRQ 4 like COM1, odd rows on IRQ 3 like COM2.
constexpr uint8_t default_irq[DEFAULT_ROWS] = {4, 3, 4, 3, 4, 3, 4, 3};

}  // namespace

constexpr uint8_t com_reg_offset[COM_REG_COUNT] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 7};
constexpr uint8_t irq_pic_mask[8] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

namespace {

constexpr uint16_t default_reg_address(int16_t port_index, int16_t role) {
    return static_cast<uint16_t>(default_base[port_index % DEFAULT_ROWS] + com_reg_offset[role]);
}
constexpr int16_t default_irq_of(int16_t port_index) { return default_irq[port_index % DEFAULT_ROWS]; }
constexpr int16_t vector_of_irq(int16_t irq) {
    return static_cast<int16_t>(irq + MASTER_PIC_VECTOR_BASE);
}

static_assert(default_reg_address(0, COM_RBR) == 0x3F8 && default_reg_address(0, COM_SCR) == 0x3FF,
              "row 0 is COM1");
static_assert(default_reg_address(13, COM_LSR) == 0x2DD, "index 13 repeats row 5");
static_assert(vector_of_irq(default_irq_of(0)) == 0x0C && vector_of_irq(default_irq_of(1)) == 0x0B,
              "COM1 on vector 0Ch, COM2 on 0Bh");
static_assert(irq_pic_mask[4] == 0xEF && irq_pic_mask[3] == 0xF7, "IRQ 4 and 3 masks");

}  // namespace

// The rows start as the defaults above. They are filled as the program
// starts instead of being stored filled in the image: 832 bytes of a .COM
// that has to stay small, against a loop of a few dozen.
uint16_t com_port_regs[COM_MAX_PORTS][COM_REG_COUNT];
int16_t com_irq_vector[COM_MAX_PORTS];
uint16_t com_pic_mask[COM_MAX_PORTS];

namespace {

bool fill_default_tables() {
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p) {
        for (int16_t r = 0; r < COM_REG_COUNT; ++r) com_port_regs[p][r] = default_reg_address(p, r);
        com_irq_vector[p] = vector_of_irq(default_irq_of(p));
        com_pic_mask[p] = irq_pic_mask[default_irq_of(p)];
    }
    return true;
}

[[maybe_unused]] const bool default_tables_filled = fill_default_tables();

static_assert(default_reg_address(31, COM_MSR) == 0x2CE, "index 31 repeats row 7");
static_assert(vector_of_irq(default_irq_of(30)) == 0x0C && irq_pic_mask[default_irq_of(31)] == 0xF7,
              "the vector and mask pattern repeats");

}  // namespace

constinit ComPort* volatile com_ports[COM_MAX_PORTS] = {};
constinit ComPort* volatile com_isr_slot[COM_DEDICATED_ENTRIES] = {};
constinit ComPort* volatile com_shared_slot = nullptr;

constinit int16_t shared_irq_type = 0;
constinit uint16_t shared_irq_port = 0;
constinit volatile uint16_t shared_irq_status = 0;

namespace {

bool port_index_valid(int16_t port_index) { return port_index >= 0 && port_index < COM_MAX_PORTS; }

// -1 is the "keep" value for the IRQ and the "self" board type alike.
bool irq_or_board_type_valid(int16_t value) {
    return value == KEEP_IRQ || (value >= FIRST_IRQ && value <= LAST_IRQ);
}

void set_row_base(int16_t port_index, uint16_t base) {
    for (int16_t r = 0; r < COM_REG_COUNT; ++r)
        com_port_regs[port_index][r] = static_cast<uint16_t>(base + com_reg_offset[r]);
}

void set_row_irq(int16_t port_index, int16_t irq) {
    com_pic_mask[port_index] = irq_pic_mask[irq];
    com_irq_vector[port_index] = vector_of_irq(irq);
}

}  // namespace

int16_t com_set_address(int16_t port_index, uint16_t base, int16_t irq) {
    if (!port_index_valid(port_index)) return -1;
    // Both arguments are judged before anything is written, so a refusal
    // leaves the tables exactly as they were.
    if (!irq_or_board_type_valid(irq)) return -2;
    if (base != KEEP_BASE) set_row_base(port_index, base);
    if (irq != KEEP_IRQ) set_row_irq(port_index, irq);
    return 0;
}

int16_t com_set_shared_irq(uint16_t status_port, int16_t board_type) {
    if (!irq_or_board_type_valid(board_type)) return -2;
    shared_irq_type = board_type;
    shared_irq_port = status_port;
    return 0;
}
