// binary! actions: conversion to bytes, the hex mold, comparison, the
// bitwise actions, append/insert/change and trim. The other series actions
// come from string! and series!.
#include "datatypes/binary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "datatypes/datatype.h"
#include "datatypes/none.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "runtime/stack.h"
#include "runtime/base_codecs.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace kiv::binary {

namespace {

// The largest byte count a binary may reach, the largest int32_t value; room_for, checked_total
// and change raise internal no-memory past it, which keeps byte counts and indexes within int32_t
// range.
constexpr uint64_t MAX_BYTES = 0x7FFFFFFFull;

// The bytes of a binary from its (clamped) index. Valid until the next
// allocation.
struct Bytes {
    // Points at the byte at the cell's index, not at the head.
    uint8_t* p;
    // Bytes from the index to the tail; zero when the index was at or past the tail.
    uint32_t count;
};
// Clamps the cell's index to the byte count and writes the clamped index back into the cell, so
// callers that must leave an argument as it was pass a local copy; for example, 5 bytes with index
// 8 sets the index to 5 and answers a count of 0.
Bytes bytes_of(Cell* bin) {
    SeriesBuffer* b = buffer_of(series_node(bin));
    uint32_t total = b->byte_count();
    if (bin->w1 > total) bin->w1 = total;
    return Bytes{b->head_ptr() + bin->w1, total - bin->w1};
}

// The UTF-8 bytes of a string-like value from its index.
void append_utf8(Cell* str, int32_t limit, std::vector<uint8_t>& out) {
    // Works on a copy of the cell; the -1 length asks to_utf8 for the whole text from the index,
    // and it answers the byte count there, which a non-negative limit then caps.
    Cell s = *str;
    int32_t length = -1;
    const uint8_t* p = unicode::to_utf8(&s, &length);
    uint32_t n = uint32_t(length);
    if (limit >= 0 && uint32_t(limit) < n) n = uint32_t(limit);
    out.insert(out.end(), p, p + n);
}

// A negative limit copies all n bytes; limit 2 with n 4 copies the first 2.
void append_cut(std::vector<uint8_t>& out, const uint8_t* p, uint32_t n, int32_t limit) {
    if (limit >= 0 && uint32_t(limit) < n) n = uint32_t(limit);
    out.insert(out.end(), p, p + n);
}

// Raised for a value that cannot become bytes, naming binary! and that value.
[[noreturn]] void bad_to_arg(const Cell& value) {
    fire({"script", "bad-to-arg"}, datatype::cell(TYPE_BINARY), value);
}

// Raised when a result would exceed MAX_BYTES.
[[noreturn]] void too_big() {
    fire({"internal", "no-memory"});
}

// Grows the buffer so that `extra` more bytes fit after its tail (to twice
// the needed size). Returns the buffer to use.
SeriesBuffer* room_for(SeriesBuffer* b, uint64_t extra) {
    // The limit is checked on the whole new length, not on the free room.
    uint64_t need = uint64_t(b->byte_count()) + extra;
    if (need > MAX_BYTES) too_big();
    // The extra bytes already fit between the tail and the end of the data, so the same buffer is
    // kept.
    if (uint64_t(b->tail) + extra <= b->data_end()) return b;
    // Otherwise the buffer is replaced by a larger copy of at least twice its size, capped at
    // MAX_BYTES, and callers take their pointers from the returned buffer; example: size 16
    // holding 10 bytes and needing 20 more gives need 30, so max(30, 32) = 32.
    return memory::expand_series_copy(
        b, std::min<uint64_t>(std::max<uint64_t>(need, 2ull * b->size), MAX_BYTES));
}

// Writes `bytes` `dup` times from `at`.
void write_repeated(uint8_t* at, const std::vector<uint8_t>& bytes, uint32_t dup) {
    // The caller has made room for n * dup bytes from `at`; the copies lie back to back, so
    // #{0102} with dup 3 gives #{010201020102}.
    size_t n = bytes.size();
    if (n == 0) return;  // an empty vector's data may be null
    for (uint32_t k = 0; k < dup; ++k) std::memcpy(at + k * n, bytes.data(), n);
}

// dup is read as unsigned, so callers raise it to at least 1 first; 3 bytes with dup 4 give 12.
uint64_t checked_total(size_t size, int32_t dup) {
    uint64_t total = uint64_t(size) * uint32_t(dup);
    if (total > MAX_BYTES) too_big();
    return total;
}

}  // namespace

