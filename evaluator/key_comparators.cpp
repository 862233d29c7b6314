// Comparators answered without their call (see key_comparators.h).
#include "evaluator/key_comparators.h"

#include <cstring>
#include <utility>
#include <vector>

#include "datatypes/call_layout.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "evaluator/fast_paths.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "evaluator/path_steps.h"
#include "runtime/series.h"
#include "runtime/sort.h"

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

// The field of the object context ctx at the index the node found last,
// when the word there is the node's step; else null.
inline const Cell* field_at_hint(Off ctx, const CallRepeat::KeyNode& node) {
    const Cell* cc = context::cell(ctx);
    if ((cc->header & header::STACK_VALUES) || !cc->w2 || ctx == root::global_context) return nullptr;
    const SeriesBuffer* wb = buffer_of(hashtable::record(cc->w1)->values);
    const SeriesBuffer* vb = buffer_of(cc->w2);
    const uint32_t i = node.field;
    if (i >= (wb->byte_count() >> 4) || i >= (vb->byte_count() >> 4) || wb->head_cell()[i].w2 != node.step.w2)
        return nullptr;
    return vb->head_cell() + i;
}

// The field a word step names in the object context ctx, null when it has
// none or it is unset. (Out of line: a block's step stays short.)
[[gnu::noinline]] const Cell* object_key(Off ctx, const CallRepeat::KeyNode& node) {
    const Cell* slot = field_at_hint(ctx, node);
    if (!slot) {
        const context::Field f = detail::memo_field(ctx, &node.step);
        if (!f.value) return nullptr;
        node.field = uint32_t(f.index);
        slot = f.value;
    }
    return slot->type() == TYPE_UNSET ? nullptr : slot;
}

// The value the node's step reads from v, as the path's step reads it,
// when it is there: a block's value by its index, an object's field (v
// itself for no step); else null.
const Cell* key_of(const Cell& v, const CallRepeat::KeyNode& node) {
    const Cell& step = node.step;
    if (step.type() == TYPE_NONE) return &v;
    if (step.type() == TYPE_INTEGER) {
        if (v.type() != TYPE_BLOCK) return nullptr;
        const SeriesBuffer* b = buffer_of(v.w2);
        const int64_t at = int64_t(v.w1) + int32_t(step.w2) - 1;
        if (int32_t(step.w2) < 1 || at >= int64_t(b->byte_count() >> 4)) return nullptr;
        return b->head_cell() + at;
    }
    if (v.type() != TYPE_OBJECT) return nullptr;
    return object_key(v.w1, node);
}

// The comparison (CompareOp) of the operator a word holds when it is one of
// the comparison natives', or -1.
int operator_of(const Cell& w) {
    const Cell* op = detail::peek_value(&w);
    if (!op || op->type() != TYPE_OP || native::op_source_type(op) != TYPE_NATIVE) return -1;
    return actions::comparison_of(op->w1);
}

// The comparison at c[0..2] of the same step on both arguments, or of the
// arguments themselves (`a > b`: no step, none), into *node; false when it
// is not one.
bool comparison(const Cell* c, const Cell& fn, Off layout, CallRepeat::KeyNode* node) {
    if (c[1].type() != TYPE_WORD) return false;
    int la, ra;
    if (c[0].type() == TYPE_WORD && c[2].type() == TYPE_WORD) {
        la = argument_of(c[0], fn, layout);
        ra = argument_of(c[2], fn, layout);
        node->step = none::cell();
    } else {
        const Cell* left = two_step_path(c[0]);
        const Cell* right = two_step_path(c[2]);
        if (!left || !right) return false;
        la = argument_of(left[0], fn, layout);
        ra = argument_of(right[0], fn, layout);
        if (left[1].header != right[1].header || left[1].w2 != right[1].w2) return false;
        node->step = left[1];
    }
    if (la < 0 || ra < 0 || la == ra) return false;
    const int op = operator_of(c[1]);
    if (op != COMP_EQUAL && op != COMP_LESSER && op != COMP_GREATER && op != COMP_LESSER_EQUAL &&
        op != COMP_GREATER_EQUAL)
        return false;
    node->op = uint8_t(op);
    node->swapped = la == 1;
    return true;
}

