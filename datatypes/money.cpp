/*
 * Stores fixed-point money amounts in a cell as a sign flag, a one-byte currency index and 22
 * decimal digits packed two per byte, 17 whole and 5 fraction digits, and implements the money!
 * actions on them. Each operation unpacks the cell into an Amount whose magnitude counts 100000ths
 * in a 128-bit integer, works on that, and packs the result back, so pack is where overflow past
 * 22 digits is caught and where a zero loses its sign. Currencies are 1-based positions in
 * system/locale/currencies/list, or in the lexer's built-in list before the library is up;
 * use_live_currencies switches the lexer to the live list once the system object exists.
 * Conversions to and from integer and float are shared with the number types.
 */
#include "datatypes/money.h"

#include <cmath>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/fixed_words.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/lexer_values.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/scalar.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/error.h"
#include "runtime/float_text.h"
#include "runtime/number_scan.h"
#include "runtime/random.h"
#include "runtime/stack.h"

namespace kiv::money {

namespace {

using u128 = unsigned __int128;

// 22 stored digits; with FRACTION this leaves 17 digits before the point, which the text and float
// conversions index as positions 1 to 17.
constexpr uint32_t DIGITS = 22;
constexpr uint32_t FRACTION = 5;

// Computed by repeated multiplication; 10^22 needs 74 bits, so u128 holds it and the products
// formed below (under 10^28) without wrapping.
u128 pow10(uint32_t n) {
    u128 r = 1;
    while (n--) r *= 10;
    return r;
}
// Magnitudes must be strictly below 10^22, that is at most 22 digits; pack raises type-limit
// otherwise.
const u128 LIMIT = pow10(DIGITS);  // magnitudes stay below
// One unit in 100000ths: an integer n becomes n * 100000, and a magnitude of 150000 means 1.5.
const u128 SCALE = pow10(FRACTION);

// An unpacked value: sign, currency and magnitude in 100000ths.
struct Amount {
    bool negative = false;
    uint32_t currency = 0;
    u128 m = 0;
};

[[noreturn]] void type_limit() {
    fire({"script", "type-limit"}, datatype::cell(TYPE_MONEY));
}

// Digits 1 to 22 are read most significant first, so $12.5 unpacks to the magnitude 1250000; the
// sign comes from the header flag and the currency from the low byte of w1.
Amount unpack(const Cell* c) {
    Amount a;
    a.negative = (c->header & header::MONEY_SIGN) != 0;
    a.currency = c->w1 & 0xFF;
    for (uint32_t n = 1; n <= DIGITS; ++n) a.m = a.m * 10 + lexer::values::money_digit(c, n);
    return a;
}

// Byte 0 of the 12 bytes holds the currency and bytes 1 to 11 the digits, two per byte: digit n
// goes into byte 1 + (n-1)/2, odd n in the high nibble and even n in the low one, so digit 1 is
// the high nibble of byte 1 and digit 22 the low nibble of byte 11.
Cell pack(const Amount& a) {
    if (a.m >= LIMIT) type_limit();
    uint8_t bytes[12] = {};
    bytes[0] = uint8_t(a.currency);
    u128 m = a.m;
    for (uint32_t n = DIGITS; n >= 1; --n) {
        const uint8_t d = uint8_t(m % 10);
        m /= 10;
        uint8_t& b = bytes[1 + (n - 1) / 2];
        b |= (n & 1) ? uint8_t(d << 4) : d;
    }
    // The sign flag is set only for a non-zero magnitude, so a negative zero is never stored and
    // comparing or forming needs no case for it.
    Cell c{TYPE_MONEY | (a.negative && a.m != 0 ? header::MONEY_SIGN : 0), 0, 0, 0};
    std::memcpy(&c.w1, bytes, 12);
    return c;
}

// Significant digits of a magnitude (from the first non-zero one), at least 1.
uint32_t count_digits(u128 m) {
    uint32_t n = 0;
    while (m) {
        ++n;
        m /= 10;
    }
    return n ? n : 1;
}

// ---- Currencies -------------------------------------------------------------------

// The currency list's word at a 1-based index (none when it has none).
Cell currency_word(uint32_t index) {
    // Index 0 means the amount has no currency.
    if (index == 0) return none::cell();
    Cell* list = system_object::field({"locale", "currencies", "list"});
    // At most 256 entries are copied; an index past the list's length falls through to the
    // built-in list below instead of answering none, and the cell found is returned even if it is
    // not a word, so callers check for TYPE_WORD.
    if (list && list->type() == TYPE_BLOCK) {
        Cell cells[256];
        const uint32_t n = scalar::copy_block(list, cells, 256);
        if (index <= n && index <= 256) return cells[index - 1];
    }
    // Before the library is up: the built-in list the lexer reads.
    char code[4];
    if (!lexer::values::builtin_currency_code(index, code)) return none::cell();
    return word::load(code);
}

// The index of a currency word, or -1.
int32_t find_currency(const Cell* w) {
    // List entries match by resolved symbol id, not by spelling.
    const uint32_t id = symbol::resolve(w->w2);
    Cell* list = system_object::field({"locale", "currencies", "list"});
    if (list && list->type() == TYPE_BLOCK) {
        Cell cells[256];
        const uint32_t n = scalar::copy_block(list, cells, 256);
        // Only the first 255 entries are searched, since the index must fit the one-byte currency
        // field with 0 kept for none; once the live list exists, a word missing from it gives -1
        // without trying the built-in list.
        for (uint32_t i = 0; i < n && i < 255; ++i)
            if (cells[i].type() == TYPE_WORD && symbol::resolve(cells[i].w2) == id) return int32_t(i + 1);
        return -1;
    }
    const std::string_view name = symbol::name_view(w->w2);
    // The built-in list holds three-letter codes only, so other lengths fail at once.
    if (name.size() != 3) return -1;
    return lexer::values::builtin_currency(name.data());
}

// The words of system/locale/currencies/list, made once the system object
// exists, so that the lexer's look-up below makes nothing.
Cell list_path[4];

// The lexer's currency look-up once the library is up: the position of a
// code in the live list (codes appended to it load in money literals too).
// It allocates nothing, since the text it scans may lie in a series buffer.
int32_t live_currency(const char code[3]) {
    // Walks system, locale, currencies and list through the preloaded words in list_path, reading
    // object fields directly instead of through system_object::field; any missing field or
    // non-object on the way falls back to the built-in table.
    Cell current = *context::get_word(&list_path[0]);
    for (uint32_t i = 1; i < 4; ++i) {
        if (!object::is_object_like(current.type())) return lexer::values::builtin_currency(code);
        const int32_t at = object::find_word(&current, &list_path[i]);
        if (at < 0) return lexer::values::builtin_currency(code);
        current = *context::values_at(object::context_of(&current), uint32_t(at));
    }
    if (current.type() != TYPE_BLOCK) return lexer::values::builtin_currency(code);
    const SeriesBuffer* b = buffer_of(current.w2);
    const uint32_t total = b->byte_count() / sizeof(Cell);
    const Cell* cells = b->head_cell();
    // Positions count from the block's current index in w1, as copy_block does for find_currency,
    // and stop after 255 for the one-byte field.
    for (uint32_t i = current.w1; i < total && i - current.w1 < 255; ++i) {
        if (cells[i].type() != TYPE_WORD) continue;
        const std::string_view name = symbol::name_view(cells[i].w2);
        if (name.size() != 3) continue;
        bool same = true;
        for (uint32_t k = 0; k < 3 && same; ++k) {
            const char a = name[k], c = code[k];
            // ASCII lowercase letters are folded to uppercase on both sides, so "usd" in a literal
            // matches a USD word in the list and the other way round.
            same = (a >= 'a' && a <= 'z' ? char(a - 32) : a) == (c >= 'a' && c <= 'z' ? char(c - 32) : c);
        }
        if (same) return int32_t(i - current.w1 + 1);
    }
    // A live list that lacks the code gives -1, with no built-in fallback.
    return -1;
}

// ---- Text ---------------------------------------------------------------------------

int32_t fraction_digits(bool all) {
    // Two fraction digits unless system/options/money-digits holds an integer; all forces 5 and
    // anything above 5 is cut to 5, while a value below 1 prints no decimal point at all.
    int32_t c = 2;
    if (Cell* o = system_object::field({"options", "money-digits"}); o && o->type() == TYPE_INTEGER)
        c = integer::get(o);
    if (all || c > 5) c = 5;
    return c;
}

// Appends an optional "-", the currency name, "$", the whole part and the fraction to out;
// fraction digits are cut, not rounded, so 12.34567 with two digits forms as 12.34.
int32_t form_into(const Cell* value, Cell* out, bool all, bool group) {
    const Amount a = unpack(value);
    int32_t n = 0;
    if (a.negative && a.m) n += scalar::append(out, "-");
    if (a.currency) {
        const Cell w = currency_word(a.currency);
        if (w.type() == TYPE_WORD) {
            n -= word::form_name(w.w2, out, 0);
        }
    }
    n += scalar::append(out, "$");
    char digits[DIGITS + 1];
    u128 m = a.m;
    for (int i = DIGITS - 1; i >= 0; --i) {
        digits[i] = char('0' + int(m % 10));
        m /= 10;
    }
    digits[DIGITS] = 0;
    char text[64];
    size_t k = 0;
    const uint32_t count = count_digits(a.m);
    // More than 5 significant digits means a non-zero whole part, whose digits run from position
    // 23 - count to 17; for 1234567.00000 the count is 12, so positions 11 to 17 are written.
    if (count > FRACTION) {
        for (uint32_t i = DIGITS - count + 1; i <= 17; ++i) {
            text[k++] = digits[i - 1];
            // With grouping an apostrophe follows positions 2, 5, 8, 11 and 14, leaving groups of
            // three counted back from the units digit at 17, so the example forms as 1'234'567.
            if (group && i != 17 && (i + 1) % 3 == 0) text[k++] = '\'';
        }
    } else {
        text[k++] = '0';
    }
    const int32_t c = fraction_digits(all);
    if (c >= 1) {
        text[k++] = '.';
        // digits[17] onward are the five fraction digits; only the first c are written.
        for (int32_t i = 0; i < c; ++i) text[k++] = digits[17 + i];
    }
    text[k] = 0;
    return n + scalar::append(out, text);
}

// ---- Conversions ---------------------------------------------------------------------

Amount amount_of_float(double v) {
    // Rejects NaN, infinities and magnitudes of 1e17 or more, which 17 whole digits cannot hold,
    // and non-zero values under 1e-5, which would become nothing.
    const double a = std::fabs(v);
    if (!(a < 1e17) || (a != 0 && a < 1e-5))
        fire({"script", "bad-make-arg"}, datatype::cell(TYPE_MONEY), float_::cell(v));
    Amount r;
    r.negative = v < 0;
    // A zero keeps the float's sign here, but pack drops the sign of a zero magnitude.
    if (a == 0) return r;
    // The float's shortest decimal digits, placed at their decimal position
    // (digits beyond the fifth fraction digit are cut).
    float_text::Digits d;
    float_text::dtoa_r(a, 0, false, d);
    const char* s = d.string();
    // point is the decimal position of the digit string, so point + 5 digits are kept: 12.5 gives
    // digits "125", point 2 and shift 7, so three digits are read and four zeros appended, making
    // 1250000; since a is at least 1e-5, shift is at least 1.
    const int shift = d.point + int(FRACTION);  // digits of the 100000ths
    for (int i = 0; i < d.count && i < shift; ++i) r.m = r.m * 10 + u128(s[i] - '0');
    for (int i = d.count; i < shift; ++i) r.m *= 10;
    return r;
}

// Integers scale by 100000 exactly, floats and percents go through their decimal digits, and other
// types raise invalid-type; only a money source brings a currency.
Amount amount_of(const Cell* c) {
    switch (c->type()) {
        case TYPE_MONEY:
            return unpack(c);
        case TYPE_INTEGER: {
            Amount a;
            const int64_t v = integer::get(c);
            a.negative = v < 0;
            a.m = u128(v < 0 ? -v : v) * SCALE;
            return a;
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            return amount_of_float(c->get_f64());
        default:
            fire({"script", "invalid-type"}, datatype::cell(c->type()));
    }
}

}  // namespace

// Decided by the unpacked magnitude, so zero answers 0.
int32_t sign(const Cell* money) {
    const Amount a = unpack(money);
    return a.m == 0 ? 0 : a.negative ? -1 : 1;
}

// Any currency the amount already carries is replaced by the one named; a word not found raises
// bad-denom.
Cell with_currency(const Cell* currency, const Cell* amount) {
    const int32_t cur = find_currency(currency);
    if (cur < 1) fire({"script", "bad-denom"}, *currency);
    Amount a = amount_of(amount);
    a.currency = uint32_t(cur);
    return pack(a);
}

namespace {

[[noreturn]] void bad_to_arg(const Cell& spec) {
    fire({"script", "bad-to-arg"}, datatype::cell(TYPE_MONEY), spec);
}

// The text is scanned with the money literal rules, make_money building the cell; any scan error
// raises bad-to-arg with the original spec.
Cell from_text(const Cell* spec) {
    const integer::detail::TextView t = integer::detail::text_of(spec);
    int err = 0;
    Cell v{};
    number::scan_money(t.data, t.count, t.unit, &err, &v, &lexer::values::make_money);
    if (err != number::SCAN_OK) bad_to_arg(*spec);
    return v;
}

// Money copies through, numbers convert as in amount_of with no currency, any string type is
// parsed as a money literal, and other types raise bad-to-arg.
Outcome to(Cell* proto, Cell* spec, uint32_t) {
    const uint32_t st = spec->type();
    switch (st) {
        case TYPE_MONEY:
            copy_cell(spec, proto);
            return proto;
        case TYPE_INTEGER:
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            *proto = pack(amount_of(spec));
            return proto;
        default:
            if (!is_any_string(st)) return datatype::bad_to_arg(TYPE_MONEY, *spec);
            *proto = from_text(spec);
            return proto;
    }
}

// A word alone makes a zero amount in that currency; a block takes an optional currency word, an
// integer or float, and an optional non-negative integer added as 100000ths, so [USD 12 345] gives
// 1200345, that is USD$12.00345; other specs go to to.
Outcome make(Cell* proto, Cell* spec, uint32_t type) {
    const uint32_t st = spec->type();
    auto bad = [&]() { fire({"script", "bad-make-arg"}, datatype::cell(TYPE_MONEY), *spec); };
    if (st == TYPE_WORD) {
        const int32_t cur = find_currency(spec);
        if (cur < 1) bad();
        Amount a;
        a.currency = uint32_t(cur);
        *proto = pack(a);
        return proto;
    }
    if (st != TYPE_BLOCK) return to(proto, spec, type);
    Cell v[4];
    const uint32_t n = scalar::copy_block(spec, v, 4);
    // Empty blocks and blocks of more than three values are refused before their pieces are
    // checked.
    if (n < 1 || n > 3) bad();
    uint32_t i = 0;
    uint32_t cur = 0;
    if (v[0].type() == TYPE_WORD) {
        const int32_t k = find_currency(&v[0]);
        if (k < 1) bad();
        cur = uint32_t(k);
        ++i;
    }
    if (i >= n || (v[i].type() != TYPE_INTEGER && v[i].type() != TYPE_FLOAT)) bad();
    Amount a = amount_of(&v[i++]);
    if (i < n) {
        if (v[i].type() != TYPE_INTEGER || integer::get(&v[i]) < 0) bad();
        // The extra count is added to the magnitude whatever the sign, so [-12 345] gives
        // -12.00345; pack catches an overflow.
        a.m += u128(uint32_t(integer::get(&v[i++])));
    }
    // Values left over, such as a third value after a single number, make the spec invalid.
    if (i != n) bad();
    a.currency = cur;
    *proto = pack(a);
    return proto;
}

// ---- Math -------------------------------------------------------------------------------

Amount add_amounts(Amount a, Amount b) {
    // Equal signs add magnitudes; otherwise the smaller magnitude is taken from the larger and the
    // larger one's sign kept, and equal magnitudes of opposite sign give zero, which pack leaves
    // unsigned.
    Amount r;
    if (a.negative == b.negative) {
        r.negative = a.negative;
        r.m = a.m + b.m;
        if (r.m >= LIMIT) type_limit();
    } else if (a.m >= b.m) {
        r.negative = a.negative;
        r.m = a.m - b.m;
    } else {
        r.negative = b.negative;
        r.m = b.m - a.m;
    }
    return r;
}

// |a| / |b| with 5 fraction digits (cut), or the remainder of |a| with the sign of a.
Amount divide_amounts(const Amount& a, const Amount& b, bool remainder) {
    // Division and remainder by zero both raise zero-divide, checked before the zero-dividend
    // shortcut.
    if (b.m == 0) fire({"math", "zero-divide"});
    Amount r;
    if (a.m == 0) return r;
    if (remainder) {
        r.negative = a.negative;
        // The remainder works on the 100000ths directly: 7.5 rem 2 is 750000 % 200000 = 150000,
        // that is 1.5.
        r.m = a.m % b.m;
        return r;
    }
    // Refuses quotients whose digit count plainly exceeds 22 before dividing; a times 100000 stays
    // below 10^27, so the product fits u128 and the check after it catches borderline cases.
    // Quotients are cut: 1 / 3 gives 100000 * 100000 / 300000 = 33333, that is 0.33333.
    if (int32_t(count_digits(a.m)) - int32_t(count_digits(b.m)) + 6 > int32_t(DIGITS)) type_limit();
    r.m = a.m * SCALE / b.m;
    if (r.m >= LIMIT) type_limit();
    r.negative = a.negative != b.negative;
    return r;
}

Amount multiply_amounts(const Amount& a, const Amount& b) {
    Amount r;
    if (a.m == 0 || b.m == 0) return r;
    // Magnitudes with 28 digits or fewer together keep the product below 10^28 in u128; dividing
    // by SCALE drops the extra five fraction digits, so 1.5 * 2 is 150000 * 200000 / 100000 =
    // 300000, that is 3.
    if (count_digits(a.m) + count_digits(b.m) > 28) type_limit();
    r.m = a.m * b.m / SCALE;
    if (r.m >= LIMIT) type_limit();
    r.negative = a.negative != b.negative;
    return r;
}

// The math actions' worker: a money! on either side of add, subtract and
// multiply, on the left of divide and remainder.
void do_math(int32_t op) {
    Cell* left = stack::arg_base;
    Cell* right = left + 1;
    const uint32_t lt = left->type(), rt = right->type();
    if (op < OP_ADD || op > OP_REM) fire({"script", "invalid-type"}, datatype::cell(lt));
    // Money times money is refused, as is divide or remainder with a non-money value on the left.
    if ((op == OP_MUL && lt == TYPE_MONEY && rt == TYPE_MONEY) ||
        ((op == OP_DIV || op == OP_REM) && lt != TYPE_MONEY))
        fire({"script", "invalid-type"}, datatype::cell(lt));
    const Amount a = amount_of(left);
    const Amount b = amount_of(right);
    // Two different currencies cannot mix; a value without one takes on the other's, the right
    // side's currency winning when set.
    if (a.currency && b.currency && a.currency != b.currency) fire({"script", "wrong-denom"}, *left, *right);
    const uint32_t cur = b.currency ? b.currency : a.currency;
    Amount r;
    switch (op) {
        case OP_ADD:
            r = add_amounts(a, b);
            break;
        case OP_SUB: {
            // Subtraction is addition of b with its sign flipped.
            Amount nb = b;
            nb.negative = !b.negative;
            r = add_amounts(a, nb);
            break;
        }
        case OP_MUL:
            r = multiply_amounts(a, b);
            break;
        case OP_DIV:
            r = divide_amounts(a, b, false);
            if (rt == TYPE_MONEY) {
                // A ratio of two amounts: the quotient's decimal text read as a float.
                r.currency = 0;
                const Cell q = pack(r);
                float_::make_at(left, to_float(&q));
                return;
            }
            break;
        default:
            r = divide_amounts(a, b, true);
            break;
    }
    r.currency = cur;
    *left = pack(r);
}


void absolute() {
    // Clears the sign flag in place on the argument; the digits are left as they are.
    stack::arg_base->header &= ~header::MONEY_SIGN;
}

void negate(Cell* value) {
    Amount a = unpack(value);
    // pack keeps a negated zero unsigned.
    a.negative = !a.negative;
    *value = pack(a);
}

bool odd_q(Cell* value) {
    // Digit 17 is the units digit of the whole part, so fractions are ignored: $3.5 is odd and
    // $4.99 even.
    return (lexer::values::money_digit(value, 17) & 1) != 0;
}
bool even_q(Cell* value) {
    return !odd_q(value);
}

// Rounds the magnitude to a multiple of scale, 1 by default, keeping the value's sign and
// currency; the scale's own sign and currency are ignored.
void round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
           bool half_ceiling) {
    Amount v = unpack(value);
    if (v.m == 0) return;
    Amount s;
    if (!scale) {
        s.m = SCALE;
    } else {
        const uint32_t st = scale->type();
        if (st != TYPE_MONEY && st != TYPE_INTEGER && st != TYPE_FLOAT && st != TYPE_PERCENT)
            fire({"script", "not-related"}, integer::detail::caller_word(), datatype::cell(st));
        s = amount_of(scale);
    }
    // A zero scale leaves the value unchanged instead of dividing by zero.
    if (s.m == 0) return;
    // r is the distance above the lower multiple and d the distance to the upper one; toward moves
    // toward zero, away from zero with a LIMIT check. For 2.5 with scale 1, a is 250000 and r = d
    // = 50000.
    const u128 a = v.m, r = a % s.m, d = s.m - r;
    auto toward = [&] { return a - r; };
    auto away = [&] {
        if (a + d >= LIMIT) type_limit();
        return a + d;
    };
    u128 m;
    // Checked in order: an exact multiple stays, then down, floor and ceiling, then nearest when r
    // and d differ, and on a tie even, half_down and half_ceiling; a tie with none of them goes
    // away from zero, so 2.5 becomes 3, or 2 with even.
    if (r == 0) {
        m = a;
    } else if (down) {
        m = toward();
    } else if (floor) {
        m = v.negative ? away() : toward();
    } else if (ceiling) {
        m = v.negative ? toward() : away();
    } else if (r != d) {
        m = r > d ? away() : toward();
    } else if (even) {
        // A tie goes to the even multiple of the scale.
        m = (a / s.m) % 2 == 0 ? toward() : away();
    } else if (half_down) {
        m = toward();
    } else if (half_ceiling) {
        m = v.negative ? toward() : away();
    } else {
        m = away();
    }
    v.m = m;
    *value = pack(v);
}

// ---- Comparison -----------------------------------------------------------------------

int32_t compare_amounts(const Amount& a, const Amount& b) {
    // Orders by sign first, then by magnitude reversed for negatives; currencies are not looked
    // at.
    const int sa = a.m == 0 ? 0 : a.negative ? -1 : 1;
    const int sb = b.m == 0 ? 0 : b.negative ? -1 : 1;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (a.m == b.m) return 0;
    const int r = a.m < b.m ? -1 : 1;
    return sa < 0 ? -r : r;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    const uint32_t ot = other->type();
    // Strict equality, same and find return 1 against any non-money value before unpacking;
    // integers and in-range floats otherwise compare by amount whatever the money's currency.
    if ((op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND) && ot != TYPE_MONEY) return 1;
    const Amount a = unpack(value);
    Amount b;
    switch (ot) {
        case TYPE_MONEY: {
            b = unpack(other);
            const bool compatible = !a.currency || !b.currency || a.currency == b.currency;
            // Ordering ops raise wrong-denom on incompatible currencies, strict equality and same
            // require identical ones, find requires the other value's currency only when it has
            // one, and equal and not-equal return 1 for incompatible ones.
            switch (op) {
                case COMP_LESSER:
                case COMP_LESSER_EQUAL:
                case COMP_GREATER:
                case COMP_GREATER_EQUAL:
                    if (!compatible) fire({"script", "wrong-denom"}, *value, *other);
                    break;
                case COMP_STRICT_EQUAL:
                case COMP_SAME:
                    if (a.currency != b.currency) return 1;
                    break;
                case COMP_FIND:
                    if (b.currency && a.currency != b.currency) return 1;
                    break;
                case COMP_EQUAL:
                case COMP_NOT_EQUAL:
                    if (!compatible) return 1;
                    break;
                case COMP_SORT:
                case COMP_CASE_SORT:
                    // Sorting puts amounts without a currency first, then orders by currency name;
                    // equal names, or entries that are not words, fall through to the amounts.
                    if (a.currency != b.currency) {
                        if (!a.currency) return -1;
                        if (!b.currency) return 1;
                        Cell wa = currency_word(a.currency), wb = currency_word(b.currency);
                        if (wa.type() == TYPE_WORD && wb.type() == TYPE_WORD) {
                            // Copies: building one name string may move the other.
                            Cell sa = *symbol::get(wa.w2);
                            Cell sb = *symbol::get(wb.w2);
                            const int32_t c = symbol::compare(&sa, &sb, op);
                            if (c) return c;
                        }
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case TYPE_INTEGER:
            b = amount_of(other);
            break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            const double f = other->get_f64();
            const double af = std::fabs(f);
            // NaN returns 1; a float of 1e17 or more in magnitude lies beyond every money value,
            // so the money sorts lower against a positive one; a tiny non-zero float compares as
            // zero, and when the money is also zero the float's sign decides.
            if (!(af < 1e17) || (af != 0 && af < 1e-5)) {
                if (f != f) return 1;
                // Beyond what money can hold: the float's magnitude decides.
                if (af >= 1e17) return f > 0 ? -1 : 1;
                b.negative = f < 0;
                b.m = 0;
                const int32_t c = compare_amounts(a, b);
                return c ? c : (f > 0 ? -1 : 1);
            }
            b = amount_of(other);
            break;
        }
        default:
            return NOT_COMPARABLE;
    }
    return compare_amounts(a, b);
}

// ---- Other actions ---------------------------------------------------------------------

int32_t form(Cell* value, Cell* out, Cell*, int32_t budget) {
    // Groups whole digits with apostrophes and uses the money-digits option; returns the budget
    // left after the characters written.
    return budget - form_into(value, out, false, true);
}
int32_t mold(Cell* value, Cell* out, bool, bool all, bool, Cell*, int32_t budget, int32_t) {
    // Writes no grouping; with all it always shows five fraction digits.
    return budget - form_into(value, out, all, false);
}

Cell get_field(const Cell* value, int32_t field) {
    // Field 1 is the currency word, none without one; any other field gives the amount with its
    // currency byte cleared.
    if (field == 1) return currency_word(value->w1 & 0xFF);
    Cell r = *value;
    r.w1 &= ~0xFFu;
    return r;
}

int32_t field_of(const Cell* element) {
    static const uint16_t names[] = {fixed::SYM_CODE, fixed::SYM_AMOUNT};
    if (element->type() == TYPE_INTEGER) {
        const int32_t i = integer::get(element);
        // Only 1 and 2 are valid integer fields; words are matched against code and amount.
        return i == 1 || i == 2 ? i : -1;
    }
    return scalar::word_index(element, names, 2);
}

Outcome eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
    const int32_t field = field_of(element);
    if (field < 0) scalar::invalid_path(path, element);
    // Fields are read-only; setting one through a path raises bad-path-set.
    if (value) fire({"script", "bad-path-set"}, path ? *path : none::cell(), *element);
    return scalar::result(get_field(parent, field));
}

Outcome pick(Cell* value, int32_t, Cell* index_cell) {
    const int32_t field = field_of(index_cell);
    if (field < 0) fire({"script", "out-of-range"}, *index_cell);
    return scalar::result(get_field(value, field));
}

Unwind random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Seeding mixes the three payload words and the sign flag, then the argument becomes
        // unset.
        random::seed(value->w1 ^ value->w2 ^ value->w3 ^ (value->header & header::MONEY_SIGN));
        *value = unset::cell();
        return UNWIND_NONE;
    }
    Amount a = unpack(value);
    uint8_t d[DIGITS];
    u128 m = a.m;
    for (int i = DIGITS - 1; i >= 0; --i) {
        d[i] = uint8_t(m % 10);
        m /= 10;
    }
    // Builds a random magnitude no larger than the value's, keeping sign and currency: digits are
    // drawn from the first non-zero one down, and once a digit comes out below the original, every
    // later digit is free in 0 to 9.
    bool free = false;
    uint32_t i = 0;
    while (i < DIGITS && d[i] == 0) ++i;
    for (; i < DIGITS; ++i) {
        if (free) {
            d[i] = uint8_t(random::int_(10, secure) - 1);
            continue;
        }
        for (;;) {
            // A draw equal to the original digit keeps the bound tight and needs the chance test
            // below; failing it, the digit is drawn again.
            const uint8_t x = uint8_t(random::int_(d[i] + 1, secure) - 1);
            if (x < d[i]) {
                d[i] = x;
                free = true;
                break;
            }
            // The top digit is kept only when two further draws agree.
            if (random::int_(1000, secure) == random::int_(1000, secure)) break;
        }
    }
    a.m = 0;
    for (uint32_t k = 0; k < DIGITS; ++k) a.m = a.m * 10 + d[k];
    *value = pack(a);
    return UNWIND_NONE;
}

}  // namespace

