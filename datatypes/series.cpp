// series!: navigation, pick/poke, remove, reverse, take, copy, clear, move,
// random and the owner notices shared by every series type.
#include "datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/action_dispatch.h"
#include "datatypes/datatype.h"
#include "datatypes/fixed_words.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/ownership.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "runtime/error.h"
#include "runtime/externals.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/sort.h"
#include "runtime/stack.h"

namespace kiv::series {

namespace {

// Fires script invalid-refine-arg with the refinement word and the bad value. It never returns, so
// callers need no result after it.
[[noreturn]] void invalid_refine_arg(const char* refinement, const Cell& value) {
    fire({"script", "invalid-refine-arg"}, arg_word(refinement), value);
}

[[noreturn]] void out_of_range(const Cell& value) {
    fire({"script", "out-of-range"}, value);
}

// A position in units becomes a byte address through the buffer's unit shift, widened to 64 bits
// first: in a 4-byte buffer (shift 2), position 3 is 12 bytes past the head.
inline uint8_t* unit_ptr(SeriesBuffer* b, uint32_t position) {
    return b->head_ptr() + (uint64_t(position) << shift_of(b));
}

inline bool is_hash(const Cell* v) {
    // A hash! with a zero w3 has no table to keep in step, so it is handled like a plain block.
    return v->type() == TYPE_HASH && v->w3 != 0;
}

// Clamps the position to the tail and answers the units left from it.
inline uint32_t clamp_position(Cell* v) {
    uint32_t len = buffer_length(v);
    if (v->w1 > len) v->w1 = len;
    return len - v->w1;
}

// Removes `count` units at `start` (both already within the buffer).
// Blocks (not hash!, whose table knows where its values lie), texts and
// binaries may start later in their buffers than they did.
inline bool head_may_move(const Cell* series) {
    const uint32_t t = series->type();
    return (is_any_list(t) && t != TYPE_HASH) || is_any_string(t) || t == TYPE_BINARY;
}

// The table entries for the cut go first, while positions still name the values being removed.
// Then the cheaper side moves. With 10 units, cutting 2 at position 1 leaves 1 unit before and 7
// after, so the one unit before moves up and the head advances. Cutting 2 at position 7 moves the
// one unit after down instead.
void cut_units(const Cell* series, uint32_t start, uint32_t count) {
    if (count == 0) return;
    if (is_hash(series)) hashtable::delete_range(series->w3, start, count);
    SeriesBuffer* b = buffer(series);
    uint32_t shift = shift_of(b);
    uint8_t* at = unit_ptr(b, start);
    uint64_t bytes = uint64_t(count) << shift;
    uint8_t* rest = at + bytes;
    const size_t before = size_t(at - b->head_ptr()), after = size_t(b->tail_ptr() - rest);
    if (before < after && head_may_move(series)) {
        // The values before the cut move up and the head after them, the
        // fewer bytes: taking from the head of a long block (a queue) costs
        // nothing per value. Positions count from the head, so every
        // position names what the move down would have put there.
        cut_by_head(b, uint32_t(before), uint32_t(bytes));
        return;
    }
    // The units after the cut move down over it, and the tail drops by the cut's bytes. hash!,
    // vector! and image! always take this path.
    std::memmove(at, rest, after);
    b->tail -= uint32_t(bytes);
}

// The byte poke stores into a binary!: the low 8 bits of an integer! or of a
// char! code, as append and insert store them (300 gives 2C, -1 gives FF).
uint8_t byte_value(const Cell* value) {
    uint32_t t = value->type();
    if (t != TYPE_INTEGER && t != TYPE_CHAR) fire({"script", "invalid-arg"}, *value);
    return uint8_t(value->w2 & 0xFF);
}

// Place selected by a pick/poke index: n >= 1 counts from the position
// (1 = the position), n <= -1 counts back from it; 0 selects nothing (-1).
int64_t index_place(const Cell* series, int32_t n) {
    // From position 2, n = 1 gives 2, n = 3 gives 4 and n = -1 gives 1. The place may be negative
    // or past the tail; callers range-check it.
    if (n == 0) return -1;
    int64_t p = int64_t(series->w1) + (n > 0 ? int64_t(n) - 1 : int64_t(n));
    return p;
}

// The generator's uniform draw: 1..n (n >= 1).
inline uint32_t draw(uint32_t n, bool secure) {
    return uint32_t(random::int_(int32_t(n), secure));
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------------------------

Cell arg_word(const char* name) {
    return word::load(name);
}

Unwind notify_owner(const Cell* series, ownership::OwnerEvent event, const Cell* value, uint32_t index, uint32_t count,
                    bool* owned) {
    // owned may be null for the after-notices, whose callers don't need the answer; reported gives
    // ownership::notify a real flag to write to.
    bool reported = false;
    Unwind code = ownership::notify(series, event, value, index, count, &reported);
    if (owned) *owned = reported;
    return code;
}

void recheck_range(const Cell* series, uint32_t start, uint32_t count) {
    // A handler may have shortened the series, so the range is checked again against the current
    // length. The sum is taken in 64 bits so start + count cannot wrap, and past-end fires rather
    // than touching units that no longer exist.
    if (uint64_t(start) + count > buffer_length(series)) fire({"script", "past-end"});
}

Unwind notify_swap(const Cell* series1, uint32_t index1, const Cell* series2, uint32_t index2, SwapOwners& owned) {
    // The first failing notice returns at once, so the second series' owner hears nothing when the
    // first handler fails.
    if (Unwind code = notify_owner(series1, ownership::OwnerEvent::SWAP, nullptr, index1, 1, &owned.first)) return code;
    if (Unwind code = notify_owner(series2, ownership::OwnerEvent::SWAP, nullptr, index2, 1, &owned.second)) return code;
    // Ranges are rechecked only if an owner's handler ran, since only then can the series have
    // changed.
    if (owned.first || owned.second) {
        recheck_range(series1, index1, 1);
        recheck_range(series2, index2, 1);
    }
    return UNWIND_NONE;
}

Unwind notify_swapped(const Cell* series1, uint32_t index1, const Cell* series2, uint32_t index2,
                      const SwapOwners& owned) {
    // Only an owner that was told before the swap gets the after-notice, as recorded in owned.
    if (owned.first) {
        if (Unwind code = notify_owner(series1, ownership::OwnerEvent::SWAPED, nullptr, index1, 1, nullptr)) return code;
    }
    if (owned.second) {
        if (Unwind code = notify_owner(series2, ownership::OwnerEvent::SWAPED, nullptr, index2, 1, nullptr)) return code;
    }
    return UNWIND_NONE;
}

// An offset that would leave the range 0..length keeps the old position: with length 3 and
// position 3, an offset of 1 gives 4 and nothing moves. The answer tells whether the position is
// at or past the tail.
bool move_index(Cell* v, int32_t offset) {
    uint32_t len = buffer_length(v);
    int64_t p = int64_t(v->w1) + offset;
    if (p >= 0 && p <= int64_t(len)) store_w1(v, uint32_t(p));
    return v->w1 >= len;
}

// at counts from 1 and skip from 0: from position 2, at 3 gives 2 + 3 - 1 = 4 and skip 3 gives 5.
// Only positive offsets of at lose the 1, so at 0 stays put and at -1 steps back one. The result
// is clamped to 0..length, so skip 10 on a length of 5 gives 5.
uint32_t at_skip_index(int32_t base) {
    Cell* s = stack::arg_base;
    Cell* off = stack::arg_base + 1;
    if (off->type() != TYPE_INTEGER) fire({"script", "invalid-arg"}, *off);
    int64_t offset = integer::get(off);
    int64_t p = int64_t(s->w1) + offset;
    if (base == 1 && offset >= 1) p -= 1;
    int64_t len = buffer_length(s);
    return uint32_t(std::clamp<int64_t>(p, 0, len));
}

// A position past the tail, left after the buffer shrank, is written back as the tail itself.
// from_head answers the whole length; otherwise the answer is the units from the position on.
uint32_t get_length(Cell* v, bool from_head) {
    uint32_t len = buffer_length(v);
    if (v->w1 >= len) {
        v->w1 = len;
        return from_head ? len : 0;
    }
    return from_head ? len : len - v->w1;
}

// An integer part is the count itself. A position in the same series counts the distance to it,
// which is negative when it lies before the series' position. Any other value fires
// invalid-refine-arg.
int64_t part_count(const Cell* series, const Cell* part) {
    if (part->type() == TYPE_INTEGER) return integer::get(part);
    if (is_series(part->type()) && series_node(part) == series_node(series)) return int64_t(part->w1) - int64_t(series->w1);
    invalid_refine_arg("part", *part);
}

// The unit is converted by series type: blocks copy the stored cell and vectors decode an element
// of the type held in w3. Binaries give the byte as an integer, images give the 32-bit pixel as an
// integer, and any other series gives a char read at its unit width.
Cell unit_value(const Cell* series, uint32_t position) {
    SeriesBuffer* b = buffer(series);
    uint32_t t = series->type();
    const uint8_t* p = unit_ptr(b, position);
    if (is_any_block(t)) {
        Cell c;
        std::memcpy(&c, p, sizeof c);
        return c;
    }
    if (t == TYPE_VECTOR) return vector::get_element(p, b->unit(), series->w3);
    if (t == TYPE_BINARY) return integer::cell(*p);
    if (t == TYPE_IMAGE) {  // a pixel as a 32-bit number
        uint32_t px;
        std::memcpy(&px, p, 4);
        return integer::cell(int32_t(px));
    }
    return Cell{TYPE_CHAR, 0, string::get_char(p, b->unit()), 0};
}

// ---- Navigation ------------------------------------------------------------------------------

// (the series' new position written with the cell whole: the result is
// read whole next)
void head() {
    store_w1(stack::arg_base, 0);
}
void tail() {
    store_w1(stack::arg_base, buffer_length(stack::arg_base));
}
void next() {
    move_index(stack::arg_base, 1);
}
void back() {
    // A position past the tail is clamped first, so back from 5 on a length of 3 lands on 2; back
    // at the head stays at 0.
    Cell* s = stack::arg_base;
    uint32_t len = buffer_length(s);
    const uint32_t at = std::min(s->w1, len);
    store_w1(s, at > 0 ? at - 1 : 0);
}
void at() {
    store_w1(stack::arg_base, at_skip_index(1));
}
void skip() {
    store_w1(stack::arg_base, at_skip_index(0));
}
void head_q() {
    *stack::arg_base = logic::cell(stack::arg_base->w1 == 0);
}
void tail_q() {
    *stack::arg_base = logic::cell(tail_reached(stack::arg_base));
}
// index? answers the position counted from 1 without clamping, so after the series shrank it can
// exceed length + 1.
void index_q() {
    *stack::arg_base = integer::cell(int32_t(stack::arg_base->w1 + 1));
}
// length? counts from the position and answers 0 at or past the tail; get_length also clamps a
// position it finds beyond the tail.
Count length_q(Cell* value) {
    return int32_t(get_length(value, false));
}

// ---- pick / poke ------------------------------------------------------------------------------

Outcome pick(Cell* series, int32_t index, Cell* /*index_cell*/) {
    // A place before the head, or at or after the tail, answers none. Block units are answered as
    // a pointer into the buffer itself, not a copy; other units are converted and pushed on the
    // stack.
    int64_t place = index_place(series, index);
    if (place < 0 || place >= int64_t(buffer_length(series))) return &none_value;
    uint32_t t = series->type();
    if (is_any_block(t)) return reinterpret_cast<Cell*>(unit_ptr(buffer(series), uint32_t(place)));
    return stack::push(unit_value(series, uint32_t(place)));
}

Outcome poke(Cell* series, int32_t index, Cell* value, Cell* index_cell) {
    int64_t place = index_place(series, index);
    if (place < 0 || place >= int64_t(buffer_length(series))) {
        // The error reports the integer index unless the index cell has a type other than
        // integer!, char! or logic!; in that case the cell itself is reported.
        uint32_t it = index_cell ? index_cell->type() : TYPE_INTEGER;
        bool numeric = it == TYPE_INTEGER || it == TYPE_CHAR || it == TYPE_LOGIC;
        return stack::fired({"script", "out-of-range"}, numeric || !index_cell ? integer::cell(index) : *index_cell);
    }
    uint32_t pos = uint32_t(place);
    uint32_t t = series->type();
    // Check the value before anything changes (its errors handed back as codes).
    if ((is_any_string(t) && value->type() != TYPE_CHAR) || (t == TYPE_VECTOR && value->type() != series->w3) ||
        (t == TYPE_IMAGE && value->type() != TYPE_INTEGER))
        return stack::fired({"script", "invalid-arg"}, *value);
    // byte_value can fire, so it runs here, before the owner is told and before anything changes.
    uint8_t byte = t == TYPE_BINARY ? byte_value(value) : 0;

    bool owned = false;
    // An owner's handler runs before the change and may alter the series, so the range is
    // rechecked and the buffer is fetched only afterwards.
    if (Unwind code = notify_owner(series, ownership::OwnerEvent::POKE, value, pos, 1, &owned)) return code;
    if (owned) recheck_range(series, pos, 1);
    SeriesBuffer* b = buffer(series);
    if (is_any_block(t)) {
        copy_cell(value, reinterpret_cast<Cell*>(unit_ptr(b, pos)));
        // The hash! table is reindexed for the one replaced value.
        if (is_hash(series)) hashtable::reindex(series->w3, pos, 1);
    } else if (t == TYPE_BINARY) {
        *unit_ptr(b, pos) = byte;
    } else if (t == TYPE_VECTOR) {
        vector::set_element(unit_ptr(b, pos), b->unit(), value);
    } else if (t == TYPE_IMAGE) {
        // An image pixel takes the four bytes of the integer's w2.
        std::memcpy(unit_ptr(b, pos), &value->w2, 4);
    } else {
        string::poke_char_at(b, pos, value->w2);
    }
    // The after-notice goes only to an owner that handled the before-notice.
    if (owned)
        if (Unwind code = notify_owner(series, ownership::OwnerEvent::POKED, value, pos, 1, nullptr)) return code;
    return value;
}

// ---- clear / remove / reverse -----------------------------------------------------------------

Unwind clear(Cell* series) {
    uint32_t len = buffer_length(series);
    // When nothing lies after the position, no owner is told and nothing changes.
    if (series->w1 >= len) return UNWIND_NONE;
    uint32_t pos = series->w1;
    bool owned;
    if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::CLEAR, nullptr, pos, len - pos, &owned)) return code;
    // After a handler, clear does not fail on a shorter series: it reads the length again and
    // pulls the position back to it.
    if (owned) {
        len = buffer_length(series);
        if (pos > len) pos = len;
    }
    if (is_hash(series)) hashtable::delete_range(series->w3, pos, len - pos);
    SeriesBuffer* b = buffer(series);
    // The tail is set to the position's byte offset, which drops every unit after it. CLEARED then
    // reports a count of 0, since no units remain there.
    b->tail = b->head + (pos << shift_of(b));
    if (owned) {
        if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::CLEARED, nullptr, pos, 0, nullptr)) return code;
    }
    return UNWIND_NONE;
}

