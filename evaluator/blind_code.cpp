// Code that cannot reach a given block (see blind_code.h).
#include "evaluator/blind_code.h"

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "runtime/series.h"

namespace kiv::interpreter {

namespace {

constexpr uint64_t INERT_TYPES =
    type_bit(TYPE_NONE) | type_bit(TYPE_LOGIC) | type_bit(TYPE_CHAR) | type_bit(TYPE_INTEGER) |
    type_bit(TYPE_FLOAT) | type_bit(TYPE_WORD) | type_bit(TYPE_LIT_WORD) | type_bit(TYPE_REFINEMENT) |
    type_bit(TYPE_ISSUE) | type_bit(TYPE_PAIR) | type_bit(TYPE_PERCENT) | type_bit(TYPE_TUPLE) |
    type_bit(TYPE_TIME) | type_bit(TYPE_DATE) | type_bit(TYPE_MONEY) | type_bit(TYPE_DATATYPE) |
    type_bit(TYPE_TYPESET) | type_bit(TYPE_POINT2D) | type_bit(TYPE_POINT3D);

// Nested blocks deeper than this are not looked into (the body is then
// taken as able to reach anything).
constexpr int MAX_DEPTH = 16;

// The natives, actions (or operators made from them) and routines a blind
// body may call: they read their arguments alone and run no Kiv code of
// their own; those taking blocks evaluate them.
bool blind_callee(const Cell& v) {
    uint32_t t = v.type();
    if (t == TYPE_OP) t = native::op_source_type(&v);
    switch (t) {
    case TYPE_NATIVE:
        if (actions::comparison_of(v.w1) >= 0) return true;
        switch (v.w1) {
        case natives::N_IF: case natives::N_UNLESS: case natives::N_EITHER: case natives::N_ANY:
        case natives::N_ALL: case natives::N_NOT: case natives::N_SAME_Q: case natives::N_NEGATIVE_Q:
        case natives::N_POSITIVE_Q: case natives::N_ZERO_Q: case natives::N_SIGN_Q: case natives::N_NAN_Q:
        case natives::N_MAX: case natives::N_MIN: case natives::N_TYPE_Q:
            return true;
        default:
            return false;
        }
    case TYPE_ACTION:
        switch (v.w1) {
        case ACT_ABSOLUTE: case ACT_ADD: case ACT_DIVIDE: case ACT_MULTIPLY: case ACT_NEGATE: case ACT_POWER:
        case ACT_REMAINDER: case ACT_SUBTRACT: case ACT_EVEN_Q: case ACT_ODD_Q: case ACT_AND_T: case ACT_OR_T:
        case ACT_XOR_T: case ACT_COMPLEMENT:
            return true;
        default:
            return false;
        }
    case TYPE_ROUTINE:
        return routine::tests_of(routine::code_of(&v)) != 0;
    default:
        return false;
    }
}

bool loop_word(const Cell& w, const Cell* words, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        if (w.w1 == words[k].w1 && w.w3 == words[k].w3) return true;
    return false;
}

bool blind_cells(const Cell& block, Off node, const Cell* words, uint32_t count, int depth) {
    if (depth > MAX_DEPTH || block.w2 == node) return false;
    const SeriesBuffer* b = buffer_of(block.w2);
    for (const Cell *c = b->head_cell(), *end = b->tail_cell(); c != end; ++c) {
        const uint32_t t = c->type();
        if (t == TYPE_BLOCK || t == TYPE_PAREN) {
            if (!blind_cells(*c, node, words, count, depth + 1)) return false;
        } else if (t == TYPE_WORD || t == TYPE_GET_WORD) {
            if (loop_word(*c, words, count)) continue;
            const Cell* v = detail::peek_value(c);
            if (!v || !(inert_value(v->type()) || (t == TYPE_WORD && blind_callee(*v)))) return false;
        } else if (is_any_string(t) || t == TYPE_BINARY) {
            if (c->w2 == node) return false;
        } else if (!inert_value(t)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool inert_value(uint32_t type) {
    return (INERT_TYPES & type_bit(type)) != 0;
}

bool blind_to(const Cell& body, Off node, const Cell* words, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        const Off ctx = words[k].w1;
        if (words[k].type() != TYPE_WORD || !ctx || words[k].w3 == 0xFFFFFFFFu) return false;
        // (an object's word may have a handler that runs on each pass's write)
        const uint32_t kind = (context::cell(ctx)->header & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT;
        if (kind == context::KIND_OBJECT) return false;
    }
    return blind_cells(body, node, words, count, 0);
}

}  // namespace kiv::interpreter
