// The series kernels (see series_kernels.h). Every cell is re-read through
// its node after anything that may allocate: the working values live in
// data-stack slots, positions are indexes.
#include "library/series_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datatypes/action_dispatch.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_impl.h"
#include "runtime/cell.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::library::series_kernels {

using routine::arg;
using routine::result;

namespace {

// Leaves the made value as the result and the data stack as it was.
template <class A>
Unwind answer(A a, Cell* saved, const Cell made) {
    stack::top = saved;
    result(a) = made;
    return UNWIND_NONE;
}

// sum-values start values: start + v1 + v2 + ... in order, as `+` adds
// them, for a block! or paren! of values; a start of none is the zero of
// the first value's type (0 when there is none). none, before any adding,
// unless the start and every value are integer! or float! (other values
// take the Kiv loop, whose `+` checks its arguments and may call what it
// meets). These two never fail: an integer sum past 32 bits is the float!
// `+` gives.
template <class A>
Unwind sum_values(A a) {
    const Cell values = arg<"values">(a);
    const uint32_t vt = values.type();
    if (vt != TYPE_BLOCK && vt != TYPE_PAREN) {
        result(a) = none::cell();
        return UNWIND_NONE;
    }
    const uint32_t first = values.w1;
    const uint32_t end = first + block::cells_length(&values);
    auto number = [](uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT; };
    Cell start = arg<"start">(a);
    if (start.type() == TYPE_NONE) {
        const bool real = first < end && block::cells_at(&values, first)->type() == TYPE_FLOAT;
        start = real ? float_::cell(0.0) : integer::cell(0);
    }
    bool all_numbers = number(start.type());
    for (uint32_t i = first; all_numbers && i < end; ++i)
        all_numbers = number(block::cells_at(&values, i)->type());
    if (!all_numbers) {
        result(a) = none::cell();
        return UNWIND_NONE;
    }
    Cell* saved = stack::top;
    Cell* sum = stack::push(start);
    const Cell* cells = buffer_of(values.w2)->head_cell();
    for (uint32_t i = first; i < end; ++i) {
        const Cell v = cells[i];
        if (!actions::math_inline(OP_ADD, sum, &v, sum)) {
            // (the word, for the action's errors, looked up only here: the
            // inline sum is the common case)
            const Cell plus = word::load("+");
            actions::math_op_top_fast(&plus, OP_ADD, &v);
            cells = buffer_of(values.w2)->head_cell();  // the action may have allocated
        }
    }
    return answer(a, saved, *sum);
}

// extract-values series width pos: for a block! or paren! series and no
// pos (none), a new series of the series' type holding every width-th
// value from its position (a width below 1 taken as 1), without new-line
// markers, as `append/only` of each gives them; none for anything else
// (extract's own loop does it).
template <class A>
Unwind extract_values(A a) {
    const Cell series = arg<"series">(a);
    if ((series.type() != TYPE_BLOCK && series.type() != TYPE_PAREN) || arg<"pos">(a).type() != TYPE_NONE) {
        result(a) = none::cell();
        return UNWIND_NONE;
    }
    const int32_t width = std::max<int32_t>(1, int32_t(arg<"width">(a).w2));
    const uint32_t first = series.w1;
    const uint32_t count = block::cells_length(&series);
    Cell* saved = stack::top;
    const uint32_t taken = uint32_t((uint64_t(count) + uint32_t(width) - 1) / uint32_t(width));
    Cell* out = block::push_only(int32_t(taken));
    // Nothing allocates from here on: the cells are written in place.
    SeriesBuffer* ob = buffer_of(out->w2);
    const Cell* from = buffer_of(series.w2)->head_cell() + first;
    Cell* to = ob->head_cell();
    for (uint32_t k = 0; k < taken; ++k) {
        copy_cell_flat(from + uint64_t(k) * uint32_t(width), to + k);
    }
    ob->tail = ob->head + taken * uint32_t(sizeof(Cell));
    out->set_type(series.type());
    return answer(a, saved, *out);
}

// Copies `bytes` bytes, reading nothing outside the source and writing
// nothing outside the target, where the two do not overlap or the target
// lies before the source (a run moved down within one text). Runs of up
// to 64 bytes take a few fixed-size moves instead of a call, every one
// loaded before any is stored (so an overlap does not disturb them).
[[gnu::always_inline]] inline void copy_units(uint8_t* to, const uint8_t* from, uint32_t bytes) {
    if (bytes > 16) {
        if (bytes > 64) {
            std::memmove(to, from, bytes);
            return;
        }
        uint64_t x[8];
        std::memcpy(&x[0], from, 16);
        std::memcpy(&x[2], from + bytes - 16, 16);
        if (bytes > 32) {
            std::memcpy(&x[4], from + 16, 16);
            std::memcpy(&x[6], from + bytes - 32, 16);
            std::memcpy(to + 16, &x[4], 16);
            std::memcpy(to + bytes - 32, &x[6], 16);
        }
        std::memcpy(to, &x[0], 16);
        std::memcpy(to + bytes - 16, &x[2], 16);
    } else if (bytes >= 8) {
        uint64_t x, y;
        std::memcpy(&x, from, 8);
        std::memcpy(&y, from + bytes - 8, 8);
        std::memcpy(to, &x, 8);
        std::memcpy(to + bytes - 8, &y, 8);
    } else if (bytes >= 4) {
        uint32_t x, y;
        std::memcpy(&x, from, 4);
        std::memcpy(&y, from + bytes - 4, 4);
        std::memcpy(to, &x, 4);
        std::memcpy(to + bytes - 4, &y, 4);
    } else {
        for (uint32_t i = 0; i < bytes; ++i) to[i] = from[i];
    }
}

// Copies a piece of `bytes` bytes to a new buffer's data start whose data
// area holds `size` bytes (bytes rounded up to 16, at least 16). When the
// source has `size` bytes before `limit` (the end of its buffer's data
// area), a piece of up to 32 bytes takes one or two whole 16-byte moves,
// the bytes past the piece landing in the new buffer's spare room; else
// the bytes are copied exactly.
[[gnu::always_inline]] inline void copy_piece(uint8_t* to, const uint8_t* from, uint32_t bytes, uint32_t size,
                                              const uint8_t* limit) {
    if (size <= 32 && from + size <= limit) {
        std::memcpy(to, from, 16);
        if (size == 32) std::memcpy(to + 16, from + 16, 16);
    } else {
        copy_units(to, from, bytes);
    }
}

// The places where find (/case when asked) finds a needle in a text, in
// order, each searched from the end of the one before, then the text's
// length (the end of the text after the last place): at[0..count].
struct Places {
    const uint32_t* at;
    uint32_t count;
};

// The places of the needle in the series as find_each gives them (its byte
// search for 1-byte text, sixteen bytes a step), into the list (kept by
// the caller, on its stack while it fits), then `total` (the series'
// length). The length of the needle's match goes to *length.
[[gnu::always_inline]] inline Places find_places(Cell* series, Cell* needle, bool case_sensitive, uint32_t* length,
                                                 string::PlaceList* list, uint32_t total) {
    string::find_each(series, needle, case_sensitive, length, list);
    list->push(total);
    return Places{list->at, list->count - 1};
}

// The byte of a delimiter that find matches in 1-byte text as one byte
// and nothing else: a char! or a one-unit string! (from its position) of
// an ASCII character with no other case; -1 for every other delimiter.
inline int32_t caseless_byte(const Cell* dlm) {
    uint32_t c;
    if (dlm->type() == TYPE_CHAR) {
        c = dlm->w2;
    } else if (dlm->type() == TYPE_STRING) {
        const SeriesBuffer* b = string::buffer(dlm);
        if (b->unit() != 1 || b->byte_count() != dlm->w1 + 1) return -1;
        c = b->head_ptr()[dlm->w1];
    } else {
        return -1;
    }
    if (c >= 0x80 || uint32_t((c | 0x20) - 'a') < 26) return -1;
    return int32_t(c);
}

// The places of byte c in the text h of 1-byte units from `from` up to
// `total` (h + total lies at or before `limit`, the end of its data area),
// in order, into the list (as find_places gives them for a one-byte
// caseless delimiter), then `total`. Sixteen bytes a step; the last few
// in one more step when sixteen bytes lie before `limit`.
inline Places byte_places(const uint8_t* h, uint32_t from, uint32_t total, const uint8_t* limit, uint8_t c,
                          string::PlaceList* list) {
    uint32_t p = from;
    uint32_t count = list->count;
#if defined(__SSE2__)
    const __m128i cv = _mm_set1_epi8(char(c));
    // The places of the set bits of m (bytes from `at`) appended.
    auto put = [&](uint32_t m, uint32_t at) __attribute__((always_inline)) {
        if (list->room - count < 16) [[unlikely]] {
            list->count = count;
            list->grow();
        }
        uint32_t* w = list->at + count;
        for (; m; m &= m - 1) *w++ = at + uint32_t(__builtin_ctz(m));
        count = uint32_t(w - list->at);
    };
    auto hits = [&](uint32_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
        return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cv)));
    };
    for (; total - p >= 16; p += 16) put(hits(p), p);
    if (p < total && limit - (h + p) >= 16) {
        put(hits(p) & ((1u << (total - p)) - 1), p);
        p = total;
    }
