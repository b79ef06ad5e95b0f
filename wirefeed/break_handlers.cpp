// The Ctrl-C (INT 23h) and Ctrl-Break (INT 1Bh) handler: one entry for both
// vectors, which only sets abort_requested. The vectors are taken over at the
// port's open and put back at shutdown.
#include "platform/pc_hw.h"
#include "platform/runtime.h"
#include "wirefeed/port_state.h"

volatile int16_t abort_requested = 0;

namespace {

// The vectors as the port's open found them, for the shutdown.
FarPtr saved_int23_vector;
FarPtr saved_int1b_vector;

void request_abort() { abort_requested = 1; }

}  // namespace

PLATFORM_INTERRUPT_ENTRY(on_break, request_abort);

void take_break_vectors() {
    saved_int23_vector = vector_get(VEC_CTRL_C);
    saved_int1b_vector = vector_get(VEC_CTRL_BREAK);
    FarPtr handler = entry_address(on_break);
    vector_set(VEC_CTRL_C, handler);
    vector_set(VEC_CTRL_BREAK, handler);
}

void restore_break_vectors() {
    vector_set(VEC_CTRL_C, saved_int23_vector);
    vector_set(VEC_CTRL_BREAK, saved_int1b_vector);
}