Unwind remove(Cell* series, Cell* part, Cell* key) {
    int64_t count = 1;
    if (part) count = part_count(series, part);
    // A count below 1, from an integer part or from a part position before the series', removes
    // nothing.
    if (count < 1) return UNWIND_NONE;
    uint32_t len = buffer_length(series);
    uint32_t start = series->w1;
    if (key) {
        // With key, find searches from the series' position and the w1 of what it answers is the
        // match position. The stack top is restored because find's result lives on the stack.
        Cell* saved_top = stack::top;
        Cell at = *series;
        Cell k = *key;
        Cell* found = actions::cell_of(actions::find(&at, &k, nullptr, false, true, false, false, nullptr,
                                                     nullptr, false, false, false, false));
        bool hit = found->type() != TYPE_NONE;
        uint32_t where = hit ? found->w1 : 0;
        stack::top = saved_top;
        if (!hit) return UNWIND_NONE;
        start = where;
        // With key, the key itself is removed along with the count values after it; without part
        // that is the key and the one value that follows it.
        count += 1;
    }
    if (start >= len) return UNWIND_NONE;
    // The run is clipped at the tail: start 3 with count 4 on length 5 removes 2 units.
    uint32_t n = uint32_t(std::min<int64_t>(count, len - start));
    bool owned;
    if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::REMOVE, nullptr, start, n, &owned)) return code;
    if (owned) recheck_range(series, start, n);
    cut_units(series, start, n);
    if (owned) {
        if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::REMOVED, nullptr, start, n, nullptr)) return code;
    }
    return UNWIND_NONE;
}

