// The memo of a quick form's last refusal, by code position.
#pragma once

#include <cstdint>

#include "runtime/arena.h"

namespace kiv {

// A quick form that met a value needing the ordinary path (a path or a
// paren leading to a function call, say) at the code position of a node,
// refused again there without the attempt for its next RUNS tries: a loop
// meets the same refusal on every pass, and refusing is always right (the
// ordinary path gives the same result). The attempt is made again after
// them, so code that has become quick soon takes the quick form.
struct RefusalMemo {
    static constexpr uint32_t RUNS = 15;
    uint64_t key = 0;  // node and position; 0 for none (no node is 0)
    uint32_t runs = 0;
    static uint64_t key_of(Off n, uint32_t p) { return uint64_t(n) << 32 | p; }
    bool refused(Off n, uint32_t p) {
        if (key_of(n, p) != key) [[likely]]
            return false;
        if (--runs == 0) key = 0;
        return true;
    }
    void note(Off n, uint32_t p) {
        key = key_of(n, p);
        runs = RUNS;
    }
};

// Refusal memos for many code positions at once (the conditionals of a
// loop body and of the functions it calls): sets of two, the set chosen by
// a hash of the node and the position, so that two positions meeting
// refusals in turn keep both (one memo each would evict the other on every
// pass when their positions fall in one slot). The check reads two keys of
// one set. Since positions keep their memos here, a refused position is
// tried again only after RUNS refusals.
struct RefusalMemos {
    static constexpr uint32_t SET_BITS = 5;
    static constexpr uint32_t RUNS = 63;
    RefusalMemo sets[1u << SET_BITS][2];
    static uint32_t set_of(Off n, uint32_t p) { return ((n >> 4) + p * 0x2545F491u) * 0x9E3779B1u >> (32 - SET_BITS); }
    bool refused(Off n, uint32_t p) {
        RefusalMemo* s = sets[set_of(n, p)];
        return s[0].refused(n, p) || s[1].refused(n, p);
    }
    // Into a free memo of the set, else in place of the one with fewer
    // runs left.
    void note(Off n, uint32_t p) {
        RefusalMemo* s = sets[set_of(n, p)];
        RefusalMemo& m = !s[0].key ? s[0] : !s[1].key ? s[1] : s[0].runs < s[1].runs ? s[0] : s[1];
        m.key = RefusalMemo::key_of(n, p);
        m.runs = RUNS;
    }
};

}  // namespace kiv
