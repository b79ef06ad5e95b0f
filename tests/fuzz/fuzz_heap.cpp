// The heap under random alloc, calloc and free sequences: every block lies
// inside the range, aligned, apart from every other, at least as large as
// asked, zeroed by calloc and untouched by later calls; free bytes and live
// blocks always add up to the whole; a refusal means no free block is large
// enough; after freeing everything one block spans the range again.
//
// Input: two bytes for the range size, then operations of four bytes each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/runtime/wf_heap.h"

namespace {

// A block's header: its size and the free-list link.
constexpr size_t HEADER = sizeof(size_t) + sizeof(void *);

struct Live {
    unsigned char *p;
    size_t asked;
    unsigned char fill;
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

struct Arena {
    unsigned char *bytes;
    size_t size;
    wf_heap heap;
    size_t whole;  // free bytes right after the set-up
    std::vector<Live> live;
};

size_t live_bytes(const Arena &a) {
    size_t n = 0;
    for (const Live &l : a.live) n += wf_heap_block_size(l.p) + HEADER;
    return n;
}

void check_block(const Arena &a, const Live &l) {
    if (l.p < a.bytes || l.p + l.asked > a.bytes + a.size) fail("a block outside the range");
    if ((uintptr_t)l.p % sizeof(void *)) fail("a misaligned block");
    if (wf_heap_block_size(l.p) < l.asked) fail("a block smaller than asked");
    for (const Live &o : a.live) {
        if (&o == &l) continue;
        if (l.p < o.p + wf_heap_block_size(o.p) && o.p < l.p + wf_heap_block_size(l.p))
            fail("blocks overlap");
    }
}

void check_contents(const Live &l) {
    for (size_t i = 0; i < l.asked; i++)
        if (l.p[i] != l.fill) fail("a block was overwritten");
}

void check_totals(const Arena &a) {
    if (wf_heap_free_bytes(&a.heap, nullptr) + live_bytes(a) != a.whole)
        fail("free and live bytes do not add up to the whole");
}

void take(Arena &a, size_t n, bool zeroed, size_t count, unsigned char fill) {
    size_t largest = 0;
    wf_heap_free_bytes(&a.heap, &largest);
    unsigned char *p = zeroed ? (unsigned char *)wf_heap_calloc(&a.heap, count, n)
                              : (unsigned char *)wf_heap_alloc(&a.heap, n);
    size_t asked = zeroed ? count * n : n;
    if (!p) {
        bool must_fit = asked > 0 && (!zeroed || asked / n == count) && asked <= SIZE_MAX - 2 * HEADER &&
                        largest >= asked + 2 * HEADER;
        if (must_fit) fail("refused a block that a free block holds");
        return;
    }
    if (zeroed)
        for (size_t i = 0; i < asked; i++)
            if (p[i]) fail("calloc gave a block not zeroed");
    memset(p, fill, asked);
    a.live.push_back({p, asked, fill});
    check_block(a, a.live.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return -1;
    Arena a;
    a.size = (data[0] | data[1] << 8) % 8192;
    a.bytes = new unsigned char[a.size ? a.size : 1];
    wf_heap_init(&a.heap, a.bytes, a.size);
    a.whole = wf_heap_free_bytes(&a.heap, nullptr);
    for (size_t i = 2; i + 4 <= size; i += 4) {
        const uint8_t *op = data + i;
        size_t n = op[1] | op[2] << 8;
        switch (op[0] % 4) {
        case 0: take(a, n, false, 0, op[3]); break;
        case 1: take(a, n % 512, true, op[3] % 16, (unsigned char)(i / 4)); break;
        case 2: take(a, op[0] & 0x80 ? (size_t)-1 - n : n, op[0] & 0x40, op[3], 0x33); break;
        default:
            if (!a.live.empty()) {
                size_t k = n % a.live.size();
                check_contents(a.live[k]);
                wf_heap_free(&a.heap, a.live[k].p);
                a.live.erase(a.live.begin() + k);
            }
            break;
        }
        check_totals(a);
    }
    for (const Live &l : a.live) {
        check_contents(l);
        wf_heap_free(&a.heap, l.p);
    }
    a.live.clear();
    size_t largest = 0;
    if (wf_heap_free_bytes(&a.heap, &largest) != a.whole || largest != a.whole)
        fail("freeing everything did not give back one block");
    wf_heap_free(&a.heap, nullptr);
    delete[] a.bytes;
    return 0;
}