Unwind reverse(Cell* series, Cell* part, Cell* skip) {
    uint32_t len = buffer_length(series);
    if (series->w1 >= len) return UNWIND_NONE;
    uint32_t pos = series->w1;
    int64_t count = len - pos;
    if (part) {
        // part can shorten the run but never extend it past the tail; a count below 1 reverses
        // nothing.
        count = std::min<int64_t>(part_count(series, part), count);
        if (count < 1) return UNWIND_NONE;
    }
    int64_t size = 1;
    if (skip) {
        if (skip->type() != TYPE_INTEGER) invalid_refine_arg("skip", *skip);
        size = integer::get(skip);
        // A record as long as the whole run would be reversed onto itself, so nothing changes.
        // Otherwise the run must be a whole number of records of at least 1 unit each, and this is
        // checked before any owner is told.
        if (size == count) return UNWIND_NONE;
        if (size < 1) out_of_range(*skip);
        if (count < size || count % size != 0) invalid_refine_arg("skip", *skip);
    }
    bool owned;
    if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::REVERSE, nullptr, pos, uint32_t(count), &owned)) return code;
    if (owned) recheck_range(series, pos, uint32_t(count));
    SeriesBuffer* b = buffer(series);
    size_t record = size_t(size) << shift_of(b);
    uint8_t* lo = unit_ptr(b, pos);
    // hi starts at the last record. With 6 units and a skip of 2 it lies 4 units after lo, so
    // records 0 and 2 swap and record 1, in the middle, stays.
    uint8_t* hi = lo + uint64_t(count - size) * (uint64_t(1) << shift_of(b));
    uint8_t tmp[64];
    std::vector<uint8_t> big;
    uint8_t* scratch = tmp;
    // Records of up to 64 bytes are swapped through the stack array, and larger ones through a
    // heap buffer.
    if (record > sizeof tmp) {
        big.resize(record);
        scratch = big.data();
    }
    while (lo < hi) {
        std::memcpy(scratch, lo, record);
        std::memcpy(lo, hi, record);
        std::memcpy(hi, scratch, record);
        lo += record;
        hi -= record;
    }
    if (is_hash(series)) hashtable::reindex(series->w3, pos, uint32_t(count));
    if (owned) {
        if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::REVERSED, nullptr, pos, uint32_t(count), nullptr)) return code;
    }
    return UNWIND_NONE;
}

