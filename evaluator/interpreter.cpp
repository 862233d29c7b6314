#include "evaluator/interpreter.h"


#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/fixed_words.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/scalar.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "datatypes/action_dispatch.h"
#include "datatypes/call_layout.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/key_comparators.h"
#include "evaluator/natives.h"
#include "evaluator/path_steps.h"
#include "evaluator/pure_calls.h"
#include "runtime/arena.h"
#include "runtime/cycles.h"
#include "runtime/error.h"
#include "runtime/hashtable.h"
#include "runtime/lowlevel.h"
#include "runtime/memory.h"
#include "runtime/root.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter {

using namespace detail;
using namespace spec;

bool tracing = false;
volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

// ==== Interpreter state ======================================================================

// The code being evaluated, its expression in progress at `expr` (null
// before any): one pointer saved and restored per block, paren or body run,
// read only when an error or a trace report needs the position.
const Code* current_code = nullptr;

struct PositionGuard {
    const Code* saved;
    // Saves the current position and moves it to the start of `c`.
    explicit PositionGuard(Code& c) : saved(current_code) {
        c.expr = c.pos;
        current_code = &c;
    }
    ~PositionGuard() { current_code = saved; }
};

// Machine-stack guard: evaluation recurses on the C++ stack (every call, block
// and single expression checks it); below the floor a clean stack overflow is
// raised before the real stack runs out. The margin left below the floor
// covers the deepest stretch between two checks and the raising of the
// error; on a small stack it is a quarter of the stack, so the guard works
// at any stack size.
uintptr_t stack_floor = 0;
uintptr_t stack_ceiling = 0;

#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t STACK_MARGIN = 2u << 20;
#else
constexpr uintptr_t STACK_MARGIN = 512u << 10;
#endif

void init_stack_guard() {
    uintptr_t addr = 0;
    size_t size = 0;
    if (lowlevel::thread_stack(&addr, &size) && size > 0) {
        uintptr_t margin = std::min<uintptr_t>(STACK_MARGIN, size / 4);
        stack_floor = addr + margin;
        stack_ceiling = addr + size;
    }
}

[[noreturn]] void machine_overflow() {
    cycles::reset();
    fire({"internal", "stack-overflow"});
}

// The stack pointer itself: taking the frame address would make every
// function that checks keep a frame pointer.
inline uintptr_t stack_pointer() {
    uintptr_t probe;
#if defined(__x86_64__)
    asm("mov %%rsp, %0" : "=r"(probe));
#else
    probe = uintptr_t(__builtin_frame_address(0));
#endif
    return probe;
}

// True when the machine stack has less than `room` bytes above the floor
// (a pointer more than 64 MB below it is not on the guarded stack).
inline bool machine_stack_short(uintptr_t room) {
    const uintptr_t probe = stack_pointer();
    return probe < stack_floor + room && probe + (64u << 20) > stack_floor;
}

inline void check_machine_stack() {
    if (machine_stack_short(0)) [[unlikely]]
        machine_overflow();
}

}  // namespace

namespace detail {

MethodObject method_object{};

void init_loop_state() {
    current_code = nullptr;
    method_object = MethodObject{};
    init_stack_guard();
}

uintptr_t machine_stack_left() {
    const uintptr_t probe = stack_pointer();
    return stack_floor && probe > stack_floor ? probe - stack_floor : 0;
}

uint32_t trace_mask = 0;

[[gnu::noinline]] Unwind send_event(uint32_t ev, const Code* c, const Cell* value, const Cell* ref) {
    Cell code = c ? code_cell(*c) : none::cell();
    int32_t offset = c ? int32_t(c->pos) : -1;
    return fire_event(ev, c ? &code : nullptr, offset, value, ref);
}

}  // namespace detail

namespace {

// ==== Integer infix fast path =========================================================================
//
// An operator made from add, subtract, multiply, remainder or one of the
// comparison natives, with integer! operands, is computed in place: the
// result is the one the call gives (the integer math worker itself on
// overflow, which turns the result float!; comparisons of two integers cannot
// fail). Anything else, a remainder by 0 included, takes the ordinary call.
// `source` is the operator's source type and `id` its action or native
// number; the result replaces *out. Never used while tracing, which must see
// every call.
// NoCall: refuses an overflow instead of calling the math worker, so that
// the caller stays a leaf (the caller then repeats the step with the worker).
template <bool NoCall = false>
inline bool integer_infix(uint32_t source, uint32_t id, int32_t left, int32_t right, Cell* out) {
    int32_t r;
    if (source == TYPE_ACTION) {
        switch (id) {
            case ACT_ADD:
                if (__builtin_add_overflow(left, right, &r)) [[unlikely]]
                    return !NoCall && actions::math_int(OP_ADD, left, right, out);
                break;
            case ACT_SUBTRACT:
                if (__builtin_sub_overflow(left, right, &r)) [[unlikely]]
                    return !NoCall && actions::math_int(OP_SUB, left, right, out);
                break;
            case ACT_MULTIPLY:
                if (__builtin_mul_overflow(left, right, &r)) [[unlikely]]
                    return !NoCall && actions::math_int(OP_MUL, left, right, out);
                break;
            case ACT_REMAINDER:
                if (right == 0 || (left == INT32_MIN && right == -1)) return false;
                r = left % right;
                break;
            default:
                return false;
        }
        // As the math worker: the integer cell keeps its header, only the
        // value word changes.
        integer::make_at(out, int32_t(r));
        return true;
    }
    if (source != TYPE_NATIVE) return false;
    bool b;
    switch (id) {
        case natives::N_EQUAL_Q:
        case natives::N_STRICT_EQUAL_Q:
            b = left == right;
            break;
        case natives::N_NOT_EQUAL_Q:
            b = left != right;
            break;
        case natives::N_LESSER_Q:
            b = left < right;
            break;
        case natives::N_GREATER_Q:
            b = left > right;
            break;
        case natives::N_LESSER_OR_EQUAL_Q:
            b = left <= right;
            break;
        case natives::N_GREATER_OR_EQUAL_Q:
            b = left >= right;
            break;
        default:
            return false;
    }
    *out = logic::cell(b);
    return true;
}

// The operators of integer_infix, and divide, on integer! and float!
// operands of which at least one is a float! (or an integer division): the
// math and comparison kernels give the action's own result (fast_paths.h),
// or refuse what the action must answer (a division by integer zero, a
// comparison of special values the kernels leave, an op code they do not
// take). Inlined only into the out-of-line steps below, so that the
// integer-only cases stay lean.
[[gnu::always_inline]] inline bool number_infix(uint32_t source, uint32_t id, Cell* slot, const Cell* right) {
    if (source == TYPE_ACTION) {
        uint32_t op;
        switch (id) {
            case ACT_ADD:
                op = OP_ADD;
                break;
            case ACT_SUBTRACT:
                op = OP_SUB;
                break;
            case ACT_MULTIPLY:
                op = OP_MUL;
                break;
            case ACT_DIVIDE:
                op = OP_DIV;
                break;
            case ACT_REMAINDER:
                op = OP_REM;
                break;
            default:
                return false;
        }
        return actions::math_inline(op, slot, right, slot);
    }
    if (source != TYPE_NATIVE) return false;
    const int32_t op = actions::comparison_of(id);
    if (op < 0) return false;
    if (slot->type() == TYPE_INTEGER && right->type() == TYPE_INTEGER) return false;
    bool b;
    if (!actions::compare_float(op, slot, right, &b)) return false;
    *slot = logic::cell(b);
    return true;
}

[[gnu::noinline]] bool number_infix_call(uint32_t source, uint32_t id, Cell* slot, const Cell* right) {
    return number_infix(source, id, slot, right);
}

// integer_infix, and number_infix for every other pair of integer! and
// float! operands: the kernel's answer for the operator (source type and
// action or native number) on *slot and *right, into *slot.
template <bool NoCall = false>
[[gnu::always_inline]] inline bool numeric_infix(uint32_t source, uint32_t id, Cell* slot, const Cell* right) {
    if (slot->type() == TYPE_INTEGER && right->type() == TYPE_INTEGER) {
        if (integer_infix<NoCall>(source, id, int32_t(slot->w2), int32_t(right->w2), slot)) return true;
        if (id != ACT_DIVIDE || source != TYPE_ACTION) return false;
    }
    return !NoCall && number_infix_call(source, id, slot, right);
}

// Error e with its argument cells, raised at a site whose caller takes its
// code: handed up as UNWIND_ERROR while errors travel so (every caller up
// to the try passes codes on, nothing traced), the same error a fire there
// throws without the C++ unwinding; thrown otherwise.
template <class... Args>
[[gnu::cold, gnu::noinline]] Unwind raise(ErrorId e, const Args&... args) {
    if (!stack::errors_as_codes || tracing) fire(e, args...);
    const Cell cells[] = {args..., Cell{TYPE_NONE, 0, 0, 0}};
    return stack::hold_fired(e, cells, int(sizeof...(Args)));
}

// Both integer! or float! (the numbers the kernels take).
inline bool kernel_numbers(const Cell* a, const Cell* b) {
    return actions::kernel_number(a->type()) && actions::kernel_number(b->type());
}

// Whether the action `slot` on its arguments from `left` is an integer
// divided by integer zero (divide or remainder, as an operator or not)
// while errors travel as codes: the action would raise math zero-divide at
// once, which its run hands up as a code itself (zero_divide_code) instead
// of the action's C++ unwinding.
inline bool raises_zero_divide(uint32_t slot, const Cell* left) {
    return stack::errors_as_codes && !tracing && (slot == ACT_DIVIDE || slot == ACT_REMAINDER) &&
           left[1].type() == TYPE_INTEGER && left[1].w2 == 0 && left->type() == TYPE_INTEGER;
}
// The error the action raises there, under the same frame: the same value,
// `near` and stack position.
[[gnu::cold, gnu::noinline]] Unwind zero_divide_code() {
    return raise({"math", "zero-divide"});
}

// ==== Calls =======================================================================================

Unwind eval_expression(Code& c, bool lookahead, bool top_level);
Unwind eval_paren(const Cell& v_in);
Unwind eval_paren_full(const Cell& v_in);

// Evaluates the expressions of `c` from c.pos to its tail under the frame in
// force, each from `base` (the data top is reset there before each), with
// the current position on the expression in progress. The last value is
// left in *base; with no expression, unset is pushed there. An expression
// that starts with a word holding data or a callable is taken here
// (eval_word_statement) without a level of eval_expression.
[[gnu::always_inline]] inline Unwind eval_word_statement(Code& c, const Cell* word, const Cell* value,
                                                        uint32_t* count);
// Word values eval_word_statement leaves to eval_expression: the errors
// (unset, op!).
constexpr uint64_t NOT_WORD_STATEMENT = type_bit(TYPE_UNSET) | type_bit(TYPE_OP);
// A set-word's value that starts with a call by a word (`x: length? s`;
// `v`, the set-word, read at c.pos - 1, its value to `slot`; `w`, the word
// at c.pos), the callable `fn` the word holds, outside tracing: as
// eval_expression takes the set.
[[gnu::always_inline]] inline Unwind set_by_call(Code& c, const Cell& v, Cell* slot, bool top_level, const Cell* w,
                                                const Cell* fn);
template <bool TopLevel = true>
Unwind set_statement(Code& c, const Cell* p);
Unwind path_statement(Code& c, const Cell* p, uint32_t* count);
[[gnu::always_inline]] inline Unwind eval_each(Code& c, Cell* base) {
    if (c.pos >= cell_count(c.node)) {
        stack::top = base;
        stack::push(unset::cell());
        return UNWIND_NONE;
    }
    for (;;) {
        stack::top = base;
        c.expr = c.pos;
        const Cell* p = cell_at(c.node, c.pos);
        const Cell* value;
        // The code's cell count after the expression (which may change
        // the code).
        uint32_t n;
        if (p->type() == TYPE_WORD && !tracing && (value = peek_value(p)) &&
            !((NOT_WORD_STATEMENT >> (value->type() & 63)) & 1)) {
            if (Unwind code = eval_word_statement(c, p, value, &n)) return code;
        } else if (p->type() == TYPE_SET_WORD && !tracing) {
            if (Unwind code = set_statement(c, p)) return code;
            n = cell_count(c.node);
        } else if (p->type() == TYPE_PATH || p->type() == TYPE_SET_PATH) {
            if (Unwind code = path_statement(c, p, &n)) return code;
        } else {
            if (Unwind code = eval_expression(c, true, true)) return code;
            n = cell_count(c.node);
        }
        if (c.pos >= n) return UNWIND_NONE;
    }
}

// The expressions of block `b` evaluated under the frame in force, the
// last value left in *start; the block's end is reported (with Enter, its
// start too) when tracing is on, which code in the block may switch on.
template <bool Enter = false>
[[gnu::always_inline]] inline Unwind eval_block_into(const Cell& b, Cell* start) {
    Code c{b.w2, b.w1, b.w1, b.type()};
    PositionGuard guard(c);
    if (Enter) KIV_TRACE(EV_ENTER, &c, &b, nullptr);
    if (Unwind code = eval_each(c, start)) return code;
    KIV_TRACE(EV_EXIT, &c, start, nullptr);
    return UNWIND_NONE;
}

// ---- Values without evaluation steps
//
// Outside tracing, an expression made only of values that need no call (a
// literal, a word holding plain data, a `word/integer` pick from a block, a
// paren holding one such expression) and of integer and float operators the kernels
// compute is given its value directly: nothing in it can fail, run code or
// allocate, so no frame, no argument fetch and no trace event is due. Its
// value is the one the ordinary evaluation gives. Anything else is left to
// the ordinary path, with nothing changed.

// Parens nested deeper than this take the ordinary path (bounds the
// recursion on the machine stack).
constexpr uint32_t QUICK_DEPTH = 4;

// The cells of a block's buffer, read in place: valid while nothing
// allocates, which holds for the whole of a quick evaluation.
struct Cells {
    const Cell* at;
    uint32_t n;
};
inline Cells cells_of_node(Off node) {
    const SeriesBuffer* b = buffer_of(node);
    return Cells{b->head_cell(), b->byte_count() >> 4};
}

// Out of line, for functions that push a frame inline: GCC would gather the frame's
// fields into vector registers (a dozen shuffles) before one wide store;
// separate stores are fewer instructions (fib -0.65%). The NO_IVOPTS form
// also keeps GCC from preparing the induction variables of the operator
// loop in quick_run (a dozen instructions before the first operator; fib
// -0.64 %), and from partial redundancy elimination (fib -0.5 %, objects
// -0.2 %, loops -0.25 %). KIV_NO_IVOPTS: that option alone, for functions no one inlines
// (eval_expression: loops -0.8 %, objects -0.6 %, blocks -0.5 %, fib +0.2 %;
// KIV_NO_IVOPTS_PRE, without partial redundancy elimination as well: loops,
// objects and blocks another -0.3 to -0.4 %; without GCSE and the moving
// of loop invariants (every loop pass here runs once or twice) all seven
// benchmarks another 0.1 to 0.7 %).
#if defined(__GNUC__) && !defined(__clang__)
#define KIV_SCALAR_STORES [[gnu::noinline, gnu::optimize("no-tree-slp-vectorize")]]
#define KIV_SCALAR_STORES_NO_IVOPTS [[gnu::noinline, gnu::optimize("no-tree-slp-vectorize", "no-ivopts", "no-tree-pre")]]
#define KIV_NO_IVOPTS [[gnu::optimize("no-ivopts")]]
#define KIV_NO_IVOPTS_PRE [[gnu::optimize("no-ivopts", "no-tree-pre", "no-gcse", "no-move-loop-invariants")]]
#else
#define KIV_NO_IVOPTS
#define KIV_NO_IVOPTS_PRE
#define KIV_SCALAR_STORES [[gnu::noinline]]
#define KIV_SCALAR_STORES_NO_IVOPTS [[gnu::noinline]]
#endif

// Parens found to have no quick form (one holding a call, say): a loop
// meets the same refusal on every pass, often of two parens in turn (a
// paren in a paren, one per statement), so two are kept.
struct ParenMemos {
    RefusalMemo m[2];
    bool refused(Off n, uint32_t p) { return m[0].refused(n, p) || m[1].refused(n, p); }
    // In place of the one with fewer runs left.
    void note(Off n, uint32_t p) { (m[0].runs <= m[1].runs ? m[0] : m[1]).note(n, p); }
};
ParenMemos refused_parens;

bool quick_paren(const Cell& v, Cell* out, uint32_t depth);

// The value of a lit-word, the word! itself with its new-line flag clear,
// written whole (the next step reads it whole).
inline void lit_word_value(const Cell* p, Cell* out) {
    store_cell(out, (p->header & ~(header::TYPE_MASK | header::NEW_LINE)) | TYPE_WORD, p->w1, p->w2, p->w3);
}

// The value of one operand cell, as its evaluation pushes it.
inline bool quick_operand(const Cell* p, Cell* out, uint32_t depth) {
    uint32_t t = p->type();
    if (t == TYPE_WORD) {
        const Cell* val = peek_value(p);
        if (!val || !is_plain(val->type())) return false;
        *out = *val;
        return true;
    }
    if (is_inert(t)) {
        copy_cell_flat(p, out);
        return true;
    }
    if (t == TYPE_PATH) return peek_path(*p, out);
    if (t == TYPE_PAREN) return !refused_parens.refused(p->w2, p->w1) && quick_paren(*p, out, depth);
    if (t == TYPE_LIT_WORD) {  // pushes the word! itself
        lit_word_value(p, out);
        return true;
    }
    return false;
}

// The op! of the word at `pos`, or null.
inline const Cell* op_at(Cells cs, uint32_t pos) {
    if (pos >= cs.n) return nullptr;
    const Cell* w = cs.at + pos;
    if (w->type() != TYPE_WORD) return nullptr;
    const Cell* val = peek_value(w);
    return val && val->type() == TYPE_OP ? val : nullptr;
}

// The operator `op` at *pos applied by the number kernels (numeric_infix) to *slot and the
// operand after it; on success *pos moves past the operand and the result
// replaces *slot (as the ordinary call leaves it in the left operand's cell).
bool number_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth);
bool scalar_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth);
[[gnu::noinline]] bool number_step_right(uint32_t* pos, Cell* slot, const Cell* op, const Cell* right);
bool call_operand_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth);
[[gnu::always_inline]] inline bool kernel_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth) {
    if (slot->type() != TYPE_INTEGER || *pos + 1 >= cs.n) [[unlikely]]
        return number_step(cs, pos, slot, op, depth);
    Cell right;
    if (!quick_operand(cs.at + *pos + 1, &right, depth)) return false;
    if (right.type() != TYPE_INTEGER ||
        !integer_infix(native::op_source_type(op), op->w1, int32_t(slot->w2), int32_t(right.w2), slot))
        [[unlikely]]
        return number_step_right(pos, slot, op, &right);
    *pos += 2;
    return true;
}

}  // namespace

// The comparisons (the seven natives, `k` in their order from equal?) of
// two values of the types below (datatypes too: `block! = type? v`), one
// at least not a number: the native's
// own answer (actions::compare),
// which for these types is found without failing, allocating or running
// code. An equality answers every pair; an ordering is taken for a char
// and a char or an integer, and for two strings, and left to the call
// (which raises for the others). The result replaces *slot. Words of
// every kind compare by symbol alone, as the action has it (an ordering
// of words, which reads their names as strings, is left to the call).
constexpr uint64_t SCALAR_COMPARED = type_bit(TYPE_NONE) | type_bit(TYPE_LOGIC) | type_bit(TYPE_CHAR) |
                                     type_bit(TYPE_INTEGER) | type_bit(TYPE_FLOAT) | type_bit(TYPE_STRING) |
                                     type_bit(TYPE_DATATYPE) | kinds::ALL_WORD;

bool detail::scalar_comparison(uint32_t k, Cell* slot, const Cell* right) {
    static constexpr int32_t COMPARISONS[] = {COMP_EQUAL,  COMP_NOT_EQUAL,    COMP_STRICT_EQUAL, COMP_LESSER,
                                              COMP_GREATER, COMP_LESSER_EQUAL, COMP_GREATER_EQUAL};
    const uint32_t lt = slot->type(), rt = right->type();
    if (k > 6u || !((SCALAR_COMPARED >> lt) & 1) || !((SCALAR_COMPARED >> rt) & 1) ||
        (actions::kernel_number(lt) && actions::kernel_number(rt)))
        return false;
    if (k > 2 && !(lt == TYPE_STRING ? rt == TYPE_STRING
                                     : (lt == TYPE_CHAR || lt == TYPE_INTEGER) && (rt == TYPE_CHAR || rt == TYPE_INTEGER)))
        return false;
    if ((kinds::ALL_WORD >> lt) & 1 || (kinds::ALL_WORD >> rt) & 1) {
        // A word against anything else, or an issue! against another kind
        // of word, is not comparable: unequal.
        bool same = false;
        if ((kinds::ALL_WORD >> lt) & 1 && (kinds::ALL_WORD >> rt) & 1 && (lt == TYPE_ISSUE) == (rt == TYPE_ISSUE)) {
            const uint32_t sa = slot->w2, sb = right->w2;
            same = k == 2 ? lt == rt && sa == sb : hashtable::same_canonical(sa, sb);
        }
        *slot = logic::cell(k == 1 ? !same : same);
        return true;
    }
    bool result;
    if (lt == TYPE_STRING && rt == TYPE_STRING && actions::compare_narrow_strings(COMPARISONS[k], slot, right, &result)) {
        *slot = logic::cell(result);
        return true;
    }
    Cell r = *right;
    *slot = logic::cell(actions::compare(slot, &r, COMPARISONS[k]));
    return true;
}

namespace {

// scalar_comparison by the op! `op` (a native's from equal? to
// greater-or-equal?).
[[gnu::noinline]] bool scalar_compare(const Cell* op, Cell* slot, const Cell* right) {
    if (native::op_source_type(op) != TYPE_NATIVE) return false;
    return detail::scalar_comparison(op->w1 - natives::N_EQUAL_Q, slot, right);
}

// kernel_step's comparison of a char, none, logic, string or word left
// operand with the operand after the operator.
[[gnu::noinline]] bool scalar_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth) {
    if (!((SCALAR_COMPARED >> slot->type()) & 1) || *pos + 1 >= cs.n || native::op_source_type(op) != TYPE_NATIVE ||
        op->w1 - natives::N_EQUAL_Q > 6u)
        return false;
    Cell right;
    if (!quick_operand(cs.at + *pos + 1, &right, depth) || !scalar_compare(op, slot, &right)) return false;
    *pos += 2;
    return true;
}

// kernel_step's other cases, out of line so that the integer one stays
// small enough to inline: a float! left operand, or a right operand that
// is a float! (or an integer division), or any other a comparison takes
// (scalar_compare).
[[gnu::noinline]] bool number_step_right(uint32_t* pos, Cell* slot, const Cell* op, const Cell* right) {
    if (!actions::kernel_number(right->type())) {
        if (!scalar_compare(op, slot, right)) return false;
        *pos += 2;
        return true;
    }
    const uint32_t source = native::op_source_type(op);
    if (slot->type() == TYPE_INTEGER && right->type() == TYPE_INTEGER && (op->w1 != ACT_DIVIDE || source != TYPE_ACTION))
        return false;
    if (!number_infix(source, op->w1, slot, right)) return false;
    *pos += 2;
    return true;
}
// A float! left operand: a right operand that is a number literal or a
// word holding a number is read in place, and the four arithmetic
// operators and the four orderings of two ordinary values (no infinity or
// NaN) are computed here, as math_float and compare_float compute them;
// every other case (a paren or path operand, remainder, equality, the
// special values) goes by number_step_right.
[[gnu::noinline]] bool number_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth) {
    if (slot->type() != TYPE_FLOAT) return scalar_step(cs, pos, slot, op, depth);
    if (*pos + 1 >= cs.n) return false;
    const Cell* p = cs.at + *pos + 1;
    const Cell* rv = p;
    Cell right;
    if (p->type() == TYPE_WORD) {
        if (!(rv = peek_value(p))) return false;
    } else if (p->type() == TYPE_PAREN || p->type() == TYPE_PATH) {
        if (!quick_operand(p, &right, depth)) return false;
        rv = &right;
    }
    // Anything else is no number the kernels take.
    double r;
    if (rv->type() == TYPE_FLOAT) {
        r = rv->get_f64();
    } else if (rv->type() == TYPE_INTEGER) {
        r = double(int32_t(rv->w2));
    } else {
        return false;
    }
    const double l = slot->get_f64();
    const uint32_t source = native::op_source_type(op);
    if (source == TYPE_ACTION) {
        double x;
        switch (op->w1) {
            case ACT_ADD:
                x = l + r;
                break;
            case ACT_SUBTRACT:
                x = l - r;
                break;
            case ACT_MULTIPLY:
                x = l * r;
                break;
            case ACT_DIVIDE:
                x = l / r;
                break;
            default:
                goto general;
        }
        float_::make_at(slot, x);
        *pos += 2;
        return true;
    }
    if (source == TYPE_NATIVE && !float_::special_q(l) && !float_::special_q(r)) {
        bool b;
        switch (op->w1) {
            case natives::N_LESSER_Q:
                b = l < r;
                break;
            case natives::N_GREATER_Q:
                b = l > r;
                break;
            case natives::N_LESSER_OR_EQUAL_Q:
                b = l <= r;
                break;
            case natives::N_GREATER_OR_EQUAL_Q:
                b = l >= r;
                break;
            default:
                goto general;
        }
        *slot = logic::cell(b);
        *pos += 2;
        return true;
    }
general:
    right = *rv;
    return number_step_right(pos, slot, op, &right);
}

// The registry id of a routine's entry, read in place as routine::code_of
// reads it.
inline uint32_t routine_id(const Cell& r) {
    const Cell* code = buffer_of(r.w3)->head_cell() + function::CELL_CODE;
    return code->type() == TYPE_INTEGER ? code->w2 : 0;
}
// The value of a one-argument call of the routine entry `id` on `arg`
// found without running the entry: a type test's answer, or the entry's
// in-place answer (routine::Answer) when it gives one. Into *out (which
// may be arg's cell); false, with nothing changed, otherwise.
inline bool routine_answer(uint32_t id, const Cell* arg, Cell* out) {
    if (const uint32_t tested = routine::tests_of(id)) {
        *out = logic::cell(arg->type() == tested);
        return true;
    }
    const routine::Answer answer = routine::answer_of(id);
    if (!answer) return false;
    const Cell a = *arg;
    return answer(&a, out);
}
bool quick_test_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn);
bool quick_path_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth);
bool quick_method_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn);
bool quick_function_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn);
// The block navigation actions (actions::series_op_of_action's) that
// quick_test_call answers, told by one bit test before its call.
constexpr uint64_t NAVIGATION_ACTIONS = uint64_t(1) << ACT_LENGTH_Q | uint64_t(1) << ACT_INDEX_Q |
                                        uint64_t(1) << ACT_HEAD_Q | uint64_t(1) << ACT_TAIL_Q |
                                        uint64_t(1) << ACT_NEXT | uint64_t(1) << ACT_BACK |
                                        uint64_t(1) << ACT_HEAD | uint64_t(1) << ACT_TAIL;
