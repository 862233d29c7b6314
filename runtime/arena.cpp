#include "runtime/arena.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace kiv::arena {

namespace {
uint64_t reserved_size = 0;

// The address space the process may still map: the soft RLIMIT_AS less the
// mappings made so far (libraries, the C heap); unlimited when there is no
// limit.
uint64_t address_space_left() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    uint64_t used = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        if (std::fscanf(f, "%llu", &pages) == 1) used = pages * uint64_t(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    return rl.rlim_cur > used ? rl.rlim_cur - used : 0;
}

// Reserves the range (unused pages cost nothing until committed): 4 GiB, or
// under an address-space limit half of what the limit leaves, smaller again
// while the system refuses, down to MIN_RESERVED_BYTES.
uint8_t* reserve() {
    uint64_t left = address_space_left();
    uint64_t size = left == UINT64_MAX ? RESERVED_BYTES : std::min(RESERVED_BYTES, left / 2);
    size &= ~uint64_t(PAGE_SIZE - 1);
    for (; size >= MIN_RESERVED_BYTES; size = (size / 2) & ~uint64_t(PAGE_SIZE - 1)) {
        void* p = mmap(nullptr, size + PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            reserved_size = size;
            return static_cast<uint8_t*>(p);
        }
    }
    std::fputs("*** cannot reserve the series arena\n", stderr);
    std::exit(94);
}
}  // namespace

uint8_t* const base = reserve();
const uint64_t reserved_bytes = reserved_size;

namespace {
// Free page ranges, keyed by start offset, so that neighbours coalesce and
// the lowest fitting range is taken first (blocks stay in address order,
// which the series-frame list relies on). Until the first allocation the
// whole arena but page 0 (offset 0 is null) is one free range.
std::map<uint64_t, uint64_t> free_ranges;
bool ranges_ready = false;
// Blocks handed out, start -> rounded length. A release must name one of them
// exactly, so a double release or a stray offset can never free pages twice.
std::map<uint64_t, uint64_t> used_blocks;
// Blocks placed with room to grow (alloc_pages_spaced), start -> the end of
// the room they were given: a later spaced block is never placed in it.
std::map<uint64_t, uint64_t> spaced_limits;
uint64_t committed = 0;
// Released blocks not yet free (set_quarantine), oldest first.
std::deque<std::pair<uint64_t, uint64_t>> quarantined;
uint64_t quarantined_bytes = 0;
uint64_t quarantine_limit = 0;
// Released blocks kept committed and accessible, keyed by start offset, for
// the next alloc_pages: a series frame emptied by one collection and needed
// again after the next, or a node frame released and soon made again, then
// costs no page fault for each of its pages (a fault costs far more than
// clearing the page, and frames skip the clearing too). Never while a
// quarantine is in force, whose released pages must fault. Kept pages stay
// resident, so only a little is kept: KEEP_LIMIT, or an eighth of the
// blocks in use when that is more. A program whose heap swings by several
// megabytes (big series made and dropped at each level of a recursion, a
// frame released by one collection and made again before the next) then
// takes its new blocks from pages it already has; a small heap keeps its
// node frames and small series frames, as before.
std::map<uint64_t, uint64_t> kept_ranges;
uint64_t kept_bytes = 0;
constexpr uint64_t KEEP_LIMIT = uint64_t(1) << 20;
constexpr uint64_t KEEP_SHARE = 8;
uint64_t keep_limit() {
    return std::max(KEEP_LIMIT, committed / KEEP_SHARE);
}

void ready_ranges() {
    if (ranges_ready) return;
    ranges_ready = true;
    free_ranges.emplace(PAGE_SIZE, reserved_bytes - PAGE_SIZE);
}

uint64_t round_pages(uint64_t bytes) {
    return (bytes + PAGE_SIZE - 1) & ~uint64_t(PAGE_SIZE - 1);
}

bool commit(uint64_t start, uint64_t len) {
    return mprotect(base + start, len, PROT_READ | PROT_WRITE) == 0;
}

// Puts a range into `ranges`, joined with its neighbours there; returns the
// joined range's start and sets `len` to its length.
uint64_t join_range(std::map<uint64_t, uint64_t>& ranges, uint64_t start, uint64_t& len) {
    auto next = ranges.lower_bound(start);
    if (next != ranges.end() && next->first == start + len) {
        len += next->second;
        next = ranges.erase(next);
    }
    if (next != ranges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            len += prev->second;
            ranges.erase(prev);
        }
    }
    return start;
}

