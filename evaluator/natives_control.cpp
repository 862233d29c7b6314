// The control natives: conditionals, short-circuit tests, loops, switch and
// case.
//
// Loops run their body under a loop frame (named <body>) pushed above their
// arguments, so the arguments (counters, series positions, words) stay put
// between passes. Each pass starts with the data stack cut back to the loop
// frame's base and evaluates the body with the keep flag: the body's value
// lands in that base. break and continue arrive as return codes with the
// stacks already trimmed to the loop frame and the carried value (the
// /return value or unset) in the same base, so ending the loop is always
// stack::unwind_last(): the base's value becomes the native's result. Any
// other code (return, exit, throw) goes on upward untouched.
#include <cmath>
#include <cstring>

#include "datatypes/action_dispatch.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/fixed_words.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "evaluator/blind_code.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/pure_calls.h"
#include "evaluator/runtime.h"
#include "platform/image.h"
#include "runtime/error.h"
#include "runtime/stack.h"

namespace kiv::natives {

namespace {

inline Cell* arg(uint32_t i) {
    return stack::arg_base + i;
}
inline void result(const Cell& v) {
    *stack::arg_base = v;
}
inline void result_none() {
    *stack::arg_base = none::cell();
}
inline const Cell& body_word() {
    return fixed::words[fixed::W_BODY];
}

// A loop count: integers as they are, floats truncated toward zero (out of
// the 32-bit range: script out-of-range).
inline int64_t loop_count(const Cell* v) {
    return runtime::to_integer_checked(v);
}

// Cells in a block-like value's buffer.
inline uint32_t cells_of(const Cell* blk) {
    return series::count(blk->w2);
}

// The value of a block of one expression needing no evaluation step (`i <
// n`, `odd? x`) on the frame's base, computed without the block's
// evaluation (while's condition, remove-each's body); false, with nothing
// pushed, for any other block. `end`: the block's cell count.
inline bool quick_block_value(const Cell* b, uint32_t end) {
    uint32_t next;
    if (!interpreter::quick_value(b, b->w1, stack::arg_base, &next) || next != end) return false;
    stack::top = stack::arg_base + 1;
    return true;
}

// Strings, binary! and vector! whose type keeps the series! length? and
// pick: their units are counted and read in place, as those actions do.
inline bool plain_units(uint32_t t) {
    return is_series(t) && !is_any_block(t) && datatype::lookup<ACT_PICK>(t) == &series::pick &&
           datatype::lookup<ACT_LENGTH_Q>(t) == &series::length_q;
}

// Values left from the position of any series value.
int64_t remaining(const Cell* s) {
    uint32_t t = s->type();
    if (is_any_block(t)) {
        uint32_t n = cells_of(s);
        return s->w1 < n ? int64_t(n - s->w1) : 0;
    }
    if (plain_units(t)) {
        uint32_t n = series::buffer_length(s);
        return s->w1 < n ? int64_t(n - s->w1) : 0;
    }
    // An image's length? ignores its index: the pixels left are counted here.
    if (t == TYPE_IMAGE) {
        int64_t n = int64_t(os_image::pixel_count(s)) - int64_t(s->w1);
        return n > 0 ? n : 0;
    }
    Cell c = *s;
    Cell* saved = stack::top;
    int32_t n = actions::count_of(actions::length(&c));
    stack::top = saved;
    return n;
}

// The value at absolute position `pos` of a series, by its datatype's pick.
Cell value_at(const Cell* s, uint32_t pos) {
    if (is_any_block(s->type())) {
        Cell v = *block::cells_at(s, pos);
        return v;
    }
    if (plain_units(s->type())) return pos < series::buffer_length(s) ? series::unit_value(s, pos) : none::cell();
    Cell* saved = stack::top;
    Cell* at = stack::push(*s);
    at->w1 = pos;
    Cell* index = stack::push(integer::cell(1));
    Cell v = *actions::cell_of(actions::pick(at, 1, index));
    stack::top = saved;
    return v;
}

// A word's write, which may run an owner's change hook: its exit code.
inline Unwind set_word(const Cell& w, const Cell& v) {
    Cell word = w;
    Cell value = v;
    return context::set_word(&word, &value).code;
}

// The loop words' writes (a counter, a foreach word) on every pass: into
// the word's slot when nothing more is to be done, else by the context layer.
inline Unwind set_loop_word(const Cell& w, const Cell& v) {
    if (Cell* slot = context::direct_slot(&w)) [[likely]] {
        *slot = v;
        return UNWIND_NONE;
    }
    return set_word(w, v);
}

// A loop word's slot found once for the whole loop when the word is bound
// to a heap context other than an object's: such a context keeps its values
// node, and words are never removed from it, so each pass reaches the slot
// through that node alone (the node's buffer may move between passes). Any
// other word is looked up on each pass by direct_slot.
class LoopSlot {
    Off values_ = 0;
    uint32_t index_ = 0;