#endif
    for (; p < total; ++p) {
        if (h[p] != c) continue;
        if (count == list->room) [[unlikely]] {
            list->count = count;
            list->grow();
        }
        list->at[count++] = p;
    }
    list->count = count;
    list->push(total);
    return Places{list->at, list->count - 1};
}

// The pieces of a text ending at ends[0..count), the first starting at
// `from`, each after the one before and a delimiter of `length` units:
// taken from the run one after another as copies of the text (units of W
// bytes, or of `unit` when W is 0), their cells (of `header`) written from
// `cells` on. How many were taken: fewer when the node frame has no free
// slot left.
template <uint32_t W>
[[gnu::always_inline]] inline uint32_t take_pieces(memory::RunTaker* run, const uint8_t* text, const uint8_t* limit,
                                       const uint32_t* ends, uint32_t count, uint32_t from, uint32_t length,
                                       uint32_t unit, uint32_t header, Cell* cells) {
    const uint32_t w = W ? W : unit;
    memory::RunTaker taker = *run;  // held in registers while the loop runs
    // A piece of up to 16 bytes starting at or before `near_end` has 16
    // readable bytes in the text's data area.
    const uintptr_t near_end = uintptr_t(limit) - 16;
    const uint8_t* src = text + size_t(from) * w;
    const size_t skip = size_t(length) * w;
    const uint32_t* const last = ends + count;
    const uint32_t* e = ends;
    for (; e != last; ++e) {
        const uint8_t* stop = text + size_t(*e) * w;
        const uint32_t bytes = uint32_t(stop - src);
        const uint32_t size = bytes ? (bytes + 15u) & ~15u : 16u;
        uint8_t* to;
        const Off node = taker.take(size, w, bytes, &to);
        if (!node) [[unlikely]]
            break;
        if (size == 16 && uintptr_t(src) <= near_end)
            std::memcpy(to, src, 16);
        else
            copy_piece(to, src, bytes, size, limit);
        // The cell in two stores: header and index, node and nothing.
        const uint64_t words[2] = {header, node};
        std::memcpy(cells++, words, sizeof(Cell));
        src = stop + skip;
    }
    *run = taker;
    return uint32_t(e - ends);
}

