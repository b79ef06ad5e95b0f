// Process start and end, the environment, and the heap.
#include "dos_layout.h"
#include "platform/dos/runtime/dos_call.h"
#include "platform/dos/runtime/wf_heap.h"
#include "platform/dos/runtime/wf_tail.h"
#include "runtime_impl.h"

int main(int argc, char **argv);

extern "C" {
int errno;
void wf_runtime_close_streams(void);
}

namespace {

const int max_handlers = 32;
void (*handlers[max_handlers])(void);
int handler_count;

const uint16_t psp_env_segment = 0x2C;
const uint16_t psp_tail = 0x80;
const uint16_t env_limit = 0x8000;  // DOS caps an environment at 32 KiB

// A .COM program's segment starts with its PSP, and DS holds that segment
// throughout, so the PSP's fields are near data at their own offsets.
const uint8_t *psp_at(uint16_t off) { return (const uint8_t *)(uintptr_t)off; }

// The segment of the process's environment block, 0 for none.
uint16_t env_segment() { return *(const uint16_t *)psp_at(psp_env_segment); }

// Reads the block's segment from the PSP at each byte, so that the record
// below is a constant: no copy of it is built on the stack for each use.
uint8_t env_peek(const wf_env *, uint16_t off) { return far_peek8(env_segment(), off); }

const wf_env process_env = {env_peek, env_limit};

// The process's environment block, or null when it has none.
const wf_env *env_of_process() { return env_segment() ? &process_env : 0; }

const int max_args = 66;  // 127 characters make at most 64 words
char tail_text[128];
char *arg_vector[max_args];
char program_path[128];

int build_args() {
    arg_vector[0] = (char *)"";
    if (const wf_env *env = env_of_process())
        arg_vector[0] = (char *)wf_program_path(env, program_path, sizeof program_path);
    return wf_split_tail(psp_at(psp_tail), tail_text, arg_vector, 1, max_args);
}

wf_heap heap;
bool heap_ready;

// The heap is the memory between the end of .bss and the stack reserve;
// it is set up at the first allocation. com.ld refuses an image whose .bss
// reaches into the reserve, so the size does not wrap.
void setup_heap() {
    heap_ready = true;
    wf_heap_init(&heap, __bss_end, DOS_HEAP_LIMIT - (uintptr_t)__bss_end);
}

}  // namespace

extern "C" {

char *getenv(const char *name) {
    static char value[256];
    const wf_env *env = env_of_process();
    if (!env) return 0;
    return wf_env_find(env, name, value, sizeof value);
}

// Not inlined: a copy at each of the program's calls costs more than the call.
[[gnu::noinline]] int atexit(void (*fn)(void)) {
    if (handler_count >= max_handlers) return -1;
    handlers[handler_count++] = fn;
    return 0;
}

void _exit(int code) {
    asm volatile("int $0x21" : : "a"(0x4C00u | ((uint32_t)code & 0xFF)) : "memory");
    for (;;)
        ;
}

void exit(int code) {
    // Each handler leaves the list before it runs, so one that calls exit
    // goes on with the rest instead of running itself again.
    while (handler_count > 0) handlers[--handler_count]();
    wf_runtime_close_streams();
    _exit(code);
}

void *malloc(size_t n) {
    if (!heap_ready) setup_heap();
    void *p = wf_heap_alloc(&heap, n);
    if (!p && n) errno = ENOMEM;
    return p;
}

void *calloc(size_t n, size_t size) {
    if (!heap_ready) setup_heap();
    void *p = wf_heap_calloc(&heap, n, size);
    if (!p && n && size) errno = ENOMEM;
    return p;
}

void free(void *p) { wf_heap_free(&heap, p); }

// Called only from the start-up code's asm, which the whole-program
// optimiser does not read: `used` keeps it.
__attribute__((used)) void dos_runtime_main(void) {
    int argc = build_args();
    exit(main(argc, arg_vector));
}

}  // extern "C"