static_assert(ACT_LENGTH_Q < 64 && ACT_INDEX_Q < 64 && ACT_HEAD_Q < 64 && ACT_TAIL_Q < 64 && ACT_NEXT < 64 &&
                  ACT_BACK < 64 && ACT_HEAD < 64 && ACT_TAIL < 64,
              "the navigation actions fit one bit set");
inline bool navigation_action(uint32_t slot) {
    return slot < 64 && ((NAVIGATION_ACTIONS >> slot) & 1);
}
// Whether a word's callable value `val` may start a call quick_test_call
// answers (a routine, a navigation action, pick, find, select, to, not,
// the integer tests).
inline bool quick_call_candidate(const Cell* val) {
    return val->type() == TYPE_ROUTINE ||
           (val->type() == TYPE_ACTION &&
            (navigation_action(val->w1) || val->w1 == ACT_PICK || val->w1 == ACT_FIND ||
             val->w1 == ACT_SELECT || val->w1 == ACT_TO)) ||
           (val->type() == TYPE_NATIVE && val->w1 == natives::N_NOT) ||
           actions::integer_test_of(*val) != actions::NOT_AN_INTEGER_TEST;
}

// The expression from *pos with its operators; on success *pos moves past it.
// Inlined into quick_conditional (called there it costs fib 1.5 %). With
// Calls, a word holding a native or a routine may start a call
// quick_test_call answers (the conditions and the values of blocks; a paren
// does without: its quick form is on the path of every operand).
template <bool Calls = true>
[[gnu::always_inline]] inline bool quick_run(Cells cs, uint32_t* pos, Cell* out, uint32_t depth) {
    if (*pos >= cs.n) return false;
    Cell v;
    const Cell* first = cs.at + *pos;
    if (!Calls) {
        if (!quick_operand(first, &v, depth)) return false;
    } else if (first->type() == TYPE_WORD) {
        const Cell* val = peek_value(first);
        if (!val) return false;
        if (!is_plain(val->type())) {
            if (quick_call_candidate(val)) return quick_test_call(cs, pos, out, depth, val);
            // A function's call nested in the expression (the argument of
            // `not`, a paren's value): a call that starts a condition or a
            // body has a cheaper ordinary path (call_quick_candidate).
            if (val->type() == TYPE_FUNCTION && depth) return quick_function_call(cs, pos, out, depth, val);
            return false;
        }
        v = *val;
    } else if (!quick_operand(first, &v, depth)) {
        return false;
    }
    uint32_t p = *pos + 1;
    while (const Cell* op = op_at(cs, p)) {
        if (!kernel_step(cs, &p, &v, op, depth)) return false;
    }
    *out = v;
    *pos = p;
    return true;
}

// The layout of a callable, when it is built already, that takes one
// evaluated argument accepting `type` (with `second`, a second one
// accepting it) and has no refinements (with Refined, any: a call by a
// word names none): its call then fetches the arguments as quick_run reads
// them and raises nothing before its entry runs.
template <bool Refined = false>
inline bool one_evaluated_arg(const Cell* fn, uint32_t type, uint32_t second = 0) {
    const Off spec = built_typed_spec(fn);
    if (!spec) return false;
    const uint8_t* head = buffer_of(spec)->head_ptr();
    const SpecHeader* hp = reinterpret_cast<const SpecHeader*>(head);
    if (hp->fixed != (second ? 2u : 1u) || (!Refined && hp->refinements != 0)) return false;
    for (uint32_t i = 0; i < hp->fixed; ++i) {
        const SpecEntry* e = entry_in(head, i);
        if ((e->kind_mode & MODE_MASK) != MODE_EVAL || !accepts(*e, i ? second : type)) return false;
    }
    return true;
}

// quick_pick_call's answer for a string (out of line: the block's is the
// common one).
[[gnu::noinline]] bool quick_string_pick(const Cell* fn, const Cell& series, const Cell& index, Cell* out) {
    return one_evaluated_arg(fn, TYPE_STRING, TYPE_INTEGER) && actions::pick_in_place(&series, &index, out);
}

// A call at *pos of `pick` (the action `fn`) on a block! or string! by an
// integer!, both arguments quick expressions (the index takes every
// operator after it): the value or char the action picks from the
// series' position (none before the first and past the last), read in
// place as its entry reads it, when the series type keeps the series pick
// (a string's by actions::pick_in_place). Nothing in it can fail, run code
// or allocate. False, with nothing changed, for anything else.
[[gnu::always_inline]] inline bool quick_pick_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth,
                                                   const Cell* fn) {
    uint32_t p = *pos + 1;
    Cell series, index;
    if (!quick_run(cs, &p, &series, depth + 1) || (series.type() != TYPE_BLOCK && series.type() != TYPE_STRING) ||
        !quick_run(cs, &p, &index, depth + 1) || index.type() != TYPE_INTEGER)
        return false;
    if (series.type() == TYPE_STRING) [[unlikely]] {
        if (!quick_string_pick(fn, series, index, out)) return false;
        *pos = p;
        return true;
    }
    if (!one_evaluated_arg(fn, TYPE_BLOCK, TYPE_INTEGER) || datatype::lookup<ACT_PICK>(TYPE_BLOCK) != &series::pick)
        return false;
    const SeriesBuffer* b = buffer_of(series.w2);
    const int64_t count = b->byte_count() >> 4;
    const int32_t n = int32_t(index.w2);
    const int64_t place = int64_t(series.w1) + (n > 0 ? int64_t(n) - 1 : int64_t(n));
    if (n == 0 || place < 0 || place >= count) {
        *out = none_value;
    } else {
        copy_cell(b->head_cell() + place, out);
    }
    *pos = p;
    return true;
}

// The entries of the fixed arguments of `select` or `put` (the action
// `fn`, slot Slot) when its layout takes them evaluated, two for select and
// three for put, the first accepting map!: a call naming no refinement then
// fetches them as quick_run reads them and raises nothing before its entry
// runs when each is of a type its entry accepts. Null for another layout.
// Once the built-in layouts are closed every action! of the slot has the
// same one, read here once; before that, `fn`'s own (when built; the
// entries valid until the next allocation).
template <uint32_t Slot>
const SpecEntry* map_arg_entries(const Cell* fn) {
    constexpr uint32_t n = Slot == ACT_SELECT ? 2 : 3;
    static SpecEntry closed_entries[n];
    static int closed_state = 0;  // 1: closed_entries hold them; -1: no such layout
    if (closed_state) [[likely]]
        return closed_state > 0 ? closed_entries : nullptr;
    const Off layout = built_typed_spec(fn);
    if (!layout) return nullptr;
    const uint8_t* head = buffer_of(layout)->head_ptr();
    const SpecEntry* e = entry_in(head, 0);
    bool fits = reinterpret_cast<const SpecHeader*>(head)->fixed == n && accepts(e[0], TYPE_MAP);
    for (uint32_t i = 0; i < n; ++i) fits = fits && (e[i].kind_mode & MODE_MASK) == MODE_EVAL;
    if (!spec::builtin_layouts_closed()) return fits ? e : nullptr;
    std::copy(e, e + n, closed_entries);
    closed_state = fits ? 1 : -1;
    return fits ? closed_entries : nullptr;
}

// The cell an argument at `p` stands for when it needs no evaluation step
// and nothing is read after it: a word's plain value, or a literal (read
// in place: its new-line flag is not cleared), else null.
[[gnu::always_inline]] inline const Cell* plain_operand(const Cell* p) {
    if (p->type() == TYPE_WORD) {
        const Cell* v = peek_value(p);
        return v && is_plain(v->type()) ? v : nullptr;
    }
    return is_inert(p->type()) ? p : nullptr;
}

// The first two arguments of a map action at *p, the map and the key: the
// usual form (each a word holding data or a literal, no operator after the
// key) read in place, any other by quick_run at `depth` (then the first
// must be a map!; mv and kv hold the values). *p moves past them; false
// when they are not quick.
[[gnu::always_inline]] inline bool map_and_key(Cells cs, uint32_t* p, uint32_t depth, const Cell** m,
                                               const Cell** key, Cell* mv, Cell* kv) {
    if (*p + 1 < cs.n && (*m = plain_operand(cs.at + *p)) && (*key = plain_operand(cs.at + *p + 1)) &&
        !op_at(cs, *p + 2)) {
        *p += 2;
        return true;
    }
    if (!quick_run(cs, p, mv, depth) || mv->type() != TYPE_MAP || !quick_run(cs, p, kv, depth)) return false;
    *m = mv;
    *key = kv;
    return true;
}

// A call at *pos of `select` (the action `fn`) naming no refinement on a
// map!, both arguments quick expressions (the key takes every operator
// after it), when the map! type keeps the action of its own and its table
// needs no rehash before a look-up (which could allocate): the value of the
// key's live entry, or none, read as the map's entry reads it
// (map::select_value). Nothing in it can fail, run code or allocate. False,
// with nothing changed, for anything else.
bool quick_select_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn) {
    uint32_t p = *pos + 1;
    const Cell* m;
    const Cell* key;
    Cell mv, kv;
    if (!map_and_key(cs, &p, depth + 1, &m, &key, &mv, &kv)) return false;
    const SpecEntry* e;
    if (m->type() != TYPE_MAP || !(e = map_arg_entries<ACT_SELECT>(fn)) || !accepts(e[1], key->type()) ||
        datatype::lookup<ACT_SELECT>(TYPE_MAP) != &map::select || hashtable::record(m->w3)->stamp != 0)
        return false;
    map::select_value(m, key, out);
    *pos = p;
    return true;
}

// A call at *pos of `find` (the action `fn`, by a word: no refinement) on
// text by text or a char, both arguments quick expressions (the second
// takes every operator after it): the position or none the action answers,
// found in place as its entry finds it (actions::find_text_in_place).
// Nothing in it can fail, run code or allocate. False, with nothing
// changed, for anything else.
// With `case_sensitive`, the call is a path's naming /case alone.
[[gnu::always_inline]] inline bool quick_find_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn,
                     bool case_sensitive = false) {
    uint32_t p = *pos + 1;
    Cell series, value;
    if (!quick_run(cs, &p, &series, depth + 1) || !is_any_string(series.type()) ||
        !quick_run(cs, &p, &value, depth + 1) || value.type() == TYPE_UNSET)
        return false;
    if (!one_evaluated_arg<true>(fn, series.type(), value.type()) ||
        !actions::find_text_in_place(&series, &value, case_sensitive))
        return false;
    *out = series;
    *pos = p;
    return true;
}

// A branch block holding exactly one call of `put` (by a word) naming no
// refinement on a map! of a key the map holds, every argument a quick
// expression (the value takes every operator after it), when the map! type
// keeps the action of its own and its table needs no rehash: the value
// stored in place (map::update) and into *out, as the block's evaluation
// makes it (nothing in it can fail, run code or allocate, so no frame,
// position or event is due). False, with nothing changed, for any other
// block (a new key among them: its put allocates).
[[gnu::noinline]] bool quick_branch_put(const Cell& b, Cell* out) {
    const Cells cs = cells_of_node(b.w2);
    uint32_t p = b.w1;
    const Cell* fn;
    if (p + 3 >= cs.n || cs.at[p].type() != TYPE_WORD || !(fn = peek_value(cs.at + p)) ||
        fn->type() != TYPE_ACTION || fn->w1 != ACT_PUT)
        return false;
    ++p;
    const Cell* m;
    const Cell* key;
    Cell mv, kv, value;
    if (!map_and_key(cs, &p, 1, &m, &key, &mv, &kv)) return false;
    const SpecEntry* e;
    if (m->type() != TYPE_MAP || !quick_run(cs, &p, &value, 1) || p != cs.n || !(e = map_arg_entries<ACT_PUT>(fn)) ||
        !accepts(e[1], key->type()) || !accepts(e[2], value.type()) ||
        datatype::lookup<ACT_PUT>(TYPE_MAP) != &map::put || hashtable::record(m->w3)->stamp != 0 ||
        !map::update(m, key, &value, false, nullptr))
        return false;
    *out = value;
    return true;
}

// A call at *pos by a path of a word holding `find` and one word naming a
// refinement of its layout that takes no argument, found where the action
// reads /case (`find/case s "x"`): as quick_find_call answers it. Out of
// line, and tried by quick_run_or_path alone (a condition, a paren), after
// quick_run: quick_run is inlined into many hot paths.
[[gnu::noinline]] bool quick_path_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth) {
    const Cell* cells;
    uint32_t count;
    const Cell* fn = path_head(cs.at[*pos], &cells, &count);
    if (const Cell* method = method_field(fn, cells, count)) return quick_method_call(cs, pos, out, depth, method);
    if (!fn || fn->type() != TYPE_ACTION || fn->w1 != ACT_FIND || count != 2 || cells[1].type() != TYPE_WORD ||
        depth >= QUICK_DEPTH)
        return false;
    const Off spec = built_typed_spec(fn);
    if (!spec) return false;
    const uint32_t symbol = cells[1].w2;
    // The refinement memo as path_refinement_args reads and fills it.
    RefWordMemoEntry& m = ref_word_memo_entry(spec, symbol);
    uint32_t ordinal;
    if (m.key == (uint64_t(spec) << 32 | symbol) && m.cycle == memory::collection_cycles) {
        ordinal = m.ordinal;  // a refinement without arguments
    } else {
        const int32_t r = find_ref_word(spec, symbol);
        if (r < 0) return false;
        const SpecEntry* re = entry_at(spec, ref_entry_index(spec, uint32_t(r)));
        if (re->nargs != 0) return false;
        m = RefWordMemoEntry{uint64_t(spec) << 32 | symbol, memory::collection_cycles, uint32_t(r), re->fpos,
                             re->npos};
        ordinal = uint32_t(r);
    }
    return ordinal == actions::find_case_ordinal() && quick_find_call(cs, pos, out, depth, fn, true);
}

// A call at *pos, by a word (holding `fn`, a native, an action or a
// routine), of `not`, of a routine whose entry tests its one argument's
// datatype (none?, block?, ...), or of a block navigation action (length?,
// tail?, next...) on a block!, whose argument is a quick expression: the
// answer the entry gives (the action's as the call path answers it in place,
// navigation_answer), without its frame, fetch and entry (nothing in it can
// fail, run code or allocate). Its argument takes every operator after it,
// so none follows the call. `pick` on a block! and `select` on a map! are
// answered by quick_pick_call and quick_select_call. False, with nothing
// changed, for anything else.
// A call at *pos of `to` by the word of integer!, float! or char! on a quick
// expression or a get-word (`to integer! :value`, the to-integer
// function's body) whose value is a number: the conversion as the action
// makes it (actions::to_number_inline). Nothing in it can fail, run code or
// allocate. False, with nothing changed, for anything else.
bool quick_to_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth) {
    uint32_t p = *pos + 1;
    if (p + 1 >= cs.n || cs.at[p].type() != TYPE_WORD) return false;
    const Cell* type = peek_value(cs.at + p);
    if (!type || type->type() != TYPE_DATATYPE ||
        (type->w1 != TYPE_INTEGER && type->w1 != TYPE_FLOAT && type->w1 != TYPE_CHAR))
        return false;
    ++p;
    Cell v;
    if (cs.at[p].type() == TYPE_GET_WORD) {
        // (an operator after it takes it as its left operand: refused)
        const Cell* got = peek_value(cs.at + p);
        if (!got || op_at(cs, p + 1)) return false;
        v = *got;
        ++p;
    } else if (!quick_run(cs, &p, &v, depth + 1)) {
        return false;
    }
    if (!actions::to_number_inline(type->w1, &v)) return false;
    *out = v;
    *pos = p;
    return true;
}

[[gnu::noinline]] bool quick_test_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn) {
    if (depth >= QUICK_DEPTH) return false;
    if (fn->type() == TYPE_ACTION && fn->w1 == ACT_TO) return quick_to_call(cs, pos, out, depth);
    if (fn->type() == TYPE_ACTION && fn->w1 == ACT_PICK) return quick_pick_call(cs, pos, out, depth, fn);
    if (fn->type() == TYPE_ACTION && fn->w1 == ACT_SELECT) return quick_select_call(cs, pos, out, depth, fn);
    if (fn->type() == TYPE_ACTION && fn->w1 == ACT_FIND) return quick_find_call(cs, pos, out, depth, fn);
    uint32_t op = 0;
    const actions::IntegerTest test = actions::integer_test_of(*fn);
    if (fn->type() == TYPE_ACTION && !test && !(op = actions::series_op_of_action(fn->w1))) return false;
    // The argument first: a routine's test is looked up only for a quick one.
    uint32_t p = *pos + 1;
    Cell arg;
    if (!quick_run(cs, &p, &arg, depth + 1) || arg.type() == TYPE_UNSET) return false;
    const uint32_t id = fn->type() == TYPE_ROUTINE ? routine_id(*fn) : 0;
    if (id && !routine::tests_of(id) && !routine::answer_of(id)) return false;
    if (!one_evaluated_arg(fn, arg.type())) return false;
    if (op) {
        if (!actions::series_op_inline(op, &arg, out)) return false;
    } else if (id) {
        if (!routine_answer(id, &arg, out)) return false;
    } else if (test) {
        // (another value's test is its type's)
        if (arg.type() != TYPE_INTEGER || !actions::integer_test_answer(test, int32_t(arg.w2), out)) return false;
    } else {
        *out = logic::cell(!natives::lenient_true(&arg));
    }
    *pos = p;
    return true;
}

// The step kernel_step refuses for an integer! left operand whose right
// operand is a call quick_test_call answers (`n + length? b`) or a call of
// a function with a quick body (`t + f x`, quick_function_call): the call's
// value, found as the operator's call finds it (infix_operand asks
// quick_test_call too), then the operator as the kernel computes it; *pos
// moves past the call, whose argument took every operator after it. False,
// with nothing changed, for any other step. Tried by resume_set, where a
// set's quick value stopped (not inside kernel_step or the quick forms'
// loops, which many hot paths inline: a call there costs them registers).
[[gnu::noinline]] bool call_operand_step(Cells cs, uint32_t* pos, Cell* slot, const Cell* op, uint32_t depth) {
    if (slot->type() != TYPE_INTEGER || *pos + 1 >= cs.n) return false;
    const Cell* w = cs.at + *pos + 1;
    const Cell* fn;
    if (w->type() != TYPE_WORD || !(fn = peek_value(w))) return false;
    uint32_t p = *pos + 1;
    Cell right;
    if (quick_call_candidate(fn)) {
        if (!quick_test_call(cs, &p, &right, depth, fn)) return false;
    } else if (fn->type() != TYPE_FUNCTION || !quick_function_call(cs, &p, &right, depth + 1, fn)) {
        return false;
    }
    if (right.type() != TYPE_INTEGER ||
        !integer_infix(native::op_source_type(op), op->w1, int32_t(slot->w2), int32_t(right.w2), slot)) {
        uint32_t unused = 0;  // number_step_right moves a position of its own
        if (!number_step_right(&unused, slot, op, &right)) return false;
    }
    *pos = p;
    return true;
}

// quick_run, or else a path's call quick_path_call answers.
[[gnu::always_inline]] inline bool quick_run_or_path(Cells cs, uint32_t* pos, Cell* out, uint32_t depth) {
    if (quick_run(cs, pos, out, depth)) return true;
    return *pos < cs.n && cs.at[*pos].type() == TYPE_PATH && quick_path_call(cs, pos, out, depth);
}

// A paren holding one quick expression (its callers check the refusal
// memo first), which may start with a call quick_test_call answers
// (`(length? s)`, `(length? s) % 7`) or be a path's call quick_path_call
// answers.
KIV_SCALAR_STORES_NO_IVOPTS bool quick_paren(const Cell& v, Cell* out, uint32_t depth) {
    if (depth >= QUICK_DEPTH) return false;
    Cells cs = cells_of_node(v.w2);
    uint32_t pos = v.w1;
    if (quick_run_or_path(cs, &pos, out, depth + 1) && pos == cs.n) return true;
    refused_parens.note(v.w2, v.w1);
    return false;
}

}  // namespace

namespace detail {
// A paren met as a path's element (`b/(i + 1)`, `b/(length? b)`) holding
// one quick expression, calls as in a condition: its value, outside
// tracing (where the paren's evaluation is reported).
bool quick_path_paren(const Cell& v, Cell* out) {
    if (tracing || refused_parens.refused(v.w2, v.w1)) return false;
    Cells cs = cells_of_node(v.w2);
    uint32_t pos = v.w1;
    if (quick_run(cs, &pos, out, 1) && pos == cs.n) return true;
    refused_parens.note(v.w2, v.w1);
    return false;
}
}  // namespace detail

