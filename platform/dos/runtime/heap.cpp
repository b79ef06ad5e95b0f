#include <stdint.h>

#include "platform/dos/runtime/wf_heap.h"

struct wf_block {
    size_t size;  // of the whole block, header included
    struct wf_block *next;
};

namespace {

// Block addresses and sizes stay multiples of this, so a split always leaves an aligned header.
const size_t unit = sizeof(struct wf_block);

size_t round_up(size_t n) { return (n + unit - 1) / unit * unit; }

struct wf_block *header_of(void *p) {
    return (struct wf_block *)p - 1;
}

// Joins b with the block after it when they touch. No block ends at
// address 0, so the end of the list (null) never touches b. Not inlined:
// wf_heap_free calls it twice.
[[gnu::noinline]] void merge_with_next(struct wf_block *b) {
    struct wf_block *n = b->next;
    if ((char *)b + b->size == (char *)n) {
        b->size += n->size;
        b->next = n->next;
    }
}

}  // namespace

void wf_heap_init(struct wf_heap *h, void *base, size_t size) {
    uintptr_t start = ((uintptr_t)base + unit - 1) / unit * unit;
    uintptr_t end = ((uintptr_t)base + size) / unit * unit;
    h->free_list = 0;
    // A range shorter than a unit leaves end at or below start.
    if (end <= start || end - start < 2 * unit) return;
    struct wf_block *b = (struct wf_block *)start;
    b->size = end - start;
    b->next = 0;
    h->free_list = b;
}

void *wf_heap_alloc(struct wf_heap *h, size_t n) {
    // The bound keeps round_up(n) + unit from wrapping to a small need.
    if (n == 0 || n > (size_t)-1 - 2 * unit) return 0;
    size_t need = round_up(n) + unit;
    struct wf_block **link = &h->free_list;
    for (struct wf_block *b = *link; b; link = &b->next, b = b->next) {
        if (b->size < need) continue;
        // A one-unit remainder could hold only a header, so it stays with the block: with unit 8
        // and need 16, a 24-byte block goes whole, a 32-byte one splits.
        if (b->size - need >= 2 * unit) {
            struct wf_block *rest = (struct wf_block *)((char *)b + need);
            rest->size = b->size - need;
            rest->next = b->next;
            b->size = need;
            *link = rest;
        } else {
            *link = b->next;
        }
        return b + 1;  // its next is not read until wf_heap_free sets it
    }
    return 0;
}

void *wf_heap_calloc(struct wf_heap *h, size_t n, size_t size) {
    if (n == 0 || size == 0 || n > (size_t)-1 / size) return 0;
    unsigned char *p = (unsigned char *)wf_heap_alloc(h, n * size);
    if (p)
        for (size_t i = 0; i < n * size; i++) p[i] = 0;
    return p;
}

void wf_heap_free(struct wf_heap *h, void *p) {
    if (!p) return;
    struct wf_block *b = header_of(p);
    struct wf_block *prev = 0;
    struct wf_block **link = &h->free_list;  // where b goes: the list's head or prev's next
    while (*link && *link < b) {
        prev = *link;
        link = &prev->next;
    }
    b->next = *link;
    *link = b;
    merge_with_next(b);
    if (prev) merge_with_next(prev);
}

// Can exceed the size requested, through rounding or an unsplit remainder.
size_t wf_heap_block_size(void *p) { return header_of(p)->size - unit; }

size_t wf_heap_free_bytes(const struct wf_heap *h, size_t *largest) {
    size_t total = 0;
    size_t big = 0;
    for (struct wf_block *b = h->free_list; b; b = b->next) {
        total += b->size;
        // The largest request that fits is one unit less.
        if (b->size > big) big = b->size;
    }
    if (largest) *largest = big;
    return total;
}