// The body (or branch) block b as node *r->key_count: a comparison, or
// `either` of an equality and two such blocks. False when it is not.
bool key_body(const Cell& b, const Cell& fn, Off layout, CallRepeat* r, int depth) {
    if (b.type() != TYPE_BLOCK || depth > 2 || r->key_count >= CallRepeat::KEY_NODES) return false;
    CallRepeat::KeyNode& node = r->key_nodes[r->key_count++];
    const SeriesBuffer* buf = buffer_of(b.w2);
    const uint32_t n = (buf->byte_count() >> 4) > b.w1 ? (buf->byte_count() >> 4) - b.w1 : 0;
    const Cell* c = buf->head_cell() + b.w1;
    if (n == 3) return comparison(c, fn, layout, &node) && node.op != COMP_EQUAL;
    if (n != 6 || c[0].type() != TYPE_WORD) return false;
    const Cell* either = detail::peek_value(&c[0]);
    if (!either || either->type() != TYPE_NATIVE || either->w1 != natives::N_EITHER) return false;
    if (!comparison(c + 1, fn, layout, &node) || node.op != COMP_EQUAL) return false;
    node.then_node = r->key_count;
    if (!key_body(c[4], fn, layout, r, depth + 1)) return false;
    node.else_node = r->key_count;
    return key_body(c[5], fn, layout, r, depth + 1);
}

// Two keys compared by a comparison (CompareOp) as the comparison natives
// compare them: integers and floats as the kernels of integer! and float!
// (actions::compare_int, compare_float), texts of string! in 1-byte units
// as string!'s action (actions::compare_narrow_strings); false for any
// other pair, which the call is left to.
[[gnu::always_inline]] inline bool compare_key_cells(uint8_t op, const Cell* ka, const Cell* kb, bool* result) {
    if (ka->type() == TYPE_INTEGER && kb->type() == TYPE_INTEGER) {
        bool known;
        *result = actions::compare_int(op, int32_t(ka->w2), int32_t(kb->w2), &known);
        return known;
    }
    if (actions::kernel_number(ka->type()) && actions::kernel_number(kb->type()))
        return actions::compare_float(op, ka, kb, result);
    return ka->type() == TYPE_STRING && kb->type() == TYPE_STRING && actions::compare_narrow_strings(op, ka, kb, result);
}

// The node's comparison of the values its paths read (compare_key_cells).
bool key_test(const CallRepeat::KeyNode& node, const Cell* args, bool* result) {
    const Cell* ka = key_of(args[node.swapped ? 1 : 0], node);
    const Cell* kb = key_of(args[node.swapped ? 0 : 1], node);
    return ka && kb && compare_key_cells(node.op, ka, kb, result);
}

}  // namespace

void find_key_comparator(const Cell& fn, CallRepeat* r) {
    r->key_state = 2;
    r->key_count = 0;
    if (fn.type() != TYPE_FUNCTION || (fn.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE))) return;
    const Off layout = typed_spec(&fn);  // (built at the first call: may allocate)
    const SpecHeader* hp = spec_header(layout);
    if (hp->fixed != 2 || hp->refinements != 0) return;
    for (uint32_t i = 0; i < 2; ++i)
        if ((entry_at(layout, i)->kind_mode & MODE_MASK) != MODE_EVAL) return;
    if (!key_body(*function::series_cell(&fn, function::CELL_BODY), fn, layout, r, 0)) return;
    r->key_function = fn;
    r->key_spec = layout;
    r->key_state = 1;
}

bool key_compare(const CallRepeat& r, const Cell* args, Cell* out) {
    for (uint32_t i = 0; i < 2; ++i)
        if (args[i].type() == TYPE_UNSET || !accepts(*entry_at(r.key_spec, i), args[i].type())) return false;
    const CallRepeat::KeyNode* node = &r.key_nodes[0];
    bool result;
    while (key_test(*node, args, &result)) {
        if (node->op != COMP_EQUAL) {
            *out = logic::cell(result);
            return true;
        }
        node = &r.key_nodes[result ? node->then_node : node->else_node];
    }
    return false;
}