// The slot holds none until the node exists, so it holds a valid value during allocation; at least
// one byte is allocated even for count 0, the tail is set to count, and the cell is a whole binary
// at index 0. Collection is paused over the allocation and the copy.
Cell* push_bytes(const uint8_t* bytes, uint32_t count) {
    Cell* c = stack::push_slot();
    *c = none::cell();
    memory::CollectionPause pause;
    Off node = memory::alloc_bytes(std::max(count, 1u));
    SeriesBuffer* b = buffer_of(node);
    if (count) std::memcpy(b->head_ptr(), bytes, count);
    b->tail = b->head + count;
    *c = whole_cell(TYPE_BINARY, 0, node, 0);
    return c;
}

// Like push_bytes, but the count bytes are left for the caller to fill through `bytes`, which
// points into the new buffer and so should be filled before anything else allocates.
Cell* push_room(uint32_t count, uint8_t*& bytes) {
    Cell* c = stack::push_slot();
    *c = none::cell();
    Off node = memory::alloc_bytes(std::max(count, 1u));
    SeriesBuffer* b = buffer_of(node);
    b->tail = b->head + count;
    bytes = b->head_ptr();
    *c = whole_cell(TYPE_BINARY, 0, node, 0);
    return c;
}

// Only shortens: count is measured from the head, and a count at or above the current byte count
// leaves the tail where it is.
void cut(Cell* bin, uint32_t count) {
    SeriesBuffer* b = buffer_of(series_node(bin));
    if (count < b->byte_count()) b->tail = b->head + count;
}

// Clamps the cell's index as bytes_of does.
const uint8_t* bytes_at(Cell* bin, uint32_t& count) {
    Bytes b = bytes_of(bin);
    count = b.count;
    return b.p;
}

// Appends the bytes a value stands for to out; part caps what is taken (-1 for no cap), and formed
// lets any other value be formed into text instead of raising bad-to-arg. A char is UTF-8 encoded
// (233 gives C3 A9), an integer from -128 to 255 is one byte (-1 gives FF), a tuple gives its
// bytes, and text gives its UTF-8 from its index.
void gather(Cell* value, int32_t part, bool only, bool formed, std::vector<uint8_t>& out) {
    uint32_t t = value->type();
    switch (t) {
        case TYPE_CHAR: {
            if (value->w2 > 0x10FFFF) fire({"script", "invalid-char"}, *value);
            uint8_t buf[4];
            int n = unicode::encode_utf8_char(value->w2, buf);
            append_cut(out, buf, uint32_t(n), part);
            return;
        }
        case TYPE_INTEGER: {
            int32_t v = int32_t(value->w2);
            if (v < -128 || v > 255) fire({"script", "invalid-arg"}, *value);
            uint8_t b = uint8_t(v);
            append_cut(out, &b, 1, part);
            return;
        }
        case TYPE_BINARY: {
            Cell b = *value;
            Bytes src = bytes_of(&b);
            append_cut(out, src.p, src.count, part);
            return;
        }
        case TYPE_TUPLE: {
            uint8_t tb[12];
            tuple::get_bytes(value, tb);
            append_cut(out, tb, tuple::length(value), part);
            return;
        }
        default:
            break;
    }
    if (is_any_string(t)) {
        append_utf8(value, part, out);
        return;
    }
    // Blocks are flattened through gather itself. Without only, part counts elements (end is the
    // index plus part); with only, part counts bytes and each element gets what remains, so
    // [#{0102} 3] with part 2 gives #{010203} without only and #{0102} with it.
    if (is_any_list(t)) {
        // Each element is copied out first: forming one may allocate and
        // move the block's buffer.
        stack::TopMark mark;
        Cell* blk = stack::push(*value);
        Cell* item = stack::push_slot();
        *item = none::cell();
        uint32_t i = std::min(blk->w1, series::buffer_length(blk));
        uint32_t end = series::buffer_length(blk);
        if (!only && part >= 0) end = uint32_t(std::min<int64_t>(int64_t(i) + part, end));
        size_t start = out.size();
        for (; i < end && i < series::buffer_length(blk); ++i) {
            std::memcpy(static_cast<void*>(item), series::buffer(blk)->head_ptr() + size_t(i) * sizeof(Cell),
                        sizeof(Cell));
            if (only && part >= 0) {
                int64_t left = int64_t(part) - int64_t(out.size() - start);
                if (left <= 0) break;
                gather(item, int32_t(left), false, formed, out);
            } else {
                gather(item, -1, false, formed, out);
            }
        }
        return;
    }
    if (!formed) bad_to_arg(*value);
    stack::TopMark mark;
    append_utf8(string::push_formed(*value), part, out);
}

