// The state a native caller keeps between its calls of one function (a
// sort's comparator) so that the interpreter may answer a call the last
// one left armed more cheaply: interpreter::call_pushed_again.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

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
    // A comparator that compares its arguments or one path read on each
    // (`a > b`, `a/2 < b/2`, `a/age > b/age`, or `either a/age = b/age [...] [...]`
    // choosing between two such) is answered without its call while the
    // values it reads are numbers or texts (interpreter::key_compare): its
    // parts, found at its first call. key_state: 0 not looked at, 1 found,
    // 2 not such a comparator, or one met a value it leaves to the call.
    struct KeyNode {
        uint8_t op = 0;            // the comparison (CompareOp): an order, or equal for either's test
        bool swapped = false;      // the path on the second argument stands first
        uint8_t then_node = 0;     // either's branches
        uint8_t else_node = 0;
        Cell step{};               // the paths' step: an integer! or a word! (none: the arguments themselves)
        // The index of the field a word step found in the last object it
        // read: the next object's field is read there when its word at that
        // index is the step's (objects made from one prototype share their
        // words), else found by name again.
        mutable uint32_t field = 0;
    };
    static constexpr uint32_t KEY_NODES = 7;
    uint8_t key_state = 0;
    uint8_t key_count = 0;
    KeyNode key_nodes[KEY_NODES];  // the first is the body's
    Cell key_function{};           // the function they were found in
    Off key_spec = 0;              // its layout, for its arguments' types
};

}  // namespace kiv
