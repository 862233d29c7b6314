// The fast paths' entry points and their action fallbacks (fast_paths.h).
#include "evaluator/fast_paths.h"

#include <algorithm>

#include "datatypes/action_dispatch.h"
#include "datatypes/fixed_words.h"
#include "datatypes/none.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "runtime/lowlevel.h"
#include "runtime/stack.h"

namespace kiv::actions {

// Converts the text in `v` to an integer! or float! in place and returns true; `v` is only
// overwritten on success, so on false the caller still holds the original text.
bool text_to_number_inline(uint32_t target, Cell* v) {
    if (target == TYPE_INTEGER) {
        int32_t i;
        if (!integer::from_text(v, &i)) return false;
        *v = integer::cell(i);
        return true;
    }
    double d;
    // Any target other than integer! or float! also returns false, leaving the conversion to the
    // general path.
    if (target != TYPE_FLOAT || !float_::from_text(v, &d)) return false;
    float_::make_at(v, d);
    return true;
}

namespace {
// The rest of two texts of one length compared case folded from a byte
// above 127 on (their folding is the compare action's).
[[gnu::noinline, gnu::cold]] int folded_equal(const uint8_t* pa, const uint8_t* pb, uint32_t n) {
    return string::compare_narrow(pa, pb, n, true) == 0;
}
}  // namespace

// Returns -1 when this path does not apply, 0 when the texts differ and 1 when they are equal.
// Each text is compared from its own index to its tail.
int equal_narrow_strings(const Cell* a, const Cell* b, bool strict) {
    // A compare action installed for string! other than string::compare may have its own rules, so
    // the caller's general comparison must decide.
    if (datatype::lookup<ACT_COMPARE>(TYPE_STRING) != &string::compare) return -1;
    const SeriesBuffer* ba = buffer_of(a->w2);
    const SeriesBuffer* bb = buffer_of(b->w2);
    if (ba->unit() != 1 || bb->unit() != 1) return -1;
    const uint32_t la = ba->byte_count(), lb = bb->byte_count();
    // An index past the tail is clamped to the tail, so its rest is empty. For example, index 7 on
    // a 5-byte buffer gives a rest of 0.
    const uint32_t ia = a->w1 < la ? a->w1 : la, ib = b->w1 < lb ? b->w1 : lb;
    // Rests of different lengths are reported unequal without reading any byte.
    if (la - ia != lb - ib) return 0;
    const uint8_t* pa = ba->head_ptr() + ia;
    const uint8_t* pb = bb->head_ptr() + ib;
    for (uint32_t i = 0, n = la - ia; i < n; ++i) {
        const uint32_t x = pa[i], y = pb[i];
        if (x == y) continue;
        if (strict) return 0;
        // The bytes before `i` already matched exactly. From the first differing byte that is
        // non-ASCII on either side, the rest goes to the folded compare.
        if ((x | y) >= 0x80) return folded_equal(pa + i, pb + i, n - i);
        // ASCII case folding: `x - 'a' < 26u` holds only for 'a' to 'z', because lower bytes wrap
        // to large unsigned values. Those letters drop by 32, so 'b' (98) and 'B' (66) both become
        // 66.
        if (x - (x - 'a' < 26u ? 32u : 0u) != y - (y - 'a' < 26u ? 32u : 0u)) return 0;
    }
    return 1;
}

// Returns false when the fast path does not apply, and the caller falls back to the general
// comparison. Otherwise it writes `*result` and returns true.
bool compare_narrow_strings(int32_t op, const Cell* a, const Cell* b, bool* result) {
    if (op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL) {
        const int equal = equal_narrow_strings(a, b, op == COMP_STRICT_EQUAL);
        if (equal < 0) return false;
        *result = bool(equal) != (op == COMP_NOT_EQUAL);
        return true;
    }
    if (datatype::lookup<ACT_COMPARE>(TYPE_STRING) != &string::compare) return false;
    const SeriesBuffer* ba = buffer_of(a->w2);
    const SeriesBuffer* bb = buffer_of(b->w2);
    if (ba->unit() != 1 || bb->unit() != 1) return false;
    const uint32_t la = ba->byte_count(), lb = bb->byte_count();
    const uint32_t ia = std::min(a->w1, la), ib = std::min(b->w1, lb);
    const uint32_t ca = la - ia, cb = lb - ib;
    // Orders the common prefix case folded, in the same way as folded_equal's call.
    int32_t order = string::compare_narrow(ba->head_ptr() + ia, bb->head_ptr() + ib, std::min(ca, cb), true);
    // When the prefix ties, the shorter rest comes first. For "ab" against "abc", ca=2 and cb=3
    // give an order of -1.
    if (!order) order = (ca > cb) - (ca < cb);
    switch (op) {
        case COMP_LESSER:
            *result = order < 0;
            return true;
        case COMP_LESSER_EQUAL:
            *result = order <= 0;
            return true;
        case COMP_GREATER:
            *result = order > 0;
            return true;
        case COMP_GREATER_EQUAL:
            *result = order >= 0;
            return true;
        // Any other op falls back to the general comparison.
        default:
            return false;
    }
}

namespace {

// An op code outside the fast paths' tables ends the process with exit code 101.
[[noreturn]] void bad_op() {
    lowlevel::quit(101);
}

// Maps a fast-path math op to its action slot.
uint32_t math_slot(uint32_t op) {
    switch (op) {
        case OP_ADD:
            return ACT_ADD;
        case OP_SUB:
            return ACT_SUBTRACT;
        case OP_MUL:
            return ACT_MULTIPLY;
        case OP_OR:
            return ACT_OR_T;
        case OP_AND:
            return ACT_AND_T;
        case OP_XOR:
            return ACT_XOR_T;
        case OP_DIV:
            return ACT_DIVIDE;
        case OP_REM:
            return ACT_REMAINDER;
        default:
            bad_op();
    }
}

// Accepts the comparison ops from COMP_EQUAL to COMP_FIND, except the two sort ops.
void check_compare_op(int32_t op) {
    if (op < COMP_EQUAL || op > COMP_FIND || op == COMP_SORT || op == COMP_CASE_SORT) bad_op();
}

// The action path: a native frame named `name` above the data top, the
// operands pushed as its arguments, the action's stack entry (none of these
// actions has a refinement), the frame popped. The result is pushed (one
// new cell at the old top). Returns the entry's unwind code (navigation on
// a port runs its actor); with a code the stacks are the exit's.
Unwind call_action(const Cell* name, uint32_t slot, const Cell& a, const Cell* b) {
    // The operands are copied before the frame is marked and the arguments pushed, so they are
    // read before those stack writes.
    Cell first = a;
    Cell second = b ? *b : Cell{};
    stack::mark_native(name ? name : &fixed::words[fixed::W_ANON]);
    stack::push(first);
    if (b) stack::push(second);
    StackEntry f = generic_table[slot];
    // An action with no entry raises internal not-done.
    if (!f) fire({"internal", "not-done"});
    // Every refinement slot is -1, so the entry sees no refinement given.
    int32_t no_refs[4] = {-1, -1, -1, -1};
    // On an unwind code it returns at once without popping the frame.
    if (Unwind code = f(no_refs)) return code;
    // Pops the frame, leaving the result in the one new cell at the old top.
    stack::unwind();
    return UNWIND_NONE;
}

// The general comparison under a native frame: the logic! result pushed.
void compare_call(const Cell* name, int32_t op, const Cell& a, const Cell& b) {
    Cell first = a, second = b;
    stack::mark_native(name ? name : &fixed::words[fixed::W_ANON]);
    stack::push(first);
    stack::push(second);
    compare_to_logic(op);
    stack::unwind();
}

// The condition of a comparison of two cells, inline for two integers.
bool condition(const Cell* name, int32_t op, const Cell* a, const Cell* b) {
    // The op is checked before any path, so a bad op quits even for two integers.
    check_compare_op(op);
    if (a->type() == TYPE_INTEGER && b->type() == TYPE_INTEGER) {
        bool known;
        // compare_int may leave `known` false. The comparison then goes through the general call.
        bool r = compare_int(op, int32_t(a->w2), int32_t(b->w2), &known);
        if (known) return r;
    } else if (kernel_number(a->type()) && kernel_number(b->type())) {
        bool r;
        // compare_float returns false when it cannot decide, which also leads to the general call.
        if (compare_float(op, a, b, &r)) return r;
    }
    // The general call pushes a logic! at `mark`. Its truth is read from w1, then the stack is
    // restored to its old height.
    Cell* mark = stack::top;
    compare_call(name, op, *a, *b);
    bool r = mark->w1 != 0;
    stack::top = mark;
    return r;
}

}  // namespace

// ---- Math -------------------------------------------------------------------------------

void math_op_fast(const Cell* name, uint32_t op, const Cell* value1, const Cell* value2) {
    // The slot is looked up first, so a bad op quits even when the inline math would succeed.
    uint32_t slot = math_slot(op);
    Cell r = none::cell();
    // Either the inline result is pushed here, or the action pushes its own result.
    if (math_inline(op, value1, value2, &r)) {
        stack::push(r);
        return;
    }
    (void)call_action(name, slot, *value1, value2);  // the math actions run no Kiv code
}

// The right operand is wrapped as an integer! cell.
void math_op_int_fast(const Cell* name, uint32_t op, const Cell* value, int32_t right) {
    Cell r = integer::cell(right);
    math_op_fast(name, op, value, &r);
}

// The left operand is the top stack cell, and the result replaces it.
void math_op_top_fast(const Cell* name, uint32_t op, const Cell* value) {
    uint32_t slot = math_slot(op);
    Cell* t = stack::top - 1;
    // math_inline writes its result straight into the left operand's cell.
    if (math_inline(op, t, value, t)) return;
    // The left operand is copied and the stack dropped by one cell, so the action's pushed result
    // lands in that cell.
    Cell left = *t;
    stack::top = t;
    (void)call_action(name, slot, left, value);  // the math actions run no Kiv code
}

void math_op_top_int_fast(const Cell* name, uint32_t op, int32_t right) {
    Cell r = integer::cell(right);
    math_op_top_fast(name, op, &r);
}

// ---- Comparisons ------------------------------------------------------------------------

void compare_to_logic(int32_t op) {
    // The two arguments sit at arg_base and the cell after it. The logic! result overwrites the
    // first.
    Cell* a = stack::arg_base;
    bool r = compare(a, a + 1, op);
    *a = logic::cell(r);
}

void compare_op_fast(const Cell* name, int32_t op, const Cell* value1, const Cell* value2) {
    Cell r = logic::cell(condition(name, op, value1, value2));
    stack::push(r);
}

void compare_op_int_fast(const Cell* name, int32_t op, const Cell* value, int32_t right) {
    Cell r = integer::cell(right);
    compare_op_fast(name, op, value, &r);
}

// `negate` flips the condition. For example, a true comparison with negate true gives false.
bool compare_op_cond(const Cell* name, int32_t op, const Cell* value1, const Cell* value2, bool negate) {
    return condition(name, op, value1, value2) != negate;
}

bool compare_op_int_cond(const Cell* name, int32_t op, const Cell* value, int32_t right, bool negate) {
    Cell r = integer::cell(right);
    return condition(name, op, value, &r) != negate;
}

// The logic! result is stored in the result slot and also returned for branching.
bool compare_op_last_fast(const Cell* name, int32_t op, const Cell* value1, const Cell* value2) {
    bool r = condition(name, op, value1, value2);
    *stack::arg_base = logic::cell(r);
    return r;
}

bool compare_op_int_last_fast(const Cell* name, int32_t op, const Cell* value, int32_t right) {
    Cell r = integer::cell(right);
    return compare_op_last_fast(name, op, value, &r);
}

void compare_op_top_fast(const Cell* name, int32_t op, const Cell* value) {
    Cell* t = stack::top - 1;
    // The result replaces the left operand in place, so the stack height is unchanged.
    Cell left = *t;
    Cell right = *value;
    *t = logic::cell(condition(name, op, &left, &right));
}

void compare_op_top_int_fast(const Cell* name, int32_t op, int32_t right) {
    Cell r = integer::cell(right);
    compare_op_top_fast(name, op, &r);
}

// ---- Blocks -----------------------------------------------------------------------------

void pick_fast(const Cell* name, const Cell* series, int32_t index) {
    Cell r = none::cell();
    // A pick the inline path handles pushes its value with no frame.
    if (pick_inline(series, index, &r)) {
        stack::push(r);
        return;
    }
    // The series' path action with an integer! index, under a native frame.
    Cell s = *series;
    stack::mark_native(name ? name : &fixed::words[fixed::W_ANON]);
    Cell* parent = stack::push(s);
    // The index is pushed as an integer! so that it reaches the series' path action.
    Cell* element = stack::push(integer::cell(index));
    // A get step runs no Kiv code (only a set reports to change hooks).
    Cell* v = eval_path(parent, element, nullptr, nullptr, nullptr, nullptr, 0, false, true, true, false).cell;
    *stack::arg_base = v ? *v : none::cell();
    stack::unwind();
}

// Maps a series action to its fast op code. Any other action maps to 0, meaning no fast op.
uint32_t series_op_of_action(uint32_t slot) {
    switch (slot) {
        case ACT_LENGTH_Q:
            return SO_LENGTH_Q;
        case ACT_INDEX_Q:
            return SO_INDEX_Q;
        case ACT_HEAD_Q:
            return SO_HEAD_Q;
        case ACT_TAIL_Q:
            return SO_TAIL_Q;
        case ACT_NEXT:
            return SO_NEXT;
        case ACT_BACK:
            return SO_BACK;
        case ACT_HEAD:
            return SO_HEAD;
        case ACT_TAIL:
            return SO_TAIL;
        default:
            return 0;
    }
}

bool series_op_inline(uint32_t op, const Cell* series, Cell* out) {
    uint32_t count;
    // Block cells take 16 bytes each, so 64 bytes hold 4 values.
    if (series->type() == TYPE_BLOCK) {
        count = buffer_of(series->w2)->byte_count() >> 4;
    } else if ((UNIT_SERIES >> (series->type() & 63)) & 1) {
        const SeriesBuffer* b = buffer_of(series->w2);
        count = b->byte_count() >> unit_shift(b->unit());
    } else {
        return false;
    }
    uint32_t pos = series->w1;
    // For example, pos 5 on a 3-value series takes the action's path.
    if (pos > count) return false;  // a position past a shrunk tail: the action clamps it
    uint32_t n = count - pos;
    Cell r = *series;
    switch (op) {
        case SO_LENGTH_Q:
            r = integer::cell(int32_t(n));
            break;
        case SO_INDEX_Q:
            r = integer::cell(int32_t(pos + 1));
            break;
        case SO_HEAD_Q:
            r = logic::cell(pos == 0);
            break;
        case SO_TAIL_Q:
            r = logic::cell(n < 1);
            break;
        case SO_NEXT:
            // next at the tail and back at the head leave the position unchanged.
            if (n >= 1) r.w1 = pos + 1;
            break;
        case SO_BACK:
            if (pos > 0) r.w1 = pos - 1;
            break;
        case SO_HEAD:
            r.w1 = 0;
            break;
        case SO_TAIL:
            // The tail position equals the value count.
            r.w1 = count;
            break;
        default:
            return false;
    }
    store_cell(out, r.header, r.w1, r.w2, r.w3);  // (written whole: read whole next)
    return true;
}

Unwind series_op_fast(const Cell* name, uint32_t op, const Cell* series) {
    // Indexed by fast op code 1 to 8. Entry 0 is unused.
    static constexpr uint32_t slots[] = {0,       ACT_LENGTH_Q, ACT_INDEX_Q, ACT_HEAD_Q, ACT_TAIL_Q,
                                         ACT_NEXT, ACT_BACK,     ACT_HEAD,    ACT_TAIL};
    if (op < 1 || op > 8) bad_op();
    Cell r = none::cell();
    if (series_op_inline(op, series, &r)) {
        stack::push(r);
        return UNWIND_NONE;
    }
    // Any series op the inline path cannot handle goes through the action, and the action's unwind
    // code is returned.
    return call_action(name, slots[op], *series, nullptr);
}

}  // namespace kiv::actions