// split-text series dlm: the pieces between the places where find finds
// the delimiter (each a copy/part of the series), then the rest; an empty
// string! delimiter separates nothing: the one piece is a copy of the
// whole.
template <class A>
Unwind split_text(A a) {
    Cell* saved = stack::top;
    Cell* series = stack::push(arg<"series">(a));
    Cell* dlm = stack::push(arg<"dlm">(a));
    const uint32_t total = series::buffer_length(series);
    uint32_t from = std::min(series->w1, total);
    const uint32_t unit = string::buffer(series)->unit();
    uint32_t length = 1;
    // The end of each piece, the last one's the total. An empty string!
    // delimiter separates nothing.
    Places found{&total, 0};
    string::PlaceList list;
    const int32_t byte = unit == 1 ? caseless_byte(dlm) : -1;
    if (byte >= 0) {
        const SeriesBuffer* sb = string::buffer(series);  // nothing allocates while the places are found
        found = byte_places(sb->head_ptr(), from, total, arena::ptr(sb->data_end()), uint8_t(byte), &list);
    } else if (!(dlm->type() == TYPE_STRING && series::tail_reached(dlm))) {
        found = find_places(series, dlm, false, &length, &list, total);
    }
    const uint32_t* ends = found.at;
    const uint32_t pieces = found.count + 1;
    Cell* out = stack::push(none::cell());
    // Each piece is made as copy/part makes it: a new buffer of the
    // series' unit holding the units, the cell's new-line marker kept.
    const uint32_t t = series->type();
    const uint32_t kept = series->header & header::NEW_LINE;
    uint32_t k = 0;
    memory::SeriesFrame* run = nullptr;
#ifndef KIV_GC_TORTURE
    // When the current frame has room for the block (a cell a piece) and
    // every piece (each takes at most its units + 15 rounding + 16 for an
    // empty one + the overhead), they are taken from it in one run: no
    // collection can come between, so nothing moves.
    const uint64_t pieces_bytes = uint64_t(total - from) * unit + uint64_t(pieces) * (31 + BUFFER_OVERHEAD);
    const uint64_t most = pieces_bytes + uint64_t(pieces) * sizeof(Cell) + BUFFER_OVERHEAD;
    if (most < memory::record.big_threshold && (run = memory::frame_run(most))) {
        if (const Off node = memory::frame_run_series(run, pieces * uint32_t(sizeof(Cell)), sizeof(Cell)))
            block::box(out, node, 0);
        else
            run = nullptr;
    }
#endif
    if (!run) {
        block::make_at(out, int32_t(pieces));
#ifndef KIV_GC_TORTURE
        if (pieces_bytes < memory::record.big_threshold) run = memory::frame_run(pieces_bytes);
#endif
    }
    if (run) {
        const SeriesBuffer* sb = string::buffer(series);
        const uint8_t* text = sb->head_ptr();
        const uint8_t* limit = arena::ptr(sb->data_end());
        SeriesBuffer* ob = buffer_of(out->w2);
        Cell* cells = ob->tail_cell();
        const uint32_t header = t | kept;
        memory::RunTaker taker(run);
        k = unit == 1 ? take_pieces<1>(&taker, text, limit, ends, pieces, from, length, 1, header, cells)
                      : take_pieces<0>(&taker, text, limit, ends, pieces, from, length, unit, header, cells);
        taker.close(k);
        if (k) from = ends[k - 1] + length;
        ob->tail += k * uint32_t(sizeof(Cell));
    }
    for (; k < pieces; ++k) {
        const uint32_t end = ends[k];
        const uint32_t bytes = (end - from) * unit;
        // One allocation, which may move the series' buffer and the
        // block's: both are read through their nodes after it.
        const Off node = unit == 1 ? memory::alloc_narrow(bytes ? bytes : 1)
                                   : memory::alloc_series(bytes ? end - from : 1, unit, 0);
        SeriesBuffer* nb = buffer_of(node);
        copy_units(nb->head_ptr(), string::buffer(series)->head_ptr() + size_t(from) * unit, bytes);
        nb->tail = nb->head + bytes;
        // The block was made with room for every piece: the cell goes
        // straight to its tail (which keeps it in the collector's sight).
        Cell c;
        c.header = t | kept;
        c.w1 = 0;
        c.w2 = node;
        c.w3 = 0;
        SeriesBuffer* ob = buffer_of(out->w2);
        if (uint64_t(ob->tail) + sizeof(Cell) <= ob->data_end()) [[likely]] {
            *ob->tail_cell() = c;
            ob->tail += uint32_t(sizeof(Cell));
        } else {
            block::cells_append(out, &c);
        }
        from = end + length;
    }
    return answer(a, saved, *out);
}