// ---- take ------------------------------------------------------------------------------------

Outcome take(Cell* series, Cell* part, bool /*deep*/, bool last) {
    uint32_t len = buffer_length(series);
    // At or past the tail the result is none.
    if (series->w1 >= len) {
        *series = none::cell();
        return series;
    }
    uint32_t pos = series->w1;
    uint32_t left = len - pos;
    int64_t count = 1;
    if (part) {
        if (part->type() == TYPE_INTEGER) {
            count = integer::get(part);
            // A negative integer part counts by its size, except with last, where it takes one
            // unit.
            if (count < 0) count = last ? 1 : -count;
        } else if (is_series(part->type()) && series_node(part) == series_node(series)) {
            // A position part with last takes from that position to the tail; without last it
            // takes from the series' position up to the part. A position on the wrong side gives
            // 0.
            if (last)
                count = part->w1 >= len ? 0 : int64_t(len) - part->w1;
            else
                count = part->w1 > pos ? int64_t(part->w1) - pos : 0;
        } else {
            invalid_refine_arg("part", *part);
        }
        // A count of 0 takes nothing (an empty series of the same type).
        count = std::min<int64_t>(count, left);
    }
    uint32_t n = uint32_t(count);
    // last takes the final n units: length 10 with n = 3 gives start 7.
    uint32_t start = last ? len - n : pos;
    bool owned = false;
    if (Unwind code = notify_owner(series, ownership::OwnerEvent::TAKE, nullptr, start, n, &owned)) return code;
    if (owned) recheck_range(series, start, n);
    // Without part, the taken unit itself replaces the series cell; the copy s keeps the series
    // for the cut and for the after-notice.
    if (!part) {
        // One unit: the result is the element itself.
        Cell v = unit_value(series, start);
        Cell s = *series;
        cut_units(&s, start, 1);
        *series = v;
        if (owned)
            if (Unwind code = notify_owner(&s, ownership::OwnerEvent::TAKEN, nullptr, start, 1, nullptr)) return code;
        return series;
    }
    Cell source = *series;
    SeriesBuffer* b = buffer(series);
    uint32_t unit = b->unit();
    Off copy = memory::alloc_series(n ? n : 1, unit, 0);  // may move the source buffer
    // The source is reached again through its copied cell because the allocation may have moved
    // its buffer. At least one unit is allocated even when n is 0.
    b = buffer(&source);
    SeriesBuffer* nb = buffer_of(copy);
    uint64_t bytes = uint64_t(n) << shift_of(b);
    std::memcpy(nb->head_ptr(), unit_ptr(b, start), bytes);
    nb->tail = nb->head + uint32_t(bytes);
    uint32_t type = source.type();
    *series = whole_cell(type, 0, copy, type == TYPE_VECTOR ? source.w3 : 0);
    cut_units(&source, start, n);
    if (type == TYPE_HASH) series->w3 = hashtable::init(n ? n : 1, copy, hashtable::HASH, 0);
    if (owned)
        if (Unwind code = notify_owner(&source, ownership::OwnerEvent::TAKEN, nullptr, start, n, nullptr)) return code;
    return series;
}

