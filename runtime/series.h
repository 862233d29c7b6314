// Series buffers and nodes.
//
// A series value never points at its buffer: it holds a node, a 32-bit slot in
// a node frame whose content is the arena offset of the buffer header. The
// header points back at its node. Moving a buffer (expansion, compaction) is a
// copy plus one rewrite of the node slot, and every value sharing the series
// sees the move at once.
//
// Invariants:
//   data start <= head <= tail <= data start + size
//   node slot content == buffer offset and buffer.node == node, for every live buffer
//   element count == (tail - head) >> log2(unit)
// A raw SeriesBuffer* or pointer into a data area is valid only until the next
// allocation of a series buffer (see memory.h); a node is valid until freed.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/arena.h"
#include "runtime/cell.h"

namespace kiv {

// Buffer flag bits (the flags field of SeriesBuffer). Bits 0-4 hold the unit.
namespace series_flag {
constexpr uint32_t UNIT_MASK = 0x1Fu;
constexpr uint32_t LIVE = 0x80000000u;          // cleared on the old buffer of an expansion
constexpr uint32_t ALLOCATED = 0x20000000u;     // set on every buffer handed out
constexpr uint32_t HEAD_CENTRED = 0x10000000u;  // head placed mid-buffer at allocation
constexpr uint32_t MARKED = 0x08000000u;        // the collector's mark (memory::marked tells it)
constexpr uint32_t BIG = 0x01000000u;           // lives in a big block of its own
constexpr uint32_t FIXED = 0x00100000u;         // outside the frames, never moved
constexpr uint32_t COMPLEMENT = 0x00080000u;    // bitset!
constexpr uint32_t OWNED = 0x00020000u;         // cleared by a partial copy
constexpr uint32_t OWNED_LOW = 0x00010000u;
// On a function's series: its body is the fresh copy object::copy_function
// made, and no code has been given it or any block in it since (see
// function::body_unseen). Nothing can have changed such a body.
constexpr uint32_t UNSEEN_BODY = 0x00200000u;
// On a function's series: its body is not made yet (function::body_lazy).
// Always set with UNSEEN_BODY.
constexpr uint32_t LAZY_BODY = 0x00400000u;
// On a function's series: its specification block is read through its
// context's self cell (function::spec_node), because copies of one method
// start sharing one block. On that shared block: it is handed to no one
// (function::spec_given gives the asker a copy of its own first).
constexpr uint32_t SHARED_SPEC = 0x00004000u;
// A literal block of module code run once, reached by nothing but the one
// evaluation that passes it to func (function::init_context takes it as the
// body instead of a copy). Never carried to a copy.
constexpr uint32_t SOLE = 0x00040000u;
// A block compose just made, passed by the interpreter straight as the body
// of func, function, does or has (interpreter.cpp, mark_fresh_body): nothing
// but that argument reaches it, though the blocks in it may be shared with
// compose's source. function::init_context binds its own cells in place and
// copies the blocks in it. Never carried to a copy.
constexpr uint32_t FRESH_BODY = 0x04000000u;
// A block the running compact form made (evaluator/pure_calls.cpp): it
// needs no undo note. Taken off when the run ends; never carried to a copy.
constexpr uint32_t RUN_MADE = 0x02000000u;
// A block the running compact form changed in place, its cells saved for
// an undo (evaluator/pure_calls.cpp). Taken off when the run ends; never
// carried to a copy.
constexpr uint32_t RUN_SAVED = 0x00800000u;
// A block or string whose length the running compact form noted before
// appending to it (evaluator/pure_calls.cpp). Taken off when the run ends;
// never carried to a copy.
constexpr uint32_t RUN_APPENDED = 0x00008000u;
// A cache noted where this buffer lies (a compact form's checks, the global
// values' place): a growth that moves it advances memory::layout_stamp.
// Growths of buffers no cache noted leave the stamp, and so every noted
// place, as they were.
constexpr uint32_t NOTED = 0x40000000u;
// A frame buffer the last collection kept, in the packed part of its frame
// that the collection left (collector.cpp): the next collection passes that
// part over when it marks every such buffer again. Taken off a buffer whose
// size changes in place.
constexpr uint32_t SETTLED = 0x00002000u;
// Bits that describe where a buffer lives; they belong to the allocation and
// are never copied from one buffer to another.
constexpr uint32_t PLACEMENT = MARKED | BIG | FIXED | NOTED | SETTLED;
// Each flag has bits of its own.
constexpr bool flags_disjoint() {
    const uint32_t all[] = {UNIT_MASK,   LIVE,      ALLOCATED, HEAD_CENTRED, MARKED,   BIG,      FIXED,     COMPLEMENT,
                            OWNED,       OWNED_LOW, UNSEEN_BODY, LAZY_BODY,  SHARED_SPEC, SOLE,     FRESH_BODY, RUN_MADE, RUN_SAVED,
                            RUN_APPENDED, NOTED, SETTLED};
    uint32_t seen = 0;
    for (uint32_t f : all) {
        if (seen & f) return false;
        seen |= f;
    }
    return true;
}
static_assert(flags_disjoint(), "buffer flags overlap");
}  // namespace series_flag

// The 20-byte header in front of every buffer's data area. node, head and
// tail are arena offsets.
struct SeriesBuffer {
    uint32_t flags;
    Off node;
    uint32_t size;  // data area bytes, a multiple of 16
    Off head;
    Off tail;

