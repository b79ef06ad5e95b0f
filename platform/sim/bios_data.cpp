// The BIOS data area (0040:0000 to 0040:00FF) as the program reads it: the
// keyboard buffer with its head, tail and bounds, and the screen's column
// count. The keyboard interrupt's half is sim_key_press, which stores a key
// word at the tail as the BIOS's INT 09h handler does.
#include "platform/sim/machine.h"

namespace simpc {

namespace {

constexpr uint16_t BDA_SIZE = 0x100;
constexpr uint16_t KBD_BUFFER_START = 0x1E;
constexpr uint16_t KBD_BUFFER_END = 0x3E;  // 16 key words
constexpr uint16_t SCREEN_COLUMNS = 80;

uint8_t bda[BDA_SIZE];

// Offsets past the area read as 0 and are not written.
uint16_t word_at(uint16_t offset) {
    if (offset >= BDA_SIZE - 1) return 0;
    return static_cast<uint16_t>(bda[offset] | bda[offset + 1] << 8);
}

void set_word_at(uint16_t offset, uint16_t value) {
    if (offset >= BDA_SIZE - 1) return;
    bda[offset] = static_cast<uint8_t>(value);
    bda[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t next_key_slot(uint16_t at) {
    at = static_cast<uint16_t>(at + 2);
    return at >= word_at(BDA_KBD_END) ? word_at(BDA_KBD_START) : at;
}

}  // namespace

void bios_data_reset() {
    for (uint8_t& b : bda) b = 0;
    set_word_at(BDA_KBD_START, KBD_BUFFER_START);
    set_word_at(BDA_KBD_END, KBD_BUFFER_END);
    set_word_at(BDA_KBD_HEAD, KBD_BUFFER_START);
    set_word_at(BDA_KBD_TAIL, KBD_BUFFER_START);
    set_word_at(BDA_SCREEN_COLUMNS, SCREEN_COLUMNS);
}

}  // namespace simpc

using namespace simpc;

uint16_t bios_data_read16(uint16_t offset) {
    Section s;
    return word_at(offset);
}

void bios_data_write16(uint16_t offset, uint16_t value) {
    Section s;
    set_word_at(offset, value);
}

uint16_t sim_bios_data_word(uint16_t offset) { return bios_data_read16(offset); }
void sim_set_bios_data_word(uint16_t offset, uint16_t value) { bios_data_write16(offset, value); }

// A full buffer (the tail one slot behind the head) drops the key, as the
// BIOS does (with a beep).
bool sim_key_press(uint16_t key) {
    Section s;
    uint16_t tail = word_at(BDA_KBD_TAIL);
    uint16_t next = next_key_slot(tail);
    if (next == word_at(BDA_KBD_HEAD)) return false;
    set_word_at(tail, key);
    set_word_at(BDA_KBD_TAIL, next);
    return true;
}

std::vector<uint16_t> sim_keys_waiting() {
    Section s;
    std::vector<uint16_t> keys;
    uint16_t tail = word_at(BDA_KBD_TAIL);
    for (uint16_t at = word_at(BDA_KBD_HEAD); at != tail && keys.size() < BDA_SIZE;
         at = next_key_slot(at))
        keys.push_back(word_at(at));
    return keys;
}
