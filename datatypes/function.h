// function! and routine! values.
//
// A function! is a user function: a specification block, a body block and a
// context (kind 1, values on the data stack while a call runs: the context's
// values word points at the call's first argument cell, 0 when no call is
// active). Its words are its specification's word!, get-word!, lit-word! and
// refinement! entries in order, so the word of index i reads the stack cell
// argument base + i: arguments, then each refinement's flag followed by its
// arguments, then /local's flag and the local words.
//
// function! cell:
//   header  24 | header::FUNC_TRACE / header::FUNC_NO_TRACE (attribute flags)
//   word 1  node of the function's context
//   word 2  node of its specification block (index 0)
//   word 3  node of the function's series of five cells:
//             0  the body block (a deep copy of the given body), or none
//             1  unset (kept for the interpreter)
//             2  a compiled entry: integer! id in the routine registry; else
//                the state of the body's compact form (evaluator/pure_calls.h):
//                none until the form is made, then a handle! or unset
//             3  unset; an op! made from the function keeps a copy of it here
//             4  integer! given at creation (0 is stored as unset); with none
//                given, the handle! naming the body's compact form, if any
// The context's self cell holds a copy of the function cell.
//
// routine! cell: header 29 | header::ROUTINE_DIRECT when the interpreter
// passes the argument cells as they are, the number of word! entries of the
// specification in header::ROUTINE_ARITY bits; words 1-3 as for function!
// (body in cell 0, the registry id of its C++ entry in cell 2, the extra
// integer in cell 4).
//
// Calling either kind is the interpreter's business; this module builds,
// validates, reflects, molds and compares them.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/series.h"
#include "datatypes/actions.h"

