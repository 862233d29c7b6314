/*
 * Connects the evaluator to the datatype layer. It prints errors, raises argument and word errors,
 * and gets and sets words and context slots. It also walks paths, picks the matching case of a
 * switch-style block, converts floats to integers with a range check, and installs hooks into
 * other modules. Many setters take the value from the top of the stack and reset the stack after
 * storing it. Failures that need no caller handling go through fire(), which does not return.
 * init() must run before the word, port and block modules use their hooks, since it is the code
 * that fills them in.
 */
#include "evaluator/runtime.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "datatypes/action_dispatch.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/port.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/key_comparators.h"
#include "evaluator/literal_table.h"
#include "runtime/arena.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/stack.h"

namespace kiv::runtime {

namespace {

// Calls write in a loop because one call may take only part of the text. It stops on an error or a
// zero result. The trailing newline is written in every case, and its result is discarded.
void print_to_stdout(const char* text, uint32_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(1, text + done, length - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    (void)!::write(1, "\n", 1);
}

// Builds the named error and forms its text while the stack is marked for a native call. It then
// drops the unwind and puts the stack top back, so a report leaves the stack as it found it. The
// text goes out through print_error, which can be replaced.
void report(const char* category, const char* id, const Cell* args, int n) {
    Cell* saved = stack::top;
    stack::mark_native(nullptr);
    Cell err = error::create_named(category, id, args, n);
    std::string text = error::form_text(err);
    stack::unwind_drop();
    stack::top = saved;
    print_error(text.data(), uint32_t(text.size()));
}

// The context's word n (an unbound word when n is past its words).
Cell word_of(Off ctx, uint32_t n) {
    // An index past the context's words gives an unbound word, so error messages always have a
    // word to show.
    if (n < context::word_count(ctx)) {
        Cell w = context::word_copy(ctx, n);
        // Keeps only the type bits of the stored word's header and drops any other header flags it
        // carried.
        w.header &= header::TYPE_MASK;
        return w;
    }
    return word::unbound(0);
}

// The error names the calling function, the datatype that was given and the argument at `index`.
[[noreturn]] void fire_expect_arg(uint32_t type, int32_t index) {
    Cell fn = word::caller();
    Cell arg = error::get_call_argument(index);
    fire({"script", "expect-arg"}, fn, datatype::cell(type), arg);
}

}  // namespace

// A replaceable function pointer. It writes to standard output until something assigns another
// printer.
ErrorPrinter print_error = &print_to_stdout;

// Each overload packs its arguments into a local array of the right length for report().
void report_error(const char* category, const char* id) {
    report(category, id, nullptr, 0);
}
void report_error(const char* category, const char* id, const Cell& a1) {
    Cell a[1] = {a1};
    report(category, id, a, 1);
}
void report_error(const char* category, const char* id, const Cell& a1, const Cell& a2) {
    Cell a[2] = {a1, a2};
    report(category, id, a, 2);
}
void report_error(const char* category, const char* id, const Cell& a1, const Cell& a2, const Cell& a3) {
    Cell a[3] = {a1, a2, a3};
    report(category, id, a, 3);
}

// Reports the type and the spec given to make that it refused.
void fire_bad_make_arg(const Cell& type, const Cell& spec) {
    fire({"script", "bad-make-arg"}, type, spec);
}

// ---- Argument checks -------------------------------------------------------------------

bool typeset_allows(const Cell* ts, uint32_t type) {
    // A thin wrapper so code outside the typeset module can test membership.
    return typeset::has(ts, type);
}

// Returns the same pointer when the value's type is in the typeset. Otherwise it raises expect-arg
// for that type and never returns.
Cell* check_arg_type(const Cell* ts, int32_t index, Cell* value) {
    uint32_t t = value->type();
    if (typeset::has(ts, t)) return value;
    fire_expect_arg(t, index);
}

// A negative index returns the argument base unchecked. Otherwise the argument at that offset from
// the base is checked.
Cell* check_arg_type_at(const Cell* ts, int32_t index) {
    if (index < 0) return stack::arg_base;
    return check_arg_type(ts, index, stack::arg_base + index);
}

Cell* check_refinement_arg(const Cell* refinement, const Cell* ts, int32_t index, Cell* value) {
    // The argument is checked only when its refinement is a logic true. With any other refinement
    // (none, false) the value passes through unchecked.
    if (refinement->type() == TYPE_LOGIC && logic::get(refinement)) return check_arg_type(ts, index, value);
    return value;
}

Cell* check_set(Cell* value, int32_t index) {
    if (value->type() == TYPE_UNSET) fire_expect_arg(TYPE_UNSET, index);
    return value;
}

void set_refinement(const Cell* value, uint32_t slot, uint32_t arg_count) {
    Cell v = *value;
    // Converts the refinement's value to a logic value by the interpreter's truth test. The copy
    // keeps the caller's cell untouched.
    bool on = logic::check_true_q(&v, true, nullptr);
    Cell* s = stack::arg_base + slot;
    *s = logic::cell(on);
    // When the refinement is off, its arguments are cleared to none. Example: slot 3 with
    // arg_count 2 sets slots 4 and 5 to none.
    if (!on)
        for (uint32_t i = 1; i <= arg_count; ++i) s[i] = none::cell();
}

// ---- Words and context slots -----------------------------------------------------------

Outcome set_word_checked(Cell* w) {
    // The value is copied off the stack before the unset check, and the copy is what gets stored.
    Cell v = *stack::top_cell();
    if (v.type() == TYPE_UNSET) fire({"script", "need-value"}, *w);
    return context::set_word(w, &v);
}

Unwind set_word_reset(Cell* w) {
    // On a failed set the code is returned before the stack reset, so the stack is left as it was.
    if (Unwind code = set_word_checked(w).code) return code;
    stack::reset();
    return UNWIND_NONE;
}

Cell* set_ctx_slot(Off ctx, uint32_t index) {
    Cell v = *stack::top_cell();
    // The unset check runs before any slot lookup, so a missing value is reported as need-value,
    // not as a context error.
    if (v.type() == TYPE_UNSET) fire({"script", "need-value"}, word_of(ctx, index));
    Cell w = word_of(ctx, index);
    Cell* slot = ctx_slot(&w, ctx, index);
    *slot = v;
    return slot;
}

void set_ctx_slot_checked(Off ctx, uint32_t index) {
    set_ctx_slot(ctx, index);
    // The stack is reset only after the slot has been written.
    stack::reset();
}

void set_ctx_value(Off ctx, uint32_t index) {
    context::set_in_index(ctx, index);
    stack::reset();
}

Cell* get_word_checked(const Cell* w) {
    Cell word = *w;
    Cell* slot = context::get_word(&word);
    // Unset is treated as having no value and raised with the word itself.
    if (slot->type() == TYPE_UNSET) fire({"script", "no-value"}, word);
    return slot;
}

Cell* ctx_slot(const Cell* w, Off ctx, uint32_t index) {
    const Cell* c = context::cell(ctx);
    // A context whose values pointer (w2) is zero has no values yet and is reported as not
    // defined.
    if (c->w2 == 0) fire({"script", "not-defined"}, word_of(ctx, index));
    // With STACK_VALUES the values are a plain cell array at w2, bounded by the context's word
    // count. Otherwise they form a series, bounded by its own count.
    if (c->header & header::STACK_VALUES) {
        if (index >= context::word_count(ctx)) fire({"script", "not-in-context"}, *w);
        return arena::ptr<Cell>(c->w2) + index;
    }
    if (index >= series::count(c->w2)) fire({"script", "not-in-context"}, *w);
    return context::values_at(ctx, index);
}

// ---- Paths, switch, load ---------------------------------------------------------------

Unwind eval_path(const Cell* path, const Cell* value_to_set, Cell* result) {
    // The path, the value to set and the working cells are pushed onto the stack for the walk. The
    // top is put back once the walk has finished.
    Cell* saved = stack::top;
    Cell* p = stack::push(*path);
    uint32_t length = series::buffer_length(p);
    // The start index is clamped to the buffer length, so a path indexed past its tail has a count
    // of 0 instead of wrapping.
    uint32_t start = p->w1 < length ? p->w1 : length;
    uint32_t count = length - start;
    if (count == 0) fire({"script", "empty-path"});
    Cell* to_set = value_to_set ? stack::push(*value_to_set) : nullptr;
    Cell head = buffer_of(p->w2)->head_cell()[start];
    head.clear_new_line();
    Cell* current = stack::push(head);
    Cell* parent = stack::push(none::cell());
    bool have_parent = false;
    bool from_word = false;
    // A word head takes its bound value. When its context is not the global one and the context's
    // owner is set and is not object-like, that owner becomes the first step's parent.
    if (word::bindable_type(head.type())) {
        from_word = true;
        *current = *context::get_word(&head);
        Off ctx = head.w1;
        if (ctx && ctx != context::global()) {
            Cell owner = *context::self_cell(ctx);
            if (owner.type() != TYPE_UNSET && !object::is_object_like(owner.type())) {
                *parent = owner;
                have_parent = true;
            }
        }
    }
    Cell* element = stack::push(none::cell());
    Cell* previous = stack::push(none::cell());
    bool have_previous = false;
    // Each later element is applied to the current value. Only the last step receives the value to
    // set.
    for (uint32_t i = 1; i < count; ++i) {
        copy_cell_flat(buffer_of(p->w2)->head_cell() + start + i, element);
        bool last = i + 1 == count;
        Cell* set_value = last ? to_set : nullptr;
        // Setting through a path of three parts or more changes a series
        // in place: its owner (the previous step's value) may want to know.
        bool notify = false;
        if (set_value && count >= 3 && have_parent) {
            uint32_t pt = parent->type();
            notify =
                (from_word && object::is_object_like(pt) && parent->w3 != 0) || is_any_block(pt);
        }
        Cell step = *current;
        Outcome r =
            actions::eval_path(current, element, set_value, p, have_parent ? parent : nullptr,
                               have_previous ? previous : nullptr, int32_t(i), false, false, last, notify);
        // An error that the path action hands back is thrown here instead of being returned as a
        // code.
        if (r.code == UNWIND_ERROR) stack::throw_held();  // an error the action handed back
        if (r.code) return r.code;
        Cell next = *r.cell;
        *parent = step;
        have_parent = true;
        *previous = *element;
        have_previous = true;
        *current = next;
    }
    Cell final_value = *current;
    stack::top = saved;
    *result = final_value;
    return UNWIND_NONE;
}

Cell* select_case(bool step, bool block_search, bool push) {
    // Argument 0 is the value to find and argument 1 is the block. A block value, or a second
    // argument that is not block-like, leaves the result none.
    Cell value = stack::arg_base[0];
    Cell blk = stack::arg_base[1];
    Cell found = none::cell();
    if (value.type() != TYPE_BLOCK && is_any_block(blk.type())) {
        Cell* saved = stack::top;
        Cell* v = stack::push(value);
        Cell* e = stack::push(none::cell());
        // With `step` only every second cell (the case values) is compared. Example: in [1 a 2 b],
        // value 2 matches at index 2.
        uint32_t stride = step ? 2 : 1;
        for (uint32_t i = blk.w1;; i += stride) {
            uint32_t length = series::buffer_length(&blk);
            if (i >= length) break;
            *e = buffer_of(blk.w2)->head_cell()[i];
            // Cells of another type are skipped before compare runs, so values that are equal
            // across types never match.
            if (e->type() != value.type() || !actions::compare(e, v, COMP_EQUAL)) continue;
            // The length and cells are read again after the comparison, so the lookup below uses
            // the buffer as it is at that point.
            length = series::buffer_length(&blk);
            const Cell* cells = buffer_of(blk.w2)->head_cell();
            if (block_search) {
                for (uint32_t k = i + 1; k < length; ++k) {
                    if (cells[k].type() == TYPE_BLOCK) {
                        found = cells[k];
                        break;
                    }
                }
            } else {
                // Without block_search the cell after the match is the result, or the match itself
                // when it is the last cell.
                found = i + 1 < length ? cells[i + 1] : cells[i];
            }
            break;
        }
        stack::top = saved;
    }
    found.clear_new_line();
    // The result is either pushed or written over argument 0, depending on `push`.
    if (push) return stack::push(found);
    *stack::arg_base = found;
    return stack::arg_base;
}

int32_t to_integer_checked(const Cell* value) {
    // Values that are not floats are taken as the 32-bit integer held in w2.
    if (value->type() != TYPE_FLOAT) return int32_t(value->w2);
    double d = value->get_f64();
    // NaN and values outside the int32 range raise out-of-range. Other values are truncated toward
    // zero: 3.9 gives 3 and -2.5 gives -2.
    if (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) fire({"script", "out-of-range"}, *value);
    return int32_t(d);
}

// The literal table lives in a fixed buffer (the root block, usually): the
// buffer holding the table's base is marked with its cells.
void mark_literal_table() {
    collector::mark_fixed_buffer_holding(literal_table::base);
}

// Sort and compare comparators run through the interpreter.
// A sort's calls of one comparator keep `repeat` from call to call.
Unwind run_comparator(const Cell* function, Cell* args, CallRepeat* repeat) {
    // With a repeat record the comparator is called again through the saved call state. Without
    // one, each call is made fresh.
    if (repeat) return interpreter::call_pushed_again(function, args, repeat);
    return interpreter::call_pushed(nullptr, function, args, false);
}

void init() {
    // Installs the evaluator's functions into the word, port and block modules. It then sets the
    // collector's marker for the literal table, removing any existing registration before
    // registering it again.
    word::load_single = &load_single_utf8;
    port::call_pushed = &interpreter::call_pushed;
    block::comparator_runner = &run_comparator;
    block::key_sorter = &interpreter::key_sort;
    collector::unregister_marker(&mark_literal_table);
    collector::register_marker(&mark_literal_table);
}

}  // namespace kiv::runtime
