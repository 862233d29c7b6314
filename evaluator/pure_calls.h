// Pure calls: function bodies that only compute with their arguments,
// their /local words, literals, data words, integer and float operators,
// comparisons of chars, strings, none, logic and words,
// conditionals, all/any, the loops while/until/loop/repeat/forever and
// foreach over a block (their word, or block of words, the function's own
// or global words) and break out of them, return and exit (a function's
// own form only), case and switch over literal blocks (a branch whose code
// is not covered, or calls a function that has no form, abandons the run
// where it is reached, as an if's does), get-words read as words are and
// get-paths as paths are, the navigation actions (index?, head?, tail?, next, back,
// head, tail), append of a value to a block (a block's values spliced),
// take/last from one, the actions that change a block in place (insert,
// remove, reverse, clear, change, poke, swap, take, with their
// refinements), reads and stores of maps' keys (`m/:k`, `m/:k: v`,
// `put m k v`, `select m k`), square-root, absolute, negate, to
// integer!/float!, picks and
// lengths of blocks (and picks of a string's chars), reduce of a literal block, the type tests and `not`
// and the natives and actions that make a value from simple arguments
// (max, min, copy, find, select, round ...: pure_callouts.h), reads and writes of objects' fields through paths
// (pure_objects.h), make of an object from a literal block of set-words
// and values that read none of its words (`make proto [...]`, `make
// object! [...]`, `context [...]`: object::values_layout,
// literal_layout), calls of other such functions (by word, or a function
// value in the code) and of the functions objects' fields hold (`t/step
// x`: pure_methods.inc, one form serving every copy of a prototype's
// function), and, in a loop's form, calls of the function a word of the
// running function holds (a function passed as an argument), run in
// one loop over a compact form of the body. The arguments and locals live in the run's private slots: an
// abandoned run leaves no trace in the function's frame. Each loop pass
// looks at the halt request and abandons the run when it is set (the
// interpreter then halts at its first pass).
//
// Nothing such a run does can be seen from outside it: it runs no other
// Kiv code, raises nothing, sends no trace event and changes no frame; the
// only series it makes are the new blocks of `reduce` over literal blocks,
// the objects it makes,
// the values of those natives (made with collection paused) and the larger
// buffers of the blocks it appends to (a collection their
// allocation makes sees the run's values, and comes only before the run's
// first write noted by address: pure_objects.h; after it, allocations are
// made with collection paused while none is owed, and the noted cells of a
// block that grows follow its buffer); the fields, the global and object words (set-words and
// loops' words) and the block cells (`b/:i: v`) it writes are put back
// when it is abandoned (pure_objects.h), and so are the lengths of the
// blocks it appends to and takes from (take/last; but not of those it
// made itself, which nothing outside it reaches then), the cells of the
// blocks it changes in place (saved before the change from the first
// index it touches: pure_calls.cpp, "Changes to blocks in place"), the
// values of the maps' keys it stores to and the keys it adds to maps. A
// loop's run whose logs (of writes, blocks appended to, saved cells) are
// half full, or that owes a collection, is committed at the end of a pass
// of its outermost loop (its effects stand, as the interpreter's passes
// would have left them) and goes on in a new run from the loop's top, its
// counter or series position kept. Anything the form does not cover (a
// value of another type, a division by integer zero, a picked value that
// is not plain data, a depth the interpreter might not reach) abandons the run, and the interpreter
// evaluates the body from its start with the same arguments: the result,
// the errors and every effect are then the interpreter's own. A function
// whose run was abandoned keeps no form from then on.
//
// A form is checked before each run against the code and the words it was
// made from (its blocks' cells, the values of the words it reads, the
// functions it calls): a script may change any of them between two runs,
// and none can change during one. A form that no longer fits is made again.
#pragma once

#include "runtime/call_repeat.h"
#include "runtime/cell.h"