// Called without formed, so values that need forming raise bad-to-arg; the text is encoded into
// encode_room bytes plus one, and the count encode answers is appended to a new string as Latin-1.
// Past MAX_BYTES script too-long is raised.
Cell* push_encoded(Cell* value, uint32_t base) {
    std::vector<uint8_t> in;
    gather(value, -1, false, false, in);
    uint64_t room = base_codecs::encode_room(base, in.size());
    if (room > MAX_BYTES) fire({"script", "too-long"});
    std::vector<uint8_t> text(size_t(room) + 1);
    uint32_t n = base_codecs::encode(base, in.data(), uint32_t(in.size()), text.data());
    Cell* out = string::push_new(n);
    string::append_latin1(out, reinterpret_cast<const char*>(text.data()), n);
    return out;
}

// Decodes the text from its index in its own unit width; answers null, having pushed nothing, when
// the text does not decode, leaving the error to the caller, else the bytes as a new binary.
Cell* push_decoded(Cell* text, uint32_t base) {
    Cell t = *text;
    uint32_t count = string::length(&t);
    SeriesBuffer* b = string::buffer(&t);
    uint32_t unit = b->unit();
    std::vector<uint8_t> out(size_t(base_codecs::decode_room(base, count)) + 1);
    base_codecs::Decoded d = base_codecs::decode(base, string::head(&t), count, unit, out.data());
    if (!d.ok) return nullptr;
    return push_bytes(out.data(), d.bytes);
}

// ---- to --------------------------------------------------------------------------------------