  public:
    explicit LoopSlot(const Cell& word) {
        Off ctx = word.w1;
        uint32_t idx = word.w3;
        if (!ctx || idx == 0xFFFFFFFFu) return;
        const Cell* cc = context::cell(ctx);
        if (cc->header & header::STACK_VALUES) return;
        if (((cc->header & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT)
            return;
        values_ = cc->w2;
        index_ = idx;
    }
    // As direct_slot(&word) answers it.
    [[gnu::always_inline]] Cell* get(const Cell& word) const {
        if (values_) [[likely]] {
            const SeriesBuffer* b = buffer_of(values_);
            return index_ < (b->byte_count() >> 4) ? b->head_cell() + index_ : nullptr;
        }
        return context::direct_slot(&word);
    }
};

// What a loop's step answers: end the loop, run the pass, or (any other
// value) the exit code of a hook the step ran.
constexpr uint32_t STEP_END = 0;
constexpr uint32_t STEP_GO = 1;
inline uint32_t step_of(Unwind code) {
    return code ? uint32_t(code) : STEP_GO;
}

// The words of foreach / remove-each: one word, or a block of words (at
// least one, all word!). Returns their count.
uint32_t loop_words(const Cell* words) {
    if (words->type() == TYPE_WORD) return 1;
    uint32_t n = cells_of(words);
    uint32_t count = words->w1 < n ? n - words->w1 : 0;
    if (count == 0) fire({"script", "invalid-arg"}, *words);
    for (uint32_t i = words->w1; i < n; ++i)
        if (block::cells_at(words, i)->type() != TYPE_WORD) fire({"script", "invalid-arg"}, *words);
    return count;
}
inline Cell loop_word(const Cell* words, uint32_t k) {
    return words->type() == TYPE_WORD ? *words : *block::cells_at(words, words->w1 + k);
}

// Sets the loop words from the series at `series->w1` and advances it
// (first, so that an exit from a word's hook leaves the values behind);
// STEP_END when nothing is left.
uint32_t foreach_step(const Cell* words, uint32_t count, Cell* series) {
    if (is_any_block(series->type())) {
        // Blocks: the cells read in place (a word's write may run an
        // owner's code, so the buffer is found anew for each).
        uint32_t pos = series->w1;
        uint32_t n = cells_of(series);
        if (pos >= n) return STEP_END;
        uint32_t left = n - pos;
        series->w1 = pos + count;
        for (uint32_t k = 0; k < count; ++k) {
            Cell v = k < left && pos + k < cells_of(series) ? buffer_of(series->w2)->head_cell()[pos + k] : none::cell();
            v.clear_new_line();
            if (Unwind code = set_loop_word(loop_word(words, k), v)) return code;
        }
        return STEP_GO;
    }
    if (remaining(series) <= 0) return STEP_END;
    uint32_t pos = series->w1;
    int64_t left = remaining(series);
    series->w1 = pos + count;
    for (uint32_t k = 0; k < count; ++k) {
        Cell v = int64_t(k) < left ? value_at(series, pos + k) : none::cell();
        v.clear_new_line();
        if (Unwind code = set_loop_word(loop_word(words, k), v)) return code;
    }
    return STEP_GO;
}

// A map's next live entry from cell position `*pos` (key/value pairs);
// sets the two words and advances; STEP_END when no entry is left.
uint32_t map_step(const Cell* words, Cell* map, uint32_t* pos) {
    uint32_t n = cells_of(map);
    while (*pos + 1 < n) {
        Cell key = *block::cells_at(map, *pos);
        Cell value = *block::cells_at(map, *pos + 1);
        *pos += 2;
        if (value.header == 0) continue;  // a removed entry
        if (key.type() == TYPE_SET_WORD) key.set_type(TYPE_WORD);
        key.clear_new_line();
        value.clear_new_line();
        if (Unwind code = set_word(loop_word(words, 0), key)) return code;
        return step_of(set_word(loop_word(words, 1), value));
    }
    return STEP_END;
}

}  // namespace

// ---- Conditionals ------------------------------------------------------------------------------

Unwind if_(const int32_t*) {
    if (lenient_true(arg(0))) return interpreter::eval_branch(arg(1));
    result_none();
    return UNWIND_NONE;
}

Unwind unless(const int32_t*) {
    if (!lenient_true(arg(0))) return interpreter::eval_branch(arg(1));
    result_none();
    return UNWIND_NONE;
}

Unwind either(const int32_t*) {
    return interpreter::eval_branch(strict_true(arg(0)) ? arg(1) : arg(2));
}

// The expressions of the block argument evaluated until one's truth is
// `stop_on`; the result is the last value when it is true, else none (an
// empty block gives none).
static Unwind truth_run(bool stop_on) {
    return interpreter::eval_truth(arg(0), stop_on, arg(0));
}

Unwind any(const int32_t*) {
    return truth_run(true);
}

Unwind all(const int32_t*) {
    return truth_run(false);
}

// ---- Loops ------------------------------------------------------------------------------------------
//
// Every loop native is the one skeleton below with its own steps: the loop
// frame goes above the arguments, then each pass runs the `next` step (set
// the words, advance the counter; STEP_END ends the loop), evaluates the
// body into the frame's base and hands the pass's end to the `after` step
// (STEP_END ends the loop). break ends the loop with its value already in
// the base; return, exit and throw go on upward untouched. A step whose
// word write runs a hook answers the hook's exit code, which counts as the
// pass's: break ends the loop, continue goes to the next pass. The natives take their
// argument cells before pushing the frame, which moves the argument base.

namespace {

enum LoopEnd { LOOP_DONE, LOOP_BROKE };

// Runs the passes under the loop frame the caller pushed; *out receives a
// code that must travel on (0 when the loop ended here). `pass` evaluates
// the body (eval_pass, unless the native computes it its own way).
template <class Next, class After, class Pass>
[[gnu::always_inline]] inline LoopEnd run_passes(const Cell* body, Unwind* out, Next next, After after, Pass pass) {
    *out = UNWIND_NONE;
    for (;;) {
        uint32_t step = next();
        Unwind code;
        if (step == STEP_GO) [[likely]]
            code = pass(body);
        else if (step == STEP_END)
            return LOOP_DONE;
        else
            code = Unwind(step);
        if (code == UNWIND_BREAK) return LOOP_BROKE;
        if (code && code != UNWIND_CONTINUE) {
            *out = code;
            return LOOP_DONE;
        }
        step = after(code == UNWIND_CONTINUE);
        if (step == STEP_GO) [[likely]]
            continue;
        if (step == STEP_END) return LOOP_DONE;
        if (step == UNWIND_BREAK) return LOOP_BROKE;
        if (step != UNWIND_CONTINUE) {
            *out = Unwind(step);
            return LOOP_DONE;
        }
    }
}
template <class Next, class After>
[[gnu::always_inline]] inline LoopEnd run_passes(const Cell* body, Unwind* out, Next next, After after) {
    return run_passes(body, out, next, after, [](const Cell* b) { return interpreter::eval_pass(b); });
}
constexpr auto always = [] { return STEP_GO; };
constexpr auto go_on = [](bool) { return STEP_GO; };

// The loop frame. The bodies run in it (eval_pass), so it counts as a
// frame the interpreter evaluates in.
inline void mark_loop_frame() {
    stack::mark_loop(&body_word());
    stack::ctop()->header |= stack::FRAME_EVALUATING;
}

// The loop frame, with unset in its base: the result when no pass runs.
inline void open_loop() {
    mark_loop_frame();
    *stack::arg_base = unset::cell();
    stack::top = stack::arg_base + 1;
}

// The end of a loop native: a code that travels on leaves the stacks to its
// target; otherwise the loop frame goes and its base holds the result.
inline Unwind close_loop(Unwind code) {
    if (code) return code;
    stack::unwind_last();
    return UNWIND_NONE;
}

// ---- The loop steps (also what each pass of the natives does).

// repeat-next: the counter word set to the pass's number.
inline uint32_t repeat_next(const Cell& word, const LoopSlot& slot, int64_t i) {
    if (Cell* at = slot.get(word)) [[likely]] {
        *at = integer::cell(int32_t(i));
        return STEP_GO;
    }
    return step_of(set_word(word, integer::cell(int32_t(i))));
}

// forall's word's value: read in its slot (or looked up as get_word does).
inline Cell forall_value(const Cell& word, const LoopSlot& slot) {
    const Cell* at = slot.get(word);
    return at ? *at : *context::get_word(&word);
}

// forall-next: after a pass, the word must still refer to the loop's series
// (the same buffer); its position advances by one.
uint32_t forall_next(const Cell& word, const LoopSlot& slot, const Cell* start) {
    Cell now = forall_value(word, slot);
    if (now.type() != start->type() || now.w2 != start->w2) fire({"script", "bad-loop-series"}, now);
    now.w1 += 1;
    if (Cell* at = slot.get(word)) [[likely]] {
        *at = now;
        return STEP_GO;
    }
    return step_of(set_word(word, now));
}

// remove-each-step: after a pass whose value is truthy, the values just
// visited are removed and the cursor moves back over them.
// The removal may run an owner's handler: its exit code.
uint32_t remove_each_step(Cell* cursor, uint32_t before, uint32_t visited) {
    if (!lenient_true(stack::arg_base)) return STEP_GO;
    Cell* saved = stack::top;
    Cell* at = stack::push(*cursor);
    at->w1 = before;
    Cell* part = visited > 1 ? stack::push(integer::cell(int32_t(visited))) : nullptr;
    if (Unwind code = actions::remove(at, part, nullptr)) return code;
    stack::top = saved;
    cursor->w1 = before;
    return STEP_GO;
}

// The loop natives' compact form in a running function's frame
// (pure_calls.h), on the natives' arguments: true when it ran.
inline bool loop_form(uint32_t id, uint32_t args, interpreter::pure::LoopProgress* progress) {
    Cell out;
    if (!interpreter::pure::run_loop(id, arg(0), args, &out, progress)) return false;
    result(out);
    stack::top = stack::arg_base + 1;
    return true;
}

// The longest run of passes between two offers of a loop to its form.
constexpr uint32_t MAX_OFFER_AFTER = 1u << 20;

// A loop native's passes in the interpreter, under the loop frame (`next`
// and `after` as run_passes takes them). A loop still going after
// PASSES_BEFORE_LOOP_FORM passes, with passes left (`left`), is paused and
// offered to its form (a loop entered once gets one then), which makes the
// rest of its passes when it can, from the progress `note` puts in; `take`
// takes the progress back when the form gave up. With `open` the loop frame
// starts with unset in its base (open_loop: a loop that may make no pass).
// True when the form made the loop (the native's value set); else *code
// and the loop frame are as run_passes left them.
template <class Next, class After, class Left, class Note, class Take>
bool offered_loop(uint32_t id, uint32_t args, const Cell* body, Unwind* code, bool open, Next next, After after,
                  Left left, Note note, Take take) {
    // (a form that gave up on a pass writing more than its logs hold is
    // offered the loop again after twice as many passes, a few times)
    uint32_t offer_after = interpreter::pure::PASSES_BEFORE_LOOP_FORM;
    uint32_t wait = offer_after;  // the passes before the next offer
    Cell* const entry_top = stack::top;
    uint32_t passes = 0;
    for (;;) {
        bool paused = false;
        // (again after an offer: the frame's base still holds the last pass's value)
        if (open && passes == 0) {
            open_loop();
        } else {
            mark_loop_frame();
        }
        run_passes(
            body, code,
            [&]() -> uint32_t {
                if (passes <= wait && ++passes > wait && left()) {
                    paused = true;
                    return STEP_END;
                }
                return next();
            },
            after);
        if (!paused) return false;
        // The paused loop's frame dropped (the stack as at the native's
        // entry), the loop given to its form.
        stack::unwind_drop();
        stack::top = entry_top;
        interpreter::pure::LoopProgress made;
        note(made);
        if (loop_form(id, args, &made)) return true;
        take(made);
        if (made.soon) {
            passes = 0;
            wait = 1;
        } else if (made.again && offer_after < MAX_OFFER_AFTER) {
            passes = 0;
            offer_after *= 2;
            wait = offer_after;
        }
    }
}

// while, until and forever keep nothing between their passes but their
// words: their form is tried first, then offered again part-way, starting
// from what their words hold.
template <class Next, class After>
bool uncounted_loop(uint32_t id, uint32_t args, const Cell* body, Unwind* code, Next next, After after) {
    interpreter::pure::LoopProgress made;
    if (loop_form(id, args, &made)) return true;
    return offered_loop(
        id, args, body, code, false, next, after, [] { return true; }, [](interpreter::pure::LoopProgress&) {},
        [](const interpreter::pure::LoopProgress&) {});
}

// loop, repeat and foreach whose form was not made or could not run at
// their entry (a word the body sets, or whose function it calls, may have
// had no value then) are offered to it once more part-way, when passes are
// left: the form goes on after the passes made (`note` puts them in the
// progress: the count made, or the series' position; `take` takes them
// back, with the passes of runs the form committed).
template <class Next, class Left, class Note, class Take>
bool counted_loop(uint32_t id, uint32_t args, const Cell* body, Unwind* code, bool open, Next next, Left left,
                  Note note, Take take) {
    return offered_loop(
        id, args, body, code, open, next, go_on, left,
        [&](interpreter::pure::LoopProgress& p) {
            p.committed = true;  // (the passes the interpreter made)
            note(p);
        },
        take);
}

}  // namespace

Unwind while_(const int32_t*) {
    Cell* cond = arg(0);
    Cell* body = arg(1);
    Unwind cond_code = UNWIND_NONE;
    Unwind code;
    const bool formed = uncounted_loop(
        N_WHILE, 2, body, &code,
        [&] {
            if (quick_block_value(cond, cells_of(cond)))
                return strict_true(stack::arg_base) ? STEP_GO : STEP_END;
            cond_code = interpreter::eval_pass(cond);
            if (cond_code == UNWIND_BREAK || cond_code == UNWIND_CONTINUE) fire({"throw", "while-cond"});
            return !cond_code && strict_true(stack::arg_base) ? STEP_GO : STEP_END;
        },
        go_on);
    if (formed) return UNWIND_NONE;
    if (cond_code) return cond_code;
    if (code) return code;
    stack::unwind_drop();
    result(unset::cell());
    stack::top = stack::arg_base + 1;
    return UNWIND_NONE;
}

Unwind until(const int32_t*) {
    Unwind code;
    // A pass ended by continue is not tested.
    if (uncounted_loop(N_UNTIL, 1, arg(0), &code, always,
                       [](bool cont) { return cont || !strict_true(stack::arg_base) ? STEP_GO : STEP_END; }))
        return UNWIND_NONE;
    return close_loop(code);
}

Unwind loop(const int32_t*) {
    interpreter::pure::LoopProgress made;
    if (loop_form(N_LOOP, 2, &made)) return UNWIND_NONE;
    Cell* body = arg(1);
    int64_t count = loop_count(arg(0));
    if (count <= 0) {
        result_none();
        return UNWIND_NONE;
    }
    Unwind code;
    int64_t i = made.passes;
    if (counted_loop(
            N_LOOP, 2, body, &code, false, [&] { return i++ < count ? STEP_GO : STEP_END; }, [&] { return i < count; },
            [&](interpreter::pure::LoopProgress& p) { p.passes = i; },
            [&](const interpreter::pure::LoopProgress& p) { i = p.passes; }))
        return UNWIND_NONE;
    return close_loop(code);
}

Unwind repeat(const int32_t*) {
    interpreter::pure::LoopProgress made;
    if (loop_form(N_REPEAT, 3, &made)) return UNWIND_NONE;
    Cell* body = arg(2);
    Cell word = *arg(0);
    int64_t count = loop_count(arg(1));
    if (count <= 0) {
        result_none();
        return UNWIND_NONE;
    }
    Unwind code;
    int64_t i = made.passes;
    const LoopSlot slot(word);
    auto next = [&] {
        if (++i > count) return STEP_END;
        return repeat_next(word, slot, i);
    };
    if (counted_loop(
            N_REPEAT, 3, body, &code, false, next, [&] { return i < count; },
            [&](interpreter::pure::LoopProgress& p) { p.passes = i; },
            [&](const interpreter::pure::LoopProgress& p) { i = p.passes; }))
        return UNWIND_NONE;
    return close_loop(code);
}

Unwind forever(const int32_t*) {
    Unwind code;
    if (uncounted_loop(N_FOREVER, 1, arg(0), &code, always, go_on)) return UNWIND_NONE;
    return close_loop(code);
}

Unwind foreach (const int32_t*) {
    Cell* body = arg(2);
    Cell* words = arg(0);
    Cell* series = arg(1);  // its position advances in place
    const bool formable = (words->type() == TYPE_WORD && (series->type() == TYPE_BLOCK || is_any_string(series->type()))) ||
                          (words->type() == TYPE_BLOCK && series->type() == TYPE_BLOCK);
    if (formable) {
        interpreter::pure::LoopProgress made;
        if (loop_form(N_FOREACH, 3, &made)) return UNWIND_NONE;
        if (made.committed) series->w1 = made.position;
    }
    uint32_t count = loop_words(words);
    bool is_map = series->type() == TYPE_MAP;
    if (is_map && (words->type() != TYPE_BLOCK || count != 2)) fire({"script", "invalid-arg"}, *words);
    uint32_t map_pos = 0;
    Unwind code;
    // The form, offered the loop part-way, goes on from the series' position.
    auto left = [&] { return formable && series->w1 < series::buffer_length(series); };
    auto note = [&](interpreter::pure::LoopProgress& p) { p.position = series->w1; };
    auto take = [&](const interpreter::pure::LoopProgress& p) { series->w1 = p.position; };
    if (words->type() == TYPE_WORD && is_any_block(series->type())) {
        // One word over a block, the commonest form: foreach_step's block
        // case for a single word. The word is taken once (its argument cell
        // does not change while the loop runs).
        const Cell word = *words;
        const LoopSlot word_slot(word);
        const Off node = series->w2;
        auto next = [&] {
            uint32_t pos = series->w1;
            const SeriesBuffer* b = buffer_of(node);
            if (pos >= (b->byte_count() >> 4)) return STEP_END;
            const Cell* from = b->head_cell() + pos;
            series->w1 = pos + 1;
            // Straight into the word's slot (no allocation between the
            // read and the write), the new-line mark cleared there.
            if (Cell* slot = word_slot.get(word)) [[likely]] {
                std::memmove(static_cast<void*>(slot), from, sizeof(Cell));
                slot->clear_new_line();
                return STEP_GO;
            }
            Cell v = *from;
            v.clear_new_line();
            return step_of(set_word(word, v));
        };
        if (counted_loop(N_FOREACH, 3, body, &code, true, next, left, note, take)) return UNWIND_NONE;
    } else if (words->type() == TYPE_WORD && plain_units(series->type())) {
        // One word over text, binary! or vector!: the unit at the position
        // boxed as pick boxes it (a char!, an integer!, a number), the
        // length read anew on each pass (the body may change the series).
        const Cell word = *words;
        const LoopSlot word_slot(word);
        const bool text = is_any_string(series->type());
        auto next = [&] {
            uint32_t pos = series->w1;
            const SeriesBuffer* b = series::buffer(series);
            const uint32_t shift = series::shift_of(b);
            if (pos >= (b->byte_count() >> shift)) return STEP_END;
            series->w1 = pos + 1;
            const Cell v = text ? Cell{TYPE_CHAR, 0, string::get_char(b->head_ptr() + (size_t(pos) << shift), b->unit()), 0}
                                : series::unit_value(series, pos);
            if (Cell* slot = word_slot.get(word)) [[likely]] {
                *slot = v;
                return STEP_GO;
            }
            return step_of(set_word(word, v));
        };
        if (counted_loop(N_FOREACH, 3, body, &code, true, next, left, note, take)) return UNWIND_NONE;
    } else if (is_map) {
        open_loop();
        run_passes(body, &code, [&] { return map_step(words, series, &map_pos); }, go_on);
    } else {
        if (counted_loop(N_FOREACH, 3, body, &code, true, [&] { return foreach_step(words, count, series); }, left,
                         note, take))
            return UNWIND_NONE;
    }
    return close_loop(code);
}

Unwind forall(const int32_t*) {
    Cell* body = arg(1);
    Cell word = *arg(0);
    Cell* start = stack::push(*context::get_word(&word));  // the series as given (argument area)
    if (!is_series(start->type())) {
        fire({"script", "expect-arg"}, word::load("forall"), datatype::cell(start->type()), series::arg_word("word"));
    }
    // Its form, when it has one, makes the passes; a run given up part-way
    // leaves the word where the passes it kept left it, and the passes
    // below go on from there (the word set back to `start` at the end).
    interpreter::pure::LoopProgress made;
    if (loop_form(N_FORALL, 2, &made)) return UNWIND_NONE;
    open_loop();
    Unwind code;
    const LoopSlot slot(word);
    // Text and binary! as the word holds them on every pass (forall-next
    // checks the type): their length read in place.
    const bool units = plain_units(start->type());
    LoopEnd end = run_passes(
        body, &code,
        [&] {
            Cell current = forall_value(word, slot);
            if (units && current.type() == start->type()) [[likely]]
                return current.w1 < series::buffer_length(&current) ? STEP_GO : STEP_END;
            return remaining(&current) > 0 ? STEP_GO : STEP_END;
        },
        [&](bool) { return forall_next(word, slot, start); });
    if (code) return code;
    Cell saved = *start;
    stack::unwind_last();
    if (end != LOOP_BROKE) return set_word(word, saved);  // forall-end
    return UNWIND_NONE;
}

namespace {

// remove-each over a block or text whose body cannot reach it (blind_to):
// the values a pass keeps are moved down to `kept` as the passes go, and
// the series is closed up once, when the loop ends however it ends (a
// removal per pass would move the rest of the series each time). What any
// code could see is what the removals per pass leave: nothing but the loop
// sees the series meanwhile. A pass over values of a block that code could
// reach the block through (anything but inert values) closes it up first
// and goes on with a removal per pass. Positions count units.
struct DeferredRemoval {
    const Cell* cursor;
    const uint32_t* before;  // where the pass going on started
    bool on = false;
    uint32_t kept = 0;  // where the next values kept go