// ---- copy ------------------------------------------------------------------------------------

Outcome copy(Cell* series, Cell* result, Cell* part, bool /*deep*/, Cell* /*types*/) {
    uint32_t total = buffer_length(series);
    int64_t pos = series->w1;
    int64_t start = pos;
    // Without part, the copy runs from the position to the tail and is empty when the position is
    // at or past the tail.
    int64_t count = pos >= total ? 0 : total - pos;
    if (part) {
        // A pair x by y selects from place x to place y, counted as pick counts them: from
        // position 0, 2x5 starts at 1 and takes 3 units. A y before x takes nothing.
        if (part->type() == TYPE_PAIR) {
            int64_t x = int32_t(part->w2), y = int32_t(part->w3);
            start = std::max<int64_t>(0, pos + (x < 0 ? x : x - 1));
            count = y < x ? 0 : y - x;
        } else {
            count = part_count(series, part);
        }
        // A negative count takes the units before start: from position 5, part -3 copies units 2
        // to 4. From position 1, part -3 starts at -2, so start becomes 0 and count becomes 1.
        if (count < 0) {
            start += count;
            count = -count;
            if (start < 0) {
                count += start;
                start = 0;
            }
        }
    }
    // A start past the tail gives an empty copy; otherwise the count is clipped at the tail.
    if (start > total) {
        start = total;
        count = 0;
    }
    count = std::min<int64_t>(count, int64_t(total) - start);
    uint32_t n = uint32_t(count);
    uint32_t unit = buffer(series)->unit();
    Cell src = *series;
    Off node = memory::alloc_series(n ? n : 1, unit, 0);  // may move the source buffer
    SeriesBuffer* b = buffer(&src);
    SeriesBuffer* nb = buffer_of(node);
    uint64_t bytes = uint64_t(n) << shift_of(b);
    std::memcpy(nb->head_ptr(), unit_ptr(b, uint32_t(start)), bytes);
    nb->tail = nb->head + uint32_t(bytes);
    uint32_t t = src.type();
    // The copy keeps only the NEW_LINE flag of the source header, starts at position 0, and a
    // vector keeps its element type in w3.
    result->header = t | (src.header & header::NEW_LINE);
    result->w1 = 0;
    result->w2 = node;
    result->w3 = t == TYPE_VECTOR ? src.w3 : 0;
    return result;
}