// The text of the series from its position with the value's text instead
// of the `length` units at each of the places found, pushed as a new
// string!.
Cell* push_joined(Cell* series, Cell* value, Places found, uint32_t length) {
    const uint32_t* const at = found.at;
    const uint32_t count = found.count;
    const uint32_t unit = string::buffer(series)->unit();
    if (string::buffer(value)->unit() == unit) {
        // One unit width: the result is laid out at once, piece by piece.
        const uint32_t from = series->w1, total = string::length_from_head(series);
        const uint32_t vlen = string::length(value);
        const uint64_t units =
            uint64_t(total - from) - uint64_t(count) * length + uint64_t(count) * vlen;
        if (units < 0x7FFFFFFFu / unit) {
            // Made at its size and width at once: one allocation.
            Cell* out = stack::push_slot();
            out->header = TYPE_NONE;  // a valid value while the buffer is allocated
            if (unit == 1)
                string::make_at(out, uint32_t(units));
            else
                string::make_at_width(out, uint32_t(units), unit);
            // Nothing allocates from here on.
            SeriesBuffer* ob = string::buffer(out);
            uint8_t* to = ob->head_ptr();
            const uint8_t* text = string::buffer(series)->head_ptr();
            const uint8_t* with = string::buffer(value)->head_ptr() + size_t(value->w1) * unit;
            uint32_t pos = from;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t p = at[k];
                copy_units(to, text + size_t(pos) * unit, (p - pos) * unit);
                to += size_t(p - pos) * unit;
                copy_units(to, with, vlen * unit);
                to += size_t(vlen) * unit;
                pos = p + length;
            }
            copy_units(to, text + size_t(pos) * unit, (total - pos) * unit);
            ob->tail = ob->head + uint32_t(units * unit);
            return out;
        }
    }
    // The places are the caller's own (concatenating may allocate, which
    // moves no list).
    Cell* out = string::push_new(string::length(series));
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t p = at[k];
        string::concatenate(out, series, int32_t(p - series->w1), 0, true, string::CONCAT_APPEND);
        string::concatenate(out, value, -1, 0, true, string::CONCAT_APPEND);
        series->w1 = p + length;
    }
    string::concatenate(out, series, -1, 0, true, string::CONCAT_APPEND);
    return out;
}

// The text of the series from its position with every place where find
// (/case when asked) finds the pattern given the value's text instead,
// pushed as a new string!; null (nothing pushed) when it is nowhere.
Cell* push_replaced(Cell* series, Cell* pattern, Cell* value, bool case_sensitive) {
    uint32_t length = 1;
    string::PlaceList list;
    const Places found =
        find_places(series, pattern, case_sensitive, &length, &list, string::length_from_head(series));
    if (!found.count) return nullptr;
    return push_joined(series, value, found, length);
}

// replace-text series pattern value case: the series from its position
// with every place where find (/case when asked) finds the pattern given
// the value's text instead, as a new string!; none when it is nowhere.
template <class A>
Unwind replace_text(A a) {
    Cell* saved = stack::top;
    Cell* series = stack::push(arg<"series">(a));
    Cell* pattern = stack::push(arg<"pattern">(a));
    Cell* value = stack::push(arg<"value">(a));
    const bool case_sensitive = logic::is_true(&arg<"case">(a));
    Cell* out = push_replaced(series, pattern, value, case_sensitive);
    return answer(a, saved, out ? *out : none::cell());
}

