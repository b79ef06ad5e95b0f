/*
 * Checks a heap that hands out blocks from a byte range supplied by the caller. The tests follow a
 * block through its life: allocation at an aligned place within the range, first-fit reuse after a
 * free, and merging of neighbouring free blocks. Requests that cannot be met must give null, and a
 * range too small for any block must still accept the other calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos/runtime/wf_heap.h"

namespace {

// The heap is set up over the object's own bytes, so each test starts with a fresh 4096-byte
// range.
struct Arena {
    alignas(16) unsigned char bytes[4096];
    wf_heap heap;
    Arena() { wf_heap_init(&heap, bytes, sizeof bytes); }
    bool inside(void *p, size_t n) const {
        auto *c = (unsigned char *)p;
        return c >= bytes && c + n <= bytes + sizeof bytes;
    }
    size_t free_bytes(size_t *largest = nullptr) const { return wf_heap_free_bytes(&heap, largest); }
};

TEST(Heap, BlocksAreDisjointAlignedAndInsideTheRange) {
    Arena a;
    std::vector<unsigned char *> blocks;
    const size_t sizes[] = {1, 7, 16, 100, 3, 250};
    for (size_t n : sizes) {
        auto *p = (unsigned char *)wf_heap_alloc(&a.heap, n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(a.inside(p, n));
        EXPECT_EQ((uintptr_t)p % sizeof(void *), 0u);
        EXPECT_GE(wf_heap_block_size(p), n);
        // Each block is filled with its own size, and the sizes differ, so a block that overlaps
        // another shows up as a wrong byte in the loop below.
        memset(p, (int)n, n);
        blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); i++)
        for (size_t k = 0; k < sizes[i]; k++)
            ASSERT_EQ(blocks[i][k], (unsigned char)sizes[i]) << "block " << i << " overwritten";
}

TEST(Heap, ZeroAndOversizedRequestsGiveNull) {
    Arena a;
    EXPECT_EQ(wf_heap_alloc(&a.heap, 0), nullptr);
    EXPECT_EQ(wf_heap_alloc(&a.heap, 4096), nullptr);
    EXPECT_EQ(wf_heap_alloc(&a.heap, SIZE_MAX), nullptr);
    // A size this close to the maximum would wrap to a small number if rounding or bookkeeping
    // added 9 or more to it unchecked.
    EXPECT_EQ(wf_heap_alloc(&a.heap, SIZE_MAX - 8), nullptr);
    EXPECT_NE(wf_heap_alloc(&a.heap, 2048), nullptr);
}

TEST(Heap, FreeingEverythingMergesBackIntoOneBlock) {
    Arena a;
    size_t whole = a.free_bytes();
    void *p[6];
    for (auto &q : p) q = wf_heap_alloc(&a.heap, 300);
    // out of order, so that merges happen on both sides
    const int order[] = {3, 1, 5, 0, 4, 2};
    // Blocks 3 and 1 are freed while their neighbours are still in use; 4 later closes the gap
    // between 3 and 5, and 2, freed last, the one between 1 and 3.
    for (int i : order) wf_heap_free(&a.heap, p[i]);
    size_t largest = 0;
    EXPECT_EQ(a.free_bytes(&largest), whole);
    EXPECT_EQ(largest, whole);
    EXPECT_NE(wf_heap_alloc(&a.heap, whole - 64), nullptr);
}

TEST(Heap, FirstFitReusesTheFirstHoleThatFits) {
    Arena a;
    void *x = wf_heap_alloc(&a.heap, 200);
    void *y = wf_heap_alloc(&a.heap, 200);
    void *z = wf_heap_alloc(&a.heap, 200);
    ASSERT_TRUE(x && y && z);
    wf_heap_free(&a.heap, x);
    wf_heap_free(&a.heap, z);
    EXPECT_EQ(wf_heap_alloc(&a.heap, 100), x);
    // The hole left at x is too small for 1000 bytes, so the search must pass y and use the space
    // behind it.
    void *big = wf_heap_alloc(&a.heap, 1000);
    EXPECT_TRUE(big > (void *)y);
}

TEST(Heap, TwoRingsOfTheProgramFitAndComeBack) {
    static unsigned char range[9000];
    wf_heap h;
    wf_heap_init(&h, range + 1, sizeof range - 1);  // a misaligned start is trimmed
    // Two rings take 8192 of the 8999 bytes, which leaves too little for a third.
    void *rx = wf_heap_alloc(&h, 4096);
    void *tx = wf_heap_alloc(&h, 4096);
    ASSERT_NE(rx, nullptr);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(wf_heap_alloc(&h, 4096), nullptr);
    wf_heap_free(&h, tx);
    wf_heap_free(&h, rx);
    // This succeeds only if the two freed rings have merged, as neither alone could hold 8192
    // bytes.
    EXPECT_NE(wf_heap_alloc(&h, 8192), nullptr);
}

TEST(Heap, CallocZeroFillsAndRefusesZeroAndOverflow) {
    Arena a;
    // The block is dirtied and freed first. Since 64 * 8 is 512 again, first fit returns the same
    // block, and the zeros found in it must come from calloc.
    auto *p = (unsigned char *)wf_heap_alloc(&a.heap, 512);
    memset(p, 0xEE, 512);
    wf_heap_free(&a.heap, p);
    auto *q = (unsigned char *)wf_heap_calloc(&a.heap, 64, 8);
    ASSERT_EQ(q, p);  // the dirty block again
    for (int i = 0; i < 512; i++) ASSERT_EQ(q[i], 0) << i;
    EXPECT_EQ(wf_heap_calloc(&a.heap, 0, 8), nullptr);
    EXPECT_EQ(wf_heap_calloc(&a.heap, 8, 0), nullptr);
    EXPECT_EQ(wf_heap_calloc(&a.heap, SIZE_MAX / 2 + 2, 2), nullptr);  // the product wraps to 2
}

TEST(Heap, FreeOfNullAndTooSmallRangesAreHarmless) {
    // Eight bytes cannot hold even a one-byte block here, so the heap starts out with nothing to
    // give and reports 0 bytes free.
    unsigned char tiny[8];
    wf_heap h;
    wf_heap_init(&h, tiny, sizeof tiny);
    EXPECT_EQ(wf_heap_alloc(&h, 1), nullptr);
    wf_heap_free(&h, nullptr);
    EXPECT_EQ(wf_heap_free_bytes(&h, nullptr), 0u);
}

}  // namespace