// ---- move -------------------------------------------------------------------------------------

namespace {

// Classes of series that may exchange units with move.
enum MoveKind { KIND_BLOCK, KIND_TEXT, KIND_BINARY, KIND_VECTOR, KIND_IMAGE, KIND_NONE };
// move can exchange units between two series only when both fall in the same class.
MoveKind move_kind(uint32_t t) {
    if (is_any_block(t)) return KIND_BLOCK;
    if (is_any_string(t)) return KIND_TEXT;
    if (t == TYPE_BINARY) return KIND_BINARY;
    if (t == TYPE_VECTOR) return KIND_VECTOR;
    if (t == TYPE_IMAGE) return KIND_IMAGE;
    return KIND_NONE;
}

[[noreturn]] void move_bad(const Cell* origin, const Cell* target) {
    fire({"script", "move-bad"}, datatype::cell(origin->type()), datatype::cell(target->type()));
}

// Rotates [first, end) so that the byte at `middle` comes first.
void rotate_bytes(uint8_t* first, uint8_t* middle, uint8_t* end) {
    std::rotate(first, middle, end);
}

}  // namespace

Outcome move(Cell* origin, Cell* target, Cell* part) {
    MoveKind ko = move_kind(origin->type());
    if (ko == KIND_NONE)
        fire({"script", "expect-arg"}, arg_word("move"), datatype::cell(origin->type()), arg_word("origin"));
    uint32_t olen = buffer_length(origin);
    // When nothing lies at or after the origin's position, or part is not a positive integer,
    // nothing moves and the target is answered.
    if (origin->w1 >= olen) return target;
    uint32_t opos = origin->w1;
    int64_t count = 1;
    if (part) {
        if (part->type() != TYPE_INTEGER || integer::get(part) < 1) return target;
        count = integer::get(part);
    }
    // n is clipped to the units left in the origin.
    uint32_t n = uint32_t(std::min<int64_t>(count, olen - opos));

    // The same node in w2 means one shared buffer, so the run is rotated in place.
    if (target->w2 == origin->w2) {
        uint32_t t = std::min(target->w1, olen);
        if (t >= opos && t <= opos + n) return target;  // inside the moved run: nothing to do
        bool owned = false;
        if (Unwind code = notify_owner(origin, ownership::OwnerEvent::MOVE, nullptr, opos, n, &owned)) return code;
        // After a handler has run, the buffer must still reach the farther of the run's end and
        // the target.
        if (owned) recheck_range(origin, std::max(opos + n, t), 0);
        SeriesBuffer* b = buffer(origin);
        uint32_t shift = shift_of(b);
        uint32_t new_start;
        // Moving forward with origin 1, n 2 and target 5 rotates units 1 to 4 so that units 3 and
        // 4 come first, and the run ends up at 5 - 2 = 3. Moving back, units t through opos + n -
        // 1 rotate so that the run starts at t.
        if (t > opos + n) {
            rotate_bytes(unit_ptr(b, opos), unit_ptr(b, opos + n), unit_ptr(b, t));
            new_start = t - n;
        } else {
            rotate_bytes(unit_ptr(b, t), unit_ptr(b, opos), unit_ptr(b, opos + n));
            new_start = t;
        }
        (void)shift;
        // The hash! table follows the n values from opos to new_start.
        if (is_hash(origin)) hashtable::move(origin->w3, opos, new_start, n);
        if (owned)
            if (Unwind code = notify_owner(origin, ownership::OwnerEvent::MOVED, nullptr, new_start, n, nullptr)) return code;
        return target;
    }

    MoveKind kt = move_kind(target->type());
    // Two different series must share one class and one unit width, except text, whose widths the
    // string layer converts; vectors must also share their element type.
    if (ko != kt) move_bad(origin, target);
    uint32_t ou = buffer(origin)->unit(), tu = buffer(target)->unit();
    if (ou != tu && ko != KIND_TEXT) move_bad(origin, target);
    if (ko == KIND_VECTOR && origin->w3 != target->w3) move_bad(origin, target);

    bool owned = false;
    if (Unwind code = notify_owner(origin, ownership::OwnerEvent::MOVE, nullptr, opos, n, &owned)) return code;
    bool t_owned = false;
    if (Unwind code = notify_owner(target, ownership::OwnerEvent::MOVE, nullptr, target->w1, n, &t_owned)) return code;
    // Both owners are told before anything moves, but only the origin's range is checked again.
    if (owned || t_owned) recheck_range(origin, opos, n);
    Cell o = *origin;
    Cell t = *target;
    uint32_t tlen = buffer_length(&t);
    // A target position past its tail is taken as the tail.
    if (t.w1 > tlen) t.w1 = tlen;
    if (ou != tu) {
        // Text of different widths: the string layer converts the units.
        string::move_units(&o, &t, n * ou);
    } else {
        uint32_t shift = unit_shift(tu);
        uint64_t bytes = uint64_t(n) << shift;
        SeriesBuffer* tb = buffer(&t);
        // When the target lacks room, it is expanded to twice the byte count it would need; the
        // gap for the run is then opened at the target position.
        if (uint64_t(tb->tail) + bytes > tb->data_end()) {
            uint64_t need = uint64_t(tb->byte_count()) + bytes;
            tb = memory::expand_series_copy(tb, 2 * need);
        }
        uint8_t* at = unit_ptr(tb, t.w1);
        std::memmove(at + bytes, at, size_t(tb->tail_ptr() - at));
        tb->tail += uint32_t(bytes);
        // The origin buffer is fetched only after the target may have been expanded.
        SeriesBuffer* ob = buffer(&o);
        std::memcpy(at, unit_ptr(ob, opos), bytes);
        // When insert_values answers true, the whole table is reindexed rather than just the
        // inserted range.
        if (is_hash(&t) && hashtable::insert_values(t.w3, t.w1, n))
            hashtable::reindex(t.w3, 0, hashtable::ALL);
        // The units are cut from the origin only after they have been copied into the target.
        cut_units(&o, opos, n);
    }
    // Each owner that was told before gets its after-notice: the origin's at opos and the target's
    // at its own position.
    if (owned)
        if (Unwind code = notify_owner(&o, ownership::OwnerEvent::MOVED, nullptr, opos, n, nullptr)) return code;
    if (t_owned)
        if (Unwind code = notify_owner(&t, ownership::OwnerEvent::MOVED, nullptr, t.w1, n, nullptr)) return code;
    return target;
}