// The lowest kept range of at least `len` bytes, taken as a block in use
// (the rest stays kept) and cleared when `zeroed`; 0 when none fits.
uint64_t take_kept(uint64_t len, bool zeroed) {
    if (kept_bytes < len) return 0;
    for (auto it = kept_ranges.begin(); it != kept_ranges.end(); ++it) {
        if (it->second < len) continue;
        uint64_t start = it->first, rest = it->second - len;
        kept_ranges.erase(it);
        if (rest) kept_ranges.emplace(start + len, rest);
        kept_bytes -= len;
        if (zeroed) std::memset(base + start, 0, len);
        committed += len;
        used_blocks.emplace(start, len);
        return start;
    }
    return 0;
}
}  // namespace

void init() {}

namespace {
// Commits `len` bytes at `start`, the start of the free range `it`, and
// takes them from it.
bool take_free(std::map<uint64_t, uint64_t>::iterator it, uint64_t start, uint64_t len) {
    if (!commit(start, len)) return false;  // the range stays free
    const uint64_t from = it->first, range = it->second;
    free_ranges.erase(it);
    if (start > from) free_ranges.emplace(from, start - from);
    if (start + len < from + range) free_ranges.emplace(start + len, from + range - start - len);
    committed += len;
    used_blocks.emplace(start, len);
    return true;
}

// The start of the free range [start, start + len) that a spaced block may
// use: past the room of a spaced block right below it.
uint64_t usable_start(uint64_t start, uint64_t len) {
    auto below = used_blocks.lower_bound(start);
    if (below == used_blocks.begin()) return start;
    --below;
    if (below->first + below->second != start) return start;
    auto limit = spaced_limits.find(below->first);
    if (limit == spaced_limits.end() || limit->second <= start) return start;
    return std::min(limit->second, start + len);
}
}  // namespace

Off alloc_pages(uint64_t bytes, bool zeroed) {
    if (bytes > reserved_bytes) return 0;
    ready_ranges();
    uint64_t len = round_pages(bytes == 0 ? 1 : bytes);
    if (uint64_t start = take_kept(len, zeroed)) return static_cast<Off>(start);
    for (auto it = free_ranges.begin(); it != free_ranges.end(); ++it) {
        if (it->second < len) continue;
        const uint64_t start = it->first;
        return take_free(it, start, len) ? static_cast<Off>(start) : 0;
    }
    return 0;
}

Off alloc_pages_spaced(uint64_t bytes, bool zeroed) {
    if (bytes > reserved_bytes) return 0;
    ready_ranges();
    const uint64_t len = round_pages(bytes == 0 ? 1 : bytes);
    // Kept pages first, though they have no room after them: a fault on
    // each new page costs more than the copy of a later growth.
    if (uint64_t start = take_kept(len, zeroed)) return static_cast<Off>(start);
    // Room for three doublings, else two, else one; the highest range that
    // has it, the block at its top less the room: ordinary blocks, taken
    // lowest first, reach the room only once the arena is nearly full.
    for (uint64_t times : {7, 3, 1}) {
        const uint64_t room = len * times;
        for (auto it = free_ranges.end(); it != free_ranges.begin();) {
            --it;
            const uint64_t from = usable_start(it->first, it->second);
            const uint64_t end = it->first + it->second;
            if (end - from < len + room) continue;
            const uint64_t start = end - room - len;
            if (!take_free(it, start, len)) return 0;
            spaced_limits[start] = end;
            return static_cast<Off>(start);
        }
    }
    return alloc_pages(bytes, zeroed);
}

