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
// field's value cell, and the field's word cell when the write marks it
// set) in a log that an abandoned run plays back, last first. Nothing
// allocates during a run, so the cells noted stay where they are until the
// run ends. The log is bounded: when it fills, the notes of cells already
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

#include <cstdint>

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

// The words and values of the objects a run has met, by context: the run
// allocates nothing, so their buffers stay where they are and their nodes
// name them until it ends, and each object's fields are found from here
// without the chain of loads from its context's node. An entry holds for
// the run it was made in only.
struct Resolved {
    Off ctx;
    uint32_t run;
    const Cell* words;
    Cell* values;
    uint32_t word_count;
    uint32_t value_count;
};
constexpr uint32_t RESOLVED_BITS = 6;
extern Resolved resolved[1u << RESOLVED_BITS];
extern uint32_t run_id;
// The entry of an object's context, made; null for a context whose fields
// are not read in place (on the data stack, the global one).
[[gnu::noinline]] const Resolved* resolve(Off ctx);

// The value cell of the field the site names in the object `obj`, and its
// word cell in *word when `word` is given; null when `obj` is not an
// object whose field can be read or written in place.
[[gnu::always_inline]] inline Cell* field_slot(const Cell& obj, FieldSite& s, Cell** word = nullptr) {
    if (obj.type() != TYPE_OBJECT) return nullptr;
    const Off ctx = obj.w1;
    const Resolved* r = &resolved[(ctx * 0x9E3779B9u) >> (32 - RESOLVED_BITS)];
    if (r->ctx != ctx || r->run != run_id) [[unlikely]] {
        r = resolve(ctx);
        if (!r) return nullptr;
    }
    uint32_t i = s.index;
    if (i >= r->word_count || r->words[i].w2 != s.element.w2) [[unlikely]] {
        if (!find_field(ctx, s)) return nullptr;
        i = s.index;
    }
    if (i >= r->value_count) return nullptr;
    if (word) *word = const_cast<Cell*>(r->words) + i;
    return r->values + i;
}

// ---- The log of writes

struct Write {
    Cell* at;
    Cell old;
};
constexpr uint32_t MAX_WRITES = 4096;
extern Write writes[MAX_WRITES];
extern uint32_t write_count;

// Drops the later notes of cells noted more than once; false when the log
// is still too full to go on.
[[gnu::noinline]] bool make_room();

// A run starts with an empty log and no objects met.
void new_run();
inline void begin() {
    write_count = 0;
    if (++run_id == 0) [[unlikely]]
        new_run();
}
// Puts back every cell noted, last first, and empties the log.
void undo();

// Stores `value` (the set-path's value) into the field at `slot` (`word`
// its word cell) of the object `obj`, noting what changes; false, with
// nothing changed, when the write is refused.
[[gnu::always_inline]] inline bool store(Cell* slot, Cell* word, const Cell& obj, const Cell& value) {
    const uint32_t t = slot->type();
    if (obj.w3 != 0 || value.type() == TYPE_UNSET || !detail::is_plain(t) || t == TYPE_DATATYPE) return false;
    const bool mark = !(word->header & header::WORD_SET);
    if (write_count + 2 > MAX_WRITES && !make_room()) [[unlikely]]
        return false;
    writes[write_count++] = Write{slot, *slot};
    if (mark) [[unlikely]] {
        writes[write_count++] = Write{word, *word};
        word->header |= header::WORD_SET;
    }
    *slot = value;
    return true;
}

}  // namespace kiv::interpreter::pure::objects