// ---- random -----------------------------------------------------------------------------------

Unwind random(Cell* value, bool seed, bool secure, bool only) {
    uint32_t len = buffer_length(value);
    uint32_t pos = std::min(value->w1, len);
    // seed hashes the bytes from the position to the tail into the generator's seed, and the
    // result is unset.
    if (seed) {
        SeriesBuffer* b = buffer(value);
        const uint8_t* from = unit_ptr(b, pos);
        random::seed(hashtable::murmur3(from, size_t(b->tail_ptr() - from)));
        *value = unset::cell();
        return UNWIND_NONE;
    }
    uint32_t left = len - pos;
    bool owned = false;
    if (Unwind code = notify_owner(value, ownership::OwnerEvent::RANDOM, nullptr, pos, left, &owned)) return code;
    if (owned) recheck_range(value, pos, left);
    if (only) {
        // only picks one unit from the position on, and answers none when no units are left. With
        // position 2 and 4 units left, a draw of 3 picks unit 4.
        if (left == 0) {
            *value = none::cell();
            return UNWIND_NONE;
        }
        uint32_t k = pos + draw(left, secure) - 1;
        Cell v = unit_value(value, k);
        *value = v;
        return UNWIND_NONE;
    }
    SeriesBuffer* b = buffer(value);
    uint32_t unit = b->unit();
    // Each unit from the position on swaps with one drawn uniformly from itself to the last, so
    // every order of the remaining units is equally likely. The buffer is fetched again before
    // each swap.
    for (uint32_t i = pos; i + 1 < len; ++i) {
        uint32_t j = i + draw(len - i, secure) - 1;
        if (j != i) {
            b = buffer(value);
            kiv::sort::swap(unit_ptr(b, i), unit_ptr(b, j), unit);
        }
    }
    // The hash! table is reindexed for the shuffled range.
    if (is_hash(value)) hashtable::reindex(value->w3, pos, left);
    if (owned)
        if (Unwind code = notify_owner(value, ownership::OwnerEvent::RANDOMIZED, nullptr, pos, left, nullptr)) return code;
    return UNWIND_NONE;
}

