// Object fields in compact forms (pure_calls.h): the reads and writes of
// `a/x`, `a/x: v`, `a/pos/x` on objects held by the run's slots or by data
// words.
//
// A field is found through a per-site note of the index it was last found
// at, checked at each use against the object at hand: the word at that
// index in the object's words series must carry the element's symbol. An
// object context other than the global one holds one word per canonical
// symbol, so that word is the one the path action finds (by the element's
// own index when it is bound there, by its symbol otherwise); objects made
// from one prototype keep their words in the same order, so one note serves
// all of them. A note that does not fit is looked up again as the path
// action looks up (context::find_bound_field). Anything else (not an
// object, a missing field, an unset or callable value, a context on the
// data stack or the global one) abandons the run.
//
// Writes: a run that is abandoned must leave everything as it was, and a
// field write is seen at once by everything holding the object. Abandoning
// only before the first write would give up most runs of a loop that
// writes fields on every pass, so the writes are done in place and undone
// instead: each write notes the cell it changes and the value it had (the
// field's value cell, and the cell holding the field's set mark when the
// write sets it) in a log that an abandoned run plays back, last first. A run
// allocates only the blocks of `reduce` and the buffers of blocks that
// grow; while the log holds a note it allocates with collection paused (or
// is abandoned when a collection is owed already), so the cells noted stay
// where they are until the run ends, but for a grown block's own, whose
// notes follow it (renumber). The log is bounded: when it fills, the notes of cells already
// noted are dropped (the first note of a cell holds its value from before
// the run); a run that writes more distinct cells than the log holds is
// abandoned.
//
// A write is refused (the run abandoned) for an object with change hooks
// (they run Kiv code), for a value that is unset, and when the field holds
// something other than plain data or a datatype: a form relies on the
// values of the words it calls (functions, operators, natives, datatypes)
// for the whole run, and such words may be fields of objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "evaluator/interpreter_internal.h"
#include "runtime/hashtable.h"
#include "runtime/root.h"
#include "runtime/series.h"

