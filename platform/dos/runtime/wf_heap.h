// A first-fit allocator over one byte range, with a free list kept in
// address order so that freed neighbours merge.
#pragma once

#include <stddef.h>

struct wf_block;

struct wf_heap {
    struct wf_block *free_list;
};

// Takes [base, base+size) as the heap; misaligned ends are trimmed.
void wf_heap_init(struct wf_heap *h, void *base, size_t size);
// A block of at least n bytes, or null for n == 0 or when none fits.
void *wf_heap_alloc(struct wf_heap *h, size_t n);
// A zero-filled block for n elements of size bytes, or null when the
// product is 0 or does not fit in size_t.
void *wf_heap_calloc(struct wf_heap *h, size_t n, size_t size);
// Gives back a block from wf_heap_alloc; null is ignored.
void wf_heap_free(struct wf_heap *h, void *p);
// The usable size of a block from wf_heap_alloc.
size_t wf_heap_block_size(void *p);
// Total free bytes (headers included) and the largest free block, for tests.
size_t wf_heap_free_bytes(const struct wf_heap *h, size_t *largest);