// ---- Shared with the number types ------------------------------------------------------

int32_t to_integer(const Cell* c) {
    const Amount a = unpack(c);
    // The whole part is cut toward zero, so -2.9 gives -2; the negative bound is one larger so
    // that -2147483648 fits.
    const u128 whole = a.m / SCALE;
    if (whole > (a.negative ? u128(2147483648u) : u128(2147483647u)))
        fire({"script", "type-limit"}, datatype::cell(TYPE_INTEGER));
    return a.negative ? int32_t(-int64_t(whole)) : int32_t(whole);
}

double to_float(const Cell* c) {
    const Amount a = unpack(c);
    // Builds "[-]" followed by all 17 whole digits, leading zeros included, a point and the 5
    // fraction digits, and reads that with the float text parser; text left unparsed raises
    // bad-make-arg.
    char text[40];
    size_t k = 0;
    if (a.negative) text[k++] = '-';
    char digits[DIGITS + 1];
    u128 m = a.m;
    for (int i = DIGITS - 1; i >= 0; --i) {
        digits[i] = char('0' + int(m % 10));
        m /= 10;
    }
    for (uint32_t i = 0; i < 17; ++i) text[k++] = digits[i];
    text[k++] = '.';
    for (uint32_t i = 17; i < DIGITS; ++i) text[k++] = digits[i];
    ptrdiff_t left = 0;
    const double v = float_text::from_text(text, text + k, 0, &left);
    if (left != 0) fire({"script", "bad-make-arg"}, datatype::cell(TYPE_FLOAT), *c);
    return v;
}