// ---- reflect / modify --------------------------------------------------------------------------

namespace {
// The field `owned` (compared without case).
bool is_owned_field(uint32_t symbol) {
    // A zero symbol never matches; both symbols are resolved before they are compared.
    return symbol && symbol::resolve(symbol) == symbol::resolve(fixed::sym[fixed::SYM_OWNED]);
}
}  // namespace

void reflect(Cell* value, uint32_t field_symbol) {
    // Any field other than owned fires internal not-done.
    if (!is_owned_field(field_symbol)) fire({"internal", "not-done"});
    // The owner recorded in the ownership table, or none.
    Cell* owner = ownership::get_owner(value->w2);
    *value = owner && owner->type() != TYPE_UNSET ? *owner : none::cell();
}

Outcome modify(Cell* target, Cell* field, Cell* value, bool /*case_sensitive*/) {
    // Only the field `owned` acts: none removes the series' ownership, a
    // block [owner word] records one.
    if (!is_all_word(field->type()) || !is_owned_field(field->w2)) return target;
    // The target is held on the stack while its ownership changes, and the stack top is put back
    // at the end.
    Cell* saved = stack::top;
    Cell* held = stack::push(*target);
    if (value->type() == TYPE_NONE) {
        ownership::unbind(held);
    } else if (value->type() == TYPE_BLOCK) {
        Cell v = *value;
        uint32_t len = count(v.w2);
        // The block needs at least two values from its position, an object! owner followed by a
        // word; with fewer, nothing changes.
        if (uint64_t(v.w1) + 1 < len) {
            Cell* owner = stack::push(buffer_of(v.w2)->head_cell()[v.w1]);
            Cell* word = stack::push(buffer_of(v.w2)->head_cell()[v.w1 + 1]);
            if (owner->type() != TYPE_OBJECT) fire({"script", "invalid-arg"}, *owner);
            ownership::bind_set(held, owner, word);
        }
    } else {
        fire({"script", "invalid-arg"}, *value);
    }
    stack::top = saved;
    return target;
}

// ---- Registration --------------------------------------------------------------------------

void init() {
    // Registers series! with the actions implemented here; the navigation actions return no code,
    // so they go through no_unwind.
    datatype::Registration r = datatype::blank(TYPE_SERIES, 0, "series!");
    r.set<ACT_RANDOM>(random);
    r.set<ACT_REFLECT>(reflect);
    r.set<ACT_AT>(no_unwind<at>);
    r.set<ACT_BACK>(no_unwind<back>);
    r.set<ACT_CLEAR>(clear);
    r.set<ACT_COPY>(copy);
    r.set<ACT_HEAD>(no_unwind<head>);
    r.set<ACT_HEAD_Q>(no_unwind<head_q>);
    r.set<ACT_INDEX_Q>(no_unwind<index_q>);
    r.set<ACT_LENGTH_Q>(length_q);
    r.set<ACT_MOVE>(move);
    r.set<ACT_NEXT>(no_unwind<next>);
    r.set<ACT_PICK>(pick);
    r.set<ACT_POKE>(poke);
    r.set<ACT_REMOVE>(remove);
    r.set<ACT_REVERSE>(reverse);
    r.set<ACT_SKIP>(no_unwind<skip>);
    r.set<ACT_TAIL>(no_unwind<tail>);
    r.set<ACT_TAIL_Q>(no_unwind<tail_q>);
    r.set<ACT_TAKE>(take);
    r.set<ACT_MODIFY>(modify);
    datatype::register_type(r);
}

}  // namespace kiv::series
