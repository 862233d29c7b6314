/*
 * Gives datatype! its form, mold and equality-only compare, and makes datatype! cells on the data
 * stack, at a block's tail or inside a bad-to-arg error. The actions read the named type id from
 * payload word 1 and its name from the names table.
 */
#include "datatypes/datatype.h"

#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/series.h"

namespace kiv::datatype {

Unwind bad_to_arg(uint32_t type, const Cell& spec) {
    return stack::fired({"script", "bad-to-arg"}, cell(type), spec);
}

Cell* push(uint32_t type) {
    return stack::push(cell(type));
}

Cell* make_in(const Cell* block, uint32_t type) {
    Cell* c = block_alloc_tail(block);
    *c = cell(type);
    return c;
}

int32_t form(Cell* value, Cell* out, Cell*, int32_t budget) {
    const NameRecord& rec = names[value->w1];
    string::append_latin1(out, rec.name, uint32_t(rec.length));
    return budget - rec.length;
}

int32_t mold(Cell* value, Cell* out, bool, bool all, bool, Cell*, int32_t budget, int32_t) {
    const NameRecord& rec = names[value->w1];
    if (all) string::concatenate_literal(out, "#(");
    // Mold takes one character more of the name than form does.
    string::append_latin1(out, rec.name, uint32_t(rec.length + 1));
    if (all) string::concatenate_literal(out, ")");
    // Budget falls by the characters written: a name of length 7 costs 8, or 11 with all (the 3 of
    // the wrapper).
    return budget - (rec.length + 1) - (all ? 3 : 0);
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    switch (op) {
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
        case COMP_STRICT_EQUAL:
        case COMP_SAME:
        case COMP_FIND:
            // Every equality-like op gives 0 only for another datatype! naming the same type id,
            // else 1.
            return other->type() == TYPE_DATATYPE && other->w1 == value->w1 ? 0 : 1;
        default:
            return NOT_COMPARABLE;
    }
}

void init() {
    Registration r = blank(TYPE_DATATYPE, 0, "datatype!");
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_COMPARE>(compare);
    register_type(r);
}

}  // namespace kiv::datatype