// replace-all-text series pattern value case all: replace's most common
// case whole, in place: a string! series, a non-empty string! pattern and
// a value that is a string! or char! of ASCII text only (whose text
// `append` copies unchanged into a new string). With `all`, changes the
// series as `change/part series text tail series` does with the text
// replace-text gives (nothing when the pattern is nowhere); without it,
// the first place only, in a series no owner hears of whose match is as
// long as the pattern, as `change/part place value length? pattern` leaves
// it. Answers true; answers none, changing nothing, for every other case
// (the Kiv function's).
template <class A>
Unwind replace_all_text(A a) {
    Cell* saved = stack::top;
    const Cell s = arg<"series">(a), p = arg<"pattern">(a), v = arg<"value">(a);
    const bool every = logic::is_true(&arg<"all">(a));
    if (s.type() != TYPE_STRING || p.type() != TYPE_STRING ||
        (!every && (string::buffer(&s)->flags & series_flag::OWNED)))
        return answer(a, saved, none::cell());
    Cell* series = stack::push(s);
    Cell* pattern = stack::push(p);
    if (series::tail_reached(pattern)) return answer(a, saved, none::cell());
    Cell* value;
    uint32_t vlen = 1;  // the value's length in units
    if (v.type() == TYPE_CHAR) {
        if (v.w2 >= 0x80) return answer(a, saved, none::cell());
        value = string::push_new(1);
        string::append_char(string::buffer(value), v.w2);
    } else if (v.type() == TYPE_STRING) {
        value = stack::push(v);
        if (string::buffer(value)->unit() != 1) return answer(a, saved, none::cell());
        vlen = string::length(value);
        const uint8_t* text = string::buffer(value)->head_ptr() + value->w1;
        for (uint32_t i = 0; i < vlen; ++i)
            if (text[i] >= 0x80) return answer(a, saved, none::cell());
    } else {
        return answer(a, saved, none::cell());
    }
    uint32_t length = 1;
    string::PlaceList list;
    const uint32_t total = series::buffer_length(series);
    Places found = find_places(series, pattern, logic::is_true(&arg<"case">(a)), &length, &list, total);
    if (!found.count) return answer(a, saved, logic::cell(true));
    if (!every) {
        if (length != string::length(pattern)) return answer(a, saved, none::cell());
        found.count = 1;
    }
    SeriesBuffer* sb = string::buffer(series);
    if (sb->unit() == 1 && vlen <= length && value->w2 != series->w2 && !(sb->flags & series_flag::OWNED)) {
        // 1-byte text no owner hears of, each match given a value no longer
        // than it: the text is changed where it lies, each piece moved down
        // to its place (never past where it was read), as the change with
        // the joined text would leave it.
        uint8_t* text = sb->head_ptr();
        const uint8_t* with = string::buffer(value)->head_ptr() + value->w1;
        uint32_t pos = series->w1, to = series->w1;
        for (uint32_t k = 0; k < found.count; ++k) {
            const uint32_t p = found.at[k];
            copy_units(text + to, text + pos, p - pos);
            to += p - pos;
            copy_units(text + to, with, vlen);
            to += vlen;
            pos = p + length;
        }
        copy_units(text + to, text + pos, total - pos);
        to += total - pos;
        sb->tail = sb->head + to;
        return answer(a, saved, logic::cell(true));
    }
    const Cell where = *series;
    Cell* out = push_joined(series, value, found, length);
    if (out) {
        *series = where;
        const int32_t part = int32_t(string::length_from_head(series)) - int32_t(series->w1);
        if (Unwind code = actions::change(series, out, part, false, 1)) {
            stack::top = saved;
            return code;
        }
    }
    return answer(a, saved, logic::cell(true));
}

// Types whose text `append` adds to a string without calling anything
// or failing: their forms.
constexpr uint64_t PLAIN_TEXT_TYPES =
    type_bit(TYPE_NONE) | type_bit(TYPE_LOGIC) | type_bit(TYPE_STRING) | type_bit(TYPE_FILE) | type_bit(TYPE_URL) |
    type_bit(TYPE_CHAR) | type_bit(TYPE_INTEGER) | type_bit(TYPE_FLOAT) | type_bit(TYPE_WORD) |
    type_bit(TYPE_SET_WORD) | type_bit(TYPE_LIT_WORD) | type_bit(TYPE_GET_WORD) | type_bit(TYPE_REFINEMENT) |
    type_bit(TYPE_ISSUE) | type_bit(TYPE_PAIR) | type_bit(TYPE_PERCENT) | type_bit(TYPE_TUPLE) |
    type_bit(TYPE_TIME) | type_bit(TYPE_TAG) | type_bit(TYPE_EMAIL) | type_bit(TYPE_DATE) | type_bit(TYPE_MONEY);

