// What a stream is connected to, from DOS: IOCTL 4400h (get device
// information) sets DX bit 7 for a character device, and for a device bit 1
// when it is the console's output. A file's size comes from moving its DOS
// file pointer to the end (4202h) and back (4200h).
#include "platform/dos/runtime/dos_call.h"
#include "platform/dos/runtime/wf_stream.h"
#include "platform/runtime.h"

namespace {

constexpr uint32_t DEVICE_BIT = 0x80;
constexpr uint32_t CONSOLE_OUTPUT_BIT = 0x02;

// -1 when DOS refuses the call.
int32_t device_info(FILE *f) {
    DosRegs r = {0x4400, (uint32_t)(uint16_t)f->handle, 0, 0};
    if (dos_int21(r)) return -1;
    return (int32_t)(r.dx & 0xFFFF);
}

bool move_pointer(FILE *f, uint32_t how, uint32_t *at) {
    DosRegs r = {how, (uint32_t)(uint16_t)f->handle, 0, 0};
    if (dos_int21(r)) return false;
    *at = (r.dx & 0xFFFF) << 16 | (r.ax & 0xFFFF);
    return true;
}

}  // namespace

int wf_is_console_output(FILE *f) {
    int32_t info = device_info(f);
    return info >= 0 && (info & (DEVICE_BIT | CONSOLE_OUTPUT_BIT)) == (DEVICE_BIT | CONSOLE_OUTPUT_BIT);
}

long wf_file_size(FILE *f) {
    int32_t info = device_info(f);
    uint32_t end = 0, start = 0;
    if (info < 0 || (info & DEVICE_BIT) || !move_pointer(f, 0x4202, &end) ||
        !move_pointer(f, 0x4200, &start))
        return -1;
    return end > 0x7FFFFFFF ? -1 : (long)end;
}
