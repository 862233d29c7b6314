/*
 * Implements the integer! datatype: conversions to and from other values, arithmetic and bitwise
 * math, rounding, powers, comparison, text forms and random numbers, all installed as action
 * entries by init. Most actions work in place on the argument base of the stack, reading the
 * 32-bit value from word 2 and writing the result back there. do_math dispatches on the right
 * operand's type. integer! and char! go through do_math_op, which promotes an overflowing or
 * inexact result to float!. Other number types are handed to their own actions through
 * detail::call_math_action, after swapping the operands where that type must sit on the left.
 */
#include "datatypes/integer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "datatypes/action_dispatch.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/base_codecs.h"
#include "runtime/error.h"
#include "runtime/number_scan.h"
#include "runtime/random.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::integer {

namespace {

// Raises math overflow and never returns, so callers need no value after calling it.
[[noreturn]] void overflow() {
    fire({"math", "overflow"});
}

// Maps a math operation code to the action slot that implements it in another type's table; any
// other code gives 0, which call_math_action turns into internal not-done.
uint32_t slot_of(int32_t op) {
    switch (op) {
        case OP_ADD:
            return ACT_ADD;
        case OP_SUB:
            return ACT_SUBTRACT;
        case OP_MUL:
            return ACT_MULTIPLY;
        case OP_DIV:
            return ACT_DIVIDE;
        case OP_REM:
            return ACT_REMAINDER;
        case OP_OR:
            return ACT_OR_T;
        case OP_AND:
            return ACT_AND_T;
        case OP_XOR:
            return ACT_XOR_T;
        default:
            return 0;
    }
}

// Conversion of a time! spec: seconds + 0.5 truncated toward zero.
int32_t from_seconds(double s) {
    // Adding 0.5 before truncating rounds positive halves up but moves negatives toward zero: 2.6
    // gives 3.1 and then 3, while -2.6 gives -2.1 and then -2.
    double t = std::trunc(s + 0.5);
    // Written as a negated range test so that NaN, which fails every comparison, also raises
    // type-limit instead of reaching the cast.
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        fire({"script", "type-limit"}, datatype::cell(TYPE_INTEGER));
    return static_cast<int32_t>(t);
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------

Cell* push(int32_t v) {
    Cell* c = stack::push_slot();
    *c = cell(v);
    return c;
}

// Replaces the whole return slot, header included, so whatever type it held is lost.
Cell* box(int32_t v) {
    *stack::arg_base = cell(v);
    return stack::arg_base;
}

Cell* make_in(const Cell* block, int32_t v) {
    Cell* c = block_alloc_tail(block);
    *c = cell(v);
    return c;
}

// Reads word 2 without checking the slot's type; get_any_star below is the checked variant.
int32_t get_star() {
    return get(stack::arg_base);
}
int32_t get_any_star() {
    return stack::arg_base->type() == TYPE_INTEGER ? get(stack::arg_base) : 0;
}

int32_t abs_checked(int32_t v) {
    // -2147483648 is tested first because its negation has no int32 value.
    if (v == INT32_MIN) overflow();
    return v < 0 ? -v : v;
}

const char* form_signed(int32_t v) {
    // 12 bytes hold the longest text, -2147483648 (11 characters), plus its NUL; the buffer is
    // shared by all calls, so a second call overwrites the text the first returned.
    static char buffer[12];
    form_signed_r(v, buffer);
    return buffer;
}

// ---- Math ----------------------------------------------------------------------------

int32_t do_math_op(int32_t left, int32_t right, int32_t op, Cell* result) {
    int32_t r = 0;
    switch (op) {
        case OP_ADD:
        case OP_SUB:
        case OP_MUL: {
            // The checked builtins store the wrapped result in r and return true when it did not
            // fit, so the test and the arithmetic happen in one step.
            bool over = op == OP_ADD   ? __builtin_add_overflow(left, right, &r)
                        : op == OP_SUB ? __builtin_sub_overflow(left, right, &r)
                                       : __builtin_mul_overflow(left, right, &r);
            if (over) {
                if (!result) overflow();
                // Both operands widen to double before the operation is redone, so 65536 * 65536
                // gives 4294967296.0 instead of wrapping to 0.
                double l = left, rr = right;
                float_::make_at(result, op == OP_ADD ? l + rr : op == OP_SUB ? l - rr : l * rr);
                return 0;
            }
            break;
        }
        case OP_AND:
            r = left & right;
            break;
        case OP_OR:
            r = left | right;
            break;
        case OP_XOR:
            r = left ^ right;
            break;
        case OP_DIV:
        case OP_REM:
            // Checked before the overflow test so a zero divisor always raises zero-divide,
            // whatever the dividend.
            if (right == 0) fire({"math", "zero-divide"});
            // The quotient 2147483648 has no int32 value; this raises for remainder as well as
            // divide.
            if (left == INT32_MIN && right == -1) overflow();
            if (op == OP_REM) {
                // % truncates toward zero, so the remainder takes the dividend's sign: -7 rem 2 is
                // -1.
                r = left % right;
            } else if (result && left % right != 0) {
                float_::make_at(result, static_cast<double>(left) / static_cast<double>(right));
                return 0;
            } else {
                r = left / right;
            }
            break;
        default:
            fire({"internal", "not-done"});
    }
    // The promoting paths returned above, so only an integer result reaches this store.
    if (result) result->w2 = static_cast<uint32_t>(r);
    return r;
}

// integer op value, where the value's type does the work: the integer goes
// right and the value left, for that type's action.
inline void swap_operands(Cell* left, Cell* right) {
    // The integer is read before copy_cell overwrites left, then written whole into right as a
    // plain integer!.
    const int32_t lv = get(left);
    copy_cell(right, left);
    *right = cell(lv);
}

Cell* do_math(int32_t op) {
    Cell* left = stack::arg_base;
    Cell* right = left + 1;
    const uint32_t rt = right->type();
    switch (rt) {
        case TYPE_INTEGER:
        case TYPE_CHAR:
            // A char! right operand is used by its code value; left keeps integer! unless
            // do_math_op promotes it to float!.
            do_math_op(get(left), get(right), op, left);
            return left;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            return float_::do_math(op);
        case TYPE_MONEY:
        case TYPE_VECTOR:
            detail::call_math_action(rt, op);
            return left;
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D: {
            // Dividing an integer by a pair or point is refused before the operands are swapped.
            if (op == OP_DIV)
                fire({"script", "not-related"}, detail::word_named("divide"), datatype::cell(TYPE_INTEGER));
            swap_operands(left, right);
            if (op == OP_SUB) {
                // 1 - p is computed as (-p) + 1.
                auto neg = datatype::lookup<ACT_NEGATE>(rt);
                if (!neg) fire({"internal", "not-done"});
                neg(left);
                op = OP_ADD;
            }
            detail::call_math_action(rt, op);
            return left;
        }
        case TYPE_TUPLE: {
            // Subtract and divide are refused; the other operations run with the tuple as left
            // operand.
            if (op == OP_SUB || op == OP_DIV)
                fire({"script", "not-related"}, detail::word_named(detail::op_name(op)),
                     datatype::cell(TYPE_INTEGER));
            swap_operands(left, right);
            detail::call_math_action(rt, op);
            return left;
        }
        case TYPE_DATE: {
            // Only add is accepted for a date!, which then runs with the date on the left.
            if (op != OP_ADD)
                fire({"script", "not-related"}, detail::word_named(detail::op_name(op)),
                     datatype::cell(TYPE_INTEGER));
            swap_operands(left, right);
            detail::call_math_action(rt, op);
            return left;
        }
        default:
            fire({"script", "invalid-type"}, datatype::cell(rt));
    }
}


void absolute() {
    Cell* v = stack::arg_base;
    // Works in place on the argument base; -2147483648 raises overflow through abs_checked instead
    // of staying negative.
    v->w2 = static_cast<uint32_t>(abs_checked(get(v)));
}

void negate(Cell* value) {
    int32_t v = get(value);
    if (v == INT32_MIN) overflow();
    value->w2 = static_cast<uint32_t>(-v);
}

Cell* complement(Cell* value) {
    // Bitwise not of the stored bits: 5 becomes -6 and -1 becomes 0.
    value->w2 = ~value->w2;
    return value;
}

bool even_q(Cell* value) {
    // The low bit decides parity for negatives too, since two's complement -3 ends in a 1 bit.
    return (value->w2 & 1u) == 0;
}
bool odd_q(Cell* value) {
    return (value->w2 & 1u) != 0;
}

void power() {
    Cell* base = stack::arg_base;
    Cell* exponent = base + 1;
    const uint32_t et = exponent->type();
    // Any exponent type other than integer! or float! raises expect-arg naming exponent.
    if (et != TYPE_INTEGER && et != TYPE_FLOAT)
        fire({"script", "expect-arg"}, detail::caller_word(), datatype::cell(et),
             detail::word_named("exponent"));
    if (et == TYPE_INTEGER && get(exponent) >= 0) {
        int32_t b = get(base);
        int32_t e = get(exponent);
        int32_t r = 1;
        bool fits = true;
        // Square-and-multiply over the exponent's bits: for 3 ** 5 (binary 101), r becomes 3, b
        // squares to 9 and then 81, and r becomes 3 * 81 = 243. A zero exponent skips the loop, so
        // r stays 1.
        while (e != 0) {
            if ((e & 1) && __builtin_mul_overflow(r, b, &r)) {
                fits = false;
                break;
            }
            e >>= 1;
            // The square is skipped once no bits remain, so 46341 ** 1 returns 46341 although
            // 46341 squared would overflow.
            if (e != 0 && __builtin_mul_overflow(b, b, &b)) {
                fits = false;
                break;
            }
        }
        // On overflow the fallback below rereads the cell, so the partly squared b and r are
        // discarded.
        if (fits) {
            base->w2 = static_cast<uint32_t>(r);
            return;
        }
    }
    // A float exponent, a negative one, or a result beyond 32 bits.
    float_::make_at(base, static_cast<double>(get(base)));
    float_::power();
}

void round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
           bool half_ceiling) {
    if (scale && scale->type() == TYPE_MONEY)
        fire({"script", "not-related"}, detail::caller_word(), datatype::cell(TYPE_MONEY));
    const int32_t v = get(value);
    if (v == INT32_MIN) return;
    // Any non-integer scale hands over to float! rounding, turning the value cell into float!
    // first.
    if (scale && scale->type() != TYPE_INTEGER) {
        float_::make_at(value, static_cast<double>(v));
        float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
        return;
    }
    // The scale's sign is dropped, so -5 rounds like 5; the arithmetic runs in 64 bits so a + d
    // cannot wrap.
    const int64_t s = scale ? abs_checked(get(scale)) : 1;
    const int64_t a = v < 0 ? -int64_t(v) : int64_t(v);
    // A zero scale, or a value already a multiple of it, leaves the value unchanged.
    if (s == 0 || a % s == 0) return;
    // r is the distance to the multiple nearer zero and d the distance to the one farther out: v =
    // 17, s = 5 gives r = 2, d = 3, toward 15 and away 20; v = -17 gives toward -15 and away -20.
    const int64_t r = a % s;
    const int64_t d = s - r;
    const int64_t up = a + d;
    auto toward = [&] { return v > 0 ? a - r : r - a; };
    auto away = [&] {
        // Only rounding away can leave 32 bits: 2147483647 with scale 10 gives up = 2147483650 and
        // raises overflow.
        if (up > INT32_MAX) overflow();
        return v > 0 ? up : -up;
    };
    int64_t result;
    // down, floor and ceiling decide outright; otherwise the nearer multiple wins, and even,
    // half_down and half_ceiling only choose on an exact tie, where the default goes away from
    // zero.
    if (down) {
        result = toward();
    } else if (floor) {
        result = v > 0 ? toward() : away();
    } else if (ceiling) {
        if (up > INT32_MAX) overflow();
        result = v < 0 ? toward() : away();
    } else if (r < d) {
        result = toward();
    } else if (r > d) {
        result = away();
    } else if (even) {
        // On a tie the quotient's parity picks the even multiple: 15 by 10 has quotient 1 and goes
        // to 20, and 25 by 10 has quotient 2 and also goes to 20.
        result = ((a / s) % 2 == 0) ? toward() : away();
    } else if (half_down) {
        result = toward();
    } else if (half_ceiling) {
        // A negative tie goes toward zero, so -15 by 10 gives -10 while 15 gives 20.
        result = v < 0 ? toward() : away();
    } else {
        result = away();
    }
    value->w2 = static_cast<uint32_t>(static_cast<int32_t>(result));
}

// ---- Conversions ---------------------------------------------------------------------

bool from_text(const Cell* text, int32_t* out) {
    int error = 0;
    const detail::TextView t = detail::text_of(text);
    *out = number::scan_integer(t.data, t.count, t.unit, &error);
    return error == 0;
}

Outcome to(Cell* proto, Cell* spec, uint32_t /*type*/) {
    int32_t v = 0;
    const uint32_t st = spec->type();
    switch (st) {
        case TYPE_INTEGER:
        case TYPE_CHAR:
            v = get(spec);
            break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double d = float_::get(spec);
            // The negated range test also sends NaN to type-limit; the cast below truncates toward
            // zero, 3.9 giving 3 and -3.9 giving -3, unlike time! which goes through from_seconds.
            if (!(d >= -2147483648.0 && d <= 2147483647.0))
                return stack::fired({"script", "type-limit"}, datatype::cell(TYPE_INTEGER));
            v = static_cast<int32_t>(d);
            break;
        }
        case TYPE_TIME:
            v = from_seconds(float_::get(spec));
            break;
        case TYPE_BINARY: {
            detail::TextView t = detail::text_of(spec);
            // At most the first four bytes count, read big-endian: #{0102} gives 258, #{FFFFFFFF}
            // gives -1, and an empty binary gives 0.
            uint32_t n = t.count < 4 ? t.count : 4;
            uint32_t u = 0;
            for (uint32_t i = 0; i < n; ++i) u = (u << 8) | t.data[i];
            v = static_cast<int32_t>(u);
            break;
        }
        case TYPE_ISSUE: {
            // The name read as at most 8 hexadecimal digits.
            const uint8_t* name = reinterpret_cast<const uint8_t*>(symbol::name(spec->w2));
            const uint32_t n = symbol::name_length(spec->w2);
            // An empty name, or one longer than 8 digits, cannot fill 32 bits and is invalid data;
            // eight digits can set the sign bit, so FFFFFFFF gives -1.
            if (n == 0 || n > 8) return stack::fired({"script", "invalid-data"}, *spec);
            uint32_t u = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const int d = base_codecs::hex_digit(name[i]);
                if (d < 0) return stack::fired({"script", "invalid-data"}, *spec);
                u = (u << 4) | uint32_t(d);
            }
            v = static_cast<int32_t>(u);
            break;
        }
        case TYPE_MONEY:
            v = money::to_integer(spec);
            break;
        case TYPE_DATE: {
            // Unix time; dates from 2038-01-19 on do not fit 32 bits.
            const double s = std::trunc(date::unix_seconds(spec) + 0.5);
            if (!(s >= -2147483648.0 && s <= 2147483647.0)) overflow();
            v = static_cast<int32_t>(s);
            break;
        }
        default:
            // Any string type is parsed by from_text; every other type, and text that is no
            // integer, reports bad_to_arg.
            if (!is_any_string(st) || !from_text(spec, &v)) return datatype::bad_to_arg(TYPE_INTEGER, *spec);
    }
    *proto = cell(v);
    return proto;
}