// rejoin's join of its reduced values, when the first is text (any string
// type whose copy and append are the text ones) and the others are of the
// plain types: *out becomes `append copy first values next values`, made at
// the size of the whole text. `value(i)` gives value i (a data-stack cell or
// a cell re-read through its block: it is called again after anything that
// allocates). With `lead`, the first value's form is those ASCII bytes
// instead, and *out a string!. False, with *out untouched, for every other
// case.
template <class Value>
bool join_text(uint32_t count, Value value, Cell* out, const char* lead = nullptr, uint32_t lead_length = 0) {
    if (count == 0) return false;
    const uint32_t t = lead ? TYPE_STRING : value(0)->type();
    if (!is_any_string(t) || t > TYPE_ID_LIMIT || datatype::lookup<ACT_APPEND>(t) != &string::insert ||
        datatype::lookup<ACT_COPY>(t) != &series::copy)
        return false;
    // The room the text will take: the copy, then the known or likely size
    // of each value's form (growing past it is the ordinary append's work).
    uint64_t room = lead ? lead_length
                         : series::buffer_length(value(0)) - std::min(value(0)->w1, series::buffer_length(value(0)));
    const uint64_t copied = room;
    for (uint32_t i = 1; i < count; ++i) {
        const Cell* v = value(i);
        const uint32_t vt = v->type();
        if (!(PLAIN_TEXT_TYPES & type_bit(vt))) return false;
        room += vt == TYPE_STRING ? series::buffer_length(v) - std::min(v->w1, series::buffer_length(v))
              : vt == TYPE_INTEGER ? 12
              : is_any_word(vt) ? std::max<uint64_t>(symbol::name_length(v->w2), 8)
              : 8;
    }
    // The copy, as copy makes it (the unit of the first, its type, at
    // its head), with room for the rest.
    room = std::min<uint64_t>(room, copied + (uint64_t(1) << 20));
    const uint32_t unit = lead ? 1 : buffer_of(value(0)->w2)->unit();
    const uint32_t units = uint32_t(room ? room : 1);
    const Off node = unit == 1 ? memory::alloc_narrow(units) : memory::alloc_series(units, unit, 0);
    SeriesBuffer* b = buffer_of(node);
    const uint64_t bytes = copied * unit;
    if (lead) {
        std::memcpy(b->head_ptr(), lead, bytes);
    } else {
        const Cell* first = value(0);  // re-read: the allocation may move buffers
        std::memcpy(b->head_ptr(), buffer_of(first->w2)->head_ptr() + uint64_t(first->w1) * unit, bytes);
    }
    b->tail = b->head + uint32_t(bytes);
    out->header = t;
    out->w1 = 0;
    out->w2 = node;
    out->w3 = 0;
    // Each value as append writes the values of a block into text: formed
    // in turn (integers and strings by their direct writers).
    Cell* saved = stack::top;
    for (uint32_t i = 1; i < count; ++i) {
        const Cell* v = value(i);
        if (v->type() == TYPE_INTEGER) {
            // Digits (and the writer's closing zero) formed straight past
            // the tail of a narrow text when they fit, else appended.
            SeriesBuffer* tb = buffer_of(out->w2);
            if (tb->unit() == 1 && uint64_t(tb->tail) + 12 <= tb->data_end()) {
                tb->tail += uint32_t(integer::form_signed_r(int32_t(v->w2), reinterpret_cast<char*>(tb->tail_ptr())));
            } else {
                char digits[12];
                const int n = integer::form_signed_r(int32_t(v->w2), digits);
                string::append_latin1(out, digits, uint32_t(n));
            }
            continue;
        }
        if (v->type() == TYPE_STRING || (v->type() == TYPE_CHAR && v->w2 < 0x80)) {
            // Narrow text, or a plain character, into narrow text with room:
            // copied past the tail (nothing allocates, the buffers differ).
            SeriesBuffer* tb = buffer_of(out->w2);
            const bool is_char = v->type() == TYPE_CHAR;
            const SeriesBuffer* vb = is_char ? nullptr : buffer_of(v->w2);
            const uint32_t length = is_char ? 1 : vb->byte_count() - std::min(v->w1, vb->byte_count());
            if (tb->unit() == 1 && (is_char || vb->unit() == 1) && uint64_t(tb->tail) + length <= tb->data_end()) {
                if (is_char)
                    *tb->tail_ptr() = uint8_t(v->w2);
                else
                    std::memcpy(tb->tail_ptr(), vb->head_ptr() + v->w1, length);
                tb->tail += length;
                continue;
            }
        }
        if (is_any_word(v->type()) && datatype::lookup<ACT_FORM>(v->type()) == &word::form) {
            // A word's name (its form) of ASCII text, copied past the tail
            // of narrow text with room; the name's string is made first
            // (may allocate: the buffers are read after it).
            const Off name = symbol::ensure_string(value(i)->w2);
            SeriesBuffer* tb = buffer_of(out->w2);
            const SeriesBuffer* nb = buffer_of(name);
            const uint32_t length = nb->byte_count();
            if (tb->unit() == 1 && nb->unit() == 1 && uint64_t(tb->tail) + length <= tb->data_end()) {
                const uint8_t* from = nb->head_ptr();
                bool ascii = true;
                for (uint32_t k = 0; k < length && ascii; ++k) ascii = from[k] < 0x80;
                if (ascii) {
                    std::memcpy(tb->tail_ptr(), from, length);
                    tb->tail += length;
                    continue;
                }
            }
            v = value(i);  // (re-read: the name's string may have been made)
        }
        Cell* item = stack::push(*v);
        if (item->type() == TYPE_STRING) {
            // A new string has no owner to hear of the append: it cannot unwind.
            (void)string::insert(out, item, -1, false, 1, true);
            out->w1 = 0;
        } else {
            actions::form(item, out, nullptr, INT32_MAX);
        }
        stack::top = saved;
    }
    // (the room was estimated high: integers at twelve characters)
    memory::give_back_room(buffer_of(out->w2));
    return true;
}