namespace {

// The expression at c.pos; on success c.pos moves past it.
inline bool quick_expression(Code& c, Cell* out) {
    uint32_t pos = c.pos;
    if (!quick_run(cells_of_node(c.node), &pos, out, 0)) return false;
    c.pos = pos;
    return true;
}

// A block holding exactly one value that needs no evaluation step (a
// literal, a word holding plain data): its value into *out, as evaluating
// the block gives it. False for any other block (nothing changed). Inlined
// into the call path, so it leaves parens and paths to the block's
// evaluation: taking them through quick_operand costs fib 2.6 %.
inline bool single_value(const Cell& b, Cell* out) {
    const SeriesBuffer* buf = buffer_of(b.w2);
    if ((buf->byte_count() >> 4) != b.w1 + 1) return false;
    const Cell* p = buf->head_cell() + b.w1;
    const uint32_t t = p->type();
    if (t == TYPE_WORD) {
        const Cell* v = peek_value(p);
        if (!v || !is_plain(v->type())) return false;
        *out = *v;
        return true;
    }
    if (!is_inert(t)) return false;
    copy_cell_flat(p, out);
    return true;
}

// The conditionals (if, unless, either) whose condition is an expression
// needing no evaluation step (see quick_run) and whose branches are literal
// blocks, outside tracing: answered without the call's frame and argument
// fetch, since nothing in such a condition can fail, run code or allocate.
// A branch that needs evaluating runs under a frame naming the conditional,
// as under the native's own frame. False, with nothing changed, for any
// other form: the call takes the ordinary path.
static_assert(natives::N_UNLESS == natives::N_IF + 1 && natives::N_EITHER == natives::N_IF + 2,
              "the conditionals are numbered together");
//
// A condition found to need evaluation (`none? first tree`) is not tried
// again at its position for a while (a loop or a recursion meets it on
// every pass); the ordinary path is always right. A few memos, chosen by
// the position, so that the conditionals of one loop body keep theirs. The
// check is made in line, before the call of the attempt.
RefusalMemos refused_conditions;
bool quick_branch_set(const Cell& b, Cell* out);
inline Cell* store_slot(const Cell& word, context::Mark* mark);
// With Set, the condition is an assignment (`either n: select m k [...]
// [...]`, the set-word at c.pos) whose value has that form: the value is
// stored last, once the rest is found to have the quick form (the attempt
// without Set hands such a condition to it).
template <bool Set = false>
[[gnu::noinline]] KIV_SCALAR_STORES_NO_IVOPTS bool quick_conditional_attempt(const Cell& name, uint32_t id, Code& c,
                                                                           Unwind* code) {
    const uint32_t blocks = id == natives::N_EITHER ? 2 : 1;
    Cells cs = cells_of_node(c.node);
    if (!Set && c.pos < cs.n && cs.at[c.pos].type() == TYPE_SET_WORD) [[unlikely]]
        return quick_conditional_attempt<true>(name, id, c, code);
    uint32_t pos = Set ? c.pos + 1 : c.pos;
    Cell cond;
    // An unset condition is left to the native, which raises its error.
    if (!quick_run_or_path(cs, &pos, &cond, 0) || cond.type() == TYPE_UNSET) {
        refused_conditions.note(c.node, c.pos);
        return false;
    }
    if (pos + blocks > cs.n) return false;
    // Each branch a block, with no operator after the last (an operator
    // would take the block as its left operand; after an earlier one the
    // next block stands).
    const Cell* first = cs.at + pos;
    for (uint32_t k = 0; k < blocks; ++k)
        if (first[k].type() != TYPE_BLOCK) return false;
    if (op_at(cs, pos + blocks)) return false;
    if (Set) {
        // Where the set-word's store goes with nothing else to do (as
        // quick_set stores); nothing has allocated since the code was read.
        context::Mark mark;
        Cell* dst = store_slot(cs.at[c.pos], &mark);
        if (!dst) return false;
        *dst = cond;
        if (mark.cell) mark.set();
    }
    const bool truth = natives::lenient_true(&cond);
    const Cell* branch = id == natives::N_IF       ? (truth ? first : nullptr)
                         : id == natives::N_UNLESS ? (truth ? nullptr : first)
                                                   : (truth ? first : first + 1);
    c.pos = pos + blocks;
    *code = UNWIND_NONE;
    Cell value;
    if (!branch) {
        stack::push(none_value);
    } else if (single_value(*branch, &value)) {
        stack::push(value);
    } else if (branch->w1 + 1 < cell_count(branch->w2) &&
               cell_at(branch->w2, branch->w1)->type() == TYPE_SET_WORD && quick_branch_set(*branch, &value)) {
        // A branch of one assignment the kernel computes whole: made.
        stack::push(value);
    } else if (quick_branch_put(*branch, &value)) {
        // A branch of one put of a key a map holds: made.
        stack::push(value);
    } else {
        // The frame holds the block for the collector (the code may drop
        // every other reference to it); its base is the cell the value
        // goes to.
        check_machine_stack();
        const Cell b = *branch;
        Cell* start = stack::push_frame(&name, stack::MARK_INTERP_NATIVE, 0, b.w2);
        if ((*code = eval_block_into(b, start))) return true;
        stack::unwind_own();
    }
    return true;
}
[[gnu::always_inline]] inline bool quick_conditional(const Cell& name, uint32_t id, Code& c, Unwind* code) {
    return !refused_conditions.refused(c.node, c.pos) && quick_conditional_attempt(name, id, c, code);
}

// `any` and `all` with a literal block (no operator after it), outside
// tracing: the native's frame and argument laid out as its call lays them
// out, and its work (eval_truth) done here, without the argument fetch and
// the dispatch through the natives table. False, with nothing changed, for
// any other form: the call takes the ordinary path.
static_assert(natives::N_ANY == natives::N_IF + 3 && natives::N_ALL == natives::N_IF + 4,
              "any and all follow the conditionals");
[[gnu::noinline]] bool quick_truth(const Cell& name, uint32_t id, Code& c, Unwind* code) {
    Cells cs = cells_of_node(c.node);
    const uint32_t pos = c.pos;
    if (tracing || pos >= cs.n || cs.at[pos].type() != TYPE_BLOCK || op_at(cs, pos + 1)) return false;
    const Cell b = cs.at[pos];
    check_machine_stack();
    Cell* base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    stack::push(b);  // the argument: holds the block for the collector
    c.pos = pos + 1;
    if ((*code = eval_truth(base, id == natives::N_ANY, base))) return true;
    stack::unwind_own();  // its own frame, the topmost again
    *code = UNWIND_NONE;
    return true;
}

Unwind exec_infix(const Cell& name, const Cell& fn, Code& c);
Unwind call_value(const Cell& fn, Code& c);
Unwind call_function(const Cell& name, const Cell& fn, Code& c);
Unwind call_native(const Cell& name, const Cell& fn, Code& c);
Unwind call_routine_word(const Cell& name, const Cell& fn, Code& c);
Unwind call_exit_word(const Cell& name, const Cell& fn, Code& c);
Unwind call_conditional(const Cell& name, const Cell& fn, Code& c);
Unwind call_map_action(const Cell& name, const Cell& fn, Code& c);

// A conditional's condition is a path! (cell c.pos of the code).
inline bool path_at(const Code& c) {
    return c.pos < cell_count(c.node) && cell_at(c.node, c.pos)->type() == TYPE_PATH;
}

// The call of the callable a word holds (`word`, its value `fn`), from the
// expression or argument path outside tracing: a conditional's quick form,
// or the call path of its kind.
[[gnu::always_inline]] inline Unwind call_word(const Cell& word, const Cell& fn, Code& c) {
    switch (fn.type()) {
        case TYPE_NATIVE:
            if (fn.w1 - natives::N_IF <= 2u) {
                Unwind code;
                if (quick_conditional(word, fn.w1, c, &code)) return code;
                return call_conditional(word, fn, c);
            } else if (fn.w1 - natives::N_ANY <= 1u) {
                Unwind code;
                if (quick_truth(word, fn.w1, c, &code)) return code;
            } else if (fn.w1 - natives::N_EXIT <= 1u) {
                return call_exit_word(word, fn, c);
            }
            return call_native(word, fn, c);
        case TYPE_ACTION:
            static_assert(ACT_SELECT - ACT_PUT == 3, "put, remove, reverse and select are numbered together");
            if (fn.w1 - ACT_PUT <= ACT_SELECT - ACT_PUT) [[unlikely]]
                return call_map_action(word, fn, c);
            return call_native(word, fn, c);
        case TYPE_FUNCTION:
            return call_function(word, fn, c);
        default:
            return call_routine_word(word, fn, c);
    }
}

// The operators numeric_infix computes: add, subtract, multiply, divide
// and remainder (actions), and the seven comparisons (natives). Each takes
// two evaluated arguments, no refinements, and accepts integer! and
// float! for both.
static_assert(natives::N_NOT_EQUAL_Q == natives::N_EQUAL_Q + 1 && natives::N_STRICT_EQUAL_Q == natives::N_EQUAL_Q + 2 &&
                  natives::N_LESSER_Q == natives::N_EQUAL_Q + 3 && natives::N_GREATER_Q == natives::N_EQUAL_Q + 4 &&
                  natives::N_LESSER_OR_EQUAL_Q == natives::N_EQUAL_Q + 5 &&
                  natives::N_GREATER_OR_EQUAL_Q == natives::N_EQUAL_Q + 6,
              "kernel_operator tests the comparisons as one range");
inline bool kernel_operator(uint32_t source, uint32_t id) {
    if (source == TYPE_NATIVE) return id - natives::N_EQUAL_Q <= 6u;
    return source == TYPE_ACTION && (id == ACT_ADD || id == ACT_SUBTRACT || id == ACT_MULTIPLY ||
                                     id == ACT_DIVIDE || id == ACT_REMAINDER);
}

Unwind fetch_arg(const Cell& name, Off spec, uint32_t i, Code& c, bool single);
[[gnu::noinline]] Unwind operator_run(const Cell& name, const Cell& op, Code& c);

// The right operand of the operator `name` (its op! value `op`) at c.pos,
// outside tracing, pushed as fetch_arg pushes an argument that takes no
// operators: an inert value, a word holding plain data or a callable (its
// call made, or answered by quick_test_call without it), a paren, a path;
// anything else (and the code's end) by fetch_arg itself.
[[gnu::always_inline]] inline Unwind operator_operand(const Cell& name, const Cell& op, Code& c) {
    const Cells cs = cells_of_node(c.node);
    if (c.pos < cs.n) [[likely]] {
        Cell v = cs.at[c.pos];
        const uint32_t t = v.type();
        if (t == TYPE_WORD) {
            if (const Cell* val = peek_value(&v)) {
                const uint32_t vt = val->type();
                if (is_callable(vt)) {
                    if (quick_call_candidate(val)) {
                        uint32_t pos = c.pos;
                        Cell r;
                        if (quick_test_call(cs, &pos, &r, 0, val)) {
                            stack::push(r);
                            c.pos = pos;
                            return UNWIND_NONE;
                        }
                    }
                    const Cell fn = *val;  // the word may change while the arguments are fetched
                    ++c.pos;
                    return call_word(v, fn, c);
                }
                if (is_plain(vt)) {
                    stack::push(*val);
                    ++c.pos;
                    return UNWIND_NONE;
                }
            }
        } else if (t == TYPE_PAREN) {
            ++c.pos;
            return eval_paren_full(v);
        } else if (t == TYPE_PATH) {
            ++c.pos;
            return walk_path(v, PATH_CALL, nullptr, &c);
        } else if (is_inert(t)) {
            v.clear_new_line();
            stack::push(v);
            ++c.pos;
            return UNWIND_NONE;
        }
    }
    const Cell fn = native::op_source(&op);
    return fetch_arg(name, typed_spec(&fn), 1, c, true);
}

// An operator made from a function whose compact form answers small
// integers' modulo (`//`, from the library's `modulo`), c.pos at its right
// operand, its left operand the integer in *slot: when the right operand
// is an integer or a word holding one (taken as the call would fetch it:
// one value, the operators after it applying to the result), the answer
// replaces the left operand without the call (pure::small_mod_call). False,
// with nothing changed, otherwise: the call is made.
[[gnu::noinline]] bool small_mod_operator(const Cell& fn, Cell* slot, Code& c) {
    if (c.pos >= cell_count(c.node)) return false;
    const Cell* r = cell_at(c.node, c.pos);
    Cell args[2] = {*slot, *r};
    if (r->type() == TYPE_WORD) {
        const Cell* v = peek_value(r);
        if (!v) return false;
        args[1] = *v;
    }
    if (args[1].type() != TYPE_INTEGER || !pure::small_mod_call(fn, args)) return false;
    *slot = args[0];
    ++c.pos;
    stack::top = slot + 1;
    return true;
}

// The call of the operator at c.pos (the word `next`, its op! value `op`)
// whose left operand is in *slot, the topmost cell. Out of line: the
// kernel answers the common cases in apply_operators.
// An operator the kernels compute, outside tracing, on a left operand it
// accepts without a check (an integer! or float!; anything for a
// comparison): its frame, the right operand and the kernel's answer
// (numeric_infix, scalar_compare), without reading its layout; a right
// operand the kernels do not take runs the action or native
// (operator_run). Every other operator takes exec_infix or exec_call.
[[gnu::noinline]] Unwind call_operator(Code& c, Cell* slot, const Cell* next, const Cell* op) {
    const uint32_t source = native::op_source_type(op);
    if (!tracing && kernel_operator(source, op->w1) &&
        (source == TYPE_NATIVE || actions::kernel_number(slot->type()))) [[likely]] {
        // Copies: the right operand's evaluation may change the words.
        const Cell name = *next;
        const Cell o = *op;
        ++c.pos;
        check_machine_stack();
        stack::top = slot;
        stack::mark(&name, stack::MARK_INTERP_NATIVE);
        stack::top = slot + 1;  // the left operand is the first argument
        if (Unwind code = operator_operand(name, o, c)) return code;
        if (!tracing && (kernel_numbers(slot, slot + 1) ? numeric_infix(source, o.w1, slot, slot + 1)
                                                        : scalar_compare(&o, slot, slot + 1))) [[likely]] {
            stack::unwind_own();
            return UNWIND_NONE;
        }
        return operator_run(name, o, c);
    }
    Cell op_word = *next;
    // native::op_source's value, made as one copy and a header change.
    Cell src;
    std::memcpy(&src, op, sizeof(Cell));
    src.header = (src.header & ~(header::TYPE_MASK | header::OP_TYPE_MASK)) | native::op_source_type(op);
    KIV_TRACE(EV_FETCH, &c, &op_word, nullptr);
    ++c.pos;
    stack::top = slot + 1;  // the left operand becomes the first argument
    if (!tracing && src.type() != TYPE_FUNCTION && src.type() != TYPE_ROUTINE)
        return exec_infix(op_word, src, c);
    if (!tracing && src.type() == TYPE_FUNCTION && slot->type() == TYPE_INTEGER && small_mod_operator(src, slot, c))
        return UNWIND_NONE;
    return exec_call(op_word, src, &c, nullptr, 0, true);
}

// Infix look-ahead: the operators that follow the value in *slot (the
// topmost cell) apply to it left to right. Without Kernel every one takes
// call_operator (the same results), for a rare caller that should not
// inline the kernel step once more.
template <bool Kernel = true>
[[gnu::always_inline]] inline Unwind apply_operators(Code& c, Cell* slot) {
    for (;;) {
        // The code read once per step: the operator's word and its value
        // serve the kernel and the call alike.
        const Cells cs = cells_of_node(c.node);
        const Cell* val = op_at(cs, c.pos);
        if (!val) return UNWIND_NONE;
        if (Kernel && !tracing) {
            uint32_t pos = c.pos;
            if (kernel_step(cs, &pos, slot, val, 0)) {
                c.pos = pos;
                stack::top = slot + 1;
                continue;
            }
        }
        if (Unwind code = call_operator(c, slot, cs.at + c.pos, val)) return code;
    }
}

// The code ended before argument `i` (entry index): an argument whose
// typeset accepts unset! receives unset (it is optional, as `help`'s word
// is), whatever its fetch mode; any other is missing.
[[gnu::noinline]] Unwind missing_arg(const Cell& name, Off spec, uint32_t i) {
    if (!accepts(*entry_at(spec, i), TYPE_UNSET)) {
        Cell n = name;
        fire({"script", "no-arg"}, n, word::unbound(entry_at(spec, i)->symbol));
    }
    stack::push(unset::cell());
    return UNWIND_NONE;
}

[[noreturn]] void expect_arg(const Cell& name, uint32_t type, uint32_t symbol) {
    Cell n = name;
    fire({"script", "expect-arg"}, n, datatype::cell(type), word::unbound(symbol));
}
// expect_arg's error from a raise site that returns the code: handed up as
// the code while errors travel so (raise).
[[gnu::cold, gnu::noinline]] Unwind expect_arg_code(const Cell& name, uint32_t type, uint32_t symbol) {
    Cell n = name;
    return raise({"script", "expect-arg"}, n, datatype::cell(type), word::unbound(symbol));
}

inline void check_type(const Cell& name, const SpecEntry& e, const Cell* v) {
    if (!accepts(e, v->type())) [[unlikely]]
        expect_arg(name, v->type(), e.symbol);
}

// Fetches argument `i` (entry index) of the typed specification from the
// code by its mode, pushes it and checks its type. The entry is read in
// place before and after the fetch (a fetch evaluates code, which may move
// the buffer), not copied.
Unwind fetch_arg(const Cell& name, Off spec, uint32_t i, Code& c, bool single) {
    uint32_t mode = entry_at(spec, i)->kind_mode & MODE_MASK;
    if (c.pos >= cell_count(c.node)) [[unlikely]]
        return missing_arg(name, spec, i);
    if (mode == MODE_EVAL) [[likely]] {
        // An inert value (a block, a number, ...) is its own value, and a
        // word whose value is plain data (not a function, an operator or
        // unset) gives that value, as a get-word gives its word's: each is
        // pushed without the expression machinery. Calls, paths and parens are evaluated as
        // eval_expression evaluates them, without its dispatch. Then the
        // operators after the value apply.
        Cell v = *cell_at(c.node, c.pos);
        if (!tracing) {
            Cell* slot = stack::top;
            const uint32_t t = v.type();
            if (is_inert(t)) {
                v.clear_new_line();
                stack::push(v);
                ++c.pos;
            } else if (t == TYPE_WORD) {
                const Cell* val = peek_value(&v);
                if (!val) goto general;
                const uint32_t vt = val->type();
                if (is_plain(vt)) {
                    stack::push(*val);
                    ++c.pos;
                } else if (is_callable(vt)) {
                    const Cell fn = *val;  // the word may change while the arguments are fetched
                    ++c.pos;
                    if (Unwind code = call_word(v, fn, c)) return code;
                } else {
                    goto general;
                }
            } else if (t == TYPE_PATH) {
                ++c.pos;
                if (Unwind code = walk_path(v, PATH_CALL, nullptr, &c)) return code;
            } else if (t == TYPE_PAREN) {
                ++c.pos;
                if (Unwind code = eval_paren(v)) return code;
            } else if (is_callable(t)) {
                // A callable value in the code (as `compose` puts it
                // there): called as eval_expression calls it.
                ++c.pos;
                if (Unwind code = call_value(v, c)) return code;
            } else if (t == TYPE_GET_WORD) {
                // Its word's value as it stands, whatever its type, as
                // eval_expression pushes it.
                const Cell* val = peek_value(&v);
                if (!val) goto general;
                stack::push(*val);
                ++c.pos;
            } else if (t == TYPE_SET_WORD) {
                // An assignment (`if n: select m k [...]`): as
                // eval_expression takes it, by the statement loop's own
                // assignment; its value took the operators after it.
                if (Unwind code = set_statement<false>(c, cell_at(c.node, c.pos))) return code;
                goto check;
            } else {
                goto general;
            }
            if (!single) {
                if (Unwind code = apply_operators(c, slot)) return code;
            }
            goto check;
        }
    general:
        if (Unwind code = eval_expression(c, !single, false)) return code;
    } else {
        Cell v = *cell_at(c.node, c.pos);
        KIV_TRACE(EV_FETCH, &c, &v, nullptr);
        ++c.pos;
        if (mode == MODE_QUOTED) {
            switch (v.type()) {
                case TYPE_PAREN:
                    if (Unwind code = eval(&v, false)) return code;
                    goto pushed;
                case TYPE_GET_WORD:
                    v = word_value(&v);
                    break;
                case TYPE_GET_PATH:
                    if (Unwind code = walk_path(v, PATH_GET, nullptr, nullptr)) return code;
                    goto pushed;
                default:
                    break;
            }
        }
        stack::push(v);
    pushed:
        KIV_TRACE(EV_PUSH, &c, stack::top - 1, nullptr);
    }
check:
    const SpecEntry* e = entry_at(spec, i);
    uint32_t type = stack::top[-1].type();
    if (!accepts(*e, type)) [[unlikely]]
        return expect_arg_code(name, type, e->symbol);
    return UNWIND_NONE;
}

// The operators from `pos` (the first one `op`) applied to *v by the
// number kernels: the position after them, or 0 (no operator ends there), at
// the first one it refuses, when they cannot all be. Out of line, so that
// kernel_step's inlining elsewhere is unchanged.
[[gnu::noinline]] uint32_t kernel_operators_general(Cells cs, uint32_t pos, Cell* v, const Cell* op) {
    do {
        if (!kernel_step(cs, &pos, v, op, 0)) return 0;
    } while ((op = op_at(cs, pos)));
    return pos;
}
// One step of kernel_operators when it is a common one (a right operand
// that is an integer, or a word holding data, and no overflow): 1, *pos
// moved past it; 0 when the kernel refuses it; -1 for any other step (a
// paren or path operand, an overflow, a remainder the kernel refuses),
// nothing of it changed.
[[gnu::always_inline]] inline int leaf_step(Cells cs, uint32_t* pos, Cell* v, const Cell* op) {
    if (v->type() != TYPE_INTEGER || *pos + 1 >= cs.n) return v->type() == TYPE_FLOAT ? -1 : 0;
    const Cell* p = cs.at + *pos + 1;
    if (p->type() == TYPE_WORD) {
        // As quick_operand: a word whose value is not plain data, or cannot
        // be read, has no quick value; one not a number stops it.
        p = peek_value(p);
        if (!p || p->type() != TYPE_INTEGER) return p && p->type() == TYPE_FLOAT ? -1 : 0;
    } else if (p->type() != TYPE_INTEGER) {
        return is_inert(p->type()) && p->type() != TYPE_FLOAT ? 0 : -1;
    }
    if (!integer_infix<true>(native::op_source_type(op), op->w1, int32_t(v->w2), int32_t(p->w2), v))
        return -1;
    *pos += 2;
    return 1;
}
// kernel_operators_general for a value *v made in the cell above the data
// top (with the values made before it under it, as plain_args makes
// them): the top is raised past it first, since a function's call answered
// inside an operand (`10 * (f 2)`) lays its arguments out above the top.
// The caller sets the top again after the step.
[[gnu::noinline]] uint32_t kernel_operators_stacked(Cells cs, uint32_t pos, Cell* v, const Cell* op) {
    stack::top = v + 1;
    return kernel_operators_general(cs, pos, v, op);
}
// kernel_operators_general's answer with every step leaf_step takes made
// here, without a call; anything else goes on by the general loop from
// where it is. Stacked: *v is made above the data top
// (kernel_operators_stacked).
template <bool Stacked = false>
KIV_NO_IVOPTS [[gnu::noinline]] uint32_t kernel_operators_leaf(Cells cs, uint32_t pos, Cell* v, const Cell* op) {
    do {
        if (int r = leaf_step(cs, &pos, v, op); r <= 0) {
            if (!r) return 0;
            return Stacked ? kernel_operators_stacked(cs, pos, v, op) : kernel_operators_general(cs, pos, v, op);
        }
    } while ((op = op_at(cs, pos)));
    return pos;
}
// The same answer for plain_args's value made above the data top: one
// operator (the common case, as `n - 1`) taken straight, not looped, so
// that the code saves almost no registers; more of them go on by the loop.
[[gnu::noinline]] uint32_t kernel_operators(Cells cs, uint32_t pos, Cell* v, const Cell* op) {
    if (int r = leaf_step(cs, &pos, v, op); r <= 0) return r ? kernel_operators_stacked(cs, pos, v, op) : 0;
    if ((op = op_at(cs, pos))) return kernel_operators_leaf<true>(cs, pos, v, op);
    return pos;
}

// An argument that needs no evaluation step (a literal such as the blocks
// of the control natives, or a word holding plain data) taken as fetch_arg
// would take it, without the call: an evaluated argument whose type the
// entry accepts and which no operator follows. False, with nothing changed,
// for anything else. Not while tracing (fetch_arg reports nothing for it
// either way, but tracing goes by the ordinary path everywhere).
// WithOperators, for an argument whose operators apply to it (not an
// operator's right operand): operators after it that the number kernels
// computes are applied, as the look-ahead would apply them.
template <bool WithOperators = false>
[[gnu::always_inline]] inline bool plain_arg(Off spec, uint32_t i, Code& c) {
    const SeriesBuffer* b = buffer_of(c.node);
    const uint32_t n = b->byte_count() >> 4;
    uint32_t pos = c.pos;
    if (pos >= n) return false;
    const Cell* p = b->head_cell() + pos;
    Cell v;
    if (is_inert(p->type())) {
        copy_cell_flat(p, &v);
    } else if (p->type() == TYPE_WORD) {
        // A word holding plain data gives that value.
        const Cell* val = peek_value(p);
        if (!val || !is_plain(val->type())) return false;
        v = *val;
    } else {
        return false;
    }
    ++pos;
    if (pos < n && p[1].type() == TYPE_WORD) {
        const Cell* op = peek_value(p + 1);
        if (op && op->type() == TYPE_OP) {
            // An operator after it: the operators the number kernels
            // computes, when they apply to this argument; else the call.
            if (!WithOperators) return false;
            // The first step inline (the common one operator, as `n - 1`).
            const Cells cs{b->head_cell(), n};
            if (int r = leaf_step(cs, &pos, &v, op); r <= 0) {
                if (!r || !(pos = kernel_operators_general(cs, pos, &v, op))) return false;
            } else if ((op = op_at(cs, pos)) && !(pos = kernel_operators_leaf(cs, pos, &v, op))) {
                return false;
            }
        }
    }
    const SpecEntry* e = entry_at(spec, i);
    if ((e->kind_mode & MODE_MASK) != MODE_EVAL || !accepts(*e, v.type())) return false;
    stack::push(v);
    c.pos = pos;
    return true;
}

// Refinements named by a path, in path order (ordinals), with their activity.
struct RefUse {
    uint32_t ordinal;
    bool active;
};

// Reads the refinements a path names from element `start` on into `out`
// (room for every refinement: a name given twice raises); returns the count.
uint32_t path_refinements(const Cell& name, Off spec, const Cell& path, uint32_t start, RefUse* out) {
    uint32_t n = cell_count(path.w2);
    uint32_t count = 0;
    for (uint32_t i = start; i < n; ++i) {
        Cell el = *cell_at(path.w2, i);
        if (el.type() != TYPE_WORD && el.type() != TYPE_GET_WORD) fire({"script", "bad-refine"}, el);
        int32_t r = find_ref_word(spec, el.w2);
        if (r < 0) {
            Cell nm = name;
            Cell w = el;
            w.set_type(TYPE_WORD);
            w.clear_new_line();
            fire({"script", "no-refine"}, nm, w);
        }
        for (uint32_t k = 0; k < count; ++k)
            if (out[k].ordinal == uint32_t(r)) {
                Cell p = path;
                fire({"script", "dup-refine"}, p);
            }
        bool active = true;
        if (el.type() == TYPE_GET_WORD) {
            Cell v = word_value(&el);
            active = natives::lenient_true(&v);
        }
        out[count++] = {uint32_t(r), active};
    }
    return count;
}

// Pushes n none cells (no allocation, one overflow test).
inline void push_nones(uint32_t n) {
    Cell* t = stack::top;
    if (t + n >= stack::limit) [[unlikely]]
        stack::data_overflow(t + n);
    const Cell none = none_value;  // one read: the stores below could alias the global
    for (uint32_t k = 0; k < n; ++k) t[k] = none;
    stack::top = t + n;
}

// The argument cells of a native's refinements, every one absent (none).
// Up to four (most refined natives and actions have no more) by four
// straight stores, whatever the count: the cells above the new top are
// free.
[[gnu::always_inline]] inline void push_absent_ref_args(uint32_t ref_args) {
    Cell* t = stack::top;
    if (ref_args <= 4 && t + 4 < stack::limit) [[likely]] {
        const Cell none = none_value;  // one read: the stores below could alias the global
        t[0] = none;
        t[1] = none;
        t[2] = none;
        t[3] = none;
        stack::top = t + ref_args;
        return;
    }
    push_nones(ref_args);
}

// The refinement table of a native's call naming none: every entry -1.
// Natives only read it, so such calls share this one instead of filling
// their own.
constexpr uint32_t ABSENT_REFS = 32;
constexpr std::array<int32_t, ABSENT_REFS> absent_refs = [] {
    std::array<int32_t, ABSENT_REFS> a{};
    a.fill(-1);
    return a;
}();

// lay_out_absent's native case, from the layout's counts.
[[gnu::always_inline]] inline void lay_out_absent_native(uint32_t refinements, uint32_t ref_args,
                                                         int32_t* refs) {
    // Four entries in one store (most refined natives and actions have no
    // more), any further ones after, copied in blocks of the same size.
    std::memcpy(refs, absent_refs.data(), 4 * sizeof(int32_t));
    if (refinements > 4) {
        std::memcpy(refs + 4, absent_refs.data(), 12 * sizeof(int32_t));
        for (uint32_t r = 16; r < refinements; ++r) refs[r] = -1;
    }
    push_absent_ref_args(ref_args);
}

// A function's refinement cells after its fixed arguments, every refinement
// absent: each one's flag false and its arguments none.
inline void push_absent_function_refinements(Off spec, uint32_t refinements) {
    const uint8_t* head = buffer_of(spec)->head_ptr();  // read in place: pushes do not allocate
    for (uint32_t r = 0; r < refinements; ++r) {
        const uint32_t nargs = entry_in(head, ref_index_in(head, r))->nargs;
        stack::push(false_value);
        push_nones(nargs);
    }
}

// Lays out the refinement cells of a call whose fixed arguments are pushed,
// every refinement absent: a function's flag false and arguments none; a
// native's arguments none and its refs[] entry -1.
[[gnu::always_inline]] inline void lay_out_absent(Off spec, bool func, int32_t* refs) {
    const SpecHeader* h = spec_header(spec);  // read in place: nothing here allocates
    const uint32_t refinements = h->refinements;
    if (!func) return lay_out_absent_native(refinements, h->ref_args, refs);
    // Sixteen entries in one fixed-size fill the compiler makes inline
    // (every refs array has room for 32), any further ones one by one.
    std::memset(refs, 0xFF, 16 * sizeof(int32_t));
    for (uint32_t r = 16; r < refinements; ++r) refs[r] = -1;
    push_absent_function_refinements(spec, refinements);
}

// The general case of path_refinement_args. Out of line: few calls name
// more than one refinement or one taking arguments.
[[gnu::noinline]] Unwind path_refinement_args_general(const Cell& name, Off spec, bool func, Cell* base,
                                                      const Cell& path, uint32_t ref_start, Code* c, bool infix,
                                                      int32_t* refs) {
    const uint32_t refinements = spec_header(spec)->refinements;
    RefUse small[16];
    std::vector<RefUse> big;
    RefUse* uses = small;
    if (refinements > 16) {
        big.resize(refinements);
        uses = big.data();
    }
    uint32_t count = path_refinements(name, spec, path, ref_start, uses);
    for (uint32_t u = 0; u < count; ++u) {
        uint32_t idx = ref_entry_index(spec, uses[u].ordinal);
        SpecEntry re = spec_entry(spec, idx);
        if (uses[u].active) {
            if (func) base[re.fpos] = true_value;
            refs[uses[u].ordinal] = int32_t(re.npos);
        }
        for (uint32_t k = 0; k < re.nargs; ++k) {
            SpecEntry ae = spec_entry(spec, idx + 1 + k);
            Unwind code = c ? fetch_arg(name, spec, idx + 1 + k, *c, infix) : missing_arg(name, spec, idx + 1 + k);
            if (code) return code;
            Cell v = *--stack::top;
            if (uses[u].active) base[func ? ae.fpos : ae.npos] = v;
        }
    }
    return UNWIND_NONE;
}

// The refinement a path element names by a word in the layout `spec`: into
// *out from the memos when one holds the word for this layout, else found
// and noted. False for any other element (nothing here allocates).
[[gnu::noinline]] bool note_ref_named(Off spec, uint32_t symbol, RefNamed* out) {
    const int32_t r = find_ref_word(spec, symbol);
    if (r < 0) return false;
    const uint32_t index = ref_entry_index(spec, uint32_t(r));
    const SpecEntry* re = entry_at(spec, index);
    *out = RefNamed{uint32_t(r), re->fpos, re->npos, index, re->nargs};
    const uint64_t key = uint64_t(spec) << 32 | symbol;
    if (re->nargs == 0)
        ref_word_memo_entry(spec, symbol) = RefWordMemoEntry{key, memory::collection_cycles, uint32_t(r), re->fpos,
                                                             re->npos};
    else
        ref_args_memo_entry(spec, symbol) = RefArgsMemoEntry{key, memory::collection_cycles, *out};
    return true;
}
[[gnu::always_inline]] inline bool noted_ref_named(Off spec, const Cell& el, RefNamed* out) {
    if (el.type() != TYPE_WORD) return false;
    const uint64_t key = uint64_t(spec) << 32 | el.w2;
    const RefWordMemoEntry& m = ref_word_memo_entry(spec, el.w2);
    if (m.key == key && m.cycle == memory::collection_cycles) {
        *out = RefNamed{m.ordinal, m.fpos, m.npos, 0, 0};
        return true;
    }
    const RefArgsMemoEntry& a = ref_args_memo_entry(spec, el.w2);
    if (a.key == key && a.cycle == memory::collection_cycles) {
        *out = a.ref;
        return true;
    }
    return note_ref_named(spec, el.w2, out);
}

// The refinements a path names when each is a word the memos hold or that
// names a refinement of the layout, none named twice (at most
// PATH_REF_NAMES): read from the path first, as path_refinements reads
// them, then switched on and their arguments fetched in path order, as the
// general case does, with *code set. False, with nothing changed, for any
// other path.
constexpr uint32_t PATH_REF_NAMES = 4;
[[gnu::always_inline]] inline bool path_refs_found(const Cell& name, Off spec, bool func, Cell* base,
                                                   const Cell& path, uint32_t ref_start, Code* c, bool infix,
                                                   int32_t* refs, Unwind* code) {
    const SeriesBuffer* pb = buffer_of(path.w2);
    const uint32_t count = (pb->byte_count() >> 4) - ref_start;
    if (count - 1 >= PATH_REF_NAMES) return false;
    const Cell* el = pb->head_cell() + ref_start;
    RefNamed found[PATH_REF_NAMES];
    uint32_t seen = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (!noted_ref_named(spec, el[k], &found[k]) || found[k].ordinal >= 32 || (seen >> found[k].ordinal & 1))
            return false;
        seen |= 1u << found[k].ordinal;
    }
    *code = UNWIND_NONE;
    for (uint32_t k = 0; k < count; ++k) {
        const RefNamed& r = found[k];
        if (func) base[r.fpos] = true_value;
        refs[r.ordinal] = int32_t(r.npos);
        for (uint32_t a = 0; a < r.nargs; ++a) {
            const uint32_t i = r.index + 1 + a;
            if ((*code = c ? fetch_arg(name, spec, i, *c, infix) : missing_arg(name, spec, i))) return true;
            const Cell v = *--stack::top;
            const SpecEntry* ae = entry_at(spec, i);  // read after the fetch, which may move the layout
            base[func ? ae->fpos : ae->npos] = v;
        }
    }
    return true;
}