namespace kiv::function {

// Cells of the function's series.
enum SeriesCell : uint32_t {
    CELL_BODY = 0,
    CELL_SPARE = 1,
    CELL_CODE = 2,
    CELL_OP_SOURCE = 3,
    CELL_EXTRA = 4
};
constexpr uint32_t SERIES_CELLS = 5;

// Cell n of the function's (or routine's) series (valid until the next allocation).
Cell* series_cell(const Cell* fn, uint32_t n);

// The copies of one method made for objects (object::copy_function) may
// share one specification block, which no code is given: their cells hold
// it in word 2, and each function's own block is the one in the self cell
// of its context (series_flag::SHARED_SPEC on the function's series). That
// cell holds the shared block until code asks for the function's block
// (spec_given), which then gets a copy of its own, so that no change made
// through it reaches another copy. Code that only reads the block reads
// spec_node.
// Any other value's word 2 is its own (op!, native!, routine!, a function
// cell without a series).
inline Off spec_node(const Cell& fn) {
    if (fn.type() == TYPE_FUNCTION && fn.w3 && (buffer_of(fn.w3)->flags & series_flag::SHARED_SPEC)) [[unlikely]]
        return buffer_of(fn.w1)->head_cell()[1].w2;  // (the context's self cell)
    return fn.w2;
}
// Its specification and body as block! values (the body may be none; a
// body not made yet is made: body_of may allocate). spec_of is for reading;
// code that hands the block on (to a reflector, to an op!) calls spec_given,
// which may allocate.
Cell spec_of(const Cell* fn);
Cell spec_given(const Cell* fn);
Cell body_of(const Cell* fn);

// A function copied for an object starts with a body nothing else holds
// (series_flag::UNSEEN_BODY): until some code is given the body or a block
// in it, nothing can change it, so a check that it still has the cells it
// was made with need not be made again (evaluator/pure_methods.inc). Every
// place that hands the body on (to the interpreter, to a form of its own,
// to a reflector, to a callback) calls body_seen first.
inline bool body_unseen(const Cell& fn) {
    return (buffer_of(fn.w3)->flags & series_flag::UNSEEN_BODY) != 0;
}
// A body not made yet stays unseen: nothing was given it.
inline void body_seen(const Cell& fn) {
    SeriesBuffer* b = buffer_of(fn.w3);
    if ((b->flags & (series_flag::UNSEEN_BODY | series_flag::LAZY_BODY)) == series_flag::UNSEEN_BODY) [[unlikely]]
        b->flags &= ~series_flag::UNSEEN_BODY;
}

// A copy made for an object may leave its body unmade (object::copy_function):
// the body cell then holds a paren! over the shared record of its source
// (LAZY_RECORD_* cells: the source's body, bound as the copy's would be
// to the source function's context and to a model object's context), and
// the op-source cell the copy's object. The body, made by make_body, is
// the source copied with the words bound to those two contexts bound to the
// copy's own context and to its object instead: what the eager copy made.
// Code that reads the body cell calls make_body first, or refuses a body
// cell that is not a block!.
// LAZY_SPEC holds the argument block the copies share (spec_node).
enum LazyRecordCell : uint32_t { LAZY_SOURCE = 0, LAZY_FUNCTION = 1, LAZY_OBJECT = 2, LAZY_WORDS = 3, LAZY_SPEC = 4 };
inline bool body_lazy(const Cell& fn) {
    return (buffer_of(fn.w3)->flags & series_flag::LAZY_BODY) != 0;
}
// Makes the body of a copy whose body is not made yet (allocates).
void make_body_now(const Cell& fn);
inline void make_body(const Cell& fn) {
    if (body_lazy(fn)) [[unlikely]]
        make_body_now(fn);
}

// ---- Specifications --------------------------------------------------------------------
// Checks a specification from its index; raises script bad-func-def with
// its spec on the first violation, and script dup-vars with the word when an
// argument, refinement or local name repeats (case-insensitive), since a
// repeated name would leave the later one reading the wrong stack cell. Type
// blocks are checked with check_type_block. Returns the attribute flags of a
// leading attribute block (0 without one).
uint32_t validate(const Cell* spec);
// Flags of an attribute block: header::FUNC_TRACE for `trace`,
// header::FUNC_NO_TRACE for `no-trace`, other words ignored; -1 when it
// holds a value that is not a word!.
int32_t attributes(const Cell* block);
// Every word! of a type block must have a value (else script no-value) that
// is a datatype! or typeset! (else script invalid-type-spec).
void check_type_block(const Cell* types);
// Raises script dup-vars with the word when a word!, get-word!, lit-word! or
// refinement! name repeats (case-insensitive).
void check_duplicates(const Cell* spec);
// From `start` (cells from the head): 1 for the first /local and 1 for each
// word! after it; 0 without /local, or -1 when `required` is set.
int32_t count_locals(Off spec_node, uint32_t start, bool required);
// Pushes false, then count - 1 none values: an absent refinement followed by
// its arguments (with count_locals: /local and its words).
void push_absent_refinement(int32_t count);
// The local words of `function`: changes `spec` (a copy the caller owns) by
// cutting it at /extern and appending /local and the words set in `body`;
// returns the block of words added (in a new data-stack cell).
Cell* collect_locals(Cell* spec, const Cell* body);

// ---- Making ------------------------------------------------------------------------------
// Builds a function! from spec and body (body may be null or none): copies
// its spec when its index is above 0, takes `context` or makes one from the
// spec, deep-copies the body and, with a new context, binds the copy to it.
// `code` is a routine-registry id (0: none), `extra` the integer of cell 4.
// With `outer` (and a new context), the body is bound to outer (self too)
// and then to the function's context, in one walk. Pushes the function and
// returns its context node.
Off init_context(const Cell* spec, const Cell* body, Off context, uint32_t code, int32_t extra,
                 uint32_t flags, Off outer = 0);

// ---- Actions (signatures of datatypes/actions.h) ------------------------------------------
Outcome make(Cell* proto, Cell* spec, uint32_t type);
void reflect(Cell* value, uint32_t field_symbol);
int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget);
int32_t mold(Cell* value, Cell* out, bool only, bool all, bool flat, Cell* part, int32_t budget,
             int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);

// Registers function!.
void init();

}  // namespace kiv::function

