// Natives that compute on numbers: the sign tests, max and min, shift,
// to-hex, the trigonometric and logarithmic natives and square-root. Each
// computes in its result slot (the first argument's cell) and retypes it.
#include <cmath>
#include <cstring>

#include "datatypes/action_dispatch.h"
#include "datatypes/actions.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/natives.h"
#include "runtime/error.h"
#include "runtime/stack.h"

namespace kiv::natives {

namespace {

// Used both to convert between degrees and radians and, in trig, to spot an angle that lands
// exactly on plus or minus PI/2.
constexpr double PI = 3.141592653589793;

// Leaves the result slot as it is and the data top just above it.
Unwind done() {
    // Only the result slot stays live; the argument cells above it are dropped by moving the data
    // top down to just past it.
    stack::top = stack::arg_base + 1;
    return UNWIND_NONE;
}

Unwind put(const Cell& result) {
    *stack::arg_base = result;
    return done();
}

// Raises expect-arg naming the calling word, the datatype of the value and the argument's word; it
// never returns, so sign_of's default case needs no return value.
[[noreturn]] void wrong_type(const Cell* v, const char* arg) {
    fire({"script", "expect-arg"}, word::caller(), datatype::cell(v->type()), series::arg_word(arg));
}

bool is_float_like(uint32_t t) {
    return t == TYPE_FLOAT || t == TYPE_PERCENT;
}

// -1, 0 or 1 for the numbers the sign tests take; NaN is 0.
int32_t sign_of(const Cell* v) {
    switch (v->type()) {
        case TYPE_MONEY:
            return money::sign(v);
        case TYPE_INTEGER:
            return integer::sign(integer::get(v));
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME: {
            const double d = v->get_f64();
            // Each comparison gives 0 or 1, so -2.5 gives 0 - 1 = -1; NaN fails both comparisons.
            return (d > 0.0) - (d < 0.0);
        }
        default:
            wrong_type(v, "number");
    }
}

// The argument as a double: an integer converted, a float, percent or time
// read as it is.
double to_double(const Cell* v) {
    return v->type() == TYPE_INTEGER ? double(integer::get(v)) : v->get_f64();
}

// ---- max and min ---------------------------------------------------------------------------

// The point rule on one component.
float pick_component(float a, float b, bool max) {
    // A NaN in either operand wins: b != b holds only for a NaN b, and a NaN a fails both
    // comparisons below, so a is returned.
    if (b != b) return b;
    // On a tie a is kept.
    return (max ? a < b : a > b) ? b : a;
}

int32_t pick_int(int32_t a, int32_t b, bool max) {
    return max ? (a < b ? b : a) : (a > b ? b : a);
}

// A number as a 32-bit float (integer converted, double rounded).
float to_single(const Cell* v) {
    return float(to_double(v));
}

// Combines the compound value `a` with `b` in place (pair!, point2D!,
// point3D!, tuple! first); false when the pair of types has no such rule.
bool combine(Cell* a, Cell* b, bool max) {
    const uint32_t ta = a->type(), tb = b->type();
    const bool b_number = tb == TYPE_INTEGER || tb == TYPE_FLOAT;
    if (ta == TYPE_PAIR) {
        // A float against a pair is truncated to an integer when it fits in 32 bits, so max 1x5
        // 3.7 works as max 1x5 3 and gives 3x5.
        if (tb == TYPE_FLOAT) {
            const double d = b->get_f64();
            // A float that cannot become an integer (NaN, infinite or out of range) turns b into a
            // point2D; the recursion then takes the point2D branch, which converts the pair to
            // floats, so the result is a point2D.
            if (std::isnan(d) || std::isinf(d) || d > 2147483647.0 || d < -2147483648.0) {
                *b = point::make2(float(d), float(d));
                return combine(a, b, max);
            }
            *b = integer::cell(int32_t(d));
        }
        if (b->type() == TYPE_INTEGER) {
            const int32_t n = integer::get(b);
            *a = pair::make(pick_int(pair::x_of(a), n, max), pick_int(pair::y_of(a), n, max));
            return true;
        }
        if (tb == TYPE_PAIR) {
            *a = pair::make(pick_int(pair::x_of(a), pair::x_of(b), max),
                            pick_int(pair::y_of(a), pair::y_of(b), max));
            return true;
        }
        if (tb == TYPE_POINT2D) {
            *a = point::make2(float(pair::x_of(a)), float(pair::y_of(a)));
            return combine(a, b, max);
        }
        // No rule for this pair of types; max_min then falls back to a plain comparison.
        return false;
    }
    if (ta == TYPE_POINT2D || ta == TYPE_POINT3D) {
        const int n = ta == TYPE_POINT2D ? 2 : 3;
        float other[3];
        // A number is spread over every coordinate; for a point2D only the first two are read.
        if (b_number) {
            other[0] = other[1] = other[2] = to_single(b);
        } else if (tb == ta) {
            for (int i = 0; i < n; ++i) other[i] = point::coord(b, i);
        } else if (ta == TYPE_POINT2D && tb == TYPE_PAIR) {
            other[0] = float(pair::x_of(b));
            other[1] = float(pair::y_of(b));
        } else {
            return false;
        }
        float c[3];
        for (int i = 0; i < n; ++i) c[i] = pick_component(point::coord(a, i), other[i], max);
        *a = n == 2 ? point::make2(c[0], c[1]) : point::make3(c[0], c[1], c[2]);
        return true;
    }
    if (ta == TYPE_TUPLE) {
        uint8_t bytes[12], other[12];
        tuple::get_bytes(a, bytes);
        const uint32_t length = tuple::length(a);
        if (b_number) {
            int32_t n;
            if (tb == TYPE_FLOAT) {
                const double d = b->get_f64();
                // The range test also fails for NaN and raises type-limit; a value such as
                // -2147483648.9 passes and truncates to -2147483648.
                if (!(d < 2147483648.0 && d > -2147483649.0))
                    fire({"script", "type-limit"}, datatype::cell(TYPE_INTEGER));
                n = int32_t(d);
            } else {
                n = integer::get(b);
            }
            // The number is clamped to a byte and fills every position, so max 1.200.3 300 works
            // with 255 and gives 255.255.255.
            const uint8_t byte = uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
            std::memset(other, byte, sizeof other);
        } else if (tb == TYPE_TUPLE && tuple::length(b) == length) {
            tuple::get_bytes(b, other);
        } else {
            return false;
        }
        // Byte by byte over a's length: max 1.200.3 100 gives 100.200.100.
        for (uint32_t i = 0; i < length; ++i)
            bytes[i] = uint8_t(pick_int(bytes[i], other[i], max));
        *a = tuple::make(bytes, length);
        return true;
    }
    return false;
}

bool is_compound(uint32_t t) {
    return t == TYPE_PAIR || t == TYPE_POINT2D || t == TYPE_POINT3D || t == TYPE_TUPLE;
}

Unwind max_min(bool max) {
    Cell* a = stack::arg_base;
    Cell* b = a + 1;
    const uint32_t ta = a->type(), tb = b->type();
    const bool a_number = ta == TYPE_INTEGER || is_float_like(ta);
    const bool b_number = tb == TYPE_INTEGER || is_float_like(tb);
    // NaN wins over every number, for both natives.
    if (is_float_like(ta) && std::isnan(a->get_f64()) && b_number) return done();
    // A NaN in b is copied into the result slot; against a non-number the NaN goes on to the later
    // steps instead.
    if (is_float_like(tb) && std::isnan(b->get_f64()) && a_number) return put(*b);
    // The compound value first: max 3 1x5 is max 1x5 3.
    if (is_compound(tb) && (ta == TYPE_INTEGER || ta == TYPE_FLOAT)) {
        const Cell t = *a;
        *a = *b;
        *b = t;
    }
    if (is_compound(a->type()) && combine(a, b, max)) return done();
    const bool less = actions::compare(a, b, COMP_LESSER);
    // max takes b only when a is smaller; min takes b whenever a is not smaller, so min 2 2 yields
    // the second value and max 2 2 the first.
    if (max ? less : !less) *a = *b;
    return done();
}

// Trigonometry in degrees: the angle brought into -180..180 (and, for sine
// and tangent, -90..90) before the conversion, so multiples of 90 degrees
// give exact results.
enum class Trig { sine, cosine, tangent };

double degrees_to_radians(double a, Trig f) {
    // fmod keeps the sign of a: -450 gives -90.
    a = std::fmod(a, 360.0);
    // Brings a into -180..180: 270 gives -90, -200 gives 160.
    if (a > 180.0 || a < -180.0) a += a < 0 ? 360.0 : -360.0;
    if (a > 90.0 || a < -90.0) {
        // Sine is the same at a and 180 - a, so 150 is computed as 30 and -150 as -30.
        if (f == Trig::sine) a = a >= 0 ? 180.0 - a : -180.0 - a;
        // Tangent repeats every 180 degrees, so 135 is computed as -45; cosine is left in
        // -180..180.
        if (f == Trig::tangent) a = a >= 0 ? a - 180.0 : a + 180.0;
    }
    return a * PI / 180.0;
}

Unwind trig(Trig f, bool radians) {
    Cell* v = stack::arg_base;
    double r = to_double(v);
    if (!radians) r = degrees_to_radians(r, f);
    double result;
    if (f == Trig::tangent) {
        // An angle that converts to exactly PI/2 or -PI/2 gives positive or negative infinity
        // instead of calling tan.
        result = r == PI / 2 ? float_::POS_INF : r == PI / -2 ? float_::NEG_INF : std::tan(r);
    } else {
        result = f == Trig::sine ? std::sin(r) : std::cos(r);
        // Sine and cosine values smaller in magnitude than float_::EPSILON are flushed to 0.0;
        // tangent gets no such flush.
        if (std::fabs(result) < float_::EPSILON) result = 0.0;
    }
    float_::make_at(v, result);
    return done();
}

Unwind inverse_trig(double (*fn)(double), bool radians) {
    Cell* v = stack::arg_base;
    double result = fn(to_double(v));
    // The C functions answer in radians; without /radians arcsine 1 gives PI/2, reported as 90.
    if (!radians) result = result * 180.0 / PI;
    float_::make_at(v, result);
    return done();
}

Unwind unary(double (*fn)(double)) {
    Cell* v = stack::arg_base;
    // Whatever the argument type, the slot is retyped to float!.
    float_::make_at(v, fn(to_double(v)));
    return done();
}

}  // namespace

// ---- Sign tests ------------------------------------------------------------------------------

Unwind negative_q(const int32_t*) {
    // NaN has sign 0, so negative? and positive? are both false for it.
    return put(logic::cell(sign_of(stack::arg_base) < 0));
}

Unwind positive_q(const int32_t*) {
    return put(logic::cell(sign_of(stack::arg_base) > 0));
}

Unwind sign_q(const int32_t*) {
    return put(integer::cell(sign_of(stack::arg_base)));
}

// zero? is false, without error, for a type that has no zero.
Unwind zero_q(const int32_t*) {
    const Cell* v = stack::arg_base;
    bool zero = false;
    switch (v->type()) {
        case TYPE_MONEY:
            zero = money::sign(v) == 0;
            break;
        case TYPE_CHAR:
        case TYPE_INTEGER:
            // Char and integer are both tested on their w2 word.
            zero = v->w2 == 0;
            break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            zero = v->get_f64() == 0.0;
            break;
        case TYPE_PAIR:
            // A pair is zero only when both of its words are.
            zero = v->w2 == 0 && v->w3 == 0;
            break;
        case TYPE_POINT2D:
            zero = point::coord(v, 0) == 0.0f && point::coord(v, 1) == 0.0f;
            break;
        case TYPE_POINT3D:
            zero = point::coord(v, 0) == 0.0f && point::coord(v, 1) == 0.0f && point::coord(v, 2) == 0.0f;
            break;
        case TYPE_TUPLE: {
            uint8_t bytes[12];
            tuple::get_bytes(v, bytes);
            zero = true;
            // Every byte within the tuple's length must be 0.
            for (uint32_t i = 0; i < tuple::length(v); ++i) zero = zero && bytes[i] == 0;
            break;
        }
        // Any other type, such as a string, gives false.
        default:
            break;
    }
    return put(logic::cell(zero));
}

Unwind nan_q(const int32_t*) {
    const Cell* v = stack::arg_base;
    // Types other than float and percent give false rather than an error.
    return put(logic::cell(is_float_like(v->type()) && std::isnan(v->get_f64())));
}

// ---- max, min, shift, to-hex -------------------------------------------------------------------

Unwind max(const int32_t*) {
    return max_min(true);
}

Unwind min(const int32_t*) {
    return max_min(false);
}

// shift data bits /left /logical
Unwind shift(const int32_t* refs) {
    Refs<N_SHIFT> r{refs};
    Cell* v = stack::arg_base;
    const int32_t result =
        integer::shifted(integer::get(v), integer::get(v + 1), r.has<"left">(), r.has<"logical">());
    integer::make_at(v, result);
    return done();
}

// to-hex value /size length
Unwind to_hex(const int32_t* refs) {
    Cell* v = stack::arg_base;
    // Eight digits cover all 32 bits; /size can only lower this.
    uint32_t digits = 8;
    if (const Cell* length = Refs<N_TO_HEX>{refs}.arg<"size">()) {
        const int32_t n = integer::get(length);
        // A size of zero or below raises invalid-arg; a size above 8 leaves 8 digits.
        if (n <= 0) fire({"script", "invalid-arg"}, *length);
        if (n < 8) digits = uint32_t(n);
    }
    static const char HEX[] = "0123456789ABCDEF";
    // The value's w2 word is read as 32 unsigned bits.
    const uint32_t value = v->w2;
    char text[9];
    // Digit i takes bits 31-4i down to 28-4i, most significant first: 255 becomes 000000FF.
    for (uint32_t i = 0; i < 8; ++i) text[i] = HEX[(value >> (28 - 4 * i)) & 0xF];
    text[8] = 0;
    // The last `digits` characters are kept, so higher digits are cut: 255 with /size 2 gives FF,
    // and 256 with /size 2 gives 00.
    issue::make_at(v, text + 8 - digits);
    return done();
}

// ---- Trigonometry, logarithms, roots --------------------------------------------------------

Unwind sine(const int32_t* refs) {
    return trig(Trig::sine, Refs<N_SINE>{refs}.has<"radians">());
}

Unwind cosine(const int32_t* refs) {
    return trig(Trig::cosine, Refs<N_COSINE>{refs}.has<"radians">());
}

Unwind tangent(const int32_t* refs) {
    return trig(Trig::tangent, Refs<N_TANGENT>{refs}.has<"radians">());
}

Unwind arcsine(const int32_t* refs) {
    return inverse_trig(std::asin, Refs<N_ARCSINE>{refs}.has<"radians">());
}

Unwind arccosine(const int32_t* refs) {
    return inverse_trig(std::acos, Refs<N_ARCCOSINE>{refs}.has<"radians">());
}

Unwind arctangent(const int32_t* refs) {
    return inverse_trig(std::atan, Refs<N_ARCTANGENT>{refs}.has<"radians">());
}

// arctangent2 y x: the angle of the vector (x, y), in the result slot.
Unwind arctangent2(const int32_t* refs) {
    Cell* v = stack::arg_base;
    // The first argument is y and the second x, so the quadrant is kept: arctangent2 1 -1 gives
    // 135 degrees.
    double result = std::atan2(to_double(v), to_double(v + 1));
    if (!Refs<N_ARCTANGENT2>{refs}.has<"radians">()) result *= 180.0 / PI;
    float_::make_at(v, result);
    return done();
}

// No domain checks: a negative argument gives NaN, the logarithm of 0
// negative infinity.
Unwind log_2(const int32_t*) {
    // Base-2 logarithm as the natural logarithm divided by ln 2.
    return unary([](double x) { return std::log(x) / 0.6931471805599453; });
}

Unwind log_10(const int32_t*) {
    return unary([](double x) { return std::log10(x); });
}

Unwind log_e(const int32_t*) {
    return unary([](double x) { return std::log(x); });
}

Unwind exp(const int32_t*) {
    // e raised to x, through pow with e as the base.
    return unary([](double x) { return std::pow(2.718281828459045, x); });
}

Unwind square_root(const int32_t*) {
    // A negative argument gives NaN, as the logarithms do.
    return unary([](double x) { return std::sqrt(x); });
}

}  // namespace kiv::natives
