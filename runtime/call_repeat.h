// The state a native caller keeps between its calls of one function (a
// sort's comparator) so that the interpreter may answer a call the last
// one left armed more cheaply: interpreter::call_pushed_again.
#pragma once

#include <cstdint>

namespace kiv {

struct CallRepeat {
    const void* form = nullptr;  // the compact form that may serve the next call, or null (disarmed)
    uint32_t fixed = 0;          // the call frame's layout while armed: fixed arguments
    uint32_t locals = 0;         // and /local's cells
    // Set by a call whose run wrote nothing and noted no method: the
    // memory::layout_stamp after it, plus one, and the run's number. While
    // both still hold when the next call starts, nothing has run or moved
    // since, and that call keeps the objects its run met (zero: none kept).
    uint64_t entries_stamp = 0;
    uint32_t entries_run = 0;
};

}  // namespace kiv
