#include "runtime/arena.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

using namespace kiv;

TEST(Arena, BlocksArePageAlignedNonNullAndReused) {
    arena::init();
    Off a = arena::alloc_pages(1);
    Off b = arena::alloc_pages(5000);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(a % arena::PAGE_SIZE, 0u);
    EXPECT_EQ(b % arena::PAGE_SIZE, 0u);
    EXPECT_GE(b, a + arena::PAGE_SIZE);
    arena::ptr(b)[8191] = 7;  // both pages of the 2-page block are writable
    EXPECT_TRUE(arena::free_pages(a, 1));
    Off c = arena::alloc_pages(100);
    EXPECT_EQ(c, a);                 // the lowest free range is taken first
    EXPECT_EQ(arena::ptr(c)[0], 0);  // and comes back zero-filled
    EXPECT_FALSE(arena::free_pages(123, 1));
    arena::free_pages(b, 5000);
    arena::free_pages(c, 100);
}

// Released blocks stay committed for the next allocations: whatever the
// earlier owner wrote, a block handed out again is zero-filled, a larger
// released block serves a smaller request from its low end, and a
// quarantine releases them all (its released pages must fault).
TEST(Arena, ReusedBlocksComeBackZeroFilled) {
    arena::init();
    const uint64_t sizes[] = {1, 3 * arena::PAGE_SIZE, 40960, uint64_t(2) << 20};
    for (uint64_t size : sizes) {
        Off a = arena::alloc_pages(size);
        ASSERT_NE(a, 0u);
        std::memset(arena::ptr(a), 0x5A, size);
        ASSERT_TRUE(arena::free_pages(a, size));
        Off b = arena::alloc_pages(size);  // the lowest kept range that fits: it overlaps a
        ASSERT_LE(b, a) << size;
        for (uint64_t i = 0; i < size; i += 509) ASSERT_EQ(arena::ptr(b)[i], 0) << size << " at " << i;
        EXPECT_EQ(arena::ptr(b)[size - 1], 0) << size;
        ASSERT_TRUE(arena::free_pages(b, size));
    }
    // A released 4-page block serves a 1-page and then a 3-page request.
    Off big = arena::alloc_pages(4 * arena::PAGE_SIZE);
    std::memset(arena::ptr(big), 0x77, 4 * arena::PAGE_SIZE);
    ASSERT_TRUE(arena::free_pages(big, 4 * arena::PAGE_SIZE));
    Off part = arena::alloc_pages(arena::PAGE_SIZE);
    EXPECT_EQ(part, big);
    Off rest = arena::alloc_pages(3 * arena::PAGE_SIZE);
    EXPECT_EQ(rest, big + arena::PAGE_SIZE);
    EXPECT_EQ(arena::ptr(rest)[3 * arena::PAGE_SIZE - 1], 0);
    EXPECT_TRUE(arena::free_pages(part, arena::PAGE_SIZE));
    EXPECT_TRUE(arena::free_pages(rest, 3 * arena::PAGE_SIZE));
    EXPECT_FALSE(arena::free_pages(rest, 3 * arena::PAGE_SIZE));  // a block is released once

    // Under a quarantine a released block is not handed out again at once.
    arena::set_quarantine(uint64_t(1) << 20);
    Off q = arena::alloc_pages(arena::PAGE_SIZE);
    ASSERT_TRUE(arena::free_pages(q, arena::PAGE_SIZE));
    Off r = arena::alloc_pages(arena::PAGE_SIZE);
    EXPECT_NE(r, q);
    arena::free_pages(r, arena::PAGE_SIZE);
    arena::set_quarantine(0);
}

// A block asked for without clearing (frames) keeps a kept block's bytes
// when it reuses one; a later ordinary request over the same pages still
// comes back zero-filled.
TEST(Arena, UnclearedReuseKeepsBytesOrdinaryReuseClears) {
    arena::init();
    const uint64_t size = 40960;
    Off a = arena::alloc_pages(size);
    ASSERT_NE(a, 0u);
    std::memset(arena::ptr(a), 0x5A, size);
    ASSERT_TRUE(arena::free_pages(a, size));
    Off b = arena::alloc_pages(size, false);
    ASSERT_EQ(b, a);
    EXPECT_EQ(arena::ptr(b)[0], 0x5A);
    EXPECT_EQ(arena::ptr(b)[size - 1], 0x5A);
    ASSERT_TRUE(arena::free_pages(b, size));
    Off c = arena::alloc_pages(size);
    ASSERT_EQ(c, a);
    for (uint64_t i = 0; i < size; i += 257) ASSERT_EQ(arena::ptr(c)[i], 0) << i;
    ASSERT_TRUE(arena::free_pages(c, size));
}