namespace kiv::routine {

// The C++ entry of a routine: its arguments sit on the data stack from
// `args` (the argument base) in specification order; it leaves its result in
// args[0]. Like a native it answers an unwind code: an entry that runs Kiv
// code (a change hook, an owner's handler) returns that code's exit as it
// came, with the stacks as the exit left them; the others UNWIND_NONE.
using Fn = Unwind (*)(Cell* args);
// An entry's answer for its one argument found in place: true with the
// value the entry would give in *out when it is found without failing,
// allocating or running code; false leaves the call to the entry. The
// interpreter and the compact forms may then answer such a call without
// its frame.
using Answer = bool (*)(const Cell* arg, Cell* out);
// An entry whose first argument is a block it reduces as reduce does and
// whose value is then made from the reduced values alone: that value found
// from the `count` values at `values` (true, *out set) without failing,
// running code or collecting (its allocations are made while collection
// is paused); false leaves the call to the entry. The compact forms may
// then compute the values of a literal block themselves and ask it.
using Gathered = bool (*)(const Cell* values, uint32_t count, Cell* out);
// What an entry does besides making its value, for the compact forms that
// call entries themselves: unknown (left to the interpreter), nothing (it
// makes its value from its arguments, changes none of them, keeps nothing
// and runs no Kiv code), or a change in place of its first argument when
// that is a series, running no Kiv code for one without an owner.
enum Effects : uint8_t { EFFECTS_UNKNOWN = 0, EFFECTS_NONE = 1, EFFECTS_FIRST = 2 };

// The routine registry: C++ entries by 1-based id. Registering the same
// entry again returns its first id. The name is kept by address: it must
// live as long as the process (a routine table row's name). `tests` names
// the datatype an entry answers for when its whole work is `type of its one
// argument = tests` (the type predicates; 0 for every other entry): the
// interpreter may then answer such a call without running it. `answer`
// is the in-place answer of a one-argument entry, or null.
uint32_t register_fn(Fn fn, const char* name, uint32_t tests = 0, Answer answer = nullptr,
                     Effects effects = EFFECTS_UNKNOWN, Gathered gathered = nullptr);
// The datatype a routine! value's entry tests for (as register_fn noted
// it), or 0.
uint32_t type_tested(const Cell* r);
namespace detail {
// The entries and the datatypes they test by id - 1, and their count, kept
// by register_fn: every call of a routine looks its entry up.
struct Entry {
    Fn fn;
    uint32_t tests;
    Answer answer;
    Effects effects;
    Gathered gathered;
};
extern const Entry* entries;
extern uint32_t entry_count;
}  // namespace detail
// The entry of an id, nullptr for an id never given.
inline Fn lookup(uint32_t id) {
    return id - 1 < detail::entry_count ? detail::entries[id - 1].fn : nullptr;
}
// The datatype the entry of an id tests for (as register_fn noted it), or 0.
inline uint32_t tests_of(uint32_t id) {
    return id - 1 < detail::entry_count ? detail::entries[id - 1].tests : 0;
}
// The in-place answer of the entry of an id (as register_fn noted it), or null.
inline Answer answer_of(uint32_t id) {
    return id - 1 < detail::entry_count ? detail::entries[id - 1].answer : nullptr;
}
// The answer from reduced values of the entry of an id (as register_fn noted it), or null.
inline Gathered gathered_of(uint32_t id) {
    return id - 1 < detail::entry_count ? detail::entries[id - 1].gathered : nullptr;
}
// What the entry of an id does besides making its value (register_fn).
inline Effects effects_of(uint32_t id) {
    return id - 1 < detail::entry_count ? detail::entries[id - 1].effects : EFFECTS_UNKNOWN;
}
// The name it was registered with ("" for an unknown id).
const char* name(uint32_t id);
// Number of registered entries.
uint32_t count();

// Builds a routine! from spec, body, registry id and extra integer (direct:
// the interpreter passes the argument cells unconverted) and pushes it. A
// specification with more than 31 word! entries raises script bad-func-def.
Cell* push(const Cell* spec, const Cell* body, uint32_t code, int32_t extra, bool direct);
// Number of word! entries of its specification (header bits).
inline uint32_t get_arity(const Cell* r) {
    return (r->header & header::ROUTINE_ARITY_MASK) >> header::ROUTINE_ARITY_SHIFT;
}
// The registry id of its entry (0 when none).
uint32_t code_of(const Cell* r);

int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget);
int32_t mold(Cell* value, Cell* out, bool only, bool all, bool flat, Cell* part, int32_t budget,
             int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);

// Registers routine! (after function!).
void init();

}  // namespace kiv::routine
