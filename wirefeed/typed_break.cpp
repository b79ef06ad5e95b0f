// A Ctrl-C typed on the keyboard. DOS looks at the keyboard only during its
// own calls, and the program's waits (ring full, held by the device, the
// drain) make none: a typed Ctrl-C would stay in the BIOS keyboard buffer
// until the shell read it as the first key of the next command. So the
// waits and the send loop look at that buffer themselves, a few times a
// second.
//
// A Ctrl-C found there is taken together with every key typed before it,
// as DOS itself empties the type-ahead when it acts on a Ctrl-C: those keys
// were meant for what the Ctrl-C cancels. Keys typed after it, and all keys
// while no Ctrl-C is among them, stay for the shell.
#include "platform/pc_hw.h"
#include "wirefeed/port_state.h"
#include "tick/tick.h"

namespace {

constexpr uint8_t CTRL_C_ASCII = 0x03;  // the key's low byte; 2E03h from the C key
// A look every 8 fast ticks, some 11 a second: a key is seen within 90 ms,
// and the looks cost the send next to nothing.
constexpr uint8_t LOOK_TICKS_SHIFT = 3;

uint16_t looked_at_tick;  // the tick count at the last look, in looks
uint16_t looked_at_tail;  // the buffer's tail then: no key came in since

// Takes the keys up to and including the first Ctrl-C between head and
// tail. A head or tail outside the bounds (no BIOS keeps one so) leaves the
// buffer alone, and the look never goes round it more than once.
bool take_ctrl_c(uint16_t head, uint16_t tail) {
    uint16_t start = bios_data_read16(BDA_KBD_START);
    uint16_t size = static_cast<uint16_t>(bios_data_read16(BDA_KBD_END) - start);
    if (static_cast<uint16_t>(head - start) >= size || static_cast<uint16_t>(tail - start) >= size)
        return false;
    for (uint16_t left = size / 2; left != 0 && head != tail; --left) {
        uint8_t ascii = static_cast<uint8_t>(bios_data_read16(head));
        head = static_cast<uint16_t>(head + 2);
        if (static_cast<uint16_t>(head - start) >= size) head = start;
        if (ascii == CTRL_C_ASCII) {
            bios_data_write16(BDA_KBD_HEAD, head);
            return true;
        }
    }
    return false;
}

}  // namespace

void notice_typed_ctrl_c() {
    uint16_t now = static_cast<uint16_t>(tick_count >> LOOK_TICKS_SHIFT);
    if (now == looked_at_tick) return;
    looked_at_tick = now;
    uint16_t tail = bios_data_read16(BDA_KBD_TAIL);
    if (tail == looked_at_tail) return;
    looked_at_tail = tail;
    if (take_ctrl_c(bios_data_read16(BDA_KBD_HEAD), tail)) abort_requested = 1;
}