// A spaced block has free pages after it: it grows where it is, keeping
// its bytes, and the new pages come zero-filled. Ordinary blocks and later
// spaced blocks leave its room alone; a block whose next pages are in use
// does not grow.
TEST(Arena, SpacedBlocksGrowInPlace) {
    arena::init();
    const uint64_t size = uint64_t(2) << 20;
    Off a = arena::alloc_pages_spaced(size);
    ASSERT_NE(a, 0u);
    std::memset(arena::ptr(a), 0x33, size);
    Off other = arena::alloc_pages(size);
    Off second = arena::alloc_pages_spaced(size);
    ASSERT_NE(other, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(second + size <= a || second >= a + 8 * size) << "outside the first block's room";
    EXPECT_TRUE(other + size <= a || other >= a + 8 * size);
    ASSERT_TRUE(arena::grow_pages(a, size, 4 * size));
    EXPECT_EQ(arena::ptr(a)[0], 0x33);
    EXPECT_EQ(arena::ptr(a)[size - 1], 0x33);
    for (uint64_t i = size; i < 4 * size; i += 4093) ASSERT_EQ(arena::ptr(a)[i], 0) << i;
    arena::ptr(a)[4 * size - 1] = 1;  // the new pages are writable
    EXPECT_FALSE(arena::grow_pages(a, size, 8 * size)) << "the old size no longer names the block";
    EXPECT_FALSE(arena::free_pages(a, size));
    EXPECT_TRUE(arena::grow_pages(a, 4 * size, 4 * size + 1));
    EXPECT_TRUE(arena::free_pages(a, 4 * size + 1));
    // A block with a block right after it cannot grow.
    Off low = arena::alloc_pages(arena::PAGE_SIZE * 4);
    Off high = arena::alloc_pages(arena::PAGE_SIZE * 4);
    ASSERT_EQ(high, low + arena::PAGE_SIZE * 4);
    EXPECT_FALSE(arena::grow_pages(low, arena::PAGE_SIZE * 4, arena::PAGE_SIZE * 8));
    EXPECT_TRUE(arena::free_pages(low, arena::PAGE_SIZE * 4));
    EXPECT_TRUE(arena::free_pages(high, arena::PAGE_SIZE * 4));
    EXPECT_TRUE(arena::free_pages(other, size));
    EXPECT_TRUE(arena::free_pages(second, size));
}

namespace {
// Whether every page of [o, o + bytes) is resident (the kernel's view).
bool resident(Off o, uint64_t bytes) {
    std::vector<unsigned char> pages((bytes + arena::PAGE_SIZE - 1) / arena::PAGE_SIZE);
    if (mincore(arena::ptr(o), bytes, pages.data()) != 0) return false;
    for (unsigned char p : pages)
        if (!(p & 1)) return false;
    return true;
}
}  // namespace

// A heap of many megabytes keeps a released big block's pages (up to an
// eighth of the blocks in use) and hands them to the next block of that
// size, spaced or not, cleared; a small heap gives them back to the
// system at once.
TEST(Arena, ALargeHeapKeepsReleasedBigBlocksForTheNext) {
    arena::init();
    const uint64_t in_use = uint64_t(48) << 20, size = uint64_t(3) << 20;
    Off heap = arena::alloc_pages(in_use);
    ASSERT_NE(heap, 0u);
    Off a = arena::alloc_pages_spaced(size);
    ASSERT_NE(a, 0u);
    std::memset(arena::ptr(a), 0x5A, size);
    ASSERT_TRUE(arena::free_pages(a, size));
    EXPECT_TRUE(resident(a, size)) << "kept, not given back";
    Off b = arena::alloc_pages_spaced(size);
    ASSERT_EQ(b, a);
    for (uint64_t i = 0; i < size; i += 4093) ASSERT_EQ(arena::ptr(b)[i], 0) << i;
    ASSERT_TRUE(arena::free_pages(b, size));
    ASSERT_TRUE(arena::free_pages(heap, in_use));
    EXPECT_FALSE(resident(b, size)) << "the heap came down: kept pages beyond 1 MB go back";

    Off c = arena::alloc_pages_spaced(size);
    ASSERT_NE(c, 0u);
    std::memset(arena::ptr(c), 0x5A, size);
    ASSERT_TRUE(arena::free_pages(c, size));
    EXPECT_FALSE(resident(c, size));
}

// prefault maps the pages lying wholly inside its range and changes no
// byte: one written before it stays, the rest of a new block stays zero.
TEST(Arena, PrefaultMapsTheWholePagesOfARangeAndKeepsTheirBytes) {
    arena::init();
    const uint64_t size = uint64_t(1) << 20;
    Off a = arena::alloc_pages(size);
    ASSERT_NE(a, 0u);
    uint8_t* p = arena::ptr(a);
    p[100] = 9;
    arena::prefault(p + 100, size - 200);
    // Where the kernel can populate (tried on the first page, mapped
    // already), the pages from the second to the one before last are
    // mapped now: looked at before any read maps them.
    const bool inner_mapped = resident(a + arena::PAGE_SIZE, size - 2 * arena::PAGE_SIZE);
    if (madvise(p, arena::PAGE_SIZE, MADV_POPULATE_WRITE) == 0) {
        EXPECT_TRUE(inner_mapped);
    }
    EXPECT_EQ(p[100], 9);
    for (uint64_t i = 101; i < size; i += 4093) ASSERT_EQ(p[i], 0) << i;
    EXPECT_TRUE(arena::free_pages(a, size));
}