namespace {

// A key sort's keys: per record, the value each distinct step reads (a
// column per step; nodes of one step share it).
struct KeyTable {
    const CallRepeat* r;
    const Cell* keys;
    uint32_t per;  // columns per record
    bool reverse;
    uint8_t column[CallRepeat::KEY_NODES];  // each node's column
};

// The order key_compare gives two records whose keys start at a and b
// (each step's keys all numbers or all such texts: each test is
// answered), as call_compare_function maps a logic answer: true puts the
// first before (-1), false after (1). `Shared`: some nodes share a
// column (else node i reads column i).
template <bool Shared>
int32_t compare_keys(const void* pa, const void* pb, int32_t, intptr_t flags) {
    const KeyTable& t = *reinterpret_cast<const KeyTable*>(flags);
    uint32_t ia, ib;
    std::memcpy(&ia, pa, sizeof ia);
    std::memcpy(&ib, pb, sizeof ib);
    if (t.reverse) std::swap(ia, ib);
    const Cell* a = t.keys + size_t(ia) * t.per;
    const Cell* b = t.keys + size_t(ib) * t.per;
    const CallRepeat::KeyNode* node = &t.r->key_nodes[0];
    for (;;) {
        const uint32_t j = Shared ? t.column[node - t.r->key_nodes] : uint32_t(node - t.r->key_nodes);
        const Cell* ka = node->swapped ? b + j : a + j;
        const Cell* kb = node->swapped ? a + j : b + j;
        bool result = false;
        (void)compare_key_cells(node->op, ka, kb, &result);  // (answered: key_sort's test)
        if (node->op != COMP_EQUAL) return result ? -1 : 1;
        node = &t.r->key_nodes[result ? node->then_node : node->else_node];
    }
}

}  // namespace

bool key_sort(const Cell& fn, Off snapshot, uint32_t records, uint32_t size, CallRepeat* r, bool stable,
              bool reverse, uint32_t* order) {
    if (tracing) return false;
    if (r->key_state == 0) find_key_comparator(fn, r);  // (may allocate: the records are read after)
    if (r->key_state != 1 || r->key_count == 0) return false;
    // A column for each step (the first node reading it reads it for the
    // others).
    KeyTable table{r, nullptr, 0, reverse, {}};
    uint8_t reader[CallRepeat::KEY_NODES];
    for (uint32_t n = 0; n < r->key_count; ++n) {
        const Cell& step = r->key_nodes[n].step;
        uint32_t c = 0;
        while (c < table.per && !(r->key_nodes[reader[c]].step.header == step.header &&
                                  r->key_nodes[reader[c]].step.w2 == step.w2))
            ++c;
        if (c == table.per) reader[table.per++] = uint8_t(n);
        table.column[n] = uint8_t(c);
    }
    // Each step's keys all numbers, or all texts of one-byte units: every
    // comparison of two of them is answered (compare_key_cells), as every
    // call would be by key_compare.
    const uint32_t per = table.per;
    std::vector<Cell> keys(size_t(records) * per);
    const Cell* cells = buffer_of(snapshot)->head_cell();
    for (uint32_t i = 0; i < records; ++i) {
        const Cell& v = cells[size_t(i) * size];
        for (uint32_t k = 0; k < 2; ++k)
            if (v.type() == TYPE_UNSET || !accepts(*entry_at(r->key_spec, k), v.type())) return false;
        for (uint32_t j = 0; j < per; ++j) {
            const Cell* key = key_of(v, r->key_nodes[reader[j]]);
            if (!key) return false;
            const bool text = key->type() == TYPE_STRING;
            if (text ? buffer_of(key->w2)->unit() != 1 : !actions::kernel_number(key->type())) return false;
            if (i && text != (keys[j].type() == TYPE_STRING)) return false;
            keys[size_t(i) * per + j] = *key;
        }
    }
    bool answer;
    for (uint32_t n = 0; n < r->key_count && records; ++n)
        if (!compare_key_cells(r->key_nodes[n].op, &keys[table.column[n]], &keys[table.column[n]], &answer))
            return false;
    table.keys = keys.data();
    const kiv::sort::Compare compare = per < r->key_count ? compare_keys<true> : compare_keys<false>;
    if (stable)
        kiv::sort::merge_sort(order, records, sizeof(uint32_t), 0, reinterpret_cast<intptr_t>(&table), compare);
    else
        kiv::sort::quick_sort(order, records, sizeof(uint32_t), 0, reinterpret_cast<intptr_t>(&table), compare);
    return true;
}

}  // namespace kiv::interpreter
