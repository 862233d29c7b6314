/*
 * Implements typeset!, a set of datatype ids held as a bitmask across a cell's three data words,
 * with helpers to build, query and combine such sets. Sets are built from id lists, from raw
 * words, or from blocks whose items are datatypes, typesets or words naming them. do_bitwise
 * supplies union, intersection, difference and exclusion for both the logic actions and the set
 * operations. Counting, listing and molding walk ids from 1 up to datatype::highest_type_id,
 * stopping before 96. The same file also registers triple!, which only forms and molds its three
 * words as signed integers.
 */
#include "datatypes/typeset.h"

#include <cstdio>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/error.h"
#include "runtime/series.h"

namespace kiv::typeset {

namespace {

// Union in place: ts gains every bit of other.
inline void merge(Cell* ts, const Cell* other) {
    ts->w1 |= other->w1;
    ts->w2 |= other->w2;
    ts->w3 |= other->w3;
}

// The value a word! stands for (a copy; the word's own slot may move).
Cell word_value(const Cell* word, bool checked) {
    // checked selects word::get_checked, otherwise word::push_value is used; either result is
    // copied out while mark is still in scope.
    stack::TopMark mark;
    Cell* v = checked ? word::get_checked(word) : word::push_value(word);
    return *v;
}

// Bits of the typeset under construction as seen by a datatype or typeset value.
bool add_type_value(Cell* ts, const Cell* v) {
    // A typeset contributes all its bits and a datatype contributes its id, held in w1; false
    // tells the caller that v was neither.
    if (v->type() == TYPE_TYPESET) {
        merge(ts, v);
        return true;
    }
    if (v->type() == TYPE_DATATYPE) {
        set_bit(ts, v->w1);
        return true;
    }
    return false;
}

}  // namespace

// Builds a set from the listed ids; a duplicate sets the same bit again.
Cell of_types(std::initializer_list<uint32_t> ids) {
    Cell ts = empty();
    for (uint32_t id : ids) set_bit(&ts, id);
    return ts;
}

void clear(Cell* ts) {
    ts->w1 = ts->w2 = ts->w3 = 0;
}

// Counts member ids from 1 up to highest_type_id, never past 95; id 0 and bits beyond that range
// are not counted.
uint32_t count(const Cell* ts) {
    uint32_t n = 0;
    for (uint32_t id = 1; id <= datatype::highest_type_id && id < 96; ++id)
        if (has(ts, id)) ++n;
    return n;
}

// Appends a new typeset cell, built from the three raw words, at the tail of block and returns it.
Cell* make_in(const Cell* block, uint32_t w1, uint32_t w2, uint32_t w3) {
    Cell* c = block_alloc_tail(block);
    *c = of_words(w1, w2, w3);
    return c;
}

Cell* make_in_default(const Cell* block) {
    // Puts DEFAULT_W1 in the first word and sets every bit of the other two.
    return make_in(block, DEFAULT_W1, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// Unlike make, this lenient build resolves words without checking and lets pinned supply a word's
// value first. A value that is itself a word adds object!, nested blocks are skipped, and anything
// else fires invalid-type-spec naming the item.
Cell from_block(const Cell* spec, const Cell* (*pinned)(const Cell& word)) {
    Cell s = *spec;
    Cell ts = empty();
    uint32_t n = block::cells_length(&s);
    for (uint32_t i = 0; i < n; ++i) {
        // Items are read from the spec's index (w1) onward.
        Cell item = *block::cells_at(&s, s.w1 + i);
        const Cell* held = pinned && item.type() == TYPE_WORD ? pinned(item) : nullptr;
        // A non-null result from pinned wins over looking the word up.
        Cell v = held ? *held : item.type() == TYPE_WORD ? word_value(&item, false) : item;
        if (add_type_value(&ts, &v)) continue;
        if (v.type() == TYPE_WORD) {
            set_bit(&ts, TYPE_OBJECT);
        } else if (v.type() != TYPE_BLOCK) {
            fire({"script", "invalid-type-spec"}, item);
        }
    }
    return ts;
}

Cell* make_in_from_block(const Cell* block, const Cell* spec) {
    // Builds with from_block's defaults and appends the result at the tail of block.
    const Cell ts = from_block(spec);
    Cell* c = block_alloc_tail(block);
    *c = ts;
    return c;
}

// Words are resolved with the checked lookup. A value that is neither a datatype nor a typeset
// fires invalid-arg naming the original item, not its value.
void add_type(Cell* ts, const Cell* value) {
    Cell passed = *value;
    Cell v = passed.type() == TYPE_WORD ? word_value(&passed, true) : passed;
    if (!add_type_value(ts, &v)) fire({"script", "invalid-arg"}, passed);
}

// Fills result with one datatype! per member in ascending id order; the block is sized up front by
// count.
Cell* to_block(const Cell* ts, Cell* result) {
    Cell t = *ts;
    block::make_at(result, int32_t(count(&t)));
    for (uint32_t id = 1; id <= datatype::highest_type_id && id < 96; ++id) {
        if (!has(&t, id)) continue;
        Cell d = datatype::cell(id);
        block::cells_append(result, &d);
    }
    return result;
}

Cell* push(const Cell* ts) {
    return stack::push(*ts);
}

Cell* do_bitwise(Cell* value1, const Cell* value2, int32_t op) {
    // SET_UNIQUE leaves the set unchanged, since its bits are already unique.
    if (op == block::SET_UNIQUE) return value1;
    Cell b;
    // The right operand may be a typeset or a single datatype, which becomes a one-bit set;
    // anything else is invalid-arg.
    if (value2->type() == TYPE_TYPESET) {
        b = *value2;
    } else if (value2->type() == TYPE_DATATYPE) {
        b = empty();
        set_bit(&b, value2->w1);
    } else {
        fire({"script", "invalid-arg"}, *value2);
    }
    Cell a = *value1;
    Cell r = empty();
    switch (op) {
        case OP_OR:
        case block::SET_UNION:
            r = of_words(a.w1 | b.w1, a.w2 | b.w2, a.w3 | b.w3);
            break;
        case OP_AND:
        case block::SET_INTERSECT:
            r = of_words(a.w1 & b.w1, a.w2 & b.w2, a.w3 & b.w3);
            break;
        case OP_XOR:
        // Difference is symmetric (XOR): [integer! float!] against [float! block!] gives integer!
        // and block!.
        case block::SET_DIFFERENCE:
            r = of_words(a.w1 ^ b.w1, a.w2 ^ b.w2, a.w3 ^ b.w3);
            break;
        // Exclude keeps the bits of the left that are not in the right.
        case block::SET_EXCLUDE:
            r = of_words(a.w1 & ~b.w1, a.w2 & ~b.w2, a.w3 & ~b.w3);
            break;
        default:
            // Any other op fires internal not-done.
            fire({"internal", "not-done"});
    }
    *value1 = r;
    return value1;
}

// ---- Actions --------------------------------------------------------------------------------

Outcome make(Cell* proto, Cell* spec, uint32_t) {
    // A typeset spec is returned as is; otherwise only a block is accepted. Each item goes through
    // add_type, so unknown words and nested blocks are errors here.
    if (spec->type() == TYPE_TYPESET) return spec;
    if (spec->type() != TYPE_BLOCK) fire({"script", "bad-to-arg"}, datatype::cell(TYPE_TYPESET), *spec);
    Cell s = *spec;
    Cell ts = empty();
    uint32_t n = block::cells_length(&s);
    for (uint32_t i = 0; i < n; ++i) {
        Cell item = *block::cells_at(&s, s.w1 + i);
        add_type(&ts, &item);
    }
    *proto = ts;
    return proto;
}

// Without only, the set is wrapped as make typeset! [...]; with only, just the space-separated
// names appear. budget falls by the characters written, and when part is given and budget is
// already negative, output stops where it is.
int32_t mold(Cell* value, Cell* out, bool only, bool, bool, Cell* part, int32_t budget, int32_t) {
    Cell ts = *value;
    if (!only) {
        string::concatenate_literal(out, "make typeset! [");
        budget -= 15;
    }
    bool wrote = false;
    for (uint32_t id = 1; id <= datatype::highest_type_id && id < 96; ++id) {
        if (!has(&ts, id)) continue;
        const datatype::NameRecord& rec = datatype::names[id];
        // Ids without a registered name are skipped.
        if (!rec.name) continue;
        if (part && budget < 0) return budget;
        // rec.length + 1 characters are copied per name, and budget charges one more for the
        // space.
        string::append_latin1(out, rec.name, uint32_t(rec.length + 1));
        string::concatenate_literal(out, " ");
        budget -= rec.length + 2;
        wrote = true;
    }
    SeriesBuffer* b = buffer_of(out->w2);
    if (only) {
        if (wrote) {
            b->tail -= b->unit();  // the trailing space
            ++budget;
        }
    } else if (wrote) {
        // The last space becomes the closing bracket, so no separator is left before it.
        string::set_char(b->tail_ptr() - b->unit(), b->unit(), ']');
    } else {
        // An empty set molds as make typeset! [].
        string::concatenate_literal(out, "]");
        --budget;
    }
    return budget;
}

// form is mold without only.
int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget) {
    return mold(value, out, false, false, false, part, budget, 0);
}

// Equality-style ops return 0 for identical bits and 1 otherwise, leaving the caller to read the
// result per op. Sorting ranks sets by member count, so different sets of the same size sort as
// equal.
int32_t compare(Cell* value, Cell* other, int32_t op) {
    if (other->type() != TYPE_TYPESET) return NOT_COMPARABLE;
    switch (op) {
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
        case COMP_STRICT_EQUAL:
        case COMP_SAME:
        case COMP_FIND:
            return value->w1 == other->w1 && value->w2 == other->w2 && value->w3 == other->w3 ? 0 : 1;
        case COMP_SORT:
        case COMP_CASE_SORT: {
            uint32_t a = count(value), b = count(other);
            return a == b ? 0 : a < b ? -1 : 1;
        }
        default:
            return NOT_COMPARABLE;
    }
}

// The three logic actions work in place on the two stack arguments.
void and_t() {
    do_bitwise(stack::arg_base, stack::arg_base + 1, OP_AND);
}
void or_t() {
    do_bitwise(stack::arg_base, stack::arg_base + 1, OP_OR);
}
void xor_t() {
    do_bitwise(stack::arg_base, stack::arg_base + 1, OP_XOR);
}

// Flips all 96 bits, including those past the highest type id, which count and mold ignore.
Cell* complement(Cell* value) {
    value->w1 = ~value->w1;
    value->w2 = ~value->w2;
    value->w3 = ~value->w3;
    return value;
}

Outcome find(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
    // Only a datatype! can be searched for; the answer is whether its bit is set.
    if (value->type() != TYPE_DATATYPE) fire({"script", "invalid-arg"}, *value);
    return has(series, value->w1) ? &true_value : &false_value;
}

void init() {
    // make serves both make and to; no arithmetic is registered.
    datatype::Registration r = datatype::blank(TYPE_TYPESET, 0, "typeset!");
    r.set<ACT_MAKE>(make);
    r.set<ACT_TO>(make);
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_COMPARE>(compare);
    r.set<ACT_AND_T>(no_unwind<and_t>);
    r.set<ACT_COMPLEMENT>(complement);
    r.set<ACT_OR_T>(no_unwind<or_t>);
    r.set<ACT_XOR_T>(no_unwind<xor_t>);
    r.set<ACT_FIND>(find);
    datatype::register_type(r);
}

}  // namespace kiv::typeset

namespace kiv::triple {

// Prints the three words as signed integers inside make syntax, for example make triple! [1 -2 3],
// and returns the budget less the characters written.
int32_t form(Cell* value, Cell* out, Cell*, int32_t budget) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "make triple! [%d %d %d]", int32_t(value->w1),
                          int32_t(value->w2), int32_t(value->w3));
    string::append_latin1(out, text, uint32_t(n));
    return budget - n;
}

int32_t mold(Cell* value, Cell* out, bool, bool, bool, Cell* part, int32_t budget, int32_t) {
    return form(value, out, part, budget);
}

void init() {
    // triple! registers only form and mold, and its mold text equals its form text.
    datatype::Registration r = datatype::blank(TYPE_TRIPLE, 0, "triple!");
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    datatype::register_type(r);
}

}  // namespace kiv::triple