// rejoin's join when the first value is of the plain types but not a
// series: `append form first next values`, the first formed into new text
// and the others appended to it as join_text appends them. False, with
// *out untouched, for every other case (checked before anything is made).
template <class Value>
bool join_formed(uint32_t count, Value value, Cell* out) {
    if (count == 0) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!(PLAIN_TEXT_TYPES & type_bit(value(i)->type()))) return false;
    if (is_series(value(0)->type()) || datatype::lookup<ACT_APPEND>(TYPE_STRING) != &string::insert ||
        datatype::lookup<ACT_COPY>(TYPE_STRING) != &series::copy)
        return false;
    // An integer or an ASCII character is formed here, as join_text forms
    // them after the first value.
    const Cell* first = value(0);
    char lead[12];
    if (first->type() == TYPE_INTEGER)
        return join_text(count, value, out, lead, uint32_t(integer::form_signed_r(int32_t(first->w2), lead)));
    if (first->type() == TYPE_CHAR && first->w2 < 0x80) {
        lead[0] = char(first->w2);
        return join_text(count, value, out, lead, 1);
    }
    Cell* saved = stack::top;
    Cell* text = stack::push(Cell{TYPE_STRING, 0, memory::alloc_narrow(16), 0});
    Cell* item = stack::push(*value(0));
    actions::form(item, text, nullptr, INT32_MAX);
    text->w1 = 0;
    const bool joined = join_text(count, [&](uint32_t i) { return i ? value(i) : text; }, out);
    stack::top = saved;
    return joined;
}

// rejoin's values gathered on the data stack: joined as text (after a
// first text value, or after the first value's form as rejoin's own code
// makes it), else made into the reduced block.
void join_gathered(const Cell* first, uint32_t count, Cell* out) {
    const auto value = [first](uint32_t i) { return first + i; };
    if (!join_text(count, value, out) && !join_formed(count, value, out))
        natives::block_of_values(first, count, out);
}

// reduce-join's value from the reduced values (routine::Gathered), for the
// compact forms: the text rejoin makes of them, joined after a first text
// value or (what the rejoin's own code then makes, which the interpreter
// evaluates) after the first value's form.
bool rejoin_gathered(const Cell* values, uint32_t count, Cell* out) {
    const auto value = [values](uint32_t i) { return values + i; };
    return join_text(count, value, out) || join_formed(count, value, out);
}

// reduce-join block target join: the block reduced, as reduce gives it,
// then joined as rejoin joins it when the first value is text and the
// others of the plain types (the text made in one pass, without the reduced
// block); else the word that `target` holds (rejoin's argument; a block
// costs its call no evaluation step, as a lit-word would) set to the
// reduced block and the block `join` evaluated as a conditional's branch
// is, under this call's frame: its value is the answer.
template <class A>
Unwind reduce_join(A a) {
    Cell* saved = stack::top;
    Cell* block = stack::push(arg<"block">(a));
    Cell* out = stack::push(none::cell());
    if (Unwind code = natives::reduce_new(block, out, join_gathered)) return code;
    if (out->type() == TYPE_BLOCK) {
        // A long block's values came in a new block.
        Cell* values = stack::push(*out);
        const uint32_t start = values->w1;
        const auto value = [values, start](uint32_t i) { return block::cells_at(values, start + i); };
        const uint32_t count = block::cells_length(values);
        if (!join_text(count, value, out)) join_formed(count, value, out);
    }
    if (out->type() != TYPE_BLOCK) return answer(a, saved, *out);
    const Cell& target = arg<"target">(a);
    if (block::cells_length(&target) != 1 || !is_any_word(block::cells_at(&target, target.w1)->type())) [[unlikely]]
        fire({"script", "invalid-arg"}, target);
    Cell word = *block::cells_at(&target, target.w1);
    if (Unwind code = context::set_word(&word, out).code) return code;
    stack::top = saved;
    return interpreter::eval_branch(&arg<"join">(a));
}

// empty-data data: whether data is none, or a series or map of length
// 0, as `either none? data [true] [0 = length? data]` answers (a length?
// of none is not 0). In place for none, a map, a block or text: the
// answer of calls the interpreter and the compact forms make without a
// frame.
bool empty_answer(const Cell* data, Cell* out) {
    const uint32_t t = data->type();
    if (t == TYPE_NONE || t == TYPE_MAP) {
        *out = logic::cell(t == TYPE_NONE || map::live_count(data) == 0);
        return true;
    }
    // A block, text or binary (the series length? answers in place): empty
    // at or past its tail (length? clamps a position past it to the tail).
    if (actions::navigated_in_place(t)) {
        *out = logic::cell(series::tail_reached(data));
        return true;
    }
    return false;
}
template <class A>
Unwind empty_data(A a) {
    Cell& data = arg<"data">(a);
    if (empty_answer(&data, &result(a))) return UNWIND_NONE;
    Cell* saved = stack::top;
    Cell* value = stack::push(data);
    const Count counted = actions::length(value);
    if (counted.code) return counted.code;
    stack::top = saved;
    result(a) = logic::cell(counted.n == 0);
    return UNWIND_NONE;
}

