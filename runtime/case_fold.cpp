#include "runtime/case_fold.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/lowlevel.h"
#include "runtime/unicode.h"

namespace kiv::casefold {

namespace ut = unicode_tables;

void init() {
    // The tables are constant data; check once that they are the ones this
    // code was written for (a regenerated file with a broken table would
    // otherwise corrupt every case-insensitive comparison silently).
    static bool checked = false;
    if (checked) return;
    checked = true;
    if (ut::upper_bmp['a'] != 'A' || ut::lower_bmp['A'] != 'a' || ut::upper_bmp[0xFF] != 0x178 ||
        ut::counts.upper_supp == 0 || ut::counts.lower_supp == 0)
        lowlevel::quit(lowlevel::ERR_ASSERTION, lowlevel::caller_address());
}

uint32_t change_supplementary(uint32_t cp, bool upper) {
    const ut::CasePair* pairs = upper ? ut::upper_pairs_supp : ut::lower_pairs_supp;
    uint32_t n = upper ? ut::counts.upper_supp : ut::counts.lower_supp;
    if (n == 0 || cp < pairs[0].from || cp > pairs[n - 1].from) return cp;
    const ut::CasePair* it =
        std::lower_bound(pairs, pairs + n, cp, [](const ut::CasePair& p, uint32_t c) { return p.from < c; });
    return (it != pairs + n && it->from == cp) ? it->to : cp;
}

uint32_t other_case(uint32_t cp) {
    uint32_t up = change_char(cp, true);
    return up != cp ? up : change_char(cp, false);
}

namespace {

template <class T>
uint32_t map_units(uint8_t* base, uint32_t from, uint32_t to, const ut::DirectTable& table, bool upper) {
    // Maps units [from, to); stops at the first one whose mapping needs a
    // wider unit and returns its position (to when all fitted).
    constexpr uint32_t limit = sizeof(T) == 1 ? 0xFF : sizeof(T) == 2 ? 0xFFFF : 0xFFFFFFFF;
    for (uint32_t i = from; i < to; ++i) {
        T v;
        std::memcpy(&v, base + size_t(i) * sizeof(T), sizeof(T));
        uint32_t m = v < 0x10000 ? table[v] : change_supplementary(v, upper);
        if (m > limit) return i;
        if (m != v) {
            T w = T(m);
            std::memcpy(base + size_t(i) * sizeof(T), &w, sizeof(T));
        }
    }
    return to;
}

#if defined(__SSE2__)
// Changes the sixteen units at p when they are all ASCII (whose only
// mapping is a-z to A-Z or back: the letters between lo and hi, whose 0x20
// bit flips); false, changing nothing, when they are not. Signed compares
// serve: every byte compared is below 0x80.
[[gnu::always_inline]] inline bool ascii_block(uint8_t* p, __m128i lo, __m128i hi) {
    __m128i* at = reinterpret_cast<__m128i*>(p);
    const __m128i v = _mm_loadu_si128(at);
    if (_mm_movemask_epi8(v) != 0) return false;
    _mm_storeu_si128(at, ascii_changed(v, lo, hi, _mm_set1_epi8(char(0xFF))));
    return true;
}
#endif

// map_units for 1-byte text: sixteen units a step while they are all ASCII,
// the table for any other.
uint32_t map_bytes(uint8_t* base, uint32_t from, uint32_t to, const ut::DirectTable& table, bool upper) {
    uint32_t i = from;
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi8(char(upper ? 'a' - 1 : 'A' - 1));
    const __m128i hi = _mm_set1_epi8(char(upper ? 'z' + 1 : 'Z' + 1));
    for (; to - i >= 16; i += 16) {
        if (ascii_block(base + i, lo, hi)) continue;
        const uint32_t stopped = map_units<uint8_t>(base, i, i + 16, table, upper);
        if (stopped != i + 16) return stopped;
    }
    // The last few units: the sixteen before `to`, when all ASCII, in one
    // step (those among them already changed stay as they are: changing the
    // case of an upper-case letter to upper case again keeps it).
    if (i < to && to - from >= 16 && ascii_block(base + to - 16, lo, hi)) return to;
#endif
    return map_units<uint8_t>(base, i, to, table, upper);
}

}  // namespace

SeriesBuffer* change_units_mapped(Off node, uint32_t index, uint32_t count, bool upper) {
    SeriesBuffer* buf = buffer_of(node);
    const ut::DirectTable& table = upper ? ut::upper_bmp : ut::lower_bmp;
    uint32_t unit = buf->unit();
    if (unit != 1 && unit != 2 && unit != 4) lowlevel::quit(101, lowlevel::caller_address());
    // Widening keeps the number of units, so the range is fixed up front.
    uint32_t total = (buf->tail - buf->head) >> unit_shift(unit);
    uint32_t pos = std::min(index, total);
    uint32_t end = pos + std::min(count, total - pos);
    for (;;) {
        uint8_t* base = buf->head_ptr();
        pos = unit == 1   ? map_bytes(base, pos, end, table, upper)
              : unit == 2 ? map_units<uint16_t>(base, pos, end, table, upper)
                          : map_units<uint32_t>(base, pos, end, table, upper);
        if (pos == end) return buf;
        // The mapping of the unit at pos needs a wider unit: widen the whole
        // buffer (it may move; the node stays) and go on from there.
        uint32_t cp = 0;
        std::memcpy(&cp, base + size_t(pos) * unit, unit);
        buf = unicode::widen_to(buf, change_char(cp, upper) <= 0xFFFF ? 2 : 4);
        unit = buf->unit();
    }
}

}  // namespace kiv::casefold