namespace {

// Writes the low `bytes` bytes of v, most significant first: 258 with 4 gives 00 00 01 02.
void big_endian(uint64_t v, int bytes, std::vector<uint8_t>& out) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Builds the bytes for spec, pushes them as a new binary and copies that cell into proto. An
// integer gives 4 big-endian bytes, a float or percent the 8 bytes of its 64-bit pattern, a bitset
// its whole buffer whatever its index, and char, binary, tuple, text and blocks go through gather
// without forming; other types raise bad-to-arg.
Outcome to(Cell* proto, Cell* spec, uint32_t /*type*/) {
    stack::TopMark mark;
    std::vector<uint8_t> bytes;
    uint32_t t = spec->type();
    switch (t) {
        case TYPE_INTEGER:
            big_endian(spec->w2, 4, bytes);
            break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            big_endian(spec->get_u64(), 8, bytes);
            break;
        case TYPE_ISSUE: {
            // The issue's name read as base-16 text.
            Off node = symbol::ensure_string(spec->w2);
            SeriesBuffer* b = buffer_of(node);
            uint32_t unit = b->unit();
            uint32_t count = b->byte_count() >> unit_shift(unit);
            // A first decode with no output checks the text and yields the byte count; the vector
            // is sized to it and the text decoded again into it. Text that is not hex raises
            // script invalid-data.
            base_codecs::Decoded d = base_codecs::decode(16, b->head_ptr(), count, unit, nullptr);
            if (!d.ok) fire({"script", "invalid-data"}, *spec);
            bytes.resize(d.bytes);
            b = buffer_of(node);
            base_codecs::decode(16, b->head_ptr(), count, unit, bytes.data());
            break;
        }
        case TYPE_BITSET: {
            SeriesBuffer* b = buffer_of(spec->w2);
            bytes.assign(b->head_ptr(), b->tail_ptr());
            break;
        }
        case TYPE_IMAGE:
            fire({"internal", "not-done"});
        default:
            if (t == TYPE_CHAR || t == TYPE_BINARY || t == TYPE_TUPLE || is_any_string(t) ||
                is_any_list(t)) {
                gather(spec, -1, false, false, bytes);
                break;
            }
            bad_to_arg(*spec);
    }
    Cell* out = push_bytes(bytes.data(), uint32_t(bytes.size()));
    *proto = *out;
    return proto;
}

// ---- form / mold -----------------------------------------------------------------------------

namespace {

// The hex text of the bytes from the index: "#{" and "}" unless `only`;
// from 31 bytes on (unless `flat`) the digits start on a line of their own
// one level deeper than `indent`, 64 digits a line, and the "}" stands on a
// line of its own at `indent`, whatever the length. Stops once a /part
// budget is used up.
int32_t form_body(Cell* value, Cell* out, bool only, bool flat, Cell* part, int32_t budget, int32_t indent) {
    // A local copy, so clamping does not move the caller's index.
    Cell v = *value;
    Bytes src = bytes_of(&v);
    std::string text;
    // left counts down the characters the budget allows, newlines, indent spaces and braces
    // included; the remainder is returned, clamped to int32_t.
    int64_t left = budget;
    // Example at indent 0 with 40 bytes: "#{", a newline and four spaces, 64 digits, a newline and
    // four spaces, 16 digits, a newline, "}". With exactly 32 bytes no break follows the digits,
    // because a break needs a byte after it.
    bool lines = src.count >= 31 && !flat;
    auto new_line = [&](int32_t level) {
        text.push_back('\n');
        left -= 1;
        if (level > 0) {
            text.append(size_t(level) * 4, ' ');
            left -= int64_t(level) * 4;
        }
    };
    if (!only) {
        text += "#{";
        left -= 2;
    }
    if (lines) new_line(indent + 1);
    text.reserve(text.size() + size_t(src.count) * 2 + src.count / 32 * (5 + 4 * size_t(indent + 1)) + 8);
    bool stopped = false;
    for (uint32_t i = 0; i < src.count; ++i) {
        text.push_back(base_codecs::HEX_UPPER[src.p[i] >> 4]);
        text.push_back(base_codecs::HEX_UPPER[src.p[i] & 15]);
        left -= 2;
        if (lines && (i + 1) % 32 == 0 && i + 1 < src.count) new_line(indent + 1);
        // The budget is tested only with a part cell and only after both digits of a byte, so left
        // may end at -1; a used-up budget also leaves out the closing line and brace.
        if (part && left <= 0) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        if (lines) new_line(indent);
        if (!only) {
            text.push_back('}');
            left -= 1;
        }
    }
    string::append_latin1(out, text.data(), uint32_t(text.size()));
    return int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

}  // namespace

// Form writes the same text as a default mold, braces included.
int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget) {
    return form_body(value, out, false, false, part, budget, 0);
}

// /all has no effect on binary text.
int32_t mold(Cell* value, Cell* out, bool only, bool /*all*/, bool flat, Cell* part, int32_t budget,
             int32_t indent) {
    return form_body(value, out, only, flat, part, budget, indent);
}

// ---- compare ---------------------------------------------------------------------------------

int32_t compare(Cell* value, Cell* other, int32_t op) {
    // Any other type answers NOT_COMPARABLE.
    if (other->type() != TYPE_BINARY) return NOT_COMPARABLE;
    Cell a = *value, b = *other;
    Bytes x = bytes_of(&a), y = bytes_of(&b);
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND;
    // The same series at the same clamped index is equal without reading bytes; for same? this is
    // the only pair answering 0, and every other pair answers -1.
    if (a.w2 == b.w2 && a.w1 == b.w1 && (equality || op == COMP_SAME)) return 0;
    if (op == COMP_SAME) return -1;
    // For the equality ops a length difference settles it; 1 here just means unequal.
    if (x.count != y.count && equality) return 1;
    // Ordering is byte by byte as unsigned values, then by length, so #{01} sorts before #{0102}
    // and #{02} after it.
    uint32_t n = std::min(x.count, y.count);
    if (n) {
        int r = std::memcmp(x.p, y.p, n);
        if (r) return r < 0 ? -1 : 1;
    }
    return (x.count > y.count) - (x.count < y.count);
}

// ---- bitwise ---------------------------------------------------------------------------------

namespace {

// and~ / or~ / xor~: a new binary as long as the longer operand; past the
// shorter one, and~ gives zeros and the others copy the longer one's bytes.
void bitwise(int32_t op) {
    // The first operand is the binary whose type chose this entry; the second must be a binary
    // too, or invalid-arg is raised.
    Cell* base = stack::arg_base;
    Cell* arg2 = base + 1;
    if (arg2->type() != TYPE_BINARY) fire({"script", "invalid-arg"}, *arg2);
    Cell a = *base, b = *arg2;
    uint32_t la = bytes_of(&a).count, lb = bytes_of(&b).count;
    uint32_t n = std::max(la, lb);
    std::vector<uint8_t> r(n);
    // Example: #{FF0F} with #{0F} gives #{0F00} for and~, #{FF0F} for or~ and #{F00F} for xor~.
    Bytes x = bytes_of(&a), y = bytes_of(&b);
    for (uint32_t i = 0; i < n; ++i) {
        bool both = i < la && i < lb;
        uint8_t p = i < la ? x.p[i] : 0, q = i < lb ? y.p[i] : 0;
        switch (op) {
            case OP_AND:
                r[i] = both ? uint8_t(p & q) : 0;
                break;
            case OP_OR:
                r[i] = uint8_t(p | q);
                break;
            default:
                r[i] = uint8_t(p ^ q);
        }
    }
    // The result is pushed as a new binary and its cell replaces the first operand in the result
    // slot.
    stack::TopMark mark;
    Cell* out = push_bytes(r.data(), n);
    *base = *out;
}

void and_t() {
    bitwise(OP_AND);
}
void or_t() {
    bitwise(OP_OR);
}
void xor_t() {
    bitwise(OP_XOR);
}

// Inverts every byte from the index on in place, so the argument's own series changes and no new
// binary is made; the index is clamped as by bytes_of.
Cell* complement(Cell* value) {
    Bytes b = bytes_of(value);
    for (uint32_t i = 0; i < b.count; ++i) b.p[i] = uint8_t(~b.p[i]);
    return value;
}

}  // namespace

// ---- append / insert / change ------------------------------------------------------------------

namespace {

// The position and length of a series, read again after anything that may
// have run code (an owner's change handler).
struct Place {
    // The write position: the tail when appending, else the clamped index.
    uint32_t at;
    uint32_t total;
};
// Clamps the series index in place.
Place place_of(Cell* series, bool append) {
    uint32_t total = series::buffer_length(series);
    if (series->w1 > total) series->w1 = total;
    return Place{append ? total : series->w1, total};
}

}  // namespace

// Gathers without forming, so a value that is not bytes, text, a char, a tuple or a block of them
// raises bad-to-arg before the series is touched. Example: #{0102} at index 1, insert #{AA} with
// dup 2, gives #{01AAAA02} at index 3; append answers the head.
Unwind insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append) {
    if (dup < 1) dup = 1;
    std::vector<uint8_t> bytes;
    gather(value, part, only, false, bytes);
    Place pl = place_of(series, append);
    if (bytes.empty()) {
        // With nothing to insert, append still answers the series at its head; insert leaves the
        // index.
        if (append) series->w1 = 0;
        return UNWIND_NONE;
    }
    uint64_t written = checked_total(bytes.size(), dup);
    bool owned;
    // The owner is told before the change and, only if it reported owning the series, after it; a
    // code from either is passed up with the series as it then stands.
    if (Unwind code = series::notify_owner(series, append ? ownership::OwnerEvent::APPEND : ownership::OwnerEvent::INSERT, value, pl.at, 0, &owned)) return code;
    // The handler may have changed the series, so its place is read again.
    pl = place_of(series, append);
    uint32_t at = pl.at, total = pl.total;
    // The buffer may be replaced, so the pointer comes from the returned one; the bytes after `at`
    // are moved up by written before the copies fill the gap.
    SeriesBuffer* b = room_for(buffer_of(series->w2), written);
    uint8_t* p = b->head_ptr() + at;
    std::memmove(p + written, p, total - at);
    write_repeated(p, bytes, uint32_t(dup));
    b->tail += uint32_t(written);
    if (owned) {
        if (Unwind code = series::notify_owner(series, append ? ownership::OwnerEvent::APPENDED : ownership::OwnerEvent::INSERTED, value, at, uint32_t(written), nullptr)) return code;
    }
    series->w1 = append ? 0 : at + uint32_t(written);
    return UNWIND_NONE;
}

