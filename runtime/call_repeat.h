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
};

}  // namespace kiv
