// Comparators answered without their call (see key_comparators.h).
#include "evaluator/key_comparators.h"

#include <cmath>

#include "datatypes/call_layout.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "evaluator/path_steps.h"
#include "runtime/series.h"

namespace kiv::interpreter {

namespace {

using namespace spec;

// The two cells of a path of a word and one step, or null.
const Cell* two_step_path(const Cell& p) {
    if (p.type() != TYPE_PATH) return nullptr;
    const SeriesBuffer* b = buffer_of(p.w2);
    if ((b->byte_count() >> 4) != p.w1 + 2u) return nullptr;
    const Cell* c = b->head_cell() + p.w1;
    if (c[0].type() != TYPE_WORD) return nullptr;
    if (c[1].type() != TYPE_INTEGER && c[1].type() != TYPE_WORD) return nullptr;
    return c;
}

// Which argument (0 or 1) the word names in fn's context, or -1.
int argument_of(const Cell& w, const Cell& fn, Off layout) {
    if (w.w1 != fn.w1) return -1;
    for (uint32_t i = 0; i < 2; ++i)
        if (w.w3 == entry_at(layout, i)->fpos) return int(i);
    return -1;
}

// The value the step reads from v, as the path's step reads it, when it
// is there: a block's value by its index, an object's field; else null.
const Cell* key_of(const Cell& v, const Cell& step) {
    if (step.type() == TYPE_INTEGER) {
        if (v.type() != TYPE_BLOCK) return nullptr;
        const SeriesBuffer* b = buffer_of(v.w2);
        const int64_t at = int64_t(v.w1) + int32_t(step.w2) - 1;
        if (int32_t(step.w2) < 1 || at >= int64_t(b->byte_count() >> 4)) return nullptr;
        return b->head_cell() + at;
    }
    if (v.type() != TYPE_OBJECT) return nullptr;
    return detail::object_field(v.w1, &step);
}

}  // namespace

void find_key_comparator(const Cell& fn, CallRepeat* r) {
    r->key_state = 2;
    if (fn.type() != TYPE_FUNCTION || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return;
    const Off layout = typed_spec(&fn);  // (built at the first call: may allocate)
    const SpecHeader* hp = spec_header(layout);
    if (hp->fixed != 2 || hp->refinements != 0) return;
    for (uint32_t i = 0; i < 2; ++i)
        if ((entry_at(layout, i)->kind_mode & MODE_MASK) != MODE_EVAL) return;
    const Cell body = *function::series_cell(&fn, function::CELL_BODY);
    if (body.type() != TYPE_BLOCK) return;
    const SeriesBuffer* b = buffer_of(body.w2);
    if ((b->byte_count() >> 4) != body.w1 + 3u) return;
    const Cell* c = b->head_cell() + body.w1;
    const Cell* left = two_step_path(c[0]);
    const Cell* right = two_step_path(c[2]);
    if (!left || !right || c[1].type() != TYPE_WORD) return;
    const int la = argument_of(left[0], fn, layout), ra = argument_of(right[0], fn, layout);
    if (la < 0 || ra < 0 || la == ra) return;
    if (left[1].header != right[1].header || left[1].w2 != right[1].w2) return;
    const Cell* op = detail::peek_value(&c[1]);
    if (!op || op->type() != TYPE_OP || native::op_source_type(op) != TYPE_NATIVE) return;
    switch (op->w1) {
    case natives::N_LESSER_Q: r->key_op = 0; break;
    case natives::N_GREATER_Q: r->key_op = 1; break;
    case natives::N_LESSER_OR_EQUAL_Q: r->key_op = 2; break;
    case natives::N_GREATER_OR_EQUAL_Q: r->key_op = 3; break;
    default: return;
    }
    r->key_swapped = la == 1;
    r->key_step = left[1];
    r->key_function = fn;
    r->key_spec = layout;
    r->key_state = 1;
}

bool key_compare(const CallRepeat& r, const Cell* args, Cell* out) {
    for (uint32_t i = 0; i < 2; ++i)
        if (args[i].type() == TYPE_UNSET || !accepts(*entry_at(r.key_spec, i), args[i].type())) return false;
    const Cell* ka = key_of(args[r.key_swapped ? 1 : 0], r.key_step);
    const Cell* kb = key_of(args[r.key_swapped ? 0 : 1], r.key_step);
    if (!ka || !kb) return false;
    int order;
    if (ka->type() == TYPE_INTEGER && kb->type() == TYPE_INTEGER) {
        const int32_t a = int32_t(ka->w2), b = int32_t(kb->w2);
        order = (a > b) - (a < b);
    } else {
        // (an integer and a float, or two floats, compare by value; a
        // value not finite is left to the call)
        const auto number = [](uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT; };
        if (!number(ka->type()) || !number(kb->type())) return false;
        const auto value = [](const Cell* c) { return c->type() == TYPE_INTEGER ? double(int32_t(c->w2)) : c->get_f64(); };
        const double a = value(ka), b = value(kb);
        if (!std::isfinite(a) || !std::isfinite(b)) return false;
        order = (a > b) - (a < b);
    }
    bool answer = false;
    switch (r.key_op) {
    case 0: answer = order < 0; break;
    case 1: answer = order > 0; break;
    case 2: answer = order <= 0; break;
    default: answer = order >= 0; break;
    }
    *out = logic::cell(answer);
    return true;
}

}  // namespace kiv::interpreter