// Gathers with formed set, so any value can change a binary, and with no cap, since part here
// counts replaced bytes.
Unwind change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
    if (dup < 1) dup = 1;
    std::vector<uint8_t> bytes;
    gather(value, -1, only, true, bytes);
    uint64_t written = checked_total(bytes.size(), dup);
    Place pl = place_of(series, false);
    if (uint64_t(pl.total) + written > MAX_BYTES) too_big();
    bool owned;
    if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::CHANGE, value, pl.at, 0, &owned)) return code;
    pl = place_of(series, false);
    uint32_t at = pl.at, total = pl.total;
    uint32_t rest = total - at;
    // With part, that many bytes are replaced (at most the rest); without it, as many as are
    // written. Example: #{01020304} at index 1 changed to #{AA} gives #{01AA0304}, with part 2
    // #{01AA04}; the index ends after the written bytes, at 2.
    uint32_t replaced =
        part >= 0 ? std::min<uint32_t>(uint32_t(part), rest) : uint32_t(std::min<uint64_t>(written, rest));
    uint64_t new_len = uint64_t(total) - replaced + written;
    SeriesBuffer* b = buffer_of(series->w2);
    // Room is sought only when the series grows; the rest moves to just past the written bytes
    // before they are copied in.
    if (written > replaced) b = room_for(b, written - replaced);
    uint8_t* p = b->head_ptr() + at;
    std::memmove(p + written, p + replaced, rest - replaced);
    write_repeated(p, bytes, uint32_t(dup));
    b->tail = b->head + uint32_t(new_len);
    if (owned) {
        if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::CHANGED, value, at, uint32_t(written), nullptr)) return code;
    }
    series->w1 = at + uint32_t(written);
    return UNWIND_NONE;
}