bool grow_pages(Off block, uint64_t bytes, uint64_t new_bytes) {
    if (bytes > reserved_bytes || new_bytes > reserved_bytes) return false;
    const uint64_t start = block;
    const uint64_t len = round_pages(bytes == 0 ? 1 : bytes);
    const uint64_t new_len = round_pages(new_bytes == 0 ? 1 : new_bytes);
    auto used = used_blocks.find(start);
    if (used == used_blocks.end() || used->second != len || new_len < len) return false;
    if (new_len == len) return true;
    auto next = free_ranges.find(start + len);
    if (next == free_ranges.end() || next->second < new_len - len) return false;
    const uint64_t extra = new_len - len;
    if (!commit(start + len, extra)) return false;
    const uint64_t rest = next->second - extra;
    free_ranges.erase(next);
    if (rest) free_ranges.emplace(start + new_len, rest);
    committed += extra;
    used->second = new_len;
    auto limit = spaced_limits.find(start);
    if (limit != spaced_limits.end() && limit->second < start + new_len) limit->second = start + new_len;
    return true;
}

namespace {
// Puts a released range among the free ranges, joined with its neighbours.
void make_free(uint64_t start, uint64_t len) {
    start = join_range(free_ranges, start, len);
    free_ranges.emplace(start, len);
}

// Gives a range's pages back to the kernel (a later commit sees zero-filled
// pages) and makes it free.
void release_range(uint64_t start, uint64_t len) {
    madvise(base + start, len, MADV_DONTNEED);
    mprotect(base + start, len, PROT_NONE);
    make_free(start, len);
}

// Releases kept ranges, highest first, until at most `limit` bytes are kept.
void trim_kept(uint64_t limit) {
    while (kept_bytes > limit) {
        auto last = std::prev(kept_ranges.end());
        uint64_t start = last->first, len = last->second;
        kept_ranges.erase(last);
        kept_bytes -= len;
        release_range(start, len);
    }
}
}  // namespace

void prefault(void* p, uint64_t bytes) {
    if (bytes < PREFAULT_MIN) return;
#ifdef MADV_POPULATE_WRITE
    // Whole pages inside the range only: a page the range shares with
    // other data may be mapped already, and is left to its fault.
    const uint64_t from = (reinterpret_cast<uint64_t>(p) + PAGE_SIZE - 1) & ~uint64_t(PAGE_SIZE - 1);
    const uint64_t to = (reinterpret_cast<uint64_t>(p) + bytes) & ~uint64_t(PAGE_SIZE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

bool free_pages(Off block, uint64_t bytes) {
    if (bytes > reserved_bytes) return false;
    uint64_t start = block;
    uint64_t len = round_pages(bytes == 0 ? 1 : bytes);
    auto used = used_blocks.find(start);
    if (used == used_blocks.end() || used->second != len) return false;
    used_blocks.erase(used);
    spaced_limits.erase(start);
    committed -= len;
    if (!quarantine_limit) {
        if (len <= keep_limit()) {
            uint64_t joined = len;
            kept_ranges.emplace(join_range(kept_ranges, start, joined), joined);
            kept_bytes += len;
        } else {
            release_range(start, len);
        }
        trim_kept(keep_limit());  // the limit fell with the blocks in use
        return true;
    }
    madvise(base + start, len, MADV_DONTNEED);
    mprotect(base + start, len, PROT_NONE);
    quarantined.emplace_back(start, len);
    quarantined_bytes += len;
    while (quarantined_bytes > quarantine_limit) {
        auto [s, l] = quarantined.front();
        quarantined.pop_front();
        quarantined_bytes -= l;
        make_free(s, l);
    }
    return true;
}

void set_quarantine(uint64_t bytes) {
    quarantine_limit = bytes;
    if (bytes) trim_kept(0);  // kept pages are accessible: none while released pages must fault
    while (quarantined_bytes > quarantine_limit) {
        auto [s, l] = quarantined.front();
        quarantined.pop_front();
        quarantined_bytes -= l;
        make_free(s, l);
    }
}

bool protect(Off block, uint64_t bytes, bool accessible) {
    uint64_t len = round_pages(bytes == 0 ? 1 : bytes);
    auto used = used_blocks.find(block);
    if (used == used_blocks.end() || used->second != len) return false;
    return mprotect(base + block, len, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

uint64_t committed_bytes() {
    return committed;
}

}  // namespace kiv::arena