    // (an error raised in the body leaves through here)
    ~DeferredRemoval() {
        if (on) close_up(*before);
    }
    // The series holds the kept values, then the values from `from` on.
    void close_up(uint32_t from) {
        SeriesBuffer* b = buffer_of(cursor->w2);
        const uint32_t unit = b->unit();
        const uint32_t n = b->byte_count() / unit;
        from = std::min(from, n);
        if (kept < from) {
            uint8_t* head = b->head_ptr();
            std::memmove(head + size_t(kept) * unit, head + size_t(from) * unit, size_t(n - from) * unit);
            b->tail -= (from - kept) * unit;
        }
        on = false;
    }
    // The `visited` values from `at` on are kept.
    void keep(uint32_t at, uint32_t visited) {
        if (kept != at) {
            SeriesBuffer* b = buffer_of(cursor->w2);
            const uint32_t unit = b->unit();
            uint8_t* head = b->head_ptr();
            std::memmove(head + size_t(kept) * unit, head + size_t(at) * unit, size_t(visited) * unit);
        }
        kept += visited;
    }
    // (the values of a text or binary are all inert)
    bool inert_values(uint32_t at, uint32_t visited) const {
        if (!is_any_list(cursor->type())) return true;
        const Cell* head = buffer_of(cursor->w2)->head_cell();
        for (uint32_t k = 0; k < visited; ++k)
            if (!interpreter::inert_value(head[at + k].type())) return false;
        return true;
    }
};

bool removal_deferred(const Cell* data, const Cell* words, uint32_t count, const Cell* body) {
    constexpr uint32_t MAX_WORDS = 8;
    const uint32_t t = data->type();
    if (!(t == TYPE_BLOCK || t == TYPE_PAREN || is_any_string(t) || t == TYPE_BINARY) || count > MAX_WORDS ||
        (buffer_of(data->w2)->flags & (series_flag::OWNED | series_flag::OWNED_LOW)))
        return false;
    Cell loop_words[MAX_WORDS];
    for (uint32_t k = 0; k < count; ++k) loop_words[k] = loop_word(words, k);
    return interpreter::blind_to(*body, data->w2, loop_words, count);
}

}  // namespace

Unwind remove_each(const int32_t*) {
    Cell* body = arg(2);
    Cell* words = arg(0);
    Cell* data = arg(1);
    uint32_t count = loop_words(words);
    if (data->type() == TYPE_MAP || !is_series(data->type())) fire({"script", "invalid-arg"}, *data);
    Cell* given = stack::push(*data);  // the result: the series at its original position
    Cell* cursor = stack::push(*data);
    uint32_t before = cursor->w1, visited = 0;
    DeferredRemoval deferred{cursor, &before};
    deferred.on = removal_deferred(data, words, count, body);
    deferred.kept = cursor->w1;
    open_loop();
    Unwind code;
    // A body of one expression needing no evaluation step (`x > 100`) is
    // computed without the block's evaluation, as while's condition is,
    // until a pass finds it needs one: that pass and the rest evaluate it.
    bool quick_body = true;
    const uint32_t body_end = cells_of(body);
    run_passes(
        body, &code,
        [&] {
            before = cursor->w1;
            int64_t left = remaining(cursor);
            visited = uint32_t(left < int64_t(count) ? left : count);
            if (deferred.on && left > 0 && !deferred.inert_values(before, visited)) {
                deferred.close_up(before);
                cursor->w1 = before = deferred.kept;
            }
            return foreach_step(words, count, cursor);
        },
        [&](bool cont) {
            if (!deferred.on) return cont ? STEP_GO : remove_each_step(cursor, before, visited);  // continue removes nothing
            if (cont || !lenient_true(stack::arg_base)) deferred.keep(before, visited);
            before = cursor->w1;
            return STEP_GO;
        },
        [&](const Cell* b) {
            if (quick_body && quick_block_value(b, body_end)) return UNWIND_NONE;
            quick_body = false;
            return interpreter::eval_pass(b);
        });
    // (a pass not ended, by break or an error, removes nothing)
    if (deferred.on) deferred.close_up(before);
    if (code) return code;
    Cell out = *given;
    stack::unwind_drop();
    result(out);
    stack::top = stack::arg_base + 1;
    return UNWIND_NONE;
}

// ---- switch and case ----------------------------------------------------------------------------

Unwind switch_(const int32_t* refs) {
    Cell* value = arg(0);
    Cell cases = *arg(1);
    uint32_t n = cells_of(&cases);
    if (value->type() != TYPE_BLOCK) {
        Cell* probe = stack::push(none::cell());
        for (uint32_t i = cases.w1; i < n; ++i) {
            Cell c = *block::cells_at(&cases, i);
            if (c.type() != value->type()) continue;
            *probe = c;
            if (!actions::compare(value, probe, COMP_EQUAL)) continue;
            n = cells_of(&cases);
            for (uint32_t k = i + 1; k < n; ++k) {
                Cell b = *block::cells_at(&cases, k);
                if (b.type() == TYPE_BLOCK) {
                    *probe = b;
                    return interpreter::eval_branch(probe);
                }
            }
            result_none();
            return UNWIND_NONE;
        }
    }
    if (Cell* fallback = Refs<N_SWITCH>{refs}.arg<"default">()) return interpreter::eval_branch(fallback);
    result_none();
    return UNWIND_NONE;
}

Unwind case_(const int32_t* refs) {
    bool all = Refs<N_CASE>{refs}.has<"all">();
    Cell blk = *arg(0);
    uint32_t i = blk.w1;
    Cell last = none::cell();
    bool matched = false;
    while (i < cells_of(&blk)) {
        Cell* mark = stack::top;
        if (Unwind code = interpreter::eval_next(&blk, i, &i)) return code;
        Cell cond = *mark;
        stack::top = mark;
        if (i >= cells_of(&blk)) fire({"script", "need-value"}, fixed::symbol_words[fixed::SW_CASE]);
        matched = false;
        if (!strict_true(&cond)) {
            ++i;
            continue;
        }
        Cell next = *block::cells_at(&blk, i);
        if (next.type() == TYPE_BLOCK) {
            ++i;
            if (Unwind code = interpreter::eval(&next, false)) return code;
        } else {
            if (Unwind code = interpreter::eval_next(&blk, i, &i)) return code;
        }
        last = *mark;
        stack::top = mark;
        matched = true;
        if (!all) {
            result(last);
            return UNWIND_NONE;
        }
    }
    result(all && matched ? last : none::cell());
    return UNWIND_NONE;
}

}  // namespace kiv::natives