// path_refs_found, its refusal noted by the path's place: a path naming a
// get-word, say, is refused on every pass of a loop. Out of line: most
// paths name one refinement, noted already.
RefusalMemos refused_ref_paths;
[[gnu::noinline]] bool path_refs_noted(const Cell& name, Off spec, bool func, Cell* base, const Cell& path,
                                       uint32_t ref_start, Code* c, bool infix, int32_t* refs, Unwind* code) {
    if (path_refs_found(name, spec, func, base, path, ref_start, c, infix, refs, code)) return true;
    refused_ref_paths.note(path.w2, ref_start);
    return false;
}

// The refinements a path names (from element `ref_start`), fetched in path
// order into the slots lay_out_absent made. Refinements named by words
// (append/only, replace/all/case, copy/part), none named twice, are taken
// here without the general reading of the path: one taking no argument
// noted in the refinement memo inline, else up to PATH_REF_NAMES by
// path_refs_noted. Any other path (a get-word, a name given twice or
// unknown) is read by the general case, which raises what it finds wrong.
[[gnu::always_inline]] inline Unwind path_refinement_args(const Cell& name, Off spec, bool func, Cell* base,
                                                          const Cell& path, uint32_t ref_start, Code* c, bool infix,
                                                          int32_t* refs) {
    const SeriesBuffer* pb = buffer_of(path.w2);
    if ((pb->byte_count() >> 4) == ref_start + 1) {
        const Cell* el = pb->head_cell() + ref_start;
        if (el->type() == TYPE_WORD) {
            const RefWordMemoEntry& m = ref_word_memo_entry(spec, el->w2);
            if (m.key == (uint64_t(spec) << 32 | el->w2) && m.cycle == memory::collection_cycles) [[likely]] {
                if (func) base[m.fpos] = true_value;
                refs[m.ordinal] = int32_t(m.npos);
                return UNWIND_NONE;
            }
        }
    }
    Unwind code;
    if (!refused_ref_paths.refused(path.w2, ref_start) &&
        path_refs_noted(name, spec, func, base, path, ref_start, c, infix, refs, &code))
        return code;
    return path_refinement_args_general(name, spec, func, base, path, ref_start, c, infix, refs);
}

// Calls a routine whose arguments are in place from the argument base;
// its code is passed on as a native's is.
// A routine's entry run while errors travel as codes: its own errors are
// handed up as UNWIND_ERROR, and the code it runs raises them as exceptions
// (a routine may not pass its codes on).
[[gnu::noinline]] Unwind run_routine_holding(routine::Fn f, Cell* args) {
    stack::ErrorCodes scope(false);
    try {
        return f(args);
    } catch (RaisedError& e) {
        if (tracing) throw;
        return stack::hold_error(std::move(e));
    }
}
inline Unwind run_routine_fn(routine::Fn f, Cell* args) {
    if (stack::errors_as_codes) [[unlikely]]
        return run_routine_holding(f, args);
    return f(args);
}
inline Unwind call_routine_entry(uint32_t id) {
    routine::Fn f = routine::lookup(id);
    if (!f) fire({"internal", "routines"});
    return run_routine_fn(f, stack::arg_base);
}
inline Unwind call_routine(const Cell& r) {
    return call_routine_entry(routine_id(r));
}

// Memory outside the series arena ran out in a native (the C++ heap refused
// a request): the memory that request was for is gone with the unwinding, so
// it becomes the language's catchable error, raised from the native's call
// while its frame is still there.
[[noreturn, gnu::cold, gnu::noinline]] void out_of_memory() {
    fire({"internal", "no-memory"});
}

