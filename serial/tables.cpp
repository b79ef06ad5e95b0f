// Where each of the 32 port indices lives (register addresses, vector, PIC
// mask), the registry of open records that the interrupt entries consult,
// and the shared-IRQ board settings.
//
// The tables are built by constexpr functions and constant-initialised, so
// they sit in the image's data with their contents and no start-up code has
// to fill them.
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
constexpr uint16_t default_base[DEFAULT_ROWS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                                 0x3D8, 0x2D8, 0x3C8, 0x2C8};
// Even rows sit on IRQ 4 like COM1, odd rows on IRQ 3 like COM2.
constexpr int16_t default_irq[DEFAULT_ROWS] = {4, 3, 4, 3, 4, 3, 4, 3};

}  // namespace

constexpr uint16_t com_reg_offset[COM_REG_COUNT] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 1, 7};
constexpr uint16_t irq_pic_mask[8] = {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

namespace {

constexpr uint16_t default_reg_address(int16_t port_index, int16_t role) {
    return static_cast<uint16_t>(default_base[port_index % DEFAULT_ROWS] + com_reg_offset[role]);
}
constexpr int16_t default_irq_of(int16_t port_index) {
    return default_irq[port_index % DEFAULT_ROWS];
}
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

namespace {

// The arrays are declared extern in serial.h with fixed shapes; a struct of
// the same shape lets the constexpr builders hand back whole arrays.
struct RegTable {
    uint16_t rows[COM_MAX_PORTS][COM_REG_COUNT];
};
struct VectorTable {
    int16_t vector[COM_MAX_PORTS];
};
struct MaskTable {
    uint16_t mask[COM_MAX_PORTS];
};

constexpr RegTable build_reg_table() {
    RegTable t{};
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p)
        for (int16_t r = 0; r < COM_REG_COUNT; ++r) t.rows[p][r] = default_reg_address(p, r);
    return t;
}
constexpr VectorTable build_vector_table() {
    VectorTable t{};
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p) t.vector[p] = vector_of_irq(default_irq_of(p));
    return t;
}
constexpr MaskTable build_mask_table() {
    MaskTable t{};
    for (int16_t p = 0; p < COM_MAX_PORTS; ++p) t.mask[p] = irq_pic_mask[default_irq_of(p)];
    return t;
}

constexpr RegTable initial_regs = build_reg_table();
constexpr VectorTable initial_vectors = build_vector_table();
constexpr MaskTable initial_masks = build_mask_table();

static_assert(initial_regs.rows[31][COM_MSR] == 0x2CE, "index 31 repeats row 7");
static_assert(initial_vectors.vector[30] == 0x0C && initial_masks.mask[31] == 0xF7,
              "the vector and mask pattern repeats");

}  // namespace

// Each element is a constant expression taken from the built tables, so the
// mutable arrays are constant-initialised (no constructor runs).
#define WF_ROW(p)                                                                     \
    {initial_regs.rows[p][0], initial_regs.rows[p][1], initial_regs.rows[p][2],       \
     initial_regs.rows[p][3], initial_regs.rows[p][4], initial_regs.rows[p][5],       \
     initial_regs.rows[p][6], initial_regs.rows[p][7], initial_regs.rows[p][8],       \
     initial_regs.rows[p][9], initial_regs.rows[p][10]}
#define WF_EIGHT(f, p) f(p), f(p + 1), f(p + 2), f(p + 3), f(p + 4), f(p + 5), f(p + 6), f(p + 7)
#define WF_ALL(f) WF_EIGHT(f, 0), WF_EIGHT(f, 8), WF_EIGHT(f, 16), WF_EIGHT(f, 24)
#define WF_VECTOR(p) initial_vectors.vector[p]
#define WF_MASK(p) initial_masks.mask[p]

static_assert(COM_MAX_PORTS == 32 && COM_REG_COUNT == 11, "the initialisers below spell 32 rows of 11");

constinit uint16_t com_port_regs[COM_MAX_PORTS][COM_REG_COUNT] = {WF_ALL(WF_ROW)};
constinit int16_t com_irq_vector[COM_MAX_PORTS] = {WF_ALL(WF_VECTOR)};
constinit uint16_t com_pic_mask[COM_MAX_PORTS] = {WF_ALL(WF_MASK)};

#undef WF_ROW
#undef WF_EIGHT
#undef WF_ALL
#undef WF_VECTOR
#undef WF_MASK

constinit ComPort* volatile com_ports[COM_MAX_PORTS] = {};
constinit ComPort* volatile com_isr_slot[COM_DEDICATED_ENTRIES] = {};
constinit ComPort* volatile com_shared_slot = nullptr;

constinit int16_t shared_irq_type = 0;
constinit uint16_t shared_irq_port = 0;
constinit volatile uint16_t shared_irq_status = 0;

namespace {

bool port_index_valid(int16_t port_index) {
    return port_index >= 0 && port_index < COM_MAX_PORTS;
}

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
