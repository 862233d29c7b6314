// Simple one-to-one case mapping of Unicode code points (Unicode 14.0).
//
// Code points of the Basic Multilingual Plane map through two direct tables
// of 65,536 entries (one load, no branch on the data); supplementary code
// points through two small sorted pair tables. The tables are constant data
// built at compile time (runtime/unicode_tables.cpp), so mapping works from
// the first instruction of the process and needs no locking. A code point
// without a mapping, or any value above 0x10FFFF, maps to itself.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/series.h"
#include "runtime/unicode_tables.h"

namespace kiv::casefold {

// Start-up hook kept for the start-up order: the tables are already in place,
// so it only checks them (once) and returns. Calling it again does nothing.
void init();

// Supplementary-plane lookup (binary search of the sorted pair table).
uint32_t change_supplementary(uint32_t cp, bool upper);

// Maps a code point to upper case (upper = true) or lower case; code points
// without a mapping map to themselves.
inline uint32_t change_char(uint32_t cp, bool upper) {
    if (cp < 0x10000) return (upper ? unicode_tables::upper_bmp : unicode_tables::lower_bmp)[cp];
    return change_supplementary(cp, upper);
}

inline uint32_t to_upper_char(uint32_t cp) {
    return change_char(cp, true);
}
inline uint32_t to_lower_char(uint32_t cp) {
    return change_char(cp, false);
}

// The upper case of a code point when that differs from it, else its lower case.
uint32_t other_case(uint32_t cp);

// change_units (below) by the tables, for any text.
SeriesBuffer* change_units_mapped(Off node, uint32_t index, uint32_t count, bool upper);

#if defined(__SSE2__)
// The sixteen bytes at p with their letters between lo and hi changed (their
// 0x20 bit flipped) where `keep` has 0xFF; the bytes must be ASCII (signed
// compares then serve).
[[gnu::always_inline]] inline __m128i ascii_changed(__m128i v, __m128i lo, __m128i hi, __m128i keep) {
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(v, lo), _mm_cmplt_epi8(v, hi));
    return _mm_xor_si128(v, _mm_and_si128(_mm_and_si128(letter, keep), _mm_set1_epi8(0x20)));
}
#endif

// The case of the n bytes at p changed in place when every one is ASCII
// (whose only mapping is a-z to A-Z or back): true. False when one is not;
// some of them may be changed by then, as the general mapping changes them
// (changing them again keeps them). `limit` is the end of the buffer's data
// area: a run shorter than sixteen bytes with sixteen bytes before it takes
// one step, the bytes past the run written back as they were.
[[gnu::always_inline]] inline bool change_ascii(uint8_t* p, uint32_t n, const uint8_t* limit, bool upper) {
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi8(char(upper ? 'a' - 1 : 'A' - 1));
    const __m128i hi = _mm_set1_epi8(char(upper ? 'z' + 1 : 'Z' + 1));
    const __m128i all = _mm_set1_epi8(char(0xFF));
    if (n >= 16) {
        uint32_t i = 0;
        for (; n - i >= 16; i += 16) {
            auto* at = reinterpret_cast<__m128i*>(p + i);
            const __m128i v = _mm_loadu_si128(at);
            if (_mm_movemask_epi8(v)) return false;
            _mm_storeu_si128(at, ascii_changed(v, lo, hi, all));
        }
        if (i == n) return true;
        // The last few: the sixteen bytes before the end (those changed
        // already keep their case).
        auto* at = reinterpret_cast<__m128i*>(p + n - 16);
        const __m128i v = _mm_loadu_si128(at);
        if (_mm_movemask_epi8(v)) return false;
        _mm_storeu_si128(at, ascii_changed(v, lo, hi, all));
        return true;
    }
    if (limit - p >= 16) {
        auto* at = reinterpret_cast<__m128i*>(p);
        const __m128i v = _mm_loadu_si128(at);
        if (_mm_movemask_epi8(v) & ((1u << n) - 1)) return false;
        const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i keep = _mm_cmplt_epi8(iota, _mm_set1_epi8(char(n)));
        _mm_storeu_si128(at, ascii_changed(v, lo, hi, keep));
        return true;
    }
#endif
    const uint8_t from = upper ? 'a' : 'A';
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c >= 0x80) return false;
        if (uint8_t(c - from) < 26) p[i] = c ^ 0x20;
    }
    return true;
}

// Maps `count` characters of a text buffer in place, starting `index` units
// from its head (both clamped to the tail). When a mapped code point does not
// fit the buffer's unit (0xFF maps to 0x178, for one) the whole buffer is
// widened first, which may allocate and move it: the node keeps its identity
// and the buffer to use afterwards is returned. A unit other than 1, 2 or 4
// is an internal fault: runtime error 101 ends the process. ASCII text of
// 1-byte units takes change_ascii, every other the tables
// (change_units_mapped).
[[gnu::always_inline]] inline SeriesBuffer* change_units(Off node, uint32_t index, uint32_t count, bool upper) {
    SeriesBuffer* buf = buffer_of(node);
    if (buf->unit() == 1) {
        const uint32_t total = buf->tail - buf->head;
        const uint32_t pos = index < total ? index : total;
        const uint32_t n = count < total - pos ? count : total - pos;
        if (change_ascii(buf->head_ptr() + pos, n, arena::ptr(buf->data_end()), upper)) return buf;
    }
    return change_units_mapped(node, index, count, upper);
}

}  // namespace kiv::casefold