    uint32_t unit() const { return flags & series_flag::UNIT_MASK; }
    Off data_start() const { return arena::off(this) + sizeof(SeriesBuffer); }
    Off data_end() const { return data_start() + size; }
    uint8_t* head_ptr() const { return arena::ptr(head); }
    uint8_t* tail_ptr() const { return arena::ptr(tail); }
    Cell* head_cell() const { return arena::ptr<Cell>(head); }
    Cell* tail_cell() const { return arena::ptr<Cell>(tail); }
    uint32_t byte_count() const { return tail - head; }
};
static_assert(sizeof(SeriesBuffer) == 20, "buffer headers are 20 bytes");

// Each buffer in a series frame takes header + data + one 32-bit slack word.
constexpr uint32_t BUFFER_OVERHEAD = 24;

// log2 of a power-of-two unit (index of its highest set bit).
inline uint32_t unit_shift(uint32_t unit) {
    return 31u - static_cast<uint32_t>(__builtin_clz(unit | 1u));
}

// The code unit of `unit` bytes (1, 2 or 4) at p. Buffers are only 4-byte
// aligned, so wider units are copied out, never read through a cast pointer.
inline uint32_t read_unit(const uint8_t* p, uint32_t unit) {
    if (unit == 1) return *p;
    if (unit == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline Off node_content(Off node) {
    return *arena::ptr<Off>(node);
}
inline SeriesBuffer* buffer_of(Off node) {
    return arena::ptr<SeriesBuffer>(node_content(node));
}

namespace series {

// Tail-growing helpers. They may expand (and so allocate and collect): any
// raw pointer into the buffer is stale afterwards; use the returned values or
// re-read the buffer through its node.
Cell* alloc_tail_cell(SeriesBuffer* buf);             // new unset! cell at the tail
Off reserve_tail(SeriesBuffer* buf, uint64_t bytes);  // returns the old tail offset

Off alloc_records(uint32_t count, uint32_t record_size);

// Element counts use log2 of the unit: meaningful for power-of-two units. A
// record series of another record size is handled through byte counts.
inline uint32_t count(Off node) {
    const SeriesBuffer* b = buffer_of(node);
    return (b->tail - b->head) >> unit_shift(b->unit());
}
inline SeriesBuffer* reset_tail(Off node) {
    SeriesBuffer* b = buffer_of(node);
    b->tail = b->head;
    return b;
}
inline uint8_t* head_of(Off node) {
    return buffer_of(node)->head_ptr();
}
inline void set_flags(Off node, uint32_t bits) {
    buffer_of(node)->flags |= bits;
}

// Positions outside the data area (or, for removals, past the tail) raise
// script out-of-range instead of touching memory they do not own.
SeriesBuffer* set_tail_at(Off node, uint32_t index);  // 1-based; index 1 empties
Off copy_node(Off node);
Off copy_part(Off node, uint32_t offset, uint32_t count);  // offset and count in units
void append_byte(SeriesBuffer* buf, uint8_t byte);
// `src` may point into any series buffer, this one included.
void append_bytes(SeriesBuffer* buf, const void* src, uint32_t length);
uint8_t byte_at(Off node, uint32_t index);  // 1-based
void append_entry(SeriesBuffer* buf, uint32_t value);
void append_entry(Off node, uint32_t value);
int32_t find_entry(const SeriesBuffer* buf, uint32_t value);  // byte offset from head, or -1
int32_t find_entry(Off node, uint32_t value);
uint32_t get_int(Off node, uint32_t index);  // 1-based 32-bit entry
void set_int(Off node, uint32_t index, uint32_t value);
void insert_int(SeriesBuffer* buf, uint32_t value, uint32_t index);  // 1-based, up to count + 1
void remove_int(Off node, uint32_t value);                           // first equal entry, if any
void remove_bytes(Off node, uint32_t offset, uint32_t n);            // offset in bytes from head
// Cuts n bytes at `offset` from the head by moving the bytes before them
// up and the head past them: the cheaper cut where fewer bytes lie before
// than after (a queue taken from its head moves nothing).
void cut_by_head(SeriesBuffer* b, uint32_t offset, uint32_t n);

}  // namespace series

// Appends a new cell at a block value's tail (block value: word 2 = node).
Cell* block_alloc_tail(const Cell* block);

}  // namespace kiv