// ---- trim ------------------------------------------------------------------------------------

Unwind trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    // /auto and /lines raise internal not-done.
    if (auto_ || lines) fire({"internal", "not-done"});
    // The set of bytes to drop.
    bool drop[256] = {};
    // With a char or integer below 256 that one value is dropped; with text or a binary every char
    // from its index below 256 is; with no with only zero bytes are.
    if (with) {
        uint32_t t = with->type();
        if (t == TYPE_CHAR || t == TYPE_INTEGER) {
            if (with->w2 < 256) drop[with->w2] = true;
        } else if (is_any_string(t) || t == TYPE_BINARY) {
            Cell w = *with;
            SeriesBuffer* wb = buffer_of(w.w2);
            uint32_t unit = t == TYPE_BINARY ? 1 : wb->unit();
            uint32_t count = wb->byte_count() >> unit_shift(unit);
            for (uint32_t i = std::min(w.w1, count); i < count; ++i) {
                uint32_t c = string::get_char(wb->head_ptr() + size_t(i) * unit, unit);
                if (c < 256) drop[c] = true;
            }
        } else {
            fire({"script", "invalid-arg"}, *with);
        }
    } else {
        drop[0] = true;
    }
    Bytes b = bytes_of(series);
    bool owned;
    if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::TRIM, nullptr, series->w1, b.count, &owned)) return code;
    b = bytes_of(series);
    uint32_t kept;
    // With all or with, every byte in the table is removed anywhere from the index and the rest
    // close up: #{00010002} gives #{0102}.
    if (all || with) {
        kept = 0;
        for (uint32_t i = 0; i < b.count; ++i)
            if (!drop[b.p[i]]) b.p[kept++] = b.p[i];
    } else {
        // Otherwise only zero bytes at the ends go: leading ones unless only tail was asked,
        // trailing ones unless only head was asked, so #{00010200} gives #{0102}, with head
        // #{010200}, with tail #{000102}.
        uint32_t s = 0, e = b.count;
        if (!(tail && !head))
            while (s < e && b.p[s] == 0) ++s;
        if (!(head && !tail))
            while (e > s && b.p[e - 1] == 0) --e;
        std::memmove(b.p, b.p + s, e - s);
        kept = e - s;
    }
    // Trimming works from the index on, so the tail is the index plus the kept bytes.
    SeriesBuffer* buf = buffer_of(series->w2);
    buf->tail = buf->head + series->w1 + kept;
    if (owned) {
        if (Unwind code = series::notify_owner(series, ownership::OwnerEvent::TRIMMED, nullptr, series->w1, 0, nullptr)) return code;
    }
    return UNWIND_NONE;
}