Outcome make(Cell* proto, Cell* spec, uint32_t type) {
    if (spec->type() == TYPE_LOGIC) {
        *proto = cell(spec->w1 != 0 ? 1 : 0);
        return proto;
    }
    return to(proto, spec, type);
}

// ---- Other actions -------------------------------------------------------------------

Unwind random(Cell* value, bool seed, bool secure, bool /*only*/) {
    // With seed, the value's 32 bits seed the generator and the result is unset instead of a
    // number.
    if (seed) {
        random::seed(value->w2);
        *value = unset::cell();
        return UNWIND_NONE;
    }
    value->w2 = static_cast<uint32_t>(random::int_(get(value), secure));
    return UNWIND_NONE;
}

int32_t form(Cell* value, Cell* out, Cell* /*part*/, int32_t budget) {
    char buf[12];
    // Digits go into a local buffer first, then are appended as Latin-1 text; the budget shrinks
    // by the characters written.
    int n = form_signed_r(get(value), buf);
    string::append_latin1(out, buf, uint32_t(n));
    return budget - n;
}

int32_t mold(Cell* value, Cell* out, bool, bool, bool, Cell* part, int32_t budget, int32_t) {
    return form(value, out, part, budget);
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    const uint32_t ot = other->type();
    // Strict equality and find refuse any other type, char! and float! included, and report 1 (not
    // equal) before any conversion.
    if ((op == COMP_STRICT_EQUAL || op == COMP_FIND) && ot != TYPE_INTEGER) return 1;
    switch (ot) {
        case TYPE_INTEGER:
        case TYPE_CHAR: {
            int32_t a = get(value), b = get(other);
            // Comparing instead of subtracting keeps -2147483648 against 1 from overflowing while
            // still giving -1, 0 or 1.
            return (a > b) - (a < b);
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            // The integer widens to double and its own type is passed along, so the float!
            // comparison decides.
            return float_::compare_numbers(value->type(), static_cast<double>(get(value)), ot,
                                           float_::get(other), op);
        case TYPE_MONEY:
            return money::compare_number(value, other, op);
        default:
            return NOT_COMPARABLE;
    }
}

// ---- Shared helpers ------------------------------------------------------------------

namespace detail {

uint32_t TextView::at(uint32_t i) const {
    return read_unit(data + size_t(i) * unit, unit);
}

TextView text_of(const Cell* series) {
    const SeriesBuffer* b = buffer_of(series->w2);
    // A buffer reporting unit 0 is read as bytes, which also keeps the division below from
    // dividing by zero.
    const uint32_t unit = b->unit() ? b->unit() : 1;
    const uint32_t total = b->byte_count() / unit;
    const uint32_t index = series->w1;
    // An index at or past the tail gives an empty view at the head instead of a pointer beyond the
    // data.
    if (index >= total) return TextView{b->head_ptr(), unit, 0};
    return TextView{b->head_ptr() + size_t(index) * unit, unit, total - index};
}

Cell caller_word() {
    return word::caller();
}

Cell word_named(const char* name) {
    return word::load(name);
}

const char* op_name(int32_t op) {
    switch (op) {
        case OP_ADD:
            return "add";
        case OP_SUB:
            return "subtract";
        case OP_MUL:
            return "multiply";
        case OP_DIV:
            return "divide";
        case OP_REM:
            return "remainder";
        case OP_OR:
            return "or~";
        case OP_AND:
            return "and~";
        case OP_XOR:
            return "xor~";
        default:
            return "math";
    }
}

void call_math_action(uint32_t type, int32_t op) {
    const uint32_t slot = slot_of(op);
    // A zero slot, or a type with no entry for it, leaves f null and raises internal not-done.
    auto f = slot ? entry_as<action::StackOp>(datatype::lookup(type, slot), slot) : nullptr;
    if (!f) fire({"internal", "not-done"});
    // The math actions run no Kiv code (no port! has them).
    if (Unwind code = f()) [[unlikely]]
        actions::unexpected_unwind(code);
}

}  // namespace detail

// ---- Registration --------------------------------------------------------------------

void init() {
    datatype::Registration r = datatype::blank(TYPE_INTEGER, 0, "integer!");
    r.set<ACT_MAKE>(make);
    r.set<ACT_RANDOM>(random);
    r.set<ACT_TO>(to);
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_COMPARE>(compare);
    // absolute and power return void and take their operands from the stack, so they are wrapped
    // in no_unwind.
    r.set<ACT_ABSOLUTE>(no_unwind<absolute>);
    // Arithmetic and bitwise actions share do_math, which tells them apart by operation code.
    r.set_arithmetic<do_math>();
    r.set<ACT_NEGATE>(negate);
    r.set<ACT_POWER>(no_unwind<power>);
    r.set<ACT_ROUND>(round);
    r.set<ACT_EVEN_Q>(even_q);
    r.set<ACT_ODD_Q>(odd_q);
    r.set_bitwise<do_math>();
    r.set<ACT_COMPLEMENT>(complement);
    datatype::register_type(r);
}

}  // namespace kiv::integer