// pad-text str n left c fallback: pad's work on a string! no owner
// watches, n - its length copies of c (a space when c is none) inserted at
// its position (with `left`) or its tail as insert/dup inserts them, and
// the string at its head as the answer; for any other value (or a count
// past PAD_MOST) the block `fallback` (pad's own code) evaluated as a
// conditional's branch is, under this call's frame: its value is the
// answer.
constexpr int64_t PAD_MOST = int64_t(1) << 24;
template <class A>
Unwind pad_text(A a) {
    const Cell str = arg<"str">(a);
    const Cell c = arg<"c">(a);
    const uint32_t total = str.type() == TYPE_STRING ? series::buffer_length(&str) : 0;
    const int64_t count = int64_t(int32_t(arg<"n">(a).w2)) - int64_t(total) + int64_t(str.w1);
    if (str.type() != TYPE_STRING || str.w1 > total || count > PAD_MOST ||
        (string::buffer(&str)->flags & series_flag::OWNED) ||
        datatype::lookup<ACT_INSERT>(TYPE_STRING) != &string::insert)
        return interpreter::eval_branch(&arg<"fallback">(a));
    Cell* saved = stack::top;
    const uint32_t fill = c.type() == TYPE_CHAR ? c.w2 : ' ';
    if (count > 0 && fill < 0x80 && string::buffer(&str)->unit() == 1 && count + total <= PAD_MOST) {
        // An ASCII fill into 1-byte text keeps it 1-byte whether inserted
        // at the position or the tail: the gap opened and filled in place,
        // as insert/dup writes it.
        const uint32_t at = logic::is_true(&arg<"left">(a)) ? str.w1 : total;
        SeriesBuffer* b = string::reserve(string::buffer(&str), uint64_t(count), 1);  // may move the buffer
        uint8_t* gap = b->head_ptr() + at;
        std::memmove(gap + count, gap, total - at);
        std::memset(gap, int(fill), size_t(count));
        b->tail += uint32_t(count);
    } else if (count > 0) {
        Cell* at = stack::push(str);
        if (!logic::is_true(&arg<"left">(a))) at->w1 = total;
        Cell* value = stack::push(c.type() == TYPE_CHAR ? c : char_::cell(' '));
        if (Unwind code = string::insert(at, value, -1, false, int32_t(count), false)) return code;
    }
    Cell head = str;
    head.w1 = 0;
    return answer(a, saved, head);
}

// start-collect body keep collected keeper: a call of collect made ready
// in one step. Binds the words of body spelled as `keep` or `collected` to
// the context of `collected` (the call's own: context::bind_spelled), sets `keep`
// to keeper and, when `collected` holds none (no /into), sets it to a new
// block of room for 16 values; true when done. none, with no word set,
// when keeper is not yet a function or bind_spelled refuses the body:
// collect's own code then does the whole work.
template <class A>
Unwind start_collect(A a) {
    const Cell body = arg<"body">(a);
    Cell keep = arg<"keep">(a);
    Cell collected = arg<"collected">(a);
    const Off ctx = collected.w1;
    const uint32_t spellings[2] = {keep.w2, collected.w2};
    if (!ctx || keep.w1 != ctx || arg<"keeper">(a).type() != TYPE_FUNCTION ||
        !context::bind_spelled(body, spellings, 2, ctx)) {
        result(a) = none::cell();
        return UNWIND_NONE;
    }
    if (context::get_word(&collected)->type() == TYPE_NONE) {
        // Made in the body's cell (a root while it is made: the body was
        // read above), then stored.
        Cell* made = &arg<"body">(a);
        block::make_at(made, 16);
        if (const Outcome set = context::set_in(&collected, made, ctx, false); set.code) return set.code;
    }
    if (const Outcome set = context::set_in(&keep, &arg<"keeper">(a), ctx, false); set.code) return set.code;
    result(a) = logic::cell(true);
    return UNWIND_NONE;
}

const routine::Row ROWS[] = {
    KIV_ROUTINE("start-collect",
                "[body [block!] keep [word!] collected [word!] keeper [any-type!] return: [logic! none!]]",
                start_collect),
    routine::with_effects(KIV_ROUTINE("sum-values", "[start [any-type!] values [any-type!]]", sum_values),
                          routine::EFFECTS_NONE),
    KIV_ROUTINE("extract-values",
                "[series [any-type!] width [integer!] pos [any-type!] return: [block! paren! none!]]",
                extract_values),
    routine::with_effects(
        KIV_ROUTINE("split-text", "[series [any-string!] dlm [string! char! bitset!] return: [block!]]", split_text),
        routine::EFFECTS_NONE),
    KIV_ROUTINE("replace-text",
                "[series [any-string!] pattern [any-string!] value [string!] case [logic!] return: [string! "
                "none!]]",
                replace_text),
    routine::with_effects(KIV_ROUTINE("replace-all-text",
                                      "[series [any-type!] pattern [any-type!] value [any-type!] case [any-type!] "
                                      "all [any-type!] return: [logic! none!]]",
                                      replace_all_text),
                          routine::EFFECTS_FIRST),
    routine::with_answer(
        KIV_ROUTINE("empty-data", "[data [series! none! map!] return: [logic!]]", empty_data), empty_answer),
    KIV_ROUTINE("pad-text",
                "[str [any-type!] n [integer!] left [logic! none!] c [char! none!] fallback [block!] return: "
                "[any-type!]]",
                pad_text),
    routine::with_gathered(
        KIV_ROUTINE("reduce-join", "[block [block!] target [block!] join [block!] return: [any-type!]]", reduce_join),
        rejoin_gathered),
};

}  // namespace

const routine::Table TABLE = routine::table("series-kernels", ROWS, false);

}  // namespace kiv::library::series_kernels