// ---- registration ----------------------------------------------------------------------------

void init() {
    datatype::Registration r = datatype::blank(TYPE_BINARY, TYPE_STRING, "binary!");
    r.set<ACT_TO>(to);
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_COMPARE>(compare);
    // and~, or~ and xor~ return nothing, so they are wrapped by no_unwind to fit an action entry.
    r.set<ACT_AND_T>(no_unwind<and_t>);
    r.set<ACT_COMPLEMENT>(complement);
    r.set<ACT_OR_T>(no_unwind<or_t>);
    r.set<ACT_XOR_T>(no_unwind<xor_t>);
    // append and insert share one implementation, which takes the append flag from its arguments.
    r.set<ACT_APPEND>(insert);
    r.set<ACT_INSERT>(insert);
    r.set<ACT_CHANGE>(change);
    r.set<ACT_TRIM>(trim);
    // make is string!'s (a size gives room, anything else goes through to);
    // reverse is series!'s, byte by byte.
    for (uint32_t slot :
         {ACT_MAKE, ACT_RANDOM, ACT_REFLECT, ACT_EVAL_PATH, ACT_AT,      ACT_BACK,     ACT_CLEAR,
          ACT_COPY, ACT_FIND,   ACT_HEAD,    ACT_HEAD_Q,    ACT_INDEX_Q, ACT_LENGTH_Q, ACT_MOVE,
          ACT_NEXT, ACT_PICK,   ACT_POKE,    ACT_REMOVE,    ACT_REVERSE, ACT_SELECT,   ACT_SORT,
          ACT_SKIP, ACT_SWAP,   ACT_TAIL,    ACT_TAIL_Q,    ACT_TAKE,    ACT_MODIFY})
        r.inherit(slot);
    // Inherited slots are filled in here, so each action on a binary is then found by one indexed
    // load.
    datatype::register_type(r);
}

}  // namespace kiv::binary