Cell from_integer(int32_t v) {
    const Cell i = integer::cell(v);
    // Goes through a temporary integer cell so integers scale exactly as in arithmetic.
    return pack(amount_of(&i));
}

Cell from_float(double v) {
    return pack(amount_of_float(v));
}

int32_t compare_number(const Cell* number, const Cell* m, int32_t op) {
    // The number's side: compare the money with the number, then turn the order round.
    Cell a = *m, b = *number;
    // compare takes the money first, so for the ops from COMP_LESSER through COMP_CASE_SORT its
    // sign is flipped to read number against money; NOT_COMPARABLE and other ops pass through.
    const int32_t r = compare(&a, &b, op);
    if (op >= COMP_LESSER && op <= COMP_CASE_SORT && r != NOT_COMPARABLE) return -r;
    return r;
}

// Must run once the system object exists: the path words are loaded here so live_currency can look
// them up without allocating, and from then on the lexer resolves currency codes through the live
// list.
void use_live_currencies() {
    const char* names[4] = {"system", "locale", "currencies", "list"};
    for (uint32_t i = 0; i < 4; ++i) list_path[i] = word::load(names[i]);
    lexer::values::find_currency = &live_currency;
}

void init() {
    // Arithmetic is routed through do_math, and absolute, which cannot unwind, is wrapped in
    // no_unwind.
    datatype::Registration r = datatype::blank(TYPE_MONEY, 0, "money!");
    r.set<ACT_MAKE>(make);
    r.set<ACT_RANDOM>(random);
    r.set<ACT_TO>(to);
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_EVAL_PATH>(eval_path);
    r.set<ACT_COMPARE>(compare);
    r.set<ACT_ABSOLUTE>(no_unwind<absolute>);
    r.set_arithmetic<do_math>();
    r.set<ACT_NEGATE>(negate);
    r.set<ACT_ROUND>(round);
    r.set<ACT_EVEN_Q>(even_q);
    r.set<ACT_ODD_Q>(odd_q);
    r.set<ACT_PICK>(pick);
    datatype::register_type(r);
}

}  // namespace kiv::money