namespace kiv::interpreter::pure::objects {

// A path element naming a field, and where it was found last.
struct FieldSite {
    Cell element;  // the word! element
    uint32_t index;
};
inline FieldSite site(const Cell& element) {
    return FieldSite{element, 0};
}

// The field's value cell by a full look-up, the note updated; null when
// there is none. Out of line: the note almost always fits.
[[gnu::noinline]] Cell* find_field(Off ctx, FieldSite& s);

// The words and values of the objects a run has met, by context: their
// buffers stay where they are and their nodes name them until the run ends
// or collects (it then takes a new number, objects::begin), and each
// object's fields are found from here without the chain of loads from its
// context's node. An entry holds for the run it was made in only.
struct Resolved {
    Off ctx;  // first, with the run beside it: both compared as one word
    uint32_t run;
    const Cell* words;
    Cell* values;
    uint32_t word_count;
    uint32_t value_count;
    uint32_t count;  // the fewer of the two: the fields with a word and a value
    bool object;  // an object's context: a store marks the word set
    bool hooked;  // an object with a change hook: no store in place
    // The value cells of the first 32 fields noted in this run once the log
    // filled (bit i: value i; note_value): such a cell written again is
    // not looked up in the table of noted cells.
    uint32_t noted;
    // The set marks of an object's first fields (context::mark_of) as its
    // context cell held them when the entry was made, and those the run set
    // since: a run clears no mark, so a mark found here is set.
    uint32_t marks;
    // The callees of method calls on this object in this run (a field that
    // holds a function keeps it for the whole run): field i + 1 and the
    // index of its callee's form at i % METHOD_WAYS (pure_methods.inc).
    uint16_t method_field[4];
    uint16_t method_form[4];
};
constexpr uint32_t METHOD_WAYS = 4;
static_assert(sizeof(Resolved) == 64, "an entry is found by a shift");
static_assert(offsetof(Resolved, ctx) == 0 && offsetof(Resolved, run) == sizeof(Off) && sizeof(Off) == 4,
              "an entry's context and run are read as one word");
constexpr uint32_t RESOLVED_BITS = 11;
extern Resolved resolved[1u << RESOLVED_BITS];
extern uint32_t run_id;
// An entry's context and run as one word.
[[gnu::always_inline]] inline uint64_t entry_key(const Resolved* r) {
    uint64_t key;
    std::memcpy(&key, r, sizeof key);
    return key;
}
// Whether `r` is the entry of the context `ctx` made in this run.
[[gnu::always_inline]] inline bool is_current_entry(const Resolved* r, Off ctx) {
    return entry_key(r) == (uint64_t(run_id) << 32 | ctx);
}
// The place of a context's entry in the table (made in this run or not).
[[gnu::always_inline]] inline Resolved* entry_slot(Off ctx) {
    return &resolved[(ctx * 0x9E3779B9u) >> (32 - RESOLVED_BITS)];
}
// The entry of an object's context when it was made in this run; null
// otherwise.
[[gnu::always_inline]] inline Resolved* entry_of(Off ctx) {
    Resolved* r = entry_slot(ctx);
    return is_current_entry(r, ctx) ? r : nullptr;
}
// The entry of an object's context, made; null for a context whose fields
// are not read in place (on the data stack, the global one).
[[gnu::noinline]] Resolved* resolve(Off ctx);

// Asks for the memory of the objects a loop meets next: a run that meets
// thousands of objects once each otherwise waits at each one on the chain
// of loads resolve makes (its context's node, buffer and cell, its values'
// node and buffer), none of them in the caches. Four values ahead of
// `next`, an object's context buffer (and its entry here) is asked for;
// two ahead, its values' buffer, found through the context cell the
// earlier step brought in. The nodes are read, not asked for: steps of
// their own cost more instructions than the waiting they saved. The loads
// read live cells only (the block's values and what their contexts hold);
// the prefetches are hints.
[[gnu::always_inline]] inline void prefetch_objects_ahead(const Cell* items, uint32_t next, uint32_t count) {
    uint8_t* const base = arena::base;
    if (next + 3 < count && items[next + 3].type() == TYPE_OBJECT) {
        const Off ctx = items[next + 3].w1;
        __builtin_prefetch(base + node_content(ctx) + sizeof(SeriesBuffer));
        __builtin_prefetch(entry_slot(ctx), 1);
    }
    if (next + 1 < count && items[next + 1].type() == TYPE_OBJECT) {
        if (const Off values = context::cell(items[next + 1].w1)->w2)
            __builtin_prefetch(base + node_content(values) + sizeof(SeriesBuffer));
    }
}

// The entry of an object's context, made when there is none in this run;
// null when `obj` is not an object whose fields are read in place.
[[gnu::always_inline]] inline Resolved* object_entry(const Cell& obj) {
    if (obj.type() != TYPE_OBJECT) return nullptr;
    Resolved* r = entry_of(obj.w1);
    if (!r) [[unlikely]]
        r = resolve(obj.w1);
    return r;
}

// Whether field i (below r->count) of the object whose entry is r is
// known to be marked set (a later field's mark is not looked at here).
[[gnu::always_inline]] inline bool entry_marked(const Resolved* r, uint32_t i) {
    return i < context::MARK_BITS && ((r->marks >> i) & 1);
}
// A field of an object met in this run: its entry and index.
struct FieldAt {
    Resolved* entry = nullptr;
    uint32_t index = 0;
};

// The index of the field the site names in the object whose entry is `r`
// (context ctx); false when it has no such field.
[[gnu::always_inline]] inline bool field_index(const Resolved* r, Off ctx, FieldSite& s, uint32_t* index) {
    uint32_t i = s.index;
    if (i >= r->count || r->words[i].w2 != s.element.w2) [[unlikely]] {
        if (!find_field(ctx, s)) return false;
        i = s.index;
        if (i >= r->count) return false;
    }
    *index = i;
    return true;
}

// The value cell of the field the site names in the object `obj`, and the
// field in *at when `at` is given; null when `obj` is not an
// object whose field can be read or written in place.
[[gnu::always_inline]] inline Cell* field_slot(const Cell& obj, FieldSite& s, FieldAt* at = nullptr) {
    if (obj.type() != TYPE_OBJECT) return nullptr;
    const Off ctx = obj.w1;
    Resolved* r = entry_of(ctx);
    if (!r) [[unlikely]] {
        r = resolve(ctx);
        if (!r) return nullptr;
    }
    uint32_t i = s.index;
    if (i >= r->count || r->words[i].w2 != s.element.w2) [[unlikely]] {
        if (!find_field(ctx, s)) return nullptr;
        i = s.index;
        if (i >= r->count) return nullptr;
    }
    if (at) *at = FieldAt{r, i};
    return r->values + i;
}

// ---- The log of writes

struct Write {
    Cell* at;
    Cell old;
};
// Notes appended before the log keeps first notes only (APPEND_WRITES),
// and the distinct cells it holds at most (a recursion over thousands of
// objects writes a field of each).
constexpr uint32_t APPEND_WRITES = 4096;
constexpr uint32_t MAX_WRITES = 65536;
extern Write writes[MAX_WRITES];
// The distinct cells this run may note: MAX_WRITES for a function's run,
// APPEND_WRITES for a loop's (committed at a pass's end, a pass writing
// more is left to the loops inside it, whose runs commit sooner).
extern uint32_t write_limit;
extern uint32_t write_count;

// A run notes each write at the log's end (a cell written again is noted
// again; played back last first, its first note puts back its value from
// before the run) until APPEND_WRITES notes. Then the log keeps the first note of
// each cell only and the run goes on noting by address in a table (open
// addressing, an entry holding for the run it was made in only), where a
// cell written again is not noted again: a long run (a recursion over a
// block, say) writes the same few cells millions of times.
// The table has room for twice the cells it holds, so probes stay short:
// 8,192 entries at first, and a run noting more distinct cells moves it to
// a larger one, doubled as it fills (up to twice MAX_WRITES); the next run
// starts with the small one again.
struct Noted {
    const Cell* at;
    uint32_t run;
};
constexpr uint32_t NOTED_BITS = 13;
constexpr uint32_t MAX_NOTED_BITS = 17;
static_assert((1u << NOTED_BITS) >= 2 * APPEND_WRITES, "room for every note the log appends");
static_assert((1u << MAX_NOTED_BITS) >= 2 * MAX_WRITES, "room for every cell the log holds");
extern Noted* noted;
extern uint32_t noted_bits;
extern uint32_t noted_mask;  // its entries less one
extern uint32_t noted_room;  // the cells it holds before it grows (half its entries)
extern bool by_address;      // this run notes through the table
inline uint32_t noted_hash(const Cell* at) {
    return (uint32_t((uintptr_t(at) >> 4) * 0x9E3779B9u) >> (32 - MAX_NOTED_BITS)) & noted_mask;
}
// Notes `at`, a cell not in the table, when the table holds noted_room
// cells: the table doubled first; false when the run may note no more.
[[gnu::noinline]] bool note_in_grown(Cell* at);
// The small table again (at a run's start).
[[gnu::noinline]] void small_noted();
// The log made of first notes and the table filled from it; false when the
// run writes more distinct cells than the log holds.
[[gnu::noinline]] bool note_by_address();

// Whether this run noted a method's callee in an object's entry
// (method_field), which holds for that run only.
extern bool method_noted;
// A run starts with an empty log and no objects met.
void new_run();
inline void begin() {
    write_count = 0;
    by_address = false;
    method_noted = false;
    if (noted_bits != NOTED_BITS) [[unlikely]]
        small_noted();
    if (++run_id == 0) [[unlikely]]
        new_run();
}
// A run that follows one which wrote nothing and noted no method, with
// nothing run and no buffer moved in between (a sort's comparator called
// again): the entries of the objects that run met hold as they were made
// and are kept, the run number with them.
inline void begin_keeping_entries() {
    write_count = 0;
    by_address = false;
    method_noted = false;
    if (noted_bits != NOTED_BITS) [[unlikely]]
        small_noted();
}
// The objects met and the cells noted by address are found again (a
// buffer moved), the log kept.
inline void renumber() {
    if (++run_id == 0) [[unlikely]]
        new_run();
}
// Puts back every cell noted, last first, and empties the log.
void undo();

// Notes the value of `at` before its first write in this run; false when
// the log is full (the run is abandoned: it writes more distinct cells
// than the log holds).
[[gnu::always_inline]] inline bool note(Cell* at) {
    if (!by_address) [[likely]] {
        if (write_count < APPEND_WRITES) [[likely]] {
            writes[write_count++] = Write{at, *at};
            return true;
        }
        if (!note_by_address()) return false;
    }
    uint32_t h = noted_hash(at);
    for (;;) {
        Noted& e = noted[h];
        if (e.run != run_id) {
            if (write_count >= noted_room) [[unlikely]]
                return note_in_grown(at);
            e = Noted{at, run_id};
            writes[write_count++] = Write{at, *at};
            return true;
        }
        if (e.at == at) return true;
        h = (h + 1) & noted_mask;
    }
}

// A cell a run may overwrite: plain data other than a datatype, or no
// value yet (a form relies on the words it calls and the datatypes it
// converts to for the whole run, and those are words' and fields' values;
// a loop's global word often has no value before its first loop).
inline bool replaceable(const Cell& old) {
    return (detail::is_plain(old.type()) && old.type() != TYPE_DATATYPE) || old.type() == TYPE_UNSET;
}

// Notes value cell i of the context whose entry is r before its first
// write in this run; false when the log is full. While the log has room a
// note is one append; a run that filled it notes each cell once, and its
// bit in r->noted tells whether it was.
[[gnu::always_inline]] inline bool note_value(Resolved* r, uint32_t i, Cell* at) {
    if (!by_address && write_count < APPEND_WRITES) [[likely]] {
        writes[write_count++] = Write{at, *at};
        return true;
    }
    if (i >= 32) return note(at);
    const uint32_t bit = 1u << i;
    if (r->noted & bit) return true;
    if (!note(at)) return false;
    r->noted |= bit;
    return true;
}

// Sets a field's mark, the cell holding it noted first when it changes;
// false when the log refuses the note.
[[gnu::always_inline]] inline bool set_mark_noted(const context::Mark& mark) {
    if (mark.is_set()) [[likely]]
        return true;
    if (!note(mark.cell)) return false;
    mark.set();
    return true;
}
// The same for field i of the object whose entry is r (the mark is almost
// always set already).
[[gnu::noinline]] bool set_entry_mark_noted(Resolved* r, uint32_t i);
[[gnu::always_inline]] inline bool set_mark_noted(Resolved* r, uint32_t i) {
    if (entry_marked(r, i)) [[likely]]
        return true;
    return set_entry_mark_noted(r, i);
}
// Stores `value` (the set-path's value) into the field at `slot` (`at`
// the field) of the object `obj`, noting what changes; false, with
// nothing changed, when the write is refused.
[[gnu::always_inline]] inline bool store(Cell* slot, const FieldAt& at, const Cell& obj, const Cell& value) {
    if (obj.w3 != 0 || value.type() == TYPE_UNSET || !replaceable(*slot)) return false;
    if (!note(slot) || !set_mark_noted(at.entry, at.index)) return false;
    *slot = value;
    return true;
}
// The same for field i of the object whose entry is r, its value cell
// noted once in a long run (note_value).
[[gnu::always_inline]] inline bool store_at(Resolved* r, uint32_t i, const Cell& obj, const Cell& value) {
    Cell* slot = r->values + i;
    if (obj.w3 != 0 || value.type() == TYPE_UNSET || !replaceable(*slot)) return false;
    if (!note_value(r, i, slot) || !set_mark_noted(r, i)) return false;
    *slot = value;
    return true;
}

// ---- Set-words and block pokes
//
// A set-word of a word that is not the running function's own (a global
// word, a word of an object's or another context that is not a running
// call's) stores where the interpreter's set-word stores: the context's
// value cell, an object's field marked set. Refused: an object with a
// change hook, a word whose present value is unset (not set yet), a
// function, native, operator or datatype, a context on the data stack.
//
// A poke through a set-path (`b/:i: v`, `b/1: v`, `m/:i/:j: v`) stores
// into the block's cell as the interpreter's poke does; refused: a value
// other than a block, an index that is not an integer above zero or past
// the tail (the interpreter's error, or its own slower path), a series
// with an owner (its change hook runs Kiv code), a block a form of the
// run was made from (the interpreter would evaluate the changed code).

// The cell the set-word `word` stores into, and the mark to set in *mark
// (its cell null when none); null when the store is refused.
[[gnu::noinline]] Cell* word_target(const Cell& word, context::Mark* mark);

// Stores `value` into the word's cell; false, with nothing changed, when
// refused.
inline bool store_word(const Cell& word, const Cell& value) {
    if (value.type() == TYPE_UNSET) return false;
    context::Mark mark;
    Cell* dst;
    const Off ctx = word.w1;
    const uint32_t n = word.w3;
    Resolved* r = nullptr;
    if (ctx == root::global_context) {
        // A global word (word_target's first case, in line: the usual one).
        dst = context::global_value(n);
        if (!dst || !replaceable(*dst)) return false;
    } else if ((r = entry_of(ctx)) && n < r->value_count && (!r->object || (n < r->word_count && !r->hooked))) {
        // A context met before in this run, read from its entry.
        dst = r->values + n;
        if (!replaceable(*dst)) return false;
        if (!r->object) r = nullptr;  // (no mark to set)
    } else {
        r = nullptr;
        dst = word_target(word, &mark);
    }
    if (!dst || !note(dst)) return false;
    if (r ? !set_mark_noted(r, n) : mark.cell && !set_mark_noted(mark)) return false;
    *dst = value;
    return true;
}

// Whether a node is one of the blocks the forms of this run were made
// from: a filter of their nodes made at the run's first poke, and on a hit
// the run's forms asked (pure_calls.cpp).
// 1,024 bits: a run's forms bring some tens of blocks, and a block poked in
// a loop that shares a bit with one of them would be looked for among them
// at every poke.
constexpr uint32_t CODE_FILTER_WORDS = 16;
extern uint64_t code_bits[CODE_FILTER_WORDS];
// The forms a run may enter are fixed at its entry (execute_run), and the
// filter names blocks by their nodes, which do not move: it holds for the
// whole entry, across the run numbers that allocations in it start anew
// (begin, renumber), so it is keyed by the entry's own number.
extern uint32_t entry_id;
extern uint32_t code_run;  // the entry the filter was made for
// A new entry of a run (execute_run).
inline void new_entry() {
    if (++entry_id == 0) [[unlikely]] {
        entry_id = 1;
        code_run = 0;
    }
}
// Blocks of copies met since the filter was made are not in it yet (they
// were checked against the blocks appended to: code_grew): a poke takes
// the slow look, which adds them.
extern bool code_pending;
bool run_code_slow(Off node);
// The run's code has grown (forms called by method, copies' blocks).
void code_grew();
inline uint32_t code_bit(Off node) {
    return (node * 0x9E3779B9u) >> 22;
}
[[gnu::always_inline]] inline bool run_code(Off node) {
    if (code_run == entry_id && !code_pending) {
        const uint32_t h = code_bit(node);
        if (!((code_bits[h >> 6] >> (h & 63)) & 1)) return false;
    }
    return run_code_slow(node);
}

// The cell of `series` (a block) at `index` a poke may write, the block's
// flags in *flags; null when refused, or when the block carries one of
// the flags `refused` (a block whose cells the run saved takes another
// way: pure_calls.cpp).
[[gnu::always_inline]] inline Cell* poke_target(const Cell& series, const Cell& index, uint32_t* flags,
                                                uint32_t refused = series_flag::OWNED | series_flag::RUN_SAVED) {
    if (series.type() != TYPE_BLOCK || index.type() != TYPE_INTEGER || int32_t(index.w2) <= 0) return nullptr;
    SeriesBuffer* b = buffer_of(series.w2);
    *flags = b->flags;
    if (*flags & refused) return nullptr;
    const uint32_t n = b->byte_count() >> 4;
    const uint32_t pos = series.w1;
    if (pos > n || index.w2 > n - pos) return nullptr;
    if (run_code(series.w2)) return nullptr;
    return b->head_cell() + pos + index.w2 - 1;
}

}  // namespace kiv::interpreter::pure::objects
