#include "evaluator/pure_calls.h"

#include "evaluator/fast_paths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatypes/action_dispatch.h"
#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/fixed_words.h"
#include "datatypes/symbol.h"
#include "datatypes/call_layout.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/hash_values.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "evaluator/pure_callouts.h"
#include "evaluator/pure_objects.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/root.h"
#include "runtime/random.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter::pure {

using namespace detail;
using namespace spec;

namespace {

// ==== The compact form ========================================================================

// Instructions work on a stack of values above the run's slots (the
// function's arguments, its /local cells and the counters of its loops);
// each leaves its result on top.
enum OpCode : uint16_t {
    OP_SLOT,   // push slot a (an argument or a local)
    OP_CONST,  // push constant b
    OP_WORD,   // push the value of the word in constant b (plain data only)
    OP_NONE,   // push none (a conditional whose branch was not taken, a loop of no pass)
    OP_UNSET,  // push unset (the value of a while loop)
    OP_POP,    // drop the value of a finished expression
    // operators: left and right -> result (the interpreter's inline kernels)
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_REM,
    OP_EQ,
    OP_SEQ,
    OP_NE,
    OP_LT,
    OP_GT,
    OP_LE,
    OP_GE,
    // push slot a with operator OP_ADD + (op - OP_SLOT_ADD) applied to it
    // and constant b (in the same order as the operators)
    OP_SLOT_ADD,
    OP_SLOT_SUB,
    OP_SLOT_MUL,
    OP_SLOT_DIV,
    OP_SLOT_REM,
    OP_SLOT_EQ,
    OP_SLOT_SEQ,
    OP_SLOT_NE,
    OP_SLOT_LT,
    OP_SLOT_GT,
    OP_SLOT_LE,
    OP_SLOT_GE,
    // push slot a with operator OP_ADD + (op - OP_SLOTS_ADD) applied to it
    // and slot b
    OP_SLOTS_ADD,
    OP_SLOTS_SUB,
    OP_SLOTS_MUL,
    OP_SLOTS_DIV,
    OP_SLOTS_REM,
    OP_SLOTS_EQ,
    OP_SLOTS_SEQ,
    OP_SLOTS_NE,
    OP_SLOTS_LT,
    OP_SLOTS_GT,
    OP_SLOTS_LE,
    OP_SLOTS_GE,
    OP_SET,         // slot a := the top value (kept)
    OP_SET_POP,     // slot a := the top value (dropped)
    OP_JUMP_FALSE,  // pop a condition; jump to b when it is false
    OP_JUMP_TRUE,   // pop a condition; jump to b when it is true
    OP_JUMP,        // jump to b
    OP_LOOP,        // the next pass of a loop: jump back to b (a halt request abandons)
    OP_AND,         // all: a false top becomes none and jumps to b; a true one is dropped
    OP_OR,          // any: a true top jumps to b; a false one is dropped
    OP_TRUTH,       // the last value of all/any: none when false
    OP_UNTIL,       // until: a false top is dropped and the loop goes on at b
    OP_COUNT,       // loop/repeat: pop the count; none and a jump to b when below 1, else
                    // counter slots a (count) and a + 1 (passes) set
    OP_STEP,        // the next pass of counter a
    OP_STEP_WORD,   // the same, the pass's number put in slot b
    OP_AGAIN,       // passes of counter a left: drop the top and go on at b (a halt request abandons)
    OP_SQRT,        // the top value replaced by what the native or action gives
    OP_ABS,
    OP_NEGATE,
    OP_TO_INT,
    OP_TO_FLOAT,
    OP_LENGTH,
    // the other navigation actions, in actions::SeriesOp's order after length?: on a block or
    // text within its buffer (anything else abandons)
    OP_INDEX_Q,
    OP_HEAD_Q,
    OP_TAIL_Q,
    OP_NEXT,
    OP_BACK,
    OP_HEAD,
    OP_TAIL,
    OP_PICK,        // series and index -> the value picked (plain data only); a: a path's step (a map's key read)
    // object fields (pure_objects.h), site b of the form's fields
    OP_FIELD,           // an object -> the value of its field
    OP_SLOT_FIELD,      // push the value of the field of the object in slot a
    OP_SET_FIELD,       // a value and an object -> the value, stored into the object's field
    OP_SLOT_SET_FIELD,  // the top value (kept) stored into the field of the object in slot a
    // foreach over a block: counter slots a (the block, its position moving) and a + 1
    OP_EACH_INIT,       // pop the series into slot a; push unset (the value of no pass); a map when
                        // the loop has b = 2 words (its pairs, the position in the cell's index)
    OP_EACH_NEXT,       // the series' next value replaces the top, or, at its tail, a jump to b
    OP_CALL,        // call site b: its arguments on top are replaced by the result
    OP_RETURN,      // the top value is the body's result
    OP_TEST_TYPE,   // the top value replaced by whether its type is b (an unset one abandons)
    OP_TEST_NOT,    // the top value replaced by its logical complement (an unset one abandons)
    // writes undone when the run is abandoned (pure_objects.h)
    OP_SET_WORD,    // the top value (kept) stored into the word in constant b (not the function's own)
    OP_POKE,        // a value, a block and an index -> the value, stored into the block's cell
    OP_REDUCE,      // the a values on top replaced by a new block of them (reduce of a literal block),
                    // with room for b values at least
    OP_METHOD,      // method site b: an object and the arguments on top replaced by the result
    OP_CALL_SLOT,   // slot site b: the function slot a holds called, its arguments on top replaced by the result
    OP_APPEND,      // a block and a value -> the block at its head, the value appended (undone when abandoned);
                    // a: /only (a block value appended as one value); text: change site b's call
    OP_EACH_GLOBAL, // the top value (kept) stored into the global word in constant b (a loop's word or
                    // a set-word's), and into slot a - 1 when a is not 0
    // a shared form's own object (pure_methods.inc), in slot a, its entry noted for the call
    OP_SELF_FIELD,      // push the value of its field (site b)
    OP_SELF_SET_FIELD,  // the top value (kept) stored into its field (site b)
    OP_SLOT_METHOD,     // method site b of the object in slot a: the arguments on top replaced by the result
    OP_SELF_METHOD,     // the same for a shared form's own object (slot a)
    OP_BREAK,           // break or continue: push unset (the value) and jump to b (the loop's end, or the pass's)
    OP_NATIVE,          // native site b: its a arguments on top replaced by its value (pure_callouts.h)
    OP_MATCH,           // push whether the top value (kept) is of constant b's type and equal to it (switch)
    OP_TEST_ANSWER,     // the top value replaced by the in-place answer of the routine entry b (none abandons)
    OP_TAKE_LAST,       // a block -> its last value taken (none when empty; undone when abandoned)
    // foreach of several words over a block (counter slot a, as OP_EACH_INIT sets it)
    OP_EACH_AT,         // at the series' tail, a jump to b (a map's removed pairs skipped first)
    OP_EACH_ITEM,       // push the series' value b cells on (none past its tail; a map's key as a word)
    OP_EACH_SKIP,       // the series advanced by b values; the top (the last pass's value) dropped
    // OP_LOOP, OP_UNTIL and OP_AGAIN of the outermost loop of a loop's form:
    // the run committed first when commit_due
    OP_LOOP_COMMIT,
    OP_UNTIL_COMMIT,
    // foreach over text (any string type), chosen where the compiler finds text: as OP_EACH_INIT
    // and OP_EACH_NEXT, the value of a pass the char at the position (both pairs take both kinds)
    OP_EACH_TEXT_INIT,
    OP_EACH_TEXT_NEXT,
    OP_FORM,            // form's native site b: a char or an integer formed inline, anything else as OP_NATIVE
    OP_AGAIN_COMMIT,
    OP_CHANGE,          // change site b: its a arguments on top replaced by the value of its call (a
                        // change of a series in place, undone when abandoned; a refined native's call)
    OP_PUT,             // put's native site b (its argument types): a map, a key and a value -> the value,
                        // stored under the key (undone when abandoned)
    OP_POKE_CALL,       // poke: a block, an index and a value in call order, then as OP_POKE (any other
                        // series is change site b's call, as OP_CHANGE makes it)
    // a path's step by a slot's value (`b/:i`), as OP_PICK with a = 1 takes it
    OP_SLOTS_PICK,      // push the value of slot a picked at slot b's
    OP_PICK_SLOT,       // the top value replaced by itself picked at slot b's
    OP_TYPE_OF,         // type?: the top value replaced by its datatype (a = 1: its word, /word)
    OP_ABANDON,         // a conditional's branch the form does not cover: the run abandoned when reached
    OP_SELECT,          // select's native site b: a map and a key -> the key's value or none, found in
                        // place (map_read); anything else as OP_NATIVE
    // attempt, `error? try` or a plain try of a literal block: its code between the two (both taken by
    // the slow step, so that the loop of execute() is not changed)
    OP_TRY,      // an error the run finds certain from here on gives none at instruction b (a = 1: true;
                 // a = 2, a plain try: none is caught, the run abandoned, the interpreter makes the error)
    OP_TRY_END,  // the block's value on top: the latest OP_TRY's handler dropped
    OP_GATHER,   // the a values on top replaced by the answer of routine entry b from them (routine::Gathered)
    OP_SELF_OF,  // push the object an object's `self` names: the object in slot a (a shared form's own
                 // object), or with a = NO_SLOT the one the word in constant b is bound to
    OP_OWN_TEXT, // push the text at place b of Form::text_places in the body of the copy a shared
                 // form runs for (the copy's literal itself, as the interpreter would push it)
    OP_MATCH_TEXT, // OP_MATCH for a string the copy holds at place b (as OP_OWN_TEXT reads it)
    // a pick at a constant index b (1 or more), as OP_PICK takes it with that integer on top
    OP_SLOT_PICK_AT, // push the value of slot a picked at b (a path's step: `r/2`)
    OP_PICK_AT,      // the top value replaced by itself picked at b (a = 1: a path's step)
    // make of an object from a prototype and the values of its block's
    // set-words (object site b), taken by the slow step:
    OP_MAKE_OBJECT,      // the prototype on top replaced by its copy (a = 1)
    OP_MAKE_OBJECT_SET,  // the copy and the a - 1 values above it replaced by the made object
    // forall's step (taken by the slow step): the top value, a position in the series slot a
    // keeps (its type and buffer), moved to the next; anything else abandons
    OP_FORALL_STEP,
    // push the value of the word in constant b, bound to another function's context (plain data
    // only): the innermost call's, from the run's slots when a form of the run holds that call
    // (run_word_cell); taken by the slow step
    OP_OUTER_WORD,
    // the top value (kept, plain data only) stored into the word in constant b, bound to another
    // function's context, where OP_OUTER_WORD reads it: a run's slot, or the interpreter's frame
    // (undone when the run is abandoned); taken by the slow step
    OP_OUTER_SET,
    OP_FIND_BIT,  // find's native site b (two arguments): a charset and a char -> true or none, the bit
                  // tested in place (find_bit_in_place); anything else as OP_NATIVE
};
// OP_TRY's a: what its handler gives for an error the run finds certain.
enum TryKind : uint16_t { TRY_NONE, TRY_TRUE, TRY_PLAIN };
constexpr uint16_t NO_SLOT = 0xFFFF;

struct Instr {
    uint16_t op;
    uint16_t a;
    uint32_t b;
};

struct Form;

// The checks of a form's chain (the form and the forms it calls, in turn)
// read from places noted at a layout stamp (Form::checks): a cell that
// must hold a value, a block's buffer that must keep its head and tail, a
// word (of a context other than the global one) that must keep its value.
struct alignas(16) CellCheck {
    Cell want;  // first, aligned: compared as one 16-byte word
    const Cell* at;
};
// A buffer's head and tail in one load (they lie side by side).
static_assert(offsetof(SeriesBuffer, tail) == offsetof(SeriesBuffer, head) + sizeof(Off) && sizeof(Off) == 4,
              "a buffer's head and tail are read as one word");
inline uint64_t buffer_ends(const SeriesBuffer* b) {
    uint64_t ends;
    std::memcpy(&ends, reinterpret_cast<const char*>(b) + offsetof(SeriesBuffer, head), sizeof ends);
    return ends;
}
// The bits in which a cell differs from a check's want, as one 16-byte word
// (all zero: the same).
typedef uint64_t CellBits __attribute__((vector_size(16), may_alias));
inline CellBits cell_difference(const CellCheck& c) {
    CellBits at;
    std::memcpy(&at, c.at, sizeof at);
    return at ^ *reinterpret_cast<const CellBits*>(&c.want);
}
struct SpanCheck {
    const SeriesBuffer* at;
    uint64_t ends;  // its head and tail, as buffer_ends reads them
    // The block's cells from `index` on must hold wants[first ...] (count
    // of them; a short block's cells are checked as cells, count 0).
    uint32_t index;
    uint32_t first;
    uint32_t count;
};
struct WordCheck {
    Cell word;
    Cell value;
};
struct Checks {
    std::vector<SpanCheck> spans;
    std::vector<Cell> wants;  // the blocks' cells, one span after another
    std::vector<CellCheck> cells;
    std::vector<CellCheck> names;  // cells that must hold a word of this type and spelling, bound anywhere
    std::vector<WordCheck> words;
    bool rest = false;     // there are long blocks' spans, names or words to check
    uint32_t long_spans = 0;  // the long blocks' spans, first in spans
    size_t size() const { return spans.size() + wants.size() + cells.size() + names.size() + words.size(); }
    void clear() {
        spans.clear();
        wants.clear();
        cells.clear();
        names.clear();
        words.clear();
        rest = false;
        long_spans = 0;
    }
};

// A block the form was made from: its cells from the block's index on.
struct Snapshot {
    Off node;
    uint32_t index;
    std::vector<Cell> cells;
    const SeriesBuffer* buf = nullptr;  // the node's buffer, at the form's stamp
    // A block of another function's body (a callee the form answers
    // without a call): checked in a shared form too, whose own blocks are
    // the first copy's (each copy is checked by its shape instead).
    bool foreign = false;
    // The cells whose binding does not count, by bit: a path's plain words
    // after its head, selectors read by their spelling alone (a make of
    // an object rebinds them in its block).
    uint64_t loose = 0;
};

// A cell with its binding aside: what a loose place must keep.
inline Cell unbound(Cell c) {
    c.w1 = 0;
    c.w3 = 0;
    return c;
}

// A word the form read and the value it had.
struct Guard {
    Cell word;
    Cell value;
    const Cell* at = nullptr;  // a global word's value cell, at the form's stamp
};

// A call of another function: the function! value (its word is guarded)
// and, during a run, its form.
struct Site {
    Cell fn;
    Form* callee;
};
// Per site, apart from the sites the run reads: the function's form cell
// at memory::layout_stamp `stamp`, and the handle it held when the site's
// callee was found and checked through it.
struct SiteNote {
    const Cell* form_at = nullptr;
    uint64_t stamp = ~uint64_t(0);
    Cell handle{};
};

// A call through an object's field holding a function (pure_methods.inc):
// the field's site, the arguments the code gives, and the function the
// field held when the form was made.
struct MethodSite {
    uint32_t field;
    uint32_t argc;
    Cell name;            // the field's word
    Cell source;          // the data word holding the object, or the block foreach walks; none
    bool walked;          // source holds a block whose first value is the object
    Cell donor;           // an object met at the site in run donor_run
    uint64_t donor_run;
    // The cells the site passes (layout_key): a callee must take the same.
    uint64_t layout_key;
};

// A call through a word of the running function's frame that holds a
// function! (a loop's form only: run_loop): the slot, the arguments the
// code gives (the count the function held when the form was made takes),
// and, for a run, the function the slot holds at its entry and its form,
// prepared then. The slot may not be read as a value anywhere in the form.
struct SlotSite {
    uint32_t slot;
    uint32_t argc;
    Cell fn;
    Form* callee;
    // The argument that is the value foreach's word holds (`f it`), or -1:
    // the callee's form is made with the loop's first value as its sample.
    int item_arg = -1;
    // The cells the code passes (layout_key): it pushes false for each
    // refinement's flag and none for their arguments, so a function met
    // later serves only with the same layout.
    uint64_t layout_key = 0;
};

// The calls a site answers in place, without the callee's frame, when its
// arguments are of the kind named (any other value takes the call).
enum Quick : uint8_t {
    QUICK_NONE,
    QUICK_FIND,       // find of text or a char in text (actions::find_text_in_place), of an integer in a
                      // block of integers (actions::find_integer_in_place), of a char in a bitset
                      // (actions::find_bit_in_place)
    QUICK_FIND_CASE,  // the same, find/case alone
    QUICK_COPY,       // copy of one-byte text or a block (actions::copy_in_place)
    QUICK_MAKE,       // make of an empty string!, block! or map! (actions::make_in_place)
    QUICK_TO,         // to integer!, float! or char! of a number or char (actions::to_number_inline)
    QUICK_UPPER,      // uppercase of text (natives::change_case_in_place)
    QUICK_LOWER,      // lowercase of text
    QUICK_POKE,       // poke of a char into text (actions::poke_char_in_place)
    // OP_CHANGE's changes of a block in place (change_in_place), its cells saved or the block the run's
    QUICK_REMOVE,     // remove of a block's value at its position
    QUICK_TAKE,       // take of a block's value at its position
    // Tests and choices on integers (quick_integer_answer), any other value
    // taking the call:
    QUICK_EVEN,      // even? (integer!'s even?)
    QUICK_ODD,       // odd?
    QUICK_ZERO,      // zero?
    QUICK_POSITIVE,  // positive?
    QUICK_NEGATIVE,  // negative?
    QUICK_MIN,       // min of two integers
    QUICK_MAX,       // max of two integers
    QUICK_AND,       // and~ of two integers (the `and` operator)
    QUICK_OR,        // or~
    QUICK_XOR,       // xor~
    QUICK_SHIFT_RIGHT,    // shift of two integers, or the routine shift-right (`>>`)
    QUICK_SHIFT_LEFT,     // shift/left, shift-left (`<<`)
    QUICK_SHIFT_LOGICAL,  // shift/logical, shift-logical (`>>>`)
};

// The shift a call of the shift routine `fn` makes (QUICK_SHIFT_RIGHT to
// QUICK_SHIFT_LOGICAL), or QUICK_NONE for any other routine.
Quick shift_routine(const Cell& fn) {
    const std::string_view name = routine::name(routine::code_of(&fn));
    return name == "shift-right"     ? QUICK_SHIFT_RIGHT
           : name == "shift-left"    ? QUICK_SHIFT_LEFT
           : name == "shift-logical" ? QUICK_SHIFT_LOGICAL
                                     : QUICK_NONE;
}

// The quick answer of a call of fn naming the refinements `refs` (count of
// them, -1 by refinement for those not named; none when count is 0).
Quick quick_of(const Cell& fn, const int32_t* refs, uint32_t count) {
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_FIND) {
        if (count == 0) return QUICK_FIND;
        if (count == 1 && refs[actions::find_case_ordinal()] >= 0) return QUICK_FIND_CASE;
    }
    if (fn.type() == TYPE_NATIVE && fn.w1 == natives::N_SHIFT) {
        // (/left is looked at first, as shift does)
        using R = natives::Refs<natives::N_SHIFT>;
        if (count && refs[R::index<"left">()] >= 0) return QUICK_SHIFT_LEFT;
        return count ? QUICK_SHIFT_LOGICAL : QUICK_SHIFT_RIGHT;
    }
    if (count != 0) return QUICK_NONE;
    if (fn.type() == TYPE_ROUTINE) return shift_routine(fn);
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_AND_T) return QUICK_AND;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_OR_T) return QUICK_OR;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_XOR_T) return QUICK_XOR;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_COPY) return QUICK_COPY;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_MAKE) return QUICK_MAKE;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_TO) return QUICK_TO;
    if (fn.type() == TYPE_NATIVE && fn.w1 == natives::N_UPPERCASE) return QUICK_UPPER;
    if (fn.type() == TYPE_NATIVE && fn.w1 == natives::N_LOWERCASE) return QUICK_LOWER;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_POKE) return QUICK_POKE;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_REMOVE) return QUICK_REMOVE;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_TAKE) return QUICK_TAKE;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_EVEN_Q) return QUICK_EVEN;
    if (fn.type() == TYPE_ACTION && fn.w1 == ACT_ODD_Q) return QUICK_ODD;
    if (fn.type() != TYPE_NATIVE) return QUICK_NONE;
    switch (fn.w1) {
        case natives::N_ZERO_Q:
            return QUICK_ZERO;
        case natives::N_POSITIVE_Q:
            return QUICK_POSITIVE;
        case natives::N_NEGATIVE_Q:
            return QUICK_NEGATIVE;
        case natives::N_MIN:
            return QUICK_MIN;
        case natives::N_MAX:
            return QUICK_MAX;
        default:
            return QUICK_NONE;
    }
}
inline bool integer_quick(Quick q) {
    return q >= QUICK_EVEN && q <= QUICK_SHIFT_LOGICAL;
}

// A call of a native or action the form makes itself (OP_NATIVE): the
// value called, the word that named it, and the types each argument may
// have (callouts::pure_native).
struct NativeSite {
    Cell fn;
    Cell word;
    uint32_t argc;
    uint64_t accept[callouts::MAX_PURE_ARGS];
    Quick quick = QUICK_NONE;
};

// A call the form makes through OP_CHANGE (callouts::changed_arguments):
// of an action that changes a series in place (insert, remove, reverse,
// clear, change, poke, swap, take, and append with refinements), of
// uppercase or lowercase, or of a routine whose effects are known, by its
// word or by a path naming refinements; and of the natives OP_NATIVE
// calls, by a path naming refinements. The value called, the word that
// named it, the types each argument may have, and where each argument goes
// in the callee's layout (the fixed ones, then the named refinements' in
// the path's order, as the code gives them).
constexpr uint32_t MAX_CHANGE_CELLS = 8;
constexpr uint32_t MAX_CHANGE_REFINEMENTS = 16;
struct ChangeSite {
    Cell fn;
    Cell word;
    uint32_t argc;   // the arguments the code gives
    uint32_t cells;  // the cells of the action's layout
    int32_t refs[MAX_CHANGE_REFINEMENTS];  // by refinement: its first argument's cell, or -1
    uint8_t place[MAX_CHANGE_CELLS];    // by argument: its cell in the layout
    uint64_t accept[MAX_CHANGE_CELLS];  // by argument
    uint32_t targets;  // the first arguments it may change in place: 0, 1, or 2 for swap
    Quick quick = QUICK_NONE;
    bool answered = false;  // quick answers the call in place (find/case, integer operations)
    int32_t map_key = -1;  // remove/key: the argument that is the key (a map's entry removed)
};

// The most set-words a make the form makes itself may have.
constexpr uint32_t MAX_OBJECT_VALUES = 64;

// An object made by OP_MAKE_OBJECT: its block's cells as the form was
// made from them (its set-words' bindings aside: each make binds them to
// its object) and what object::values_layout found in them.
struct ObjectSite {
    Off block_node = 0;
    uint32_t block_index = 0;
    std::vector<Cell> cells;
    object::ValuesLayout layout;
};

// Form::answer of a body picking its argument at a constant index (below
// PATH_PICK), and PATH_PICK when the pick is a path's step (`s/2`, which
// also reads a map's key).
constexpr uint32_t PICK_ANSWER = 1u << 31;
constexpr uint32_t PATH_PICK = 1u << 30;

struct Form {
    Cell function{};  // the function! it was made from
    Off context() const { return function.w1; }
    Cell body{};  // the body block value it was made from
    uint32_t argc = 0;
    uint64_t layout_key = 0;        // the cells a call passes (layout_key)
    uint32_t frame = 0;             // the function's own cells: arguments, then /local's flag and words
    uint32_t slots = 0;             // frame cells and the loops' counters
    uint32_t nesting = 0;           // deepest nesting of calls, conditionals, operators and parens
    uint32_t stack_use = 0;         // most values the body has on the stack at once
    uint32_t need = 0;              // slots and stack_use: the cells a run of the body takes
    std::vector<uint64_t> allowed;  // per argument: the types it takes (plain ones only)
    bool open = false;              // every argument takes every plain type
    uint32_t answer = 0;            // a body that is the in-place answer of a routine on the one argument: its
                                    // entry; or (PICK_ANSWER) a pick of the argument at a constant index
                                    // (PATH_PICK: a path's step), with no index at its length (last)
    bool forward = false;           // a body that gives its arguments, in order, to one OP_NATIVE or OP_CHANGE
                                    // call (not open: OP_CALL tells it after the type check)
    uint8_t small_mod = 0;          // a body whose first statement answers small integers' modulo (SmallMod)
    bool loops = false;             // the body has a loop
    bool call_operand = false;      // a native's call is an operator's right operand
    bool gathers = false;           // the body has a gathered call (gathered_call)
    bool entered = false;           // the interpreter enters the form (compile_in_place)
    bool loop_form = false;         // a loop's form in a running function's frame (no function of its own)
    // A loop's form: where a run goes on after a committed one (the top of
    // the outermost loop, with resume_height values on the stack) and that
    // loop's counter slot (-1: while, until, forever).
    uint32_t resume_pc = 0;
    uint32_t resume_height = 0;
    int resume_counter = -1;
    bool dead = false;              // a loop form not to run again
    // The contexts of other functions whose words the body reads or sets
    // (a function made inside another reads the words of the call it was
    // made in): found in the innermost call of each, a form of the run or
    // the interpreter's frame (run_word_cell); the form is not entered
    // below a shared form of one (outer_free).
    std::vector<Off> outer;
    std::vector<Instr> code;
    std::vector<Cell> consts;
    std::vector<Snapshot> blocks;
    std::vector<Guard> guards;
    std::vector<Site> sites;
    std::vector<objects::FieldSite> fields;
    std::vector<SiteNote> notes;  // one per site, made at the first check
    std::vector<MethodSite> methods;
    std::vector<SlotSite> slot_sites;
    std::vector<NativeSite> natives;
    std::vector<ChangeSite> changes;
    std::vector<ObjectSite> objects_made;
    // A form shared by the copies of one function that objects made from
    // one prototype carry (pure_methods.inc): the words bound to the
    // copy's object are read and written as fields of the object in slot
    // self_slot, and a copy is served when its argument block holds spec_cells and
    // its body has the shape (its cells, the contexts named by role).
    bool shared = false;
    uint32_t self_slot = 0;
    // The context of collect when the form runs a collect's body in its
    // own code (Compiler::inline_collect): a callee reading that context's
    // words is not entered below it (outer_free).
    Off collect_context = 0;
    std::vector<Cell> shape;
    std::vector<Cell> spec_cells;
    // The places of the texts (and binaries) a shared form's code pushes
    // (OP_OWN_TEXT): at an instruction's offset, the count of steps, then
    // the cell index taken at each step from the body block down. The
    // copies of one shape may hold other texts (a copy's body changed, a
    // method of that shape given anew), so they are read from the body of
    // the copy the call runs for.
    std::vector<uint32_t> text_places;
    bool reads_texts = false;  // its code reads them (copy_series is noted at its calls)
    // An argument block the copies share, found to hold spec_cells in this
    // collection cycle (pure_methods.inc, same_spec): no code is given such a
    // block, so it holds them until its node is freed, which only a
    // collection does.
    Off spec_seen = 0;
    uint32_t spec_seen_cycle = 0;
    uint64_t run = 0;        // the run it was last checked for
    // The places the check reads (the body cell, the blocks' buffers, the
    // global words' value cells, the callees' form cells), noted at this
    // memory::layout_stamp: they hold until it changes (~0: none noted).
    uint64_t stamp = ~uint64_t(0);
    const Cell* body_at = nullptr;
    uint32_t index = 0;      // in the table of forms
    uint32_t abandoned = 0;  // runs abandoned in it
    // Runs abandoned at a branch it leaves to the interpreter (rare_branch_kept),
    // from the count of all runs at the first of them.
    uint32_t rare = 0;
    uint64_t rare_since = 0;
    // A loop's form: runs still to be committed after one pass each (a branch
    // it leaves to the interpreter was taken lately).
    uint32_t short_runs = 0;
    uint32_t overflowed = 0;  // a loop's form: runs given up on a full log (logs_full)
    uint32_t remade = 0;     // times it was made again because its code or words changed
    uint32_t uses = 0;       // runs it was entered at or prepared for (up to 2: see mark_churned)
    uint64_t code_walk = 0;  // the last walk of a run's forms that met it (objects::run_code_slow)
    uint32_t method_run = 0;  // the last run that called it by method (pure_methods.inc)
    // The checks a run entered at this form makes, flattened after a
    // successful prepare: the cells of every form of its chain that the
    // check reads (the body cells, the blocks' spans and cells, the words,
    // the callees' form cells), each at the place it was read from. They
    // hold while the layout stamp and the checks' epoch are the ones
    // noted; a chain whose checks all pass is the one prepare would find.
    Checks checks;
    uint64_t checks_stamp = ~uint64_t(0);
    uint32_t checks_epoch = 0;
    // A form answering small integers' modulo (small_mod): the checks of
    // its own places alone (its body's cells and the words it reads, not
    // its callees'), which its first statement's answer relies on
    // (small_mod_call), flattened with the chain's.
    Checks own_checks;
    uint64_t own_stamp = ~uint64_t(0);
    uint32_t own_epoch = 0;
    bool unflattened = false;  // the chain was too large to flatten: not tried again
    size_t checks_bytes = 0;   // the checks' heap counted in form_bytes
    uint32_t chain_nesting = 0;    // run_nesting and run_stack_use after prepare
    uint32_t chain_stack_use = 0;
};

// A run abandoned is work done twice: a function whose runs were abandoned
// this often keeps no form.
constexpr uint32_t MAX_ABANDONED = 3;
// Code whose blocks or words change between most runs (a callee made anew
// for each call, say) is not worth a form either.
constexpr uint32_t MAX_REMADE = 4;

// Forms live in one table; a function's code cell names its form by index
// and by the table's generation (the table is emptied when it grows too
// large, which makes every earlier name stale). Its size is bounded by the
// bytes its forms hold too: objects made from one prototype each carry
// their own copies of its functions, and each copy gets a form, so a
// program with thousands of such objects would otherwise keep megabytes of
// forms that the live ones do not need.
std::vector<std::unique_ptr<Form>> forms;
uint32_t generation = 1;
// Flattened checks (Form::checks) hold only while this is the value noted
// with them. It moves with the generation, and when a form is made again in
// place: the form keeps its handle, so the checks its callers flattened
// (its old words and blocks, its handle) would all still pass and enter
// the new code under the old code's assumptions.
uint32_t checks_epoch = 1;
constexpr size_t MAX_FORMS = 4096;
constexpr size_t MAX_FORM_BYTES = 128 * 1024;
size_t form_bytes = 0;

// The heap a form holds, roughly: its own record and its vectors.
size_t footprint(const Form& f) {
    size_t n = sizeof(Form) + f.allowed.capacity() * sizeof(uint64_t) + f.code.capacity() * sizeof(Instr) +
               f.consts.capacity() * sizeof(Cell) + f.blocks.capacity() * sizeof(Snapshot) +
               f.guards.capacity() * sizeof(Guard) + f.sites.capacity() * sizeof(Site) +
               f.fields.capacity() * sizeof(objects::FieldSite) + f.methods.capacity() * sizeof(MethodSite) +
               f.slot_sites.capacity() * sizeof(SlotSite) + f.natives.capacity() * sizeof(NativeSite) +
               f.changes.capacity() * sizeof(ChangeSite) +
               (f.shape.capacity() + f.spec_cells.capacity()) * sizeof(Cell) +
               f.text_places.capacity() * sizeof(uint32_t) + f.objects_made.capacity() * sizeof(ObjectSite);
    for (const Snapshot& b : f.blocks) n += b.cells.capacity() * sizeof(Cell);
    for (const ObjectSite& o : f.objects_made)
        n += o.cells.capacity() * sizeof(Cell) + (o.layout.places.capacity() + o.layout.fields.capacity()) * 4;
    return n;
}
uint64_t run_count = 0;
Counts totals;

// Whether the table churns: the generation last emptied ran its forms
// fewer than RUNS_PER_FORM times per form made. A program calling more
// functions in turn than the table holds (the methods of thousands of
// objects, each copy with a form of its own) then makes each form again
// after every emptying, and each making costs more than the interpreter's
// evaluation of the one call the form served before the next emptying.
// An emptying of a churning table marks the form cell of each function
// whose form it drops after one use (CHURNED as its generation, word 1
// counting refusals); such a function is not given a form again for its
// next CHURNED_REFUSALS calls: the interpreter evaluates them (make_form).
// A function called that often is given its form again.
constexpr uint64_t RUNS_PER_FORM = 16;
constexpr uint32_t CHURNED = 0;  // (generations start at 1)
constexpr uint32_t CHURNED_REFUSALS = 64;
bool churning = false;
uint64_t forms_before_generation = 0;
uint64_t runs_before_generation = 0;
// The handle a function's form cell holds for its own form at `index`
// of the table in generation `gen` (a shared form's notes hold a run in
// word 3 instead).
inline Cell own_handle(uint32_t index, uint32_t gen) {
    return Cell{TYPE_HANDLE, index, gen, 0xFFFFFFFFu};
}
// A form cell mark_churned marked.
inline bool churn_marked(const Cell& fc) {
    return fc.type() == TYPE_HANDLE && fc.w3 == 0xFFFFFFFFu && fc.w2 == CHURNED;
}
void note_churn() {
    const uint64_t made = totals.forms - forms_before_generation;
    const uint64_t runs = totals.runs - runs_before_generation;
    churning = runs < RUNS_PER_FORM * made;
    forms_before_generation = totals.forms;
    runs_before_generation = totals.runs;
}

// Empties the table of forms when it holds too many or too large ones
// (the shared forms in use are kept: pure_methods.inc).
void empty_table();
inline void bound_table() {
    if (forms.size() >= MAX_FORMS || form_bytes >= MAX_FORM_BYTES) [[unlikely]]
        empty_table();
}

// The cells of a function!'s series that hold its form's state (see
// pure_calls.h), found here without a call: every entry reads them.
inline Cell* code_cell(const Cell& fn) {
    return buffer_of(fn.w3)->head_cell() + function::CELL_CODE;
}
inline Cell* form_cell(const Cell& fn) {
    return buffer_of(fn.w3)->head_cell() + function::CELL_EXTRA;
}
// A function that is to have no form (make_form's refusal for good: its
// compilation failed, its runs were abandoned too often, or its form cell
// holds a value given at creation).
inline bool formless(const Cell& fn) {
    const Cell* fc = form_cell(fn);
    return fc->type() != TYPE_HANDLE && (fc->type() != TYPE_UNSET || code_cell(fn)->type() != TYPE_NONE);
}
// The form of fn's own that its handle names, or null: read from the table
// only while the handle's generation is the table's (an emptied table
// frees its forms), and only while it is still fn's (not a form shared by
// method copies).
inline Form* own_form(const Cell& fn) {
    const Cell* fc = form_cell(fn);
    if (!(fc->type() == TYPE_HANDLE && fc->w2 == generation && fc->w1 < forms.size())) [[unlikely]]
        return nullptr;
    Form* f = forms[fc->w1].get();
    return f->function.w3 == fn.w3 && f->context() == fn.w1 && !f->shared ? f : nullptr;
}
void disable(const Cell& fn) {
    *code_cell(fn) = unset::cell();
    Cell* fc = form_cell(fn);
    if (fc->type() == TYPE_HANDLE) *fc = unset::cell();
}

// (two 8-byte words each, compared in general registers: the loop of
// execute calls it where its vector registers are taken)
bool same(const Cell& a, const Cell& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof(Cell));
    std::memcpy(y, &b, sizeof(Cell));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// The kernel operator of the arithmetic action in `slot` (add, subtract,
// multiply, divide, remainder), or -1.
int arithmetic_op(uint32_t slot) {
    switch (slot) {
        case ACT_ADD:
            return OP_ADD;
        case ACT_SUBTRACT:
            return OP_SUB;
        case ACT_MULTIPLY:
            return OP_MUL;
        case ACT_DIVIDE:
            return OP_DIV;
        case ACT_REMAINDER:
            return OP_REM;
        default:
            return -1;
    }
}

// The kernel operator an op! stands for, or -1.
int kernel_op(const Cell& op) {
    const uint32_t source = native::op_source_type(&op);
    if (source == TYPE_ACTION) return arithmetic_op(op.w1);
    if (source != TYPE_NATIVE) return -1;
    // The comparison natives by their comparison codes (actions::comparison_of).
    static constexpr int by_comparison[] = {
        OP_EQ, OP_NE, OP_SEQ, OP_LT, OP_LE, OP_GT, OP_GE,
    };
    static_assert(COMP_EQUAL == 0 && COMP_NOT_EQUAL == 1 && COMP_STRICT_EQUAL == 2 &&
                      COMP_LESSER == 3 && COMP_LESSER_EQUAL == 4 && COMP_GREATER == 5 &&
                      COMP_GREATER_EQUAL == 6,
                  "by_comparison follows the comparison codes");
    const int32_t comparison = actions::comparison_of(op.w1);
    return comparison < 0 ? -1 : by_comparison[comparison];
}

// The unary instruction a native or action of one argument stands for, or
// -1 (`to` takes its datatype apart).
int unary_op(const Cell& fn) {
    if (fn.type() == TYPE_NATIVE) return fn.w1 == natives::N_SQUARE_ROOT ? OP_SQRT : -1;
    if (fn.type() != TYPE_ACTION) return -1;
    switch (fn.w1) {
        case ACT_ABSOLUTE:
            return OP_ABS;
        case ACT_NEGATE:
            return OP_NEGATE;
        case ACT_LENGTH_Q:
            return OP_LENGTH;
        default: {
            // The other navigation actions of one series! argument (next, tail?, ...).
            const uint32_t so = actions::series_op_of_action(fn.w1);
            return so ? int(OP_LENGTH + (so - actions::SO_LENGTH_Q)) : -1;
        }
    }
}

// An object's `self`: a word bound to an object's context without an
// index, which the context layer reads as the object itself.
bool self_word(const Cell& w) {
    if (w.w3 != 0xFFFFFFFFu || !w.w1 || w.w1 == root::global_context || !context::has_self(w.w1) ||
        context::on_stack(w.w1))
        return false;
    const uint32_t self = fixed::sym[fixed::SYM_SELF];
    return self && symbol::resolve(w.w2) == symbol::resolve(self);
}

// A series a shared form reads from its copy's body (OP_OWN_TEXT).
inline bool own_text_type(uint32_t t) {
    return is_any_string(t) || t == TYPE_BINARY;
}

// A word whose value a form may rely on between checks: bound to a context
// whose values are not a call's (those change with every call).
const Cell* guardable_value(const Cell& word) {
    const Off ctx = word.w1;
    if (!ctx) return nullptr;
    if (ctx != root::global_context && (context::cell(ctx)->header & header::STACK_VALUES)) return nullptr;
    return peek_value(&word);
}

// Functions whose layout a compilation found unbuilt: the compiler reads
// cells in place and may not allocate, so they are built after it and the
// compilation made again.
std::vector<Cell> unbuilt;
// Set while a run prepares a callee it met (pure_methods.inc): nothing is
// allocated then, and layouts found unbuilt are built after the run.
bool in_run = false;
void note_unbuilt();
// During a run: layouts were found unbuilt, and the functions waiting for
// them keep their forms (made again after the run).
bool waiting_layouts();
struct Form;
void refresh_donors(Form& f);
void new_method_run();

// The cells of a function's frame a call fills: its fixed arguments, then
// its refinements' flags and arguments (a refined layout's).
inline uint32_t passed_cells(const SpecHeader* hp) {
    return hp->fixed + hp->refinements + hp->ref_args;
}

// The cells a call of a layout passes: their count, and above it a hash of
// the refinements in the frame's order with the count of arguments each
// takes (none without refinements): two functions with one key take the
// same cells. (One compare at a method call.)
uint64_t layout_key(Off spec, const SpecHeader* hp) {
    const uint64_t cells = passed_cells(hp);
    if (!hp->refinements) return cells;
    const uint8_t* head = buffer_of(spec)->head_ptr();
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t r = 0; r < hp->refinements; ++r) {
        const SpecEntry* re = entry_in(head, ref_index_in(head, r));
        h = (h ^ re->canonical) * 0x100000001B3ull;
        h = (h ^ (uint64_t(re->nargs) << 32 | re->fpos)) * 0x100000001B3ull;
    }
    return (h | 1) << 32 | cells;
}

// The layout of a function! with fixed evaluated arguments (and /local)
// only, or with `refined` also refinements whose arguments are evaluated;
// null otherwise, or when it is not built yet (the function is noted).
const SpecHeader* plain_layout(const Cell& fn, Off* spec_out, bool refined = false) {
    const Off spec = layout_at_hand(&fn);
    if (!spec) {
        unbuilt.push_back(fn);
        return nullptr;
    }
    const SpecHeader* hp = spec_header(spec);
    if ((hp->refinements && !refined) || passed_cells(hp) > 64 ||
        hp->frame_cells != passed_cells(hp) + hp->locals || hp->frame_cells > 1024)
        return nullptr;
    for (uint32_t i = 0; i < hp->fixed; ++i)
        if ((entry_at(spec, i)->kind_mode & MODE_MASK) != MODE_EVAL) return nullptr;
    const uint8_t* head = buffer_of(spec)->head_ptr();
    for (uint32_t r = 0; r < hp->refinements; ++r) {
        const uint32_t index = ref_index_in(head, r);
        for (uint32_t a = 1; a <= entry_in(head, index)->nargs; ++a)
            if ((entry_in(head, index + a)->kind_mode & MODE_MASK) != MODE_EVAL) return nullptr;
    }
    *spec_out = spec;
    return hp;
}

// ==== Making a form =============================================================================
//
// The compiler reads the body as the interpreter would evaluate it with the
// words' present values, and records those values as guards. It reads cells
// in place: nothing here allocates from the arena.

constexpr uint32_t MAX_NESTING = 32;
constexpr uint32_t MAX_SLOTS = 2048;

struct View {
    const Cell* at;
    uint32_t n;
};

struct Compiler {
    Form& f;
    int height = 0;
    // A shared form (pure_methods.inc): the context of the object the
    // function's words are bound to, the slot that holds it during a run,
    // and whether the body relies on that object in a way the form cannot
    // take from the slot.
    Off self_ctx = 0;
    int self_slot = -1;
    bool refused = false;
    bool self_bound(const Cell& w) const { return self_ctx && w.w1 == self_ctx; }
    // The collects whose bodies are being compiled into the form's own
    // code, innermost last (inline_collect): collect's context, the
    // indexes of its words `keep` and `collected` there, the slot holding
    // the block kept into and the slot keeping the value kept.
    struct Collecting {
        Off context;
        uint32_t keep, collected;
        uint16_t slot, value;
    };
    std::vector<Collecting> collecting{};
    // The innermost collect being compiled whose words `w` is bound to.
    const Collecting* collect_of(const Cell& w) const {
        for (auto c = collecting.rbegin(); c != collecting.rend(); ++c)
            if (c->context == w.w1) return &*c;
        return nullptr;
    }
    // In a shared form: the text cells of the body it is made from, by
    // address, and their places (Form::text_places).
    std::unordered_map<const Cell*, uint32_t> own_texts{};
    // The loops whose bodies are being compiled, innermost last: the stack
    // height at the start of a pass's body, the breaks that leave the loop
    // (their jumps land at its end, where its value is on top, one above
    // that height, as every loop leaves it) and the continues that end a
    // pass (their jumps land at the pass's end, where its value is on top
    // at the same height). A loop whose pass value decides the loop (until)
    // takes no continue; a while's condition is no loop body (a break or
    // continue there is the while's error, which the interpreter raises).
    struct OpenLoop {
        int body_height;
        std::vector<uint32_t> breaks;
        std::vector<uint32_t> continues;
        bool continuable = false;
        bool condition = false;
        int construct_height = 0;  // where the loop's call began (below its own values)
    };
    std::vector<OpenLoop> open_loops{};
    // The attempts and gathered calls whose blocks are being compiled: no
    // loop (its commits), break or return is taken inside one (they would
    // leave its handler, or the function the block's values are made in).
    uint32_t open_attempts = 0;
    // The body block of a loop, compiled at the present height; the jumps
    // of the breaks that leave the loop go to *breaks, for land_breaks, and
    // of the continues that end its pass to *continues (none: the loop
    // takes no continue).
    bool loop_body(const Cell& body, uint32_t depth, int construct_height, std::vector<uint32_t>* breaks,
                   std::vector<uint32_t>* continues = nullptr) {
        open_loops.push_back(OpenLoop{height, {}, {}, continues != nullptr, false, construct_height});
        const bool ok = block(body, depth);
        *breaks = std::move(open_loops.back().breaks);
        if (continues) *continues = std::move(open_loops.back().continues);
        open_loops.pop_back();
        return ok;
    }
    // A while's condition block, where no break or continue is compiled.
    bool loop_condition(const Cell& cond, uint32_t depth) {
        open_loops.push_back(OpenLoop{height, {}, {}, false, true, height});
        const bool ok = block(cond, depth);
        open_loops.pop_back();
        return ok;
    }
    // The breaks' jumps landed at the loop's end (here), or the continues'
    // at the pass's end.
    void land_breaks(const std::vector<uint32_t>& jumps) {
        for (uint32_t j : jumps) f.code[j].b = here();
        if (!jumps.empty()) label = here();
    }
    // break (no refinement) in a loop of this body: unset pushed, a jump to
    // the loop's end. It counts as a value on the stack here (what follows
    // is not reached). Only where nothing of the pass waits on the stack:
    // an operator's left operand or a call's earlier argument there would
    // be checked by the interpreter before the break (`x + either c [break]
    // [1]` with x none is its error), and the jump would pass its check by.
    bool break_statement() {
        if (open_loops.empty() || open_attempts) return false;  // leaves a loop of the caller: the interpreter's
        OpenLoop& l = open_loops.back();
        if (height != l.body_height || l.condition) return false;
        l.breaks.push_back(here());
        emit(OP_BREAK);
        return true;
    }
    // continue in a loop of this body that takes it: the pass ends as a
    // break ends the loop (its values dropped, unset its value, as the
    // native leaves a pass that continue ended), at the pass's end.
    bool continue_statement() {
        if (open_loops.empty() || open_attempts) return false;
        OpenLoop& l = open_loops.back();
        if (height != l.body_height || !l.continuable) return false;
        l.continues.push_back(here());
        emit(OP_BREAK);
        return true;
    }

    // return (its value) or exit (unset) in a function's own form: the
    // body's result, whatever the stack holds under it (OP_RETURN resets
    // the stack to the frame). A loop's form has no function of its own to
    // leave: the interpreter's. It counts as a value on the stack here, as
    // a break does. As for a break, nothing may wait on the stack for a
    // check the jump would pass by: not in this pass, and no loop around
    // it begun inside an expression (only the loops' own values lie
    // between their calls and their bodies).
    bool return_statement(View v, uint32_t* pos, bool valued, uint32_t depth) {
        // (inside a collect's body they would end collect's call, not the function's)
        if (f.loop_form || open_attempts || !collecting.empty()) return false;
        int base = 0;  // the body's statements begin at the bottom
        for (const OpenLoop& l : open_loops) {
            if (l.construct_height != base) return false;
            base = l.body_height;
        }
        if (height != base) return false;
        if (valued) {
            if (!argument(v, pos, depth)) return false;
        } else {
            emit(OP_UNSET);
        }
        emit(OP_RETURN);
        return true;
    }

    void emit(uint16_t op, uint16_t a = 0, uint32_t b = 0) {
        // A value set and then dropped: one instruction (unless a jump
        // lands between the two).
        if (op == OP_POP && here() > 0 && label != here() && f.code.back().op == OP_SET) {
            f.code.back().op = OP_SET_POP;
            --height;
            return;
        }
        // A slot pushed and dropped: nothing.
        if (op == OP_POP && here() > 0 && label != here() && f.code.back().op == OP_SLOT) {
            f.code.pop_back();
            --height;
            return;
        }
        f.code.push_back(Instr{op, a, b});
        switch (op) {
            case OP_SLOT:
            case OP_CONST:
            case OP_WORD:
            case OP_OUTER_WORD:
            case OP_NONE:
            case OP_UNSET:
            case OP_SLOT_FIELD:
            case OP_SELF_FIELD:
            case OP_SELF_OF:
            case OP_OWN_TEXT:
            case OP_BREAK:
            case OP_EACH_ITEM:
                ++height;
                break;
            case OP_POP:
            case OP_JUMP_FALSE:
            case OP_JUMP_TRUE:
            case OP_AND:
            case OP_OR:
            case OP_UNTIL:
            case OP_COUNT:
            case OP_PICK:
            case OP_AGAIN:
            case OP_SET_FIELD:
            case OP_APPEND:
            case OP_EACH_SKIP:
                --height;
                break;
            case OP_POKE:
            case OP_POKE_CALL:
                height -= 2;
                break;
            case OP_NATIVE:
            case OP_SELECT:
            case OP_FIND_BIT:
            case OP_CHANGE:
            case OP_PUT:
            case OP_MAKE_OBJECT:
            case OP_MAKE_OBJECT_SET:
                height -= int(a) - 1;
                break;
            case OP_MATCH:
            case OP_MATCH_TEXT:
            case OP_SLOTS_PICK:
            case OP_SLOT_PICK_AT:
            case OP_ABANDON:
                ++height;
                break;
            default:
                if (op >= OP_ADD && op <= OP_GE) --height;
                if (op >= OP_SLOT_ADD && op <= OP_SLOTS_GE) ++height;
                break;
        }
        f.stack_use = std::max<uint32_t>(f.stack_use, uint32_t(std::max(height, 0)) + 1);
    }
    uint32_t here() const { return uint32_t(f.code.size()); }
    // The latest jump target: where two instructions may not be merged.
    uint32_t label = ~0u;
    void land(uint32_t jump) {
        f.code[jump].b = here();
        label = here();
    }
    void mark() { label = here(); }
    void guard(const Cell& word, const Cell& value) {
        if (self_bound(word)) refused = true;
        f.guards.push_back(Guard{word, value});
    }

    // A word of another function's context (whose values are a call's):
    // read from that call's frame as the interpreter reads it. Not in a
    // shared form (its words are bound per copy).
    bool outer_word(const Cell& w) const {
        const Off ctx = w.w1;
        if (self_ctx || !ctx || ctx == root::global_context || ctx == f.context()) return false;
        return (context::cell(ctx)->header & header::STACK_VALUES) != 0;
    }

    // An outer word's read (outer_word): when the run comes to it, plain
    // data only (a call that is not running then has no values: the run
    // is abandoned), from the run's slots when a form of the run holds that
    // call's values (run_word_cell).
    bool read_outer_word(const Cell& p) {
        note_outer(p);
        emit(OP_OUTER_WORD, 0, uint32_t(f.consts.size()));
        f.consts.push_back(p);
        return true;
    }
    void note_outer(const Cell& p) {
        if (std::find(f.outer.begin(), f.outer.end(), p.w1) == f.outer.end()) f.outer.push_back(p.w1);
    }

    // The slot of a word bound to the function's own context, or -1.
    int slot_of(const Cell& w) const {
        if (w.w1 != f.context() || w.w3 >= f.frame) return -1;
        return int(w.w3);
    }

    // The statements of a block or paren value; its last value is left.
    bool block(const Cell& b, uint32_t depth) {
        if (depth > MAX_NESTING || !is_any_block(b.type())) return false;
        f.nesting = std::max(f.nesting, depth);
        const SeriesBuffer* buf = buffer_of(b.w2);
        const uint32_t n = buf->byte_count() >> 4;
        if (b.w1 >= n) return false;  // an empty block's value is unset: left to the interpreter
        View v{buf->head_cell(), n};
        f.blocks.push_back(Snapshot{b.w2, b.w1, std::vector<Cell>(v.at + b.w1, v.at + n)});
        uint32_t pos = b.w1;
        for (;;) {
            if (!expression(v, &pos, depth)) return false;
            if (pos >= n) return true;
            emit(OP_POP);
        }
    }

    // An operand and the operators after it.
    bool expression(View v, uint32_t* pos, uint32_t depth) {
        if (!operand(v, pos, depth)) return false;
        for (;;) {
            if (*pos >= v.n) return true;
            const Cell& w = v.at[*pos];
            if (w.type() != TYPE_WORD) return true;
            // An argument or local holds plain data during a run (checked
            // at each call, and every value a run makes is plain), so it
            // is never an operator here.
            if (w.w1 == f.context() || self_word(w) || collect_of(w)) return true;
            // A word that is not an operator starts the next expression,
            // which checks its value (a guard, or a look-up at run time
            // that takes plain data only).
            const Cell* val = guardable_value(w);
            if (!val) return false;
            if (val->type() != TYPE_OP) return true;
            guard(w, *val);
            const Cell op = *val;
            const int k = kernel_op(op);
            if (k < 0) {
                // An operator made from a native or action the forms call
                // (`**`, `and`), from a routine whose effects are known
                // (`>>`), or from a function: a call of it.
                const uint32_t source = native::op_source_type(&op);
                if (source != TYPE_FUNCTION && source != TYPE_NATIVE && source != TYPE_ACTION &&
                    source != TYPE_ROUTINE)
                    return false;
                if (++*pos >= v.n) return false;
                const Cell& fn = native::op_source(&op);
                if (source == TYPE_FUNCTION     ? !infix_call(v, pos, fn, depth)
                    : source == TYPE_ROUTINE ? !infix_change(v, pos, w, fn, depth)
                                             : !infix_native(v, pos, w, fn, depth))
                    return false;
                continue;
            }
            if (++*pos >= v.n) return false;
            const uint32_t before = here();
            if (!operand(v, pos, depth + 1)) return false;
            if (here() > before && call_result(f.code.back().op)) f.call_operand = true;
            // A slot and a constant, or two slots, under an operator: one
            // instruction (unless a jump lands between the two).
            if (here() == before + 1 && before > 0 && label != before && f.code[before - 1].op == OP_SLOT &&
                (f.code[before].op == OP_CONST || f.code[before].op == OP_SLOT)) {
                const bool constant = f.code[before].op == OP_CONST;
                const uint16_t a = f.code[before - 1].a;
                const uint32_t right = constant ? f.code[before].b : f.code[before].a;
                f.code.resize(before - 1);
                height -= 2;
                emit(uint16_t((constant ? OP_SLOT_ADD : OP_SLOTS_ADD) + (k - OP_ADD)), a, right);
                continue;
            }
            emit(uint16_t(k));
        }
    }

    // An instruction whose value is a native's answer to a call in the code.
    static bool call_result(uint16_t op) {
        return (op >= OP_SQRT && op <= OP_TAIL) || op == OP_TEST_TYPE || op == OP_TEST_NOT || op == OP_TEST_ANSWER ||
               op == OP_FORM;
    }

    // A block value that follows a native in code (a branch, a loop's body).
    static bool literal_block(View v, uint32_t at) { return at < v.n && v.at[at].type() == TYPE_BLOCK; }

    // An operator after a native's last block would take the block as its
    // left operand: left to the interpreter.
    bool no_operator_at(View v, uint32_t pos) {
        if (pos < v.n && v.at[pos].type() == TYPE_WORD && v.at[pos].w1 != f.context() && !self_word(v.at[pos])) {
            const Cell* val = guardable_value(v.at[pos]);
            if (!val || val->type() == TYPE_OP) return false;
        }
        return true;
    }

    bool push_constant(const Cell& p) {
        // A shared form's constants are the same cells for every copy:
        // no series (a text of the body is read from the copy's at its
        // place) and no words bound to the copy's context or object (bound
        // per copy; a word bound elsewhere is the same cell in every copy
        // the form serves, whose shapes hold it as it is).
        if (self_ctx && is_series(p.type()) && !is_any_block(p.type())) {
            const auto place = own_texts.find(&p);
            if (place == own_texts.end()) return false;
            emit(OP_OWN_TEXT, 0, place->second);
            f.reads_texts = true;
            return true;
        }
        if (self_ctx && (is_series(p.type()) || p.type() == TYPE_OBJECT)) return false;
        if (self_ctx && is_all_word(p.type()) && (p.w1 == self_ctx || p.w1 == f.context())) return false;
        Cell c = p;
        c.clear_new_line();
        emit(OP_CONST, 0, uint32_t(f.consts.size()));
        f.consts.push_back(c);
        return true;
    }

    // A word's value where an operand is read: a slot, or a data word.
    bool read_word(const Cell& p) {
        if (const Collecting* c = collect_of(p)) {
            // `collected` of a collect compiled here: its block's slot
            if (p.w3 != c->collected) return false;
            emit(OP_SLOT, c->slot);
            return true;
        }
        const int s = slot_of(p);
        if (s >= 0) {
            emit(OP_SLOT, uint16_t(s));
            return true;
        }
        if (p.w1 == f.context()) return false;
        if (outer_word(p)) return read_outer_word(p);
        if (self_word(p)) {
            // The object `self` names: a shared form's own (in its slot), or
            // the one the word is bound to, read at the run.
            if (self_bound(p)) {
                emit(OP_SELF_OF, uint16_t(self_slot));
                return true;
            }
            if (self_ctx) return false;
            emit(OP_SELF_OF, NO_SLOT, uint32_t(f.consts.size()));
            f.consts.push_back(p);
            return true;
        }
        if (LoopingGlobal* g = looping_global(p)) {
            if (g->known) {
                emit(OP_SLOT, uint16_t(g->slot));
                return true;
            }
            g->reads.push_back(here());
            emit(OP_WORD, 0, uint32_t(f.consts.size()));
            f.consts.push_back(g->word);
            return true;
        }
        // (a word the body sets before it reads it may hold unset now: the
        // read takes plain data only, when the run comes to it)
        const Cell* val = guardable_value(p);
        if (!val || (!is_plain(val->type()) && (val->type() != TYPE_UNSET || self_bound(p)))) return false;
        if (self_bound(p)) {
            // A field of the object in the self slot.
            Cell w = p;
            w.set_type(TYPE_WORD);
            w.clear_new_line();
            emit(OP_SELF_FIELD, uint16_t(self_slot), field_site(w));
            return true;
        }
        // Read when the run comes to it: data words change between runs.
        emit(OP_WORD, 0, uint32_t(f.consts.size()));
        f.consts.push_back(p);
        return true;
    }

    bool operand(View v, uint32_t* pos, uint32_t depth) {
        if (depth > MAX_NESTING) return false;
        f.nesting = std::max(f.nesting, depth);
        const Cell& p = v.at[(*pos)++];
        const uint32_t t = p.type();
        if (t == TYPE_PAREN) return block(p, depth + 1);
        if (t == TYPE_SET_WORD) {
            // A set-word on the function's own cells: the run's private slot.
            const int s = slot_of(p);
            if (s < 0) return set_word(v, pos, p, depth);
            if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
            emit(OP_SET, uint16_t(s));
            return true;
        }
        if (t == TYPE_PATH) {
            if (const int k = keep_path(v, pos, p, depth); k >= 0) return k;
            if (const int a = refined_action(v, pos, p, depth); a >= 0) return a;
            if (const int d = refined_native(v, pos, p, depth); d >= 0) return d;
            if (const int c = refined_call(v, pos, p, depth); c >= 0) return c;
            const int m = method(v, pos, p, depth);
            return m >= 0 ? bool(m) : path(p, depth);
        }
        if (t == TYPE_SET_PATH) return set_path(v, pos, p, depth);
        // A get-path reads as a path whose value is plain data does (a
        // function it finds abandons the run, as a path's call would).
        if (t == TYPE_GET_PATH) return path(p, depth);
        if (t == TYPE_LIT_WORD) {
            // Its word, bound as it is (a map's key, a value to store); not
            // one naming a word of a collect compiled here, which a native
            // would look for in collect's call.
            if (collect_of(p)) return false;
            Cell w = p;
            w.set_type(TYPE_WORD);
            return push_constant(w);
        }
        if (is_inert(t)) {
            // Every value a run makes is plain data: arguments are checked
            // as they come in, words as they are read.
            if (!is_plain(t)) return false;
            return push_constant(p);
        }
        if (t == TYPE_FUNCTION) return call(v, pos, p, p, depth);  // a function value in the code
        // A get-word reads what the word holds, which in a run is plain data
        // as a word's read is (anything else is refused as it is there).
        if (t == TYPE_GET_WORD) return read_word(p);
        if (t != TYPE_WORD) return false;
        if (const Collecting* c = collect_of(p)) {
            // `keep` and `collected` in the body of a collect compiled here
            if (p.w3 == c->keep) return keep_call(v, pos, *c, false, depth);
            return read_word(p);
        }
        if (p.w1 == f.context()) {
            // In a loop's form, a frame word holding a function now: a call
            // of whatever function it holds at the run's entry.
            const int s = f.loop_form ? slot_of(p) : -1;
            if (s >= 0 && s != sample_slot) {
                const Cell* now = head_now(p);
                if (now && now->type() == TYPE_FUNCTION) return slot_call(v, pos, uint32_t(s), *now, depth);
            }
            return read_word(p);
        }
        if (looping_global(p) || self_word(p)) return read_word(p);
        if (outer_word(p)) {
            // Read as data; a word holding a function now is a call, left
            // to the interpreter (a later run meeting one abandons).
            const Cell* now = peek_value(&p);
            if (now && !is_plain(now->type()) && now->type() != TYPE_UNSET) return false;
            return read_outer_word(p);
        }
        const Cell* val = guardable_value(p);
        if (!val) return false;
        const Cell value = *val;
        if (is_plain(value.type()) || value.type() == TYPE_UNSET) return read_word(p);
        if (self_bound(p)) return value.type() == TYPE_FUNCTION && self_method(v, pos, p, value, depth);
        if (value.type() == TYPE_FUNCTION) {
            if (*pos < v.n && v.at[*pos].type() == TYPE_BLOCK && is_attempt(value))
                return attempt(v, pos, p, value, depth);
            if (std::vector<Cell> words; *pos < v.n && v.at[*pos].type() == TYPE_BLOCK && is_collect(value, &words))
                return inline_collect(v, pos, p, value, words, depth);
            if (const int r = inline_repend(v, pos, p, value, depth); r >= 0) return r;
            if (const int g = gathered_call(v, pos, p, value, depth); g >= 0) return g;
            if (const int m = context_make(v, pos, p, value, depth); m >= 0) return m;
            return call(v, pos, p, value, depth);
        }
        if (value.type() == TYPE_ROUTINE || value.type() == TYPE_NATIVE) {
            uint32_t tested;
            const callouts::Test k = callouts::test_of(value, &tested);
            if (k == callouts::TEST_UNBUILT) unbuilt.push_back(value);
            if (k == callouts::TEST_UNBUILT) return false;
            // A routine whose effects are known: called as OP_CHANGE calls it.
            if (k < 0 && value.type() == TYPE_ROUTINE)
                return callouts::changed_arguments(value) >= 0 && change_call(v, pos, p, value, nullptr, 0, depth);
            if (k >= 0) {
                if (k == callouts::TEST_TYPE && tested == TYPE_ERROR && *pos + 1 < v.n) {
                    if (const int t = error_try(v, pos, p, value, depth); t >= 0) return t;
                }
                guard(p, value);
                if (!argument(v, pos, depth)) return false;
                emit(uint16_t(k == callouts::TEST_ANSWER ? OP_TEST_ANSWER : OP_TEST_TYPE + int(k)), 0, tested);
                return true;
            }
        }
        if (value.type() != TYPE_NATIVE && value.type() != TYPE_ACTION) return false;
        if (value.type() == TYPE_NATIVE) {
            const uint32_t id = value.w1;
            if (id - natives::N_IF <= 2u) {
                guard(p, value);
                return conditional(v, pos, id, depth);
            }
            if (id == natives::N_ANY || id == natives::N_ALL) {
                guard(p, value);
                return truth(v, pos, id == natives::N_ANY, depth);
            }
            if (id >= natives::N_WHILE && id <= natives::N_FOREVER) {
                guard(p, value);
                return loop(v, pos, id, depth);
            }
            if (id == natives::N_BREAK) {
                guard(p, value);
                return break_statement();
            }
            if (id == natives::N_CONTINUE) {
                guard(p, value);
                return continue_statement();
            }
            if (id == natives::N_RETURN || id == natives::N_EXIT) {
                guard(p, value);
                return return_statement(v, pos, id == natives::N_RETURN, depth);
            }
            if (id == natives::N_FOREACH) {
                guard(p, value);
                return foreach_loop(v, pos, depth);
            }
            if (id == natives::N_FORALL) {
                guard(p, value);
                return forall_loop(v, pos, depth);
            }
            if (id == natives::N_REDUCE) {
                guard(p, value);
                return reduce_block(v, pos, depth);
            }
            if (id == natives::N_CASE) {
                guard(p, value);
                return case_block(v, pos, depth);
            }
            if (id == natives::N_SWITCH) {
                guard(p, value);
                return switch_block(v, pos, depth);
            }
            if (id == natives::N_TRY && *pos < v.n && v.at[*pos].type() == TYPE_BLOCK) {
                // A plain try: its block's value when nothing is raised. An
                // error inside abandons the run (the handler catches none,
                // not even an outer attempt's certain ones), and the
                // interpreter makes the error value with its own position
                // and stack.
                guard(p, value);
                return try_block(v.at[(*pos)++], depth, false, true);
            }
            if (id == natives::N_TYPE_Q) {
                guard(p, value);
                if (!argument(v, pos, depth)) return false;
                emit(OP_TYPE_OF);
                return true;
            }
        }
        if (const int k = value.type() == TYPE_ACTION ? arithmetic_op(value.w1) : -1; k >= 0) {
            // An arithmetic action called by its name (`subtract a b`): its
            // operator's instruction on the two arguments.
            guard(p, value);
            if (!argument(v, pos, depth) || !argument(v, pos, depth)) return false;
            emit(uint16_t(k));
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_PICK) {
            guard(p, value);
            if (!argument(v, pos, depth) || !argument(v, pos, depth)) return false;
            // (a constant index of 1 or more, no jump landing on its push: in the pick)
            const Instr last = f.code.back();
            if (last.op == OP_CONST && label != here() - 1 && f.consts[last.b].type() == TYPE_INTEGER &&
                int32_t(f.consts[last.b].w2) >= 1) {
                f.code.pop_back();
                --height;
                emit(OP_PICK_AT, 0, f.consts[last.b].w2);
                return true;
            }
            emit(OP_PICK);
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_APPEND) {
            guard(p, value);
            if (!change_site(p, value, nullptr, 0)) return false;
            const uint32_t site = uint32_t(f.changes.size() - 1);  // (the arguments may add sites)
            if (!argument(v, pos, depth) || !argument(v, pos, depth)) return false;
            emit(OP_APPEND, 0, site);
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_POKE) {
            // One cell of a block written, as a set-path writes it: the
            // write noted in the log, not the block saved from the index on.
            // Any other series takes the call as OP_CHANGE makes it (text
            // the run made, or saved before its first change).
            guard(p, value);
            if (!change_site(p, value, nullptr, 0) || f.changes.back().argc != 3) return false;
            const uint32_t site = uint32_t(f.changes.size() - 1);  // (the arguments may add sites)
            for (int i = 0; i < 3; ++i)
                if (!argument(v, pos, depth)) return false;
            emit(OP_POKE_CALL, 0, site);
            return true;
        }
        if (callouts::changed_arguments(value) > 0) return change_call(v, pos, p, value, nullptr, 0, depth);
        if (value.type() == TYPE_ACTION && value.w1 == ACT_FORM) {
            // The native site's call, with a char's or an integer's text made inline.
            if (!native_call(v, pos, p, value, depth)) return false;
            f.code.back().op = OP_FORM;
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_PUT) return native_call(v, pos, p, value, depth, OP_PUT);
        if (value.type() == TYPE_ACTION && value.w1 == ACT_SELECT) {
            // The native site's call, a map's key read inline.
            if (!native_call(v, pos, p, value, depth)) return false;
            f.code.back().op = OP_SELECT;
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_FIND) {
            // The native site's call, a char's test against a charset inline
            // (not where the series is a literal text: `find "aeiou" c`).
            const bool literal_text = *pos < v.n && is_any_string(v.at[*pos].type());
            if (!native_call(v, pos, p, value, depth)) return false;
            if (!literal_text && f.natives.back().quick == QUICK_FIND && f.code.back().op == OP_NATIVE &&
                f.code.back().a == 2)
                f.code.back().op = OP_FIND_BIT;
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_TO) {
            // `to integer!` and `to float!` with the datatype's word; any
            // other conversion is the native site's call.
            const Cell* tv = *pos < v.n && v.at[*pos].type() == TYPE_WORD ? guardable_value(v.at[*pos]) : nullptr;
            if (!tv || tv->type() != TYPE_DATATYPE || (tv->w1 != TYPE_INTEGER && tv->w1 != TYPE_FLOAT))
                return native_call(v, pos, p, value, depth);
            const Cell& tw = v.at[*pos];
            guard(p, value);
            guard(tw, *tv);
            ++*pos;
            if (!argument(v, pos, depth)) return false;
            emit(tv->w1 == TYPE_INTEGER ? OP_TO_INT : OP_TO_FLOAT);
            return true;
        }
        if (value.type() == TYPE_ACTION && value.w1 == ACT_MAKE) {
            if (const int made = object_make(v, pos, p, value, depth); made >= 0) return made;
        }
        const int u = unary_op(value);
        if (u < 0) return native_call(v, pos, p, value, depth);
        guard(p, value);
        if (!argument(v, pos, depth)) return false;
        emit(uint16_t(u));
        return true;
    }

    // make of an object from a prototype a global word holds and a literal
    // block that object::values_layout takes (its set-words all the
    // prototype's, its code reading nothing of the object): the prototype
    // and its copy (OP_MAKE_OBJECT, made before the values as make makes it:
    // a value's code may change the prototype), each set-word's value in
    // turn, then OP_MAKE_OBJECT_SET. -1 for any other make (the native
    // site's call). Not in a shared form: its copies' bodies hold blocks
    // of their own.
    int object_make(View v, uint32_t* pos, const Cell& p, const Cell& value, uint32_t depth) {
        if (self_ctx || *pos + 1 >= v.n) return -1;
        const Cell& pw = v.at[*pos];
        const Cell block = v.at[*pos + 1];
        ObjectSite site;
        if (!object_layout(pw, block, &site)) return -1;
        guard(p, value);
        if (!operand(v, pos, depth + 1)) return 0;
        ++*pos;
        return object_values(block, std::move(site), depth);
    }
    // The layout of `make pw block`, in site: pw a global word holding a
    // prototype (object::values_layout) or object! (`make object! [...]`,
    // a new object of the block's set-words: object::literal_layout).
    static bool object_layout(const Cell& pw, const Cell& block, ObjectSite* site) {
        if (pw.type() != TYPE_WORD || pw.w1 != root::global_context || block.type() != TYPE_BLOCK)
            return false;
        const Cell* proto = guardable_value(pw);
        if (!proto) return false;
        if (proto->type() == TYPE_DATATYPE)
            return proto->w1 == TYPE_OBJECT &&
                   object::literal_layout(&block, MAX_OBJECT_VALUES, &site->layout);
        return object::values_layout(proto, &block, MAX_OBJECT_VALUES, &site->layout);
    }
    // After the prototype's push: OP_MAKE_OBJECT, each set-word's value,
    // OP_MAKE_OBJECT_SET (0 when a value's code is not covered).
    int object_values(const Cell& block, ObjectSite site, uint32_t depth) {
        const SeriesBuffer* buf = buffer_of(block.w2);
        const View inner{buf->head_cell(), uint32_t(buf->byte_count() >> 4)};
        site.block_node = block.w2;
        site.block_index = block.w1;
        site.cells.assign(inner.at + block.w1, inner.at + inner.n);
        const std::vector<uint32_t> places = site.layout.places;
        // (the values may make objects of their own: sites after this one)
        const uint32_t id = uint32_t(f.objects_made.size());
        f.objects_made.push_back(std::move(site));
        emit(OP_MAKE_OBJECT, 1, id);
        // Each set-word starts a statement: its value's expression follows.
        uint32_t at = block.w1;
        for (const uint32_t place : places) {
            if (at != block.w1 + place || ++at >= inner.n || inner.at[at].type() == TYPE_SET_WORD) return 0;
            if (!expression(inner, &at, depth + 2)) return 0;
        }
        if (at != inner.n) return 0;
        emit(OP_MAKE_OBJECT_SET, uint16_t(places.size() + 1), id);
        return 1;
    }
    // The library's context: a function of one block argument whose body
    // is `make object! spec`. Called on a literal block, it is that make
    // (the function's body kept as a guard); -1 for anything else.
    int context_make(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        if (self_ctx || *pos >= v.n || v.at[*pos].type() != TYPE_BLOCK) return -1;
        const Cell* at = library_body(fn, 3, true);
        if (!at || !holds(at[0], TYPE_ACTION, ACT_MAKE) || at[2].type() != TYPE_WORD || at[2].w1 != fn.w1 ||
            at[2].w3 != 0 || !fn.w1)
            return -1;
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || hp->fixed != 1 || hp->refinements != 0) return -1;
        const Cell block = v.at[*pos];
        ObjectSite site;
        const Cell* made = peek_value(&at[1]);
        if (!made || made->type() != TYPE_DATATYPE || !all_guardable({at[0]}) ||
            !object_layout(at[1], block, &site))
            return -1;
        guard_library(word, fn, {at[0]});
        if (!read_word(at[1])) return 0;
        ++*pos;
        return object_values(block, std::move(site), depth);
    }

    // The cells of the body of a library function the forms make in their
    // own code (attempt, collect, repend): an untraced function whose body
    // block holds `count` cells (at least, unless `exact`); null otherwise.
    static const Cell* library_body(const Cell& fn, uint32_t count, bool exact) {
        if (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE) || function::body_unseen(fn) || !fn.w1)
            return nullptr;
        const Cell body = *function::series_cell(&fn, function::CELL_BODY);
        if (body.type() != TYPE_BLOCK) return nullptr;
        const SeriesBuffer* b = buffer_of(body.w2);
        const uint32_t n = b->byte_count() >> 4;
        if (exact ? n != body.w1 + count : n < body.w1 + count) return nullptr;
        return b->head_cell() + body.w1;
    }
    // The cells of a block (and of the blocks and paths in it) noted as
    // code the form was made from: the body of a library function the form
    // makes in its own code, which it stands for only while unchanged.
    void keep_library_code(const Cell& block, uint32_t depth = 0) {
        const SeriesBuffer* b = buffer_of(block.w2);
        const uint32_t n = b->byte_count() >> 4;
        if (block.w1 >= n) return;
        const Cell* first = b->head_cell() + block.w1;
        const Cell* end = first + (n - block.w1);
        f.blocks.push_back(Snapshot{block.w2, block.w1, std::vector<Cell>(first, end), nullptr, true});
        // (a few levels: the library's bodies nest less deep than that)
        if (depth < 8)
            for (const Cell* c = first; c < end; ++c)
                if (is_any_block(c->type())) keep_library_code(*c, depth + 1);
    }
    // The words a library function's body reads, each one a guard can keep.
    static bool all_guardable(const std::vector<Cell>& words) {
        return std::all_of(words.begin(), words.end(), [](const Cell& w) { return guardable_value(w) != nullptr; });
    }
    // The guards of a library function the form makes in its own code: the
    // word calling it, the words its body reads (all_guardable), and its
    // body's cells.
    void guard_library(const Cell& word, const Cell& fn, const std::vector<Cell>& words) {
        guard(word, fn);
        for (const Cell& w : words) guard(w, *guardable_value(w));
        keep_library_code(*function::series_cell(&fn, function::CELL_BODY));
    }
    // Whether the word `w` holds the routine named `name`; the native or
    // action `id` (`type`).
    static bool holds_routine(const Cell& w, const char* name) {
        const Cell* r = w.type() == TYPE_WORD ? peek_value(&w) : nullptr;
        return r && r->type() == TYPE_ROUTINE && std::strcmp(routine::name(routine::code_of(r)), name) == 0;
    }
    static bool holds(const Cell& w, uint32_t type, uint32_t id) {
        const Cell* v = w.type() == TYPE_WORD ? peek_value(&w) : nullptr;
        return v && v->type() == type && v->w1 == id;
    }

    // The library's attempt: a function of one block argument and the
    // refinement /safer whose body hands both to the attempt-code routine.
    bool is_attempt(const Cell& fn) {
        const Cell* at = library_body(fn, 3, true);
        if (!at || !holds_routine(at[0], "attempt-code")) return false;
        // `code safer`: the function's own first two words, in order.
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        return hp && hp->fixed == 1 && hp->refinements == 1 && at[1].type() == TYPE_WORD && at[2].type() == TYPE_WORD &&
               at[1].w1 == fn.w1 && at[2].w1 == fn.w1 && at[1].w3 == 0 && at[2].w3 == 1 && fn.w1;
    }
    // attempt of a literal block (no refinement) called by the word `word`:
    // the block's code between OP_TRY and OP_TRY_END, its value left; an
    // error the run finds certain inside gives none where OP_TRY_END ends
    // (the run's changes made before it stay, as the interpreter leaves
    // them). The function's body is kept as a guard.
    bool attempt(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        const Cell b = v.at[(*pos)++];
        const Cell body = *function::series_cell(&fn, function::CELL_BODY);
        const SeriesBuffer* bb = buffer_of(body.w2);
        const Cell* at = bb->head_cell() + body.w1;
        guard(word, fn);
        guard(at[0], *peek_value(at));
        f.blocks.push_back(Snapshot{body.w2, body.w1, std::vector<Cell>(at, at + 3), nullptr, true});
        return try_block(b, depth, false);
    }

    // collect as the library defines it (`unless start-collect body 'keep
    // 'collected :keeper [...] do body either into [collected] [head
    // collected]`), the routine start-collect binding the body's words
    // spelled `keep` and `collected` to collect's own context and setting
    // them; the other words its body reads on that path, checked to hold
    // the library's natives and action, into `words` (to be guarded).
    bool is_collect(const Cell& fn, std::vector<Cell>* words) const {
        const Cell* at = library_body(fn, 13, true);
        if (!at || !holds_routine(at[1], "start-collect")) return false;
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || hp->fixed != 1 || at[2].type() != TYPE_WORD || at[2].w1 != fn.w1 || at[2].w3 != 0 ||
            at[3].type() != TYPE_LIT_WORD || at[3].w1 != fn.w1 || at[4].type() != TYPE_LIT_WORD ||
            at[4].w1 != fn.w1 || at[3].w3 == at[4].w3 || at[12].type() != TYPE_BLOCK)
            return false;
        const SeriesBuffer* result = buffer_of(at[12].w2);
        if ((result->byte_count() >> 4) != at[12].w1 + 2u) return false;
        const Cell* head = result->head_cell() + at[12].w1;
        if (!holds(at[0], TYPE_NATIVE, natives::N_UNLESS) || !holds(at[7], TYPE_NATIVE, natives::N_DO) ||
            !holds(at[9], TYPE_NATIVE, natives::N_EITHER) || !holds(head[0], TYPE_ACTION, ACT_HEAD))
            return false;
        *words = {at[0], at[1], at[7], at[9], head[0]};
        return all_guardable(*words);
    }
    // collect of a literal block (no refinement) called by the word `word`:
    // a new block in a slot of its own, the body's code (its keeps appended
    // to that block, its `collected` that block), then the block. The
    // body's words spelled `keep` and `collected` are bound as collect's
    // call binds them (start-collect: nothing else changes, and binding
    // them again at the call changes nothing); collect's body is kept as
    // a guard.
    bool inline_collect(View v, uint32_t* pos, const Cell& word, const Cell& fn, const std::vector<Cell>& words,
                        uint32_t depth) {
        const Cell b = v.at[(*pos)++];
        const Cell body = *function::series_cell(&fn, function::CELL_BODY);
        const SeriesBuffer* bb = buffer_of(body.w2);
        const Cell* at = bb->head_cell() + body.w1;
        const uint32_t spellings[2] = {at[3].w2, at[4].w2};
        if (f.slots + 2 > MAX_SLOTS || !context::bind_spelled(b, spellings, 2, fn.w1)) return false;
        guard_library(word, fn, words);
        const Collecting c{fn.w1, at[3].w3, at[4].w3, uint16_t(f.slots), uint16_t(f.slots + 1)};
        f.slots += 2;
        // (the block made as start-collect makes it: room for 16 values)
        emit(OP_REDUCE, 0, 16);
        ++height;
        emit(OP_SET, c.slot);
        emit(OP_POP);
        collecting.push_back(c);
        const bool ok = block(b, depth + 1);
        collecting.pop_back();
        if (!ok) return false;
        emit(OP_POP);
        emit(OP_SLOT, c.slot);
        f.collect_context = fn.w1;
        return true;
    }
    // keep (keep/only with `only`) in the body of a collect compiled here:
    // its argument appended to the collect's block as keep's own body
    // appends it (a block spliced unless /only), the value left. (`c` is
    // a copy: a collect in the argument grows `collecting`.)
    bool keep_call(View v, uint32_t* pos, const Collecting c, bool only, uint32_t depth) {
        if (!argument(v, pos, depth)) return false;
        emit(OP_SET, c.value);
        emit(OP_POP);
        emit(OP_SLOT, c.slot);
        emit(OP_SLOT, c.value);
        emit(OP_APPEND, only ? 1 : 0);
        emit(OP_POP);
        emit(OP_SLOT, c.value);
        return true;
    }
    // A path whose head is a word of a collect compiled here: keep/only
    // (1), or -1 for `collected`'s paths (read as paths are); any other
    // refused (0).
    int keep_path(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        if (collecting.empty()) return -1;
        const SeriesBuffer* buf = buffer_of(p.w2);
        const uint32_t n = buf->byte_count() >> 4;
        if (n <= p.w1) return -1;
        const Cell* head = buf->head_cell() + p.w1;
        const Collecting* c = head->type() == TYPE_WORD ? collect_of(*head) : nullptr;
        if (!c) return -1;
        if (head->w3 == c->collected) return -1;
        uint32_t count;
        const Cell* cells = path_cells(p, &count);
        if (!cells || head->w3 != c->keep || count != 2 || cells[1].type() != TYPE_WORD ||
            symbol::resolve(cells[1].w2) != fixed::canonical(fixed::SYM_ONLY))
            return 0;
        return keep_call(v, pos, *c, true, depth) ? 1 : 0;
    }

    // repend as the library defines it (`either any [only not any-block?
    // series] [insert/only tail series reduce :value] [reduce/into :value
    // tail series] head series`): the words its body reads, guarded, into
    // `words`; false for any other function.
    bool is_repend(const Cell& fn, std::vector<Cell>* words) const {
        const Cell* at = library_body(fn, 7, true);
        if (!at) return false;
        if (!holds(at[0], TYPE_NATIVE, natives::N_EITHER) || at[2].type() != TYPE_BLOCK || at[3].type() != TYPE_BLOCK ||
            at[4].type() != TYPE_BLOCK || at[6].type() != TYPE_WORD || at[6].w1 != fn.w1 || at[6].w3 != 0)
            return false;
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || hp->fixed != 2 || hp->refinements != 1 || hp->ref_args != 0) return false;
        // The branch taken for a block, and the test choosing it.
        const SeriesBuffer* into = buffer_of(at[4].w2);
        const SeriesBuffer* test = buffer_of(at[2].w2);
        if ((into->byte_count() >> 4) != at[4].w1 + 4u || (test->byte_count() >> 4) != at[2].w1 + 4u) return false;
        const Cell* r = into->head_cell() + at[4].w1;
        const Cell* t = test->head_cell() + at[2].w1;
        if (r[0].type() != TYPE_PATH || r[1].type() != TYPE_GET_WORD || r[1].w1 != fn.w1 || r[1].w3 != 1 ||
            r[3].type() != TYPE_WORD || r[3].w1 != fn.w1 || r[3].w3 != 0 || t[3].type() != TYPE_WORD ||
            t[3].w1 != fn.w1 || t[3].w3 != 0)
            return false;
        const SeriesBuffer* path = buffer_of(r[0].w2);
        if ((path->byte_count() >> 4) != r[0].w1 + 2u) return false;
        const Cell* reduce = path->head_cell() + r[0].w1;
        if (reduce[1].type() != TYPE_WORD || symbol::resolve(reduce[1].w2) != fixed::canonical(fixed::SYM_INTO) ||
            t[0].type() != TYPE_WORD || t[0].w1 != fn.w1)
            return false;
        // Each word the body reads holds the native, action or routine the
        // code above means (the guards keep them so).
        if (!holds(at[1], TYPE_NATIVE, natives::N_ANY) || !holds(t[1], TYPE_NATIVE, natives::N_NOT) ||
            !holds(reduce[0], TYPE_NATIVE, natives::N_REDUCE) || !holds(r[2], TYPE_ACTION, ACT_TAIL) ||
            !holds(at[5], TYPE_ACTION, ACT_HEAD) || !holds_routine(t[2], "any-block?"))
            return false;
        *words = {at[0], at[1], at[5], t[1], t[2], reduce[0], r[2]};
        return all_guardable(*words);
    }
    // repend of a block and a literal block (no refinement) called by the
    // word `word`: the series kept in a slot (a block, else the run is
    // abandoned), its length noted, the literal's values made into a block
    // as reduce makes it, then, when the series' length is as noted (the
    // place reduce/into inserts at is its tail before the values were
    // made), the values appended: the series at its head is the value. -1
    // when the call is not that (nothing emitted).
    int inline_repend(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        std::vector<Cell> words;
        if (!is_repend(fn, &words) || f.slots + 3 > MAX_SLOTS) return -1;
        const Checkpoint kept = keep();
        const uint32_t start = *pos;
        if (!argument(v, pos, depth)) return 0;
        if (!literal_block(v, *pos)) {
            go_back(kept, true);
            *pos = start;
            return -1;
        }
        guard_library(word, fn, words);
        const uint16_t series = uint16_t(f.slots), length = uint16_t(f.slots + 1), values = uint16_t(f.slots + 2);
        f.slots += 3;
        emit(OP_SET, series);
        emit(OP_POP);
        abandon_unless([&] {
            emit(OP_SLOT, series);
            emit(OP_TEST_TYPE, 0, TYPE_BLOCK);
        });
        emit(OP_SLOT, series);
        emit(OP_LENGTH);
        emit(OP_SET, length);
        emit(OP_POP);
        View inner;
        uint32_t at;
        if (!inner_block(v, pos, depth + 2, true, &inner, &at)) return 0;
        uint32_t count = 0;
        for (; at < inner.n; ++count)
            if (count >= MAX_REDUCE_VALUES || !expression(inner, &at, depth + 2)) return 0;
        if (!no_operator_at(v, *pos)) return 0;
        emit(OP_REDUCE, uint16_t(count));
        height -= int(count) - 1;
        emit(OP_SET, values);
        emit(OP_POP);
        abandon_unless([&] {
            emit(OP_SLOT, series);
            emit(OP_LENGTH);
            emit(OP_SLOT, length);
            emit(OP_EQ);
        });
        emit(OP_SLOT, series);
        emit(OP_SLOT, values);
        emit(OP_APPEND, 0);
        return 1;
    }
    // The condition `test` emits, then the run abandoned when it is false.
    template <class Test>
    void abandon_unless(Test test) {
        test();
        const uint32_t jump = here();
        emit(OP_JUMP_TRUE);
        emit(OP_ABANDON);
        --height;  // (it never goes on)
        land(jump);
    }

    // The code of a literal block between OP_TRY and OP_TRY_END, its value
    // left; with `error_test`, error?'s test of that value follows, and an
    // error the run finds certain inside gives true past the test, else
    // none where OP_TRY_END ends.
    bool try_block(const Cell& b, uint32_t depth, bool error_test, bool plain = false) {
        const uint32_t start = here();
        emit(OP_TRY, plain ? TRY_PLAIN : error_test ? TRY_TRUE : TRY_NONE);
        ++open_attempts;
        const bool ok = block(b, depth + 1);
        --open_attempts;
        if (!ok) return false;
        emit(OP_TRY_END);
        if (error_test) emit(uint16_t(OP_TEST_TYPE + int(callouts::TEST_TYPE)), 0, TYPE_ERROR);
        f.code[start].b = here();
        mark();
        return true;
    }

    // `error? try` of a literal block (try naming no refinement), called by
    // the words `test` and the one at *pos: the block's code between OP_TRY
    // and OP_TRY_END, then the test of its value; an error the run finds
    // certain inside gives true past the test (the error value, which
    // nothing else reads, is not made). -1 when the code is not that.
    int error_try(View v, uint32_t* pos, const Cell& test, const Cell& test_value, uint32_t depth) {
        const Cell w = v.at[*pos];
        if (w.type() != TYPE_WORD || v.at[*pos + 1].type() != TYPE_BLOCK) return -1;
        const Cell* val = guardable_value(w);
        if (!val || val->type() != TYPE_NATIVE || val->w1 != natives::N_TRY) return -1;
        guard(test, test_value);
        guard(w, *val);
        const Cell b = v.at[*pos + 1];
        *pos += 2;
        return try_block(b, depth, true) ? 1 : 0;
    }

    bool argument(View v, uint32_t* pos, uint32_t depth) {
        return *pos < v.n && expression(v, pos, depth + 1);
    }

    // A call of a native or action the form makes itself, naming none of
    // its refinements (callouts::pure_native): its arguments, then the call.
    // An instruction of its own (`op`) takes the types of the arguments
    // from the site (callouts::argument_types) and calls nothing.
    bool native_call(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth,
                     uint16_t op = OP_NATIVE) {
        NativeSite site{fn, word, 0, {}};
        const int argc =
            op == OP_NATIVE ? callouts::pure_native(fn, site.accept) : callouts::argument_types(fn, site.accept);
        if (argc < 0) unbuilt.push_back(fn);
        if (argc <= 0) return false;
        guard(word, fn);
        for (int i = 0; i < argc; ++i)
            if (!argument(v, pos, depth)) return false;
        site.argc = uint32_t(argc);
        // (a change of case is OP_CHANGE's: it checks the text it changes)
        const Quick quick = op == OP_NATIVE ? quick_of(fn, nullptr, 0) : QUICK_NONE;
        site.quick = quick == QUICK_FIND || quick == QUICK_COPY || quick == QUICK_MAKE || quick == QUICK_TO ||
                             integer_quick(quick)
                         ? quick
                         : QUICK_NONE;
        f.natives.push_back(site);
        emit(op, uint16_t(argc), uint32_t(f.natives.size() - 1));
        return true;
    }

    // A call OP_CHANGE makes (ChangeSite), naming the refinements `refs`
    // (count of them: a path's words after the callee's): its arguments,
    // then OP_CHANGE. False for a refinement the callee does not have or
    // names twice, an argument taken unevaluated, or a layout too large
    // (the interpreter's call then).
    bool change_call(View v, uint32_t* pos, const Cell& word, const Cell& fn, const Cell* refs, uint32_t count,
                     uint32_t depth) {
        if (!change_site(word, fn, refs, count)) return false;
        guard(word, fn);
        const uint32_t site = uint32_t(f.changes.size() - 1);
        const uint32_t argc = f.changes.back().argc;
        for (uint32_t i = 0; i < argc; ++i)
            if (!argument(v, pos, depth)) return false;
        emit(OP_CHANGE, uint16_t(argc), site);
        return true;
    }

    // The site of change_call, last in the form's change sites; false when
    // the call is not one it covers.
    bool change_site(const Cell& word, const Cell& fn, const Cell* refs, uint32_t count) {
        const Off spec = layout_at_hand(&fn);
        if (!spec) {
            unbuilt.push_back(fn);
            return false;
        }
        const uint8_t* head = buffer_of(spec)->head_ptr();
        const SpecHeader* hp = reinterpret_cast<const SpecHeader*>(head);
        const int targets = callouts::changed_arguments(fn);
        // (random's refinements seed the generator or draw from the system)
        if (fn.type() == TYPE_ACTION && fn.w1 == ACT_RANDOM && count) return false;
        if (targets < 0 || hp->fixed == 0 || hp->refinements > MAX_CHANGE_REFINEMENTS ||
            hp->fixed + hp->ref_args > MAX_CHANGE_CELLS)
            return false;
        ChangeSite site{fn, word, 0, hp->fixed + hp->ref_args, {}, {}, {}, uint32_t(targets)};
        std::fill(site.refs, site.refs + MAX_CHANGE_REFINEMENTS, -1);
        // An argument's entry: evaluated, its types among the simple ones.
        auto take_entry = [&](uint32_t index, uint32_t cell) {
            const SpecEntry* e = entry_in(head, index);
            if ((e->kind_mode & MODE_MASK) != MODE_EVAL || site.argc == MAX_CHANGE_CELLS) return false;
            uint64_t accept = 0;
            for (uint32_t t = 0; t < 64; ++t)
                if ((callouts::SIMPLE_TYPES >> t & 1) && accepts(*e, t)) accept |= uint64_t(1) << t;
            site.accept[site.argc] = accept;
            site.place[site.argc++] = uint8_t(cell);
            return true;
        };
        for (uint32_t i = 0; i < hp->fixed; ++i)
            if (!take_entry(i, i)) return false;
        for (uint32_t k = 0; k < count; ++k) {
            if (refs[k].type() != TYPE_WORD) return false;
            const uint32_t canonical = symbol::resolve(refs[k].w2);
            uint32_t r = 0;
            while (r < hp->refinements && entry_in(head, ref_index_in(head, r))->canonical != canonical) ++r;
            if (r == hp->refinements || site.refs[r] >= 0) return false;
            const uint32_t index = ref_index_in(head, r);
            const SpecEntry* re = entry_in(head, index);
            site.refs[r] = int32_t(re->npos);
            // (no fixed word for `key`: its name is read, in place)
            if (fn.type() == TYPE_ACTION && fn.w1 == ACT_REMOVE && re->nargs == 1 &&
                symbol::name_view(canonical) == "key")
                site.map_key = int32_t(site.argc);
            for (uint32_t a = 0; a < re->nargs; ++a)
                if (!take_entry(index + 1 + a, entry_in(head, index + 1 + a)->npos)) return false;
        }
        site.quick = quick_of(fn, site.refs, count);
        site.answered = site.quick == QUICK_FIND_CASE || integer_quick(site.quick);
        f.changes.push_back(site);
        return true;
    }

    // The cells of path `p` from its position on (their count in *n) and
    // the value its head word holds now (*fn), for the refined calls below;
    // null when the path has no refinement, its head is not a word, or the
    // head's value cannot be guarded.
    const Cell* refined_path(const Cell& p, uint32_t* n, const Cell** fn) {
        const SeriesBuffer* buf = buffer_of(p.w2);
        const uint32_t total = buf->byte_count() >> 4;
        if (total < p.w1 + 2) return nullptr;
        const Cell* cells = buf->head_cell() + p.w1;
        if (cells[0].type() != TYPE_WORD || !(*fn = guardable_value(cells[0]))) return nullptr;
        *n = total - p.w1;
        return cells;
    }

    // A refined call the form covers: `append/only block value` (a block
    // value appended as one value), `take/last block`, and the callees of
    // OP_CHANGE with any of their refinements (change_call). 1 when compiled, 0 when the path is such a call and
    // its arguments have no form, -1 for any other path.
    int refined_action(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        uint32_t n;
        const Cell* fn;
        const Cell* cells = refined_path(p, &n, &fn);
        if (!cells || cells[1].type() != TYPE_WORD || callouts::changed_arguments(*fn) < 0) return -1;
        const uint32_t refinement = symbol::resolve(cells[1].w2);
        const bool action = fn->type() == TYPE_ACTION;
        const bool append = action && n == 2 && fn->w1 == ACT_APPEND &&
                            refinement == fixed::canonical(fixed::SYM_ONLY);
        // (no fixed word for `last`: its name is read, in place)
        const bool take = action && n == 2 && fn->w1 == ACT_TAKE && symbol::name_view(refinement) == "last";
        // (the path's refinements are code the form was made from)
        f.blocks.push_back(Snapshot{p.w2, p.w1, std::vector<Cell>(cells, cells + n)});
        if (!append && !take) return change_call(v, pos, cells[0], *fn, cells + 1, n - 1, depth) ? 1 : 0;
        guard(cells[0], *fn);
        if (append && !change_site(cells[0], *fn, cells + 1, 1)) return 0;
        const uint32_t site = uint32_t(f.changes.size() - 1);  // append's (the arguments may add sites)
        if (!argument(v, pos, depth)) return 0;
        if (take) {
            emit(OP_TAKE_LAST);
            return 1;
        }
        if (!argument(v, pos, depth)) return 0;
        emit(OP_APPEND, 1, site);
        return 1;
    }

    // The site of a field element.
    uint32_t field_site(const Cell& el) {
        f.fields.push_back(objects::site(el));
        return uint32_t(f.fields.size() - 1);
    }

    // A path's cells from its head (two at least, a word first), noted as a
    // block the form was made from; null for another path.
    const Cell* path_cells(const Cell& p, uint32_t* count) {
        const SeriesBuffer* buf = buffer_of(p.w2);
        const uint32_t n = buf->byte_count() >> 4;
        if (n < p.w1 + 2 || n - p.w1 > MAX_NESTING) return nullptr;
        const Cell* cells = buf->head_cell() + p.w1;
        if (cells[0].type() != TYPE_WORD) return nullptr;
        *count = n - p.w1;
        Snapshot snap{p.w2, p.w1, std::vector<Cell>(cells, cells + *count)};
        // (a path that reads: its selectors find fields, keys and values by
        // their spelling; a set-path's may become a map's new key, binding
        // and all)
        if (p.type() == TYPE_PATH || p.type() == TYPE_GET_PATH)
            for (uint32_t i = 1; i < *count; ++i)
                if (cells[i].type() == TYPE_WORD) snap.loose |= uint64_t(1) << i;
        f.blocks.push_back(std::move(snap));
        return cells;
    }

    // The steps of a path after its head (its value on the stack): picks
    // from blocks (`b/1`, `b/:i`) and fields of objects (`p/x`).
    bool steps(const Cell* cells, uint32_t from, uint32_t to, uint32_t depth = 1) {
        for (uint32_t i = from; i < to; ++i) {
            const Cell& el = cells[i];
            if (el.type() == TYPE_WORD) {
                emit(OP_FIELD, 0, field_site(el));
                continue;
            }
            if (el.type() == TYPE_INTEGER) {
                if (pick_at_constant(el)) continue;
                push_constant(el);
            } else if (el.type() == TYPE_GET_WORD) {
                Cell w = el;
                w.set_type(TYPE_WORD);
                if (!read_word(w)) return false;
                if (pick_at_slot()) continue;
            } else if (el.type() == TYPE_PAREN) {
                if (!block(el, depth + 1)) return false;
            } else {
                return false;
            }
            emit(OP_PICK, 1);
        }
        return true;
    }

    // A step by a constant index of 1 or more: one instruction with the
    // read of the series when that is a slot's (no jump lands after it).
    bool pick_at_constant(const Cell& index) {
        if (int32_t(index.w2) < 1 || label == here()) return false;
        if (const int series = take_slot_read(); series >= 0)
            emit(OP_SLOT_PICK_AT, uint16_t(series), index.w2);
        else
            emit(OP_PICK_AT, 1, index.w2);
        return true;
    }

    // The slot the last instruction reads when it is a plain slot read,
    // taken back for the instruction that follows to read itself; -1
    // (nothing taken) otherwise.
    int take_slot_read() {
        if (here() == 0 || f.code.back().op != OP_SLOT) return -1;
        const uint16_t slot = f.code.back().a;
        f.code.pop_back();
        --height;
        return slot;
    }

    // A step by a slot's value just read (OP_SLOT): one instruction with
    // the read, and with the read of the series too when that is a slot's
    // (unless a jump lands on the step's read).
    bool pick_at_slot() {
        const Instr index = f.code.back();
        if (index.op != OP_SLOT || label == here() - 1) return false;
        f.code.pop_back();
        --height;
        if (const int series = take_slot_read(); series >= 0)
            emit(OP_SLOTS_PICK, uint16_t(series), index.a);
        else
            emit(OP_PICK_SLOT, 0, index.a);
        return true;
    }

    // The count of loop/repeat, the series of foreach: the expression in
    // the code, or, in the form of the loop native's own run, its argument
    // in slot `input`.
    int input = -1;
    bool loop_argument(View v, uint32_t* pos, uint32_t depth) {
        if (input < 0) return argument(v, pos, depth);
        emit(OP_SLOT, uint16_t(input));
        input = -1;
        ++*pos;
        return true;
    }

    // The value a path's head word has now, where the compiler can know
    // it: a data word's, or a slot's in the running frame of a loop's form
    // (the word of foreach's own form: the series' first value).
    int sample_slot = -1;
    Cell sample{};
    Cell sample_source{};  // the data word whose block's first value is the sample, or none
    // A global word foreach sets (its slot is none): the sample is its value.
    Cell sample_global{};
    bool is_sample_global(const Cell& w) const {
        return sample_global.type() == TYPE_WORD && w.w1 == root::global_context &&
               symbol::resolve(w.w2) == symbol::resolve(sample_global.w2);
    }
    // The word of the innermost foreach being compiled (none outside one).
    Cell each_word{};
    // A function's arguments at the call its form is made for (unset:
    // not known): compile_in_place.
    const Cell* argument_samples = nullptr;
    uint32_t argument_sample_count = 0;
    const Cell* head_now(const Cell& w) const {
        const int s = slot_of(w);
        if (s < 0) return w.w1 == f.context() ? nullptr : is_sample_global(w) ? &sample : guardable_value(w);
        if (s == sample_slot) return &sample;
        if (!f.loop_form) {
            const Cell* a = uint32_t(s) < argument_sample_count ? argument_samples + s : nullptr;
            return a && a->type() != TYPE_UNSET ? a : nullptr;
        }
        const Cell* cc = context::cell(f.context());
        return cc->w2 && uint32_t(s) < cc->w3 ? arena::ptr<Cell>(cc->w2) + s : nullptr;
    }
    // False when a field the path steps through holds a function or an
    // operator now: the path is a call, at which every run would be
    // abandoned.
    bool no_call_now(const Cell* cells, uint32_t count) const {
        const Cell* v = head_now(cells[0]);
        for (uint32_t i = 1; v && i < count; ++i) {
            if (v->type() != TYPE_OBJECT || cells[i].type() != TYPE_WORD) return true;
            const Cell* cc = context::cell(v->w1);
            if ((cc->header & header::STACK_VALUES) || v->w1 == root::global_context || !cc->w2) return true;
            v = object::path_field_cells(v->w1, &cells[i]).value;
            if (v && (spec::is_callable(v->type()) || v->type() == TYPE_OP)) return false;
        }
        return true;
    }

    // A two-element path whose head holds a map now and whose key is a
    // word (`m/k`): the map's key, not an object's field (the instructions
    // of fields stay out of maps' way). Such a path meeting no map later
    // abandons its run.
    bool map_key_now(const Cell* cells, uint32_t count) const {
        if (count != 2 || cells[1].type() != TYPE_WORD) return false;
        const Cell* now = head_now(cells[0]);
        return now && now->type() == TYPE_MAP;
    }

    // A head word with no value yet: whether the path is a call (a method
    // of the object it will hold) is not known; refused, to be compiled
    // again once it has one.
    // Counts the paths refused for such a head: a loop's form refused for
    // one is made again when the interpreter's loop offers it part-way (a
    // word the body sets before use may have its value then), so a branch
    // holding one is not left to the interpreter alone (branch).
    uint32_t unset_heads = 0;
    bool unknown_head(const Cell& head) {
        const Cell* now = head_now(head);
        const bool unknown = now && now->type() == TYPE_UNSET;
        unset_heads += unknown;
        return unknown;
    }

    // A path from a slot or a data word.
    bool path(const Cell& p, uint32_t depth) {
        uint32_t count;
        const Cell* cells = path_cells(p, &count);
        if (!cells || unknown_head(cells[0]) || !no_call_now(cells, count)) return false;
        if (map_key_now(cells, count)) {
            // The map's key the word names, read as `m/:k` reads (OP_PICK's path step).
            if (!read_word(cells[0]) || !push_constant(cells[1])) return false;
            emit(OP_PICK, 1);
            return true;
        }
        const int s = slot_of(cells[0]);
        if (s >= 0 && cells[1].type() == TYPE_WORD) {
            emit(OP_SLOT_FIELD, uint16_t(s), field_site(cells[1]));
            return steps(cells, 2, count, depth);
        }
        return read_word(cells[0]) && steps(cells, 1, count, depth);
    }

    // A set-path to an object's field (`p/x: v`, `p/pos/x: v`): the value,
    // then the object, as the interpreter takes them.
    bool set_path(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        uint32_t count;
        const Cell* cells = path_cells(p, &count);
        if (!cells || unknown_head(cells[0])) return false;
        const Cell& last = cells[count - 1];
        if (last.type() == TYPE_INTEGER || last.type() == TYPE_GET_WORD || last.type() == TYPE_PAREN ||
            map_key_now(cells, count))
            return poke_path(v, pos, cells, count, depth);
        if (last.type() != TYPE_WORD || !object::path_settable(last.w2, 0)) return false;
        if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
        const int s = slot_of(cells[0]);
        if (s >= 0 && count == 2) {
            emit(OP_SLOT_SET_FIELD, uint16_t(s), field_site(last));
            return true;
        }
        if (!read_word(cells[0]) || !steps(cells, 1, count - 1, depth)) return false;
        emit(OP_SET_FIELD, 0, field_site(last));
        return true;
    }

    // A set-word of a word that is not the function's own: a data word of
    // an object or the global context, written in place and undone if the
    // run is abandoned (pure_objects.h). Its value is read anew by each
    // OP_WORD after it.
    bool set_word(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        if (p.w1 == f.context() || collect_of(p)) return false;
        Cell w = p;
        w.set_type(TYPE_WORD);
        w.clear_new_line();
        if (outer_word(w)) {
            // A word of another function's call (a loop inside `collect`
            // setting its function's locals): stored where it is read.
            if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
            note_outer(w);
            emit(OP_OUTER_SET, 0, uint32_t(f.consts.size()));
            f.consts.push_back(w);
            return true;
        }
        // (a word with no value yet, such as a script's word first set in
        // a loop, may be written: the store checks the cell at each write)
        const Cell* val = guardable_value(w);
        if (!val || !objects::replaceable(*val)) return false;
        if (self_bound(w)) {
            // A field of the object in the self slot, as a set-path writes it.
            if (!object::path_settable(w.w2, 0)) return false;
            if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
            emit(OP_SELF_SET_FIELD, uint16_t(self_slot), field_site(w));
            return true;
        }
        if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
        if (w.w1 == root::global_context) {
            // noted by the word's index, which a collection in the run
            // leaves valid (OP_EACH_GLOBAL)
            store_global(w);
            return true;
        }
        emit(OP_SET_WORD, 0, uint32_t(f.consts.size()));
        f.consts.push_back(w);
        return true;
    }

    // A set-path poking a block's cell (`b/:i: v`, `b/1: v`, `m/:i/:j: v`,
    // `b/(i + 1): v`): the value, then the block and the index, as the
    // interpreter takes them (a paren's index after the value).
    bool poke_path(View v, uint32_t* pos, const Cell* cells, uint32_t count, uint32_t depth) {
        if (*pos >= v.n || !expression(v, pos, depth + 1)) return false;
        if (!read_word(cells[0]) || !steps(cells, 1, count - 1, depth)) return false;
        const Cell& last = cells[count - 1];
        if (last.type() == TYPE_INTEGER) {
            push_constant(last);
        } else if (last.type() == TYPE_PAREN) {
            if (!block(last, depth + 1)) return false;
        } else if (last.type() == TYPE_WORD) {
            if (!push_constant(last)) return false;  // a map's key (map_key_now)
        } else {
            Cell w = last;
            w.set_type(TYPE_WORD);
            if (!read_word(w)) return false;
        }
        emit(OP_POKE);
        return true;
    }

    // A loop's word (foreach, repeat) that is not one of the function's
    // own: a global word whose value a run may replace, in *out. It is
    // written at each pass as the loop writes it (OP_EACH_GLOBAL, undone if
    // the run is abandoned) and read where the code reads it.
    // The global words of the loops whose bodies are being compiled: each
    // pass sets its word to plain data before the body reads it, so the
    // body reads it as data even when it had no value yet (a first loop),
    // through the loop's own word cell (the body's may not be resolved yet).
    // A repeat's word holds the pass number, which its counter's slot
    // holds too, and a foreach's its value, kept in a slot of its own: the
    // body's reads become reads of that slot when nothing in the body may
    // write the word (no set-word or loop of it, no call).
    struct LoopingGlobal {
        Cell word;
        int slot;                     // the slot holding the word's value, or -1
        std::vector<uint32_t> reads;  // the body's OP_WORD reads of it
        uint32_t store = ~0u;         // a foreach's OP_EACH_GLOBAL filling the slot (dropped when unread)
        bool known = false;           // read from the slot from the start (looping_body's second compilation)
    };
    std::vector<LoopingGlobal> looping_globals{};
    LoopingGlobal* looping_global(const Cell& w) {
        if (w.w1 != root::global_context) return nullptr;
        for (size_t i = looping_globals.size(); i-- > 0;)
            if (looping_globals[i].word.w2 == w.w2) return &looping_globals[i];
        return nullptr;
    }
    // A loop's body, the loop's global words (pushed on looping_globals by
    // the caller, `pushed` of them) in force while it is compiled.
    bool looping_body(const Cell& body, uint32_t depth, int construct_height, std::vector<uint32_t>* breaks,
                      uint32_t pushed, std::vector<uint32_t>* continues) {
        const uint32_t start = here();
        const size_t n = looping_globals.size();
        pushed = std::min<uint32_t>(pushed, uint32_t(n));
        const Checkpoint kept = keep();
        bool ok = loop_body(body, depth, construct_height, breaks, continues);
        // The globals whose reads become slot reads: the body compiled once
        // more with them read from their slots from the start, so that the
        // operators over them merge with their operands as over any slot (a
        // rewrite after the first compilation finds them already apart).
        // A form's second compilations are counted: nested loops would
        // otherwise double the work at each level.
        std::vector<uint32_t> known;
        if (ok && second_compilations < MAX_SECOND_COMPILATIONS)
            for (uint32_t k = 0; k < pushed; ++k) {
                const LoopingGlobal& g = looping_globals[n - 1 - k];
                if (g.slot >= 0 && !g.reads.empty() && !may_write(start, g.word.w2)) known.push_back(n - 1 - k);
            }
        if (!known.empty()) {
            ++second_compilations;
            go_back(kept, true);
            for (uint32_t i : known) looping_globals[i].known = true;
            ok = loop_body(body, depth, construct_height, breaks, continues);
            for (uint32_t i : known)
                if (ok && may_write(start, looping_globals[i].word.w2)) ok = false;
        }
        for (uint32_t k = 0; k < pushed && !looping_globals.empty(); ++k) {
            LoopingGlobal g = std::move(looping_globals.back());
            looping_globals.pop_back();
            if (g.known) continue;  // its reads are the slot's; its store fills the slot
            const bool read = ok && g.slot >= 0 && !g.reads.empty() && !may_write(start, g.word.w2);
            if (read)
                for (uint32_t at : g.reads) f.code[at] = Instr{OP_SLOT, uint16_t(g.slot), 0};
            else if (g.store != ~0u)
                f.code[g.store].a = 0;  // the slot unread: no store a pass
        }
        return ok;
    }
    static constexpr uint32_t MAX_SECOND_COMPILATIONS = 8;
    uint32_t second_compilations = 0;
    // Whether the code from `start` on may write the global word of the
    // symbol: a set-word or loop of it, or a call (whose body may).
    bool may_write(uint32_t start, uint32_t symbol) const {
        for (uint32_t i = start; i < here(); ++i) {
            const Instr in = f.code[i];
            switch (in.op) {
                case OP_SET_WORD:
                case OP_EACH_GLOBAL:
                    if (f.consts[in.b].w2 == symbol) return true;
                    break;
                case OP_CALL:
                case OP_CALL_SLOT:
                case OP_METHOD:
                case OP_SLOT_METHOD:
                case OP_SELF_METHOD:
                    return true;
                default:
                    break;
            }
        }
        return false;
    }
    bool global_loop_word(const Cell& w, Cell* out) {
        copy_cell_flat(&w, out);
        if (w.w1 != root::global_context || self_bound(w)) return false;
        // A word no evaluation has resolved yet (a loop's first entry)
        // gets its index from the global context, where it is found
        // without adding anything.
        if (w.w3 == 0xFFFFFFFFu && context::bind_word(root::global_context, out) < 0) return false;
        const Cell* now = guardable_value(*out);
        return now && objects::replaceable(*now);
    }
    void store_global(const Cell& w, int value_slot = -1) {
        emit(OP_EACH_GLOBAL, uint16_t(value_slot + 1), uint32_t(f.consts.size()));
        f.consts.push_back(w);
    }

    // The series of a foreach is text now, where the compiler can know it:
    // the input of a loop's form, or a word's present value (head_now).
    // The loop over text has its own instructions; each pair walks the
    // other kind too (a function made without its arguments' values may
    // meet either), the kind it was compiled for tested first.
    bool input_text = false;
    bool text_now(View v, uint32_t at) const {
        if (input >= 0) return input_text;
        if (at + 1 >= v.n || v.at[at].type() != TYPE_WORD || !literal_block(v, at + 1)) return false;
        const Cell* now = head_now(v.at[at]);
        return now && is_any_string(now->type());
    }

    // foreach with one of the function's own words or a global word, or a
    // block of such words (each pass takes as many values, none past the
    // tail), over a block, or with one word over text, the body a literal
    // block.
    static constexpr uint32_t MAX_EACH_WORDS = 16;
    bool foreach_loop(View v, uint32_t* pos, uint32_t depth) {
        const int construct_height = height;
        if (open_attempts) return false;
        f.loops = true;
        if (*pos >= v.n) return false;
        // The loop's words: their slots (-1 for a global word, in globals).
        const Cell* words = &v.at[*pos];
        uint32_t count = 1;
        if (words->type() == TYPE_BLOCK) {
            const SeriesBuffer* wb = buffer_of(words->w2);
            const uint32_t n = wb->byte_count() >> 4;
            if (words->w1 >= n || n - words->w1 > MAX_EACH_WORDS) return false;
            count = n - words->w1;
            f.blocks.push_back(
                Snapshot{words->w2, words->w1, std::vector<Cell>(wb->head_cell() + words->w1, wb->head_cell() + n)});
            words = wb->head_cell() + words->w1;
        } else if (words->type() != TYPE_WORD) {
            return false;
        }
        int word_slots[MAX_EACH_WORDS];
        Cell globals[MAX_EACH_WORDS];
        for (uint32_t k = 0; k < count; ++k) {
            if (words[k].type() != TYPE_WORD) return false;  // the native's error
            word_slots[k] = slot_of(words[k]);
            if (word_slots[k] < 0 && !global_loop_word(words[k], &globals[k])) return false;
        }
        const int word_slot = count == 1 ? word_slots[0] : -1;
        ++*pos;
        const bool text = text_now(v, *pos);
        if (text && count > 1) return false;  // several words over text: the interpreter's
        // Over a data word's block, the word's paths in the body are read
        // as the block's first value would take them (method calls).
        const int sample_before = sample_slot;
        const Cell sample_kept = sample, source_kept = sample_source, global_kept = sample_global;
        const Cell each_kept = each_word;
        each_word = v.at[*pos - 1];  // (a block of words matches no argument: each_word's test is of a word)
        if (count == 1 && input < 0 && *pos < v.n && v.at[*pos].type() == TYPE_WORD && slot_of(v.at[*pos]) < 0 &&
            v.at[*pos].w1 != f.context()) {
            const Cell* series = guardable_value(v.at[*pos]);
            if (series && series->type() == TYPE_BLOCK) {
                const SeriesBuffer* sb = buffer_of(series->w2);
                if (series->w1 < (sb->byte_count() >> 4)) {
                    sample = sb->head_cell()[series->w1];
                    sample_slot = word_slot;
                    sample_source = v.at[*pos];
                    sample_global = word_slot < 0 ? globals[0] : Cell{};
                }
            }
        }
        if (!loop_argument(v, pos, depth) || !literal_block(v, *pos)) return false;
        const Cell body = v.at[(*pos)++];
        const int c = counter();
        if (c < 0) return false;
        emit(text ? OP_EACH_TEXT_INIT : OP_EACH_INIT, uint16_t(c), count);
        const uint32_t top = here();
        mark();
        const uint32_t next = here();
        // A global word's value is kept in a slot too, which the body's
        // reads take when nothing there may write the word (looping_body).
        int value_slots[MAX_EACH_WORDS];
        uint32_t stores[MAX_EACH_WORDS];
        if (count == 1) emit(text ? OP_EACH_TEXT_NEXT : OP_EACH_NEXT, uint16_t(c));
        else emit(OP_EACH_AT, uint16_t(c));
        for (uint32_t k = 0; k < count; ++k) {
            value_slots[k] = -1;
            if (word_slots[k] < 0 && ((value_slots[k] = hidden_slot()) < 0 || value_slots[k] >= 0xFFFF))
                return false;
            if (count > 1) emit(OP_EACH_ITEM, uint16_t(c), k);
            stores[k] = here();
            store_loop_word(word_slots[k], globals[k], value_slots[k]);
        }
        if (count > 1) emit(OP_EACH_SKIP, uint16_t(c), count);
        std::vector<uint32_t> breaks;
        // (only the global words are pushed: the body's compilation takes
        // back as many as were pushed here, and no outer loop's)
        uint32_t pushed = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (word_slots[k] >= 0) continue;
            looping_globals.push_back(LoopingGlobal{globals[k], value_slots[k], {}, stores[k]});
            ++pushed;
        }
        std::vector<uint32_t> continues;
        const bool compiled = looping_body(body, depth + 1, construct_height, &breaks, pushed, &continues);
        sample_slot = sample_before;
        sample = sample_kept;
        sample_source = source_kept;
        sample_global = global_kept;
        each_word = each_kept;
        if (!compiled) return false;
        land_breaks(continues);
        back_jump = here();
        loop_top = top;
        loop_counter = c;
        emit(OP_LOOP, 0, top);
        land(next);
        land_breaks(breaks);
        return no_operator_at(v, *pos);
    }
    // forall with one of the function's own words or a global word, the
    // body a literal block. The word's value at the start is kept in a slot
    // of its own: the series the word is set back to when the passes end
    // (not by a break). A pass is made while the word's position is before
    // its tail (tail? of a block or text: any other value abandons the run,
    // and the interpreter's loop goes on from the word) and ends with the
    // word moved to its next position (OP_FORALL_STEP: of the kept series,
    // or the run abandons and the interpreter's step raises its error).
    // The loop's value is its last pass's, as foreach keeps it.
    bool forall_loop(View v, uint32_t* pos, uint32_t depth) {
        const int construct_height = height;
        if (open_attempts) return false;
        f.loops = true;
        if (*pos >= v.n || v.at[*pos].type() != TYPE_WORD || !literal_block(v, *pos + 1)) return false;
        const int word_slot = slot_of(v.at[*pos]);
        Cell global{};
        if (word_slot < 0 && !global_loop_word(v.at[*pos], &global)) return false;
        const Cell word = word_slot >= 0 ? v.at[*pos] : global;
        const Cell body = v.at[*pos + 1];
        *pos += 2;
        const int start = hidden_slot();
        if (start < 0) return false;
        if (!read_word(word)) return false;
        emit(OP_SET, uint16_t(start));
        emit(OP_POP);
        emit(OP_UNSET);  // the value when no pass is made
        const uint32_t top = here();
        mark();
        if (!read_word(word)) return false;
        emit(OP_TAIL_Q);
        const uint32_t exit = here();
        emit(OP_JUMP_TRUE);
        emit(OP_POP);  // the last pass's value
        std::vector<uint32_t> breaks, continues;
        if (!loop_body(body, depth + 1, construct_height, &breaks, &continues)) return false;
        land_breaks(continues);
        if (!read_word(word)) return false;
        emit(OP_FORALL_STEP, uint16_t(start));
        store_loop_word(word_slot, global);
        back_jump = here();
        loop_top = top;
        loop_counter = -1;
        emit(OP_LOOP, 0, top);
        land(exit);
        emit(OP_SLOT, uint16_t(start));
        store_loop_word(word_slot, global);
        land_breaks(breaks);
        return no_operator_at(v, *pos);
    }

    // The value on top stored into a loop's word (its slot, or the global
    // word) and dropped.
    void store_loop_word(int slot, const Cell& global, int value_slot = -1) {
        if (slot >= 0)
            emit(OP_SET, uint16_t(slot));
        else
            store_global(global, value_slot);
        emit(OP_POP);
    }

    // A path calling the function an object's field holds (pure_methods.inc):
    // 1 when compiled, 0 when the body has no form, -1 when the path is
    // not such a call.
    int method(View v, uint32_t* pos, const Cell& p, uint32_t depth);
    // In a shared form, a word bound to the object holding a function: a
    // method call on the object in the self slot.
    bool self_method(View v, uint32_t* pos, const Cell& w, const Cell& fn, uint32_t depth);
    void method_call(uint32_t at, uint32_t site, uint16_t op = OP_SLOT_METHOD);

    // A call of a function! naming the refinements `refs` (count of them:
    // a path's words after the function's): the cells its frame takes
    // (passed_cells), as the interpreter's call fills them: the fixed
    // arguments, then per refinement its flag and its arguments (none
    // when it is not named). The arguments are evaluated in the code's
    // order: refinements with arguments named out of the layout's order
    // are left to the interpreter, as is a refinement named twice or not
    // the function's.
    bool call(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth, const Cell* refs = nullptr,
              uint32_t count = 0) {
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return false;
        // (a callee with no form is the interpreter's: a branch calling it
        // abandons the run where it is reached)
        if (formless(fn)) return false;
        uint64_t named;
        if (!named_refinements(refs, count, spec, hp, &named)) return false;
        if (word.type() == TYPE_WORD) guard(word, fn);  // (a function value in the code is in its snapshot)
        if (!passed_arguments(v, pos, depth, spec, hp, named)) return false;
        call_site(fn, hp);
        return true;
    }

    // The refinements a path names (words after the function's), as bits
    // by their order in the layout hp; false when one is not the
    // function's, named twice, or out of the frame's order among those
    // that take arguments (their arguments are evaluated in the path's
    // order, and pushed in the frame's).
    static bool named_refinements(const Cell* refs, uint32_t count, Off spec, const SpecHeader* hp, uint64_t* out) {
        const uint8_t* head = buffer_of(spec)->head_ptr();
        uint64_t named = 0;
        int32_t last_with_args = -1;
        for (uint32_t k = 0; k < count; ++k) {
            if (refs[k].type() != TYPE_WORD) return false;
            const uint32_t canonical = symbol::resolve(refs[k].w2);
            uint32_t r = 0;
            while (r < hp->refinements && entry_in(head, ref_index_in(head, r))->canonical != canonical) ++r;
            if (r == hp->refinements || r >= 64 || (named >> r & 1)) return false;
            named |= uint64_t(1) << r;
            if (entry_in(head, ref_index_in(head, r))->nargs) {
                if (int32_t(r) < last_with_args) return false;
                last_with_args = int32_t(r);
            }
        }
        *out = named;
        return true;
    }

    // The cells a call of layout hp passes: its fixed arguments, then the
    // refinements' cells in the frame's order (each refinement's flag,
    // then its arguments: none for one not named).
    bool passed_arguments(View v, uint32_t* pos, uint32_t depth, Off spec, const SpecHeader* hp, uint64_t named) {
        for (uint32_t i = 0; i < hp->fixed; ++i) {
            if (!argument(v, pos, depth)) return false;
        }
        return refinement_cells(v, pos, depth, spec, hp, named);
    }

    // The refinements' cells of a call of layout hp, after its fixed
    // arguments: each refinement's flag, then its arguments (none for one
    // not named).
    bool refinement_cells(View v, uint32_t* pos, uint32_t depth, Off spec, const SpecHeader* hp, uint64_t named) {
        const uint8_t* head = buffer_of(spec)->head_ptr();
        uint32_t cell = hp->fixed;
        for (uint32_t r = 0; r < hp->refinements; ++r) {
            const uint32_t index = ref_index_in(head, r);
            const SpecEntry* re = entry_in(head, index);
            if (re->fpos != cell++) return false;
            const bool on = named >> r & 1;
            if (!push_constant(logic::cell(on))) return false;
            for (uint32_t a = 1; a <= re->nargs; ++a) {
                if (entry_in(head, index + a)->fpos != cell++) return false;
                if (on) {
                    if (!argument(v, pos, depth)) return false;
                } else {
                    emit(OP_NONE);
                }
            }
        }
        return true;
    }

    // The call of `fn` (layout hp) on the cells its arguments left.
    void call_site(const Cell& fn, const SpecHeader* hp) {
        emit(OP_CALL, 0, uint32_t(f.sites.size()));
        f.sites.push_back(Site{fn, nullptr});
        height -= int(passed_cells(hp)) - 1;
    }

    // A call of the native or action an operator was made from (named by
    // the operator's word `word` in its errors), a native site of two
    // arguments: the value before the operator (on the stack) and the
    // operand after it.
    bool infix_native(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        NativeSite site{fn, word, 2, {}};
        const int argc = callouts::pure_native(fn, site.accept);
        if (argc < 0) unbuilt.push_back(fn);  // (its layout built for the next attempt)
        if (argc != 2) return false;
        if (!operand(v, pos, depth + 1)) return false;
        if (const Quick q = quick_of(fn, nullptr, 0); integer_quick(q)) site.quick = q;
        f.natives.push_back(site);
        emit(OP_NATIVE, 2, uint32_t(f.natives.size() - 1));
        return true;
    }

    // A call of the routine an operator was made from, one whose effects
    // are known (`>>`: shift-right), as OP_CHANGE calls it: the value
    // before the operator and the operand after it.
    bool infix_change(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        if (callouts::changed_arguments(fn) != 0 || !change_site(word, fn, nullptr, 0)) return false;
        if (f.changes.back().argc != 2) {
            f.changes.pop_back();
            return false;
        }
        const uint32_t site = uint32_t(f.changes.size() - 1);
        if (!operand(v, pos, depth + 1)) return false;
        emit(OP_CHANGE, 2, site);
        return true;
    }

    // A call of the function an operator was made from: the value before
    // the operator (on the stack) and the operand after it its arguments.
    bool infix_call(View v, uint32_t* pos, const Cell& fn, uint32_t depth) {
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || hp->fixed != 2 || hp->refinements || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE)))
            return false;
        if (!operand(v, pos, depth + 1)) return false;
        call_site(fn, hp);
        return true;
    }

    // A call of a function! by a path naming its refinements (call); -1
    // for any other path, 0 when the call has no form.
    int refined_call(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        uint32_t count;
        const Cell* fn;
        const Cell* head = refined_path(p, &count, &fn);
        if (!head || head[0].w1 == f.context() || self_bound(head[0]) || fn->type() != TYPE_FUNCTION) return -1;
        const Cell* cells = path_cells(p, &count);
        if (!cells) return 0;
        return call(v, pos, cells[0], *fn, depth, cells + 1, count - 1) ? 1 : 0;
    }

    // A call of the function a frame word holds (SlotSite), its arguments
    // counted by the function `fn` the word holds now (its refinements
    // not named: a word calls without them).
    bool slot_call(View v, uint32_t* pos, uint32_t slot, const Cell& fn, uint32_t depth) {
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec, true);
        if (!hp || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return false;
        int item_arg = -1;
        for (uint32_t i = 0; i < hp->fixed; ++i) {
            const uint32_t at = here();
            const Cell a = *pos < v.n ? v.at[*pos] : Cell{};
            if (!argument(v, pos, depth)) return false;
            // (an argument that is foreach's word and nothing more)
            if (a.type() == TYPE_WORD && each_word.type() == TYPE_WORD && a.w1 && a.w1 == each_word.w1 &&
                a.w3 == each_word.w3 && here() == at + 1)
                item_arg = int(i);
        }
        if (!refinement_cells(v, pos, depth, spec, hp, 0)) return false;
        emit(OP_CALL_SLOT, uint16_t(slot), uint32_t(f.slot_sites.size()));
        f.slot_sites.push_back(
            SlotSite{slot, passed_cells(hp), Cell{}, nullptr, item_arg, layout_key(spec, hp)});
        height -= int(passed_cells(hp)) - 1;
        return true;
    }

    // The compiler's state at a point of the code, to go back to: the code
    // and sites made after it dropped (`again`: to compile the same code
    // once more, so the guards, blocks and counter slots noted after it are
    // dropped too, as the second compilation notes them again).
    struct Checkpoint {
        size_t code, consts, sites, fields, methods, slot_sites, natives, changes, pending, guards, blocks;
        uint32_t slots;
        int height, input, sample_slot, loop_counter;
        uint32_t label, back_jump, loop_top;
        Cell sample, sample_source, sample_global, each_word;
        bool input_text, loops, call_operand, gathers;
        std::vector<OpenLoop> open_loops;
        std::vector<LoopingGlobal> looping_globals;
    };
    Checkpoint keep() const {
        return Checkpoint{f.code.size(), f.consts.size(), f.sites.size(), f.fields.size(), f.methods.size(),
                          f.slot_sites.size(), f.natives.size(), f.changes.size(), unbuilt.size(), f.guards.size(),
                          f.blocks.size(), f.slots, height, input, sample_slot, loop_counter, label, back_jump,
                          loop_top, sample, sample_source, sample_global, each_word, input_text, f.loops, f.call_operand,
                          f.gathers, open_loops, looping_globals};
    }
    void go_back(const Checkpoint& c, bool again) {
        f.code.resize(c.code);
        f.consts.resize(c.consts);
        f.sites.resize(c.sites);
        f.fields.resize(c.fields);
        f.methods.resize(c.methods);
        f.slot_sites.resize(c.slot_sites);
        f.natives.resize(c.natives);
        f.changes.resize(c.changes);
        if (again) {
            f.guards.resize(c.guards);
            f.blocks.resize(c.blocks);
            f.slots = c.slots;
        }
        height = c.height;
        input = c.input;
        sample_slot = c.sample_slot;
        loop_counter = c.loop_counter;
        label = c.label;
        back_jump = c.back_jump;
        loop_top = c.loop_top;
        sample = c.sample;
        sample_source = c.sample_source;
        sample_global = c.sample_global;
        each_word = c.each_word;
        input_text = c.input_text;
        f.loops = c.loops;
        f.call_operand = c.call_operand;
        f.gathers = c.gathers;
        open_loops = c.open_loops;
        looping_globals = c.looping_globals;
    }

    // A branch of a conditional, case or switch: its block, or, when the
    // form does not cover its code (a callee with no form among it),
    // OP_ABANDON in its place (a run that reaches it is
    // abandoned, and the interpreter evaluates the call from its start,
    // as without a form). Code made for the branch before its refusal is
    // dropped; the guards and blocks it noted stay (they only refuse the
    // form more often). A layout found unbuilt, a refusal of the whole
    // form, or in a loop's form a path through a word with no value yet,
    // fails the compilation instead, as in any other code.
    bool branch(const Cell& b, uint32_t depth) {
        const Checkpoint kept = keep();
        const uint32_t unset_before = unset_heads;
        if (block(b, depth)) return true;
        if (refused || unbuilt.size() != kept.pending || (f.loop_form && unset_heads != unset_before)) return false;
        go_back(kept, false);
        emit(OP_ABANDON);
        return true;
    }

    // if, unless, either: the condition, then literal blocks with no
    // operator after the last (it would take the block as its operand).
    bool conditional(View v, uint32_t* pos, uint32_t id, uint32_t depth) {
        const uint32_t blocks = id == natives::N_EITHER ? 2 : 1;
        if (!argument(v, pos, depth)) return false;
        for (uint32_t k = 0; k < blocks; ++k)
            if (!literal_block(v, *pos + k)) return false;
        const Cell first = v.at[*pos];
        const Cell second = v.at[*pos + blocks - 1];
        *pos += blocks;
        const uint32_t jump = here();
        emit(id == natives::N_UNLESS ? OP_JUMP_TRUE : OP_JUMP_FALSE);
        const int base = height;
        if (!branch(first, depth + 1)) return false;
        const uint32_t skip = here();
        emit(OP_JUMP);
        land(jump);
        height = base;
        if (blocks == 2) {
            if (!branch(second, depth + 1)) return false;
        } else {
            emit(OP_NONE);
        }
        land(skip);
        return no_operator_at(v, *pos);
    }

    // The literal block a native takes at *pos (moved past it), whose
    // expressions nest at `depth`: its cells in *inner from *start on,
    // noted as a block the form was made from. False when there is none,
    // it nests too deep, or it has no value (past its tail, or empty
    // unless `empty` allows it).
    bool inner_block(View v, uint32_t* pos, uint32_t depth, bool empty, View* inner, uint32_t* start) {
        if (!literal_block(v, *pos)) return false;
        const Cell b = v.at[(*pos)++];
        if (depth > MAX_NESTING) return false;
        f.nesting = std::max(f.nesting, depth);
        const SeriesBuffer* buf = buffer_of(b.w2);
        const uint32_t n = buf->byte_count() >> 4;
        if (b.w1 > n || (b.w1 == n && !empty)) return false;
        *inner = View{buf->head_cell(), n};
        *start = b.w1;
        f.blocks.push_back(Snapshot{b.w2, b.w1, std::vector<Cell>(inner->at + b.w1, inner->at + n)});
        return true;
    }

    // case over a literal block whose every condition is followed by a
    // block (a value in its place is skipped as one cell when its condition
    // fails, which makes the layout depend on the run): the first truthy
    // condition's block, or none.
    bool case_block(View v, uint32_t* pos, uint32_t depth) {
        View inner;
        uint32_t at;
        if (!inner_block(v, pos, depth + 1, false, &inner, &at)) return false;
        std::vector<uint32_t> ends;
        const int base = height;
        while (at < inner.n) {
            if (!expression(inner, &at, depth + 1)) return false;
            if (at >= inner.n || inner.at[at].type() != TYPE_BLOCK) return false;  // need-value, or a value
            const uint32_t jump = here();
            emit(OP_JUMP_FALSE);  // an unset condition abandons: case raises no-return
            if (!branch(inner.at[at++], depth + 2)) return false;
            ends.push_back(here());
            emit(OP_JUMP);
            land(jump);
            height = base;
        }
        emit(OP_NONE);
        for (uint32_t j : ends) land(j);
        return no_operator_at(v, *pos);
    }

    // switch over a literal block: the value tested against each cell that
    // is not a block, in order (OP_MATCH: same type and equal), a match
    // running the first block after its cell; no match (or no block after
    // it) gives none. A block value matches nothing (no cell is tested
    // against it but blocks, which are not tested).
    // A refined native the form covers: switch/default (as switch, the
    // default block run when no case matches) and type?/word. 1 when
    // compiled, 0 when the path is such a call and its arguments have no
    // form, -1 for any other path.
    int refined_native(View v, uint32_t* pos, const Cell& p, uint32_t depth) {
        uint32_t n;
        const Cell* fn;
        const Cell* cells = refined_path(p, &n, &fn);
        if (!cells || n != 2 || cells[1].type() != TYPE_WORD || fn->type() != TYPE_NATIVE) return -1;
        // (no fixed words for the refinements: their names are read, in place)
        const std::string_view refinement = symbol::name_view(symbol::resolve(cells[1].w2));
        const bool switch_default = fn->w1 == natives::N_SWITCH && refinement == "default";
        const bool type_word = fn->w1 == natives::N_TYPE_Q && refinement == "word";
        if (!switch_default && !type_word) return -1;
        f.blocks.push_back(Snapshot{p.w2, p.w1, std::vector<Cell>(cells, cells + 2)});
        guard(cells[0], *fn);
        if (switch_default) return switch_block(v, pos, depth, true) ? 1 : 0;
        if (!argument(v, pos, depth)) return 0;
        emit(OP_TYPE_OF, 1);
        return 1;
    }

    bool switch_block(View v, uint32_t* pos, uint32_t depth, bool with_default = false) {
        if (!argument(v, pos, depth)) return false;
        View inner;
        uint32_t at;
        if (!inner_block(v, pos, depth + 1, true, &inner, &at)) return false;
        // (the default block, a literal one after the cases)
        const Cell* fallback = nullptr;
        if (with_default) {
            if (!literal_block(v, *pos)) return false;
            fallback = &v.at[(*pos)++];
        }
        const int base = height;  // the value on top
        struct Branch {
            uint32_t jump;
            uint32_t block;  // the cell of the block it runs, or n for none
        };
        std::vector<Branch> branches;
        for (uint32_t i = at; i < inner.n; ++i) {
            const Cell& c = inner.at[i];
            if (c.type() == TYPE_BLOCK) continue;
            if (!is_plain(c.type()) || c.type() == TYPE_DATATYPE) return false;
            uint32_t k = i + 1;
            while (k < inner.n && inner.at[k].type() != TYPE_BLOCK) ++k;
            if (self_ctx && is_series(c.type())) {
                // A shared form's copies may hold other texts: the copy's
                // own is read at the run.
                const auto place = own_texts.find(&c);
                if (c.type() != TYPE_STRING || place == own_texts.end()) return false;
                emit(OP_MATCH_TEXT, 0, place->second);
                f.reads_texts = true;
            } else {
                Cell candidate = c;
                candidate.clear_new_line();
                emit(OP_MATCH, 0, uint32_t(f.consts.size()));
                f.consts.push_back(candidate);
            }
            branches.push_back(Branch{here(), k});
            emit(OP_JUMP_TRUE);
        }
        emit(OP_POP);
        if (fallback) {
            if (!branch(*fallback, depth + 2)) return false;
        } else {
            emit(OP_NONE);
        }
        std::vector<uint32_t> ends{here()};
        emit(OP_JUMP);
        for (const Branch& b : branches) {
            land(b.jump);
            height = base;
            emit(OP_POP);
            if (b.block < inner.n) {
                if (!branch(inner.at[b.block], depth + 2)) return false;
            } else {
                emit(OP_NONE);
            }
            ends.push_back(here());
            emit(OP_JUMP);
        }
        for (uint32_t j : ends) land(j);
        return no_operator_at(v, *pos);
    }

    // any, all over a literal block: each expression's value tested as the
    // native tests it.
    bool truth(View v, uint32_t* pos, bool any, uint32_t depth) {
        View inner;
        uint32_t at;
        // (An empty block gives none: rare, left to the interpreter.)
        if (!inner_block(v, pos, depth + 1, false, &inner, &at)) return false;
        std::vector<uint32_t> exits;
        for (;;) {
            if (!expression(inner, &at, depth + 1)) return false;
            if (at >= inner.n) break;
            exits.push_back(here());
            emit(any ? OP_OR : OP_AND);
        }
        const int h = height;
        emit(OP_TRUTH);
        for (uint32_t j : exits) land(j);
        height = h;
        return no_operator_at(v, *pos);
    }

    // A call of a function whose body hands its one argument to a routine
    // that reduces it and makes its value from the reduced values
    // (routine::Gathered: rejoin), with a literal block in the code: the
    // block's values computed as reduce_block computes them (one level
    // deeper: inside the function's call), then the routine's answer from
    // them (OP_GATHER; one it cannot give abandons the run). The function's
    // body and its routine word's value are checked before each run, as
    // the form's own code and words are. -1: not such a call.
    int gathered_call(View v, uint32_t* pos, const Cell& word, const Cell& fn, uint32_t depth) {
        if (!literal_block(v, *pos) || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return -1;
        Off spec;
        const SpecHeader* hp = plain_layout(fn, &spec);
        if (!hp || hp->fixed != 1 || hp->refinements || !accepts(*entry_at(spec, 0), TYPE_BLOCK)) return -1;
        const Cell body = *function::series_cell(&fn, function::CELL_BODY);
        if (body.type() != TYPE_BLOCK) return -1;
        const SeriesBuffer* bb = buffer_of(body.w2);
        const uint32_t n = bb->byte_count() >> 4;
        if (body.w1 + 2 > n) return -1;
        const Cell* cells = bb->head_cell() + body.w1;
        const uint32_t count = n - body.w1;
        const Cell* r = cells[0].type() == TYPE_WORD ? guardable_value(cells[0]) : nullptr;
        if (!r || r->type() != TYPE_ROUTINE) return -1;
        const uint32_t id = routine::code_of(r);
        if (!routine::gathered_of(id) || count != 1 + routine::get_arity(r)) return -1;
        // (the routine's first argument the function's own, the others inert values)
        if (cells[1].type() != TYPE_WORD || cells[1].w1 != fn.w1 || cells[1].w3 != 0) return -1;
        for (uint32_t i = 2; i < count; ++i)
            if (!is_inert(cells[i].type())) return -1;
        if (word.type() == TYPE_WORD) guard(word, fn);
        guard(cells[0], *r);
        f.blocks.push_back(Snapshot{body.w2, body.w1, std::vector<Cell>(cells, cells + count), nullptr, true});
        View inner;
        uint32_t at;
        if (!inner_block(v, pos, depth + 3, true, &inner, &at)) return 0;
        uint32_t values = 0;
        bool made = true;
        ++open_attempts;
        for (; made && at < inner.n; ++values)
            made = values < MAX_REDUCE_VALUES && expression(inner, &at, depth + 3);
        --open_attempts;
        if (!made) return 0;
        emit(OP_GATHER, uint16_t(values), id);
        height -= int(values) - 1;
        f.gathers = true;
        return no_operator_at(v, *pos);
    }

    // reduce of a literal block: each expression's value, then one new
    // block of them at their number, as the native makes it. The native
    // evaluates each value two levels deeper than an argument is.
    static constexpr uint32_t MAX_REDUCE_VALUES = 64;
    bool reduce_block(View v, uint32_t* pos, uint32_t depth) {
        View inner;
        uint32_t at;
        if (!inner_block(v, pos, depth + 2, true, &inner, &at)) return false;
        uint32_t count = 0;
        for (; at < inner.n; ++count)
            if (count >= MAX_REDUCE_VALUES || !expression(inner, &at, depth + 2)) return false;
        emit(OP_REDUCE, uint16_t(count));
        height -= int(count) - 1;
        return no_operator_at(v, *pos);
    }

    // One hidden slot (a loop's kept value).
    int hidden_slot() {
        const uint32_t s = f.slots++;
        return f.slots > MAX_SLOTS ? -1 : int(s);
    }
    // Two hidden slots for a loop's counter.
    int counter() {
        const uint32_t s = f.slots;
        f.slots += 2;
        return f.slots > MAX_SLOTS ? -1 : int(s);
    }

    // while, until, loop, repeat, forever with literal blocks; repeat's
    // word one of the function's own or a global word. A pass goes back
    // through OP_LOOP or OP_AGAIN, which abandon the run on a halt request;
    // a break in the body leaves the loop (break_statement).
    static_assert(natives::N_FOREVER == natives::N_REPEAT + 1 && natives::N_FOREACH == natives::N_FOREVER + 1,
                  "the loop natives are one range");
    // The jump back of the last while, until or forever loop compiled.
    uint32_t back_jump = ~0u;
    uint32_t loop_top = 0;  // where the loop of back_jump begins its passes
    int loop_counter = -1;  // its counter slot (none for while, until and forever)
    bool loop(View v, uint32_t* pos, uint32_t id, uint32_t depth) {
        const int construct_height = height;
        if (open_attempts) return false;
        f.loops = true;
        if (id == natives::N_WHILE) {
            if (!literal_block(v, *pos) || !literal_block(v, *pos + 1)) return false;
            const Cell cond = v.at[*pos], body = v.at[*pos + 1];
            *pos += 2;
            const uint32_t top = here();
            mark();
            if (!loop_condition(cond, depth + 1)) return false;
            const uint32_t exit = here();
            emit(OP_JUMP_FALSE);
            std::vector<uint32_t> breaks, continues;
            if (!loop_body(body, depth + 1, construct_height, &breaks, &continues)) return false;
            land_breaks(continues);
            emit(OP_POP);
            back_jump = here();
            loop_top = top;
            loop_counter = -1;
            emit(OP_LOOP, 0, top);
            land(exit);
            emit(OP_UNSET);
            land_breaks(breaks);
            return no_operator_at(v, *pos);
        }
        if (id == natives::N_UNTIL || id == natives::N_FOREVER) {
            if (!literal_block(v, *pos)) return false;
            const Cell body = v.at[(*pos)++];
            const uint32_t top = here();
            mark();
            std::vector<uint32_t> breaks, continues;
            if (!loop_body(body, depth + 1, construct_height, &breaks, id == natives::N_FOREVER ? &continues : nullptr))
                return false;
            if (id == natives::N_UNTIL) {
                back_jump = here();
                emit(OP_UNTIL, 0, top);
            } else {
                // Left by a break alone.
                land_breaks(continues);
                emit(OP_POP);
                back_jump = here();
                emit(OP_LOOP, 0, top);
            }
            loop_top = top;
            loop_counter = -1;
            ++height;  // until's true value stays; forever's is a break's
            land_breaks(breaks);
            return no_operator_at(v, *pos);
        }
        int word_slot = -1;
        Cell global_word{};
        if (id == natives::N_REPEAT) {
            if (*pos >= v.n || v.at[*pos].type() != TYPE_WORD) return false;
            word_slot = slot_of(v.at[*pos]);
            if (word_slot < 0 && !global_loop_word(v.at[*pos], &global_word)) return false;
            ++*pos;
        }
        if (!loop_argument(v, pos, depth)) return false;
        if (!literal_block(v, *pos)) return false;
        const Cell body = v.at[(*pos)++];
        const int c = counter();
        if (c < 0) return false;
        const uint32_t init = here();
        emit(OP_COUNT, uint16_t(c));
        const uint32_t top = here();
        mark();
        if (word_slot >= 0) {
            emit(OP_STEP_WORD, uint16_t(c), uint32_t(word_slot));
        } else {
            emit(OP_STEP, uint16_t(c));
            if (global_word.type() == TYPE_WORD) {
                // the pass's number, from the counter's passes slot
                emit(OP_SLOT, uint16_t(c + 1));
                store_global(global_word);
                emit(OP_POP);
            }
        }
        std::vector<uint32_t> breaks;
        const bool global = global_word.type() == TYPE_WORD;
        if (global) looping_globals.push_back(LoopingGlobal{global_word, c + 1, {}});
        std::vector<uint32_t> continues;
        if (!looping_body(body, depth + 1, construct_height, &breaks, global ? 1 : 0, &continues)) return false;
        land_breaks(continues);
        back_jump = here();
        loop_top = top;
        loop_counter = c;
        emit(OP_AGAIN, uint16_t(c), top);
        ++height;  // the last pass's value stays
        const uint32_t skip = here();
        emit(OP_JUMP);
        land(init);
        --height;
        emit(OP_NONE);
        land(skip);
        land_breaks(breaks);
        return no_operator_at(v, *pos);
    }
};

// Makes f from the function's present body and words; false when the body
// has no compact form.
bool shape_of(const Cell& b, Off fn_ctx, Off obj_ctx, std::vector<Cell>& out, std::vector<Off>* nodes,
              uint32_t depth);
// The arguments of the call a function's form is about to be made for
// (values: count of them, unset where not known; `fn` the function's
// series): the compiler reads the paths from them as from a data word's
// value, so that `it/name args` on an argument is a method call taking
// the count of arguments the function its field holds takes now. A guess
// only, as a data word's value is: each call checks what it finds.
struct ArgumentSamples {
    Off fn = 0;
    const Cell* values = nullptr;
    uint32_t count = 0;
};
ArgumentSamples argument_samples;
// Sets the samples for the forms made while it lives.
struct SamplesFor {
    ArgumentSamples kept;
    SamplesFor(const Cell& fn, const Cell* values, uint32_t count) : kept(argument_samples) {
        argument_samples = ArgumentSamples{fn.w3, values, count};
    }
    ~SamplesFor() { argument_samples = kept; }
};

// Notes the texts of the block value b (and of its nested blocks, as
// shape_of walks them) in f.text_places, by address in `places`: `path`
// holds the cell indexes taken down to b.
void note_text_places(const Cell& b, std::vector<uint32_t>& path, Form& f,
                      std::unordered_map<const Cell*, uint32_t>& places, uint32_t depth) {
    if (depth > MAX_NESTING) return;
    const SeriesBuffer* buf = buffer_of(b.w2);
    const uint32_t n = buf->byte_count() >> 4;
    const Cell* cells = buf->head_cell();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = cells[i].type();
        path.push_back(i);
        if (is_any_block(t)) {
            note_text_places(cells[i], path, f, places, depth + 1);
        } else if (own_text_type(t)) {
            places.emplace(cells + i, uint32_t(f.text_places.size()));
            f.text_places.push_back(uint32_t(path.size()));
            f.text_places.insert(f.text_places.end(), path.begin(), path.end());
        }
        path.pop_back();
    }
}

// ---- Small integers' modulo ----------------------------------------------------------------
//
// The library's `mod` and `modulo` (and so `//`) answer two integers of
// magnitude below 2^29, the second not zero, in their first statement: the
// remainder, made nonnegative by adding the divisor (`mod`) or its
// magnitude (`modulo`). Their forms' code for that statement is told by its
// instructions (the form's checks keep the words it was compiled from as
// they were), and a call of such a form with two such integers takes the
// answer without entering it: the instructions' own result.
enum SmallMod : uint8_t { SMALL_MOD_NONE, SMALL_MOD_ADD, SMALL_MOD_ADD_ABS };
constexpr int32_t SMALL_MOD_LIMIT = 536870912;

// The first statement's code: both arguments integers, each within the
// limits, the divisor not zero; else on past the statement. (small_mod_of
// has checked the code is long enough.)
bool small_mod_guard(const Form& f, uint32_t skip) {
    const std::vector<Instr>& c = f.code;
    auto constant = [&](const Instr& in, int32_t v) {
        return in.b < f.consts.size() && f.consts[in.b].type() == TYPE_INTEGER && int32_t(f.consts[in.b].w2) == v;
    };
    const uint32_t fail = 16;  // the AND's jump: to the JUMP_FALSE that skips the statement
    for (uint32_t arg = 0; arg < 2; ++arg) {
        const Instr* in = &c[arg * 3];
        if (in[0].op != OP_SLOT || in[0].a != arg || in[1].op != OP_TEST_TYPE || in[1].b != TYPE_INTEGER ||
            in[2].op != OP_AND || in[2].b != fail)
            return false;
    }
    // a < L  a > -L  b < L  b > -L, each followed by AND; then b <> 0, TRUTH
    const uint16_t ops[] = {OP_SLOT_LT, OP_SLOT_GT, OP_SLOT_LT, OP_SLOT_GT};
    for (uint32_t i = 0; i < 4; ++i) {
        const Instr& t = c[6 + 2 * i];
        if (t.op != ops[i] || t.a != i / 2 || !constant(t, i % 2 ? -SMALL_MOD_LIMIT : SMALL_MOD_LIMIT) ||
            c[7 + 2 * i].op != OP_AND || c[7 + 2 * i].b != fail)
            return false;
    }
    return c[14].op == OP_SLOT_NE && c[14].a == 1 && constant(c[14], 0) && c[15].op == OP_TRUTH &&
           c[16].op == OP_JUMP_FALSE && c[16].b == skip;
}

// The kind of small integers' modulo the form's first statement answers:
//   r: a % b  return either r < 0 [r + b] [r]            (SMALL_MOD_ADD)
//   r: a % b  return either r < 0 [r + absolute b] [r]   (SMALL_MOD_ADD_ABS)
uint8_t small_mod_of(const Form& f) {
    const std::vector<Instr>& c = f.code;
    if (c.size() < 25 || c[17].op != OP_SLOTS_REM || c[17].a != 0 || c[17].b != 1 || c[18].op != OP_SET_POP) return 0;
    const uint16_t r = c[18].a;
    if (r < 2 || r >= f.frame || c[19].op != OP_SLOT_LT || c[19].a != r || c[19].b >= f.consts.size() ||
        f.consts[c[19].b].type() != TYPE_INTEGER || f.consts[c[19].b].w2 != 0 || c[20].op != OP_JUMP_FALSE)
        return 0;
    // [r + b] return, else [r] return
    if (c[20].b == 23 && c[21].op == OP_SLOTS_ADD && c[21].a == r && c[21].b == 1 && c[22].op == OP_RETURN &&
        c[23].op == OP_SLOT && c[23].a == r && c[24].op == OP_RETURN && small_mod_guard(f, 26))
        return SMALL_MOD_ADD;
    // [r + absolute b] return, else [r] return
    if (c.size() >= 28 && c[20].b == 26 && c[21].op == OP_SLOT && c[21].a == r && c[22].op == OP_SLOT &&
        c[22].a == 1 && c[23].op == OP_ABS && c[24].op == OP_ADD && c[25].op == OP_RETURN && c[26].op == OP_SLOT &&
        c[26].a == r && c[27].op == OP_RETURN && small_mod_guard(f, 29))
        return SMALL_MOD_ADD_ABS;
    return 0;
}

// The answer of a small-modulo form for the two values at args, in args[0];
// false when they are not two such integers (the call is made).
[[gnu::noinline]] bool small_mod_answer(uint8_t kind, Cell* args) {
    if (args[0].type() != TYPE_INTEGER || args[1].type() != TYPE_INTEGER) return false;
    const int32_t a = int32_t(args[0].w2), b = int32_t(args[1].w2);
    if (a >= SMALL_MOD_LIMIT || a <= -SMALL_MOD_LIMIT || b >= SMALL_MOD_LIMIT || b <= -SMALL_MOD_LIMIT || b == 0)
        return false;
    int32_t r = a % b;
    if (r < 0) r += kind == SMALL_MOD_ADD_ABS && b < 0 ? -b : b;
    args[0] = integer::cell(int32_t(r));
    return true;
}

// A body compiled to more instructions than this is entered by the
// interpreter whatever it calls: its statements cost more there than the
// form's entry (a long run of conditions, say).
constexpr size_t LONG_BODY = 48;

bool compile_in_place(Form& f, const Cell& fn, Off self_ctx = 0) {
    // A form is made from the body itself (made now when it was not yet:
    // nothing moves). A form of the function's own may hand its body's
    // blocks on (as constants); a shared one holds nothing of the copy it
    // is made from.
    function::make_body(fn);
    if (!self_ctx) function::body_seen(fn);
    f = Form{};
    f.function = fn;
    if (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE)) return false;
    Off spec;
    const SpecHeader* hp = plain_layout(fn, &spec, true);
    if (!hp) return false;
    f.argc = passed_cells(hp);
    f.layout_key = layout_key(spec, hp);
    f.frame = f.slots = hp->frame_cells;
    constexpr uint64_t plain_types = ((uint64_t(1) << TYPE_ID_LIMIT) - 2) & ~NOT_PLAIN;
    static_assert(TYPE_ID_LIMIT < 64, "type ids fit a 64-bit mask");
    auto accepted = [](const SpecEntry* e) { return (uint64_t(e->accept[1]) << 32 | e->accept[0]) & ~NOT_PLAIN; };
    f.allowed.assign(f.argc, 0);
    for (uint32_t i = 0; i < hp->fixed; ++i) f.allowed[i] = accepted(entry_at(spec, i));
    // A refinement's flag is true or false; its arguments are none when it
    // is not named.
    const uint8_t* head = buffer_of(spec)->head_ptr();
    for (uint32_t r = 0; r < hp->refinements; ++r) {
        const uint32_t index = ref_index_in(head, r);
        const SpecEntry* re = entry_in(head, index);
        f.allowed[re->fpos] = uint64_t(1) << TYPE_LOGIC;
        for (uint32_t a = 1; a <= re->nargs; ++a)
            f.allowed[entry_in(head, index + a)->fpos] = accepted(entry_in(head, index + a)) | uint64_t(1) << TYPE_NONE;
    }
    f.open = true;
    for (uint64_t allowed : f.allowed)
        if ((allowed & plain_types) != plain_types) f.open = false;
    f.body = *function::series_cell(&fn, function::CELL_BODY);
    if (f.body.type() != TYPE_BLOCK) return false;
    Compiler c{f};
    if (argument_samples.fn == fn.w3 && argument_samples.values) {
        c.argument_samples = argument_samples.values;
        c.argument_sample_count = std::min(argument_samples.count, f.argc);
    }
    if (self_ctx) {
        // Shared: the argument block's cells (no type blocks: their words are read
        // when a copy's own layout is built) and the body's shape.
        const SeriesBuffer* sb = buffer_of(function::spec_node(fn));
        const Cell* sc = sb->head_cell();
        f.spec_cells.assign(sc, sc + (sb->byte_count() >> 4));
        f.spec_seen = 0;
        for (const Cell& e : f.spec_cells)
            if (is_any_block(e.type())) return false;
        if (!shape_of(f.body, fn.w1, self_ctx, f.shape, nullptr, 0)) return false;
        std::vector<uint32_t> path;
        note_text_places(f.body, path, f, c.own_texts, 0);
        f.shared = true;
        c.self_ctx = self_ctx;
        c.self_slot = int(f.slots++);  // the first cell after the frame (ENTER fills it)
        f.self_slot = uint32_t(c.self_slot);
    }
    if (!c.block(f.body, 1) || c.refused) return false;
    c.emit(OP_RETURN);
    f.need = f.slots + f.stack_use;
    // A jump to the return returns at once (a conditional's branch at the
    // end of the body).
    for (Instr& in : f.code)
        if (in.op == OP_JUMP && f.code[in.b].op == OP_RETURN) in = Instr{OP_RETURN, 0, 0};
    // The interpreter gains by entering the form when its body calls a
    // function, runs a loop, or takes the value of a native's call as an
    // operator's right operand (`n + length? b`, `n * (length? b)`), which
    // its quick paths (quick_body) refuse; other bodies without calls cost
    // less there than the form's entry. (A gathered call is a function's
    // call the form makes without one; an object made from its values
    // spares the interpreter's evaluation of its block.)
    f.entered = !f.sites.empty() || f.loops || f.call_operand || f.gathers || !f.objects_made.empty() ||
                f.code.size() > LONG_BODY;
    // A body that is one routine's in-place answer on the one argument
    // (`empty-data data`): its callers take the answer without entering it.
    // (told at the argument's type check, which such a form always takes)
    if (f.argc == 1 && f.slots == 1 && f.code.size() == 3 && f.code[0].op == OP_SLOT && f.code[0].a == 0 &&
        f.code[1].op == OP_TEST_ANSWER && f.code[2].op == OP_RETURN) {
        f.answer = f.code[1].b;
        f.open = false;
    }
    // A body that picks its one argument at a constant index (`pick s 1`:
    // first, second ...; or the path `s/2`): its callers read a block's
    // value, a string's character or (a path) a map's key themselves.
    const bool picks = f.argc == 1 && f.slots == 1 && f.outer.empty() &&
                       ((f.code.size() == 3 && f.code[0].op == OP_SLOT && f.code[0].a == 0 &&
                         f.code[1].op == OP_PICK_AT && f.code[2].op == OP_RETURN) ||
                        (f.code.size() == 2 && f.code[0].op == OP_SLOT_PICK_AT && f.code[0].a == 0 &&
                         f.code[1].op == OP_RETURN));
    if (picks && f.code[f.code.size() - 2].b < PATH_PICK) {
        const Instr& pick = f.code[f.code.size() - 2];
        f.answer = PICK_ANSWER | pick.b | (pick.op == OP_SLOT_PICK_AT || pick.a ? PATH_PICK : 0);
        f.open = false;
    }
    // (`pick s length? s`, last: no index, which no constant pick has)
    if (f.argc == 1 && f.slots == 1 && f.outer.empty() && f.code.size() == 5 && f.code[0].op == OP_SLOT &&
        f.code[0].a == 0 && f.code[1].op == OP_SLOT && f.code[1].a == 0 && f.code[2].op == OP_LENGTH &&
        f.code[3].op == OP_PICK && f.code[3].a == 0 && f.code[4].op == OP_RETURN) {
        f.answer = PICK_ANSWER;
        f.open = false;
    }
    // A body that passes its arguments on to one native's or change's call
    // (`split-text series dlm`): its callers make the call themselves,
    // without entering it.
    if (f.argc > 0 && f.slots == f.argc && !f.shared && f.code.size() == f.argc + 2 &&
        (f.code[f.argc].op == OP_NATIVE || f.code[f.argc].op == OP_CHANGE) && f.code[f.argc].a == f.argc &&
        f.code[f.argc + 1].op == OP_RETURN) {
        f.forward = true;
        for (uint32_t i = 0; i < f.argc; ++i)
            if (f.code[i].op != OP_SLOT || f.code[i].a != i) f.forward = false;
        // (told after the arguments' type check, which such a form always takes)
        if (f.forward) f.open = false;
    }
    if (f.argc == 2 && !f.shared && !f.open) f.small_mod = small_mod_of(f);
    ++totals.forms;
    return true;
}

// Records the form in the function's series. A body not worth entering
// (compile_in_place) serves the forms that call it only: the interpreter
// does not enter it.
void name_form(const Cell& fn, const Form& f) {
    const Cell handle = own_handle(f.index, generation);
    *form_cell(fn) = handle;
    *code_cell(fn) = f.entered ? handle : Cell{TYPE_UNSET, 0, 0, 0};
}

// Builds the layout of a function the code calls before the interpreter
// calls it: false when building it raises (a function's argument block
// whose type word now names no type), which the interpreter raises at the
// call itself, if the call is ever made, and not here.
bool build_layout_early(const Cell& fn) {
    try {
        (void)typed_spec(&fn);
        return true;
    } catch (const RaisedError&) {
        return false;
    }
}

// compile_in_place, with the layouts of the functions the body calls built
// first when they were not (a function called for the first time from the
// body). The values of the words are held during the building, which may
// allocate but runs no Kiv code.
template <class Make>
bool with_layouts(Make make) {
    // A compilation stops at the first unbuilt layout: a round per such
    // function serves a body that is the first to call many natives (a
    // program's main function run once).
    for (int round = 0; round < 16; ++round) {
        unbuilt.clear();
        if (make()) return true;
        if (in_run) return false;  // nothing may be allocated during a run
        if (unbuilt.empty()) return false;
        std::vector<Cell> pending;
        pending.swap(unbuilt);
        for (const Cell& callee : pending)
            if (!build_layout_early(callee)) return false;
    }
    return false;
}
bool compile(Form& f, const Cell& fn) {
    return with_layouts([&] { return compile_in_place(f, fn); });
}

// The form of a function! whose form cell does not name one of this
// table's forms: made when it has none yet; null when it is to have none.
[[gnu::noinline]] Form* make_form(const Cell& fn) {
    Cell* fc = form_cell(fn);
    // A handle here was made before the table was last emptied, or names a
    // form shared by the copies of a method: made again.
    if (fc->type() != TYPE_HANDLE && (fc->type() != TYPE_UNSET || code_cell(fn)->type() != TYPE_NONE))
        return nullptr;  // no form, or the cell holds a value given at creation
    if (churn_marked(*fc) && ++fc->w1 <= CHURNED_REFUSALS) return nullptr;
    auto f = std::make_unique<Form>();
    if (!compile(*f, fn)) {
        if (in_run && !unbuilt.empty()) {
            // Made again after the run, with the layouts built.
            note_unbuilt();
            return nullptr;
        }
        disable(fn);
        return nullptr;
    }
    f->index = uint32_t(forms.size());
    form_bytes += footprint(*f);
    forms.push_back(std::move(f));
    name_form(fn, *forms.back());
    return forms.back().get();
}

// The form of a function!, made on its first use; null when it has none.
inline Form* form_of(const Cell& fn) {
    if (Form* f = own_form(fn)) [[likely]]
        return f;
    return make_form(fn);
}

// The buffer of the series `node`, flagged so that a growth moving it
// advances the layout stamp (the places noted below hold until then).
inline SeriesBuffer* note_buffer(Off node) {
    SeriesBuffer* b = buffer_of(node);
    b->flags |= series_flag::NOTED;
    return b;
}

// Notes where the check finds the function's body cell, the blocks'
// buffers and the global words' value cells: the places hold while the
// layout stamp is unchanged (no collection or moving growth since), so the
// checks between two collections skip the loads that find them. False when
// a block the form was made from is gone: code changed in place (a block
// of a body replaced by `change`) leaves the old block to the collector,
// which may have freed its node, and a freed node is not read.
[[gnu::noinline]] bool note_places(Form& f, const Cell& fn) {
    // (A shared form's code is checked per copy: pure_methods.inc.)
    f.body_at = nullptr;
    if (!f.loop_form && !f.shared) {
        f.body_at = function::series_cell(&fn, function::CELL_BODY);
        note_buffer(fn.w3);
    }
    for (Snapshot& s : f.blocks) {
        if (f.shared && !s.foreign) continue;
        if (!memory::node_in_use(s.node)) return false;
        s.buf = note_buffer(s.node);
    }
    for (Guard& g : f.guards) {
        g.at = nullptr;
        if (g.word.w1 == root::global_context && (g.at = guardable_value(g.word)))
            note_buffer(context::cell(root::global_context)->w2);
    }
    f.stamp = memory::layout_stamp;
    return true;
}

// Cells compared as the bytes they hold.
inline bool same_cells(const Cell* a, const Cell* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
// The same, the cells of `loose` compared with their bindings aside.
inline bool same_cells(const Cell* a, const Cell* b, size_t n, uint64_t loose) {
    if (!loose) return same_cells(a, b, n);
    for (size_t i = 0; i < n; ++i)
        if (!same(loose >> i & 1 ? unbound(a[i]) : a[i], loose >> i & 1 ? unbound(b[i]) : b[i])) return false;
    return true;
}

// True when the form still stands for the function's code and words.
bool fits(Form& f, const Cell& fn) {
    if (f.stamp != memory::layout_stamp && !note_places(f, fn)) [[unlikely]]
        return false;
    if (!f.loop_form && !f.shared && !same(*f.body_at, f.body)) return false;
    for (const Snapshot& s : f.blocks) {
        if (f.shared && !s.foreign) continue;
        const uint32_t n = s.buf->byte_count() >> 4;
        if (n < s.index || n - s.index != s.cells.size()) return false;
        if (!same_cells(s.buf->head_cell() + s.index, s.cells.data(), s.cells.size(), s.loose)) return false;
    }
    for (const Guard& g : f.guards) {
        // A global word's value cell as noted (the global context's values
        // never shrink); any other word by its context.
        const Cell* v = g.at ? g.at : guardable_value(g.word);
        if (!v || !same(*v, g.value)) return false;
    }
    return true;
}

// Checks the form for this run and finds the forms of the functions it
// calls, their callees in turn. False when any of them has no form.
constexpr uint32_t MAX_CHAIN = 64;
uint32_t run_nesting = 0;
uint32_t run_stack_use = 0;

// Counts the sites whose callee prepare found changed (the blocks of the
// code a form's chain reaches are the same while it stays, no form is made
// and the table keeps its generation: objects::run_code_slow).
uint64_t callees_changed = 0;

// Set when prepare left a form to be made again at its next run (a callee
// found to have no form for good): a loop's form whose entry failed on it
// is tried again when its loop is offered part-way, not given up.
bool remake_pending = false;

bool prepare(Form* f, const Cell& fn, uint32_t chain) {
    if (f->run == run_count) return true;
    if (chain > MAX_CHAIN) return false;
    if (!fits(*f, fn)) {
        // (A form is not made again during a run: it may be running.)
        if (f->loop_form || f->shared || in_run) return false;
        const uint32_t index = f->index, remade = f->remade + 1;
        if (remade > MAX_REMADE || !compile(*f, fn)) {
            if (!waiting_layouts()) disable(fn);
            return false;
        }
        f->index = index;
        f->remade = remade;
        ++checks_epoch;
        name_form(fn, *f);
    }
    f->run = run_count;
    f->uses += f->uses < 2;
    if (!f->methods.empty() && !in_run && !f->shared) refresh_donors(*f);
    run_nesting = std::max(run_nesting, f->nesting);
    run_stack_use = std::max(run_stack_use, f->stack_use + f->slots);
    if (f->notes.size() != f->sites.size()) f->notes.assign(f->sites.size(), SiteNote{});
    bool remade_later = false;
    for (size_t i = 0; i < f->sites.size(); ++i) {
        Site& s = f->sites[i];
        SiteNote& n = f->notes[i];
        // The callee found at the last check while its function's form
        // cell still holds the same handle of this table's generation (a
        // form made again keeps its place; one disabled or dropped changes
        // the cell); else found again.
        Form* callee;
        if (n.stamp == memory::layout_stamp && same(*n.form_at, n.handle) && n.handle.w2 == generation) [[likely]]
            callee = s.callee;
        else
            callee = form_of(s.fn);
        if (!callee || !prepare(callee, s.fn, chain + 1)) {
            f->run = 0;
            n.stamp = ~uint64_t(0);
            // (a callee refused for a while, not for good, leaves the form)
            const bool refused_for_now = !callee && churn_marked(*form_cell(s.fn));
            if (!f->loop_form && !waiting_layouts() && !refused_for_now) {
                // A callee found to have no form for good: the form is made
                // again at the next call, its branches that call it left to
                // the interpreter (a call outside a branch then refuses it).
                // The other callees are looked at first, so that one new
                // form leaves all such calls out.
                if (!callee && !f->shared && f->remade < MAX_REMADE && formless(s.fn)) {
                    f->body = Cell{};
                    remake_pending = remade_later = true;
                    f->run = run_count;  // (a callee calling this form back finds it prepared)
                    continue;
                }
                disable(fn);
            }
            return false;
        }
        if (s.callee != callee || n.stamp != memory::layout_stamp) [[unlikely]] {
            if (s.callee != callee) ++callees_changed;
            s.callee = callee;
            note_buffer(s.fn.w3);
            n.form_at = form_cell(s.fn);
            n.handle = *n.form_at;
            n.stamp = memory::layout_stamp;
        }
    }
    if (remade_later) f->run = 0;
    return !remade_later;
}

// The checks a successful prepare of `f` made, flattened into f->checks
// (left empty when some place was not noted at the present stamp, as after
// a form was made again, or when the chain is too long to pay).
constexpr size_t MAX_CHECKS = 1024;
constexpr size_t SHORT_BLOCK = 8;
struct Flattener {
    Form* top;
    Checks& out;
    bool callees;  // the callees' places too (false: the top form's own alone)
    std::vector<Form*> seen;
    // A place read by several forms of the chain (a word, a callee's form
    // cell, a block) is checked once.
    std::unordered_set<const Cell*> places;
    std::unordered_set<const SeriesBuffer*> short_buffers;  // their spans taken
    void cell(const Cell* at, const Cell& want) {
        if (!places.insert(at).second)
            for (const CellCheck& c : out.cells)
                if (c.at == at && same(c.want, want)) return;
        out.cells.push_back(CellCheck{want, at});
    }
    bool add(Form* g) {
        if (std::find(seen.begin(), seen.end(), g) != seen.end()) return true;
        seen.push_back(g);
        if (g->stamp != memory::layout_stamp) return false;
        Checks& c = out;
        if (!g->loop_form) cell(g->body_at, g->body);
        for (const Snapshot& b : g->blocks) {
            if (b.cells.size() <= SHORT_BLOCK || b.loose) {
                if (short_buffers.insert(b.buf).second)
                    c.spans.push_back(SpanCheck{b.buf, buffer_ends(b.buf), b.index, 0, 0});
                const Cell* at = b.buf->head_cell() + b.index;
                for (size_t i = 0; i < b.cells.size(); ++i) {
                    if (b.loose >> i & 1)
                        c.names.push_back(CellCheck{unbound(b.cells[i]), at + i});
                    else
                        cell(at + i, b.cells[i]);
                }
            } else {
                c.spans.push_back(SpanCheck{b.buf, buffer_ends(b.buf), b.index, uint32_t(c.wants.size()),
                                            uint32_t(b.cells.size())});
                c.wants.insert(c.wants.end(), b.cells.begin(), b.cells.end());
            }
        }
        for (const Guard& w : g->guards) {
            if (w.at)
                cell(w.at, w.value);
            else
                c.words.push_back(WordCheck{w.word, w.value});
        }
        if (c.size() > MAX_CHECKS) {
            if (callees) top->unflattened = true;
            return false;
        }
        if (!callees) return true;
        if (g->notes.size() != g->sites.size()) return false;
        for (size_t i = 0; i < g->sites.size(); ++i) {
            const SiteNote& n = g->notes[i];
            if (n.stamp != memory::layout_stamp) return false;
            cell(n.form_at, n.handle);
            if (!add(g->sites[i].callee)) return false;
        }
        return true;
    }
};
// The spans of checks ordered as they are read: the long blocks' first,
// compared cell by cell once every block's ends held (other_checks_hold).
void order_checks(Checks& c) {
    std::stable_partition(c.spans.begin(), c.spans.end(), [](const SpanCheck& x) { return x.count; });
    c.long_spans = uint32_t(std::count_if(c.spans.begin(), c.spans.end(), [](const SpanCheck& x) { return x.count != 0; }));
    c.rest = c.long_spans || !c.names.empty() || !c.words.empty();
}
size_t heap_of(const Checks& c) {
    return c.spans.capacity() * sizeof(SpanCheck) + c.wants.capacity() * sizeof(Cell) +
           (c.cells.capacity() + c.names.capacity()) * sizeof(CellCheck) + c.words.capacity() * sizeof(WordCheck);
}

void flatten(Form* f) {
    f->checks.clear();
    f->own_checks.clear();
    f->own_stamp = ~uint64_t(0);
    Flattener fl{f, f->checks, true, {}, {}, {}};
    if (!fl.add(f) || f->checks.size() > MAX_CHECKS) {
        f->checks.clear();
        f->checks_stamp = ~uint64_t(0);
        return;
    }
    if (f->small_mod) {
        Flattener own{f, f->own_checks, false, {}, {}, {}};
        if (own.add(f)) {
            order_checks(f->own_checks);
            f->own_stamp = memory::layout_stamp;
            f->own_epoch = checks_epoch;
        } else {
            f->own_checks.clear();
        }
    }
    // The checks' heap counts toward the table's bound as the forms' own
    // does (their vectors keep their room when flattened again; loop forms
    // live apart, bounded by their count).
    const size_t bytes = heap_of(f->checks) + heap_of(f->own_checks);
    if (!f->loop_form && bytes > f->checks_bytes) {
        form_bytes += bytes - f->checks_bytes;
        f->checks_bytes = bytes;
    }
    order_checks(f->checks);
    f->checks_stamp = memory::layout_stamp;
    f->checks_epoch = checks_epoch;
    f->chain_nesting = run_nesting;
    f->chain_stack_use = run_stack_use;
}

// The long blocks' cells and the words of checks whose spans held.
[[gnu::noinline]] bool other_checks_hold(const Checks& checks) {
    for (uint32_t i = 0; i < checks.long_spans; ++i) {
        const SpanCheck& c = checks.spans[i];
        if (std::memcmp(c.at->head_cell() + c.index, checks.wants.data() + c.first, c.count * sizeof(Cell)) != 0)
            return false;
    }
    for (const CellCheck& c : checks.names)
        if (!same(unbound(*c.at), c.want)) return false;
    for (const WordCheck& c : checks.words) {
        const Cell* v = guardable_value(c.word);
        if (!v || !same(*v, c.value)) return false;
    }
    return true;
}

// True when every check of `checks` holds (made at the present layout
// stamp and checks' epoch).
[[gnu::always_inline]] inline bool all_hold(const Checks& checks) {
    // The spans first: a block's cells are read only while it keeps its
    // head and tail. The differences are gathered without a branch per
    // place, and looked at once per kind.
    uint64_t differ = 0;
    for (const SpanCheck& c : checks.spans) differ |= buffer_ends(c.at) ^ c.ends;
    if (differ) return false;
    CellBits cells_differ{0, 0};
#pragma GCC unroll 2
    for (const CellCheck& c : checks.cells) cells_differ |= cell_difference(c);
    if (cells_differ[0] | cells_differ[1]) return false;
    return !checks.rest || other_checks_hold(checks);
}

// True when every flattened check of f holds: the chain prepare would
// check and find is unchanged (run_nesting and run_stack_use are set).
inline bool checks_hold(const Form* f) {
    if (f->checks_stamp != memory::layout_stamp || f->checks_epoch != checks_epoch) return false;
    if (!all_hold(f->checks)) return false;
    run_nesting = f->chain_nesting;
    run_stack_use = f->chain_stack_use;
    return true;
}

// Checks the form and its chain for a run entered at it: by its flattened
// checks when they hold, else by prepare (whose success is flattened for
// the next entry).
[[gnu::noinline]] bool enter_slow(Form* f, const Cell& fn) {
    ++run_count;
    run_nesting = 0;
    run_stack_use = 0;
    if (!prepare(f, fn, 0)) return false;
    if (!f->unflattened) flatten(f);
    return true;
}
inline bool enter(Form* f, const Cell& fn) {
    new_method_run();
    if (checks_hold(f)) [[likely]]
        return true;
    return enter_slow(f, fn);
}

// ==== Running a form ==================================================================================

constexpr uint32_t VALUE_CELLS = 1u << 16;
constexpr uint32_t MAX_DEPTH = 1000;

struct Frame {
    const Instr* pc;
    Cell* base;
    Form* form;
};

Cell values[VALUE_CELLS];
Frame frames[MAX_DEPTH + 1];

// Whether a form reading the words of other functions' calls (Form::outer)
// may be entered from `caller` at this depth. Its reads find the values
// of the innermost call of each such function: in the run's slots when a
// form of the run holds that call (run_word_cell), else in the
// interpreter's frame. A shared form's slots are the values of whichever
// copy it runs for, not of the function its context names: the form is
// not entered below one of that context. A form entered at a run's top
// needs no check.
[[gnu::always_inline]] inline bool outer_free(const Form& callee, const Form* caller, uint32_t depth) {
    for (const Off ctx : callee.outer) {
        if ((caller->shared && caller->context() == ctx) || caller->collect_context == ctx) return false;
        for (uint32_t d = 0; d < depth; ++d)
            if ((frames[d].form->shared && frames[d].form->context() == ctx) || frames[d].form->collect_context == ctx)
                return false;
    }
    return true;
}

// The cell holding the value of a word bound to another function's
// context (OP_OUTER_WORD, OP_OUTER_SET), as the interpreter finds it: the
// innermost call's. A form of the run whose function is that one (a call
// made in the run, or a loop's form holding the running call's values)
// holds the call's present values in its slots, by the words' indexes;
// the innermost such form is the innermost call (*in_run set). Without
// one, the call is the interpreter's; null when none is running.
[[gnu::always_inline]] inline Cell* run_word_cell(const Cell& word, const Form* form, Cell* base, uint32_t depth, bool* in_run) {
    const Off ctx = word.w1;
    *in_run = true;
    for (uint32_t d = depth + 1; d-- > 0;) {
        const Form* f = d == depth ? form : frames[d].form;
        if (f->context() != ctx) continue;
        if (f->shared || word.w3 >= f->frame) return nullptr;
        return (d == depth ? base : frames[d].base) + word.w3;
    }
    *in_run = false;
    return const_cast<Cell*>(peek_value(&word));
}

// Per call depth, the entry (pure_objects.h) of the object a shared form's
// call runs for: it serves while it is that object's entry in the present
// run. An allocation that may collect starts a new run number
// (objects::begin), as the object's buffers may have moved; the entry is
// then made again from the object's context, though its slot still holds
// the old pointers.
objects::Resolved no_entry{};
struct SelfEntry {
    objects::Resolved* r = &no_entry;
};
SelfEntry selves[MAX_DEPTH + 1];
// The entry of the object `obj` noted for the call at `depth`; null when
// its fields are not read in place.
[[gnu::noinline]] objects::Resolved* self_entry(const Cell& obj, uint32_t depth) {
    objects::Resolved* r = objects::object_entry(obj);
    if (r) selves[depth] = SelfEntry{r};
    return r;
}
// The entry of the object `obj` of the call at `depth`: the one noted
// while it is the object's entry in this run, else found again.
[[gnu::always_inline]] inline objects::Resolved* self_of(const Cell& obj, uint32_t depth) {
    objects::Resolved* r = selves[depth].r;
    if (!objects::is_current_entry(r, obj.w1)) [[unlikely]]
        r = self_entry(obj, depth);
    return r;
}
// The text at `place` (Form::text_places) in the body of the function whose
// series is `series`: the copy's body has the shape the form was made for
// (checked when the copy was noted); the steps are checked all the same.
// A body not made yet is read in its record's source, which holds the
// texts the made body will hold (a body's copy shares its texts). False
// when it is not there.
[[gnu::noinline]] bool copy_text(const uint32_t* place, Off series, Cell* out) {
    Cell c = buffer_of(series)->head_cell()[function::CELL_BODY];
    if (c.type() == TYPE_PAREN && (buffer_of(series)->flags & series_flag::LAZY_BODY) && c.w2)
        c = buffer_of(c.w2)->head_cell()[function::LAZY_SOURCE];
    if (c.type() != TYPE_BLOCK) return false;
    for (uint32_t k = 1; k <= place[0]; ++k) {
        if (!is_any_block(c.type())) return false;
        const SeriesBuffer* b = buffer_of(c.w2);
        if (place[k] >= (b->byte_count() >> 4)) return false;
        c = b->head_cell()[place[k]];
    }
    if (!own_text_type(c.type())) return false;
    c.clear_new_line();
    *out = c;
    return true;
}
// Per call depth, the series node of the copy a shared form with texts
// (Form::text_places) runs for: the function its object's field holds,
// which a run cannot replace. (Runs do not nest: one set of depths.)
Off copy_series[MAX_DEPTH + 1];

// The interpreter takes under 300 bytes of machine stack per level of
// nesting in a recursive call (under 450 with the address sanitizer); these
// bounds leave a wide margin.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t MACHINE_BYTES_PER_NESTING = 2u << 10;
#else
constexpr uintptr_t MACHINE_BYTES_PER_NESTING = 1u << 10;
#endif

// The last depth limit computed and what it was computed from: a function
// called again and again from one place (a sort's comparator, a loop's
// callee) starts its runs with the same room each time, and the divisions
// are skipped.
struct DepthLimitMemo {
    uint64_t frames_room = ~0ull, data_room = 0, left = 0;
    uint32_t nesting = 0, stack_use = 0, limit = 0;
};
DepthLimitMemo depth_memo;

// How deep a run may call: never deeper than the interpreter, evaluating
// the same calls from here, could surely go (its frames, data cells and
// machine stack per level are bounded by the forms' nesting), so that a
// run never succeeds where the interpreter would have overflowed.
[[gnu::always_inline]] inline uint32_t depth_limit() {
    const uint64_t frames_room = uint64_t(stack::frames_limit - stack::frames_top);
    const uint64_t data_room = uint64_t(stack::limit - stack::top);
    const uintptr_t left = machine_stack_left();
    DepthLimitMemo& m = depth_memo;
    if (m.frames_room == frames_room && m.data_room == data_room && m.left == left && m.nesting == run_nesting &&
        m.stack_use == run_stack_use) [[likely]]
        return m.limit;
    const uint64_t per_level = run_nesting + 2;
    uint64_t limit = MAX_DEPTH;
    limit = std::min<uint64_t>(limit, frames_room / per_level);
    limit = std::min<uint64_t>(limit, data_room / (3 * per_level + run_stack_use));
    limit = std::min<uint64_t>(limit, left / (MACHINE_BYTES_PER_NESTING * per_level));
    m = DepthLimitMemo{frames_room, data_room, left, run_nesting, run_stack_use, uint32_t(limit)};
    return uint32_t(limit);
}

// True while chars compare by their code points (the char compare action
// is its own worker).
[[gnu::always_inline]] inline bool chars_compare_by_code() {
    return datatype::lookup<ACT_COMPARE>(TYPE_CHAR) == &char_::compare;
}

// The comparison codes of the operators OP_EQ .. OP_GE, in their order.
constexpr int8_t OP_COMPARISONS[] = {kiv::COMP_EQUAL,   kiv::COMP_STRICT_EQUAL, kiv::COMP_NOT_EQUAL,
                                     kiv::COMP_LESSER,  kiv::COMP_GREATER,      kiv::COMP_LESSER_EQUAL,
                                     kiv::COMP_GREATER_EQUAL};

// A comparison of values one at least not a number, as apply_general
// answers it (two strings of 1-byte units without the action).
[[gnu::noinline]] bool scalar_comparison(uint32_t op, Cell* l, const Cell* r) {
    if (l->type() == TYPE_STRING && r->type() == TYPE_STRING) {
        if (op <= OP_NE) {
            const int eq = actions::equal_narrow_strings(l, r, op == OP_SEQ);
            if (eq >= 0) {
                *l = logic::cell(bool(eq) != (op == OP_NE));
                return true;
            }
        } else if (bool result; actions::compare_narrow_strings(OP_COMPARISONS[op - OP_EQ], l, r, &result)) {
            *l = logic::cell(result);
            return true;
        }
    }
    // The natives' order: equal?, not-equal?, strict-equal?, then the orderings.
    static constexpr uint8_t native_order[] = {0, 2, 1, 3, 4, 5, 6};
    return detail::scalar_comparison(native_order[op - OP_EQ], l, r);
}

// Applies operator `op` (OP_ADD .. OP_GE) to *l and *r, leaving the result
// in *l as the interpreter's inline kernels leave it (an integer result
// keeps the left operand's cell and changes its value); a comparison of
// chars, strings, none, logic or words as the interpreter answers it in
// place (scalar_comparison). False when neither would answer (another
// type, a division by integer zero): the run is abandoned.
[[gnu::noinline]] bool apply_general(uint32_t op, Cell* l, const Cell* r) {
    static constexpr uint8_t math[] = {kiv::OP_ADD, kiv::OP_SUB, kiv::OP_MUL, kiv::OP_DIV, kiv::OP_REM};
    if (op <= OP_REM) return actions::math_inline(math[op - OP_ADD], l, r, l);
    const int32_t code = OP_COMPARISONS[op - OP_EQ];
    bool result;
    if (l->type() == TYPE_INTEGER && r->type() == TYPE_INTEGER) {
        bool known;
        result = actions::compare_int(code, int32_t(l->w2), int32_t(r->w2), &known);
    } else if (actions::kernel_number(l->type()) && actions::kernel_number(r->type())) {
        if (!actions::compare_float(code, l, r, &result)) return false;
    } else {
        return scalar_comparison(op, l, r);
    }
    *l = logic::cell(result);
    return true;
}

// A comparison (OP_EQ .. OP_GE) of two integers or code points into *out;
// false for another operator.
template <class T>
[[gnu::always_inline]] inline bool ordered(uint32_t op, T a, T b, Cell* out) {
    bool truth;
    switch (op) {
        case OP_EQ:
        case OP_SEQ:
            truth = a == b;
            break;
        case OP_NE:
            truth = a != b;
            break;
        case OP_LT:
            truth = a < b;
            break;
        case OP_GT:
            truth = a > b;
            break;
        case OP_LE:
            truth = a <= b;
            break;
        case OP_GE:
            truth = a >= b;
            break;
        default:
            return false;
    }
    *out = logic::cell(truth);
    return true;
}

// An operator of two numbers taken as floats, into *out as the float math
// worker and comparison give it (a float keeping word 1 of the left
// operand, w1, as the worker leaves it): false, *out untouched, for the
// operators they leave to the general path (remainder, equalities) and for
// an ordering of a special value.
[[gnu::always_inline]] inline bool float_operator(uint32_t op, double a, double b, Cell* out, uint32_t w1) {
    double x;
    switch (op) {
        case OP_ADD:
            x = a + b;
            break;
        case OP_SUB:
            x = a - b;
            break;
        case OP_MUL:
            x = a * b;
            break;
        case OP_DIV:
            x = a / b;
            break;
        case OP_LT:
        case OP_GT:
        case OP_LE:
        case OP_GE:
            if (float_::special_q(a) || float_::special_q(b)) return false;
            *out = logic::cell(op == OP_LT ? a < b : op == OP_GT ? a > b : op == OP_LE ? a <= b : a >= b);
            return true;
        default:
            return false;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    store_cell64(out, TYPE_FLOAT, w1, bits);  // float_::make_at, written whole
    return true;
}

// The common cases inline (two integers without overflow, an integer
// remainder by a divisor it can take, two floats
// without a special value in a comparison, two chars, the equality of two
// strings of 1-byte units), the same results as
// apply_general; false for every other case (the run's slow step takes
// it). `op` is a constant at each use: the switch folds away. The result
// goes to *out (l's own cell, or the stack top a slot's operation pushes:
// read from the slot, it is written there once); *out is untouched when
// false.
[[gnu::always_inline]] inline bool apply(uint32_t op, const Cell* l, const Cell* r, Cell* out) {
    const uint32_t tl = l->type(), tr = r->type();
    if (tl == TYPE_INTEGER && tr == TYPE_INTEGER) {
        const int32_t a = int32_t(l->w2), b = int32_t(r->w2);
        int32_t x;
        switch (op) {
            case OP_ADD:
                if (__builtin_add_overflow(a, b, &x)) break;
                copy_with_word<2>(l, out, uint32_t(x));
                return true;
            case OP_SUB:
                if (__builtin_sub_overflow(a, b, &x)) break;
                copy_with_word<2>(l, out, uint32_t(x));
                return true;
            case OP_MUL:
                if (__builtin_mul_overflow(a, b, &x)) break;
                copy_with_word<2>(l, out, uint32_t(x));
                return true;
            case OP_REM:
                // (a zero divisor and the one quotient 32 bits cannot hold
                // are the action's errors)
                if (b == 0 || (a == INT32_MIN && b == -1)) break;
                copy_with_word<2>(l, out, uint32_t(a % b));
                return true;
            default:
                return ordered(op, a, b, out);
        }
    } else if (tl == TYPE_FLOAT && tr == TYPE_FLOAT) {
        if (float_operator(op, l->get_f64(), r->get_f64(), out, l->w1)) return true;
    } else if (tl == TYPE_CHAR && tr == TYPE_CHAR && op >= OP_EQ && chars_compare_by_code()) {
        // Two chars by their code points, as the char compare action orders them.
        return ordered(op, l->w2, r->w2, out);
    }
    return false;
}

// An operator instruction of the run (OP_ADD .. OP_SLOTS_GE) whose
// operands apply did not take (an integer and a float, a division of two
// integers, texts compared, an overflow...), answered as the slow step
// answers it (apply_general), without leaving the run's loop; its left
// operand is already in place (for the slot forms, the slot's value pushed
// at sp). The stack's new top when it answered, null otherwise (the slow
// step then abandons the run or catches the error). Out of line: the
// run's loop keeps one call of it, so that its own code stays as it is.
[[gnu::noinline]] Cell* operator_step(const Instr* pc, Cell* sp, const Cell* base, const Form* form) {
    const Instr in = pc[-1];
    uint32_t op = in.op;
    Cell* l;
    const Cell* r;
    Cell* top;
    if (op <= OP_GE) {
        l = sp - 2;
        r = sp - 1;
        top = sp - 1;
    } else if (op <= OP_SLOT_GE) {
        op = OP_ADD + (op - OP_SLOT_ADD);
        l = sp;
        r = form->consts.data() + in.b;
        top = sp + 1;
    } else {
        op = OP_ADD + (op - OP_SLOTS_ADD);
        l = sp;
        r = base + in.b;
        top = sp + 1;
    }
    const uint32_t tl = l->type(), tr = r->type();
    if (tl == TYPE_INTEGER && tr == TYPE_INTEGER && op == OP_DIV) {
        // (a float when it leaves a remainder)
        return actions::divide_int(kiv::OP_DIV, int32_t(l->w2), int32_t(r->w2), l) ? top : nullptr;
    }
    if ((tl == TYPE_INTEGER && tr == TYPE_FLOAT) || (tl == TYPE_FLOAT && tr == TYPE_INTEGER)) {
        // The commonest: the integer taken as a float (exact), as the float
        // math worker and comparison read their operands.
        if (float_operator(op, actions::number_value(l), actions::number_value(r), l, l->w1)) return top;
    }
    return apply_general(op, l, r) ? top : nullptr;
}

// absolute and negate of an integer or a float in place, as the actions
// answer (false for any other value and for the integer that has no
// opposite): apply_unary's cases, and the loop's own steps.
[[gnu::always_inline]] inline bool absolute_inline(Cell* v) {
    if (v->type() == TYPE_FLOAT) {
        v->w3 &= 0x7FFFFFFFu;
        return true;
    }
    if (v->type() != TYPE_INTEGER || int32_t(v->w2) == INT32_MIN) return false;
    v->w2 = uint32_t(std::abs(int32_t(v->w2)));
    return true;
}
[[gnu::always_inline]] inline bool negate_inline(Cell* v) {
    if (v->type() == TYPE_FLOAT) {
        v->set_f64(0.0 - v->get_f64());
        return true;
    }
    if (v->type() != TYPE_INTEGER || int32_t(v->w2) == INT32_MIN) return false;
    v->w2 = uint32_t(-int32_t(v->w2));
    return true;
}

// The one-argument natives and actions on a number, as their workers
// compute them; false for anything they would refuse or raise on.
[[gnu::noinline]] bool apply_unary(uint32_t op, Cell* v) {
    const uint32_t t = v->type();
    switch (op) {
        case OP_SQRT:
            if (!actions::kernel_number(t)) return false;
            float_::make_at(v, std::sqrt(actions::number_value(v)));
            return true;
        case OP_ABS:
            return absolute_inline(v);
        case OP_NEGATE:
            return negate_inline(v);
        case OP_TO_INT:
            return actions::to_number_inline(TYPE_INTEGER, v);
        case OP_TO_FLOAT:
            return actions::to_number_inline(TYPE_FLOAT, v);
        default:
            // length? and the other navigation actions on a block or text within its buffer.
            static_assert(OP_TAIL - OP_LENGTH == actions::SO_TAIL - actions::SO_LENGTH_Q, "one order");
            if (op < OP_LENGTH || op > OP_TAIL) return false;
            return actions::series_op_inline(actions::SO_LENGTH_Q + (op - OP_LENGTH), v, v);
    }
}

// The in-place answer of the routine entry `id` (routine::Answer) for the
// value *v, which it replaces; false for an unset value or no answer.
[[gnu::always_inline]] inline bool answer_in_place(uint32_t id, Cell* v) {
    const Cell arg = *v;
    return arg.type() != TYPE_UNSET && routine::answer_of(id)(&arg, v);
}
[[gnu::noinline]] bool apply_answer(uint32_t id, Cell* v) {
    return answer_in_place(id, v);
}

// A pick from a block (or a string: its char) by an integer, as the action
// answers it; the value must be plain data (a run holds nothing else).
[[gnu::noinline]] bool apply_pick(Cell* series, const Cell* index) {
    if (index->type() != TYPE_INTEGER) return false;
    Cell r;
    if (!actions::pick_inline(series, int32_t(index->w2), &r) &&
        !(series->type() == TYPE_STRING && actions::pick_in_place(series, index, &r)))
        return false;
    if (!is_plain(r.type())) return false;
    *series = r;
    return true;
}

// OP_SLOT_PICK_AT's and OP_PICK_AT's read: a block within its values
// gives the value at index k (1 or more; none past its tail) in *out, its
// new-line flag with it as the interpreter's pick and path read it;
// anything else is left to the slow step, a value the form does not carry
// abandons (out untouched in both).
enum BlockRead { READ_DONE, READ_OTHER, READ_NOT_PLAIN };
[[gnu::always_inline]] inline BlockRead block_at(const Cell& s, uint32_t k, Cell* out) {
    if (s.type() != TYPE_BLOCK) return READ_OTHER;
    const SeriesBuffer* b = buffer_of(s.w2);
    const uint32_t count = b->byte_count() >> 4;
    if (s.w1 > count) return READ_OTHER;
    if (k > count - s.w1) {
        *out = none_value;
        return READ_DONE;
    }
    const Cell* v = b->head_cell() + (s.w1 + k - 1);
    if (!is_plain(v->type())) return READ_NOT_PLAIN;
    copy_cell(v, out);
    return READ_DONE;
}

bool map_read(const Cell* map, const Cell* key, Cell* out);

// OP_CALL of a form picking its argument at a constant index (Form::answer):
// as call_answer. The form's own steps read a block, a string, and a map by
// a path's step; any other value, or a pick of these they do not answer (a
// value the run does not carry, a series past its tail), abandons the run
// there. It is abandoned at the call instead, in the caller's form: the
// caller feeds such values, and three abandons retire a form for good,
// which for `first` would be every loop's `first` from then on.
[[gnu::noinline]] bool pick_answer(uint32_t answer, Cell* args) {
    const uint32_t k = answer & (PATH_PICK - 1);
    Cell v;
    if (args->type() == TYPE_BLOCK) {
        if (block_at(*args, k, &v) != READ_DONE) return false;
    } else if (args->type() == TYPE_STRING) {
        if (!actions::pick_char_in_place(args, k, &v)) return false;
    } else {
        // (the slow step's read of a map's key by a path)
        const Cell key = integer::cell(int32_t(k));
        return args->type() == TYPE_MAP && (answer & PATH_PICK) && map_read(args, &key, args);
    }
    *args = v;
    return true;
}

// OP_CALL of a form picking its argument at its length (Form::answer
// PICK_ANSWER alone): its last value, none when it is empty. (The form's
// steps answer a block or a string within its tail only: anything else
// abandons in the caller's form, as in pick_answer.)
[[gnu::noinline]] bool last_answer(Cell* args) {
    Cell length;
    if ((args->type() != TYPE_BLOCK && args->type() != TYPE_STRING) ||
        !actions::series_op_inline(actions::SO_LENGTH_Q, args, &length))
        return false;
    if (length.w2 == 0) {
        *args = none_value;
        return true;
    }
    return length.w2 < PATH_PICK && pick_answer(PICK_ANSWER | length.w2, args);
}

// OP_CALL of a form whose answer its callers take (Form::answer): true when
// the argument is replaced by the answer, false when the run must be
// abandoned (the routine's answer refused the value, a pick the form could
// not make either).
[[gnu::noinline]] bool call_answer(uint32_t answer, Cell* args) {
    if (answer & PICK_ANSWER) [[unlikely]]
        return answer == PICK_ANSWER ? last_answer(args) : pick_answer(answer, args);
    return answer_in_place(answer, args);
}

// A condition's truth as the conditionals and loops test it; an unset value
// (an error for most of them) abandons.
[[gnu::always_inline]] inline int truth_of(const Cell* v) {
    const uint32_t t = v->type();
    if (t == TYPE_UNSET) return -1;
    return !(t == TYPE_NONE || (t == TYPE_LOGIC && v->w1 == 0));
}

// Arguments a form takes: plain values of its arguments' types.
inline bool takes(const Form& f, const Cell* args) {
    for (uint32_t i = 0; i < f.argc; ++i) {
        const uint32_t t = args[i].type();
        if (t >= 64 || !((f.allowed[i] >> t) & 1)) return false;
    }
    return true;
}

// The cells after the arguments as a call without refinements lays them
// out: /local's flag false, its words none.
[[gnu::noinline]] void open_locals(const Form& f, Cell* base) {
    if (f.frame == f.argc) return;
    base[f.argc] = false_value;
    for (uint32_t i = f.argc + 1; i < f.frame; ++i) base[i] = none_value;
}

// The state of a run between two entries of execute.
struct Machine {
    const Instr* pc;
    Cell* sp;
    Cell* base;
    Form* form;
    uint32_t depth;
};
// EXIT_FAILED: a slow step made inside the loop (slow_here) failed.
enum Exit { EXIT_DONE, EXIT_ABANDON, EXIT_SLOW, EXIT_COMMIT, EXIT_FAILED };

// The blocks saved before their first change in place (OP_CHANGE), their
// cells in one array: see "Changes to blocks in place".
constexpr uint32_t JOURNAL_CELLS = 16384;
constexpr uint32_t MAX_SAVED = 1024;
uint32_t journal_used = 0;
uint32_t saved_count = 0;
// The texts saved before their first change in place, their bytes in one
// array: see "Text changed in place".
constexpr uint32_t TEXT_JOURNAL_BYTES = 65536;
constexpr uint32_t MAX_SAVED_TEXTS = 256;
uint32_t text_journal_used = 0;
uint32_t saved_text_count = 0;

#include "evaluator/pure_methods.inc"

// ---- Appends to blocks
//
// OP_APPEND appends a value to a block as append does (a block value
// spliced unless /only; an owned block abandons), or the text of a value to
// a string (append_text_slow). An abandoned run puts back each
// block's length from before its first append in the run, by its node (a
// growth may move the buffer): the log notes each block once, and a
// collection during the run marks the blocks noted, so that no node is
// freed and given to another block while noted. A block a form of the run
// was made from is never appended to (the interpreter would evaluate the
// longer code): each block is checked once against the run's code, and
// again whenever the run's code grows (appended_checked is cleared then).
struct Appended {
    Off node;
    uint32_t bytes;  // its cells' bytes before the run's first append
};
constexpr uint32_t MAX_APPENDED = 64;
Appended appended[MAX_APPENDED];
Cell appended_cells[MAX_APPENDED];  // the same blocks (or strings), for the collector
uint32_t appended_count = 0;
bool appended_checked = false;  // every block noted was checked against the run's present code

// A long run of a loop's form is committed at the end of a pass of its
// outermost loop when its log of writes holds half the notes it appends
// before keeping first notes only, when its log of blocks appended to or
// of blocks saved (the journal) is half full, or when a collection is owed that
// may run: its frame and every effect so far stand, and the loop goes on
// in a new run from its top with its counter or series position (pass
// boundaries are where the interpreter's loop would be too). The logs then
// never fill and the run's paused allocations are collected.
constexpr uint32_t COMMIT_WRITES = objects::APPEND_WRITES / 2;
// Whether a log of the run is full: a run given up then wrote more in one
// pass of its outermost loop than its logs hold (a pass writing thousands
// of cells of a block made before it), and another pass may not.
inline bool logs_full() {
    return objects::write_count >= objects::write_limit || appended_count >= MAX_APPENDED ||
           journal_used >= JOURNAL_CELLS || saved_count >= MAX_SAVED || saved_text_count >= MAX_SAVED_TEXTS ||
           text_journal_used >= TEXT_JOURNAL_BYTES;
}
// A loop's form given up on a full log is kept for the loop's later offers
// (LoopProgress::again) this many times; runs given up for other reasons
// count towards MAX_ABANDONED.
constexpr uint32_t MAX_OVERFLOWED = 8;
// Set when the last run of a loop's form given up was given up on a full log.
bool run_overflowed = false;
// Set at OP_ABANDON: the run reached a branch the form leaves to the
// interpreter (rare_branch_kept).
bool rare_branch_taken = false;
// Set when the last run given up was given up at such a branch, its form
// kept: a loop's form is offered the loop again at the next pass.
bool run_rare = false;
// The writes after which a loop's run commits at the end of a pass:
// COMMIT_WRITES, or none while its form makes short runs (Form::short_runs;
// set where run_loop starts the run). (A variable, not a second test at
// each pass.)
uint32_t commit_writes = COMMIT_WRITES;

[[gnu::always_inline]] inline bool commit_due() {
    return objects::write_count >= commit_writes || appended_count >= MAX_APPENDED / 2 ||
           journal_used >= JOURNAL_CELLS / 2 || saved_count >= MAX_SAVED / 2 ||
           saved_text_count >= MAX_SAVED_TEXTS / 2 || text_journal_used >= TEXT_JOURNAL_BYTES / 2 ||
           (memory::collection_owed && memory::collection_allowed());
}

// (each noted buffer carries series_flag::RUN_APPENDED while the run goes on)
[[gnu::always_inline]] inline bool appended_noted(Off node) {
    return buffer_of(node)->flags & series_flag::RUN_APPENDED;
}
// The run's notes of lengths dropped (their flags with them).
inline void forget_appended() {
    for (uint32_t i = 0; i < appended_count; ++i) buffer_of(appended[i].node)->flags &= ~series_flag::RUN_APPENDED;
    appended_count = 0;
}

// The series and maps the run made (copy, make) carry
// series_flag::RUN_MADE while it runs: an abandoned run leaves them
// unreachable, so appends to them need no note, however many there are
// (a recursive run fills new blocks at every level). The flag is taken off
// when the run ends; a collection during the run drops the blocks it is
// about to free from the list first (forget_freed_blocks).
std::vector<Off> run_made;
void note_run_made(Off node) {
    buffer_of(node)->flags |= series_flag::RUN_MADE;
    run_made.push_back(node);
}
void end_run_made() {
    for (Off node : run_made) buffer_of(node)->flags &= ~series_flag::RUN_MADE;
    run_made.clear();
}
// The blocks lie scattered over all the run made since the last
// collection: their headers are asked for a few entries ahead, so that the
// loop does not wait on each in turn.
void forget_freed_blocks() {
    constexpr size_t AHEAD = 8;
    const size_t count = run_made.size();
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + AHEAD < count) __builtin_prefetch(buffer_of(run_made[i + AHEAD]));
        const Off node = run_made[i];
        if (memory::marked(buffer_of(node)->flags)) run_made[kept++] = node;
    }
    run_made.resize(kept);
}
// (a block whose cells the run saved has its length saved too: "Changes to
// blocks in place")
[[gnu::always_inline]] inline bool appended_or_made(Off, const SeriesBuffer* b) {
    return b->flags & (series_flag::RUN_APPENDED | series_flag::RUN_MADE | series_flag::RUN_SAVED);
}
// The global words of loops (OP_EACH_GLOBAL) are noted at their first write
// in a run by their index and their value then, put back after the log of
// writes is played back (so a set-word's note of the same word, made after,
// gives way to this one), found by index so that a collection may move the
// global values; the values noted are marked by a collection. A word
// first written when the log already holds notes is written through the
// log instead (a set-word's note of it could come before, and must win).
constexpr uint32_t MAX_GLOBALS = 8;
uint32_t global_index[MAX_GLOBALS];
Cell global_old[MAX_GLOBALS];
uint32_t global_count = 0;
// The indexes noted by their low bits (index + 1, 0 for none), or, when
// another noted word holds that entry, by a second hash of the index: a
// noted word is found in one load, or two, unless both entries are taken.
constexpr uint32_t GLOBAL_HASH_BITS = 6;
constexpr uint32_t GLOBAL_HASH = 1u << GLOBAL_HASH_BITS;
uint32_t global_hash[GLOBAL_HASH];
inline uint32_t global_other_entry(uint32_t index) {
    return (index * 0x9E3779B1u) >> (32 - GLOBAL_HASH_BITS);
}
inline bool global_found(uint32_t index) {
    return global_hash[index % GLOBAL_HASH] == index + 1 || global_hash[global_other_entry(index)] == index + 1;
}
inline bool global_noted(uint32_t index) {
    for (uint32_t i = 0; i < global_count; ++i)
        if (global_index[i] == index) return true;
    return false;
}
void note_global(uint32_t index, const Cell& old) {
    global_index[global_count] = index;
    global_old[global_count++] = old;
    uint32_t& first = global_hash[index % GLOBAL_HASH];
    uint32_t& other = global_hash[global_other_entry(index)];
    if (first == 0)
        first = index + 1;
    else if (other == 0)
        other = index + 1;
}
void forget_globals() {
    for (uint32_t i = 0; i < global_count; ++i) {
        global_hash[global_index[i] % GLOBAL_HASH] = 0;
        global_hash[global_other_entry(global_index[i])] = 0;
    }
    global_count = 0;
}
void undo_globals() {
    for (uint32_t i = global_count; i-- > 0;)
        if (Cell* dst = context::global_value(global_index[i])) *dst = global_old[i];
    forget_globals();
}

void undo_appends() {
    for (uint32_t i = appended_count; i-- > 0;) {
        SeriesBuffer* b = buffer_of(appended[i].node);
        b->tail = b->head + appended[i].bytes;
    }
    forget_appended();
}

// ---- Changes to blocks in place
//
// OP_CHANGE calls an action that moves, replaces or drops a block's cells
// where they lie (insert, remove, reverse, clear ...). A block the run
// made needs no undo (an abandoned run leaves it unreachable). Of any
// other, the cells a change may move or replace are saved before it: the
// cells from the change's first index up to the block's length before the
// run, as they were before the run, and that length. A block is saved
// once in a run, from the lowest index changed so far (a change below
// saves the cells between, again into the journal), and carries
// series_flag::RUN_SAVED until the run ends. The run's other writes to a
// saved block follow one rule: a cell at or above the saved index, and its
// length, are the saved copy's to put back, so pokes and takes there are
// not noted, nor are appends and takes in the table of lengths; a cell
// below it never moves but with the block's head, and is noted in the log
// of writes as any other cell (its note follows a buffer that moves).
// Notes of the saved cells made before they were saved, and a length noted
// before, are folded into the copy (the first note of a cell holds its
// value from before the run), and those notes are made harmless. An
// abandoned run puts the saved cells and lengths back first, then plays
// back the log of writes. The copies are marked by a collection during
// the run, and the blocks are named by node (their buffers may move). A
// run that saves more cells than the journal holds is abandoned; a loop's
// run is committed at a pass's end once it holds half of them
// (commit_due).
Cell journal[JOURNAL_CELLS];
struct Saved {
    uint32_t from;    // the first index saved
    uint32_t length;  // the block's length before the run
    uint32_t first;   // the copy of cell `from` in journal (the rest follow)
};
Saved saved[MAX_SAVED];
Cell saved_blocks[MAX_SAVED];  // the same blocks (their nodes), for the collector
uint32_t last_saved = 0;       // the entry found last: changes come in runs on one block
Cell discarded;  // where the notes folded into a copy write when the log is played back

// The entry of a block that carries RUN_SAVED.
Saved* saved_of(Off node) {
    if (last_saved < saved_count && saved_blocks[last_saved].w2 == node) return &saved[last_saved];
    for (uint32_t i = saved_count; i-- > 0;) {
        if (saved_blocks[i].w2 == node) {
            last_saved = i;
            return &saved[i];
        }
    }
    return nullptr;
}

// The bytes of the series `node` before the run: noted at an append or a
// take, or its bytes now.
uint32_t bytes_before_run(Off node) {
    for (uint32_t i = 0; i < appended_count; ++i)
        if (appended[i].node == node) return appended[i].bytes;
    return buffer_of(node)->byte_count();
}

// Saves the block `node` from index `index` on (before a change there), as
// it was before the run; false when the journal has no room.
bool save_block(Off node, uint32_t index) {
    SeriesBuffer* b = buffer_of(node);
    Saved* s = nullptr;
    if (b->flags & series_flag::RUN_SAVED) {
        s = saved_of(node);
    } else {
        if (saved_count == MAX_SAVED) return false;
        const uint32_t length = bytes_before_run(node) >> 4;
        s = &saved[saved_count];
        *s = Saved{length, length, journal_used};
        block::box(&saved_blocks[saved_count++], node);
        b->flags |= series_flag::RUN_SAVED;
    }
    index = std::min(index, s->length);
    if (index >= s->from) return true;
    // The cells from `index` to the length, in a new place: those below the
    // saved ones from the block (as the run found them but for its notes,
    // folded below), then the saved ones. (Cells taken from the block's end
    // still lie past its tail, as their notes keep them.)
    const uint32_t n = s->length - index;
    Cell* head = b->head_cell();
    if (uint64_t(journal_used) + n > JOURNAL_CELLS || head + s->length > arena::ptr<Cell>(b->data_end())) return false;
    Cell* copy = journal + journal_used;
    std::memcpy(static_cast<void*>(copy), head + index, size_t(s->from - index) * sizeof(Cell));
    std::memmove(static_cast<void*>(copy + (s->from - index)), journal + s->first,
                 size_t(s->length - s->from) * sizeof(Cell));
    // The notes of the newly saved cells, last first.
    const uintptr_t lo = uintptr_t(head + index), hi = uintptr_t(head + s->from);
    for (uint32_t i = objects::write_count; i-- > 0;) {
        objects::Write& w = objects::writes[i];
        if (uintptr_t(w.at) - lo >= hi - lo) continue;
        copy[(uintptr_t(w.at) - lo) / sizeof(Cell)] = w.old;
        w.at = &discarded;
    }
    *s = Saved{index, s->length, journal_used};
    journal_used += n;
    return true;
}

// Notes a cell of the block `node` before a write to it (a poke, a take):
// nothing for a block the run made or a saved cell; false when the log of
// writes is full.
[[gnu::noinline]] bool note_saved_cell(Off node, Cell* cell) {
    const Saved* s = saved_of(node);
    if (uint32_t(cell - buffer_of(node)->head_cell()) >= s->from) return true;
    return objects::note(cell);
}
[[gnu::always_inline]] inline bool note_block_cell(Off node, uint32_t flags, Cell* cell) {
    if (!(flags & (series_flag::RUN_MADE | series_flag::RUN_SAVED))) [[likely]]
        return objects::note(cell);
    return (flags & series_flag::RUN_MADE) || note_saved_cell(node, cell);
}

// The notes of cells in a buffer whose cells moved (a growth, or a head
// moved in place): each follows its cell, at the same index from the head.
void follow_moved_cells(uintptr_t from, uintptr_t to, uintptr_t head, uintptr_t moved) {
    for (uint32_t i = 0; i < objects::write_count; ++i) {
        const uintptr_t at = uintptr_t(objects::writes[i].at);
        if (at - from < to - from) objects::writes[i].at = reinterpret_cast<Cell*>(moved + (at - head));
    }
    objects::renumber();
}

// Puts back the saved cells and lengths.
void undo_saved() {
    for (uint32_t i = saved_count; i-- > 0;) {
        const Saved& s = saved[i];
        SeriesBuffer* b = buffer_of(saved_blocks[i].w2);
        const uint32_t bytes = s.length * uint32_t(sizeof(Cell));
        if (b->data_start() + bytes > b->data_end()) {
            // A growth in the run gave the block a buffer for the cells it
            // had then, fewer than before the run (cells taken from its head
            // first): one that holds them all again, the cells below the
            // saved ones (and the notes of any) moved with it. Nothing here
            // may collect: the journal and the log name cells by address.
            const uintptr_t from = uintptr_t(arena::ptr(b->data_start())), to = uintptr_t(arena::ptr(b->data_end()));
            const uintptr_t head = uintptr_t(b->head_cell());
            memory::CollectionPause pause;
            b = memory::expand_series_copy(b, bytes);
            follow_moved_cells(from, to, head, uintptr_t(b->head_cell()));
        }
        if (b->head + bytes > b->data_end()) {
            // (A head moved on in place: the block starts the buffer again.)
            const uintptr_t head = uintptr_t(b->head_cell());
            std::memmove(arena::ptr(b->data_start()), b->head_ptr(), size_t(s.from) * sizeof(Cell));
            b->head = b->data_start();
            follow_moved_cells(uintptr_t(arena::ptr(b->data_start())), uintptr_t(arena::ptr(b->data_end())), head,
                               uintptr_t(b->head_cell()));
        }
        std::memcpy(static_cast<void*>(b->head_cell() + s.from), journal + s.first,
                    size_t(s.length - s.from) * sizeof(Cell));
        b->tail = b->head + bytes;
    }
}

// The run's end: the blocks saved lose their flag, the journal is emptied.
[[gnu::always_inline]] inline void end_saved() {
    if (saved_count == 0) [[likely]]
        return;
    for (uint32_t i = 0; i < saved_count; ++i) buffer_of(saved_blocks[i].w2)->flags &= ~series_flag::RUN_SAVED;
    saved_count = 0;
    journal_used = 0;
}

// ---- Text changed in place
//
// Text the run did not make (a line of a block split before the loop, a
// function's argument) is saved before its first change in place by a
// call (trim, uppercase, replace, poke ...): its units, their width and its
// length before the run (an append noted before keeps its length), in a
// journal of bytes, the text flagged RUN_SAVED (appends to it then need no
// note of their own). An abandoned run puts each back by its node (a change
// may have moved or widened the buffer) before the appends' lengths are
// put back; the texts are marked by a collection during the run. A run
// saving more than the journal holds is abandoned.
struct SavedText {
    uint32_t bytes;  // the text's bytes before the run
    uint32_t unit;
    uint32_t first;  // its first byte in text_journal
};
uint8_t text_journal[TEXT_JOURNAL_BYTES];
SavedText saved_texts[MAX_SAVED_TEXTS];
Cell saved_text_cells[MAX_SAVED_TEXTS];  // the same texts (their nodes), for the collector

// Saves the text `node` before a change in place; false when the journal
// has no room (the run is then abandoned).
bool save_text(Off node) {
    SeriesBuffer* b = buffer_of(node);
    if (b->flags & (series_flag::RUN_SAVED | series_flag::RUN_MADE)) return true;
    const uint32_t bytes = bytes_before_run(node);
    if (saved_text_count == MAX_SAVED_TEXTS || bytes > TEXT_JOURNAL_BYTES - text_journal_used) return false;
    std::memcpy(text_journal + text_journal_used, b->head_ptr(), bytes);
    saved_texts[saved_text_count] = SavedText{bytes, b->unit(), text_journal_used};
    saved_text_cells[saved_text_count++] = whole_cell(TYPE_STRING, 0, node, 0);
    text_journal_used += bytes;
    b->flags |= series_flag::RUN_SAVED;
    return true;
}

// Puts back the texts saved, each as it was before the run.
void undo_saved_texts() {
    for (uint32_t i = saved_text_count; i-- > 0;) {
        const SavedText& t = saved_texts[i];
        SeriesBuffer* b = buffer_of(saved_text_cells[i].w2);
        if (b->data_start() + t.bytes > b->data_end()) {
            memory::CollectionPause pause;
            b = memory::expand_series_copy(b, t.bytes);
        }
        b->head = b->data_start();
        std::memcpy(b->head_ptr(), text_journal + t.first, t.bytes);
        b->tail = b->head + t.bytes;
        b->flags = (b->flags & ~series_flag::UNIT_MASK) | t.unit;
    }
}

// The run's end: the texts saved lose their flag, the journal is emptied.
[[gnu::always_inline]] inline void end_saved_texts() {
    if (saved_text_count == 0) [[likely]]
        return;
    for (uint32_t i = 0; i < saved_text_count; ++i)
        buffer_of(saved_text_cells[i].w2)->flags &= ~series_flag::RUN_SAVED;
    saved_text_count = 0;
    text_journal_used = 0;
}

// Text a change of the run may write: the run's own, or text without an
// owner, saved first.
inline bool text_writable(Off node) {
    const uint32_t flags = buffer_of(node)->flags;
    if (flags & series_flag::OWNED) return false;
    return (flags & series_flag::RUN_MADE) || save_text(node);
}

// ---- Writes to maps
//
// A set-path on a map's key (`m/:k: v`, `m/1: v`, `m/(k): v`: OP_POKE) and
// `put` on a map (OP_PUT) store as map::store stores without /case: a key
// the map holds takes the value in place, its value cell noted in the log
// of writes; a new key is added by map::add_pair (the key normalised, its
// pair appended, the table indexing it). An abandoned run takes each map's
// new keys back, last first, after the log is played back: out of the
// table (hashtable::unput_key) and the pair block cut to its length before
// the run's first new key, so that the map holds exactly what it held (the
// order of its keys too). A map the run made itself needs neither. Refused
// (the run abandoned): a key of a type no map takes (the interpreter's
// error), an unset value, a key whose entry was removed (a store revives
// it), a map whose pairs are owned (their change hook runs code).
constexpr uint32_t MAX_MAPS_ADDED = 16;
Cell added_maps[MAX_MAPS_ADDED];  // marked by a collection during the run
uint32_t added_cells[MAX_MAPS_ADDED];  // each one's pair cells before the run's first new key
uint32_t added_count = 0;

// The entries a run removed from maps (remove/key, OP_CHANGE) or stored
// again after their removal (map_store) change the table's count of live
// keys: by map, the change made, taken back by an abandoned run after the
// log of writes put the value cells back (a removed entry's value cell
// is noted before its header is cleared or it is stored into).
constexpr uint32_t MAX_MAPS_COUNTED = 16;
Cell counted_maps[MAX_MAPS_COUNTED];  // marked by a collection during the run
int32_t counted_change[MAX_MAPS_COUNTED];
uint32_t counted_count = 0;

// The live count of `map` changed by `change` in this run; false when the
// list is full (nothing changed).
bool count_live(const Cell& map, int32_t change) {
    uint32_t i = 0;
    while (i < counted_count && counted_maps[i].w3 != map.w3) ++i;
    if (i == counted_count) {
        if (counted_count == MAX_MAPS_COUNTED) return false;
        counted_maps[counted_count] = map;
        counted_change[counted_count++] = 0;
    }
    counted_change[i] += change;
    return true;
}

void undo_counted() {
    for (uint32_t i = counted_count; i-- > 0;) hashtable::record(counted_maps[i].w3)->live -= counted_change[i];
    counted_count = 0;
}

void undo_maps() {
    for (uint32_t i = added_count; i-- > 0;) {
        const Cell& m = added_maps[i];
        SeriesBuffer* b = buffer_of(m.w2);
        for (uint32_t n = b->byte_count() >> 4; n >= added_cells[i] + 2; n -= 2) (void)hashtable::unput_key(m.w3, n - 2);
        b->tail = b->head + added_cells[i] * uint32_t(sizeof(Cell));
    }
    added_count = 0;
}

// The last look-up of a map's key in this run (select, a path's read, a
// store): the map, the key cell, and the place of the key's pair (none:
// no such key, then its hash), so that the store of a key just read
// (`either n: select m k [m/:k: n + 1] [m/:k: 1]`) finds it without a
// second look-up. Within a run a pair keeps its place, a map gains keys by
// map_store alone (which forgets the look-up) and no text changes.
struct LastKey {
    Cell key;
    Off pairs = 0, table = 0;
    uint32_t run = 0;
    uint32_t pos;  // the key cell's index in the pair block, or NO_PAIR
    uint32_t hash;
};
constexpr uint32_t NO_PAIR = ~0u;
LastKey last_key;

// The key cell of `key` in `map` (removed entries included), or null with
// the key's hash in *hash.
Cell* look_up(const Cell* map, const Cell* key, uint32_t* hash) {
    if (last_key.run == objects::run_id && last_key.pairs == map->w2 && last_key.table == map->w3 &&
        same(last_key.key, *key)) {
        *hash = last_key.hash;
        return last_key.pos == NO_PAIR ? nullptr : buffer_of(map->w2)->head_cell() + last_key.pos;
    }
    Cell* k = hash_values::find_in_map(map->w3, key, false, hash);
    last_key.key = *key;
    last_key.pairs = map->w2;
    last_key.table = map->w3;
    last_key.run = objects::run_id;
    last_key.pos = k ? uint32_t(k - buffer_of(map->w2)->head_cell()) : NO_PAIR;
    last_key.hash = *hash;
    return k;
}

// The value of a map's key as select and a path's read give it: its live
// value, or none, into *out; false when that is not plain data.
bool map_read(const Cell* map, const Cell* key, Cell* out) {
    uint32_t hash = 0;
    const Cell* k = look_up(map, key, &hash);
    if (!k || k[1].header == 0) {
        *out = none_value;
        return true;
    }
    if (!is_plain(k[1].type())) return false;
    copy_cell_flat(&k[1], out);
    return true;
}

// OP_SELECT's read of a map's key (args: the map and the key): its value
// or none into args[0]; false when the site's types refuse the key or the
// value is not plain data.
[[gnu::noinline]] bool select_in_map(const uint64_t* accept, Cell* args) {
    return (accept[0] >> TYPE_MAP & 1) && (accept[1] >> args[1].type() & 1) && map_read(args, args + 1, args);
}

struct Machine;
bool map_store(Machine& m, const Cell* map, const Cell* key, const Cell* value);
bool native_slow(Machine& m);
bool slow_step(Machine& m);
bool change_slow(Machine& m);
// The one call of a forwarding form (Form::forward), its pc after it.
[[gnu::noinline]] bool forwarded_call(Machine& m) {
    return m.pc[-1].op == OP_CHANGE ? change_slow(m) : native_slow(m);
}

// The walks over series the loop leaves to the machine's state (the
// navigation actions but length?, and next and tail? of text; OP_SLOT_PICK_AT
// and OP_PICK_AT of a string), answered as the slow step answers them
// (apply_unary, apply_pick); false, nothing changed, for the other cases,
// which take the slow step.
[[gnu::noinline]] bool walk_step(Machine& m) {
    const Instr in = m.pc[-1];
    Cell* sp = m.sp;
    if ((in.op == OP_TAIL_Q || in.op == OP_NEXT) && is_any_string(sp[-1].type())) {
        // A text walked a character at a time: as series_op_inline answers
        // it, without its general case.
        Cell& s = sp[-1];
        const SeriesBuffer* b = buffer_of(s.w2);
        const uint32_t count = b->byte_count() >> unit_shift(b->unit());
        if (s.w1 > count) return false;
        if (in.op == OP_TAIL_Q)
            s = logic::cell(s.w1 == count);
        else if (s.w1 < count)
            store_w1(&s, s.w1 + 1);
        return true;
    }
    if (in.op > OP_LENGTH && in.op <= OP_TAIL)
        return actions::series_op_inline(actions::SO_LENGTH_Q + (in.op - OP_LENGTH), sp - 1, sp - 1);
    const Cell& s = in.op == OP_SLOT_PICK_AT ? m.base[in.a] : sp[-1];
    Cell c;
    if (!actions::pick_char_in_place(&s, in.b, &c)) return false;
    if (in.op == OP_SLOT_PICK_AT) {
        *sp = c;
        m.sp = sp + 1;
    } else {
        sp[-1] = c;
    }
    return true;
}

// True while the form action of type T is its worker `fn` (a char's and
// an integer's text are made inline only then).
template <uint32_t T>
[[gnu::always_inline]] inline bool form_is_default(int32_t (*fn)(Cell*, Cell*, Cell*, int32_t)) {
    return datatype::lookup<ACT_FORM>(T) == fn;
}

// Runs the prepared form from the machine's state until the body's result
// (in *out), an abandoned run (the machine's form is the one that could not
// go on) or an instruction whose case needs a call (the slow step runs it
// and the run enters again). The loop calls out itself only where the
// call costs far more than leaving and entering again would (a native's
// or a change's call, a routine's answer, a map's key found or stored), so that it keeps
// its registers for the other instructions.
[[gnu::optimize("no-crossjumping")]] Exit execute(Machine& m, uint32_t limit, Cell* out) {
    // One indirect jump per instruction, from a table in opcode order.
    static void* const dispatch[] = {
        &&slot,     &&constant,   &&word,      &&none,      &&unset,     &&pop,       &&op_add,
        &&op_sub,   &&op_mul,     &&op_div,    &&op_rem,    &&op_eq,     &&op_seq,    &&op_ne,
        &&op_lt,    &&op_gt,      &&op_le,     &&op_ge,     &&slot_add,  &&slot_sub,  &&slot_mul,
        &&slot_div, &&slot_rem,   &&slot_eq,   &&slot_seq,  &&slot_ne,   &&slot_lt,   &&slot_gt,
        &&slot_le,  &&slot_ge,
        &&slots_add, &&slots_sub, &&slots_mul, &&slots_div, &&slots_rem, &&slots_eq, &&slots_seq,
        &&slots_ne, &&slots_lt, &&slots_gt, &&slots_le, &&slots_ge,
        &&set,       &&set_pop,   &&jump_false, &&jump_true, &&jump,
        &&loop,     &&op_and,     &&op_or,     &&truth,     &&until,     &&count,     &&step,
        &&step_word, &&again,     &&square_root, &&absolute, &&negate, &&to_int,    &&to_float,
        &&length,   &&walk_here,  &&walk_here, &&tail_q,    &&next,      &&walk_here, &&walk_here,
        &&walk_here, &&pick,
        &&field,    &&slot_field, &&set_field, &&slot_set_field, &&each_init, &&each_next,
        &&call,     &&ret,        &&test_type, &&test_not,
        &&set_word, &&poke,
        &&reduce,   &&method,   &&call_slot, &&append, &&each_global,
        &&self_field, &&self_set_field, &&slot_method, &&self_method, &&brk, &&native, &&match,
        &&test_answer,
        &&take_last, &&each_at, &&each_item, &&each_skip, &&loop_commit, &&until_commit,
        &&each_text_init, &&each_text_next, &&form_text, &&again_commit, &&change, &&slow_here, &&poke_call,
        &&slots_pick, &&pick_slot, &&type_of, &&rare_branch, &&select_map, &&slow, &&slow, &&slow_here,
        &&self_of, &&own_text, &&match_text, &&slot_pick_at, &&pick_at, &&slow, &&slow, &&slow_here, &&slow_here,
        &&slow_here, &&find_bit,
    };
    static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == OP_FIND_BIT + 1, "one entry per opcode");
    Form* form = m.form;
    Cell* base = m.base;
    Cell* sp = m.sp;
    Cell* const end = values + VALUE_CELLS;
    const Instr* code = form->code.data();
    const Instr* pc = m.pc;
    const Cell* consts = form->consts.data();
    uint32_t depth = m.depth;
    Instr in;
#define NEXT                   \
    do {                       \
        in = *pc++;            \
        goto* dispatch[in.op]; \
    } while (0)
    NEXT;

slot:
    *sp++ = base[in.a];
    NEXT;
constant:
    *sp++ = consts[in.b];
    NEXT;
word : {
    const Cell* v = peek_value(consts + in.b);
    if (!v || !is_plain(v->type())) goto abandon;
    *sp++ = *v;
    NEXT;
}
none:
    *sp++ = none_value;
    NEXT;
unset:
    *sp++ = unset::cell();
    NEXT;
pop:
    --sp;
    NEXT;

    // Both operands on the stack; the result replaces the left one.
#define BINARY(label, op, then)           \
    label : {                             \
        Cell* l = sp - 2;                 \
        if (!apply(op, l, l + 1, l)) goto numbers; \
        --sp;                             \
        then;                             \
    }
    // A slot and a constant: the result pushed.
#define SLOT_CONSTANT(label, op, then)              \
    label : {                                       \
        if (!apply(op, base + in.a, consts + in.b, sp)) { \
            *sp = base[in.a];                       \
            goto numbers;                           \
        }                                           \
        ++sp;                                       \
        then;                                       \
    }
    BINARY(op_add, OP_ADD, NEXT)
    BINARY(op_sub, OP_SUB, NEXT)
    BINARY(op_mul, OP_MUL, NEXT)
    BINARY(op_div, OP_DIV, NEXT)
    BINARY(op_rem, OP_REM, NEXT)
    BINARY(op_eq, OP_EQ, goto after_compare)
    BINARY(op_seq, OP_SEQ, goto after_compare)
    BINARY(op_ne, OP_NE, goto after_compare)
    BINARY(op_lt, OP_LT, goto after_compare)
    BINARY(op_gt, OP_GT, goto after_compare)
    BINARY(op_le, OP_LE, goto after_compare)
    BINARY(op_ge, OP_GE, goto after_compare)
    SLOT_CONSTANT(slot_add, OP_ADD, NEXT)
    SLOT_CONSTANT(slot_sub, OP_SUB, NEXT)
    SLOT_CONSTANT(slot_mul, OP_MUL, NEXT)
    SLOT_CONSTANT(slot_div, OP_DIV, NEXT)
    SLOT_CONSTANT(slot_rem, OP_REM, NEXT)
    SLOT_CONSTANT(slot_eq, OP_EQ, goto after_compare)
    SLOT_CONSTANT(slot_seq, OP_SEQ, goto after_compare)
    SLOT_CONSTANT(slot_ne, OP_NE, goto after_compare)
    SLOT_CONSTANT(slot_lt, OP_LT, goto after_compare)
    SLOT_CONSTANT(slot_gt, OP_GT, goto after_compare)
    SLOT_CONSTANT(slot_le, OP_LE, goto after_compare)
    SLOT_CONSTANT(slot_ge, OP_GE, goto after_compare)
    // Two slots: the result pushed.
#define SLOTS(label, op, then)                       \
    label : {                                        \
        if (!apply(op, base + in.a, base + in.b, sp)) { \
            *sp = base[in.a];                        \
            goto numbers;                            \
        }                                            \
        ++sp;                                        \
        then;                                        \
    }
    SLOTS(slots_add, OP_ADD, NEXT)
    SLOTS(slots_sub, OP_SUB, NEXT)
    SLOTS(slots_mul, OP_MUL, NEXT)
    SLOTS(slots_div, OP_DIV, NEXT)
    SLOTS(slots_rem, OP_REM, NEXT)
    SLOTS(slots_eq, OP_EQ, goto after_compare)
    SLOTS(slots_seq, OP_SEQ, goto after_compare)
    SLOTS(slots_ne, OP_NE, goto after_compare)
    SLOTS(slots_lt, OP_LT, goto after_compare)
    SLOTS(slots_gt, OP_GT, goto after_compare)
    SLOTS(slots_le, OP_LE, goto after_compare)
    SLOTS(slots_ge, OP_GE, goto after_compare)
#undef BINARY
#undef SLOT_CONSTANT
#undef SLOTS
after_compare : {
    // A comparison's logic at sp[-1], and the instructions after it taken
    // here when they are all's or any's last step (OP_TRUTH), a
    // conditional jump, or all's or any's step: the same effect as their
    // own dispatches, with one dispatch and one truth test fewer for the
    // conditions of if, either, while, all and any.
    in = *pc++;
    const bool truth = sp[-1].w1 != 0;
    if (in.op == OP_TRUTH) {
        if (!truth) sp[-1] = none_value;
        in = *pc++;
    }
    if (in.op - uint32_t(OP_JUMP_FALSE) <= 1u) {
        --sp;
        if (truth == (in.op == OP_JUMP_TRUE)) pc = code + in.b;
        NEXT;
    }
    if (in.op == OP_AND) {
        if (truth) {
            --sp;
            NEXT;
        }
        sp[-1] = none_value;
        pc = code + in.b;
        NEXT;
    }
    if (in.op == OP_OR) {
        if (!truth) {
            --sp;
            NEXT;
        }
        pc = code + in.b;
        NEXT;
    }
    goto* dispatch[in.op];
}
numbers : {
    // An operator the inline cases did not take. The machine is kept in m
    // and read back after the call, as a slow step would, so that no value
    // of the loop lives across the call (the loop's own code keeps its
    // registers).
    m = Machine{pc, sp, base, form, depth};
    Cell* const top = operator_step(m.pc, m.sp, m.base, m.form);
    if (!top) return EXIT_SLOW;
    pc = m.pc;
    sp = top;
    base = m.base;
    form = m.form;
    depth = m.depth;
    code = form->code.data();
    consts = form->consts.data();
    NEXT;
}

set:
    // A set-word given no value raises its error.
    if (sp[-1].type() == TYPE_UNSET) goto abandon;
    base[in.a] = sp[-1];
    NEXT;
set_pop:
    --sp;
    if (sp->type() == TYPE_UNSET) goto abandon;
    base[in.a] = *sp;
    NEXT;
jump_false:
jump_true : {
    --sp;
    const int truth = truth_of(sp);
    if (truth < 0) goto abandon;  // the conditional raises its error
    if (bool(truth) == (in.op == OP_JUMP_TRUE)) pc = code + in.b;
    NEXT;
}
jump:
    pc = code + in.b;
    NEXT;
match : {
    // Integers inline, strings of 1-byte units and words as `=` compares
    // them (scalar_comparison: words by their symbols' canonical forms);
    // values of other types equal to a cell of theirs by the compare
    // action (the slow step).
    const Cell& c = consts[in.b];
    if (sp[-1].type() != c.type()) {
        *sp++ = false_value;
        NEXT;
    }
    if (c.type() == TYPE_STRING) {
        const int equal = actions::equal_narrow_strings(sp - 1, &c, false);
        if (equal < 0) goto slow;
        *sp++ = logic::cell(equal != 0);
        NEXT;
    }
    if ((kinds::ALL_WORD >> c.type()) & 1) {
        const uint32_t a = sp[-1].w2, b = c.w2;
        *sp++ = logic::cell(a == b || symbol::resolve(a) == symbol::resolve(b));
        NEXT;
    }
    if (c.type() != TYPE_INTEGER) goto slow;
    *sp = logic::cell(sp[-1].w2 == c.w2 && sp[-1].w3 == c.w3);
    ++sp;
    NEXT;
}
brk:
    // (nothing of the pass waits on the stack: break_statement) The loop's
    // value is unset, as the native leaves it after a break.
    *sp++ = unset::cell();
    pc = code + in.b;
    NEXT;
loop:
    if (interrupt_requested) goto abandon;  // the interpreter halts at its first pass
    pc = code + in.b;
    NEXT;
loop_commit:
    // (a halt request: the passes made stand, and the interpreter's loop
    // halts at its next pass)
    if (interrupt_requested || commit_due()) goto commit;
    pc = code + in.b;
    NEXT;
op_and:
    --sp;
    if (!(sp->type() == TYPE_NONE || (sp->type() == TYPE_LOGIC && sp->w1 == 0))) NEXT;
    *sp++ = none_value;
    pc = code + in.b;
    NEXT;
op_or:
    --sp;
    if (sp->type() == TYPE_NONE || (sp->type() == TYPE_LOGIC && sp->w1 == 0)) NEXT;
    ++sp;
    pc = code + in.b;
    NEXT;
truth:
    if (sp[-1].type() == TYPE_NONE || (sp[-1].type() == TYPE_LOGIC && sp[-1].w1 == 0)) sp[-1] = none_value;
    NEXT;
until : {
    const int truth = truth_of(sp - 1);
    if (truth < 0) goto abandon;
    if (truth) NEXT;
    --sp;
    if (interrupt_requested) goto abandon;
    pc = code + in.b;
    NEXT;
}
until_commit : {
    const int truth = truth_of(sp - 1);
    if (truth < 0) goto abandon;
    if (truth) NEXT;
    --sp;
    if (interrupt_requested || commit_due()) goto commit;
    pc = code + in.b;
    NEXT;
}
count : {
    --sp;
    if (sp->type() != TYPE_INTEGER || interrupt_requested) goto abandon;
    if (int32_t(sp->w2) <= 0) {
        pc = code + in.b;
        NEXT;
    }
    base[in.a] = *sp;
    base[in.a + 1] = integer::cell(0);
    NEXT;
}
    // (the counter written whole: the body may push it as the loop's word)
step:
    base[in.a + 1] = integer::cell(int32_t(base[in.a + 1].w2 + 1));
    NEXT;
step_word : {
    const int32_t pass = int32_t(base[in.a + 1].w2 + 1);
    base[in.a + 1] = integer::cell(pass);
    base[in.b] = integer::cell(pass);
    NEXT;
}
again:
    if (base[in.a + 1].w2 >= base[in.a].w2) NEXT;
    --sp;
    if (interrupt_requested) goto abandon;
    pc = code + in.b;
    NEXT;
again_commit:
    if (base[in.a + 1].w2 >= base[in.a].w2) NEXT;
    --sp;
    if (interrupt_requested || commit_due()) goto commit;
    pc = code + in.b;
    NEXT;
    // (a value that is not an object: the slow step, which takes a map's key)
field : {
    const Cell* slot = objects::field_slot(sp[-1], form->fields[in.b]);
    if (!slot) goto slow;
    if (!is_plain(slot->type())) goto abandon;
    sp[-1] = *slot;
    NEXT;
}
slot_field : {
    const Cell* slot = objects::field_slot(base[in.a], form->fields[in.b]);
    if (!slot) goto slow;
    if (!is_plain(slot->type())) goto abandon;
    *sp++ = *slot;
    NEXT;
}
set_field : {
    objects::FieldAt at;
    Cell* slot = objects::field_slot(sp[-1], form->fields[in.b], &at);
    if (!slot) goto slow;
    if (!objects::store(slot, at, sp[-1], sp[-2])) goto abandon;
    --sp;
    NEXT;
}
slot_set_field : {
    objects::FieldAt at;
    Cell* slot = objects::field_slot(base[in.a], form->fields[in.b], &at);
    if (!slot) goto slow;
    if (!objects::store(slot, at, base[in.a], sp[-1])) goto abandon;
    NEXT;
}
self_field : {
    // The entry noted for the call holds while its key does (the object's
    // context in this run); else it is found again.
    objects::Resolved* r = self_of(base[in.a], depth);
    if (!r) goto abandon;
    uint32_t i;
    if (!objects::field_index(r, base[in.a].w1, form->fields[in.b], &i)) goto abandon;
    const Cell* slot = r->values + i;
    if (!is_plain(slot->type())) goto abandon;
    *sp++ = *slot;
    NEXT;
}
self_set_field : {
    objects::Resolved* r = self_of(base[in.a], depth);
    if (!r) goto abandon;
    uint32_t i;
    if (!objects::field_index(r, base[in.a].w1, form->fields[in.b], &i) ||
        !objects::store_at(r, i, base[in.a], sp[-1]))
        goto abandon;
    NEXT;
}
each_text_init:
each_init:
    // A block, a map (b = 2 words) or, for one word, text: each pair of
    // instructions walks both blocks and text (a function's argument may
    // be either), the pair compiled for the kind found then taking it
    // first.
    if (sp[-1].type() != TYPE_BLOCK && !(sp[-1].type() == TYPE_MAP && in.b == 2) &&
        !(in.b == 1 && is_any_string(sp[-1].type())))
        goto abandon;
    base[in.a] = sp[-1];
    sp[-1] = unset::cell();
    NEXT;
each_next:
    if (base[in.a].type() != TYPE_BLOCK) [[unlikely]]
        goto text_pass;
block_pass : {
    // The block read anew at each pass, as foreach reads it.
    Cell& s = base[in.a];
    const SeriesBuffer* b = buffer_of(s.w2);
    const uint32_t count = b->byte_count() >> 4;
    if (s.w1 >= count) {
        pc = code + in.b;
        NEXT;
    }
    const Cell* v = b->head_cell() + s.w1++;
    if (!is_plain(v->type())) goto abandon;
    if (v->type() == TYPE_OBJECT) objects::prefetch_objects_ahead(b->head_cell(), s.w1, count);
    copy_cell_flat(v, sp - 1);
    NEXT;
}
each_text_next:
    if (base[in.a].type() == TYPE_BLOCK) [[unlikely]]
        goto block_pass;
text_pass : {
    // The text read anew at each pass, as foreach reads it: the char at
    // the position, as pick boxes it.
    Cell& s = base[in.a];
    const SeriesBuffer* b = buffer_of(s.w2);
    const uint32_t shift = series::shift_of(b);
    if (s.w1 >= (b->byte_count() >> shift)) {
        pc = code + in.b;
        NEXT;
    }
    const uint8_t* at = b->head_ptr() + (size_t(s.w1) << shift);
    // (units of 1, 2 or 4 bytes, little-endian, as string::get_char reads them)
    uint32_t cp = at[0];
    if (shift == 1) {
        cp |= uint32_t(at[1]) << 8;
    } else if (shift) {
        std::memcpy(&cp, at, 4);
    }
    sp[-1] = char_::cell(cp);
    ++s.w1;
    NEXT;
}
form_text:
    // (form_quick, else the native site's call, in the slow step)
    goto slow_here;
native:
    m = Machine{pc, sp, base, form, depth};
    if (!native_slow(m)) goto abandon;
    sp = m.sp;
    NEXT;
change:
    m = Machine{pc, sp, base, form, depth};
    if (!change_slow(m)) goto abandon;
    sp = m.sp;
    NEXT;
test_answer:
    if (!apply_answer(in.b, sp - 1)) goto abandon;
    NEXT;
select_map: __attribute__((cold));
    // (native_slow's own case for a map, without its call: the site's
    // types checked as call_args checks them; a collection owed is made
    // there. Laid out apart: in line it changes how the hot instructions
    // around it are compiled, to their cost.)
    if (sp[-2].type() != TYPE_MAP || memory::collection_owed) goto native;
    if (!select_in_map(form->natives[in.b].accept, sp - 2)) goto abandon;
    --sp;
    NEXT;
find_bit:
    // A char tested against a charset (`find alpha c`, made for each
    // character a scanner reads): the bit tested as native_slow's quick
    // answer tests it, without the call. (The charset is of a type every
    // find site accepts, the char any value.)
    if (!actions::find_bit_in_place(sp - 2, sp - 1)) goto native;
    --sp;
    NEXT;
// Enters the callee's form with its arguments from `args` (a new frame).
// /local's flag false, its words none (open_locals, without a call); the
// first cell after them `first` (a shared form's object: pure_methods.inc),
// loop counters none until their loop sets them (a collection during the
// run reads every cell below the top: mark_run_values).
#define ENTER(callee, args, first)                                     \
    if (!callee->outer.empty() && !outer_free(*callee, form, depth))   \
        goto abandon;                                                  \
    frames[depth++] = Frame{pc, base, form};                           \
    form = callee;                                                     \
    base = args;                                                       \
    if (callee->slots != callee->argc) [[unlikely]] {                  \
        uint32_t i = callee->argc;                                     \
        if (callee->frame != i) base[i++] = false_value;               \
        for (; i < callee->frame; ++i) base[i] = none_value;           \
        if (i < callee->slots) base[i++] = first;                      \
        for (; i < callee->slots; ++i) base[i] = none_value;           \
    }                                                                  \
    sp = base + callee->slots;                                         \
    code = pc = callee->code.data();                                   \
    consts = callee->consts.data()
call : {
    Form* callee = form->sites[in.b].callee;
    Cell* args = sp - callee->argc;
    if (depth >= limit) goto abandon;
    if (!callee->open) {
        // (a small-modulo form takes typed arguments: never open)
        if (callee->small_mod && small_mod_answer(callee->small_mod, args)) [[unlikely]] {
            sp = args + 1;
            NEXT;
        }
        if (!takes(*callee, args)) goto abandon;
        if (callee->answer) {
            // (what entering it would leave: its argument replaced by the answer)
            if (!call_answer(callee->answer, args)) goto abandon;
            NEXT;
        }
        if (callee->forward) {
            // (what entering it would do: its one call made on its arguments,
            // which its value replaces; an abandoned run is the callee's)
            m = Machine{callee->code.data() + callee->argc + 1, sp, args, callee, depth + 1};
            if (!forwarded_call(m)) {
                form = callee;
                goto abandon;
            }
            sp = m.sp;
            NEXT;
        }
    }
    if (sp + callee->need >= end) goto abandon;
    ENTER(callee, args, none_value);
    NEXT;
}
ret : {
    const Cell result = sp[-1];
    if (depth == 0) {
        *out = result;
        return EXIT_DONE;
    }
    *base = result;
    sp = base + 1;
    const Frame& f = frames[--depth];
    pc = f.pc;
    base = f.base;
    form = f.form;
    code = form->code.data();
    consts = form->consts.data();
    NEXT;
}
length : {
    // A block's or a text's length inline (within its buffer); the other
    // cases take the slow step.
    uint32_t count;
    if (sp[-1].type() == TYPE_BLOCK) [[likely]] {
        count = buffer_of(sp[-1].w2)->byte_count() >> 4;
    } else {
        if (!is_any_string(sp[-1].type())) goto slow;
        const SeriesBuffer* b = buffer_of(sp[-1].w2);
        count = b->byte_count() >> series::shift_of(b);
    }
    if (sp[-1].w1 > count) goto slow;
    sp[-1] = integer::cell(int32_t(count - sp[-1].w1));
    NEXT;
}
to_int:
    // An integer, a char's code point, a float within 32 bits and a text
    // (its reader out of line) as to_number_inline converts them; the other
    // cases take the slow step, which abandons the run for a value the
    // action refuses. (An integer's and a char's case comes first: that
    // helper tests for text before it.)
    if (sp[-1].type() == TYPE_INTEGER || sp[-1].type() == TYPE_CHAR) {
        sp[-1] = integer::cell(int32_t(sp[-1].w2));
        NEXT;
    }
    if (!actions::to_number_inline(TYPE_INTEGER, sp - 1)) goto slow;
    NEXT;
to_float:
    if (!actions::to_number_inline(TYPE_FLOAT, sp - 1)) goto slow;
    NEXT;
square_root : {
    // A number that is not below zero inline; the other cases take the
    // slow step (a negative number's NaN too). These repeat apply_unary's
    // cases in place: calling it from here costs the loop's other
    // instructions their registers.
    const uint32_t t = sp[-1].type();
    double d;
    if (t == TYPE_FLOAT) {
        d = sp[-1].get_f64();
    } else if (t == TYPE_INTEGER) {
        d = double(int32_t(sp[-1].w2));
    } else {
        goto slow;
    }
    if (!(d >= 0.0)) goto slow;
    float_::make_at(sp - 1, __builtin_sqrt(d));
    NEXT;
}
absolute: __attribute__((cold));
    // (this and negate are laid out apart: in line they cost the hot
    // instructions their registers)
    if (!absolute_inline(sp - 1)) goto slow;
    NEXT;
negate: __attribute__((cold));
    if (!negate_inline(sp - 1)) goto slow;
    NEXT;
tail_q : {
    // A block within its buffer inline, as series_op_inline answers; text
    // by that answer itself; the other cases take the slow step.
    if (sp[-1].type() != TYPE_BLOCK) goto walk_here;
    const uint32_t count = buffer_of(sp[-1].w2)->byte_count() >> 4;
    if (sp[-1].w1 > count) goto slow;
    sp[-1] = logic::cell(sp[-1].w1 == count);
    NEXT;
}
next : {
    if (sp[-1].type() != TYPE_BLOCK) goto walk_here;
    const uint32_t count = buffer_of(sp[-1].w2)->byte_count() >> 4;
    if (sp[-1].w1 > count) goto slow;
    if (sp[-1].w1 < count) store_w1(&sp[-1], sp[-1].w1 + 1);
    NEXT;
}
pick : {
    // A block by an integer inline; the other cases take the slow step.
    Cell* s = sp - 2;
    if (sp[-1].type() != TYPE_INTEGER || !actions::pick_inline(s, int32_t(sp[-1].w2), s)) goto pick_text;
    if (!is_plain(s->type())) goto abandon;
    --sp;
    NEXT;
}
pick_text:
    // A character of a string!, read as the slow step reads it; anything
    // else the slow step. (Apart from the block's case, so that its code
    // stays as short.)
    if (sp[-2].type() != TYPE_STRING || sp[-1].type() != TYPE_INTEGER || !apply_pick(sp - 2, sp - 1)) goto slow_here;
    --sp;
    NEXT;
slots_pick : {
    const Cell& index = base[in.b];
    *sp = base[in.a];
    if (index.type() != TYPE_INTEGER || !actions::pick_inline(sp, int32_t(index.w2), sp)) goto slots_pick_text;
    if (!is_plain(sp->type())) goto abandon;
    ++sp;
    NEXT;
}
slots_pick_text:
    // (as pick_text; the series is on top, as the failed pick left it)
    if (sp->type() != TYPE_STRING || base[in.b].type() != TYPE_INTEGER || !apply_pick(sp, base + in.b)) goto slow_here;
    ++sp;
    NEXT;
slot_pick_at : {
    const BlockRead r = block_at(base[in.a], in.b, sp);
    if (r == READ_OTHER) goto walk_here;
    if (r == READ_NOT_PLAIN) goto abandon;
    ++sp;
    NEXT;
}
pick_at : {
    const BlockRead r = block_at(sp[-1], in.b, sp - 1);
    if (r == READ_OTHER) goto walk_here;
    if (r == READ_NOT_PLAIN) goto abandon;
    NEXT;
}
pick_slot : {
    const Cell& index = base[in.b];
    if (index.type() != TYPE_INTEGER || !actions::pick_inline(sp - 1, int32_t(index.w2), sp - 1)) goto pick_slot_text;
    if (!is_plain(sp[-1].type())) goto abandon;
    NEXT;
}
pick_slot_text:
    // (as pick_text)
    if (sp[-1].type() != TYPE_STRING || base[in.b].type() != TYPE_INTEGER || !apply_pick(sp - 1, base + in.b))
        goto slow_here;
    NEXT;
type_of : {
    // (as the native: a type with no word of its own gives its datatype)
    const uint32_t t = sp[-1].type();
    if (t == TYPE_UNSET) goto abandon;
    if (in.a && t <= TYPE_ID_LIMIT && datatype::names[t].word.header) {
        sp[-1] = datatype::names[t].word;
        sp[-1].set_type(TYPE_WORD);
    } else {
        sp[-1] = datatype::cell(t);
    }
    NEXT;
}
test_type:
    if (sp[-1].type() == TYPE_UNSET) goto abandon;
    sp[-1] = logic::cell(sp[-1].type() == in.b);
    NEXT;
test_not:
    if (sp[-1].type() == TYPE_UNSET) goto abandon;
    sp[-1] = logic::cell(sp[-1].type() == TYPE_NONE || (sp[-1].type() == TYPE_LOGIC && sp[-1].w1 == 0));
    NEXT;
set_word:
    if (!objects::store_word(consts[in.b], sp[-1])) goto abandon;
    NEXT;
poke_call : {
    // (the block, the index and the value laid out as OP_POKE takes them;
    // any other series is change site b's call)
    if (sp[-3].type() != TYPE_BLOCK) [[unlikely]]
        goto change;
    const Cell value = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = sp[-3];
    sp[-3] = value;
    goto poke;
}
poke : {
    // (a block the run made needs no note; a map's key is stored at
    // no_cell; a block whose cells the run saved takes the slow step, as
    // does a poke refused, which abandons there)
    uint32_t flags;
    Cell* cell = objects::poke_target(sp[-2], sp[-1], &flags);
    if (!cell) [[unlikely]]
        goto no_cell;
    if (sp[-3].type() == TYPE_UNSET || (!(flags & series_flag::RUN_MADE) && !objects::note(cell))) goto abandon;
    *cell = sp[-3];
    sp -= 2;
    NEXT;
}
// A method's callee entered: a shared form whose frame is its arguments
// and the object's slot alone (no /local, no loop counters) at once.
#define ENTER_METHOD(callee, args, self, entry, field)                  \
    if (callee->shared && callee->slots == callee->argc + 1) [[likely]] { \
        frames[depth++] = Frame{pc, base, form};                        \
        form = callee;                                                  \
        base = args;                                                    \
        base[callee->argc] = self;                                      \
        sp = base + callee->slots;                                      \
        code = pc = callee->code.data();                                \
        consts = callee->consts.data();                                 \
    } else {                                                            \
        ENTER(callee, args, callee->shared ? self : none_value);        \
    }                                                                   \
    if (callee->shared) {                                               \
        selves[depth] = SelfEntry{entry};                               \
        if (callee->reads_texts) copy_series[depth] = entry->values[field].w3; \
    }
method : {
    // The object below the arguments, the function its field holds, and
    // the form noted for that function and object in this run; anything
    // else takes the slow step, which finds and checks the form and comes
    // back here (or abandons).
    const MethodSite& ms = form->methods[in.b];
    Cell* at = sp - ms.argc - 1;
    objects::Resolved* r;
    uint32_t field;
    Form* callee = method_callee(*form, ms, at, &r, &field);
    if (!callee) goto slow;
    if (depth >= limit || (!callee->open && !takes(*callee, at + 1)) || sp + callee->need >= end)
        goto abandon;
    const Cell self = *at;
    // (the arguments moved down over the object: one or two inline, not by
    // a library call)
    switch (ms.argc) {
        case 0:
            break;
        case 1:
            at[0] = at[1];
            break;
        case 2:
            at[0] = at[1];
            at[1] = at[2];
            break;
        default:
            std::memmove(at, at + 1, ms.argc * sizeof(Cell));
    }
    // (a shared form's object slot is the first after the frame, its
    // entry noted for the self instructions)
    ENTER_METHOD(callee, at, self, r, field);
    NEXT;
}
// A method found for the object in slot in.a (none found: the slow step),
// entered with the arguments where they are when it takes them and the
// stack has room.
#define CALL_METHOD_IN_SLOT(callee, args, entry, field)                                            \
    {                                                                                              \
        if (!callee) goto slow;                                                                    \
        if (depth >= limit || (!callee->open && !takes(*callee, args)) || sp + callee->need >= end) \
            goto abandon;                                                                          \
        const Cell self = base[in.a];                                                              \
        ENTER_METHOD(callee, args, self, entry, field);                                            \
        NEXT;                                                                                      \
    }
slot_method : {
    // The same for an object in a slot: the arguments stay where they are.
    const MethodSite& ms = form->methods[in.b];
    Cell* args = sp - ms.argc;
    objects::Resolved* r;
    uint32_t field;
    Form* callee = method_callee(*form, ms, base + in.a, &r, &field);
    CALL_METHOD_IN_SLOT(callee, args, r, field);
}
self_method : {
    // The same for the object whose entry is noted for the call.
    const MethodSite& ms = form->methods[in.b];
    Cell* args = sp - ms.argc;
    objects::Resolved* r = self_of(base[in.a], depth);
    if (!r) goto slow;
    uint32_t field;
    Form* callee = entry_callee(*form, ms, base + in.a, r, &field);
    CALL_METHOD_IN_SLOT(callee, args, r, field);
}
#undef CALL_METHOD_IN_SLOT
#undef ENTER_METHOD
call_slot : {
    // The function the slot holds must be the one prepared at the run's
    // entry (a run stores no function: any other value abandons).
    const SlotSite& s = form->slot_sites[in.b];
    Form* callee = s.callee;
    Cell* args = sp - s.argc;
    if (!same(base[in.a], s.fn) || depth >= limit || (!callee->open && !takes(*callee, args)) ||
        sp + callee->need >= end)
        goto abandon;
    ENTER(callee, args, none_value);
    NEXT;
}
#undef ENTER
self_of : {
    // (an object's self cell holds the object once it is made)
    const Cell& self = *context::self_cell(in.a != NO_SLOT ? base[in.a].w1 : consts[in.b].w1);
    if (self.type() != TYPE_OBJECT) goto abandon;
    *sp++ = self;
    NEXT;
}
own_text : {
    Cell c;
    if (!copy_text(form->text_places.data() + in.b, copy_series[depth], &c)) goto abandon;
    *sp++ = c;
    NEXT;
}
match_text : {
    // (as OP_MATCH compares a string constant; a text of wider units is
    // left to the interpreter)
    Cell c;
    if (!copy_text(form->text_places.data() + in.b, copy_series[depth], &c) || c.type() != TYPE_STRING)
        goto abandon;
    if (sp[-1].type() != TYPE_STRING) {
        *sp++ = false_value;
        NEXT;
    }
    const int equal = actions::equal_narrow_strings(sp - 1, &c, false);
    if (equal < 0) goto abandon;
    *sp++ = logic::cell(equal != 0);
    NEXT;
}
append : {
    // Into a block with room, noted and checked in this run; the slow step
    // notes, checks and grows.
    Cell* s = sp - 2;
    const uint32_t vt = sp[-1].type();
    // (A block value is spliced unless the append is /only: in.a.)
    if (s->type() != TYPE_BLOCK || vt == TYPE_UNSET) [[unlikely]]
        goto append_text;
    SeriesBuffer* b = buffer_of(s->w2);
    if (b->flags & series_flag::OWNED) goto abandon;
    if (!appended_checked || objects::code_run != objects::entry_id ||
        !appended_or_made(s->w2, b) || uint64_t(b->tail) + sizeof(Cell) > b->data_end() ||
        (is_any_block(vt) && !in.a))
        goto slow_here;
    std::memcpy(static_cast<void*>(b->tail_cell()), sp - 1, sizeof(Cell));
    b->tail += sizeof(Cell);
    store_w1(s, 0);  // (at its head; written whole: often the value returned)
    --sp;
    NEXT;
}
append_text : {
    // A char below 128 or a short 1-byte text into a 1-byte string noted or
    // made in this run, with room; the slow step takes the other strings.
    Cell* s = sp - 2;
    if (sp[-1].type() == TYPE_UNSET) goto abandon;
    if (s->type() != TYPE_STRING) goto slow_here;
    if (!appended_checked || objects::code_run != objects::entry_id || !appended_or_made(s->w2, buffer_of(s->w2)) ||
        !string::append_narrow_quick(s, sp - 1))
        goto slow_here;
    --sp;
    NEXT;
}
each_at : {
    Cell& s = base[in.a];
    const SeriesBuffer* b = buffer_of(s.w2);
    const uint32_t n = b->byte_count() >> 4;
    if (s.type() == TYPE_MAP) [[unlikely]] {
        // (a removed pair keeps its key, its value's header cleared)
        while (s.w1 + 1 < n && b->head_cell()[s.w1 + 1].header == 0) s.w1 += 2;
    }
    if (s.w1 >= n) pc = code + in.b;
    NEXT;
}
each_item : {
    const Cell& s = base[in.a];
    const SeriesBuffer* b = buffer_of(s.w2);
    const uint32_t i = s.w1 + in.b;
    Cell v = i < (b->byte_count() >> 4) ? b->head_cell()[i] : none_value;
    if (!is_plain(v.type())) goto abandon;
    v.clear_new_line();
    if (v.type() == TYPE_SET_WORD && s.type() == TYPE_MAP) v.set_type(TYPE_WORD);  // a word's key, stored as a set-word
    *sp++ = v;
    NEXT;
}
each_skip : {
    Cell& s = base[in.a];
    store_w1(&s, s.w1 + in.b);
    --sp;
    NEXT;
}
take_last : {
    // At or past the tail: none, nothing changed; else the slow step takes
    // (out of line: the take notes its block and cell).
    Cell* s = sp - 1;
    if (s->type() != TYPE_BLOCK) goto abandon;
    const SeriesBuffer* b = buffer_of(s->w2);
    if (b->flags & series_flag::OWNED) goto abandon;
    if (s->w1 < (b->byte_count() >> 4)) goto slow_here;
    *s = none_value;
    NEXT;
}
each_global : {
    // A global word noted in this run (found by its entry in global_hash),
    // or written through the log while it holds notes (a noted word too
    // when another took its entry: its note still puts back its value from
    // before the run, after the log's); any other write takes the slow step.
    const Cell& w = consts[in.b];
    if (global_found(w.w3)) [[likely]] {
        Cell* dst = context::global_value(w.w3);
        if (!dst || !objects::replaceable(*dst) || sp[-1].type() == TYPE_UNSET) goto abandon;
        *dst = sp[-1];
    } else if (objects::write_count != 0) {
        if (!objects::store_word(w, sp[-1])) goto abandon;
    } else {
        goto slow_here;
    }
    if (in.a) base[in.a - 1] = sp[-1];
    NEXT;
}
reduce : {
    // The values on top into a new block made at their number, where the
    // allocation cannot collect; the slow step makes it otherwise, and a
    // block asked with room (a collect's).
#ifndef KIV_GC_TORTURE
    if (in.b) goto slow_here;
    const uint32_t n = in.a;
    const uint32_t size = n ? n * uint32_t(sizeof(Cell)) : uint32_t(sizeof(Cell));
    if (size + BUFFER_OVERHEAD >= memory::record.big_threshold) goto slow;
    const Off node = memory::frame_series_quick(size, sizeof(Cell));
    if (!node) goto slow;
    SeriesBuffer* b = buffer_of(node);
    sp -= n;
    Cell* into = b->head_cell();
    for (uint32_t i = 0; i < n; ++i) {
        copy_cell_flat(&sp[i], &into[i]);
    }
    b->tail = b->head + n * uint32_t(sizeof(Cell));
    block::box(sp++, node);
    NEXT;
#else
    goto slow;
#endif
}

no_cell:
    // A map's key (`m/:k: v`); any other refused poke takes the slow step.
    if (sp[-2].type() != TYPE_MAP) goto slow;
    m = Machine{pc, sp, base, form, depth};
    if (!map_store(m, sp - 2, sp - 1, sp - 3)) goto abandon;
    sp -= 2;
    NEXT;
slow:
    m = Machine{pc, sp, base, form, depth};
    return EXIT_SLOW;
slow_here: __attribute__((cold));
    // A slow step that only replaces values on top or writes what its
    // instruction names (append, form, put, take, a routine's gathered
    // answer, a pick the inline case leaves, a global loop word's noted
    // store), made from here rather than after leaving the loop and
    // entering it again: the machine is kept in m and read
    // back after the call, as for a native's call, so that no value of the
    // loop lives across it. A failed step leaves the loop as a slow step's
    // failure would (run_form catches the certain errors of attempt).
    m = Machine{pc, sp, base, form, depth};
    if (!slow_step(m)) return EXIT_FAILED;
    sp = m.sp;
    NEXT;
walk_here: __attribute__((cold));
    // A walk over a series (index?, head, back ..., next and tail? of text,
    // a character at a constant index), answered without the slow step's
    // tests; as slow_here, the machine kept in m across the call.
    m = Machine{pc, sp, base, form, depth};
    if (!walk_step(m)) goto slow_here;
    sp = m.sp;
    NEXT;
rare_branch: __attribute__((cold));
    rare_branch_taken = true;
abandon:
    m.form = form;
    return EXIT_ABANDON;
commit:
    return EXIT_COMMIT;
}
#undef NEXT

// The run's cells a collection must see: values up to this top while an
// allocation of the run may collect (null otherwise). Every cell below the
// machine's top holds a value then: the slots of each call are filled as it
// starts (its arguments, /local's cells, its loop counters none).
Cell* collecting_top = nullptr;
void mark_run_values() {
    if (!collecting_top) return;
    collector::mark_cells(values, collecting_top);
    collector::mark_cells(appended_cells, appended_cells + appended_count);
    collector::mark_cells(global_old, global_old + global_count);
    collector::mark_cells(saved_blocks, saved_blocks + saved_count);
    collector::mark_cells(saved_text_cells, saved_text_cells + saved_text_count);
    collector::mark_cells(journal, journal + journal_used);
    collector::mark_cells(added_maps, added_maps + added_count);
    collector::mark_cells(counted_maps, counted_maps + counted_count);
}

// While an allocation of the run may collect: the run's values up to `top`
// marked by the collector.
struct Top {
    Top(Cell* top) {
        static bool registered = false;
        if (!registered) {
            collector::register_marker(mark_run_values);
            collector::set_mark_end(forget_freed_blocks);
            registered = true;
        }
        collecting_top = top;
    }
    ~Top() { collecting_top = nullptr; }
};

// A run whose log of writes holds notes (by address) may not collect: its
// allocations are made with collection paused instead, so long as no
// collection is owed yet, or the heap has grown less than OWED_SLACK since
// one was (a loop's pass under way then ends, and its run is committed
// and collects). A run that would allocate past that is given up: the
// memory a paused run takes stays bounded.
constexpr uint64_t OWED_SLACK = uint64_t(4) << 20;
inline bool may_allocate_paused() {
    return !memory::collection_owed || memory::record.total < memory::owed_total + OWED_SLACK;
}
// The natives a run calls allocate with collection paused: a collection
// they leave owed is made before the run's next such call while its log
// of writes is empty (its values marked, the objects it met found again
// after), as the interpreter makes one after each native. A long run that
// makes a block on every pass then keeps to the memory the interpreter's
// loop would.
[[gnu::noinline]] void collect_owed_in_run(Cell* top) {
    if (objects::write_count != 0 || !memory::collection_allowed()) return;
    {
        Top t(top);
        memory::collect_owed_slow();
    }
    objects::begin();
}
// The block of `node` grown by `grow` while the log of writes holds notes:
// collection paused, so only the block's own buffer moves, and the notes of
// its cells follow them to the new buffer.
template <class Grow>
void grow_noted(Off node, Grow&& grow) {
    const SeriesBuffer* b = buffer_of(node);
    const uintptr_t from = uintptr_t(arena::ptr(b->data_start())), to = uintptr_t(arena::ptr(b->data_end()));
    const uintptr_t head = uintptr_t(b->head_cell());
    {
        memory::CollectionPause pause;
        grow();
    }
    // (a buffer with room grows in place: nothing moved, no note to follow)
    const uintptr_t moved = uintptr_t(buffer_of(node)->head_cell());
    if (moved != head) follow_moved_cells(from, to, head, moved);
}

// OP_REDUCE's block made by the allocator's ordinary entry, which may
// collect: the run's values are marked (and stay where they are, in the
// machine's own array); the objects it met are found anew after it, as
// their buffers may have moved. A run that wrote cells in place is
// abandoned first: its log notes them by address.
[[gnu::noinline]] bool reduce_slow(Machine& m, uint32_t n, uint32_t room) {
    const uint32_t cells = std::max({n, room, 1u});
    Off node;
    if (objects::write_count != 0) {
        if (!may_allocate_paused()) return false;
        memory::CollectionPause pause;
        node = memory::alloc_cells(cells);
    } else {
        {
            Top top(m.sp);
            node = memory::alloc_cells(cells);
        }
        objects::begin();
    }
    SeriesBuffer* b = buffer_of(node);
    Cell* sp = m.sp - n;
    Cell* into = b->head_cell();
    for (uint32_t i = 0; i < n; ++i) {
        copy_cell_flat(&sp[i], &into[i]);
    }
    b->tail = b->head + n * uint32_t(sizeof(Cell));
    block::box(sp, node);
    m.sp = sp + 1;
    note_run_made(node);  // (a new block: appends to it need no note)
    return true;
}

// OP_APPEND's block noted and checked against the run's code, the value
// appended; a full buffer grows as append grows it, which may collect (a
// run with pending writes is abandoned first, as for reduce_slow).
constexpr uint32_t MAX_APPEND_CELLS = 1u << 24;
// A block whose length the run changes (an append, a take) noted with its
// length before the run's first change, and it and the blocks noted before
// checked against the run's code; false when the run must be abandoned.
bool note_length(Off node, uint32_t type = TYPE_BLOCK) {
    if (objects::run_code(node)) return false;
    if (!appended_checked) {
        for (uint32_t i = 0; i < appended_count; ++i)
            if (objects::run_code(appended[i].node)) return false;
        appended_checked = true;
    }
    if (!appended_or_made(node, buffer_of(node))) {
        if (appended_count == MAX_APPENDED) return false;
        const SeriesBuffer* b = buffer_of(node);
        appended[appended_count] = Appended{node, b->tail - b->head};
        appended_cells[appended_count++] = whole_cell(type, 0, node, 0);
        buffer_of(node)->flags |= series_flag::RUN_APPENDED;
    }
    return true;
}

// The unit of a string the run did not make stays as it is, so that setting
// its tail back undoes an append: true when the value's text needs no wider
// unit (the append rule keeps a 1-byte string for 0-127 alone).
bool keeps_unit(const SeriesBuffer* b, const Cell* v) {
    const uint32_t unit = b->unit();
    const uint32_t t = v->type();
    if (t == TYPE_CHAR) return string::append_unit(v->w2) <= unit;
    if (is_any_string(t)) {
        const SeriesBuffer* sb = buffer_of(v->w2);
        if (unit > 1) return sb->unit() <= unit;
        if (sb->unit() != 1) return false;
        const uint8_t* p = sb->head_ptr() + std::min(v->w1, sb->byte_count());
        const uint8_t* end = sb->head_ptr() + sb->byte_count();
        for (; p < end; ++p)
            if (*p >= 0x80) return false;
        return true;
    }
    // (the text of these is ASCII)
    return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_LOGIC || t == TYPE_NONE;
}

// OP_APPEND to a string: a char, a text, a number, a logic or none
// appended as append makes it (string::insert). A string the run did not
// make is noted (its length put back by an abandoned run) and must keep
// its unit (keeps_unit); an owned one, or any other value, is the
// interpreter's. A growth allocates as append_slow's does.
[[gnu::noinline]] bool append_text_slow(Machine& m) {
    Cell* s = m.sp - 2;
    Cell* v = m.sp - 1;
    const uint32_t t = v->type();
    const Off node = s->w2;
    const SeriesBuffer* b = buffer_of(node);
    if (b->flags & series_flag::OWNED) return false;
    if (!(t == TYPE_CHAR || is_any_string(t) || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_LOGIC ||
          t == TYPE_NONE))
        return (b->flags & series_flag::RUN_MADE) && change_slow(m);  // (a block's values, a pair ...)
    if (!(b->flags & series_flag::RUN_MADE) && (!note_length(node, TYPE_STRING) || !keeps_unit(b, v)))
        return false;
    if (!string::append_narrow_quick(s, v)) {
        if (objects::write_count != 0 && !may_allocate_paused()) return false;
        try {
            if (objects::write_count != 0) {
                memory::CollectionPause pause;
                (void)string::insert(s, v, -1, false, 1, true);
            } else {
                {
                    Top top(m.sp);
                    (void)string::insert(s, v, -1, false, 1, true);
                }
                objects::begin();
            }
        } catch (const RaisedError&) {
            return false;
        }
    }
    m.sp -= 1;
    return true;
}

[[gnu::noinline]] bool append_slow(Machine& m) {
    Cell* s = m.sp - 2;
    if (m.sp[-1].type() == TYPE_UNSET) return false;
    if (s->type() == TYPE_STRING) return append_text_slow(m);
    if (s->type() != TYPE_BLOCK) {
        // Other text the run made (a file!, a tag! ...): the call, as
        // append's OP_CHANGE makes it.
        if (!is_any_string(s->type())) return false;
        return change_slow(m);
    }
    const Off node = s->w2;
    if (!note_length(node)) return false;
    // A block value is spliced (its values appended) unless the append is
    // /only: insert's case, as a value too large for the room is.
    const bool splice = is_any_block(m.sp[-1].type()) && m.pc[-1].a == 0;
    if (splice || !block::append_cell_in_room(s, m.sp - 1)) {
        if ((buffer_of(node)->byte_count() >> 4) >= MAX_APPEND_CELLS) return false;
        if (objects::write_count != 0) {
            if (!may_allocate_paused()) return false;
            grow_noted(node, [&] { (void)block::insert(s, m.sp - 1, -1, m.pc[-1].a != 0, 1, true); });
        } else {
            {
                Top top(m.sp);
                (void)block::insert(s, m.sp - 1, -1, m.pc[-1].a != 0, 1, true);
            }
            objects::begin();
        }
    }
    m.sp -= 1;
    return true;
}

// The `argc` arguments on top of the machine's stack of a native's call
// (OP_NATIVE, OP_CHANGE), a collection owed made first; null when one is
// of a type `accept` does not allow for it.
[[gnu::always_inline]] inline Cell* call_args(Machine& m, uint32_t argc, const uint64_t* accept) {
    if (memory::collection_owed) [[unlikely]]
        collect_owed_in_run(m.sp);
    Cell* args = m.sp - argc;
    // (the usual counts tested together, without a loop's branches)
    uint64_t fits = 1;
    switch (argc) {
        case 3:
            fits &= accept[2] >> args[2].type();
            [[fallthrough]];
        case 2:
            fits &= accept[1] >> args[1].type();
            [[fallthrough]];
        case 1:
            fits &= accept[0] >> args[0].type();
            [[fallthrough]];
        case 0:
            break;
        default:
            for (uint32_t i = 0; i < argc; ++i) fits &= accept[i] >> args[i].type();
    }
    return fits & 1 ? args : nullptr;
}

// A copy or a made series or map is new: appends, stores and changes in
// place to it need no note.
inline void note_made_value(const Cell& value) {
    if (value.type() == TYPE_BLOCK || value.type() == TYPE_MAP || is_any_string(value.type())) note_run_made(value.w2);
}
inline void note_if_made(const Cell& fn, const Cell& value) {
    if (fn.type() == TYPE_ACTION && (fn.w1 == ACT_COPY || fn.w1 == ACT_MAKE)) note_made_value(value);
}

// quick_answer's copies and changes of case, which may allocate: nothing
// collects during them, an error leaves the call to the interpreter.
[[gnu::noinline]] bool quick_made(Quick quick, Cell* args) {
    memory::CollectionPause pause;
    try {
        if (quick == QUICK_MAKE) {
            if (!actions::make_in_place(args)) return false;
            note_run_made(args->w2);  // (as note_if_made: a series or a map's pairs)
            return true;
        }
        if (quick == QUICK_COPY) {
            if (!actions::copy_in_place(args)) return false;
            note_made_value(*args);
            return true;
        }
        return natives::change_case_in_place(args, quick == QUICK_UPPER);
    } catch (const RaisedError&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// and, or, xor and the shifts of two integers (QUICK_AND to
// QUICK_SHIFT_LOGICAL), as integer!'s actions and shift answer them
// (integer::shifted). (Out of line: the callers' own code stays as small
// as before.)
[[gnu::noinline]] bool quick_bits(Quick quick, Cell* args) {
    if (args[1].type() != TYPE_INTEGER) return false;
    const int32_t a = int32_t(args[0].w2), b = int32_t(args[1].w2);
    int32_t r;
    switch (quick) {
        case QUICK_AND:
            r = a & b;
            break;
        case QUICK_OR:
            r = a | b;
            break;
        case QUICK_XOR:
            r = a ^ b;
            break;
        default:
            r = integer::shifted(a, b, quick == QUICK_SHIFT_LEFT, quick == QUICK_SHIFT_LOGICAL);
            break;
    }
    args[0] = integer::cell(r);
    return true;
}

// The integer tests and choices (QUICK_EVEN to QUICK_MAX) on integers, as
// the natives and integer!'s actions answer them, and quick_bits; false for
// any other value. (min and max of two integers: the first unless the
// comparison puts the second before or after it, as max_min does.)
inline bool quick_integer_answer(Quick quick, Cell* args) {
    if (args[0].type() != TYPE_INTEGER) return false;
    const int32_t a = int32_t(args[0].w2);
    switch (quick) {
        case QUICK_EVEN:
            if (datatype::lookup<ACT_EVEN_Q>(TYPE_INTEGER) != &integer::even_q) return false;
            args[0] = logic::cell((a & 1) == 0);
            return true;
        case QUICK_ODD:
            if (datatype::lookup<ACT_ODD_Q>(TYPE_INTEGER) != &integer::odd_q) return false;
            args[0] = logic::cell((a & 1) != 0);
            return true;
        case QUICK_ZERO:
            args[0] = logic::cell(a == 0);
            return true;
        case QUICK_POSITIVE:
            args[0] = logic::cell(a > 0);
            return true;
        case QUICK_NEGATIVE:
            args[0] = logic::cell(a < 0);
            return true;
        case QUICK_MIN:
        case QUICK_MAX: {
            if (args[1].type() != TYPE_INTEGER) return false;
            const int32_t b = int32_t(args[1].w2);
            if (quick == QUICK_MIN ? b < a : a < b) args[0] = args[1];
            return true;
        }
        default:
            return quick_bits(quick, args);
    }
}

// A site's call answered in place (Quick), its value in args[0], as the
// callee's entry answers it; false, with nothing changed, when the call
// must be made (other values, or an error: the interpreter raises it). A
// copy is noted as made by the run.
[[gnu::always_inline]] inline bool quick_answer(Quick quick, Cell* args) {
    if (integer_quick(quick)) return quick_integer_answer(quick, args);
    // (a search: nothing in it can fail, run code or allocate)
    // (a charset's test, or a block's integer: each answers its own type only)
    if (quick == QUICK_FIND || quick == QUICK_FIND_CASE)
        return actions::find_text_in_place(args, args + 1, quick == QUICK_FIND_CASE) ||
               (quick == QUICK_FIND && (args->type() == TYPE_BITSET ? actions::find_bit_in_place(args, args + 1)
                                                                     : actions::find_integer_in_place(args, args + 1)));
    if (quick == QUICK_MAKE) return args[0].type() == TYPE_DATATYPE && quick_made(quick, args);
    if (quick == QUICK_TO) {
        if (args[0].type() != TYPE_DATATYPE || !actions::to_number_inline(args[0].w1, args + 1)) return false;
        args[0] = args[1];
        return true;
    }
    // (text, or a binary! or block! copied: anything else takes the call at once)
    const uint32_t t = args->type();
    if (!is_any_string(t) && !(quick == QUICK_COPY && (t == TYPE_BINARY || t == TYPE_BLOCK))) return false;
    return quick_made(quick, args);
}

// OP_NATIVE: the call made as code makes it, its arguments of the types
// the site allows; its value replaces them. An error abandons the run (the
// interpreter raises it); nothing collects during the call.
[[gnu::noinline]] bool native_slow(Machine& m) {
    const NativeSite& site = m.form->natives[m.pc[-1].b];
    Cell* args = call_args(m, site.argc, site.accept);
    if (!args) return false;
    if (site.quick != QUICK_NONE && quick_answer(site.quick, args)) {
        m.sp = args + 1;
        return true;
    }
    if (site.fn.type() == TYPE_ACTION && site.fn.w1 == ACT_MAKE && !callouts::pure_make(args)) return false;
    if (site.fn.type() == TYPE_ACTION && site.fn.w1 == ACT_TO && !callouts::pure_to(args)) return false;
    // (a draw the run's giving up would take back: see execute_run)
    if (site.fn.type() == TYPE_ACTION && site.fn.w1 == ACT_RANDOM && random::place_depth() != 1) return false;
    if (site.fn.type() == TYPE_ACTION && site.fn.w1 == ACT_SELECT && args[0].type() == TYPE_MAP) {
        // select's own case for a map: one look-up, nothing allocated
        if (!map_read(args, args + 1, args)) return false;
        m.sp = args + 1;
        return true;
    }
    Cell value;
    if (!detail::call_native_plain(site.fn, &site.word, args, site.argc, &value) || !is_plain(value.type()))
        return false;
    note_if_made(site.fn, value);
    *args = value;
    m.sp = args + 1;
    return true;
}

// The value of the block! (not a hash!: the interpreter's) after the word
// `key` (any word of its spelling), as a path's step reads it (`r/name`:
// block::eval_path), in *out; false when that is not plain data.
bool block_word_read(const Cell* blk, const Cell* key, Cell* out) {
    const Cell* v = block::cells_find_word(blk, key, false);
    if (!is_plain(v->type())) return false;
    *out = *v;
    return true;
}

// The field instructions on a value that is not an object whose field can
// be read or written in place: a map's key of the field's word read or
// stored, as `m/:k` and `m/:k: v` read and store it, a block's value after
// the word read; anything else abandons.
[[gnu::noinline]] bool keyed_field_slow(Machine& m) {
    const Instr& in = m.pc[-1];
    Cell* sp = m.sp;
    const Cell* key = &m.form->fields[in.b].element;
    switch (in.op) {
        case OP_FIELD:
            if (sp[-1].type() == TYPE_BLOCK) return block_word_read(sp - 1, key, sp - 1);
            return sp[-1].type() == TYPE_MAP && map_read(sp - 1, key, sp - 1);
        case OP_SLOT_FIELD:
            if (m.base[in.a].type() == TYPE_BLOCK) {
                if (!block_word_read(m.base + in.a, key, sp)) return false;
            } else if (m.base[in.a].type() != TYPE_MAP || !map_read(m.base + in.a, key, sp)) {
                return false;
            }
            m.sp = sp + 1;
            return true;
        case OP_SET_FIELD:
            if (sp[-1].type() != TYPE_MAP || !map_store(m, sp - 1, key, sp - 2)) return false;
            m.sp = sp - 1;
            return true;
        default:
            return m.base[in.a].type() == TYPE_MAP && map_store(m, m.base + in.a, key, sp - 1);
    }
}

// OP_GATHER: the answer of routine entry `id` from the n values on top,
// made with collection paused (a collection owed is made first, as before
// a native's call); none abandons the run, and so would an error.
[[gnu::noinline]] bool gather_slow(Machine& m, uint32_t n, uint32_t id) {
    if (memory::collection_owed) [[unlikely]]
        collect_owed_in_run(m.sp);
    Cell* values = m.sp - n;
    Cell value;
    try {
        memory::CollectionPause pause;
        if (!routine::gathered_of(id)(values, n, &value)) return false;
    } catch (const RaisedError&) {
        return false;
    }
    if (is_series(value.type())) note_run_made(value.w2);
    *values = value;
    m.sp = values + 1;
    return true;
}

// Whether the block of an object site holds the cells the form was
// made from (its set-words bound anywhere: each make binds them to its
// object).
bool block_holds(const ObjectSite& site) {
    const uint32_t count = uint32_t(site.cells.size());
    const SeriesBuffer* b = buffer_of(site.block_node);
    if ((b->byte_count() >> 4) != uint64_t(site.block_index) + count) return false;
    const Cell* cells = b->head_cell() + site.block_index;
    // (the copy noted with the bindings the last make here gave: the same
    // bytes unless something else has made from the block since)
    if (count == 0 ||
        std::memcmp(static_cast<const void*>(cells), site.cells.data(), size_t(count) * sizeof(Cell)) == 0)
        return true;
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Cell c = cells[i];
        if (next < site.layout.places.size() && site.layout.places[next] == i) {
            c.w1 = site.cells[i].w1;
            c.w3 = site.cells[i].w3;
            ++next;
        }
        if (!same(c, site.cells[i])) return false;
    }
    return true;
}

// The layout of a make whose prototype word now holds an object of another
// word table (made anew, say): taken when the block's set-words and
// selectors keep their places in it, so that the values' code, which
// reads none of the object's words, stays the form's.
bool new_layout(ObjectSite& site, const Cell* proto, const Cell& block) {
    object::ValuesLayout fresh;
    if (!object::values_layout(proto, &block, MAX_OBJECT_VALUES, &fresh) || fresh.places != site.layout.places ||
        fresh.selectors.size() != site.layout.selectors.size())
        return false;
    for (size_t k = 0; k < fresh.selectors.size(); ++k)
        if (fresh.selectors[k].place != site.layout.selectors[k].place ||
            fresh.selectors[k].element != site.layout.selectors[k].element)
            return false;
    site.layout = std::move(fresh);
    return true;
}

// OP_MAKE_OBJECT: the prototype on top replaced by its copy for the block's
// values, while the block holds its cells and the prototype has the layout
// found then; anything else, or an error, abandons the run.
// OP_MAKE_OBJECT_SET: the values stored into the copy under them (the block
// checked again: a value's code may have changed it or bound it elsewhere);
// an unset value (make's need-value) abandons.
[[gnu::noinline]] bool make_object_slow(Machine& m, const Instr& in) {
    ObjectSite& site = m.form->objects_made[in.b];
    if (!block_holds(site)) return false;
    const Cell block{TYPE_BLOCK, site.block_index, site.block_node, 0};
    Cell* args = m.sp - in.a;
    if (in.op == OP_MAKE_OBJECT_SET) {
        for (uint32_t i = 1; i < in.a; ++i)
            if (args[i].type() == TYPE_UNSET) return false;
        // The interpreter stores each value through its set-word as it finds
        // it then: a value whose code made another object from this block
        // (a recursive call) or bound it elsewhere left the set-words bound
        // there, and the later values go there. Only set-words still bound
        // to the copy are stored here.
        const Cell* cells = buffer_of(site.block_node)->head_cell() + site.block_index;
        for (const uint32_t place : site.layout.places)
            if (cells[place].w1 != args->w1) return false;
        object::store_values(args, site.layout, args + 1);
        m.sp = args + 1;
        return true;
    }
    const bool literal = args->type() == TYPE_DATATYPE;
    if (literal ? args->w1 != TYPE_OBJECT
                : !object::fits_values_layout(args, &block, &site.layout) && !new_layout(site, args, block))
        return false;
    if (memory::collection_owed) [[unlikely]]
        collect_owed_in_run(m.sp);
    try {
        memory::CollectionPause pause;
        if (literal)
            object::make_for_values(&block, site.layout, args);
        else
            object::copy_for_values(args, &block, site.layout, args);
    } catch (const RaisedError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t k = 0; k < site.layout.places.size(); ++k) {
        Cell& c = site.cells[site.layout.places[k]];
        c.w1 = args->w1;
        c.w3 = site.layout.fields[k];
    }
    return true;
}

// OP_MATCH for a value of the constant's type other than an integer:
// equal as switch compares, by the compare action; an error (none such for
// two values of one plain type) abandons the run.
[[gnu::noinline]] bool match_slow(Machine& m) {
    Cell value = m.sp[-1];
    Cell c = m.form->consts[m.pc[-1].b];
    bool equal;
    try {
        memory::CollectionPause pause;
        equal = actions::compare(&value, &c, COMP_EQUAL);
    } catch (const RaisedError&) {
        return false;
    }
    *m.sp++ = logic::cell(equal);
    return true;
}

// OP_TAKE_LAST's block noted and checked against the run's code (execute
// checked its type and that it has a value to take), the cell taken noted
// in the log of writes: an append after the take in the same run may
// overwrite it, and an abandoned run puts back both the length and the cell.
[[gnu::noinline]] bool take_last_slow(Machine& m) {
    Cell* s = m.sp - 1;
    if (!note_length(s->w2)) return false;
    SeriesBuffer* b = buffer_of(s->w2);
    Cell* last = b->head_cell() + (b->byte_count() >> 4) - 1;
    if (!is_plain(last->type()) || !note_block_cell(s->w2, b->flags, last)) return false;
    *s = *last;
    b->tail -= sizeof(Cell);
    return true;
}

// Before remove/key on a map (OP_CHANGE): the key cell's index of the
// entry the call will remove in *removed (-1: no entry is live for the
// key); unless the map is one the run made, that entry's value cell noted
// in the log of writes and its map given a place in the list of counted
// maps (count_live), *counted set. False (the run abandoned) for a map
// whose pairs have an owner, or when a list is full.
bool removal_noted(const Cell& map, const Cell& key, int32_t* removed, bool* counted) {
    if (buffer_of(map.w2)->flags & series_flag::OWNED) return false;
    {
        // (a table hashed by node addresses may make its buckets again)
        memory::CollectionPause pause;
        *removed = hashtable::live_key_position(map.w3, &key, false);
    }
    *counted = false;
    if (*removed < 0 || (buffer_of(map.w2)->flags & series_flag::RUN_MADE)) return true;
    if (!count_live(map, 0) || !objects::note(buffer_of(map.w2)->head_cell() + *removed + 1)) return false;
    *counted = true;
    return true;
}

// A removal from a block in a form moves the cells before it and the head
// (as the actions' own cut does) only with more cells than this after it.
constexpr uint32_t HEAD_MOVE_CELLS = 32;

// remove (QUICK_REMOVE) or take (QUICK_TAKE) without refinements of the
// value at a block's position (a block! without an owner, its cells saved
// or the run's), made in place as the actions make it (series::remove,
// block::take): the cells after it moved down, or those before it moved
// up with the head; the value taken (none at the tail) or the block into
// *args. False, with nothing changed, for a value taken that is not plain
// data, or when the block's actions are not those.
inline bool change_in_place(Quick quick, Cell* args) {
    if (quick == QUICK_REMOVE ? datatype::lookup<ACT_REMOVE>(TYPE_BLOCK) != &series::remove
                              : datatype::lookup<ACT_TAKE>(TYPE_BLOCK) != &block::take)
        return false;
    SeriesBuffer* b = buffer_of(args->w2);
    const uint32_t length = b->byte_count() >> 4;
    const uint32_t at = args->w1;
    if (at >= length) {
        if (quick == QUICK_TAKE) *args = none_value;
        return true;
    }
    Cell* cell = b->head_cell() + at;
    const Cell value = *cell;
    if (quick == QUICK_TAKE && !is_plain(value.type())) return false;
    if (length - at > HEAD_MOVE_CELLS && at < length - at - 1 && (at == 0 || objects::write_count == 0)) {
        // Fewer cells before the position than after it, and many after:
        // those before move up and the head after them, as the actions'
        // own cut does (a long queue taken from its head costs nothing per
        // value; a short one is moved down, which keeps its buffer's room
        // at its tail, where it grows). Only where no note must
        // follow a cell that moved (a walk of the run's notes at each
        // removal costs more than the move it spares): the cells from the
        // position on are the run's or saved, none noted, and those before
        // it are none or unnoted.
        series::cut_by_head(b, at * uint32_t(sizeof(Cell)), uint32_t(sizeof(Cell)));
    } else {
        std::memmove(static_cast<void*>(cell), cell + 1, size_t(length - at - 1) * sizeof(Cell));
        b->tail -= uint32_t(sizeof(Cell));
    }
    if (quick == QUICK_TAKE) *args = value;
    return true;
}

// The first index of a block OP_CHANGE's action may move or replace a
// cell at: its position, the tail for append, the index poke names (its
// second argument, a fixed one: the code gives it in its layout's place).
uint32_t first_changed(const ChangeSite& site, const Cell& series, const Cell* args) {
    const uint32_t length = buffer_of(series.w2)->byte_count() >> 4;
    const uint32_t at = std::min(series.w1, length);
    if (site.fn.type() != TYPE_ACTION) return at;
    if (site.fn.w1 == ACT_APPEND) return length;
    if (site.fn.w1 != ACT_POKE) return at;
    if (args[1].type() != TYPE_INTEGER) return 0;
    const int64_t index = int32_t(args[1].w2);
    const int64_t place = at + (index > 0 ? index - 1 : index);
    return place < 0 ? 0 : uint32_t(std::min<int64_t>(place, length));
}

// OP_CHANGE: the callee called as code calls it, its arguments of the
// types the site allows and laid out as the path's call lays them out.
// Each block it changes is one the run made, or one it saved from the
// first index the change may touch; none a form of the run was made from
// (the interpreter would evaluate the changed code) or one with an owner
// (its change hook runs Kiv code). Text it changes has no owner, and is
// text the run made (an abandoned run leaves it unreachable) or text saved
// before its first change (text_writable); any other
// series abandons, and so does any other value an action would change
// (uppercase of a char or a routine given no series changes nothing). Its
// value replaces the arguments. An error abandons the run (the
// interpreter raises it, from the series as they were); nothing collects
// during the call.
[[gnu::noinline]] bool change_slow(Machine& m) {
    const ChangeSite& site = m.form->changes[m.pc[-1].b];
    Cell* args = call_args(m, site.argc, site.accept);
    if (!args) return false;
    if (site.answered && quick_answer(site.quick, args)) {
        m.sp = args + 1;
        return true;
    }
    // A map's entry remove/key removes: its key cell's index (-1: none),
    // counted (count_live) unless the map is the run's.
    int32_t removed = -1;
    bool counted = false;
    if (site.map_key >= 0 && args[0].type() == TYPE_MAP) {
        if (!removal_noted(args[0], args[site.map_key], &removed, &counted)) return false;
        if (site.argc == 2 && datatype::lookup<ACT_REMOVE>(TYPE_MAP) == &map::remove) {
            // (as map::remove: the entry's value cell cleared, the map's live keys one fewer; the map the value)
            if (removed >= 0) {
                buffer_of(args[0].w2)->head_cell()[removed + 1].header = 0;
                --hashtable::record(args[0].w3)->live;
                if (counted) (void)count_live(args[0], -1);
            }
            m.sp = args + 1;
            return true;
        }
    }
    // The blocks changed, and where their buffers' cells lie before the call.
    uintptr_t from[2], to[2], head[2];
    bool blocks[2] = {false, false};
    for (uint32_t i = 0; i < site.targets; ++i) {
        const uint32_t t = args[i].type();
        if (t != TYPE_BLOCK) {
            if (t == TYPE_MAP && i == 0 && site.map_key >= 0) {
                // (its entry noted above)
            } else if (is_any_string(t)) {
                if (!text_writable(args[i].w2)) return false;
            } else if (is_series(t) || site.fn.type() == TYPE_ACTION) {
                return false;
            }
            continue;
        }
        blocks[i] = true;
        const Off node = args[i].w2;
        const SeriesBuffer* b = buffer_of(node);
        if (b->flags & series_flag::OWNED) return false;
        if (!(b->flags & series_flag::RUN_MADE)) {
            // (checked at each change: the run's code may grow, by the forms it calls by method)
            if (objects::run_code(node)) return false;
            if (!save_block(node, first_changed(site, args[i], args))) return false;
        }
        from[i] = uintptr_t(arena::ptr(b->data_start()));
        to[i] = uintptr_t(arena::ptr(b->data_end()));
        head[i] = uintptr_t(b->head_cell());
    }
    // (text the run made or saved, without an owner: checked above)
    if ((site.quick == QUICK_UPPER || site.quick == QUICK_LOWER) && quick_answer(site.quick, args)) {
        m.sp = args + 1;
        return true;
    }
    if (site.quick == QUICK_POKE && args[1].type() == TYPE_INTEGER &&
        actions::poke_char_in_place(args, int32_t(args[1].w2), args + 2)) {
        args[0] = args[2];  // (poke's value)
        m.sp = args + 1;
        return true;
    }
    if (site.quick >= QUICK_REMOVE && blocks[0] && change_in_place(site.quick, args)) {
        m.sp = args + 1;
        return true;
    }
    const Cell changed[2] = {args[0], args[site.targets > 1 ? 1 : 0]};
    Cell value;
    if (!detail::call_native_plain(site.fn, &site.word, args, site.cells, &value, site.refs, site.place, site.argc) ||
        !is_plain(value.type()))
        return false;
    // The notes of cells below a block's saved ones follow a buffer that
    // grew or a head that moved.
    for (uint32_t i = 0; i < site.targets && objects::write_count; ++i) {
        if (!blocks[i]) continue;
        const uintptr_t moved = uintptr_t(buffer_of(changed[i].w2)->head_cell());
        if (moved != head[i]) follow_moved_cells(from[i], to[i], head[i], moved);
    }
    // (the entry counted out: its header cleared by the call; the map's entry in the list made above)
    if (counted && buffer_of(changed[0].w2)->head_cell()[removed + 1].header == 0)
        (void)count_live(changed[0], -1);
    note_if_made(site.fn, value);
    *args = value;
    m.sp = args + 1;
    return true;
}

// A set-path's poke of a string! without an owner (the run's, or saved
// first: text_writable), by an integer index (`t/:i: c`), as the string's
// path pokes it; false when it raises an error (the interpreter raises it,
// the text put back with the run's other writes).
bool poke_text(Cell* value, const Cell& series, const Cell& index) {
    if (series.type() != TYPE_STRING || index.type() != TYPE_INTEGER || value->type() == TYPE_UNSET ||
        !text_writable(series.w2))
        return false;
    if (actions::poke_char_in_place(&series, int32_t(index.w2), value)) return true;
    return detail::without_raising([&] {
        Cell s = series, i = index, v = *value;
        return actions::poke(&s, int32_t(i.w2), &v, &i).code == UNWIND_NONE;
    });
}

// OP_POKE refused by execute: the poke of a block whose cells the run
// saved (noted only below them), or of a string (poke_text); any other
// refusal abandons the run.
[[gnu::noinline]] bool poke_slow(Machine& m) {
    const Cell& s = m.sp[-2];
    if (s.type() == TYPE_STRING) {
        if (!poke_text(m.sp - 3, s, m.sp[-1])) return false;
        m.sp -= 2;
        return true;
    }
    uint32_t flags;
    Cell* cell = objects::poke_target(s, m.sp[-1], &flags, series_flag::OWNED);
    if (!cell || m.sp[-3].type() == TYPE_UNSET || !(flags & series_flag::RUN_SAVED) ||
        !note_saved_cell(s.w2, cell))
        return false;
    *cell = m.sp[-3];
    m.sp -= 2;
    return true;
}

// OP_POKE on a map and OP_PUT: `value` stored under `key` in `map` (cells
// of the machine's stack), as described at added_maps; false when refused.
bool map_store(Machine& m, const Cell* map, const Cell* key, const Cell* value) {
    if (value->type() == TYPE_UNSET || !map::key_type(key->type())) return false;
    const Off pairs = map->w2;
    const SeriesBuffer* b = buffer_of(pairs);
    if (b->flags & series_flag::OWNED) return false;
    const bool made = b->flags & series_flag::RUN_MADE;
    uint32_t hash = 0;
    if (Cell* k = look_up(map, key, &hash)) {
        // (a removed entry is stored again, counted live again, as map::update does)
        const bool revived = k[1].header == 0;
        if (!made && (!objects::note(k + 1) || (revived && !count_live(*map, 1)))) return false;
        if (revived) ++hashtable::record(map->w3)->live;
        // (as map::update: one copy, the flag cleared in place)
        std::memmove(static_cast<void*>(k + 1), value, sizeof(Cell));
        k[1].clear_new_line();
        return true;
    }
    if (!made) {
        uint32_t i = 0;
        while (i < added_count && added_maps[i].w2 != pairs) ++i;
        if (i == added_count) {
            if (added_count == MAX_MAPS_ADDED) return false;
            added_maps[added_count] = *map;
            added_cells[added_count++] = b->byte_count() >> 4;
        }
    }
    // A new key: the pair block grows as the map's store grows it, which
    // may collect (a run with pending writes allocates with collection
    // paused, as append_slow does). An error (no memory) abandons the run,
    // which takes back what was added.
    last_key.run = 0;
    try {
        if (objects::write_count != 0) {
            if (!may_allocate_paused()) return false;
            grow_noted(pairs, [&] { map::add_pair(const_cast<Cell*>(map), key, value, false, nullptr, hash); });
        } else {
            {
                Top top(m.sp);
                map::add_pair(const_cast<Cell*>(map), key, value, false, nullptr, hash);
            }
            objects::begin();
        }
    } catch (const RaisedError&) {
        return false;
    }
    return true;
}

// OP_EACH_GLOBAL's write of a word execute does not find noted: noted at
// its first write in the run, or written through the log when it holds
// notes or the run noted words enough.
[[gnu::noinline]] bool each_global_slow(Machine& m) {
    const Cell& w = m.form->consts[m.pc[-1].b];
    if (global_noted(w.w3)) {
        // (noted, its entry in global_hash another word's): as execute writes it
        Cell* dst = context::global_value(w.w3);
        if (!dst || !objects::replaceable(*dst) || m.sp[-1].type() == TYPE_UNSET) return false;
        *dst = m.sp[-1];
    } else if (objects::write_count != 0 || global_count == MAX_GLOBALS) {
        if (!objects::store_word(w, m.sp[-1])) return false;
    } else {
        // (a set-word given no value raises its error: the interpreter's)
        Cell* dst = context::global_value(w.w3);
        if (!dst || !objects::replaceable(*dst) || m.sp[-1].type() == TYPE_UNSET) return false;
        note_global(w.w3, *dst);
        *dst = m.sp[-1];
    }
    if (const uint16_t a = m.pc[-1].a) m.base[a - 1] = m.sp[-1];  // the loop's value slot
    return true;
}

// OP_FORM of a 1-byte string! of ASCII text: a new 1-byte string of its
// text from its index, as form's concatenation makes it, where the allocation cannot
// collect (false, nothing done, else). Out of line: the slow step keeps
// its registers.
[[gnu::noinline, maybe_unused]] bool form_text_quick(Cell* v) {
#ifndef KIV_GC_TORTURE
    if (!form_is_default<TYPE_STRING>(&string::form)) return false;
    const SeriesBuffer* sb = buffer_of(v->w2);
    const uint32_t bytes = sb->byte_count();
    if (sb->unit() != 1 || bytes > 4096) return false;
    const uint32_t from = std::min(v->w1, bytes);
    const uint32_t n = bytes - from;
    // (text past 127 is left to the call: the append rule picks its unit)
    for (const uint8_t *p = sb->head_ptr() + from, *e = p + n; p < e; ++p)
        if (*p >= 0x80) return false;
    const Off node = memory::frame_series_quick(std::max(n, 16u), 1);
    if (!node) return false;
    SeriesBuffer* b = buffer_of(node);
    std::memcpy(b->head_ptr(), buffer_of(v->w2)->head_ptr() + from, n);
    b->tail = b->head + n;
    *v = whole_cell(TYPE_STRING, 0, node, 0);
    return true;
#else
    (void)v;
    return false;
#endif
}

// OP_FORM of a char below 128 or an integer: a new 1-byte string of its
// text where the allocation cannot collect (false, nothing done, else).
bool form_quick(Cell* v) {
#ifndef KIV_GC_TORTURE
    const uint32_t t = v->type();
    if (t == TYPE_STRING) return form_text_quick(v);
    if (!(t == TYPE_CHAR ? v->w2 < 128 && form_is_default<TYPE_CHAR>(&char_::form)
                         : t == TYPE_INTEGER && form_is_default<TYPE_INTEGER>(&integer::form)))
        return false;
    const Off node = memory::frame_series_quick(16, 1);
    if (!node) return false;
    SeriesBuffer* b = buffer_of(node);
    if (t == TYPE_CHAR) {
        *b->head_ptr() = uint8_t(v->w2);
        b->tail = b->head + 1;
    } else {
        b->tail = b->head + uint32_t(integer::form_signed_r(int32_t(v->w2), reinterpret_cast<char*>(b->head_ptr())));
    }
    *v = whole_cell(TYPE_STRING, 0, node, 0);
    return true;
#else
    (void)v;
    return false;
#endif
}

// The handlers of the attempts a run is inside (OP_TRY): where the run
// goes on with none, the stack height there, the form and call depth the
// handler belongs to. Those of the present run from try_floor on (a run
// may start inside a native call of another).
struct TryHandler {
    const Form* form;
    uint32_t target;
    uint32_t height;
    uint32_t depth;
    uint16_t kind;  // TRY_NONE, TRY_TRUE (`error? try`) or TRY_PLAIN (catches nothing)
};
constexpr uint32_t MAX_TRIES = 64;
TryHandler tries[MAX_TRIES];
uint32_t try_count = 0, try_floor = 0;

// After a slow step that failed: true, the run gone on at the handler of
// the innermost attempt with none, when the step is one that can only
// raise an error: an integer divided by zero, or its remainder by zero.
// The attempt may be of the present call or of a caller's (the calls
// between are left, as the error leaves them: their frames are dropped;
// what they wrote stays, as it does for the interpreter, which has made
// the same writes before the error).
bool catch_certain_error(Machine& m) {
    if (try_count == try_floor) return false;
    const TryHandler& h = tries[try_count - 1];
    if (h.kind == TRY_PLAIN) return false;
    if (h.depth > m.depth || (h.depth == m.depth ? h.form != m.form : frames[h.depth].form != h.form))
        return false;
    const Instr in = m.pc[-1];
    const Cell *l, *r;
    if (in.op == OP_DIV || in.op == OP_REM) {
        l = m.sp - 2;
        r = m.sp - 1;
    } else if (in.op == OP_SLOT_DIV || in.op == OP_SLOT_REM) {
        l = m.base + in.a;
        r = m.form->consts.data() + in.b;
    } else if (in.op == OP_SLOTS_DIV || in.op == OP_SLOTS_REM) {
        l = m.base + in.a;
        r = m.base + in.b;
    } else {
        return false;
    }
    if (l->type() != TYPE_INTEGER || r->type() != TYPE_INTEGER || r->w2 != 0) return false;
    if (h.depth < m.depth) {
        // back in the handler's call: its frame as it was when it called deeper
        const Frame& f = frames[h.depth];
        m.base = f.base;
        m.form = f.form;
        m.depth = h.depth;
    }
    m.sp = values + h.height;
    *m.sp++ = h.kind == TRY_TRUE ? logic::cell(true) : none_value;
    m.pc = m.form->code.data() + h.target;
    --try_count;
    return true;
}

// OP_OUTER_WORD and OP_OUTER_SET (slow steps made inside the loop).
[[gnu::noinline]] bool outer_step(Machine& m, const Instr& in) {
    Cell* sp = m.sp;
    bool in_run;
    Cell* at = run_word_cell(m.form->consts[in.b], m.form, m.base, m.depth, &in_run);
    if (!at) return false;
    if (in.op == OP_OUTER_WORD) {
        if (!is_plain(at->type())) return false;
        *sp = *at;
        m.sp = sp + 1;
        return true;
    }
    // A slot of the run is written as the form's own set-words write
    // theirs (an abandoned run drops its slots); a frame's value cell
    // is noted first, as a global word's is.
    const Cell value = sp[-1];
    if (!is_plain(value.type()) || value.type() == TYPE_UNSET || !objects::replaceable(*at)) return false;
    if (!in_run && !objects::note(at)) return false;
    *at = value;
    return true;
}

// The instruction before the machine's pc, whose case execute leaves to
// calls: false when the run must be abandoned.
[[gnu::noinline]] bool slow_step(Machine& m) {
    Instr in = m.pc[-1];
    Cell* sp = m.sp;
    static_assert(OP_OUTER_SET == OP_OUTER_WORD + 1, "the outer steps are the last opcodes");
    if (in.op >= OP_OUTER_WORD) return outer_step(m, in);
    // The navigation actions on text (walked by `next`): one value replaced.
    if (in.op >= OP_LENGTH && in.op <= OP_TAIL) return apply_unary(in.op, sp - 1);
    if (in.op >= OP_ADD && in.op <= OP_GE) {
        if (!apply_general(in.op, sp - 2, sp - 1)) return false;
        m.sp = sp - 1;
        return true;
    }
    if (in.op >= OP_SLOT_ADD && in.op <= OP_SLOT_GE) {
        *sp = m.base[in.a];
        if (!apply_general(OP_ADD + (in.op - OP_SLOT_ADD), sp, m.form->consts.data() + in.b)) return false;
        m.sp = sp + 1;
        return true;
    }
    if (in.op >= OP_SLOTS_ADD && in.op <= OP_SLOTS_GE) {
        *sp = m.base[in.a];
        if (!apply_general(OP_ADD + (in.op - OP_SLOTS_ADD), sp, m.base + in.b)) return false;
        m.sp = sp + 1;
        return true;
    }
    // The picks of a slot or at a constant index laid out on the stack as
    // OP_PICK takes them (OP_PICK itself tested first: the common one here).
    if (in.op != OP_PICK) {
        if (in.op == OP_SLOTS_PICK || in.op == OP_PICK_SLOT) {
            if (in.op == OP_SLOTS_PICK) *sp++ = m.base[in.a];
            *sp++ = m.base[in.b];
            in.op = OP_PICK;
            in.a = 1;
        } else if (in.op == OP_SLOT_PICK_AT || in.op == OP_PICK_AT) {
            if (in.op == OP_SLOT_PICK_AT) {
                *sp++ = m.base[in.a];
                in.a = 1;
            }
            *sp++ = integer::cell(int32_t(in.b));
            in.op = OP_PICK;
        }
    }
    if (in.op == OP_PICK) {
        if (in.a && sp[-2].type() == TYPE_MAP ? !map_read(sp - 2, sp - 1, sp - 2) : !apply_pick(sp - 2, sp - 1))
            return false;
        m.sp = sp - 1;
        return true;
    }
    if (in.op == OP_REDUCE) return reduce_slow(m, in.a, in.b);
    if (in.op == OP_GATHER) return gather_slow(m, in.a, in.b);
    if (in.op == OP_MAKE_OBJECT || in.op == OP_MAKE_OBJECT_SET) return make_object_slow(m, in);
    if (in.op >= OP_FIELD && in.op <= OP_SLOT_SET_FIELD) return keyed_field_slow(m);
    if (in.op == OP_METHOD || in.op == OP_SLOT_METHOD || in.op == OP_SELF_METHOD) return method_slow(m);
    if (in.op == OP_APPEND) return append_slow(m);
    if (in.op == OP_TAKE_LAST) return take_last_slow(m);
    if (in.op == OP_EACH_GLOBAL) return each_global_slow(m);
    if (in.op == OP_FORALL_STEP) {
        // (as forall's own step: the word still refers to the loop's series,
        // its position advanced by one, not held at the tail)
        const Cell& series = m.base[in.a];
        if (sp[-1].type() != series.type() || sp[-1].w2 != series.w2) return false;
        store_w1(&sp[-1], sp[-1].w1 + 1);
        return true;
    }
    if (in.op == OP_NATIVE || in.op == OP_FIND_BIT) return native_slow(m);
    if (in.op == OP_POKE || in.op == OP_POKE_CALL) return poke_slow(m);
    if (in.op == OP_MATCH) return match_slow(m);
    if (in.op == OP_FORM) return form_quick(sp - 1) || native_slow(m);
    if (in.op == OP_PUT) {
        // (map_store's: put on a map)
        if (sp[-3].type() != TYPE_MAP) return false;
        const NativeSite& site = m.form->natives[in.b];
        for (uint32_t i = 0; i < 3; ++i)
            if (!(site.accept[i] >> sp[int(i) - 3].type() & 1)) return false;
        if (!map_store(m, sp - 3, sp - 2, sp - 1)) return false;
        sp[-3] = sp[-1];
        m.sp = sp - 2;
        return true;
    }
    if (in.op == OP_TRY) {
        if (try_count == MAX_TRIES) return false;
        tries[try_count++] = TryHandler{m.form, in.b, uint32_t(sp - values), m.depth, in.a};
        return true;
    }
    if (in.op == OP_TRY_END) {
        --try_count;
        return true;
    }
    return apply_unary(in.op, sp - 1);
}

// Runs the form `f` from its instruction `start` (its first, or where a
// committed run goes on, with `height` values on its stack) over `values`
// (its slots filled): true, with the result in `out`, when it ran to its
// end or was committed. An
// abandoned run counts against the form it was abandoned in (the run's
// own or a callee's): after MAX_ABANDONED of them a function keeps no form
// and a loop's form is dead.
Form* run_root = nullptr;
bool committed = false;  // set when a run of run_loop's ended committed (EXIT_COMMIT)
// Whether the last run that ended well wrote anything its logs note
// (Repeat: a run that wrote nothing left the words and code as they were).
bool run_wrote = true;
// A run given up at a branch its form leaves to the interpreter (an error
// raised there, a callee with no form) is made again by the interpreter.
// That costs one run twice: the form `inner` holding the branch is kept
// while such runs are fewer than MIN_RARE, or at most half the runs made
// since the first. A loop's form `root` then commits after each pass for
// SHORT_RUNS runs, so that the interpreter makes again only the pass that
// took the branch, and it is offered the loop again at the next pass.
constexpr uint32_t MIN_RARE = 8;
constexpr uint32_t SHORT_RUNS = 256;
bool rare_branch_kept(Form* inner, Form* root) {
    if (inner->rare++ == 0) inner->rare_since = totals.runs;
    if (inner->rare >= MIN_RARE && uint64_t(inner->rare) * 2 > totals.runs - inner->rare_since) return false;
    if (root->loop_form) root->short_runs = SHORT_RUNS;
    return true;
}

inline bool execute_run(Form* f, Cell* out, uint32_t start = 0, uint32_t height = 0, bool keep_entries = false) {
    ++totals.runs;
    if (f->uses < 2 && f->run != run_count) ++f->uses;  // (else counted when prepared for this run)
    if (keep_entries) {
        ++totals.kept_entries;
        objects::begin_keeping_entries();
    } else {
        objects::begin();
    }
    objects::write_limit = f->loop_form ? objects::APPEND_WRITES : objects::MAX_WRITES;
    objects::new_entry();
    forget_appended();
    appended_checked = false;
    forget_globals();
    added_count = 0;
    counted_count = 0;
    last_key.run = 0;  // (run numbers come round)
    run_root = f;
    Machine m{f->code.data() + start, values + f->slots + height, values, f, 0};
    uint32_t limit = depth_limit();
    methods_prepared = false;
    // The random draws of the run are taken back with its writes when it is
    // given up: the interpreter, making the run's steps again, draws them anew.
    random::keep_place();
    struct EndRunMade {
        ~EndRunMade() {
            end_run_made();
            end_saved();
            end_saved_texts();
            forget_appended();
            random::forget_place();
        }
    } end_made;
    struct Tries {
        uint32_t count = try_count, floor = try_floor;
        Tries() { try_floor = try_count; }
        ~Tries() { try_count = count, try_floor = floor; }
    } tries_of_run;
    for (;;) {
        const Exit e = execute(m, limit, out);
        if (e == EXIT_DONE) {
            // (read before the logs are emptied by end_made)
            run_wrote = (objects::write_count | appended_count | saved_count | saved_text_count | added_count |
                         global_count) != 0;
            return true;
        }
        if ((e == EXIT_SLOW && slow_step(m)) || ((e == EXIT_SLOW || e == EXIT_FAILED) && catch_certain_error(m))) {
            if (methods_prepared) {
                // Callees prepared during the run may nest deeper.
                methods_prepared = false;
                limit = depth_limit();
            }
            continue;
        }
        if (e == EXIT_COMMIT) {
            committed = true;
            run_wrote = true;
            return true;
        }
        // (read before the undoing empties the logs)
        // A full log is the whole run's doing, not the form it filled in
        // (a method called a thousand times from a loop's pass): the run's
        // own form answers for it.
        const bool full = logs_full();
        Form* const charged = full ? f : m.form;
        run_overflowed = full && f->loop_form && ++f->overflowed <= MAX_OVERFLOWED;
        undo_saved();
        undo_saved_texts();
        objects::undo();
        undo_globals();
        undo_appends();
        undo_maps();
        undo_counted();
        random::take_back();
        build_pending_layouts();
        ++totals.abandoned;
        run_rare = rare_branch_taken && rare_branch_kept(m.form, f);
        rare_branch_taken = false;
        if (!run_overflowed && !run_rare && ++charged->abandoned >= MAX_ABANDONED) {
            if (charged->loop_form || charged->shared)
                charged->dead = true;
            else
                disable(charged->function);
        }
        return false;
    }
}

// A body worth a form from its first call: one whose top level runs a loop
// (a function called once may spend its whole time there).
bool loops_at_top(const Cell& fn) {
    const Cell body = *function::series_cell(&fn, function::CELL_BODY);
    if (body.type() != TYPE_BLOCK) return false;
    const SeriesBuffer* buf = buffer_of(body.w2);
    const uint32_t n = buf->byte_count() >> 4;
    const Cell* cells = buf->head_cell();
    for (uint32_t i = body.w1; i < n; ++i) {
        if (cells[i].type() != TYPE_WORD) continue;
        const Cell* v = guardable_value(cells[i]);
        if (v && v->type() == TYPE_NATIVE &&
            v->w1 >= natives::N_WHILE && v->w1 <= natives::N_FORALL)
            return true;
    }
    return false;
}

}  // namespace

constexpr uint32_t METHOD_CALLS_IN_FORM = 4;
// The object of the interpreter's last method call run_method took (its
// functions' layouts built), in the collection cycle noted: a copy met for
// the first time takes the layouts its functions lack from it (the
// shared form calls them by word, and may not build one).
struct MethodDonor {
    Cell object{};
    uint32_t cycle = ~0u;
};
MethodDonor method_donor;
bool run_method(const Cell& fn, const Cell& obj, const Cell* args) {
    if (tracing || !function::body_unseen(fn) || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE)))
        return false;
    // The object holds the function in a field (the path found it there).
    Fields fs;
    if (!fields_of(obj, &fs)) return false;
    bool held = false;
    for (uint32_t i = 0; i < fs.count && !held; ++i)
        held = fs.values[i].type() == TYPE_FUNCTION && fs.values[i].w3 == fn.w3;
    if (!held) return false;
    // A copy with a form of its own, or a value given at creation, is not
    // served by a shared one (method_slow).
    const Cell* fc = form_cell(fn);
    Cell* cc = code_cell(fn);
    if (!(fc->type() == TYPE_HANDLE && fc->w3 != 0xFFFFFFFFu) && !(fc->type() == TYPE_UNSET && cc->type() == TYPE_NONE))
        return false;
    // A copy the interpreter keeps calling is left to it (its quick paths
    // cost less than a run's entry): the calls are counted as run counts
    // them before a form is made. A copy whose body is not made yet stays
    // here: the interpreter would make it.
    if (cc->type() == TYPE_NONE && ++cc->w2 > METHOD_CALLS_IN_FORM && !function::body_lazy(fn)) return false;
    if (fc->type() == TYPE_UNSET && method_donor.cycle == memory::collection_cycles)
        share_layouts(obj, method_donor.object);
    bound_table();
    new_method_run();
    run_nesting = 0;
    run_stack_use = 0;
    Form* s;
    {
        SamplesFor given(fn, args, ~0u);
        s = shared_callee(fn, obj.w1);
    }
    if (!s && !pending_layouts.empty()) {
        // Built here, where nothing runs: the next copy takes them. (A
        // collection while they are built may free an object no one holds:
        // it is then no donor.)
        const uint32_t cycle = memory::collection_cycles;
        build_pending_layouts();
        if (cycle == memory::collection_cycles) method_donor = MethodDonor{obj, cycle};
    }
    if (!s || !takes(*s, args) || s->slots + s->stack_use >= VALUE_CELLS) return false;
    *form_cell(fn) = whole_cell(TYPE_HANDLE, note_tag() | s->index, obj.w1, run_stamp());
    s->method_run = method_run;
    run_methods.push_back(s);
    std::copy(args, args + s->argc, values);
    open_locals(*s, values);
    std::fill(values + s->frame, values + s->slots, none_value);
    values[s->self_slot] = obj;
    selves[0] = SelfEntry{};  // the object's entry is found in this run
    copy_series[0] = fn.w3;
    method_donor = MethodDonor{obj, memory::collection_cycles};
    Cell result;
    if (!execute_run(s, &result)) return false;
    stack::push(result);
    return true;
}

namespace {
// The last call run served at the top, for note_served.
struct Served {
    const Form* form = nullptr;
    Off series = 0;  // the function's series
    const Cell* args = nullptr;
    bool wrote = true;
};
Served served;
uint64_t serve_serial = 0;
}  // namespace

namespace {
// Argument blocks, by node, whose function was given a form the
// interpreter does not enter, in this collection cycle. A function made
// again from the same block (`func [v] [...]` in a body run again, each
// made function called many times) is given no form at its due call from
// the interpreter: it would not be entered either, and making it costs as
// much as a dozen calls. A form that calls such a function still makes
// one for it; a body unlike the first one's is only evaluated as before.
struct NotEntered {
    Off spec = 0;
    uint32_t cells = 0;  // the body's length (one argument block may serve other bodies)
    uint32_t cycle = 0;
    uint32_t start = 0;  // memory::starts when noted
};
constexpr uint32_t NOT_ENTERED_BITS = 6;
NotEntered not_entered[1u << NOT_ENTERED_BITS];
NotEntered& not_entered_slot(Off spec) {
    return not_entered[(spec * 0x9E3779B9u) >> (32 - NOT_ENTERED_BITS)];
}
// The noting of a function's form (its body read in place: nothing made).
NotEntered not_entered_note(const Cell& fn) {
    const Cell body = buffer_of(fn.w3)->head_cell()[function::CELL_BODY];
    const uint32_t cells = body.type() == TYPE_BLOCK ? block::cells_length(&body) : ~0u;
    return NotEntered{fn.w2, cells, memory::collection_cycles, memory::starts};
}
bool not_entered_before(const Cell& fn) {
    const NotEntered& e = not_entered_slot(fn.w2);
    if (e.spec != fn.w2) return false;
    const NotEntered now = not_entered_note(fn);
    return e.cells == now.cells && e.cycle == now.cycle && e.start == now.start;
}
}  // namespace

bool small_mod_call(const Cell& fn, Cell* args) {
    if (tracing || fn.type() != TYPE_FUNCTION || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE)))
        return false;
    const Form* f = own_form(fn);
    if (!f || !f->small_mod || f->dead) return false;
    if (f->own_stamp != memory::layout_stamp || f->own_epoch != checks_epoch || !takes(*f, args) ||
        !all_hold(f->own_checks))
        return false;
    return small_mod_answer(f->small_mod, args);
}

bool run(const Cell& fn, const Cell* args, bool any_form, bool native_caller) {
    if (tracing) return false;
    Cell* cc = code_cell(fn);
    if (cc->type() == TYPE_NONE) {
        if (++cc->w2 < CALLS_BEFORE_FORM) {
            if (cc->w2 != 1 || !loops_at_top(fn)) return false;
            cc->w2 = CALLS_BEFORE_FORM;
        } else if (!any_form && !native_caller && not_entered_before(fn)) {
            *cc = unset::cell();  // as name_form leaves a form not entered
            return false;
        }
    }
    bound_table();
    Form* f;
    {
        SamplesFor given(fn, args, ~0u);
        f = form_of(fn);
    }
    if (f && !f->entered && !f->shared && fn.w2) not_entered_slot(fn.w2) = not_entered_note(fn);
    // (arguments it cannot take, such as a function passed to a body whose
    // loop calls it, are refused before the checks)
    if (!f || !(f->entered || any_form) || !takes(*f, args)) return false;
    if (!enter(f, fn)) return false;
    if (!takes(*f, args) || f->slots + f->stack_use >= VALUE_CELLS) return false;
    if (f->small_mod) {
        Cell answer[2] = {args[0], args[1]};
        if (small_mod_answer(f->small_mod, answer)) {
            stack::push(answer[0]);
            return true;
        }
    }
    std::copy(args, args + f->argc, values);
    open_locals(*f, values);
    std::fill(values + f->frame, values + f->slots, none_value);  // loop counters (mark_run_values)
    Cell result;
    if (!execute_run(f, &result)) return false;
    served = Served{f, fn.w3, args, run_wrote};
    ++serve_serial;
    stack::push(result);
    return true;
}

uint64_t served_serial() {
    return serve_serial;
}

bool note_served(const Cell& fn, const Cell* args, uint64_t before, Repeat* r) {
    r->form = nullptr;
    if (serve_serial != before + 1 || served.series != fn.w3 || served.args != args || served.wrote) return false;
    const Form* f = served.form;
    // (a form calling others relies on their forms too, which a run may make)
    if (!f->sites.empty() || !f->methods.empty() || !f->slot_sites.empty() || f->shared || f->unflattened) return false;
    r->form = f;
    return true;
}

bool run_repeat(const Cell& fn, const Cell* args, Repeat* r) {
    const void* armed = r->form;
    r->form = nullptr;
    const bool keep_entries = r->entries_stamp == memory::layout_stamp + 1 && r->entries_run == objects::run_id;
    r->entries_stamp = 0;
    if (!armed || tracing) return false;
    // The form is still the function's.
    Form* f = own_form(fn);
    if (!f || f != armed || f->dead) return false;
    // Its checks were made for this layout and table, and nothing they
    // compare has been written since they last held.
    if (f->checks_stamp != memory::layout_stamp || f->checks_epoch != checks_epoch) return false;
    if (!takes(*f, args) || f->slots + f->stack_use >= VALUE_CELLS) return false;
    new_method_run();
    run_nesting = f->chain_nesting;
    run_stack_use = f->chain_stack_use;
    std::copy(args, args + f->argc, values);
    open_locals(*f, values);
    std::fill(values + f->frame, values + f->slots, none_value);
    Cell result;
    if (!execute_run(f, &result, 0, 0, keep_entries)) return false;
    if (!run_wrote) {
        r->form = f;
        if (!objects::method_noted) {
            r->entries_stamp = memory::layout_stamp + 1;
            r->entries_run = objects::run_id;
        }
    }
    stack::push(result);
    return true;
}

namespace {

// Forms of loops, by the loop's native and blocks, with the entries seen
// before the form is made.
struct LoopKey {
    uint64_t a, b;
    uint32_t id;
    bool operator==(const LoopKey& o) const { return a == o.a && b == o.b && id == o.id; }
};
struct LoopKeyHash {
    size_t operator()(const LoopKey& k) const { return size_t((k.a * 0x9E3779B97F4A7C15ull ^ k.b) + k.id); }
};
struct LoopEntry {
    uint32_t entries = 0;
    std::unique_ptr<Form> form;
    // A form of no frame: the collection cycle it was made in. Its key
    // names the body by its node, which only the function's context keeps
    // alive for the other forms: once a collection has run, the node may
    // be another block's, so such a form serves within its cycle alone.
    uint32_t cycle = 0;
    // Where the last search for the running function's context found the
    // word bound to it (a block's node and index; no node: none found), in
    // collection cycle frame_cycle: within that cycle the node is the same
    // block.
    Off frame_node = 0;
    uint32_t frame_index = 0;
    uint32_t frame_cycle = ~0u;
};
std::unordered_map<LoopKey, LoopEntry, LoopKeyHash> loop_forms;
constexpr uint32_t ENTRIES_BEFORE_LOOP_FORM = 2;
constexpr size_t MAX_LOOP_FORMS = 1024;

// The context of a running function that a word is bound to, or 0.
Off running_context(const Cell& w) {
    const uint32_t t = w.type();
    if (t != TYPE_WORD && t != TYPE_SET_WORD) return 0;
    const Off ctx = w.w1;
    if (!ctx || ctx == root::global_context) return 0;
    const Cell* cc = context::cell(ctx);
    return (cc->header & header::STACK_VALUES) && cc->w2 ? ctx : 0;
}

// The context of a running function that a word of the block (or of the
// blocks and parens in it, to a few levels and a bounded number of cells)
// is bound to, or 0; the word's block and index noted in the entry.
Off frame_context(const Cell& b, uint32_t depth, uint32_t* budget, LoopEntry& e) {
    if (!is_any_block(b.type())) return 0;
    const SeriesBuffer* buf = buffer_of(b.w2);
    const uint32_t n = buf->byte_count() >> 4;
    const Cell* cells = buf->head_cell();
    for (uint32_t i = b.w1; i < n && *budget > 0; ++i, --*budget) {
        if (const Off ctx = running_context(cells[i])) {
            e.frame_node = b.w2;
            e.frame_index = i;
            return ctx;
        }
        if (depth < 4 && (cells[i].type() == TYPE_BLOCK || cells[i].type() == TYPE_PAREN))
            if (const Off ctx = frame_context(cells[i], depth + 1, budget, e)) return ctx;
    }
    return 0;
}

// The running function's context the loop's words are bound to, or none: a
// loop whose body reads no function's words (at the top level of a script,
// say) has a form of no frame, all its words data words. The word of
// foreach and repeat is looked at first (it is commonly the frame's), then
// the word the last search in this collection cycle found (none: none),
// then the body. (A body changed within the cycle is the forms' checks'
// concern: a word taken for a data word refuses the form.)
Off loop_frame(LoopEntry& e, uint32_t id, const Cell* blocks, uint32_t n) {
    if (id == natives::N_FOREACH || id == natives::N_REPEAT || id == natives::N_FORALL)
        if (const Off ctx = running_context(blocks[0])) return ctx;
    if (e.frame_cycle == memory::collection_cycles) {
        if (!e.frame_node) return 0;
        const SeriesBuffer* b = buffer_of(e.frame_node);
        if (e.frame_index < (b->byte_count() >> 4))
            if (const Off ctx = running_context(b->head_cell()[e.frame_index])) return ctx;
    }
    e.frame_node = 0;
    e.frame_cycle = memory::collection_cycles;
    uint32_t budget = 256;
    return frame_context(blocks[n - 1], 0, &budget, e);
}

// True when the slot of the slot site s is called through.
bool called_slot(const Form& f, uint32_t slot) {
    for (const SlotSite& s : f.slot_sites)
        if (s.slot == slot) return true;
    return false;
}
// True when no instruction reads a slot that a slot site calls through
// as a value: such a slot may hold a function!, which OP_CALL_SLOT alone
// takes (writes are fine: the call then finds another value and abandons).
bool called_slots_unread(const Form& f) {
    if (f.slot_sites.empty()) return true;
    for (const Instr& in : f.code) {
        const uint16_t op = in.op;
        const bool reads_a = op == OP_SLOT || (op >= OP_SLOT_ADD && op <= OP_SLOTS_GE) || op == OP_SLOT_FIELD ||
                             op == OP_SLOT_SET_FIELD || op == OP_SLOT_PICK_AT;
        if ((reads_a || op == OP_SLOTS_PICK) && called_slot(f, in.a)) return false;
        if (((op >= OP_SLOTS_ADD && op <= OP_SLOTS_GE) || op == OP_SLOTS_PICK || op == OP_PICK_SLOT) &&
            called_slot(f, in.b))
            return false;
    }
    return true;
}

// Before a run of the loop form f in the frame of context ctx: the
// function each slot site's slot holds (its layout built: this may
// allocate, no run is going), its form found and prepared for this run,
// taking the site's count of arguments. False when one has none, or when
// a function not given a form yet is called by a loop of few passes
// (`short_loop`: making the form would cost more than the loop; the
// interpreter's calls give it one in time).
bool prepare_slot_sites(Form* f, Off ctx, bool short_loop, const Cell& item) {
    for (SlotSite& s : f->slot_sites) {
        const Cell fn = arena::ptr<Cell>(context::cell(ctx)->w2)[s.slot];
        if (fn.type() != TYPE_FUNCTION || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return false;
        if (short_loop && code_cell(fn)->type() == TYPE_NONE) return false;
        // (a method's copy noted with a shared form is left to the interpreter)
        const Cell* fc = form_cell(fn);
        if (fc->type() == TYPE_HANDLE && fc->w3 != 0xFFFFFFFFu) return false;
        if (!built_typed_spec(&fn) && !build_layout_early(fn)) return false;
        // (a form made here takes the loop's first value for the argument
        // that is foreach's word)
        constexpr uint32_t SAMPLED = 8;
        Cell samples[SAMPLED];
        for (Cell& c : samples) c = unset::cell();
        if (s.item_arg >= 0 && uint32_t(s.item_arg) < SAMPLED) samples[s.item_arg] = item;
        Form* callee;
        {
            SamplesFor given(fn, samples, SAMPLED);
            callee = form_of(fn);
        }
        // (the same count of cells may be another split into arguments
        // and refinements, which the code was not compiled for)
        if (!callee || !prepare(callee, fn, 0) || callee->layout_key != s.layout_key) return false;
        s.fn = fn;
        s.callee = callee;
        // counted among the run's code (run_code)
        if (callee->method_run != method_run) {
            callee->method_run = method_run;
            run_methods.push_back(callee);
        }
    }
    objects::code_run = 0;
    return true;
}

// loop, repeat and foreach take a count or series (the loop's input);
// while, until and forever have their blocks alone.
inline bool counted(uint32_t id) {
    return id == natives::N_LOOP || id == natives::N_REPEAT || id == natives::N_FOREACH;
}

// The passes a loop's count or series promises (the count may be zero or
// negative), or UNKNOWN_PASSES for while and until.
constexpr int64_t UNKNOWN_PASSES = INT64_MIN;
int64_t promised_passes(uint32_t id, const Cell* blocks, uint32_t n) {
    if (n < 2) return UNKNOWN_PASSES;
    const Cell& given = blocks[n - 2];
    if (id == natives::N_FOREACH)
        return given.type() == TYPE_BLOCK || is_any_string(given.type())
                   ? int64_t(series::buffer_length(&given)) - int64_t(given.w1)
                   : UNKNOWN_PASSES;
    if ((id == natives::N_REPEAT || id == natives::N_LOOP) && given.type() == TYPE_INTEGER) return int32_t(given.w2);
    if (id == natives::N_FORALL) {
        // (the series its word holds at the loop's entry)
        Cell series;
        if (!word_data(&given, &series) || !(series.type() == TYPE_BLOCK || is_any_string(series.type())))
            return UNKNOWN_PASSES;
        return int64_t(series::buffer_length(&series)) - int64_t(series.w1);
    }
    return UNKNOWN_PASSES;
}

// True when the loop native's arguments say it makes fewer passes than a
// function is called before it is given a form (foreach, repeat and loop
// know theirs at entry).
bool few_passes(uint32_t id, const Cell* blocks, uint32_t n) {
    const int64_t p = promised_passes(id, blocks, n);
    return p != UNKNOWN_PASSES && p < int64_t(CALLS_BEFORE_FORM);
}

// True when a loop promises passes enough to pay for its form on its first
// entry (a script's loop at top level is often entered once).
bool many_passes(uint32_t id, const Cell* blocks, uint32_t n) {
    return promised_passes(id, blocks, n) >= int64_t(PASSES_BEFORE_LOOP_FORM);
}

bool compile_loop(Form& f, Off ctx, uint32_t id, const Cell* blocks, uint32_t n) {
    f = Form{};
    f.loop_form = true;
    f.function = whole_cell(TYPE_UNSET, ctx, 0, 0);
    f.frame = f.slots = ctx ? context::cell(ctx)->w3 : 0;
    Compiler c{f};
    if (counted(id)) c.input = int(f.slots++);  // the count or series
    c.input_text = id == natives::N_FOREACH && is_any_string(blocks[1].type());
    if (id == natives::N_FOREACH && blocks[0].type() == TYPE_WORD && blocks[1].type() == TYPE_BLOCK) {
        const SeriesBuffer* b = buffer_of(blocks[1].w2);
        if (blocks[1].w1 < (b->byte_count() >> 4)) {
            c.sample = b->head_cell()[blocks[1].w1];
            c.sample_slot = c.slot_of(blocks[0]);
            if (c.sample_slot < 0 && blocks[0].w1 == root::global_context) c.sample_global = blocks[0];
        }
    }
    View v{blocks, n};
    uint32_t pos = 0;
    const bool compiled = id == natives::N_FOREACH  ? c.foreach_loop(v, &pos, 1)
                          : id == natives::N_FORALL ? c.forall_loop(v, &pos, 1)
                                                    : c.loop(v, &pos, id, 1);
    if (!compiled || pos != n) return false;
    if (!called_slots_unread(f)) return false;
    // At the end of a pass of the outermost loop its run may be committed
    // (commit_due) and go on in a new run from the loop's top: the frame's
    // words, the loop's counter or series position, and the last pass's
    // value (foreach keeps it below its next value) stay in the slots.
    Instr& back = f.code[c.back_jump];
    back.op = back.op == OP_UNTIL ? OP_UNTIL_COMMIT : back.op == OP_AGAIN ? OP_AGAIN_COMMIT : OP_LOOP_COMMIT;
    f.resume_pc = c.loop_top;
    f.resume_height = id == natives::N_FOREACH || id == natives::N_FORALL ? 1 : 0;
    f.resume_counter = c.loop_counter;
    c.emit(OP_RETURN);
    f.need = f.slots + f.stack_use;
    ++totals.forms;
    return true;
}

}  // namespace

bool run_loop(uint32_t id, const Cell* blocks, uint32_t n, Cell* out, LoopProgress* progress) {
    if (tracing) return false;
    // repeat and foreach by their word's slot (the count and the series are
    // the run's input), loop by its body alone.
    const Cell& first = blocks[0];
    // (foreach's block of words by the block: its id set apart from a word's)
    const bool words_block = id == natives::N_FOREACH && first.type() == TYPE_BLOCK;
    const uint64_t a = words_block ? uint64_t(first.w2) << 32 | first.w1
                       : id == natives::N_REPEAT || id == natives::N_FOREACH ? uint64_t(first.w3) << 32 | first.w1
                       : id == natives::N_LOOP                               ? 0
                                                                             : uint64_t(first.w2) << 32 | first.w1;
    // (foreach over text has a form of its own: its instructions differ)
    const uint32_t kind = id == natives::N_FOREACH && is_any_string(blocks[1].type()) ? id | 1u << 16 : id;
    const LoopKey key{a, uint64_t(blocks[n - 1].w2) << 32 | blocks[n - 1].w1, words_block ? ~kind : kind};
    if (loop_forms.size() >= MAX_LOOP_FORMS && !loop_forms.count(key)) loop_forms.clear();
    LoopEntry& e = loop_forms[key];
    const Off ctx = loop_frame(e, id, blocks, n);
    if (!ctx && e.cycle != memory::collection_cycles) {
        e.form.reset();
        e.entries = 0;
        e.cycle = memory::collection_cycles;
    }
    if (!e.form) {
        if (++e.entries < ENTRIES_BEFORE_LOOP_FORM && !many_passes(id, blocks, n)) return false;
        e.form = std::make_unique<Form>();
        if (!with_layouts([&] { return compile_loop(*e.form, ctx, id, blocks, n); })) {
            // A loop compiled at its first entry may have met a word its
            // body sets before use with no value yet: it is compiled again
            // when the interpreter's loop offers it part-way, or at its next
            // entry. A second failure is final.
            if (e.entries < ENTRIES_BEFORE_LOOP_FORM) {
                e.form.reset();
                e.entries = ENTRIES_BEFORE_LOOP_FORM - 1;
                return false;
            }
            e.form->dead = true;
            return false;
        }
    }
    Form* f = e.form.get();
    if (f->dead || f->context() != ctx) return false;
    Cell* frame = nullptr;
    if (ctx) {
        const Cell* cc = context::cell(ctx);
        if (cc->w3 != f->frame || !cc->w2) return false;
        frame = arena::ptr<Cell>(cc->w2);
    }
    for (uint32_t i = 0; i < f->frame; ++i)
        if (!is_plain(frame[i].type()) && !(frame[i].type() == TYPE_FUNCTION && called_slot(*f, i))) return false;
    // A committed run's passes stand: the next run goes on from the loop's
    // top with the slots as that run left them (kept on the data stack in
    // between, where the collector sees them). The interpreter's loop, given
    // the loop when a later run cannot be made, goes on from the progress
    // noted at the last commit.
    bool resumed = false;
    const uint32_t kept_count = f->slots + f->resume_height - f->frame;
    struct KeptSlots {
        Cell* base = nullptr;
        ~KeptSlots() {
            if (base) stack::top = base;
        }
    } kept;
    if (progress->committed) {
        // Offered part-way by the interpreter's loop, which made the passes
        // *progress says: the run starts at the loop's top as after a
        // commit there, the counter (the count and the passes made) or the
        // series' position in its slots, the other slots none.
        const Cell& input = blocks[n - 2];
        if (!counted(id) || f->resume_counter < 0 || (id != natives::N_FOREACH && input.type() != TYPE_INTEGER))
            return false;
        kept.base = stack::top;
        for (uint32_t i = 0; i < kept_count; ++i) stack::push(none_value);
        Cell* slots = kept.base - f->frame;  // (by slot number)
        slots[f->frame] = input;
        slots[f->resume_counter] = input;
        if (id == natives::N_FOREACH)
            slots[f->resume_counter].w1 = progress->position;
        else
            slots[f->resume_counter + 1] = integer::cell(int32_t(progress->passes));
        resumed = true;
    }
    for (;;) {
        if (resumed && id == natives::N_FOREACH && series::tail_reached(&kept.base[f->resume_counter - f->frame])) {
            // Committed after its last pass: the loop's value is that pass's.
            *out = kept.base[kept_count - 1];
            return true;
        }
        bound_table();
        remake_pending = false;
        if (!enter(f, f->function)) {
            if (remake_pending)
                progress->again = true;
            else
                f->dead = true;
            return false;
        }
        if (!f->slot_sites.empty()) {
            // foreach's first value, the sample for the callees' forms
            Cell item{TYPE_UNSET, 0, 0, 0};
            if (id == natives::N_FOREACH && n >= 2 && blocks[n - 2].type() == TYPE_BLOCK) {
                const SeriesBuffer* b = buffer_of(blocks[n - 2].w2);
                if (blocks[n - 2].w1 < (b->byte_count() >> 4)) item = b->head_cell()[blocks[n - 2].w1];
            }
            if (!prepare_slot_sites(f, ctx, few_passes(id, blocks, n), item)) return false;
        }
        if (ctx && !f->methods.empty()) {
            // The objects the frame's words hold now: their functions'
            // layouts built before the run (which would otherwise be given
            // up at its first call of a fresh object's method).
            refresh_donors(*f);
        }
        if (f->slots + f->stack_use >= VALUE_CELLS) return false;
        // (found again: what ran since may have allocated (layouts built,
        // a collection between runs) and moved the frame's values)
        if (ctx) frame = arena::ptr<Cell>(context::cell(ctx)->w2);
        std::copy(frame, frame + f->frame, values);
        if (resumed) {
            std::copy(kept.base, kept.base + kept_count, values + f->frame);
            stack::top = kept.base;
            kept.base = nullptr;
        } else {
            std::fill(values + f->frame, values + f->slots, none_value);  // loop counters (mark_run_values)
            if (counted(id)) values[f->frame] = blocks[n - 2];  // compile_loop's input
        }
        committed = false;
        run_overflowed = false;
        commit_writes = f->short_runs ? 0 : COMMIT_WRITES;
        f->short_runs -= f->short_runs != 0;
        if (!execute_run(f, out, resumed ? f->resume_pc : 0, resumed ? f->resume_height : 0)) {
            progress->again = (run_overflowed || run_rare) && !f->dead;
            progress->soon = run_rare && !f->dead;
            return false;
        }
        if (ctx) std::copy(values, values + f->frame, arena::ptr<Cell>(context::cell(ctx)->w2));
        if (!committed) return true;
        resumed = true;
        progress->committed = true;
        if (id == natives::N_FOREACH)
            progress->position = values[f->resume_counter].w1;  // the series
        else if (f->resume_counter >= 0)
            progress->passes = int32_t(values[f->resume_counter + 1].w2);  // after the count
        // A halt request: the interpreter's loop goes on from here, and
        // halts at its first pass.
        if (interrupt_requested) return false;
        kept.base = stack::top;
        for (uint32_t i = 0; i < kept_count; ++i) stack::push(values[f->frame + i]);
        memory::collect_owed();
    }
}

void forget_forms() {
    forms.clear();
    form_bytes = 0;
    forms_before_generation = totals.forms;
    runs_before_generation = totals.runs;
    new_generation();
    for (NotEntered& e : not_entered) e = NotEntered{};
}

Counts counts() {
    return totals;
}

namespace objects {

namespace {
std::vector<Off> code_nodes;  // the blocks the run's forms were made from
// The same once they are many (the copies a run meets may bring thousands),
// the first code_hashed of them: found by hash, not by a walk.
constexpr size_t CODE_SCAN = 64;
std::unordered_set<Off> code_many;
size_t code_hashed = 0;
std::vector<Form*> code_todo;
uint64_t code_walks = 0;
uint64_t code_walk = 0;
// What the nodes hold: the run they were gathered in, and how many of its
// forms called by method and of its copies' blocks they cover. A run that
// meets more of them (method_slow) has its filter made again from there.
uint32_t code_gathered = 0;
size_t methods_gathered = 0;
size_t copies_gathered = 0;
size_t copies_checked = 0;  // copies' blocks checked against the blocks appended to

// Blocks found not to be among code_nodes since they last grew, by their
// node's low bits: a block the run pokes over and over whose bit the
// filter shares with a code block is looked for once, not at every poke.
constexpr uint32_t ABSENT_WAYS = 4;
Off absent[ABSENT_WAYS];
inline Off& absent_slot(Off node) {
    return absent[(node >> 2) & (ABSENT_WAYS - 1)];  // nodes are 4 bytes apart
}

inline void add_code(Off n) {
    code_nodes.push_back(n);
    const uint32_t h = code_bit(n);
    code_bits[h >> 6] |= uint64_t(1) << (h & 63);
}

// Adds to the filter what the run met since it was made: the forms called
// by method and the blocks of the copies that shared forms serve.
[[gnu::always_inline]] inline void gather_code() {
    std::fill(std::begin(absent), std::end(absent), 0);  // code_nodes may grow here
    for (; methods_gathered < run_methods.size(); ++methods_gathered) {
        Form* g = run_methods[methods_gathered];
        if (g->code_walk != code_walk) {
            g->code_walk = code_walk;
            code_todo.push_back(g);
        }
    }
    while (!code_todo.empty()) {
        Form* f = code_todo.back();
        code_todo.pop_back();
        for (const Snapshot& b : f->blocks) add_code(b.node);
        for (const Site& site : f->sites)
            if (site.callee && site.callee->code_walk != code_walk) {
                site.callee->code_walk = code_walk;
                code_todo.push_back(site.callee);
            }
    }
    for (; copies_gathered < method_code.size(); ++copies_gathered) add_code(method_code[copies_gathered]);
}
[[gnu::always_inline]] inline bool gathered_in_run() {
    return code_gathered == entry_id && copies_gathered <= method_code.size() && methods_gathered <= run_methods.size();
}

// The filter made at an entry of a form (a loop entered again and again,
// a function called from the interpreter), kept for its next entry: the
// blocks its chain reaches are the same while no form has been made since
// (a form made again gets new blocks), prepare found every site's callee
// unchanged, the table of forms and the layouts are as they were, no
// collection ran (node frames may be compacted), the same forms are called
// by method and no copy's blocks were added (the nodes then are those the
// filter was made of and no more).
struct KeptFilter {
    Form* root = nullptr;
    uint64_t forms = 0, callees = 0, collections = 0, layouts = 0;
    uint32_t generation = 0;
    size_t nodes = 0;
    std::vector<Form*> methods;
    bool holds() const {
        return root == run_root && forms == totals.forms && callees == callees_changed &&
               collections == memory::collection_cycles && layouts == memory::layout_stamp &&
               generation == pure::generation && nodes == code_nodes.size() && method_code.empty() &&
               methods == run_methods;
    }
    void keep() {
        root = run_root;
        forms = totals.forms;
        callees = callees_changed;
        collections = memory::collection_cycles;
        layouts = memory::layout_stamp;
        generation = pure::generation;
        nodes = code_nodes.size();
        methods = run_methods;
    }
};
KeptFilter kept_filter;
}  // namespace

// A new form called by method has the filter made again (from where it
// was) at its next use. New copies' blocks only are compared with the
// blocks appended to in this run (few): one of them found among them is
// refused at its next append, whose slow step checks them all again; they
// join the filter at the next poke (code_pending).
void code_grew() {
    if (code_run != entry_id) return;  // made again at its next use
    if (method_code_full || !gathered_in_run() || methods_gathered != run_methods.size() ||
        copies_checked > method_code.size()) {
        code_run = 0;
        return;
    }
    for (; copies_checked < method_code.size(); ++copies_checked)
        if (appended_noted(method_code[copies_checked])) appended_checked = false;
    if (copies_gathered != method_code.size()) code_pending = true;
}

bool run_code_slow(Off node) {
    if (method_code_full) return true;
    if (code_run != entry_id || code_pending) {
        if (code_run != entry_id)
            appended_checked = false;  // the blocks appended to are checked against it again
        bool made = false;
        if (gathered_in_run()) {
            // (what this entry met since is added below)
        } else if (kept_filter.holds()) {
            // The last entry's filter, made for the same chain and methods.
            code_gathered = entry_id;
            methods_gathered = run_methods.size();
            copies_gathered = 0;
        } else {
            // The forms of the run: the one it entered and its callees, in turn.
            made = true;
            kept_filter.root = nullptr;
            code_nodes.clear();
            if (code_hashed) {
                code_many = {};
                code_hashed = 0;
            }
            std::fill(std::begin(code_bits), std::end(code_bits), 0);
            code_walk = ++code_walks;
            code_todo.assign(1, run_root);
            run_root->code_walk = code_walk;
            code_gathered = entry_id;
            methods_gathered = 0;
            copies_gathered = 0;
        }
        gather_code();
        if (made && method_code.empty()) kept_filter.keep();
        copies_checked = copies_gathered;
        code_run = entry_id;
        code_pending = false;
        const uint32_t h = code_bit(node);
        if (!((code_bits[h >> 6] >> (h & 63)) & 1)) return false;
    }
    Off& seen = absent_slot(node);
    if (seen == node) return false;
    bool found;
    if (code_nodes.size() <= CODE_SCAN) {
        found = std::find(code_nodes.begin(), code_nodes.end(), node) != code_nodes.end();
    } else {
        for (; code_hashed < code_nodes.size(); ++code_hashed) code_many.insert(code_nodes[code_hashed]);
        found = code_many.count(node) != 0;
    }
    if (!found) seen = node;
    return found;
}

}  // namespace objects

}  // namespace kiv::interpreter::pure