namespace kiv::interpreter::pure {

// A function!'s series holds the state of its form in two cells. Its code
// cell (cell 2) is none before the form is made (its word 2 counts the
// calls from the interpreter until then), a handle! when a call from
// the interpreter should run the form (the body calls functions), and unset
// otherwise: no form, or one that serves the forms that call it only. Its
// extra cell (cell 4, when no value was given there at creation) holds the
// handle! naming the form. A handle!'s word 3 is below zero: the collector reads
// no external in it.

// Making a form costs about as much as a dozen calls of a small function:
// a function is given one at this call from the interpreter (or when a form
// that calls it is made), so that functions made and called only a few
// times (in a loop, say) are not given one. A body that runs a loop at its
// top level is given one at its first call: a function called once may
// spend its whole time there.
constexpr uint32_t CALLS_BEFORE_FORM = 16;

// Runs the body of the function! `fn`, whose code cell is none or a
// handle!, on its arguments (the fixed ones, from `args`, under the call's
// open frame), outside tracing: the result is
// pushed on the data stack and true returned. False, with nothing changed,
// when the body has no compact form or the run was abandoned. With
// `any_form`, a form the interpreter does not enter (a body calling no
// function and running no loop) is run too: native code calling a function
// many times (a comparator) gains by it when the quick path refuses the body.
// `native_caller`: the call is native code's (a comparator's), which runs a
// form the interpreter does not enter by its later calls: the form is made
// at the due call even for a function made again from the argument block
// of one whose form was not entered.
bool run(const Cell& fn, const Cell* args, bool any_form = false, bool native_caller = false);

// The answer of fn for the two values at args, in args[0], when its form
// answers small integers' modulo in its first statement (the library's
// `modulo`, which `//` is made from) and the two are such integers: the
// call made without its frame, as the interpreter's operators make the
// natives'. It relies on the function's own body and the words its form
// read (checked here), not on its callees'. False, with nothing changed,
// otherwise (no such form yet, a change since, other values, a trace).
bool small_mod_call(const Cell& fn, Cell* args);

// A function native code calls again and again (a sort's comparator), one
// per caller. After a call served by the function's form at the top (run
// above, its arguments at the same cells) whose run wrote nothing (no word,
// field, block or map changed: its logs stayed empty) and whose form calls
// no other function, everything the form's entry checked still holds: only
// that run ran since. The next call may then run the form without its
// entry checks while the layout and the table of forms are the ones its
// checks were made for (no collection, moving growth or table reset since)
// and the function still names that form. Any other call (one the
// interpreter answered, a run that wrote, an abandoned run) disarms it.
using Repeat = CallRepeat;
// The count of calls run served at the top so far (note_served compares).
uint64_t served_serial();
// After a call of fn with its arguments from `args` made through the
// interpreter's entry: arms r when exactly one run served it since the
// count `before` (the call's own, at these arguments) and that run wrote
// nothing; disarms it otherwise. True when armed.
bool note_served(const Cell& fn, const Cell* args, uint64_t before, Repeat* r);
// The armed call (its arguments from `args` on the data stack, no frame
// opened for it: such a form calls no function and lets no error out):
// runs the form of r without the entry checks, its result pushed. False,
// with nothing changed and r disarmed, when r is not armed, its
// assumptions no longer hold or the run was abandoned.
bool run_repeat(const Cell& fn, const Cell* args, Repeat* r);

// Runs the body of `fn`, a function copied for an object whose body no
// code has been given yet (function::body_unseen), called by the
// interpreter through a path on the object `obj` (its fixed arguments from
// `args`, under the call's open frame), in the form its shape shares with
// the other copies: the result is pushed and true returned. The body
// stays unseen, so its later checks in method calls are not made again.
// False, with nothing changed, when `obj` does not hold fn in a field, the
// copy has no shared form, or the run was abandoned (the interpreter then
// evaluates the body, which it sees).
bool run_method(const Cell& fn, const Cell& obj, const Cell* args);

// The passes a loop makes in the interpreter before it is given a form at
// its first entry: loop, repeat and foreach promising this many get one at
// once; while and until are offered to theirs after this many.
constexpr uint32_t PASSES_BEFORE_LOOP_FORM = 100;

// How far a loop's form got in the runs it committed before one that
// could not be made or was abandoned: the interpreter's loop goes on from
// there (a while, until or forever loop from its words alone). Given to
// run_loop committed, it says how far the interpreter's loop got: the form
// goes on from there.
struct LoopProgress {
    bool committed = false;
    // Set when the form gave up on a pass that wrote more than a run's
    // logs hold, or could not be entered until a callee's form is made
    // again: the loop may be offered to it again later.
    bool again = false;
    // Set when it gave up at a branch it leaves to the interpreter: the loop
    // is offered to it again after one pass.
    bool soon = false;
    int64_t passes = 0;     // loop and repeat: the passes made
    uint32_t position = 0;  // foreach: the series' position
};

// Runs the loop native `id` (while, until, loop, repeat, foreach of one
// word over a block) on its arguments `blocks` (n of them, the body last)
// in a compact form when its words are the running function's own (or
// data words read as they are met): the frame's values are copied into
// private slots and back at the end, the loop's value left in *out. False
// when the loop has no form or a run was abandoned: with nothing changed,
// or with the passes of the runs committed before standing, as *progress
// says.
bool run_loop(uint32_t id, const Cell* blocks, uint32_t n, Cell* out, LoopProgress* progress);

// Forms made so far, runs abandoned, how often the table of forms was
// emptied, and the runs that kept the objects the run before them met
// (for tests and benchmarks).
struct Counts {
    uint64_t forms = 0;
    uint64_t runs = 0;
    uint64_t abandoned = 0;
    uint64_t emptied = 0;
    uint64_t kept_entries = 0;
};
Counts counts();
// Empties the table of forms as when it holds too many (a test starts
// from an empty one): each function is given its form again when due.
void forget_forms();

}  // namespace kiv::interpreter::pure