// A native's or an action's entry run while errors travel as codes
// (stack::errors_as_codes): an error it raises is handed up as
// UNWIND_ERROR; under it, errors stay codes only for a native that passes
// its codes on (`passes_codes`). While tracing, errors are exceptions.
template <class Entry>
[[gnu::noinline]] Unwind run_entry_holding(Entry entry, bool passes_codes) {
    stack::ErrorCodes scope(passes_codes);
    Unwind code;
    try {
        code = entry();
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (RaisedError& e) {
        if (tracing) throw;
        return stack::hold_error(std::move(e));
    }
    if (!code) {
        memory::collect_owed();  // the result is on the data stack
    } else if (code == UNWIND_ERROR && tracing) [[unlikely]] {
        stack::throw_held();
    }
    return code;
}

// The code of an entry run where errors are exceptions: an error the
// native handed up as a code itself (its own raise, stack::hold_fired) is
// thrown from here. No other entry returns UNWIND_ERROR there: the codes of
// the calls it made were thrown at their own runs.
[[gnu::always_inline]] inline Unwind plain_entry_code(Unwind code) {
    if (!code) {
        memory::collect_owed();  // the result is on the data stack
    } else if (code == UNWIND_ERROR) [[unlikely]] {
        stack::throw_held();
    }
    return code;
}

// The action in slot `slot` (its entry f) run while errors travel as codes.
[[gnu::noinline]] Unwind run_action_holding(uint32_t slot, actions::StackEntry f, const int32_t* refs) {
    if (raises_zero_divide(slot, stack::arg_base)) return zero_divide_code();
    return run_entry_holding([f, refs] { return f(refs); }, false);
}

// Runs native number n, or the action in slot `slot`; its unwind code is
// the result.
inline Unwind run_native_fn(uint32_t n, const int32_t* refs) {
    natives::NativeFn f = n >= 1 && n <= natives::TABLE_SLOTS ? natives::natives_table[n - 1] : nullptr;
    if (!f) fire({"internal", "not-done"});
    if (stack::errors_as_codes) [[unlikely]]
        return run_entry_holding([f, refs] { return f(false, refs); }, natives::passes_codes(n));
    Unwind code;
    try {
        code = f(false, refs);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return plain_entry_code(code);
}
inline Unwind run_action(uint32_t slot, const int32_t* refs) {
    actions::StackEntry f = slot >= 1 && slot <= ACTION_COUNT ? actions::generic_table[slot] : nullptr;
    if (!f) fire({"internal", "not-done"});
    if (stack::errors_as_codes) [[unlikely]]
        return run_action_holding(slot, f, refs);
    Unwind code;
    try {
        code = f(refs);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return plain_entry_code(code);
}
// Runs an action or native entry; its unwind code is the result.
inline Unwind run_native(const Cell& fn, const int32_t* refs) {
    return fn.type() == TYPE_NATIVE ? run_native_fn(fn.w1, refs) : run_action(fn.w1, refs);
}

// The right operand of an operator call from exec_infix, outside tracing,
// as fetch_arg takes it without the expression machinery (an inert value, a
// word holding plain data or a callable, a paren, a path), without its call
// and without the look-up plain_arg would repeat. False, with nothing
// changed, for anything else (fetch_arg takes it).
[[gnu::always_inline]] inline bool infix_operand(const Cell& name, Off spec, Code& c, Unwind* code) {
    const SeriesBuffer* b = buffer_of(c.node);
    if (c.pos >= (b->byte_count() >> 4)) return false;
    Cell v = b->head_cell()[c.pos];
    const uint32_t t = v.type();
    const Cell* val = nullptr;
    if (t == TYPE_WORD) {
        val = peek_value(&v);
        if (!val || !(is_plain(val->type()) || is_callable(val->type()))) return false;
    } else if (!is_inert(t) && t != TYPE_PAREN && t != TYPE_PATH) {
        return false;
    }
    if ((entry_at(spec, 1)->kind_mode & MODE_MASK) != MODE_EVAL) return false;
    ++c.pos;
    *code = UNWIND_NONE;
    if (val) {
        uint32_t pos = c.pos - 1;
        Cell r;
        if (is_plain(val->type())) {
            stack::push(*val);
        } else if (quick_call_candidate(val) && quick_test_call(cells_of_node(c.node), &pos, &r, 0, val)) {
            // A call quick_test_call answers (`a or find s "x"`): its value.
            stack::push(r);
            c.pos = pos;
        } else {
            const Cell fn = *val;  // the word may change while the arguments are fetched
            *code = call_word(v, fn, c);
        }
    } else if (t == TYPE_PAREN) {
        *code = eval_paren(v);
    } else if (t == TYPE_PATH) {
        *code = walk_path(v, PATH_CALL, nullptr, &c);
    } else {
        v.clear_new_line();
        stack::push(v);
    }
    if (*code) return true;
    const SpecEntry* e = entry_at(spec, 1);  // read after the evaluation, which may move it
    const uint32_t type = stack::top[-1].type();
    if (!accepts(*e, type)) [[unlikely]]
        expect_arg(name, type, e->symbol);
    return true;
}

// The action or native `fn` of an operator's call run under the
// operator's frame, its two arguments the topmost values; the trace sees
// the call and its return.
inline Unwind run_infix(const Cell& name, const Cell& fn, Code& c) {
    KIV_TRACE(EV_CALL, &c, &fn, &name);
    int32_t refs[1];
    if (Unwind code = run_native(fn, refs)) return code;
    stack::unwind_own();
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}

// The call of an operator made from an action or a native of two plain
// arguments (no refinements), outside tracing: what exec_call does for it,
// its left operand the topmost value, without the steps no such call needs.
// The conditionals (an operator made from if, unless or either) and any
// other shape take exec_call.
Unwind exec_infix(const Cell& name, const Cell& fn, Code& c) {
    Off spec = typed_spec(&fn);
    const SpecHeader* hp = spec_header(spec);
    if (hp->fixed != 2 || hp->refinements != 0 ||
        (fn.type() == TYPE_NATIVE &&
         (fn.w1 == natives::N_IF || fn.w1 == natives::N_UNLESS || fn.w1 == natives::N_EITHER)))
        return exec_call(name, fn, &c, nullptr, 0, true);
    check_machine_stack();
    Cell* base = stack::top - 1;
    stack::top = base;
    stack::mark(&name, stack::MARK_INTERP_NATIVE);
    stack::top = base + 1;
    check_type(name, *entry_at(spec, 0), base);  // in place: nothing allocates here
    Unwind code;
    if (!tracing && infix_operand(name, spec, c, &code)) {
        if (code) return code;
    } else if ((code = fetch_arg(name, spec, 1, c, true))) {
        return code;
    }
    // With two integers the result is computed here, under the frame the
    // evaluation of the right operand ran in.
    if (kernel_numbers(base, base + 1) && !tracing && numeric_infix(fn.type(), fn.w1, base, base + 1)) {
        stack::unwind_own();
        return UNWIND_NONE;
    }
    return run_infix(name, fn, c);
}

// The rest of call_operator's call when the kernel does not answer: the
// right operand (the topmost value) checked against the layout, then the
// action or native run under the operator's frame, as exec_infix runs it.
[[gnu::noinline]] Unwind operator_run(const Cell& name, const Cell& op, Code& c) {
    const Cell fn = native::op_source(&op);
    const SpecEntry* e = entry_at(typed_spec(&fn), 1);
    const uint32_t type = stack::top[-1].type();
    if (!accepts(*e, type)) [[unlikely]]
        return expect_arg_code(name, type, e->symbol);
    return run_infix(name, fn, c);
}

// A function body that is one expression of values needing no evaluation
// step (quick_run's: literals, words holding plain data, picks, parens, the
// kernels' operators, the tests it answers), the function's values in its
// frame from `base`, outside tracing: its value into *base without the
// body's evaluation steps. Nothing in such an expression can fail, run code
// or allocate, and no trace event is due, so the value is the one the
// body's evaluation gives. Taken only with room for what that evaluation
// would use (data cells, frames, machine stack), so that it never succeeds
// where the evaluation would have overflowed. Tried for a function whose
// code cell is unset (no compact form to run: a body that calls nothing, or
// none at all); a refusal is noted in that cell: its word 3 counts the
// calls that skip the attempt (QUICK_BODY_SKIPS, doubled by each refusal
// in a row up to QUICK_BODY_MAX_SKIPS, word 2), so that a body that is
// never quick costs its calls one test.
constexpr uint32_t QUICK_BODY_SKIPS = 16;
constexpr uint32_t QUICK_BODY_MAX_SKIPS = 4096;
constexpr uint32_t QUICK_BODY_CELLS = 64;
constexpr uint32_t QUICK_BODY_FRAMES = 16;
constexpr uintptr_t QUICK_BODY_MACHINE_BYTES = 64u << 10;
// Whether the data stack, the frames and the machine stack have room for
// a quick body's attempt, `cells` and `frames` more than the attempt asks.
[[gnu::always_inline]] inline bool quick_body_room(uint32_t cells, uint32_t frames) {
    return stack::limit - stack::top >= QUICK_BODY_CELLS + cells &&
           stack::frames_limit - stack::frames_top >= QUICK_BODY_FRAMES + frames &&
           !machine_stack_short(QUICK_BODY_MACHINE_BYTES);
}
// Whether a body (its cells `cs` from `pos`) looks like one call of a
// routine held in a word: a word holding a routine! and at most
// ROUTINE_BODY_ARGS literals, words and get-words after it to its end (1);
// or starts with a conditional whose condition is a call of a routine
// held in a word (2). Noted in the code cell of a function whose body
// quick_body refused (word 1, read by run_body_in_frame), as a hint only:
// routine_body and conditional_body check the body again at each call. Out of line: only refusals reach it, and inlined
// it costs the quick paths' own steps.
constexpr uint32_t ROUTINE_BODY_ARGS = 8;
[[gnu::noinline, gnu::cold]] uint32_t routine_body_shape(Cells cs, uint32_t pos) {
    if (pos >= cs.n || cs.at[pos].type() != TYPE_WORD) return 0;
    const Cell* r = peek_value(cs.at + pos);
    if (r && r->type() == TYPE_NATIVE && r->w1 - natives::N_IF <= 2u) {
        // A conditional whose condition is a routine's call (conditional_body),
        // other than a type test (the conditional's quick form answers those).
        if (pos + 2 >= cs.n || cs.at[pos + 1].type() != TYPE_WORD) return 0;
        r = peek_value(cs.at + pos + 1);
        return r && r->type() == TYPE_ROUTINE && !routine::tests_of(routine_id(*r)) ? 2 : 0;
    }
    if (cs.n - pos - 1 > ROUTINE_BODY_ARGS) return 0;
    if (!r || r->type() != TYPE_ROUTINE) return 0;
    // Arguments the direct call takes: literals, words and get-words.
    for (uint32_t i = pos + 1; i < cs.n; ++i) {
        const uint32_t t = cs.at[i].type();
        if (!is_inert(t) && t != TYPE_WORD && t != TYPE_GET_WORD) return 0;
    }
    return 1;
}
// The value of the whole body as one quick expression into *out, the
// function's values already in reach of its words; else the refusal noted
// in the code cell `code` and false.
[[gnu::always_inline]] inline bool quick_body_value(const Cell& body, Cell* code, Cell* out, uint32_t depth = 0) {
    const Cells cs = cells_of_node(body.w2);
    uint32_t pos = body.w1;
    if (quick_run(cs, &pos, out, depth) && pos == cs.n) return true;
    // (code is in place: a quick evaluation allocates nothing) Each refusal
    // in a row doubles the calls skipped.
    code->w2 = code->w2 ? std::min<uint32_t>(code->w2 * 2, QUICK_BODY_MAX_SKIPS) : QUICK_BODY_SKIPS;
    code->w3 = code->w2;
    code->w1 = routine_body_shape(cs, body.w1);
    return false;
}
[[gnu::noinline]] bool quick_body(const Cell& fn, const Cell& body, Cell* base, Cell* code);
// A new function (its code cell none, word 2 counting its calls until its
// compact form is due) whose body a quick path refused: word 3 of the code
// cell is set, and the quick paths skip the attempt for its calls until
// the form is due (the cell is then replaced), so that a new function
// whose body is not quick (a set-word, a call the quick paths do not
// answer) called a few times in a short loop pays no failed attempt per
// call, two where a quick expression calls it. A skipped attempt only
// leaves the call to the ordinary path, which gives the same value,
// errors and events, so a body changed to a quick one since stays right.
[[gnu::always_inline]] inline void note_fresh_refusal(Cell* code) {
    code->w3 = 1;  // (in place: a refusal allocates nothing)
}
[[gnu::always_inline]] inline bool fresh_refused(const Cell* code) {
    return code->w3 != 0;
}
// The value of a block body (no trace flag, no routine) answered without
// its evaluation, the function's values in place from `base`: by its
// compact form when its code cell (`code`) names one or none yet (the value
// pushed), else, with `quick` (not tried already by quick_call) and unless
// refused lately, as a quick body (the value in *base). Where the value
// is; null when the body must be evaluated, nothing changed but the
// counts kept in the code cell. Neither way can fail or run other code.
// `native_caller`: native code calls it again and again (a comparator),
// whose later calls run a form the interpreter would not enter: the form
// is made at its due call whatever pure::run remembers of other functions
// made from its argument block.
[[gnu::always_inline]] inline Cell* answered_body(const Cell& fn, const Cell& body, Cell* code, Cell* base,
                                                  bool quick, bool native_caller = false) {
    if (code->type() != TYPE_UNSET) [[unlikely]] {
        // A function whose form is not due yet (a new one, called once or
        // a few times) is answered by a quick body when it has one, its
        // call counted as pure::run counts it (a quick body runs no loop,
        // so no form is due at its first call); a refusal is noted in
        // word 3 alone (fresh_refused): word 2 counts the calls.
        if (quick && !tracing && code->type() == TYPE_NONE && code->w2 + 1 < pure::CALLS_BEFORE_FORM &&
            !code->w3) {
            Cell refusal{TYPE_UNSET, 0, 0, 0};  // where quick_body notes a refusal, then dropped
            if (quick_body(fn, body, base, &refusal)) {
                ++code->w2;
                return base;
            }
            note_fresh_refusal(code);
        }
        return pure::run(fn, base, false, native_caller) ? stack::top - 1 : nullptr;
    }
    if (!quick) return nullptr;  // tried by quick_call already
    if (code->w3) {
        --code->w3;  // a body refused by quick_body lately: one call fewer to skip
        return nullptr;
    }
    return quick_body(fn, body, base, code) ? base : nullptr;
}
[[gnu::noinline]] bool quick_body(const Cell& fn, const Cell& body, Cell* base, Cell* code) {
    function::body_seen(fn);  // its body is evaluated here, whoever calls
    if (!quick_body_room(0, 0)) [[unlikely]]
        return false;
    if (fn.w1) {
        // The words of the body read the frame's values, as in the body's
        // evaluation (pop_func_frame puts the context back).
        Cell* cc = buffer_of(fn.w1)->head_cell();
        cc->w2 = arena::off(base);
        cc->w3 = uint32_t(stack::top - base);
    }
    Cell v;
    if (!quick_body_value(body, code, &v)) return false;
    *base = v;
    return true;
}

// A call the interpreter makes of a function! whose arguments are in place
// from `base` (the function value kept under them, in *keeper), before its
// frame is pushed, outside tracing: its `locals` /local cells pushed (when
// there is room for the attempt; else false at once), and when the body is a
// quick one (quick_body's case, its refusals counted as there), its value
// into *keeper without the frame. Nothing in a quick body can fail, run
// code or read the frames, so the frame would not be seen; the context's
// values word is put back as the frame's pop puts it back. False when the
// body is not quick, with nothing changed but the /local cells and the
// refusal count: the caller pushes the frame and runs the body without
// another attempt (run_refused_body). Room for a frame more than
// quick_body asks is required: the frame it does without. The body is
// `body`, the function's code cell `code` (unset, its skip count 0).
inline void push_locals(uint32_t count);
[[gnu::always_inline]] inline bool quick_call(const Cell& fn, const Cell& body, Cell* code, Cell* base,
                                              Cell* keeper, uint32_t locals, uint32_t depth = 0) {
    function::body_seen(fn);  // its body is evaluated here, whoever calls
    if (!quick_body_room(locals, 1)) [[unlikely]]
        return false;
    if (locals) push_locals(locals);
    Cell* cc = nullptr;
    Off saved = 0;
    if (fn.w1) {
        cc = buffer_of(fn.w1)->head_cell();
        saved = cc->w2;
        cc->w2 = arena::off(base);
        cc->w3 = uint32_t(stack::top - base);
    }
    Cell v;
    const bool quick = quick_body_value(body, code, &v, depth);
    if (cc) cc->w2 = saved;
    if (quick) *keeper = v;
    return quick;
}

// The cells of the function! `fn` when a quick expression may call it by
// quick_call: no trace flag, a block body, its layout in *spec, and its
// code cell unset and counting no refused calls, or else (*fresh set) a
// new function's: none and counting fewer calls than make its compact
// form due, its body seen (call_quick_candidate's FormNotDue case). A
// new function whose layout is not built gets the one another function
// with the same spec got (spec::shared_layout: nothing allocates), or is
// refused. Null for any other.
[[gnu::always_inline]] inline Cell* quick_callee(const Cell& fn, Off* spec, bool* fresh) {
    if (fn.header & (header::FUNC_NO_TRACE | header::FUNC_TRACE)) return nullptr;
    Cell* cells = buffer_of(fn.w3)->head_cell();
    const Cell* code = cells + function::CELL_CODE;
    if (cells[function::CELL_BODY].type() != TYPE_BLOCK) return nullptr;
    *spec = built_typed_spec(&fn);
    *fresh = false;
    if (code->type() == TYPE_UNSET) {
        if (code->w3) return nullptr;
    } else if (code->type() == TYPE_NONE && code->w2 + 1 < pure::CALLS_BEFORE_FORM && !fresh_refused(code) &&
               !function::body_unseen(fn)) {
        *fresh = true;
        if (!*spec) *spec = spec::shared_layout(&fn);  // (links it in place: the cells stay put)
    } else {
        return nullptr;
    }
    return *spec ? cells : nullptr;
}
// quick_call for a callee quick_callee took: a new one's refusal is noted
// by note_fresh_refusal (its code cell counts its calls), and its call is
// counted.
[[gnu::always_inline]] inline bool quick_callee_call(const Cell& fn, const Cell& body, Cell* code, bool fresh,
                                                     Cell* base, Cell* out, uint32_t locals, uint32_t depth) {
    Cell refusal{TYPE_UNSET, 0, 0, 0};
    if (!quick_call(fn, body, fresh ? &refusal : code, base, out, locals, depth)) {
        if (fresh) note_fresh_refusal(code);
        return false;
    }
    if (fresh) ++code->w2;  // (in place: a quick call allocates nothing)
    return true;
}

// A call at *pos of a method taking no arguments (`p/sum`: a path
// method_field answers, `fn` its field's value) whose body is a quick one,
// and the operators after it: the body's value as quick_call gives it to
// the call (its refusals counted as there), nothing in it able to fail,
// run code or allocate. False, with nothing changed but the refusal
// count, for any other call.
[[gnu::noinline]] bool quick_method_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn_in) {
    if (fn_in->type() != TYPE_FUNCTION || depth >= QUICK_DEPTH) return false;
    const Cell fn = *fn_in;
    Off spec;
    bool fresh;
    Cell* cells = quick_callee(fn, &spec, &fresh);
    if (!cells) return false;
    Cell* code = cells + function::CELL_CODE;
    const Cell body = cells[function::CELL_BODY];
    const SpecHeader* hp = spec_header(spec);
    if (hp->fixed || hp->refinements || hp->locals) return false;
    Cell v;
    if (!quick_callee_call(fn, body, code, fresh, stack::top, &v, 0, depth + 1)) return false;
    uint32_t p = *pos + 1;
    while (const Cell* op = op_at(cs, p)) {
        if (!kernel_step(cs, &p, &v, op, depth)) return false;
    }
    *out = v;
    *pos = p;
    return true;
}

// Whether argument i of a quick callee's layout takes `value` as an
// evaluated argument (unset never: a quick body reads it as a value).
inline bool quick_argument(Off spec, uint32_t i, const Cell& value) {
    const SpecEntry* e = entry_at(spec, i);
    return value.type() != TYPE_UNSET && (e->kind_mode & MODE_MASK) == MODE_EVAL && accepts(*e, value.type());
}

// A call at *pos, nested in a quick expression, of a function taking one
// or two evaluated arguments and no refinement, each argument a quick
// expression of a type its layout accepts (the last takes every operator
// after it), whose body is a quick one: the body's value as quick_call
// gives it to the call (its refusals counted as there), the arguments in
// place above the data top for the body's words to read. Nothing in it can fail, run code or allocate.
// False, with nothing changed but the refusal count, for any other call.
[[gnu::noinline]] bool quick_function_call(Cells cs, uint32_t* pos, Cell* out, uint32_t depth, const Cell* fn_in) {
    if (depth >= QUICK_DEPTH || tracing) return false;
    const Cell fn = *fn_in;
    Off spec;
    bool fresh;
    Cell* cells = quick_callee(fn, &spec, &fresh);
    if (!cells) return false;
    Cell* code = cells + function::CELL_CODE;
    const Cell body = cells[function::CELL_BODY];
    const SpecHeader* hp = spec_header(spec);
    const uint32_t fixed = hp->fixed, locals = hp->locals;
    if (fixed - 1 > 1u || hp->refinements) return false;
    uint32_t p = *pos + 1;
    Cell args[2];
    for (uint32_t i = 0; i < fixed; ++i)
        if (!quick_run(cs, &p, args + i, depth + 1) || !quick_argument(spec, i, args[i])) return false;
    // (quick_call asks for the rest of the room, above the arguments.)
    if (stack::limit - stack::top < QUICK_BODY_CELLS + fixed) [[unlikely]]
        return false;
    Cell* const base = stack::top;
    for (uint32_t i = 0; i < fixed; ++i) base[i] = args[i];
    stack::top = base + fixed;
    Cell v;
    const bool quick = quick_callee_call(fn, body, code, fresh, base, &v, locals, depth + 1);
    stack::top = base;
    if (!quick) return false;
    *out = v;
    *pos = p;
    return true;
}

Unwind run_body(const Cell& fn, const Cell& name);
[[gnu::always_inline]] inline Unwind run_body_in_frame(const Cell& fn, const Cell& name, Cell* base,
                                                       Cell** result, bool quick = true);
// The function's frame after quick_call refused its body: run_body_in_frame
// without a second attempt.
[[gnu::noinline]] Unwind run_refused_body(const Cell& fn, const Cell& name, Cell* base, Cell** result) {
    return run_body_in_frame(fn, name, base, result, false);
}
// Inlined into its two callers (eval and run_body): it runs for every block
// a function body, if, either or a loop evaluates.
[[gnu::always_inline]] inline Unwind eval_in_frame(const Cell& b);

// A body whose function carries a trace flag: tracing switched as the flag
// says for the body's run.
[[gnu::noinline]] Unwind eval_body_trace_flagged(const Cell& fn, const Cell& body) {
    bool saved = tracing;
    tracing = fn.header & header::FUNC_NO_TRACE ? false : trace_established;
    struct Restore {
        bool v;
        ~Restore() { tracing = v; }
    } restore{saved};
    return eval_in_frame(body);
}

// A block navigation action (next, back, head, tail and their tests) on a
// block!, its argument at `base`: answered in place as the action would
// answer it. False for any other call.
inline bool navigation_answer(const Cell& fn, uint32_t fixed_count, uint32_t refinements, Cell* base) {
    if (fn.type() != TYPE_ACTION || fixed_count != 1 || refinements != 0 || base->type() != TYPE_BLOCK ||
        tracing) [[likely]]
        return false;
    uint32_t op = actions::series_op_of_action(fn.w1);
    return op && actions::series_op_inline(op, base, base);
}

bool quick_branch_set(const Cell& b, Cell* out);
// A conditional (if, unless, either) whose arguments are in place from
// `base` under its frame, outside tracing: answered as its native answers
// it (the branch evaluated under this frame, pushed by the interpreter, so
// evaluating; the machine stack was checked on entry), the frame ended and
// *code set. False, with nothing done, for any other native.
[[gnu::always_inline]] inline bool conditional_answer(const Cell& name, const Cell& fn, Cell* base, Code* c,
                                                      Unwind* code) {
    if (tracing) return false;
    const Cell* branch;
    switch (fn.w1) {
        case natives::N_IF:
            branch = natives::lenient_true(base) ? base + 1 : nullptr;
            break;
        case natives::N_UNLESS:
            branch = natives::lenient_true(base) ? nullptr : base + 1;
            break;
        case natives::N_EITHER:
            branch = natives::strict_true(base) ? base + 1 : base + 2;
            break;
        default:
            return false;
    }
    if (branch && single_value(*branch, base)) {
        // A branch of one value needing no evaluation step: its value.
    } else if (branch && branch->w1 + 1 < cell_count(branch->w2) &&
               cell_at(branch->w2, branch->w1)->type() == TYPE_SET_WORD && quick_branch_set(*branch, base)) {
        // A branch of one assignment the kernel computes whole: made.
    } else if (branch) {
        const Cell b = *branch;
        Cell* start = stack::top;
        if ((*code = eval_block_into(b, start))) return true;
        *base = *start;
    } else {
        *base = none_value;
    }
    stack::unwind();
    *code = UNWIND_NONE;
    if (tracing && (trace_mask & EV_RETURN)) [[unlikely]]  // switched on inside the branch
        *code = send_event(EV_RETURN, c, stack::top - 1, &name);
    return true;
}

// A conditional (if, unless, either) whose quick form was refused, from the
// expression or argument path: its frame, the condition fetched as its
// call fetches it, then branches that are literal blocks (no operator after
// the last) taken as they stand, without the general argument fetch, and
// the answer conditional_answer gives. Any other branch is fetched as the
// call fetches it; under tracing (switched on inside the condition) the
// native runs as the call runs it.
//
// With Method, the condition is a method call (`unless t/finished? [...]`,
// method_conditional): the function `method` the path at c.pos leads to is
// called as fetch_arg's walk of the path would call it, named `method_name`,
// then the operators after it and the argument's type test, as fetch_arg
// takes them.
template <bool Kernel = true>
[[gnu::always_inline]] inline Unwind fetch_rest(const Cell& name, Off spec, uint32_t i, uint32_t fixed_count,
                                                Code& c, const Cell* call, const Cell* callee);
template <bool Method>
[[gnu::always_inline]] inline Unwind conditional_call(const Cell& name, const Cell& fn, Code& c,
                                                      const Cell& method_name, const Cell& method) {
    const Off spec = typed_spec(&fn);
    check_machine_stack();
    Cell* base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    if (!Method) {
        // A condition that is a call of a word's callable (the common case
        // once the quick form refused it) taken as a native's call takes
        // such an argument, without the general fetch; anything else as its
        // call fetches it.
        // A condition that is an assignment (`either n: select m k [...]
        // [...]`) is taken by the statement loop's assignment, as the
        // argument's evaluation would take it, then its type checked.
        const Cell* call = nullptr;
        const Cell* callee = nullptr;
        const Cell* set = nullptr;
        if (!tracing && c.pos < cell_count(c.node) && (entry_at(spec, 0)->kind_mode & MODE_MASK) == MODE_EVAL) {
            const Cell* w = cell_at(c.node, c.pos);
            if (w->type() == TYPE_WORD) {
                if ((callee = peek_value(w)) && is_callable(callee->type())) call = w;
            } else if (w->type() == TYPE_SET_WORD) {
                set = w;
            }
        }
        if (call) {
            if (Unwind code = fetch_rest<false>(name, spec, 0, 1, c, call, callee)) return code;
        } else if (set) {
            if (Unwind code = set_statement<false>(c, set)) return code;
            const SpecEntry* e = entry_at(spec, 0);
            if (!accepts(*e, base->type())) [[unlikely]]
                expect_arg(name, base->type(), e->symbol);
        } else if (Unwind code = fetch_arg(name, spec, 0, c, false)) {
            return code;
        }
    } else {
        ++c.pos;
        if (Unwind code = call_path_function(method_name, method, c)) return code;
        if (Unwind code = apply_operators(c, base)) return code;
        const SpecEntry* e = entry_at(spec, 0);
        if (!accepts(*e, base->type())) [[unlikely]]
            expect_arg(name, base->type(), e->symbol);
    }
    const uint32_t blocks = fn.w1 == natives::N_EITHER ? 2 : 1;
    const Cells cs = cells_of_node(c.node);  // read after the condition, which may change the code
    const uint32_t pos = c.pos;
    if (!tracing && pos + blocks <= cs.n && cs.at[pos].type() == TYPE_BLOCK &&
        (blocks == 1 || cs.at[pos + 1].type() == TYPE_BLOCK) && !op_at(cs, pos + blocks)) {
        // Both cells stored under one test for room (the second is free
        // when only one is taken); without room, pushed one by one.
        Cell* t = stack::top;
        if (t + 2 < stack::limit) [[likely]] {
            copy_cell_flat(&cs.at[pos], &t[0]);
            copy_cell_flat(&cs.at[pos + 1 < cs.n ? pos + 1 : pos], &t[1]);
            stack::top = t + blocks;
        } else {
            for (uint32_t k = 0; k < blocks; ++k) {
                Cell b = cs.at[pos + k];
                b.clear_new_line();
                stack::push(b);
            }
        }
        c.pos = pos + blocks;
    } else {
        for (uint32_t k = 1; k <= blocks; ++k)
            if (Unwind code = fetch_arg(name, spec, k, c, false)) return code;
    }
    Unwind code;
    if (conditional_answer(name, fn, base, &c, &code)) return code;
    KIV_TRACE(EV_CALL, &c, &fn, &name);
    int32_t refs[1];
    if ((code = run_native_fn(fn.w1, refs))) return code;
    stack::unwind_own();
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}
// A conditional (if, unless, either) whose condition is a method call, a
// path at c.pos that method_slot finds leading to a function!, outside
// tracing (its quick form refused it): the argument fetch would walk the
// path again. The call made as call_conditional makes it, the function and
// its name taken from the path before anything runs.
// False, with nothing done, for any other condition, and for a
// conditional (a native made from one) that does not evaluate its first
// argument.
[[gnu::always_inline]] inline bool method_conditional(const Cell& name, const Cell& fn, Code& c, Unwind* code) {
    if ((entry_at(typed_spec(&fn), 0)->kind_mode & MODE_MASK) != MODE_EVAL) return false;
    const Cell* method_name;
    const Cell* slot = method_slot(*cell_at(c.node, c.pos), &method_name);
    if (!slot || slot->type() != TYPE_FUNCTION) return false;
    const Cell m_name = *method_name;
    const Cell method = *slot;
    *code = conditional_call<true>(name, fn, c, m_name, method);
    return true;
}

KIV_SCALAR_STORES Unwind call_conditional(const Cell& name, const Cell& fn, Code& c) {
    Unwind code;
    if (!tracing && path_at(c) && method_conditional(name, fn, c, &code)) return code;
    return conditional_call<false>(name, fn, c, name, fn);
}

// The fixed arguments from `i` on that plain_arg<true> would take, taken in
// one pass (the same values, pushed in the same order): the code's buffer
// and the layout's entries (`e` is entry i) are read in place, as nothing
// here allocates. Returns the index of the first argument not taken. When
// the pushes could reach the data limit, none is taken: fetch_arg pushes
// them one by one and raises the overflow where it arises. A stop at an
// evaluated argument that is a word holding a callable value sets *call to
// the word's cell and *callee to the value (both in place). With GetWords a
// get-word's value is taken too, whatever it is, as fetch_arg takes it
// (natives', actions' and routines' calls). A lit-word is taken as its
// word. A path peek_path reads to plain data is taken as its value.
template <bool GetWords = false>
[[gnu::always_inline]] inline uint32_t plain_args(const SpecEntry* e, uint32_t i, uint32_t fixed_count,
                                                  Code& c, const Cell** call, const Cell** callee) {
    Cell* top = stack::top;
    if (top + (fixed_count - i) >= stack::limit) [[unlikely]]
        return i;
    const SeriesBuffer* b = buffer_of(c.node);
    const Cell* head = b->head_cell();
    const uint32_t n = b->byte_count() >> 4;
    uint32_t pos = c.pos;
    const Cell* p;
    const Cell* val;
    // Each value is made in the next free cell (above the top until taken).
    for (; i < fixed_count; ++i, ++e) {
        if (pos >= n) break;
        p = head + pos;
        if (is_inert(p->type())) {
            copy_cell_flat(p, top);
        } else if (p->type() == TYPE_WORD) {
            val = peek_value(p);
        word_value:
            if (!val) break;
            if (!is_plain(val->type())) {
                if (is_callable(val->type()) && (e->kind_mode & MODE_MASK) == MODE_EVAL) {
                    *call = p;
                    *callee = val;
                }
                break;
            }
            *top = *val;
        } else if (GetWords && p->type() == TYPE_GET_WORD) {
            if (!(val = peek_value(p))) break;
            *top = *val;
        } else if (p->type() == TYPE_LIT_WORD) {
            // (its value: the word, as the evaluator makes it)
            lit_word_value(p, top);
        } else if (p->type() == TYPE_PATH) {
            // A path read by direct steps (a block's pick, an object's
            // field, a map's key) that give plain data: its value, as its
            // evaluation pushes it.
            if (!peek_path(*p, top) || !is_plain(top->type())) break;
        } else {
            break;
        }
        uint32_t next = pos + 1;
        if (next < n && p[1].type() == TYPE_WORD) {
            const Cell* op = peek_value(p + 1);
            if (op && op->type() == TYPE_OP) {
                if (!(next = kernel_operators(Cells{head, n}, next, top, op))) break;
            } else {
                // The word after this argument is the next one's: its value
                // as just looked up (nothing changes in between).
                if ((e->kind_mode & MODE_MASK) != MODE_EVAL || !accepts(*e, top->type())) break;
                ++top;
                pos = next;
                ++e;
                if (++i == fixed_count) break;
                p = head + pos;
                val = op;
                goto word_value;
            }
        }
        if ((e->kind_mode & MODE_MASK) != MODE_EVAL || !accepts(*e, top->type())) break;
        ++top;
        pos = next;
    }
    stack::top = top;
    c.pos = pos;
    return i;
}

// Evaluated argument `i`, the word *call at c.pos holding the callable
// *callee (both read in place: nothing allocated since), outside tracing:
// fetched as fetch_arg fetches it (Kernel: as apply_operators).
[[gnu::noinline]] void mark_fresh_body(const Cell& name, Off spec, uint32_t i, const Cell* slot, const Code& c);
template <bool Kernel = true>
[[gnu::always_inline]] inline Unwind call_arg(const Cell& name, Off spec, uint32_t i, Code& c,
                                              const Cell* call, const Cell* callee) {
    const Cell v = *call;
    const Cell fn = *callee;  // the word may change while the arguments are fetched
    Cell* slot = stack::top;
    ++c.pos;
    if (Unwind code = call_word(v, fn, c)) return code;
    if (fn.w1 == natives::N_COMPOSE && fn.type() == TYPE_NATIVE) [[unlikely]]
        mark_fresh_body(name, spec, i, slot, c);
    if (Unwind code = apply_operators<Kernel>(c, slot)) return code;
    const SpecEntry* e = entry_at(spec, i);
    uint32_t type = stack::top[-1].type();
    if (!accepts(*e, type)) [[unlikely]]
        return expect_arg_code(name, type, e->symbol);
    return UNWIND_NONE;
}

// The block a compose call just made (in *slot, no operator after it at
// c.pos), when it is argument `i` of the call whose layout is `spec`, made
// by the word `name`: marked FRESH_BODY when that call is one of func, function,
// does or has and the block is its body (its last fixed argument), so that
// the function takes it as its body instead of copying it. Nothing but this
// argument cell reaches a block compose made, and the call runs next; a
// call that ends before it runs leaves the block unreached. Outside
// tracing only: a trace callback is given the values.
[[gnu::noinline]] void mark_fresh_body(const Cell& name, Off spec, uint32_t i, const Cell* slot, const Code& c) {
    if (tracing || slot->type() != TYPE_BLOCK || slot->w1 != 0 || name.type() != TYPE_WORD) return;
    if (op_at(cells_of_node(c.node), c.pos)) return;
    const Cell* f = peek_value(&name);
    if (!f || f->type() != TYPE_NATIVE) return;
    const uint32_t id = f->w1;
    if (id != natives::N_FUNC && id != natives::N_FUNCTION && id != natives::N_DOES && id != natives::N_HAS) return;
    // The word's native is the one being called: the layout is its own.
    if (built_typed_spec(f) != spec || i + 1 != spec_header(spec)->fixed) return;
    buffer_of(slot->w2)->flags |= series_flag::FRESH_BODY;
}

// The /local cells of a function's frame (`count`, its flag first): the
// flag false and the words none, in one fill.
inline void push_locals(uint32_t count) {
    Cell* t = stack::top;
    push_nones(count);
    *t = false_value;
}

// The cells of a function's frame after its fixed arguments (pushed from
// `base`, the data top after them) as a call naming no refinement lays
// them out: the absent refinements, then the /local cells (`head` the
// layout, read in place: nothing here allocates). When no refinement
// takes an argument, their flags are the cells right after the fixed
// arguments. All none in one fill (one overflow test), then each
// refinement's flag and /local's made false.
[[gnu::always_inline]] inline void lay_out_absent_function_tail(const uint8_t* head, Cell* base) {
    const SpecHeader* hp = reinterpret_cast<const SpecHeader*>(head);
    const Cell off = false_value;
    const uint32_t frame_cells = hp->frame_cells, refinements = hp->refinements, locals = hp->locals;
    Cell* const t = stack::top;  // base + the fixed arguments
    push_nones(frame_cells - hp->fixed);
    if (hp->ref_args == 0) [[likely]] {
        for (uint32_t r = 0; r < refinements; ++r) t[r] = off;
    } else {
        for (uint32_t r = 0; r < refinements; ++r) base[entry_in(head, ref_index_in(head, r))->fpos] = off;
    }
    if (locals) base[frame_cells - locals] = off;
}
// lay_out_absent_function_tail for the layout `spec`. Out of line: most
// functions have no refinements.
[[gnu::noinline]] void push_absent_function_tail(Off spec, Cell* base) {
    lay_out_absent_function_tail(buffer_of(spec)->head_ptr(), base);
}

// The end of the interpreter's call of a function!: its frame popped and
// its result (*result) put in place of the function value kept under the
// frame (*keeper).
[[gnu::always_inline]] inline Unwind end_function_call(const Cell& name, Code& c, Cell* keeper,
                                                       Cell* result) {
    stack::pop_func_frame();
    *keeper = *result;
    stack::top = keeper + 1;
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}
// The body of a function! run under its frame, its values in place from
// `base`, then the call's end.
[[gnu::always_inline]] inline Unwind run_function_body(const Cell& name, const Cell& fn, Code& c,
                                                       Cell* keeper, Cell* base) {
    Cell* result = base;
    if (tracing) [[unlikely]] {
        KIV_TRACE(EV_CALL, &c, &fn, &name);
        if (Unwind code = run_body(fn, name)) return code;
    } else if (Unwind code = run_body_in_frame(fn, name, base, &result)) {
        return code;
    }
    return end_function_call(name, c, keeper, result);
}

// A call of a function! from the expression or argument path, outside
// tracing: exec_call's steps for a function whose body is a block the
// interpreter runs (run_body_in_frame's case), its refinements all absent,
// without the tests that serve the other kinds of call. Any other function
// takes exec_call. With Path, the call of a path (`f/only x`) whose
// elements from `ref_start` on name refinements (at most 32), laid out
// after the fixed arguments as exec_call lays them out: the absent
// refinements, the path's, then the /local cells.
template <bool Path>
[[gnu::always_inline]] inline Unwind call_function_as(const Cell& name, const Cell& fn, Code& c, const Cell* path,
                                                      uint32_t ref_start) {
    const Off spec = typed_spec(&fn);
    const SpecHeader* hp = spec_header(spec);
    // A path naming more refinements than the refinement table holds, or
    // none (ending at `ref_start`): the general call.
    if (Path && (hp->refinements > 32 || ref_start >= cell_count(path->w2))) [[unlikely]]
        return exec_call(name, fn, &c, path, ref_start, false);
    const uint32_t fixed_count = hp->fixed;
    // The cells after the fixed arguments: /local's alone (a count), or
    // with refinements (all ones: laid out by push_absent_function_tail).
    const uint32_t tail = hp->refinements ? ~0u : hp->locals;
    check_machine_stack();
    Cell* keeper = stack::push(fn);
    Cell* base = stack::mark_func(&name, fn.w1, stack::MARK_INTERP_FUNC);
    if (fixed_count) {
        // As a native's arguments: the plain ones in one pass, then the rest.
        const Cell* call = nullptr;
        const Cell* callee = nullptr;
        uint32_t taken = 0;
        if (!tracing) [[likely]]
            taken = plain_args(entry_at(spec, 0), 0, fixed_count, c, &call, &callee);
        if (taken < fixed_count) {
            if (Unwind code = fetch_rest(name, spec, taken, fixed_count, c, call, callee)) return code;
        }
    }
    if (Path) {
        // The whole frame after the fixed arguments as a call naming no
        // refinement lays it out (one fill), then the path's refinements
        // switched on and their arguments fetched into it. (The layout is
        // read again: the fetch may have moved it.)
        lay_out_absent_function_tail(buffer_of(spec)->head_ptr(), base);
        int32_t refs[32];
        if (Unwind code = path_refinement_args(name, spec, true, base, *path, ref_start, &c, false, refs))
            return code;
    } else if (tail) {
        if (tail == ~0u) [[unlikely]]
            push_absent_function_tail(spec, base);
        else
            push_locals(tail);
    }
    return run_function_body(name, fn, c, keeper, base);
}
KIV_SCALAR_STORES_NO_IVOPTS Unwind call_function_framed(const Cell& name, const Cell& fn, Code& c) {
    return call_function_as<false>(name, fn, c, nullptr, 0);
}

// A call of a function! whose code cell is unset and counts no refused
// calls down (quick_candidate), or with FormNotDue is none and counts
// fewer calls than make its compact form due (form_not_due), outside
// tracing: when it has no refinements and a body
// block, its plain arguments are taken before its frame is pushed (their
// fetch cannot fail, run code or read the frames, and the frame's fields
// do not depend on them), so that with all of them plain quick_call
// answers the call without the frame. Otherwise the frame is pushed at the
// same base and the call goes on as call_function_as makes it.
template <bool FormNotDue = false>
[[gnu::noinline]] Unwind call_quick_candidate(const Cell& name, const Cell& fn, Code& c) {
    const Off spec = typed_spec(&fn);
    const SpecHeader* hp = spec_header(spec);
    if (function::body_unseen(fn)) [[unlikely]]
        return call_function_framed(name, fn, c);  // (run_body_in_frame runs it)
    Cell* cells = buffer_of(fn.w3)->head_cell();
    const Cell body = cells[function::CELL_BODY];
    if (hp->refinements || body.type() != TYPE_BLOCK ||
        (fn.header & (header::FUNC_NO_TRACE | header::FUNC_TRACE))) [[unlikely]]
        return call_function_framed(name, fn, c);
    const uint32_t fixed_count = hp->fixed, locals = hp->locals;
    check_machine_stack();
    Cell* keeper = stack::push(fn);
    Cell* const base = keeper + 1;
    const Cell* call = nullptr;
    const Cell* callee = nullptr;
    uint32_t taken = 0;
    if (fixed_count) taken = plain_args(entry_at(spec, 0), 0, fixed_count, c, &call, &callee);
    if (taken == fixed_count) [[likely]] {
        // A function whose compact form is not due yet counts the call as
        // pure::run counts it, and notes a refusal by note_fresh_refusal
        // (its code cell holds the count): a refused body then goes to
        // pure::run, which counts, and its later calls skip the attempt.
        Cell* code = cells + function::CELL_CODE;
        Cell refusal{TYPE_UNSET, 0, 0, 0};
        if (FormNotDue && fresh_refused(code)) {
            // (its /local cells pushed under the frame, below)
        } else if (quick_call(fn, body, FormNotDue ? &refusal : code, base, keeper, locals)) {
            if (FormNotDue) ++code->w2;  // (in place: a quick call allocates nothing)
            stack::top = keeper + 1;
            return UNWIND_NONE;
        } else if (FormNotDue) {
            note_fresh_refusal(code);
        }
        stack::mark_func_at(&name, fn.w1, stack::MARK_INTERP_FUNC, base);
        // The /local cells when quick_call found no room for them: pushed
        // under the frame, where an overflow is raised.
        if (locals && stack::top == base + fixed_count) push_locals(locals);
        Cell* result = base;
        if (Unwind code = run_refused_body(fn, name, base, &result)) return code;
        return end_function_call(name, c, keeper, result);
    }
    stack::mark_func_at(&name, fn.w1, stack::MARK_INTERP_FUNC, base);
    if (Unwind code = fetch_rest(name, spec, taken, fixed_count, c, call, callee)) return code;
    if (locals) push_locals(locals);
    return run_function_body(name, fn, c, keeper, base);
}

// A call of a function! from the expression or argument path, outside
// tracing: call_quick_candidate for a body that may be quick (told by the
// code cell alone, so that any other call pays one test) or for a new
// function, else call_function_as.
// (call_path_function makes the same tests.)
[[gnu::always_inline]] inline bool quick_candidate(const Cell& fn) {
    const Cell* code = buffer_of(fn.w3)->head_cell() + function::CELL_CODE;
    return code->type() == TYPE_UNSET && !code->w3 && !tracing;
}
// A new function whose compact form is not due at this call.
[[gnu::always_inline]] inline bool form_not_due(const Cell& fn) {
    const Cell* code = buffer_of(fn.w3)->head_cell() + function::CELL_CODE;
    return code->type() == TYPE_NONE && code->w2 + 1 < pure::CALLS_BEFORE_FORM && !tracing;
}
[[gnu::noinline]] Unwind call_function(const Cell& name, const Cell& fn, Code& c) {
    if (!quick_candidate(fn)) {
        if (form_not_due(fn)) return call_quick_candidate<true>(name, fn, c);
        return call_function_framed(name, fn, c);
    }
    return call_quick_candidate(name, fn, c);
}
[[gnu::noinline]] Unwind call_function_refined(const Cell& name, const Cell& fn, Code& c, const Cell& path,
                                               uint32_t ref_start) {
    return call_function_as<true>(name, fn, c, &path, ref_start);
}

// The fixed arguments of a native's call from `i` on, where the first run
// of plain ones stopped (at a word holding a callable when `call` is set, as
// plain_args sets it). A separate loop after that run: a call whose
// arguments are all plain does not enter it. Kernel: as call_arg.
template <bool Kernel>
[[gnu::always_inline]] inline Unwind fetch_rest(const Cell& name, Off spec, uint32_t i, uint32_t fixed_count,
                                                Code& c, const Cell* call, const Cell* callee) {
    for (;;) {
        if (call) {
            if (Unwind code = call_arg<Kernel>(name, spec, i, c, call, callee)) return code;
        } else if (Unwind code = fetch_arg(name, spec, i, c, false)) {
            return code;
        }
        if (++i == fixed_count) return UNWIND_NONE;
        call = nullptr;
        if (!tracing && (i = plain_args(entry_at(spec, i), i, fixed_count, c, &call, &callee)) == fixed_count)
            return UNWIND_NONE;
    }
}

// The refinement cells of a native's call whose fixed arguments are in
// place from `base`: every one absent (its refs[] entries are the shared
// absent_refs), or with Path laid out in `refs` as the path's elements from
// `ref_start` name them.
template <bool Path>
[[gnu::always_inline]] inline Unwind native_refinements(const Cell& name, Off spec, uint32_t refinements,
                                                        uint32_t ref_args, Cell* base, const Cell* path,
                                                        uint32_t ref_start, Code& c, int32_t* refs) {
    if (!Path) {
        if (refinements) push_absent_ref_args(ref_args);
        return UNWIND_NONE;
    }
    if (refinements) lay_out_absent_native(refinements, ref_args, refs);
    return path_refinement_args(name, spec, false, base, *path, ref_start, &c, false, refs);
}

// A call of a native or an action from the expression or argument path,
// outside tracing: exec_call's steps for it without the tests that serve
// functions, operators and paths. The conditionals whose quick form was
// refused are answered after their arguments, as exec_call answers them.
// With Path, the call of a path (`find/case s x`) whose elements from
// `ref_start` on name refinements, laid out after the fixed arguments as
// exec_call lays them out (a path's conditional is not answered early).
template <bool Path>
[[gnu::always_inline]] inline Unwind call_native_as(const Cell& name, const Cell& fn, Code& c, const Cell* path,
                                                    uint32_t ref_start) {
    const Off spec = typed_spec(&fn);
    const uint8_t* head = buffer_of(spec)->head_ptr();  // read in place until the first fetch
    const SpecHeader* hp = reinterpret_cast<const SpecHeader*>(head);
    // The layout's counts, read once: a layout never changes once built.
    const uint32_t fixed_count = hp->fixed, refinements = hp->refinements, ref_args = hp->ref_args;
    if (refinements > 32) return exec_call(name, fn, &c, path, ref_start, false);
    check_machine_stack();
    Cell* base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    uint32_t taken = 0;
    const Cell* call = nullptr;
    const Cell* callee = nullptr;
    if (!tracing) [[likely]]
        taken = plain_args<true>(entry_in(head, 0), 0, fixed_count, c, &call, &callee);
    if (taken < fixed_count) {
        if (Unwind code = fetch_rest(name, spec, taken, fixed_count, c, call, callee)) return code;
    }
    // A call naming no refinement passes the shared table of absent ones;
    // a path's call fills its own.
    int32_t path_refs[Path ? ABSENT_REFS : 1];
    const int32_t* refs = Path ? path_refs : absent_refs.data();
    if (fn.type() == TYPE_ACTION) {
        // (A path's elements are refinements the action may not have: its
        // call reads them first.)
        if (!Path && navigation_answer(fn, fixed_count, refinements, base)) {
            stack::unwind_own();  // its own frame, the topmost again
            return UNWIND_NONE;
        }
        if (Unwind code = native_refinements<Path>(name, spec, refinements, ref_args, base, path, ref_start, c,
                                                   path_refs))
            return code;
        KIV_TRACE(EV_CALL, &c, &fn, &name);
        if (Unwind code = run_action(fn.w1, refs)) return code;
    } else {
        if (!Path && fn.w1 - natives::N_IF <= 2u) {
            Unwind code;
            if (conditional_answer(name, fn, base, &c, &code)) return code;
        }
        if (Unwind code = native_refinements<Path>(name, spec, refinements, ref_args, base, path, ref_start, c,
                                                   path_refs))
            return code;
        KIV_TRACE(EV_CALL, &c, &fn, &name);
        if (Unwind code = run_native_fn(fn.w1, refs)) return code;
    }
    stack::unwind_own();  // its own frame, the topmost again
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}
[[gnu::noinline]] Unwind call_native(const Cell& name, const Cell& fn, Code& c) {
    return call_native_as<false>(name, fn, c, nullptr, 0);
}
[[gnu::noinline]] Unwind call_native_refined(const Cell& name, const Cell& fn, Code& c, const Cell& path,
                                             uint32_t ref_start) {
    return call_native_as<true>(name, fn, c, &path, ref_start);
}

// A call of `select` or `put` (the action `fn`, by the word `name`; c.pos
// at its first argument) from the expression or argument path, outside
// tracing. Its arguments are fetched first, before its frame (nothing
// raises there): when each needs no evaluation step (plain_args) and the
// first is a map! whose type keeps the action of its own, `select` is
// answered and `put` of a key the map holds is made in place (map::update)
// without the frame and the dispatch, as nothing there can fail, run code
// or allocate. Otherwise the frame is opened under the arguments taken and
// the call goes on as call_native makes it. (call_word sends the actions
// numbered between them too, remove and reverse, for one test: they go on
// the same way.)
[[gnu::noinline]] Unwind call_map_action(const Cell& name, const Cell& fn, Code& c) {
    if (tracing) [[unlikely]]
        return call_native(name, fn, c);
    const Off spec = typed_spec(&fn);
    const uint8_t* head = buffer_of(spec)->head_ptr();  // read in place until the first fetch
    const SpecHeader* hp = reinterpret_cast<const SpecHeader*>(head);
    const uint32_t fixed_count = hp->fixed, refinements = hp->refinements, ref_args = hp->ref_args;
    if (refinements > 32) return call_native(name, fn, c);
    Cell* base = stack::top;
    const Cell* call = nullptr;
    const Cell* callee = nullptr;
    const uint32_t taken = plain_args(entry_in(head, 0), 0, fixed_count, c, &call, &callee);
    if (taken == fixed_count && base->type() == TYPE_MAP && hashtable::record(base->w3)->stamp == 0) {
        if (fn.w1 == ACT_SELECT && fixed_count == 2 && datatype::lookup<ACT_SELECT>(TYPE_MAP) == &map::select) {
            map::select_value(base, base + 1, base);
            stack::top = base + 1;
            return UNWIND_NONE;
        }
        if (fn.w1 == ACT_PUT && fixed_count == 3 && datatype::lookup<ACT_PUT>(TYPE_MAP) == &map::put) {
            uint32_t hash = 0;
            if (map::update(base, base + 1, base + 2, false, &hash)) {
                *base = base[2];
                stack::top = base + 1;
                return UNWIND_NONE;
            }
            // A new key: added under the frame the call opens, its
            // arguments and absent refinements laid out as call_native lays
            // them out, as the action's entry adds it (put_s, map::store)
            // but with the look-up's hash.
            check_machine_stack();
            stack::push_frame(&name, stack::MARK_INTERP_NATIVE, 0, 0, base);
            if (refinements) push_absent_ref_args(ref_args);
            try {
                map::add_pair(base, base + 1, base + 2, false, nullptr, hash);
            } catch (const std::bad_alloc&) {
                out_of_memory();
            }
            *base = base[2];
            memory::collect_owed();
            stack::unwind_own();
            return UNWIND_NONE;
        }
    }
    // The frame under the arguments taken, then the rest as call_native
    // fetches them, the absent refinements and the action's entry.
    check_machine_stack();
    stack::push_frame(&name, stack::MARK_INTERP_NATIVE, 0, 0, base);
    if (taken < fixed_count) {
        if (Unwind code = fetch_rest(name, spec, taken, fixed_count, c, call, callee)) return code;
    }
    if (refinements) push_absent_ref_args(ref_args);
    KIV_TRACE(EV_CALL, &c, &fn, &name);
    if (Unwind code = run_action(fn.w1, absent_refs.data())) return code;
    stack::unwind_own();
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}

// The fixed arguments of a native's, an action's or a routine's call,
// outside tracing, as call_native fetches them.
[[gnu::always_inline]] inline Unwind fixed_args_as_native(const Cell& name, Off spec, uint32_t fixed_count,
                                                          Code& c) {
    const Cell* call = nullptr;
    const Cell* callee = nullptr;
    const uint32_t taken = plain_args(entry_at(spec, 0), 0, fixed_count, c, &call, &callee);
    if (taken == fixed_count) return UNWIND_NONE;
    // Without the kernel's look-ahead after a call argument: inlining it
    // here once more costs the other call paths theirs.
    return fetch_rest<false>(name, spec, taken, fixed_count, c, call, callee);
}
// The same out of line: inlined into exec_call it shifts what the compiler
// inlines into call_native (wordfreq rises).
[[gnu::noinline]] Unwind native_fixed(const Cell& name, Off spec, uint32_t fixed_count, Code& c) {
    return fixed_args_as_native(name, spec, fixed_count, c);
}

// A call of a routine! from the expression or argument path, outside
// tracing: exec_call's steps for it (the frame, the fixed arguments as a
// native's are fetched, the entry, the frame's end), without the tests
// that serve the other kinds of call. A routine whose layout has
// refinements takes exec_call.
[[gnu::noinline]] Unwind call_routine_word(const Cell& name, const Cell& fn, Code& c) {
    if (fn.type() != TYPE_ROUTINE) [[unlikely]]
        return exec_call(name, fn, &c, nullptr, 0, false);
    const Off spec = typed_spec(&fn);
    const SpecHeader* hp = spec_header(spec);
    const uint32_t fixed_count = hp->fixed;
    if (hp->refinements) [[unlikely]]
        return exec_call(name, fn, &c, nullptr, 0, false);
    check_machine_stack();
    Cell* base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    if (fixed_count) {
        // As a native's (get-word arguments, common in the library's calls
        // of its kernels, taken in the same pass).
        const Cell* call = nullptr;
        const Cell* callee = nullptr;
        const uint32_t taken = plain_args<true>(entry_at(spec, 0), 0, fixed_count, c, &call, &callee);
        if (taken < fixed_count) {
            if (Unwind code = fetch_rest<false>(name, spec, taken, fixed_count, c, call, callee)) return code;
        }
    }
    const uint32_t id = routine_id(fn);
    // An entry whose whole work is a test of its one argument's datatype
    // (none?, block?, ...), or that answers in place: its answer, without
    // running it.
    if (fixed_count == 1 && !tracing && routine_answer(id, base, base)) {
        stack::unwind_own();
        return UNWIND_NONE;
    }
    KIV_TRACE(EV_CALL, &c, &fn, &name);
    if (Unwind code = call_routine_entry(id)) return code;
    stack::unwind();
    KIV_TRACE(EV_RETURN, &c, stack::top - 1, &name);
    return UNWIND_NONE;
}

// A call of `exit`, or of `return` whose value needs no evaluation step (a
// literal, a word holding plain data, a get-word, with no operator after
// it), from the expression or argument path outside tracing: the stacks
// trimmed to the function's frame and the value left in its base as the
// native leaves them, without the native's frame, fetch and dispatch. Any
// other call, and one with no function to leave, takes call_native.
static_assert(natives::N_RETURN == natives::N_EXIT + 1, "call_word tests exit and return as one range");
[[gnu::noinline]] Unwind call_exit_word(const Cell& name, const Cell& fn, Code& c) {
    if (tracing) [[unlikely]]
        return call_native(name, fn, c);
    Cell value{TYPE_UNSET, 0, 0, 0};
    const bool has_value = fn.w1 == natives::N_RETURN;
    if (has_value) {
        const Cells cs = cells_of_node(c.node);
        const uint32_t pos = c.pos;
        if (pos >= cs.n) return call_native(name, fn, c);
        const Cell* p = cs.at + pos;
        const uint32_t t = p->type();
        if (is_inert(t)) {
            copy_cell_flat(p, &value);
        } else if (t == TYPE_WORD || t == TYPE_GET_WORD) {
            const Cell* val = peek_value(p);
            if (!val || (t == TYPE_WORD && !is_plain(val->type()))) return call_native(name, fn, c);
            value = *val;
        } else {
            return call_native(name, fn, c);
        }
        // An operator after the value makes it the operator's left operand;
        // a word after it that cannot be read here may be one.
        if (pos + 1 < cs.n && cs.at[pos + 1].type() == TYPE_WORD) {
            const Cell* next = peek_value(cs.at + pos + 1);
            if (!next || next->type() == TYPE_OP) return call_native(name, fn, c);
        }
        c.pos = pos + 1;
    }
    if (Unwind code = stack::exit_in_place(value, has_value)) return code;
    // No function to leave: the native raises the error, its value fetched again.
    if (has_value) --c.pos;
    return call_native(name, fn, c);
}

// The infix look-ahead of eval_word_statement. Out of line: inlined at
// every block evaluation it pushes the kernel's helpers out of line. `op`,
// when set, is the op! of the word at c.pos, as the caller just read it.
[[gnu::noinline]] Unwind statement_operators(Code& c, Cell* slot, const Cell* op = nullptr) {
    if (!tracing) [[likely]] {
        // The code's cells read once for the kernel's steps: a step
        // allocates nothing and runs no code, so they stay in place. After
        // an operator's call they are read again (apply_operators).
        const Cells cs = cells_of_node(c.node);
        for (;;) {
            const Cell* val = op ? op : op_at(cs, c.pos);
            op = nullptr;
            if (!val) return UNWIND_NONE;
            uint32_t pos = c.pos;
            if (!kernel_step(cs, &pos, slot, val, 0)) {
                if (Unwind code = call_operator(c, slot, cs.at + c.pos, val)) return code;
                break;
            }
            c.pos = pos;
            stack::top = slot + 1;
        }
    }
    return apply_operators(c, slot);
}

// An expression of a block that starts with a word (`word`, its `value`
// read in place) holding plain data or a callable,
// outside tracing: the value pushed or the call made, then the operators
// after it, as eval_expression takes them at the top level.
inline Unwind eval_word_statement(Code& c, const Cell* word, const Cell* value, uint32_t* count) {
    Cell* slot = stack::top;
    const Cell v = *word;
    const Cell fn = *value;
    ++c.pos;
    if (is_plain(fn.type())) {
        stack::push(fn);
    } else if (Unwind code = call_word(v, fn, c)) {
        return code;
    }
    // Only a word can be an operator; most statements are followed by a
    // word (the next one's), whose value is read here, after the call ran
    // (which may have changed it): the operators' loop is entered for an
    // op! (or under tracing) alone. The count read here serves the
    // caller's test for the code's end.
    uint32_t n = cell_count(c.node);
    if (c.pos < n) {
        const Cell* next = cell_at(c.node, c.pos);
        const Cell* op = nullptr;
        if (next->type() == TYPE_WORD && (tracing || ((op = peek_value(next)) && op->type() == TYPE_OP))) {
            if (Unwind code = statement_operators(c, slot, op)) return code;
            n = cell_count(c.node);
        }
    }
    if (tracing && (trace_mask & EV_EXPR)) [[unlikely]] {
        Unwind code = send_event(EV_EXPR, &c, slot, nullptr);
        *count = cell_count(c.node);
        return code;
    }
    *count = n;
    return UNWIND_NONE;
}

}  // namespace

// A method call (`p/move 1 2`): made as a word holding the function makes
// it (call_function), a quick body answered without a frame.
KIV_SCALAR_STORES_NO_IVOPTS Unwind detail::call_path_function(Cell name, Cell fn, Code& c) {
    if (!quick_candidate(fn)) {
        if (form_not_due(fn)) return call_quick_candidate<true>(name, fn, c);
        return call_function_as<false>(name, fn, c, nullptr, 0);
    }
    return call_quick_candidate(name, fn, c);
}
Unwind detail::call_path_native(const Cell& name, const Cell& fn, Code& c) {
    return call_native(name, fn, c);
}
Unwind detail::call_path_refined(const Cell& name, const Cell& fn, Code& c, const Cell& path, uint32_t ref_start) {
    return call_native_refined(name, fn, c, path, ref_start);
}
Unwind detail::call_path_function_refined(const Cell& name, const Cell& fn, Code& c, const Cell& path,
                                          uint32_t ref_start) {
    if (tracing) [[unlikely]]
        return exec_call(name, fn, &c, &path, ref_start, false);
    return call_function_refined(name, fn, c, path, ref_start);
}
Unwind detail::call_path_routine(const Cell& name, const Cell& fn, Code& c) {
    return call_routine_word(name, fn, c);
}

Unwind detail::exec_call(const Cell& name, const Cell& fn, Code* c, const Cell* path, uint32_t ref_start,
                         bool infix) {
    check_machine_stack();
    KIV_TRACE(EV_OPEN, c, &name, nullptr);
    uint32_t type = fn.type();
    if (!is_callable(type)) fire({"internal", "not-done"});
    Off spec = typed_spec(&fn);
    const SpecHeader* hp = spec_header(spec);
    const uint32_t fixed_count = hp->fixed, refinements = hp->refinements, locals = hp->locals;
    bool func = type == TYPE_FUNCTION;
    // A function called by a path naming refinements, from code, outside
    // tracing: its own call path.
    if (func && path && c && !infix && !tracing && refinements <= 32 && ref_start < cell_count(path->w2))
        return call_function_refined(name, fn, *c, *path, ref_start);

    // A function! value is kept on the data stack under its frame, so that
    // its body and context stay reachable even when the word that held it
    // is changed during the call.
    Cell* keeper = nullptr;
    Cell* base;
    if (infix) {
        Cell* left = stack::top - 1;
        stack::top = left;
        base = func ? stack::mark_func(&name, fn.w1, stack::MARK_INTERP_FUNC)
                    : stack::mark(&name, stack::MARK_INTERP_NATIVE);
        stack::top = left + 1;
    } else if (func) {
        keeper = stack::push(fn);
        base = stack::mark_func(&name, fn.w1, stack::MARK_INTERP_FUNC);
    } else {
        base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    }

    // Fixed arguments. A native's or an action's, outside tracing, as
    // call_native takes them: the plain ones in one pass, then the rest.
    uint32_t first = 0;
    if (!func && !infix && c && fixed_count && !tracing && type != TYPE_ROUTINE) {
        if (Unwind code = native_fixed(name, spec, fixed_count, *c)) return code;
        first = fixed_count;
    }
    for (uint32_t i = first; i < fixed_count; ++i) {
        if (i == 0 && infix) {
            check_type(name, *entry_at(spec, 0), base);  // in place: nothing allocates here
            continue;
        }
        if (!c) [[unlikely]] {
            if (Unwind code = missing_arg(name, spec, i)) return code;
            continue;
        }
        if (!tracing && plain_arg(spec, i, *c)) continue;
        if (Unwind code = fetch_arg(name, spec, i, *c, infix)) return code;
    }

    // An operator whose right operand had to be evaluated (a call, a
    // paren): with two integers the result is computed here, under the
    // frame the evaluation of the operand ran in.
    if (infix && fixed_count == 2 && refinements == 0 && kernel_numbers(base, base + 1) && !tracing &&
        numeric_infix(type, fn.w1, base, base + 1)) {
        stack::unwind();
        return UNWIND_NONE;
    }

    // (Not for a path naming refinements, which the action may not have.)
    if (!(path && ref_start < cell_count(path->w2)) && navigation_answer(fn, fixed_count, refinements, base)) {
        stack::unwind();
        return UNWIND_NONE;
    }

    // The conditionals, answered here as their natives answer them, without
    // the dispatch through the natives table.
    if (type == TYPE_NATIVE && !path && fixed_count >= 2) {
        Unwind code;
        if (conditional_answer(name, fn, base, c, &code)) return code;
    }
    // Refinements (the path's, from ref_start on).
    // (A frame-local array: no destructor on the call path; more than 32
    // refinements, which no built-in has, take room on the machine stack.)
    int32_t small_refs[32];
    int32_t* refs = small_refs;
    if (refinements) {
        if (refinements > 32) [[unlikely]]
            refs = static_cast<int32_t*>(__builtin_alloca(refinements * sizeof(int32_t)));
        lay_out_absent(spec, func, refs);
    }
    if (path && ref_start < cell_count(path->w2)) [[unlikely]] {
        if (Unwind code = path_refinement_args(name, spec, func, base, *path, ref_start, c, infix, refs))
            return code;
    }
    if (func && locals) function::push_absent_refinement(int32_t(locals));

    KIV_TRACE(EV_CALL, c, &fn, &name);

    Unwind code;
    switch (type) {
        case TYPE_FUNCTION: {
            // An operator's function (infix: no keeper, its context holds
            // it through its self cell) runs its body as a call does: its
            // compact form when it has one.
            Cell* result = base;
            const bool in_frame = !tracing;
            code = in_frame ? run_body_in_frame(fn, name, base, &result) : run_body(fn, name);
            if (code) return code;
            if (keeper) {
                // The result replaces the function value kept under the frame.
                stack::pop_func_frame();
                *keeper = *result;
                stack::top = keeper + 1;
            } else if (in_frame) {
                // The result replaces the left operand, the frame's base.
                const Cell r = *result;
                stack::pop_func_frame();
                *base = r;
                stack::top = base + 1;
            } else {
                stack::unwind_func();
            }
            KIV_TRACE(EV_RETURN, c, stack::top - 1, &name);
            return UNWIND_NONE;
        }
        case TYPE_ROUTINE:
            code = call_routine(fn);
            if (code) return code;
            stack::unwind();
            break;
        default:
            code = run_native(fn, refs);
            if (code) return code;
            stack::unwind();
            break;
    }
    if (keeper) {
        *keeper = *(keeper + 1);
        stack::top = keeper + 1;
    }
    KIV_TRACE(EV_RETURN, c, stack::top - 1, &name);
    return UNWIND_NONE;
}

namespace {

// Runs a function!'s body; its frame (type 1) is open and its context
// values (arguments, flags, locals) sit from the argument base. The result
// goes to the argument base.
Unwind run_body(const Cell& fn, const Cell& name) {
    KIV_TRACE(EV_PROLOG, nullptr, &fn, &name);
    // The function's series, read before anything else can allocate (a
    // body not made yet is made first).
    function::make_body(fn);
    function::body_seen(fn);  // its body is evaluated here
    const Cell* cells = buffer_of(fn.w3)->head_cell();
    Cell compiled = cells[function::CELL_CODE];
    Cell body = cells[function::CELL_BODY];
    Unwind code = UNWIND_NONE;
    if (compiled.type() == TYPE_INTEGER) {
        stack::mark_func_on_stack(&body_word(), fn.w1);
        routine::Fn f = routine::lookup(compiled.w2);
        if (!f) fire({"internal", "routines"});
        Cell* args = arena::ptr<Cell>(context::cell(fn.w1)->w2);
        code = run_routine_fn(f, args);
        if (!code) {
            *stack::arg_base = *args;
            stack::top = stack::arg_base + 1;
        }
    } else if (body.type() == TYPE_BLOCK) {
        // One frame is both the return target and the evaluation frame of
        // the body block (what eval would push): <body>, evaluating.
        check_machine_stack();
        stack::mark_on_stack(&body_word(), fn.w1, stack::MARK_BODY);
        if (fn.header & (header::FUNC_NO_TRACE | header::FUNC_TRACE)) [[unlikely]] {
            code = eval_body_trace_flagged(fn, body);
        } else {
            code = eval_in_frame(body);
        }
    } else {
        stack::mark_func_on_stack(&body_word(), fn.w1);
        *stack::arg_base = unset::cell();
        stack::top = stack::arg_base + 1;
    }
    // A return or exit ends here: the stacks were trimmed to the body frame
    // and its result slot holds the value.
    if (code == UNWIND_RETURN || code == UNWIND_EXIT) code = UNWIND_NONE;
    if (code) return code;
    KIV_TRACE(EV_EPILOG, nullptr, stack::arg_base, &name);
    stack::unwind_last();
    return UNWIND_NONE;
}

// The statement loop from after the routine's call (its value in *slot),
// as eval_word_statement and eval_each go on.
[[gnu::noinline]] Unwind routine_body_rest(Code& c, Cell* base, Cell* slot) {
    if (c.pos < cell_count(c.node) && cell_at(c.node, c.pos)->type() == TYPE_WORD) {
        if (Unwind code = statement_operators(c, slot)) return code;
    }
    if (tracing && (trace_mask & EV_EXPR)) [[unlikely]] {
        if (Unwind code = send_event(EV_EXPR, &c, slot, nullptr)) return code;
    }
    if (c.pos >= cell_count(c.node)) return UNWIND_NONE;
    return eval_each(c, base);
}

// The layout of the routine `r` when it is built and has no refinements
// (typed_spec's, read without building it), else null.
[[gnu::always_inline]] inline const uint8_t* routine_layout(const Cell* r) {
    const Cell* cache = buffer_of(r->w3)->head_cell() + 1;
    if (cache->type() != TYPE_BINARY) [[unlikely]]
        return nullptr;
    const uint8_t* head = buffer_of(cache->w2)->head_ptr();
    return reinterpret_cast<const SpecHeader*>(head)->refinements ? nullptr : head;
}

// The arguments of a routine (its layout `head`, `fixed` arguments) taken
// from the cells `p` to `end`, one for each fixed argument, as call_routine_word's plain pass
// takes them: each a literal, a word holding plain data or a get-word, of
// a type the routine accepts. Each value made in the next free cell from
// `base`, the data top (above it until the frame is pushed: nothing here
// allocates); a word of the function's own context `context` reads its
// value from `values` (where peek_value finds it). The end of the values,
// or null with nothing changed for any other argument, no room for them
// (the ordinary fetch raises the overflow where it arises) or short
// machine stack (kept for the frames of the ordinary path this one does
// without).
[[gnu::always_inline]] inline Cell* routine_cells_args(const uint8_t* head, uint32_t fixed, const Cell* p,
                                                       const Cell* end, Off context, Cell* values, Cell* base) {
    if (uint32_t(end - p) != fixed) return nullptr;
    if (base + fixed >= stack::limit || machine_stack_short(QUICK_BODY_MACHINE_BYTES)) [[unlikely]]
        return nullptr;
    const uint32_t own = uint32_t(base - values);  // the function's values end at base
    const Off own_context = context ? context : ~0u;  // no word is bound to ~0
    const SpecEntry* const entries = entry_in(head, 0);
    for (uint32_t i = 0; i < fixed; ++i) {
        const Cell* const q = p + i;
        const uint32_t t = q->type();
        uint32_t vt;
        if (t == TYPE_WORD || t == TYPE_GET_WORD) {
            const Cell* v;
            if (q->w1 == own_context) {
                if (q->w3 >= own) return nullptr;
                v = values + q->w3;
            } else if (!(v = peek_value(q))) {
                return nullptr;
            }
            vt = v->type();
            if (t == TYPE_WORD && !is_plain(vt)) return nullptr;
            base[i] = *v;
        } else if (is_inert(t)) {
            vt = t;
            copy_cell_flat(q, &base[i]);
        } else {
            return nullptr;
        }
        if ((entries[i].kind_mode & MODE_MASK) != MODE_EVAL || !accepts(entries[i], vt)) return nullptr;
    }
    return base + fixed;
}

// The call of the routine of entry `id` named `name` (`fixed` arguments), its values
// made from `base` to `dst` by routine_cells_args: its frame, the entry (or
// the answer of a type test), the frame's end and, when tracing was
// switched on inside it, its return event. Its value is left in *base.
// True with *code set when an exit or error code ends the evaluation.
[[gnu::always_inline]] inline bool routine_cells_call(Code& c, const Cell& name, uint32_t id, uint32_t fixed,
                                                      Cell* base, Cell* dst, Unwind* code) {
    stack::mark(&name, stack::MARK_INTERP_NATIVE);
    stack::top = dst;
    if (fixed == 1 && routine_answer(id, base, base)) {
        stack::unwind_own();
        return false;
    }
    if ((*code = call_routine_entry(id))) return true;
    stack::unwind_own();  // its own frame, the topmost again
    if (tracing && (trace_mask & EV_RETURN)) [[unlikely]] {  // switched on inside the routine
        if ((*code = send_event(EV_RETURN, &c, stack::top - 1, &name))) return true;
    }
    return false;
}

bool conditional_body(Code& c, Off context, Cell* values, Cell* base, Unwind* code);

// A function body that is one call of a routine held in a word, each of
// its arguments a literal, a word holding plain data or a get-word (the
// library's functions that hand their arguments to one kernel), outside
// tracing: the call made as the body's evaluation makes it (its frame
// above the function's values, the arguments as call_routine_word's plain
// pass takes them, the position the body's evaluation reports), without
// the statement loop and the general call path. The body is read in place
// on every call, so a rebound word or a changed body takes the ordinary
// path. Any argument that pass would not take (a word holding a callable
// or nothing, a paren, a path, a type the routine refuses), a routine with
// refinements or whose layout is not built, no room for the arguments or
// short machine stack: false, with nothing changed, and the body is
// evaluated as usual. After the call the code is read again: when it grew
// (the routine ran code that changed it) or tracing was switched on, the
// evaluation goes on as the statement loop goes on. The body's code is
// `c` (at its start), the function's context `context`, its values from
// `values` to `base`, the data top, where the routine's value is left.
// `shape` is the hint noted in the code cell: 2 hands the body to
// conditional_body (told here, in the caller, so that either takes one
// call).
[[gnu::noinline]] bool one_routine_body(Code& c, Off context, Cell* values, Cell* base, Unwind* code) {
    if (tracing) [[unlikely]]
        return false;
    const Cells cs = cells_of_node(c.node);
    const Cell* w = cs.at + c.pos;
    const Cell* r = peek_value(w);
    if (!r || r->type() != TYPE_ROUTINE) return false;
    const uint8_t* head = routine_layout(r);
    if (!head) return false;
    const uint32_t fixed = reinterpret_cast<const SpecHeader*>(head)->fixed;
    const uint32_t id = routine_id(*r);
    Cell* dst = routine_cells_args(head, fixed, w + 1, cs.at + cs.n, context, values, base);
    if (!dst) return false;
    const Cell name = *w;
    c.pos = cs.n;
    if (routine_cells_call(c, name, id, fixed, base, dst, code)) return true;
    *code = UNWIND_NONE;
    if (c.pos < cell_count(c.node) || tracing) [[unlikely]]
        *code = routine_body_rest(c, base, base);
    return true;
}
[[gnu::always_inline]] inline bool routine_body(Code& c, Off context, Cell* values, Cell* base, Unwind* code,
                                                uint32_t shape) {
    if (shape != 1) return conditional_body(c, context, values, base, code);
    return one_routine_body(c, context, values, base, code);
}

// A function body whose first statement is a conditional (if, unless,
// either) whose condition is one call of a routine held in a word, its
// arguments as routine_body takes them (`either replace-all-text series
// :pattern :value case all [series] [...]`), outside tracing: the
// conditional's frame, then the routine's call under it as routine_body
// makes it, the condition's type test, the branches as call_conditional
// fetches them (read after the routine, which may change the code) and its
// answer (the branch evaluated under the conditional's frame), without the
// statement loop and the general call paths; then the statement loop goes
// on after the statement. The body is read in place on every call;
// anything else, as routine_body refuses it: false with nothing changed.
// The arguments as routine_body's.
[[gnu::noinline]] bool conditional_body(Code& c, Off context, Cell* values, Cell* base, Unwind* code) {
    if (tracing) [[unlikely]]
        return false;
    const Cells cs = cells_of_node(c.node);
    const uint32_t pos = c.pos;
    if (pos + 2 >= cs.n || cs.at[pos].type() != TYPE_WORD || cs.at[pos + 1].type() != TYPE_WORD) return false;
    const Cell* f = peek_value(cs.at + pos);
    if (!f || f->type() != TYPE_NATIVE || f->w1 - natives::N_IF > 2u) return false;
    const Cell* fcache = buffer_of(f->w3)->head_cell() + 1;  // the native's layout, without building it
    if (fcache->type() != TYPE_BINARY) [[unlikely]]
        return false;
    const Off spec = fcache->w2;
    if ((entry_at(spec, 0)->kind_mode & MODE_MASK) != MODE_EVAL) return false;
    const Cell* r = peek_value(cs.at + pos + 1);
    if (!r || r->type() != TYPE_ROUTINE) return false;
    const uint8_t* head = routine_layout(r);
    if (!head) return false;
    const uint32_t fixed = reinterpret_cast<const SpecHeader*>(head)->fixed;
    const uint32_t id = routine_id(*r);
    const uint32_t blocks = f->w1 == natives::N_EITHER ? 2 : 1;
    const uint32_t args_end = pos + 2 + fixed;
    // No operator may take the last argument's value (the branches are
    // read after the routine, which may change the code).
    if (args_end + blocks > cs.n || op_at(cs, args_end)) return false;
    // The conditional's frame and the routine's share this base: the
    // condition is the first value pushed under the conditional's frame.
    Cell* dst = routine_cells_args(head, fixed, cs.at + pos + 2, cs.at + args_end, context, values, base);
    if (!dst || dst + 2 >= stack::limit) return false;
    const Cell name = cs.at[pos];
    const Cell fn = *f;
    const Cell rname = cs.at[pos + 1];
    stack::mark(&name, stack::MARK_INTERP_NATIVE);
    c.pos = args_end;
    if (routine_cells_call(c, rname, id, fixed, base, dst, code)) return true;
    const SpecEntry* e = entry_at(spec, 0);
    if (!accepts(*e, base->type())) [[unlikely]]
        expect_arg(name, base->type(), e->symbol);
    // The branches as the conditional's call takes them, read again after
    // the routine (which may have changed the code).
    const Cells now = cells_of_node(c.node);
    stack::top = base + 1;
    if (!tracing && args_end + blocks <= now.n && now.at[args_end].type() == TYPE_BLOCK &&
        (blocks == 1 || now.at[args_end + 1].type() == TYPE_BLOCK) && !op_at(now, args_end + blocks)) {
        for (uint32_t k = 0; k < blocks; ++k) {
            copy_cell_flat(&now.at[args_end + k], &base[1 + k]);
        }
        stack::top = base + 1 + blocks;
        c.pos = args_end + blocks;
    } else {
        for (uint32_t k = 1; k <= blocks; ++k)
            if ((*code = fetch_arg(name, spec, k, c, false))) return true;
    }
    if (!conditional_answer(name, fn, base, &c, code)) {
        // Tracing switched on inside the routine: the native runs as its
        // call runs it.
        if (tracing && (trace_mask & EV_CALL) && (*code = send_event(EV_CALL, &c, &fn, &name))) return true;
        int32_t refs[1];
        if ((*code = run_native_fn(fn.w1, refs))) return true;
        stack::unwind_own();
        *code = UNWIND_NONE;
        if (tracing && (trace_mask & EV_RETURN)) *code = send_event(EV_RETURN, &c, stack::top - 1, &name);
    }
    if (*code) return true;
    if (c.pos < cell_count(c.node) || tracing) [[unlikely]]
        *code = routine_body_rest(c, base, base);
    return true;
}

// The common case of run_body for a call the interpreter made (the
// function value kept in the cell under its frame): the function's own
// frame is the return target and the body's expressions are evaluated
// above its context values, as eval_branch evaluates a branch, so a call
// pushes one frame instead of two. Compiled bodies, bodies that are not
// blocks and functions with trace flags take run_body. The value is left in
// *base, or outside tracing in the cell *result is pointed at (the caller
// moves it, so it is not copied twice).
inline Unwind run_body_in_frame(const Cell& fn, const Cell& name, Cell* base, Cell** result, bool quick) {
    if (function::body_unseen(fn)) [[unlikely]] {
        // A copy no code has seen, called through a path on its object:
        // run in its shared form, it stays unseen.
        const MethodObject noted = method_object;
        method_object = MethodObject{};
        if (noted.object.type() == TYPE_OBJECT && noted.cycle == memory::collection_cycles &&
            pure::run_method(fn, noted.object, base)) {
            *result = stack::top - 1;
            return UNWIND_NONE;
        }
        function::make_body(fn);  // (under its frame, as its evaluation allocates)
        function::body_seen(fn);  // its body is evaluated here
    }
    const Cell* cells = buffer_of(fn.w3)->head_cell();
    const Cell body = cells[function::CELL_BODY];
    // The code cell is unset unless the function is a routine or has a
    // compact form worth running: the common case tests it once.
    const Cell code_cell = cells[function::CELL_CODE];
    const bool block_body =
        body.type() == TYPE_BLOCK && !(fn.header & (header::FUNC_NO_TRACE | header::FUNC_TRACE));
    if (code_cell.type() == TYPE_INTEGER || !block_body) [[unlikely]] {
        if (Unwind code = run_body(fn, name)) return code;
        return UNWIND_NONE;
    }
    if (Cell* v = answered_body(fn, body, const_cast<Cell*>(cells) + function::CELL_CODE, base, quick)) {
        *result = v;
        return UNWIND_NONE;
    }
    stack::frames_top[-1].header |= stack::FRAME_RETURN_TARGET;  // the function's own frame
    if (fn.w1) {
        Cell* cc = buffer_of(fn.w1)->head_cell();
        cc->w2 = arena::off(base);
        cc->w3 = uint32_t(stack::top - base);
    }
    Cell* values_end = stack::top;
    Code c{body.w2, body.w1, body.w1, body.type()};
    PositionGuard guard(c);
    Unwind code;
    // A body quick_body refused that looked like one call of a routine, or
    // like a conditional on one (a hint noted in the code cell), is tried
    // as one.
    if (code_cell.type() != TYPE_UNSET || !code_cell.w1 ||
        !routine_body(c, fn.w1, base, values_end, &code, code_cell.w1))
        code = eval_each(c, values_end);
    if (code) {
        // A return or exit ends here: the stacks were trimmed to this frame
        // and its base holds the value.
        if (code == UNWIND_RETURN || code == UNWIND_EXIT) return UNWIND_NONE;
        return code;
    }
    if (!tracing) [[likely]] {
        *result = values_end;
        return UNWIND_NONE;
    }
    // Tracing switched on inside the body still sees it end.
    *base = *values_end;
    KIV_TRACE(EV_EXIT, &c, base, nullptr);
    KIV_TRACE(EV_EPILOG, nullptr, base, &name);
    return UNWIND_NONE;
}

// ---- Parens

// A paren in an expression, its value pushed. Outside tracing, and when the
// frame in force is one the interpreter evaluates in (do/trace reads that
// bit of the frame below its own), it runs without a frame of its own: the
// paren is held in the cell its value replaces, for the collector.
[[gnu::always_inline]] inline Unwind eval_paren_inline(const Cell& v_in) {
    const stack::Frame* f = stack::ctop();
    if (tracing || !f || !(f->header & stack::FRAME_EVALUATING)) return eval(&v_in, false);
    check_machine_stack();
    Cell b = v_in;
    Cell* keep = stack::push(b);
    Cell* base = keep + 1;
    Code c{b.w2, b.w1, b.w1, b.type()};
    PositionGuard guard(c);
    if (Unwind code = eval_each(c, base)) return code;
    *keep = *base;
    stack::top = keep + 1;
    return UNWIND_NONE;
}

// The same, out of line: for a paren whose quick form was tried already
// (an operator's right operand after the kernel's step, a path's element).
KIV_SCALAR_STORES Unwind eval_paren_full(const Cell& v_in) {
    return eval_paren_inline(v_in);
}

// A paren as an argument: its quick form (quick_paren) when it has one,
// outside tracing, else its evaluation.
[[gnu::noinline]] Unwind eval_paren(const Cell& v_in) {
    if (!tracing && !refused_parens.refused(v_in.w2, v_in.w1)) {
        Cell v;
        if (quick_paren(v_in, &v, 0)) {
            stack::push(v);
            return UNWIND_NONE;
        }
    }
    return eval_paren_full(v_in);
}

// ==== Expressions ========================================================================================

Unwind store_set(Code& c, const Cell& v_in, Cell* slot, bool top_level);

// The cell a set-word's store goes to with nothing else to do, found in
// one pass over its context: context::direct_slot's, or an object's field
// when the object has no change hook, stored as object::set_field_quiet
// stores it (then *mark is where the field's set mark lives, which the
// store sets; else *mark is left as it is). Null for any other word. Valid
// until the next allocation.
[[gnu::always_inline]] inline Cell* store_slot(const Cell& word, context::Mark* mark) {
    const Off ctx = word.w1;
    const uint32_t idx = word.w3;
    if (ctx == root::global_context) return context::global_value(idx);
    if (!ctx || idx == 0xFFFFFFFFu) return nullptr;
    const Cell* cc = context::cell(ctx);
    const Off values = cc->w2;
    if (!values) return nullptr;
    if (cc->header & header::STACK_VALUES) return idx < cc->w3 ? arena::ptr<Cell>(values) + idx : nullptr;
    const SeriesBuffer* vb = buffer_of(values);
    if (idx >= (vb->byte_count() >> 4)) return nullptr;
    if (((cc->header & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT) {
        if (cc[1].w3 != 0) return nullptr;  // the self cell: a change hook to run
        if (idx >= context::word_count(ctx)) return nullptr;
        *mark = context::mark_of(ctx, idx);
    }
    return vb->head_cell() + idx;
}

// store_set's common case, outside tracing (which the value's evaluation
// may have switched on): the set-word `v` whose slot store_slot finds, its
// value in *slot not unset, stored as store_set stores it and the set's
// frame ended. False, with nothing done, for anything else.
[[gnu::always_inline]] inline bool quick_store_word(const Cell& v, Cell* slot) {
    if (tracing || slot->type() == TYPE_UNSET) [[unlikely]]
        return false;
    context::Mark mark;
    Cell* dst = store_slot(v, &mark);
    if (!dst) [[unlikely]]
        return false;
    *dst = *slot;  // (the value stays in *slot: a context's cell is never that one)
    if (mark.cell) mark.set();
    stack::unwind_own();  // the frame eval_set, resume_set or set_by_call opened
    return true;
}
// The same for a set-word or a set-path (whose store is store_set's).
inline bool quick_store(const Cell& v, Cell* slot) {
    return v.type() == TYPE_SET_WORD && quick_store_word(v, slot);
}

// The head word of a set-path, which names its frame.
inline Cell set_path_name(const Cell& v) {
    Cell head = cell_count(v.w2) > v.w1 ? *cell_at(v.w2, v.w1) : anon_word();
    return head.type() == TYPE_WORD ? head : anon_word();
}

// The quick part of a set's value from *pos: its first operand (a value
// needing no evaluation step; with `read`, already in *value) and the
// operators after it that the number kernels computes, into *value; *pos
// moves past them and *left is the operator there that the kernel refused
// (null when none follows). False, with nothing changed, when the first
// operand has no quick form.
[[gnu::always_inline]] inline bool quick_prefix(Cells cs, uint32_t* pos, Cell* value, const Cell** left, bool read = false) {
    uint32_t p = *pos;
    if (!read && (p >= cs.n || !quick_operand(cs.at + p, value, 0))) return false;
    ++p;
    const Cell* op;
    while ((op = op_at(cs, p)) && kernel_step(cs, &p, value, op, 0)) {
    }
    *pos = p;
    *left = op;
    return true;
}

// The store of a set-word's whole value made by the quick steps (ending at
// `pos`): in its slot (an object's field: its word cell is marked set),
// which stays valid since nothing has allocated since the code was read,
// and in *slot, c.pos past it. False, with nothing changed, for an unset
// value or a word whose slot store_slot does not find.
[[gnu::always_inline]] inline bool store_quick_value(Code& c, const Cell& word, Cell* slot, const Cell& value,
                                                     uint32_t pos) {
    if (value.type() == TYPE_UNSET) return false;
    context::Mark mark;
    Cell* dst = store_slot(word, &mark);
    if (!dst) [[unlikely]]
        return false;
    *dst = value;
    if (mark.cell) mark.set();
    *slot = value;
    stack::top = slot + 1;
    c.pos = pos;
    return true;
}

// The rest of a set whose value's quick part (quick_prefix) is `value` and
// ends at `pos`: under the frame eval_set would open, the operator there
// (which the kernel refused) and the ones after it are called as the
// look-ahead calls them, then the store (which runs a change hook or
// refuses unset). Nothing read by the quick part is read again: `op` is the
// refused operator's value quick_prefix found (null when none follows),
// still in place since nothing has allocated.
[[gnu::noinline]] Unwind resume_set(Code& c, const Cell& v, Cell* slot, bool top_level, Cell value,
                                    uint32_t pos, const Cell* op) {
    if (op) {
        // A refused step whose right operand is a call answered in place
        // (`n: n + length? s`), and the kernel's steps after it: when they
        // make the whole value of a set-word, it is stored as quick_set
        // stores it, with no frame.
        const Cells cs = cells_of_node(c.node);
        while (op && call_operand_step(cs, &pos, &value, op, 0)) {
            while ((op = op_at(cs, pos)) && kernel_step(cs, &pos, &value, op, 0)) {
            }
        }
        if (!op && v.type() == TYPE_SET_WORD && store_quick_value(c, v, slot, value, pos)) return UNWIND_NONE;
    }
    const Cell name = v.type() == TYPE_SET_PATH ? set_path_name(v) : v;
    stack::mark(&name, stack::MARK_INTERP_NATIVE);
    stack::push(value);
    c.pos = pos;
    if (op) {
        if (Unwind code = call_operator(c, slot, cell_at(c.node, pos), op)) return code;
        if (Unwind code = apply_operators(c, slot)) return code;
    }
    if (quick_store(v, slot)) return UNWIND_NONE;
    return store_set(c, v, slot, top_level);
}

// A set-word! whose value starts with a value needing no evaluation step,
// outside tracing. When the whole value is computed by the kernel it is
// stored where the context layer would store it: nothing can fail, so no
// frame naming the word for an error is needed. When an operator is left
// (a call, a paren, a decimal...), the set goes on by resume_set. False,
// with nothing changed, for anything else (eval_set then does it all).
// With `first`, the value's first operand was read already (a word's
// plain value).
[[gnu::always_inline]] inline bool quick_set(Code& c, const Cell& word, Cell* slot, bool top_level, Unwind* code,
                                             const Cell* first = nullptr) {
    // The value's quick part first (a value that needs a call, the usual
    // refusal, is refused before the word's slot is looked for).
    Cells cs = cells_of_node(c.node);
    uint32_t p = c.pos;
    Cell value;
    const Cell* left;
    if (first) value = *first;
    if (!quick_prefix(cs, &p, &value, &left, first != nullptr)) return false;
    if (left) [[unlikely]] {
        *code = resume_set(c, word, slot, top_level, value, p, left);
        return true;
    }
    if (!store_quick_value(c, word, slot, value, p)) return false;
    *code = UNWIND_NONE;
    return true;
}

// A block holding exactly one assignment, of a set-word (its first cell,
// not its last: the caller tests that in line), whose whole value
// the kernel computes (quick_set's form with no operator left) to a word
// store_slot finds, outside tracing: made, its value into *out, as the
// block's evaluation makes it (nothing in it can fail, run code or
// allocate, so no position or event is due). False, with nothing changed,
// for any other block.
[[gnu::noinline]] bool quick_branch_set(const Cell& b, Cell* out) {
    const Cells cs = cells_of_node(b.w2);
    uint32_t p = b.w1;  // a set-word, not the last cell (the caller's test)
    const Cell* word = cs.at + p;
    ++p;
    Cell value;
    const Cell* left;
    if (!quick_prefix(cs, &p, &value, &left) || left || p != cs.n || value.type() == TYPE_UNSET) return false;
    context::Mark mark;
    Cell* dst = store_slot(*word, &mark);
    if (!dst) return false;
    *dst = value;
    if (mark.cell) mark.set();
    *out = value;
    return true;
}

// Map set-paths found to have no quick form (an operator the kernel
// refuses in the value, another kind of path): a loop meets the same
// refusal on every pass.
RefusalMemo refused_map_sets;

// The map! of a set-path on one of its keys (`m/:k: v`), the key into
// *key; null for any other set-path. Out of line: objects are the usual
// set-path target.
[[gnu::noinline]] const Cell* map_set_target(const Cell& v, Cell* key) {
    const Cell* cells;
    uint32_t count;
    const Cell* head = path_head(v, &cells, &count);
    return map_path_key(head, cells, count, key) ? head : nullptr;
}

// A set-path! on an object field (`p/y: p/y - 1`), or on one key of a
// map! (`m/:k: v`), whose value starts with a value needing no evaluation
// step, outside tracing. The target and the value's quick part are found
// first, reading only; false, with nothing changed, when either has no
// such form (eval_set then does it all). When the kernel computes the whole
// value and the store cannot fail (an object field with no change hook, a
// key the map holds: updated in place, nothing allocated), it is made with
// no frame; otherwise the set goes on by resume_set (a new map key is
// added under the set's frame).
[[gnu::always_inline]] inline bool quick_set_path_inline(Code& c, const Cell& v, Cell* slot, bool top_level,
                                                        Unwind* code) {
    // The target first: an object's field, else a block's cell (`b/:i: v`,
    // `m/:i/:j: v`), else a map's key. A block's cell is carried as the
    // field's value cell: it stays valid while the value's quick part is
    // made (nothing there allocates or runs code). A cell the poke refuses
    // is left to the generic walk.
    FieldTarget t;
    Cell key;
    const Cell* map = nullptr;
    PathHead h;
    if (!set_target_or_head<true>(v, &t, &c, &h)) {
        // A one-step path from the head read above; a longer one by steps.
        Cell* cell = !h.head                                        ? nullptr
                     : h.count == 2 && h.head->type() == TYPE_BLOCK ? block_cell_at(h.head, &h.cells[1])
                                                                    : block_set_cell(v);
        if (!cell) {
            if (refused_map_sets.refused(v.w2, v.w1)) return false;
            map = map_set_target(v, &key);
            if (!map) {
                refused_map_sets.note(v.w2, v.w1);
                return false;
            }
        }
        t = FieldTarget{Cell{}, 0, cell, nullptr};
    }
    Cells cs = cells_of_node(c.node);
    uint32_t p = c.pos;
    Cell value;
    const Cell* left;
    // A value starting with the same path (`p/y: p/y - 1`) reads the target.
    if (t.current) value = *t.current;
    if (!quick_prefix(cs, &p, &value, &left, t.current != nullptr)) return false;
    if (map && left) {
        // An operator the kernel refused (a call after it, say): resuming
        // here would save nothing over eval_set.
        refused_map_sets.note(v.w2, v.w1);
        return false;
    }
    if (left || value.type() == TYPE_UNSET ||
        (map ? !map::update(map, &key, &value, false, nullptr) : t.obj.w3 != 0)) {
        *code = resume_set(c, v, slot, top_level, value, p, left);
        return true;
    }
    if (!map) {
        // The quiet store (object::set_field_quiet) through the cells the
        // target step found, or the block's cell: nothing since allocated.
        *t.value = value;
        if (t.obj.type() == TYPE_OBJECT) context::set_mark(t.obj.w1, t.index);
    }
    *slot = value;
    stack::top = slot + 1;
    c.pos = p;
    *code = UNWIND_NONE;
    return true;
}

[[gnu::noinline]] bool quick_set_path(Code& c, const Cell& v, Cell* slot, bool top_level, Unwind* code) {
    return quick_set_path_inline(c, v, slot, top_level, code);
}

// The end of a set whose value starts with a call just made (its value in
// *slot, under the frame the set-word names): the operators after it, as
// eval_expression takes them, then the store (quick_store_word's case
// here, anything else by store_set).
[[gnu::always_inline]] inline Unwind set_after_call(Code& c, const Cell& v, Cell* slot, bool top_level) {
    if (Unwind code = apply_operators(c, slot)) return code;
    if (quick_store_word(v, slot)) [[likely]]
        return UNWIND_NONE;
    return store_set(c, v, slot, top_level);
}

// The set-word! and set-path! forms, out of line so that eval_expression
// stays small for the common cases. `v` was read at c.pos - 1; its value
// goes to `slot`.
// A set-word whose value starts with a call by the word `w` at c.pos (`x:
// length? s`, the word's callable `fn`), outside tracing: under the frame
// the set-word names, the call and the operators after it, as
// eval_expression takes them, without a second expression level; then the
// store: quick_store_word's case here, anything else by store_set. `v` is
// the caller's own copy (the code may change while the value is made).
[[gnu::always_inline]] inline Unwind set_by_call(Code& c, const Cell& v, Cell* slot, bool top_level, const Cell* w,
                                                const Cell* fn_in) {
    const Cell fn = *fn_in;  // read before anything runs: the word may change
    const Cell word = *w;
    stack::mark(&v, stack::MARK_INTERP_NATIVE);
    // A call quick_test_call answers (`n: to integer! s`, `x: pick b i`):
    // its value without the call, as operator operands take it. (A method
    // call by a path comes here with its function, never such a callee.)
    if (fn.type() != TYPE_FUNCTION && quick_call_candidate(fn_in) && w == cell_at(c.node, c.pos)) {
        uint32_t pos = c.pos;
        Cell r;
        if (quick_test_call(cells_of_node(c.node), &pos, &r, 0, fn_in)) {
            stack::push(r);
            c.pos = pos;
            return set_after_call(c, v, slot, top_level);
        }
    }
    ++c.pos;
    if (Unwind code = call_word(word, fn, c)) return code;
    return set_after_call(c, v, slot, top_level);
}

[[gnu::noinline]] Unwind eval_set(Code& c, const Cell& v_in, Cell* slot, bool top_level) {
    Cell v = v_in;
    if (c.pos >= cell_count(c.node)) fire({"script", "need-value"}, v);
    const Cell name = v.type() == TYPE_SET_PATH ? set_path_name(v) : v;
    stack::mark(&name, stack::MARK_INTERP_NATIVE);
    // A value that starts with a call by a word (`x: length? s`), outside
    // tracing: the call and the operators after it, as eval_expression
    // takes them, without a second expression level.
    const Cell* w = cell_at(c.node, c.pos);
    if (!tracing && w->type() == TYPE_WORD) {
        const Cell* fv = peek_value(w);
        if (fv && is_callable(fv->type())) {
            const Cell word = *w;
            const Cell fn = *fv;
            ++c.pos;
            if (Unwind code = call_word(word, fn, c)) return code;
            if (Unwind code = apply_operators(c, slot)) return code;
            if (quick_store(v, slot)) return UNWIND_NONE;
            return store_set(c, v, slot, top_level);
        }
    }
    if (Unwind code = eval_expression(c, true, false)) return code;
    return store_set(c, v, slot, top_level);
}

// The rest of a set-word! or set-path! once its value is in *slot, under
// the frame eval_set opened: the store, its event and the frame's end.
Unwind store_set(Code& c, const Cell& v_in, Cell* slot, bool top_level) {
    Cell v = v_in;
    Cell value = *slot;
    if (v.type() == TYPE_SET_WORD) {
        if (value.type() == TYPE_UNSET) fire({"script", "need-value"}, v);
        // A word with a direct slot, or an object field with no change
        // hook, is stored as the context layer would store it.
        context::Mark mark;
        if (Cell* dst = store_slot(v, &mark)) {
            *dst = value;
            if (mark.cell) mark.set();
        } else if (Unwind code = context::set_word(&v, &value).code) {
            return code;
        }
    } else {
        if (Unwind code = walk_path(v, PATH_SET, &value, &c)) return code;
        stack::top = slot + 1;
    }
    KIV_TRACE(EV_SET, &c, &value, &v);
    stack::unwind_own();  // the frame eval_set or resume_set opened
    *slot = value;
    if (tracing && top_level && (trace_mask & EV_EXPR)) {
        if (Unwind code = send_event(EV_EXPR, &c, slot, nullptr)) return code;
    }
    return UNWIND_NONE;
}

// set_statement's case of a value that starts with a path (`w`, at c.pos):
// a method call or a field read (`x: p/sum`, `x: p/x + 1`) as the same by
// a word; a call by a word holding a callable (`x: replace/all s a b`),
// which the quick form refuses, made at once under the set's frame by the
// path's call form, as eval_set's expression makes it (without its second
// expression level); any other path by the quick form or eval_set. Out of
// line: most values start with a word or a literal.
template <bool TopLevel>
[[gnu::noinline]] Unwind set_by_path(Code& c, const Cell& v, Cell* slot, const Cell* w) {
    const Cell* cells = nullptr;
    uint32_t count = 0;
    const Cell* head = path_head(*w, &cells, &count);
    if (head && is_callable(head->type())) {
        const Cell path = *w;  // the call may change the code
        stack::mark(&v, stack::MARK_INTERP_NATIVE);
        ++c.pos;
        if (Unwind code = walk_call_path(path, &c)) return code;
        return set_after_call(c, v, slot, TopLevel);
    }
    const Cell* first = method_field(head, cells, count);
    if (first && first->type() == TYPE_FUNCTION) return set_by_call(c, v, slot, TopLevel, cells + 1, first);
    if (first && !is_plain(first->type())) first = nullptr;
    Unwind code;
    if (quick_set(c, v, slot, TopLevel, &code, first)) return code;
    return eval_set(c, v, slot, TopLevel);
}

// An expression of a block that starts with a set-word (at `p`, c.pos),
// outside tracing: a value that starts with a call (which the quick forms
// of eval_expression's set refuse) by set_by_call, anything else by
// eval_expression. A value that starts with a word is told by the word's
// value, read once: a call goes to set_by_call, plain data is the quick
// form's first operand. Without TopLevel, an argument that is an
// assignment (a conditional's condition), as eval_expression takes one.
template <bool TopLevel>
[[gnu::noinline]] Unwind set_statement(Code& c, const Cell* p) {
    Cell* slot = stack::top;
    const Cell v = *p;
    ++c.pos;
    if (c.pos < cell_count(c.node)) {
        Unwind code;
        const Cell* w = cell_at(c.node, c.pos);
        const Cell* first = nullptr;
        if (w->type() == TYPE_WORD) {
            first = peek_value(w);
            if (!first) goto general;
            if (!is_plain(first->type())) {
                if (is_callable(first->type())) return set_by_call(c, v, slot, TopLevel, w, first);
                goto general;
            }
        } else if (w->type() == TYPE_PATH) {
            return set_by_path<TopLevel>(c, v, slot, w);
        }
        if (quick_set(c, v, slot, TopLevel, &code, first)) return code;
    }
general:
    return eval_set(c, v, slot, TopLevel);
}

// An expression of a block that starts with a path! or a set-path! (at
// `p`, c.pos), as eval_expression takes it at the top level, without its
// level outside tracing (a set-path by its quick form or eval_set, a path
// by its call form, whose method call is made as a word's), the code's
// cell count after it to *count.
[[gnu::noinline]] Unwind path_statement(Code& c, const Cell* p, uint32_t* count) {
    if (tracing) [[unlikely]] {
        Unwind code = eval_expression(c, true, true);
        *count = cell_count(c.node);
        return code;
    }
    Cell* slot = stack::top;
    const Cell v = *p;
    ++c.pos;
    Unwind code;
    if (v.type() == TYPE_SET_PATH) {
        if (!quick_set_path_inline(c, v, slot, true, &code)) code = eval_set(c, v, slot, true);
        *count = cell_count(c.node);
        return code;
    }
    if ((code = walk_call_path(v, &c))) return code;
    if ((code = apply_operators(c, slot))) return code;
    // Tracing switched on by the call sees the expression end.
    if (tracing && (trace_mask & EV_EXPR)) [[unlikely]]
        code = send_event(EV_EXPR, &c, slot, nullptr);
    *count = cell_count(c.node);
    return code;
}

// The call of a callable value met in the code itself, outside tracing: as
// a word holding it is called, with no name. Out of line: call_word inlined
// here once more would cost eval_expression's other cases registers.
[[gnu::noinline]] Unwind call_value(const Cell& fn, Code& c) {
    return call_word(anon_word(), fn, c);
}

// Evaluates the expression at c.pos and pushes its value (one new cell at
// the data top on entry); c.pos moves past it.
KIV_NO_IVOPTS_PRE Unwind eval_expression(Code& c, bool lookahead, bool top_level) {
    Cell* slot = stack::top;
    Cell v = *cell_at(c.node, c.pos);
    KIV_TRACE(EV_FETCH, &c, &v, nullptr);
    ++c.pos;
    switch (v.type()) {
        case TYPE_WORD: {
            Cell value = word_value(&v);
            switch (value.type()) {
                case TYPE_UNSET:
                    return raise({"script", "no-value"}, v);
                case TYPE_NATIVE:
                case TYPE_ACTION:
                case TYPE_FUNCTION:
                case TYPE_ROUTINE:
                    if (Unwind code =
                            tracing ? exec_call(v, value, &c, nullptr, 0, false) : call_word(v, value, c))
                        return code;
                    break;
                case TYPE_OP:
                    fire({"script", "no-op-arg"}, v);
                default:
                    stack::push(value);
                    KIV_TRACE(EV_PUSH, &c, &value, nullptr);
                    break;
            }
            break;
        }
        case TYPE_SET_WORD: {
            Unwind code;
            if (!tracing && quick_set(c, v, slot, top_level, &code)) return code;
            return eval_set(c, v, slot, top_level);
        }
        case TYPE_SET_PATH: {
            Unwind code;
            if (!tracing && quick_set_path(c, v, slot, top_level, &code)) return code;
            return eval_set(c, v, slot, top_level);
        }
        case TYPE_GET_WORD: {
            Cell value = word_value(&v);
            stack::push(value);
            KIV_TRACE(EV_PUSH, &c, &value, nullptr);
            break;
        }
        case TYPE_LIT_WORD:
            v.set_type(TYPE_WORD);
            v.clear_new_line();
            stack::push(v);
            KIV_TRACE(EV_PUSH, &c, &v, nullptr);
            break;
        case TYPE_LIT_PATH:
            v.set_type(TYPE_PATH);
            v.clear_new_line();
            stack::push(v);
            KIV_TRACE(EV_PUSH, &c, &v, nullptr);
            break;
        case TYPE_GET_PATH:
            if (Unwind code = walk_path(v, PATH_GET, nullptr, &c)) return code;
            break;
        case TYPE_PATH:
            if (Unwind code = walk_path(v, PATH_CALL, nullptr, &c)) return code;
            break;
        case TYPE_PAREN:
            if (Unwind code = eval_paren_inline(v)) return code;
            break;
        case TYPE_ISSUE:
            if (c.pos < cell_count(c.node) && cell_at(c.node, c.pos)->type() == TYPE_BLOCK) [[unlikely]]
                fire({"internal", "kiv-system"});
            v.clear_new_line();
            stack::push(v);
            KIV_TRACE(EV_PUSH, &c, &v, nullptr);
            break;
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
            // A callable value in the code (as `compose` puts it there):
            // called as a word holding it is called, with no name.
            if (Unwind code = tracing ? exec_call(anon_word(), v, &c, nullptr, 0, false) : call_value(v, c))
                return code;
            break;
        case TYPE_OP:
            fire({"internal", "not-done"});
        default:
            v.clear_new_line();
            stack::push(v);
            KIV_TRACE(EV_PUSH, &c, &v, nullptr);
            break;
    }

    if (lookahead) {
        if (Unwind code = apply_operators(c, slot)) return code;
    }
    if (tracing && top_level && (trace_mask & EV_EXPR)) [[unlikely]]
        return send_event(EV_EXPR, &c, slot, nullptr);
    return UNWIND_NONE;
}

// Evaluates the block value's expressions under the frame the caller has
// just pushed (an evaluation or function body frame); the last value is
// left in the frame's base.
inline Unwind eval_in_frame(const Cell& b) {
    // The frame holds the block: the collector keeps it while it runs, even
    // when the code clears or replaces every other reference to it. Every
    // caller has just pushed that frame, so it is the topmost.
    (stack::frames_top - 1)->saved_values = b.w2;
    Code c{b.w2, b.w1, b.w1, b.type()};
    PositionGuard guard(c);
    KIV_TRACE(EV_ENTER, &c, &b, nullptr);
    if (Unwind code = eval_each(c, stack::arg_base)) return code;
    KIV_TRACE(EV_EXIT, &c, stack::arg_base, nullptr);
    return UNWIND_NONE;
}

}  // namespace

// ==== Public interface ==============================================================================
// The entries that run the loop or its quick paths; the others are in
// interpreter_entries.cpp, tracing in interpreter_trace.cpp.

KIV_SCALAR_STORES Unwind eval(const Cell* block, bool keep) {
    check_machine_stack();
    Cell b = *block;
    stack::mark_eval(&body_word());
    if (Unwind code = eval_in_frame(b)) return code;
    // The evaluation frame pushed above is the topmost again: popped as
    // unwind_last / unwind pop it, without their test for an empty frame stack.
    Cell* callee = stack::arg_base;
    stack::unwind_own();
    if (keep) copy_cell(callee, stack::arg_base);
    return UNWIND_NONE;
}

namespace detail {
bool call_native_plain(const Cell& fn, const Cell* name, const Cell* args, uint32_t argc, Cell* out,
                       const int32_t* refs, const uint8_t* place, uint32_t given) {
    return without_raising([&] {
        Cell* base = stack::mark(name, stack::MARK_INTERP_NATIVE);
        // The layout written in place, the room checked once (as the
        // pushes would check it, raising the same overflow).
        if (stack::limit - base <= ptrdiff_t(argc) + 1) [[unlikely]]
            stack::data_overflow(base + argc + 1);
        if (place) {
            const Cell none = none_value;  // one read: the stores below could alias the global
            for (uint32_t i = 0; i < argc; ++i) base[i] = none;
            for (uint32_t i = 0; i < given; ++i) base[place[i]] = args[i];
        } else {
            for (uint32_t i = 0; i < argc; ++i) base[i] = args[i];
        }
        stack::top = base + argc;
        if (!refs) {
            push_absent_ref_args(spec_header(typed_spec(&fn))->ref_args);
            refs = absent_refs.data();
        }
        const Unwind code = fn.type() == TYPE_NATIVE   ? natives::natives_table[fn.w1 - 1](false, refs)
                            : fn.type() == TYPE_ROUTINE ? routine::lookup(routine::code_of(&fn))(base)
                                                        : actions::generic_table[fn.w1](refs);
        if (code != UNWIND_NONE) return false;
        *out = *base;  // (the callee's frame is the topmost again: popped by the saved state)
        return true;
    });
}

// A paren met as a path's element, its value pushed: as a paren in an
// expression is evaluated (without a frame of its own where it may be).
Unwind eval_path_paren(const Cell& paren) {
    return eval_paren_full(paren);
}
}  // namespace detail

Unwind eval_branch(const Cell* block) {
    // Tracing events report the stacks, and do/trace reads the evaluating
    // bit of the frame below its own: either keeps the frame.
    const stack::Frame* f = stack::ctop();
    if (tracing || !f || !(f->header & stack::FRAME_EVALUATING)) [[unlikely]]
        return eval(block, true);
    check_machine_stack();
    Cell b = *block;
    Cell* base = stack::top;
    if (Unwind code = eval_block_into<true>(b, base)) return code;
    *stack::arg_base = *base;
    stack::top = stack::arg_base + 1;
    return UNWIND_NONE;
}

namespace {

// An interrupt asked for at a loop pass: the console's halt, as `halt`
// throws it (throw/name 'halt-request 'console), from a frame of its own
// that the throw drops.
[[gnu::noinline, gnu::cold]] Unwind halt_on_interrupt() {
    interrupt_requested = 0;
    const Cell name = word::load("throw");
    const Cell value = word::load("halt-request");
    const Cell catch_name = word::load("console");
    Cell* base = stack::mark(&name, stack::MARK_INTERP_NATIVE);
    base[0] = value;
    base[1] = catch_name;
    stack::top = base + 2;
    return stack::throw_value(UNWIND_THROW);
}

}  // namespace

KIV_SCALAR_STORES Unwind eval_pass(const Cell* block) {
    if (interrupt_requested) [[unlikely]]
        return halt_on_interrupt();
    if (tracing) [[unlikely]] {
        stack::reset();
        return eval(block, true);
    }
    // The call of the loop native checked the machine stack, at this same
    // depth; every deeper evaluation checks its own.
    Cell b = *block;
    Cell* base = stack::arg_base;
    Code c{b.w2, b.w1, b.w1, b.type()};
    PositionGuard guard(c);
    if (Unwind code = eval_each(c, base)) return code;
    stack::top = base + 1;
    KIV_TRACE(EV_EXIT, &c, base, nullptr);
    return UNWIND_NONE;
}

namespace {

// eval_next and eval_single: one expression from `index`, with or without
// the infix look-ahead after it.
Unwind eval_one(const Cell* block, uint32_t index, uint32_t* next, bool lookahead) {
    check_machine_stack();
    Cell b = *block;
    uint32_t n = cell_count(b.w2);
    if (index >= n) {
        stack::push(unset::cell());
        *next = n;
        return UNWIND_NONE;
    }
    Code c{b.w2, index, b.w1, b.type()};
    PositionGuard guard(c);
    stack::mark(&body_word(), stack::MARK_INTERP_NATIVE);
    stack::ctop()->saved_values = b.w2;  // keeps the block, as eval_in_frame does
    if (Unwind code = eval_expression(c, lookahead, false)) return code;
    stack::unwind();
    *next = c.pos;
    return UNWIND_NONE;
}

}  // namespace

Unwind eval_next(const Cell* block, uint32_t index, uint32_t* next) {
    return eval_one(block, index, next, true);
}

Unwind eval_single(const Cell* block, uint32_t index, uint32_t* next) {
    return eval_one(block, index, next, false);
}

namespace {

// The blocks of any and all found to hold an expression with no quick
// value: a loop's condition meets the same refusal on every pass.
RefusalMemo truth_block_refusals;

// `all [...]` or `any [...]` at `pos` (the word's value the native itself,
// no operator after the block) whose expressions, as far as the native
// would evaluate them, all have quick values: the native's result
// (eval_truth's), without its frame and call. Nothing in such a block can
// fail, run code or allocate. False, with nothing changed, otherwise.
[[gnu::noinline]] bool quick_truth_value(Cells cs, uint32_t pos, Cell* out, uint32_t* next) {
    if (pos + 1 >= cs.n || cs.at[pos].type() != TYPE_WORD || cs.at[pos + 1].type() != TYPE_BLOCK) return false;
    const Cell* fn = peek_value(cs.at + pos);
    if (!fn || fn->type() != TYPE_NATIVE || fn->w1 - natives::N_ANY > 1u || op_at(cs, pos + 2)) return false;
    const Cell* b = cs.at + pos + 1;
    if (truth_block_refusals.refused(b->w2, b->w1)) return false;
    const bool stop_on = fn->w1 == natives::N_ANY;
    const Cells inner = cells_of_node(b->w2);
    uint32_t p = b->w1;
    Cell last = none_value;
    while (p < inner.n) {
        if (!quick_run(inner, &p, &last, 1)) {
            truth_block_refusals.note(b->w2, b->w1);
            return false;
        }
        if (natives::lenient_true(&last) == stop_on) break;
    }
    *out = natives::lenient_true(&last) ? last : none_value;
    *next = pos + 2;
    return true;
}

}  // namespace

bool word_data(const Cell* word, Cell* out) {
    if (tracing || word->type() != TYPE_WORD) return false;
    const Cell* v = peek_value(word);
    if (!v || !is_plain(v->type())) return false;
    *out = *v;
    return true;
}

bool quick_value(const Cell* block, uint32_t index, Cell* out, uint32_t* next) {
    if (tracing) return false;
    Code c{block->w2, index, block->w1, block->type()};
    if (!quick_expression(c, out)) return quick_truth_value(cells_of_node(block->w2), index, out, next);
    *next = c.pos;
    return true;
}

// any's and all's memo: a value that needs no evaluation step (`x > 0`) is
// read by the quick reader; at one found to need evaluation (`select m k`)
// it is not tried again for a while.
static RefusalMemo truth_refusals;

KIV_SCALAR_STORES Unwind eval_truth(const Cell* block, bool stop_on, Cell* out) {
    const Cell b = *block;
    if (b.w1 >= cell_count(b.w2)) {
        *out = none_value;
        return UNWIND_NONE;
    }
    Cell last;
    Cell* mark = stack::top;
    Code c{b.w2, b.w1, b.w1, b.type()};
    // The position moves to `c` at the first evaluated expression (as
    // eval_next's guard moves it) and comes back on any way out.
    struct Restore {
        const Code* saved;
        ~Restore() { current_code = saved; }
    } restore{current_code};
    bool framed = false;
    do {
        if (!truth_refusals.refused(b.w2, c.pos)) {
            // The cell the quick value would be pushed to (eval_next's
            // caller pushes it first).
            if (mark + 1 >= stack::limit) [[unlikely]]
                stack::data_overflow(mark + 1);
            Cell v;
            if (quick_value(&b, c.pos, &v, &c.pos)) {
                last = v;
                if (natives::lenient_true(&v) == stop_on) break;
                continue;
            }
            truth_refusals.note(b.w2, c.pos);
        }
        if (!framed) {
            check_machine_stack();
            current_code = &c;
            stack::mark(&body_word(), stack::MARK_INTERP_NATIVE);
            stack::ctop()->saved_values = b.w2;  // keeps the block, as eval_in_frame does
            framed = true;
        } else {
            stack::top = mark;
        }
        c.expr = c.pos;
        if (Unwind code = eval_expression(c, true, false)) return code;
        last = *mark;
        if (natives::lenient_true(&last) == stop_on) break;
    } while (c.pos < cell_count(b.w2));
    if (framed) stack::unwind_own();
    stack::top = mark;
    *out = natives::lenient_true(&last) ? last : none_value;
    return UNWIND_NONE;
}

namespace {
// The body of a function! that C++ code calls (call_pushed: comparators,
// apply), its frame open over the arguments from `args`: answered as a
// call from code answers it, by its compact form or as a quick body, its
// value into args[0]. Neither can fail or run other code, so the frame is
// not seen. False, with nothing changed but the counts those keep, when
// the body must be evaluated.
bool pushed_body_answered(const Cell& fn, Cell* args) {
    Cell* cells = buffer_of(fn.w3)->head_cell();
    const Cell body = cells[function::CELL_BODY];
    Cell* code = cells + function::CELL_CODE;
    if (body.type() != TYPE_BLOCK || (fn.header & (header::FUNC_NO_TRACE | header::FUNC_TRACE)) ||
        code->type() == TYPE_INTEGER)
        return false;
    // A body the quick path has refused (word 2 of its unset code cell
    // counts the refusals) that has a compact form the interpreter does not
    // enter: run in the form, cheaper than its evaluation for the many
    // calls native code makes.
    const Cell* v = nullptr;
    if (code->type() == TYPE_UNSET && code->w2 && cells[function::CELL_EXTRA].type() == TYPE_HANDLE) {
        if (pure::run(fn, args, true))
            v = stack::top - 1;
        else  // (making or checking the form may allocate, and a collection move the cells)
            code = buffer_of(fn.w3)->head_cell() + function::CELL_CODE;
    }
    if (!v) v = answered_body(fn, body, code, args, true, true);
    if (!v) return false;
    args[0] = *v;
    return true;
}
}  // namespace

Unwind call_pushed(const Cell* name_in, const Cell* fn_in, Cell* args, bool with_refinements) {
    // Called from C++ code (apply, comparators, ports), which may not pass
    // the codes of what it runs on: errors raised under it stay exceptions.
    if (stack::errors_as_codes) [[unlikely]] {
        stack::ErrorCodes scope(false);
        return call_pushed(name_in, fn_in, args, with_refinements);
    }
    check_machine_stack();
    Cell fn = source_of(fn_in);
    Cell name = name_in ? *name_in : anon_word();
    uint32_t type = fn.type();
    if (!is_callable(type)) {
        fire({"script", "invalid-arg"}, fn);
    }
    Off spec = typed_spec(&fn);
    SpecHeader h = *spec_header(spec);
    bool func = type == TYPE_FUNCTION;
    uint32_t given = uint32_t(stack::top - args);
    if (given < h.fixed) fire({"script", "no-arg"}, name, word::unbound(spec_entry(spec, given).symbol));
    for (uint32_t i = 0; i < h.fixed; ++i) check_type(name, spec_entry(spec, i), args + i);

    int32_t small_refs[32];
    std::vector<int32_t> big_refs;
    int32_t* refs = small_refs;
    if (h.refinements > 32) {
        big_refs.resize(h.refinements);
        refs = big_refs.data();
    }
    uint32_t full = h.fixed + h.refinements + h.ref_args;  // function layout without locals
    if (!with_refinements) {
        stack::top = args + h.fixed;
        for (uint32_t r = 0; r < h.refinements; ++r) {
            refs[r] = -1;
            SpecEntry re = spec_entry(spec, ref_entry_index(spec, r));
            if (func) stack::push(false_value);
            for (uint32_t k = 0; k < re.nargs; ++k) stack::push(none_value);
        }
    } else {
        if (given < full) {
            // The first missing cell names the argument (or refinement) lacking.
            uint32_t missing = given;
            uint32_t sym = 0;
            for (uint32_t i = 0; i < h.entries; ++i) {
                SpecEntry e = spec_entry(spec, i);
                if (e.fpos == missing) sym = e.symbol;
            }
            fire({"script", "no-arg"}, name, word::unbound(sym));
        }
        stack::top = args + full;
        // Refinement flags decide; arguments of absent refinements become none.
        for (uint32_t r = 0; r < h.refinements; ++r) {
            uint32_t idx = ref_entry_index(spec, r);
            SpecEntry re = spec_entry(spec, idx);
            bool active = natives::lenient_true(args + re.fpos);
            refs[r] = active ? int32_t(re.npos) : -1;
            if (func) args[re.fpos] = logic::cell(active);
            for (uint32_t k = 0; k < re.nargs; ++k) {
                SpecEntry ae = spec_entry(spec, idx + 1 + k);
                if (active) {
                    check_type(name, ae, args + ae.fpos);
                } else {
                    args[ae.fpos] = none_value;
                }
            }
        }
        if (!func) {
            // Natives take their refinement arguments without the flags:
            // close the gaps in specification order.
            for (uint32_t r = 0; r < h.refinements; ++r) {
                uint32_t idx = ref_entry_index(spec, r);
                SpecEntry re = spec_entry(spec, idx);
                for (uint32_t k = 0; k < re.nargs; ++k) {
                    SpecEntry ae = spec_entry(spec, idx + 1 + k);
                    args[ae.npos] = args[ae.fpos];
                }
            }
            stack::top = args + h.fixed + h.ref_args;
        }
    }
    if (func && h.locals) function::push_absent_refinement(int32_t(h.locals));

    Cell* end = stack::top;
    stack::top = args;
    if (func) {
        stack::mark_func(&name, fn.w1);
    } else {
        stack::mark_native(&name);
    }
    stack::top = end;

    Unwind code;
    switch (type) {
        case TYPE_FUNCTION:
            if (!tracing && pushed_body_answered(fn, args)) {
                stack::unwind_func();
                break;
            }
            if ((code = run_body(fn, name))) return code;
            stack::unwind_func();
            break;
        case TYPE_ROUTINE:
            if ((code = call_routine(fn))) return code;
            stack::unwind();
            break;
        default:
            if ((code = run_native(fn, refs))) return code;
            stack::unwind();
            break;
    }
    return UNWIND_NONE;
}

namespace {
// A function called again and again by native code (a sort's comparator)
// with its fixed arguments in place from `args`, no refinement: when its
// body is a quick one and each argument of a type it accepts, answered as
// a quick call answers it, its value in args[0] and the data top after
// it, without the frame (nothing in a quick body can fail, run code or
// read the frames). False, with nothing changed but the refusal counts
// quick calls keep, for any other.
bool quick_pushed_again(const Cell& fn, Cell* args, uint32_t given) {
    Off spec;
    bool fresh;
    Cell* cells = quick_callee(fn, &spec, &fresh);
    if (!cells) return false;
    const SpecHeader* hp = spec_header(spec);
    if (hp->refinements || hp->fixed != given) return false;
    for (uint32_t i = 0; i < given; ++i)
        if (!quick_argument(spec, i, args[i])) return false;
    Cell v;
    if (!quick_callee_call(fn, cells[function::CELL_BODY], cells + function::CELL_CODE, fresh, args, &v, hp->locals, 0))
        return false;
    args[0] = v;
    stack::top = args + 1;
    return true;
}
}  // namespace

Unwind call_pushed_again(const Cell* fn_in, Cell* args, CallRepeat* r) {
    const uint32_t given = uint32_t(stack::top - args);
    if (r->key_state != 2 && !tracing && given == 2) {
        // (a call made after one the comparator left to it may have run
        // any code: the calls go on as calls)
        if (r->key_state == 0) find_key_comparator(*fn_in, r);
        const Cell& k = r->key_function;
        if (r->key_state == 1 && k.header == fn_in->header && k.w1 == fn_in->w1 && k.w2 == fn_in->w2 &&
            k.w3 == fn_in->w3) {
            Cell v;
            if (key_compare(*r, args, &v)) {
                args[0] = v;
                stack::top = args + 1;
                return UNWIND_NONE;
            }
        }
        r->key_state = 2;
    }
    if (!r->form && !tracing && fn_in->type() == TYPE_FUNCTION && quick_pushed_again(*fn_in, args, given))
        return UNWIND_NONE;
    if (r->form && !tracing && !stack::errors_as_codes && fn_in->type() == TYPE_FUNCTION && given >= r->fixed &&
        stack::frames_top < stack::frames_limit && uint64_t(stack::limit - args) > uint64_t(r->fixed) + r->locals + 1) {
        // The run of the armed form, without the frame call_pushed would
        // open: a form that serves a repeated call calls no function, runs
        // no Kiv code and lets no error out (an abandoned run leaves the
        // call to the interpreter, below), so nothing during it reads the
        // frames. The frame and its /local cells would have fitted (tested
        // above): the run succeeds only where the call would not overflow.
        const Cell fn = *fn_in;
        check_machine_stack();
        stack::top = args + r->fixed;
        if (pure::run_repeat(fn, args, r)) {
            args[0] = *(stack::top - 1);
            stack::top = args + 1;
            return UNWIND_NONE;
        }
        // Not served (nothing changed): the call made as any other.
        stack::top = args + given;
    }
    r->entries_stamp = 0;  // the call runs code: what a run met is met afresh
    const uint64_t before = pure::served_serial();
    if (Unwind code = call_pushed(nullptr, fn_in, args, false)) {
        r->form = nullptr;
        return code;
    }
    if (fn_in->type() == TYPE_FUNCTION && pure::note_served(*fn_in, args, before, r)) {
        Off spec = typed_spec(fn_in);
        const SpecHeader h = *spec_header(spec);
        if (h.refinements || h.fixed > given) {
            r->form = nullptr;
        } else {
            r->fixed = h.fixed;
            r->locals = h.locals;
        }
    }
    return UNWIND_NONE;
}

Unwind run_function(const Cell* fn, Off) {
    Cell f = *fn;
    // Called from C++ code (object hooks): errors under it stay exceptions.
    return stack::without_error_codes([&] { return run_body(f, anon_word()); });
}

void check_argument(const Cell* fn_in, const Cell* name, uint32_t index, const Cell* value) {
    Cell fn = source_of(fn_in);
    if (!is_callable(fn.type())) return;
    Off spec = typed_spec(&fn);
    if (index >= spec_header(spec)->fixed) return;
    check_type(name ? *name : anon_word(), spec_entry(spec, index), value);
}

Cell current_position() {
    if (!current_code) return none::cell();
    return Cell{current_code->type, current_code->expr, current_code->node, 0};
}

}  // namespace kiv::interpreter
