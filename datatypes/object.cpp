#include "datatypes/object.h"

#include <algorithm>
#include <cstring>

#include "datatypes/action_dispatch.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/fixed_words.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/mold.h"
#include "datatypes/none.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/cycles.h"
#include "runtime/error.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kiv::object {

HookRunner hook_runner = nullptr;
BlockEvaluator block_evaluator = nullptr;
OwnershipBind ownership_bind_set = nullptr;
OwnershipUnbind ownership_unbind = nullptr;

namespace {

// The class-id counter: the first id given is 2 (1 belongs to errors).
int32_t class_counter = 1;

constexpr uint32_t NO_INDEX = 0xFFFFu;

inline Off values_node(Off ctx) {
    return context::cell(ctx)->w2;
}
inline uint32_t value_count(Off ctx) {
    Off v = values_node(ctx);
    return v ? series::count(v) : 0;
}
inline Cell* value_at(Off ctx, uint32_t n) {
    return context::values_at(ctx, n);
}
inline uint32_t canonical(uint32_t symbol) {
    return symbol::resolve(symbol);
}
inline uint32_t fixed_word_symbol(fixed::Word w) {
    return fixed::words[w].w2;
}
inline uint32_t on_change_symbol() {
    return fixed_word_symbol(fixed::W_ON_CHANGE_STAR);
}
inline uint32_t on_deep_change_symbol() {
    return fixed_word_symbol(fixed::W_ON_DEEP_CHANGE_STAR);
}
inline bool is_hook_symbol(uint32_t symbol) {
    uint32_t c = canonical(symbol);
    return c == canonical(on_change_symbol()) || c == canonical(on_deep_change_symbol());
}
inline bool is_self_symbol(uint32_t symbol) {
    uint32_t self = fixed::sym[fixed::SYM_SELF];
    if (self == 0 || symbol == self) return self != 0;
    uint32_t count;
    const Cell* symbols = hashtable::symbol_cells(&count);
    return hashtable::canonical_in(symbols, count, symbol) == hashtable::canonical_in(symbols, count, self);
}

// Stores the object in its context's self cell.
inline void store_self(const Cell* obj) {
    *context::self_cell(obj->w1) = *obj;
}

// Word n of the context as a plain word! value (mark and new-line cleared).
inline Cell plain_word(Off ctx, uint32_t n) {
    Cell w = context::word_copy(ctx, n);
    w.header = TYPE_WORD;
    return w;
}

// The index of the symbol's word in the context, -1 when absent.
inline int32_t index_of_symbol(Off ctx, uint32_t symbol) {
    return context::find_word(ctx, symbol, true);
}

// Decodes one on-set record.
struct HookRecord {
    int32_t index;
    int32_t locals;
    Off spec;
};
inline HookRecord read_record(Off on_set, uint32_t n) {
    const Cell* c = buffer_of(on_set)->head_cell() + n;
    return HookRecord{int32_t(c->w2) >> 16, int32_t(c->w2 & 0xFFFFu), c->w3};
}
inline void write_record(Off on_set, uint32_t n, int32_t index, int32_t locals, Off spec) {
    Cell* c = buffer_of(on_set)->head_cell() + n;
    *c = whole_cell(TYPE_PAIR, 0, (uint32_t(index) << 16) | (uint32_t(locals) & 0xFFFFu), spec);
}

int32_t count_locals_of(const Cell* fn) {
    if (!fn->w2) return 0;
    int32_t n = function::count_locals(function::spec_node(*fn), 0, false);
    return n < 0 ? 0 : n;
}

// A copy of a series value through its copy action (deep when asked). A type
// whose copy is not implemented keeps sharing its series.
Cell copy_series_value(const Cell& v, bool deep) {
    if (!datatype::lookup(v.type(), ACT_COPY)) return v;
    Cell* saved = stack::top;
    Cell* src = stack::push(v);
    Cell* res = stack::push(none::cell());
    Cell r = *actions::cell_of(actions::copy(src, res, nullptr, deep, nullptr));
    stack::top = saved;
    r.header = (r.header & ~header::TYPE_MASK) | v.type() | (v.header & header::NEW_LINE);
    return r;
}

// Copies a series value for an object context: block-like copies are bound
// to the context.
Cell copy_for_context(const Cell& v, Off ctx, bool deep) {
    Cell r = copy_series_value(v, deep);
    if (is_any_block(r.type()) && r.w2) context::bind(&r, ctx, true);
    return r;
}

[[noreturn]] void fire_invalid_path(const Cell* path, const Cell* element) {
    Cell p = path ? *path : none::cell();
    fire({"script", "invalid-path"}, p, *element);
}

// Sets field n of the object with notify off, then reports the change.
Unwind set_field_notified(const Cell* obj, uint32_t n, const Cell* value) {
    if (obj->w3 == 0) {
        set_field_quiet(obj->w1, n, value);
        return UNWIND_NONE;
    }
    Off ctx = obj->w1;
    Cell v = *value;
    Cell w = context::word_copy(ctx, n);
    Cell* saved = stack::top;
    Cell* old = stack::push(*value_at(ctx, n));
    *value_at(ctx, n) = v;
    context::set_mark(ctx, n);
    w.header = TYPE_WORD;
    if (Unwind code = on_set_notify(obj, &w, old, &v)) return code;
    stack::top = saved;
    return UNWIND_NONE;
}

// The change report the context layer calls after setting a word.
Unwind context_notify(Cell* self, const Cell* word, Cell* old_value, const Cell* new_value) {
    return on_set_notify(self, word, old_value, new_value);
}

// Appends text (ASCII) and returns its length.
inline int32_t put_text(Cell* out, const char* text) {
    string::concatenate_literal(out, text);
    return int32_t(std::strlen(text));
}

}  // namespace

// ---- Class ids --------------------------------------------------------------------------

int32_t next_class_id() {
    return ++class_counter;
}

// ---- Construction -------------------------------------------------------------------------

Cell* push(Off ctx, int32_t class_id, Off on_set) {
    Cell obj = cell(ctx, class_id, on_set);
    Cell* c = stack::push(obj);
    store_self(&obj);
    return c;
}

Cell* make_at(Cell* target, uint32_t slots) {
    Off ctx = context::create(slots, false, true, 0, context::KIND_OBJECT);
    Cell obj = cell(ctx, 0, 0);
    store_self(&obj);
    *target = obj;
    return target;
}

Cell* push_context(Off ctx, int32_t class_id) {
    uint32_t words = context::word_count(ctx);
    Off values = values_node(ctx);
    if (values && series::count(values) == 0)
        for (uint32_t i = 0; i < words; ++i) series::alloc_tail_cell(buffer_of(values));
    return push(ctx, class_id, 0);
}

Off make_on_set_data(Off change_spec, Off deep_spec, int32_t change_index, int32_t deep_index,
                     int32_t change_locals, int32_t deep_locals) {
    Off node = memory::alloc_cells(2);
    SeriesBuffer* b = buffer_of(node);
    b->tail = b->head + 2 * sizeof(Cell);
    write_record(node, 0, change_index, change_locals, change_spec);
    write_record(node, 1, deep_index, deep_locals, deep_spec);
    return node;
}

void attach_hooks(const HookData& data) {
    Cell* obj = stack::top_cell();
    Off ctx = obj->w1;
    Off change_spec = 0, deep_spec = 0;
    if (data.change_index >= 0) change_spec = value_at(ctx, uint32_t(data.change_index))->w2;
    if (data.deep_index >= 0) deep_spec = value_at(ctx, uint32_t(data.deep_index))->w2;
    Off node = make_on_set_data(change_spec, deep_spec, data.change_index, data.deep_index,
                                data.change_locals, data.deep_locals);
    obj = stack::top_cell();
    obj->w3 = node;
    store_self(obj);
    if (data.deep_index >= 0 && ownership_bind_set) ownership_bind_set(obj, nullptr);
}

namespace {
// Word tables found to hold neither hook word, each with its word count
// then (words are only ever added to a table), for the collection cycle
// they were noted in (a collection may free a table and give its place to
// another). Objects made from one prototype share its table: all but the
// first skip the scan of their words.
struct NoHooks {
    uint32_t cycle = 0;
    Off table = 0;
    uint32_t words = 0;
};
constexpr uint32_t NO_HOOKS_BITS = 4;
NoHooks no_hooks[1u << NO_HOOKS_BITS];
inline NoHooks& no_hooks_entry(Off table) {
    return no_hooks[(table >> 4) & ((1u << NO_HOOKS_BITS) - 1)];
}
}  // namespace

void init_hooks(Cell* obj) {
    Off ctx = obj->w1;
    const Off table = context::table(ctx);
    const uint32_t words = context::word_count(ctx);
    NoHooks& memo = no_hooks_entry(table);
    if (memo.table == table && memo.words == words && memo.cycle == memory::collection_cycles) {
        obj->w3 = 0;
        store_self(obj);
        return;
    }
    int32_t index[2] = {-1, -1};
    // The symbol table read once for the scan (nothing here allocates).
    uint32_t count = 0;
    const Cell* symbols = hashtable::symbol_cells(&count);
    uint32_t wanted[2] = {hashtable::canonical_in(symbols, count, on_change_symbol()),
                          hashtable::canonical_in(symbols, count, on_deep_change_symbol())};
    uint32_t n = context::word_count(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = hashtable::canonical_in(symbols, count, context::word_at(ctx, i)->w2);
        for (int k = 0; k < 2; ++k)
            if (index[k] < 0 && c == wanted[k]) index[k] = int32_t(i);
    }
    if (index[0] < 0 && index[1] < 0) {
        memo = NoHooks{memory::collection_cycles, table, words};
        obj->w3 = 0;
        store_self(obj);
        return;
    }
    Off specs[2] = {0, 0};
    int32_t locals[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (index[k] < 0) continue;
        Cell v = *value_at(ctx, uint32_t(index[k]));
        if (v.type() != TYPE_FUNCTION && v.type() != TYPE_ROUTINE) {
            Cell w = plain_word(ctx, uint32_t(index[k]));
            fire({"script", "bad-field-set"}, w, datatype::cell(v.type()));
        }
        specs[k] = function::spec_node(v);
        locals[k] = count_locals_of(&v);
    }
    // Keep the object reachable while its hook data is allocated.
    Cell* saved = stack::top;
    Cell* held = stack::push(*obj);
    Off node = make_on_set_data(specs[0], specs[1], index[0], index[1], locals[0], locals[1]);
    held->w3 = node;
    store_self(held);
    *obj = *held;
    Cell o = *held;
    stack::top = saved;
    if (index[1] >= 0 && ownership_bind_set) ownership_bind_set(&o, nullptr);
}

// ---- Words and values ---------------------------------------------------------------------

int32_t find_word(const Cell* obj, const Cell* w) {
    return index_of_symbol(obj->w1, w->w2);
}

Cell* select_word(const Cell* obj, const Cell* w) {
    int32_t i = find_word(obj, w);
    return i < 0 ? &none_value : value_at(obj->w1, uint32_t(i));
}

Cell* word_at(const Cell* obj, uint32_t n) {
    return context::word_at(obj->w1, n);
}
Cell* first_word(const Cell* obj) {
    return context::word_at(obj->w1, 0);
}
uint32_t word_count(const Cell* obj) {
    return context::word_count(obj->w1);
}
Cell* get_values(const Cell* obj) {
    return value_at(obj->w1, 0);
}

bool same_object_q(const Cell* w, Off ctx) {
    if (!word::bindable_type(w->type()) || !w->w1) return false;
    Off wctx = w->w1;
    if (context::on_stack(wctx) && context::cell(wctx)->w2 == 0) return false;
    if (word::index_of(w) < 0) return false;
    const Cell* v = context::get_word(w);
    return is_object_like(v->type()) && v->w1 == ctx;
}

bool is_owner_q(Off ctx, uint32_t n, Off owner) {
    if (n >= value_count(ctx)) return false;
    const Cell* v = value_at(ctx, n);
    return is_object_like(v->type()) && v->w1 == owner;
}

// ---- Hooks ---------------------------------------------------------------------------------

Unwind call_hook(const Cell* function, Off object_ctx, const Cell* frame_word, const Cell* args, uint32_t count,
                 int32_t locals) {
    Cell fn = *function;
    Cell name = *frame_word;
    Cell* saved = stack::top;
    stack::mark_func(&name, fn.w1);
    for (uint32_t i = 0; i < count; ++i) stack::push(args[i]);
    if (locals > 0) function::push_absent_refinement(locals);
    if (!hook_runner) fire({"internal", "not-done"});
    if (Unwind code = hook_runner(&fn, object_ctx)) return code;
    stack::unwind_func();
    stack::top = saved;
    return UNWIND_NONE;
}

Unwind on_set_notify(const Cell* obj, const Cell* w, const Cell* old_value, const Cell* new_value) {
    Cell o = *obj;
    if (o.w3 == 0) return UNWIND_NONE;
    HookRecord r = read_record(o.w3, 0);
    if (r.index < 0) return UNWIND_NONE;
    Off ctx = o.w1;
    Cell fn = *value_at(ctx, uint32_t(r.index));
    if (fn.type() != TYPE_FUNCTION) fire({"script", "invalid-obj-evt"}, fn);
    int32_t locals = r.locals;
    if (function::spec_node(fn) != r.spec) {
        // The hook function was replaced: recount its locals.
        locals = count_locals_of(&fn);
        write_record(o.w3, 0, r.index, locals, function::spec_node(fn));
    }
    Cell args[3] = {*w, *old_value, *new_value};
    args[0].header &= header::TYPE_MASK;
    // The hook always receives a word of the object.
    if (args[0].w1 != ctx) context::bind_word(ctx, &args[0]);
    return call_hook(&fn, ctx, &fixed::words[fixed::W_ON_CHANGE_STAR], args, 3, locals);
}

Unwind on_set_word(const Cell* obj, const Cell* w) {
    // Before the store: the word's value is the old one, the new one waits
    // just below the stack top.
    Cell old = *select_word(obj, w);
    Cell* top = stack::top_cell();
    Cell nv = top > stack::bottom ? top[-1] : *top;
    return on_set_notify(obj, w, &old, &nv);
}

Unwind on_set_from_stack(const Cell* obj, const Cell* w) {
    Cell* top = stack::top_cell();
    Cell* old = top > stack::bottom ? top - 1 : top;
    return on_set_notify(obj, w, old, top);
}

Unwind set_on_stack_top(Off ctx, const Cell* w) {
    Cell self = *context::self_cell(ctx);
    return on_set_from_stack(&self, w);
}

Unwind on_deep_change(const Cell* owner, const Cell* w, const Cell* target, const Cell* action,
                      const Cell* new_value, int32_t index, int32_t part) {
    Cell o = *owner;
    if (o.w3 == 0) fire({"script", "invalid-obj-evt"}, o);
    HookRecord r = read_record(o.w3, 1);
    if (r.index < 0) return UNWIND_NONE;
    Off ctx = o.w1;
    Cell fn = *value_at(ctx, uint32_t(r.index));
    if (fn.type() != TYPE_FUNCTION) return UNWIND_NONE;
    int32_t locals = r.locals;
    if (function::spec_node(fn) != r.spec) {
        locals = count_locals_of(&fn);
        write_record(o.w3, 1, r.index, locals, function::spec_node(fn));
    }
    Cell args[7] = {o,
                    *w,
                    *target,
                    *action,
                    new_value ? *new_value : none::cell(),
                    Cell{TYPE_INTEGER, 0, uint32_t(index), 0},
                    Cell{TYPE_INTEGER, 0, uint32_t(part), 0}};
    return call_hook(&fn, ctx, &fixed::words[fixed::W_ON_DEEP_CHANGE_STAR], args, 7, locals);
}

Unwind evaluate(const Cell* block) {
    if (!block_evaluator) fire({"internal", "not-done"});
    Cell b = *block;
    return block_evaluator(&b);
}

// ---- Constructors and copies ----------------------------------------------------------------

void clear_new_lines(Off node) {
    if (!node) return;
    SeriesBuffer* b = buffer_of(node);
    for (Cell *c = b->head_cell(), *end = b->tail_cell(); c < end; ++c) c->clear_new_line();
}

namespace {

// A copy of the object value `src` (any object-like type) into target.
Cell* copy_object(const Cell& src, Cell* target, bool rebuild_functions, bool deep);

// Replaces value i of the context by its deep copy (series and objects).
void deep_copy_value(Off ctx, uint32_t i) {
    Cell v = *value_at(ctx, i);
    uint32_t t = v.type();
    if (is_series(t) && v.w2) {
        Cell r = copy_series_value(v, true);
        *value_at(ctx, i) = r;
    } else if (is_object_like(t)) {
        if (cycles::find(v.w1)) {
            cycles::reset();
            fire({"internal", "no-cycle"});
        }
        Cell* saved = stack::top;
        Cell* slot = stack::push(none::cell());
        copy_object(v, slot, true, true);
        Cell r = *slot;
        r.header = v.header;
        stack::top = saved;
        *value_at(ctx, i) = r;
    }
}

// The object's copy before anything of it is copied again: a context over
// the same words holding the same values, unset for words the original has
// no value for; its hooks not yet looked for.
Cell clone_values(const Cell& p) {
    memory::CollectionPause pause;
    const Off old = p.w1;
    Cell tmp = p;
    const Off ctx = context::clone(&tmp, context::KIND_OBJECT);
    const uint32_t words = context::word_count(ctx);
    const uint32_t have = value_count(old);
    // The values in one step: room for all (the collection is paused, so
    // the source stays put once the room is made), the original's copied.
    SeriesBuffer* vb = buffer_of(values_node(ctx));
    Cell* dst = arena::ptr<Cell>(series::reserve_tail(vb, uint64_t(words) * sizeof(Cell)));
    const uint32_t from_old = std::min(words, have);
    if (from_old) std::memcpy(static_cast<void*>(dst), value_at(old, 0), size_t(from_old) * sizeof(Cell));
    for (uint32_t i = from_old; i < words; ++i) dst[i] = unset::cell();
    Cell obj = cell(ctx, class_of(&p), 0, p.type());
    obj.header = p.header;
    obj.w3 = 0;
    store_self(&obj);
    return obj;
}

Cell* copy_object(const Cell& src, Cell* target, bool rebuild_functions, bool deep) {
    Cell p = src;
    cycles::Guard guard;
    guard.push(p.w1);
    *target = clone_values(p);
    const Off ctx = target->w1;
    // The copy is reachable from here on: keep it on the stack while its
    // values are copied (copies allocate).
    Cell* saved = stack::top;
    Cell* held = stack::push(*target);
    uint32_t words = context::word_count(ctx);
    for (uint32_t i = 0; i < words; ++i) {
        if (deep) {
            deep_copy_value(ctx, i);
        } else if (rebuild_functions) {
            // Only functions are made again: the other values are skipped
            // in one scan of the cells (re-read after each copy, which
            // allocates).
            const Cell* vs = value_at(ctx, 0);
            while (i < words && vs[i].type() != TYPE_FUNCTION) ++i;
            if (i == words) break;
        }
        if (rebuild_functions) {
            Cell v = *value_at(ctx, i);
            if (v.type() == TYPE_FUNCTION) {
                copy_function(&v, ctx);
                *value_at(ctx, i) = v;
            }
        }
    }
    init_hooks(held);
    *target = *held;
    stack::top = saved;
    return target;
}

}  // namespace

Cell* copy_into(const Cell* proto, Cell* target, bool rebuild_functions, bool deep) {
    Cell p = *proto;
    return copy_object(p, target, rebuild_functions, deep);
}

namespace {

// ---- Copies whose bodies are made later (function::body_lazy) ----
//
// The copies of one function made for objects with the same words share a
// record (function::LazyRecordCell): a deep copy of its body bound to its
// own context and to the first such object's context, as a copy's body is
// bound to the copy's. A copy's body is then that source with those two
// contexts replaced by its own: made when some code asks for it. The
// record serves while the function's body still holds what the source was
// copied from (compared at each copy: someone holding the body may have
// changed it) and the contexts hold the same words; it is remembered per
// function for one collection cycle.

constexpr int MAX_LAZY_DEPTH = 32;

// A text or binary in code: a deep copy of a body copies its blocks only,
// so the copy holds the same text (the same cell) as the body, and every
// copy of a method shares its literal texts with the others.
inline bool shared_by_copies(uint32_t t) {
    return is_any_string(t) || t == TYPE_BINARY;
}

// True when a deep copy of the cells from the head of `node` equals them
// (nested block-like cells at their heads, third words clear, no hash!)
// and no series in them is other than block-like or shared by copies:
// such a body can be compared with its copy cell by cell.
bool plain_code(Off node, int depth) {
    if (depth > MAX_LAZY_DEPTH) return false;
    const SeriesBuffer* b = buffer_of(node);
    for (const Cell *c = b->head_cell(), *end = b->tail_cell(); c != end; ++c) {
        const uint32_t t = c->type();
        if (is_any_block(t)) {
            if (t == TYPE_HASH || c->w1 != 0 || c->w3 != 0 || !c->w2 || !plain_code(c->w2, depth + 1)) return false;
        } else if (is_series(t) && !shared_by_copies(t)) {
            return false;
        }
    }
    return true;
}

// True when binding a deep copy of the body at `node` to fn_ctx and
// obj_ctx now would give the source at `source`: the same cells, words
// bound by name to either context where the source's are, bound as the
// source's are elsewhere.
bool matches_source(Off node, Off source, Off fn_ctx, Off obj_ctx, int depth) {
    if (depth > MAX_LAZY_DEPTH) return false;
    const SeriesBuffer* a = buffer_of(node);
    const SeriesBuffer* b = buffer_of(source);
    if (a->byte_count() != b->byte_count()) return false;
    const Cell* s = b->head_cell();
    for (const Cell *c = a->head_cell(), *end = a->tail_cell(); c != end; ++c, ++s) {
        if (c->header != s->header) return false;
        const uint32_t t = c->type();
        if (is_any_block(t)) {
            if (c->w1 != 0 || c->w3 != 0 || !c->w2 || !matches_source(c->w2, s->w2, fn_ctx, obj_ctx, depth + 1))
                return false;
        } else if (is_any_word(t)) {
            if (c->w2 != s->w2) return false;
            if (s->w1 != fn_ctx && s->w1 != obj_ctx && (c->w1 != s->w1 || c->w3 != s->w3)) return false;
        } else if ((is_series(t) && !shared_by_copies(t)) || c->w1 != s->w1 || c->w2 != s->w2 || c->w3 != s->w3) {
            return false;
        }
    }
    return true;
}

// True when the context a holds `count` words, the same as the first
// `count` of b at the same places, with the same layout flags.
bool same_words(Off a, Off b, uint32_t count) {
    if (context::word_count(a) != count || context::word_count(b) < count) return false;
    const uint32_t flags = header::STACK_VALUES | header::HAS_SELF | header::CONTEXT_KIND_MASK;
    if ((context::cell(a)->header & flags) != (context::cell(b)->header & flags)) return false;
    if (context::table(a) == context::table(b)) return true;
    for (uint32_t i = 0; i < count; ++i)
        if (context::word_at(a, i)->w2 != context::word_at(b, i)->w2) return false;
    return true;
}

// True when f's specification block holds the cells of the shared block
// `spec` (its copy, when the record was made: f's may have been changed
// since through spec-of).
bool same_spec(const Cell& f, Off spec) {
    const SeriesBuffer* a = buffer_of(function::spec_node(f));
    const SeriesBuffer* b = buffer_of(spec);
    if (a->byte_count() != b->byte_count()) return false;
    const Cell* s = b->head_cell();
    for (const Cell *c = a->head_cell(), *end = a->tail_cell(); c != end; ++c, ++s)
        if (c->header != s->header || c->w1 != s->w1 || c->w2 != s->w2 || c->w3 != s->w3) return false;
    return true;
}

struct LazySource {
    Off series = 0;  // the function's series node
    uint32_t cycle = 0;
    Off record = 0;
};
constexpr uint32_t LAZY_SOURCES = 64;
LazySource lazy_sources[LAZY_SOURCES];

LazySource& lazy_slot(Off series) {
    return lazy_sources[(series * 0x9E3779B1u) >> 26];
}

// The record serving copies of f for the object context ctx, or 0.
Off record_for(const Cell& f, Off ctx) {
    const LazySource& e = lazy_slot(f.w3);
    if (e.series != f.w3 || e.cycle != memory::collection_cycles || !e.record) return 0;
    const Cell rec{TYPE_BLOCK, 0, e.record, 0};
    const Cell* cells = block::cells_at(&rec, 0);
    const Cell held = cells[function::LAZY_FUNCTION];
    if (held.w1 != f.w1 || held.w2 != f.w2 || held.w3 != f.w3) return 0;
    const Off source = cells[function::LAZY_SOURCE].w2;
    const Off model = cells[function::LAZY_OBJECT].w1;
    const uint32_t count = cells[function::LAZY_WORDS].w2;
    const Cell body = *function::series_cell(&f, function::CELL_BODY);  // (made by the caller)
    if (body.type() != TYPE_BLOCK || body.w1 != 0 || !body.w2 || !same_words(ctx, model, count) ||
        !matches_source(body.w2, source, f.w1, model, 0) || !same_spec(f, cells[function::LAZY_SPEC].w2))
        return 0;
    return e.record;
}

// A new record for copies of f, its model object context ctx; 0 when f's
// body does not suit (not a plain block at its head).
Off make_record(const Cell& f, Off ctx) {
    const Cell body = function::body_of(&f);
    if (body.type() != TYPE_BLOCK || body.w1 != 0 || !body.w2 || !plain_code(body.w2, 0)) return 0;
    stack::TopMark mark;
    Cell* record = block::push_only(5);
    Cell* source = stack::push(none::cell());
    block::copy_part(&body, source, true, true);
    context::bind_pair(source, f.w1, ctx, true);
    block::cells_append(record, source);
    const Cell held = f;
    block::cells_append(record, &held);
    const Cell model{TYPE_OBJECT, ctx, 0, 0};
    block::cells_append(record, &model);
    const Cell count{TYPE_INTEGER, 0, context::word_count(ctx), 0};
    block::cells_append(record, &count);
    const Cell spec = function::spec_of(&f);
    Cell* shared = stack::push(none::cell());
    block::copy_part(&spec, shared, false, false);
    buffer_of(shared->w2)->flags |= series_flag::SHARED_SPEC;
    block::cells_append(record, shared);
    LazySource& e = lazy_slot(f.w3);
    e = LazySource{f.w3, memory::collection_cycles, record->w2};
    return record->w2;
}

// The record of f when f is a copy whose body is not made yet and a copy
// of it for the object context ctx is what a copy from that record makes
// (ctx holds the model's words, f's argument block the record's): such a
// copy takes the same record, so that objects made one from another (`make
// self [...]` in a method) neither make bodies nor hold each other through
// their records. 0 otherwise.
Off lazy_record(const Cell& f, Off ctx) {
    if (!function::body_lazy(f)) return 0;
    const Cell paren = *function::series_cell(&f, function::CELL_BODY);
    if (paren.type() != TYPE_PAREN || !paren.w2) return 0;
    const Cell rec{TYPE_BLOCK, 0, paren.w2, 0};
    const Cell* cells = block::cells_at(&rec, 0);
    if (!same_words(ctx, cells[function::LAZY_OBJECT].w1, cells[function::LAZY_WORDS].w2) ||
        !same_spec(f, cells[function::LAZY_SPEC].w2))
        return 0;
    return paren.w2;
}

}  // namespace

void copy_function(Cell* fn, Off ctx) {
    Cell f = *fn;
    if (f.type() != TYPE_FUNCTION || !f.w1 || !f.w2 || !f.w3) fire({"script", "bad-func-def"}, f);
    Cell* saved = stack::top;
    Cell* record = stack::push(none::cell());
    Off rec = lazy_record(f, ctx);
    if (!rec) {
        // A source whose own body is not made yet makes it (its body is read).
        function::make_body(f);
        rec = record_for(f, ctx);
        if (!rec) rec = make_record(f, ctx);
    }
    if (rec) *record = whole_cell(TYPE_PAREN, 0, rec, 0);
    // A copy with a record shares its specification block (function::spec_node);
    // any other has a copy of its own.
    Cell* spec_copy = stack::push(none::cell());
    if (rec) {
        *spec_copy = *block::cells_at(record, function::LAZY_SPEC);
    } else {
        Cell spec = function::spec_of(&f);
        block::copy_part(&spec, spec_copy, false, false);
    }
    Cell code = *function::series_cell(&f, function::CELL_CODE);
    Cell extra = *function::series_cell(&f, function::CELL_EXTRA);
    uint32_t code_id = code.type() == TYPE_INTEGER ? code.w2 : 0;
    int32_t extra_value = extra.type() == TYPE_INTEGER ? int32_t(extra.w2) : 0;
    uint32_t flags = f.header & (header::FUNC_TRACE | header::FUNC_NO_TRACE);
    Cell s = *spec_copy;
    if (rec) {
        // The copy's body is made when asked for, from the record.
        function::init_context(&s, nullptr, 0, code_id, extra_value, flags, ctx);
        Cell r = *stack::top_cell();
        // (the source is bound to f's context, which must hold the words
        // of the copy's own, no more)
        const uint32_t words = context::word_count(r.w1);
        buffer_of(r.w3)->flags |= series_flag::SHARED_SPEC;
        if (context::word_count(f.w1) == words && same_words(r.w1, f.w1, words)) {
            *function::series_cell(&r, function::CELL_BODY) = *record;
            *function::series_cell(&r, function::CELL_OP_SOURCE) = whole_cell(TYPE_OBJECT, ctx, 0, 0);
            buffer_of(r.w3)->flags |= series_flag::UNSEEN_BODY | series_flag::LAZY_BODY;
        } else {
            // Its own context holds other words than the source's (its
            // specification changed): the body is made now.
            const Cell body = function::body_of(&f);
            Cell* copy = stack::push(none::cell());
            block::copy_part(&body, copy, true, true);
            context::bind_pair(copy, r.w1, ctx, true);
            *function::series_cell(&r, function::CELL_BODY) = *copy;
            buffer_of(r.w3)->flags |= series_flag::UNSEEN_BODY;
        }
        stack::top = saved;
        *fn = r;
        return;
    }
    const Cell body = function::body_of(&f);
    const bool has_body = body.type() == TYPE_BLOCK;
    Cell* body_copy = stack::push(none::cell());
    if (has_body) {
        block::copy_part(&body, body_copy, true, true);
        // The copy is new and reachable from nothing else: the function takes
        // it as its body instead of copying it once more, and binds it to the
        // object and to its own context in one walk.
        if (body_copy->w2) buffer_of(body_copy->w2)->flags |= series_flag::SOLE;
    }
    Cell b = *body_copy;
    function::init_context(&s, has_body ? &b : nullptr, 0, code_id, extra_value, flags, ctx);
    Cell r = *stack::top_cell();
    stack::top = saved;
    // Its body (taken as it is, or copied once more) is held by the new
    // function alone.
    if (has_body) buffer_of(r.w3)->flags |= series_flag::UNSEEN_BODY;
    *fn = r;
}

void transfer_values(Off source, Off target, bool copy_all) {
    uint32_t n = value_count(source);
    uint32_t limit = value_count(target);
    if (n > limit) n = limit;
    for (uint32_t i = 0; i < n; ++i) {
        if (!copy_all) {
            // Only series values are copied: the others are skipped in one
            // scan of the cells (re-read after each copy, which allocates).
            const Cell* vs = value_at(source, 0);
            while (i < n && !(is_series(vs[i].type()) && vs[i].w2)) ++i;
            if (i == n) break;
        }
        Cell v = *value_at(source, i);
        if (is_series(v.type()) && v.w2) {  // every series value is copied
            Cell r = copy_for_context(v, target, false);
            *value_at(target, i) = r;
        } else if (copy_all) {
            *value_at(target, i) = v;
        }
    }
}

bool extend_from(Off ctx, Off source, const Cell* obj) {
    (void)obj;
    uint32_t n = context::word_count(source);
    uint32_t before = context::word_count(ctx);
    // All words first, so that copied function bodies bind to every field.
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = *context::word_at(source, i);
        context::find_or_add_word(ctx, &w);
    }
    bool added = context::word_count(ctx) > before;
    uint32_t have = value_count(source);
    for (uint32_t i = 0; i < n && i < have; ++i) {
        uint32_t symbol = context::word_at(source, i)->w2;
        Cell v = *value_at(source, i);
        if (is_series(v.type()) && v.w2) {
            v = copy_for_context(v, ctx, false);
        } else if (v.type() == TYPE_FUNCTION) {
            copy_function(&v, ctx);
        }
        int32_t at = index_of_symbol(ctx, symbol);
        if (at >= 0) *value_at(ctx, uint32_t(at)) = v;
    }
    return added;
}

void copy_values(Off source, Off target) {
    uint32_t n = context::word_count(source);
    uint32_t have = value_count(source);
    for (uint32_t i = 0; i < n && i < have; ++i) {
        int32_t at = index_of_symbol(target, context::word_at(source, i)->w2);
        if (at < 0) continue;
        Cell v = *value_at(source, i);
        if (is_series(v.type()) && v.w2) v = copy_series_value(v, false);
        *value_at(target, uint32_t(at)) = v;
    }
}

void construct_words(Off ctx, const Cell* spec, bool only) {
    Cell s = *spec;
    uint32_t length = series::count(s.w2);
    uint32_t start = s.w1 < length ? s.w1 : length;
    // Each run of set-words receives the first value after it that is not a
    // set-word; set-words at the end receive none.
    uint32_t run = start;
    for (uint32_t i = start;; ++i) {
        const SeriesBuffer* b = buffer_of(s.w2);
        bool at_end = uint64_t(i) * sizeof(Cell) >= b->byte_count();
        Cell c = at_end ? none::cell() : b->head_cell()[i];
        if (!at_end && c.type() == TYPE_SET_WORD) {
            context::find_or_add_word(ctx, &c);
            continue;
        }
        Cell v = c;
        v.clear_new_line();
        if (!at_end && !only && v.type() == TYPE_WORD) {
            uint32_t sym = canonical(v.w2);
            if (sym == canonical(fixed::sym[fixed::SYM_TRUE]))
                v = logic::cell(true);
            else if (sym == canonical(fixed::sym[fixed::SYM_FALSE]))
                v = logic::cell(false);
            else if (sym == canonical(fixed::sym[fixed::SYM_NONE]))
                v = none::cell();
        }
        for (uint32_t k = run; k < i; ++k) {
            Cell w = buffer_of(s.w2)->head_cell()[k];
            if (w.type() != TYPE_SET_WORD) continue;
            int32_t at = index_of_symbol(ctx, w.w2);
            if (at >= 0) *value_at(ctx, uint32_t(at)) = v;
        }
        run = i + 1;
        if (at_end) break;
    }
}

Cell* construct(const Cell* spec, const Cell* proto, bool only) {
    Cell s = *spec;
    Cell* result = stack::push(unset::cell());
    int32_t class_id;
    uint32_t before = 0;
    if (proto && is_object_like(proto->type())) {
        Cell p = *proto;
        copy_into(&p, result, false, false);
        before = context::word_count(result->w1);
        class_id = class_of(&p);
    } else {
        make_at(result, 4);
        class_id = next_class_id();
    }
    construct_words(result->w1, &s, only);
    if (proto && is_object_like(proto->type()) && context::word_count(result->w1) > before)
        class_id = next_class_id();
    result->w2 = uint32_t(class_id);
    init_hooks(result);
    return result;
}

Unwind set_many(Cell* target, const Cell* value, bool any, bool only, bool some) {
    Cell t = *target;
    Cell v = *value;
    Off ctx = t.w1;
    uint32_t n = context::word_count(ctx);
    bool hooks = t.w3 != 0;
    auto skipped = [&](uint32_t i) { return hooks && is_hook_symbol(context::word_at(ctx, i)->w2); };
    auto assign = [&](uint32_t i, const Cell& nv) {
        if (skipped(i)) return UNWIND_NONE;
        if (some && nv.type() == TYPE_NONE) return UNWIND_NONE;
        return set_field_notified(&t, i, &nv);
    };
    bool spread = !only && (v.type() == TYPE_BLOCK || is_object_like(v.type()));
    if (!spread) {
        for (uint32_t i = 0; i < n; ++i)
            if (Unwind code = assign(i, v)) return code;
        return UNWIND_NONE;
    }
    if (v.type() == TYPE_BLOCK) {
        auto source_at = [&](uint32_t i) {
            uint32_t len = series::count(v.w2);
            uint64_t k = uint64_t(v.w1) + i;
            return k < len ? buffer_of(v.w2)->head_cell()[k] : none::cell();
        };
        if (!some && !any) {
            for (uint32_t i = 0; i < n; ++i)
                if (source_at(i).type() == TYPE_UNSET) fire({"script", "need-value"}, plain_word(ctx, i));
        }
        for (uint32_t i = 0; i < n; ++i) {
            Cell nv = source_at(i);
            nv.clear_new_line();
            if (Unwind code = assign(i, nv)) return code;
        }
        return UNWIND_NONE;
    }
    // An object: by name.
    Off src = v.w1;
    auto source_index = [&](uint32_t i) { return index_of_symbol(src, context::word_at(ctx, i)->w2); };
    if (!some && !any) {
        for (uint32_t i = 0; i < n; ++i) {
            int32_t k = source_index(i);
            if (k >= 0 && value_at(src, uint32_t(k))->type() == TYPE_UNSET)
                fire({"script", "need-value"}, plain_word(ctx, i));
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        int32_t k = source_index(i);
        if (k < 0) continue;
        Cell nv = *value_at(src, uint32_t(k));
        if (Unwind code = assign(i, nv)) return code;
    }
    return UNWIND_NONE;
}

// ---- Output ---------------------------------------------------------------------------------

int32_t mold_body(const Cell* obj, Cell* out, bool only, bool all, bool flat, Cell* part, int32_t budget,
                  bool line, int32_t level, bool mold_flag) {
    Cell o = *obj;
    Off ctx = o.w1;
    uint32_t n = context::word_count(ctx);
    if (n == 0) return budget;
    char separator = '\n';
    if (flat) {
        line = false;
        separator = ' ';
    } else if (mold_flag) {
        if (only) {
            line = false;
        } else {
            string::append_char(string::buffer(out), '\n');
            budget -= 1;
        }
    }
    // The last field written (the hook fields are skipped unless /all).
    uint32_t last = n;
    for (uint32_t i = n; i > 0; --i) {
        if (all || !is_hook_symbol(context::word_at(ctx, i - 1)->w2)) {
            last = i - 1;
            break;
        }
    }
    cycles::Guard guard;
    guard.push(ctx);
    for (uint32_t i = 0; i < n && budget > 0; ++i) {
        Cell w = *context::word_at(ctx, i);
        if (!all && is_hook_symbol(w.w2)) continue;
        if (line) budget = mold::indent(out, level, budget);
        budget = word::form_name(w.w2, out, budget);
        budget -= put_text(out, ": ");
        Cell v = i < value_count(ctx) ? *value_at(ctx, i) : unset::cell();
        if (v.type() == 0) v = unset::cell();
        if (v.type() == TYPE_WORD) {
            string::append_char(string::buffer(out), '\'');
            budget -= 1;
        }
        Cell* saved = stack::top;
        Cell* vs = stack::push(v);
        budget = actions::mold(vs, out, false, all, flat, part, budget, level);
        stack::top = saved;
        if (line || i < last) {
            string::append_char(string::buffer(out), uint32_t(separator));
            budget -= 1;
        }
    }
    return budget;
}

// ---- make from values made beforehand --------------------------------------------------------

namespace {

constexpr uint32_t MAX_BLOCK_DEPTH = 8;
constexpr uint32_t MAX_BLOCK_CELLS = 512;

inline bool bindable(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT;
}

template <class IsField>
bool reads_outside(const IsField& is_field, Off node, uint32_t depth, uint32_t* budget);

// True when the cell names none of the object's words (is_field of its
// symbol) nor self (a nested block, paren or path neither, at any depth);
// counts the cells read in *budget.
template <class IsField>
bool outside(const IsField& is_field, const Cell& c, uint32_t depth, uint32_t* budget) {
    if ((*budget)-- == 0) return false;
    const uint32_t t = c.type();
    if (bindable(t)) return !is_self_symbol(c.w2) && !is_field(c.w2);
    if (is_any_block(t) && c.w2) return reads_outside(is_field, c.w2, depth + 1, budget);
    return true;
}

// The same for every cell of `node`.
template <class IsField>
bool reads_outside(const IsField& is_field, Off node, uint32_t depth, uint32_t* budget) {
    if (depth > MAX_BLOCK_DEPTH) return false;
    const SeriesBuffer* b = buffer_of(node);
    const uint32_t n = uint32_t(b->byte_count() >> 4);
    for (uint32_t i = 0; i < n; ++i)
        if (!outside(is_field, b->head_cell()[i], depth, budget)) return false;
    return true;
}

// outside() for a cell at the block's top level, where a path that reads
// (from its head) may also name the object's words as selectors: plain
// words after its head, whose values nothing reads and whose bindings
// nothing keeps. Each is noted in *selectors.
template <class IsField>
bool outside_but_selectors(const IsField& is_field, const Cell& c, uint32_t place, uint32_t* budget,
                           std::vector<PathSelector>* selectors) {
    if ((c.type() != TYPE_PATH && c.type() != TYPE_GET_PATH) || !c.w2 || c.w1 != 0)
        return outside(is_field, c, 0, budget);
    if ((*budget)-- == 0) return false;
    const SeriesBuffer* b = buffer_of(c.w2);
    const uint32_t n = uint32_t(b->byte_count() >> 4);
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& e = b->head_cell()[i];
        if (i > 0 && e.type() == TYPE_WORD && !is_self_symbol(e.w2) && is_field(e.w2)) {
            if ((*budget)-- == 0) return false;
            selectors->push_back(PathSelector{place, i, e.w2, 0, 0});
        } else if (!outside(is_field, e, 1, budget)) {
            return false;
        }
    }
    return true;
}

// True when the block's paths still hold the selectors noted in s.
bool selectors_hold(const Cell* block, const ValuesLayout& s) {
    const Cell* cells = buffer_of(block->w2)->head_cell() + block->w1;
    for (const PathSelector& sel : s.selectors) {
        const SeriesBuffer* b = buffer_of(cells[sel.place].w2);
        if (sel.element >= (b->byte_count() >> 4)) return false;
        const Cell& e = b->head_cell()[sel.element];
        if (e.type() != TYPE_WORD || e.w2 != sel.symbol) return false;
    }
    return true;
}

// The block bound to the object as make binds it: its set-words are the
// only words of it the object has, its selectors the others.
void bind_for_values(const Cell& block, const ValuesLayout& s, Off ctx) {
    Cell* cells = buffer_of(block.w2)->head_cell() + block.w1;
    for (size_t k = 0; k < s.places.size(); ++k) {
        cells[s.places[k]].w1 = ctx;
        cells[s.places[k]].w3 = s.fields[k];
    }
    for (const PathSelector& sel : s.selectors) {
        Cell& e = buffer_of(cells[sel.place].w2)->head_cell()[sel.element];
        e.w1 = ctx;
        e.w3 = sel.field;
    }
}

// An object without change hooks (a copy's hooks would run at its stores).
bool plain_prototype(const Cell& proto) {
    return proto.type() == TYPE_OBJECT && proto.w3 == 0;
}

}  // namespace

bool values_layout(const Cell* proto_in, const Cell* block_in, uint32_t max_values, ValuesLayout* out) {
    const Cell proto = *proto_in;
    const Cell block = *block_in;
    if (!plain_prototype(proto) || block.type() != TYPE_BLOCK || !block.w2) return false;
    // (from the block's head: make binds the whole block, whatever its index)
    if (block.w1 != 0) return false;
    const Off ctx = proto.w1;
    const SeriesBuffer* b = buffer_of(block.w2);
    const uint32_t n = uint32_t(b->byte_count() >> 4);
    ValuesLayout s;
    uint32_t budget = MAX_BLOCK_CELLS;
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& c = b->head_cell()[i];
        if (c.type() != TYPE_SET_WORD) {
            if (!outside_but_selectors([ctx](uint32_t symbol) { return index_of_symbol(ctx, symbol) >= 0; }, c, i,
                                       &budget, &s.selectors))
                return false;
            continue;
        }
        // every top-level set-word is the prototype's: make adds no word
        const int32_t at = index_of_symbol(ctx, c.w2);
        if (budget-- == 0 || at < 0 || is_self_symbol(c.w2) || s.places.size() == max_values) return false;
        s.places.push_back(i);
        s.fields.push_back(context::word_at(ctx, uint32_t(at))->w3);
    }
    for (PathSelector& sel : s.selectors)
        sel.field = context::word_at(ctx, uint32_t(index_of_symbol(ctx, sel.symbol)))->w3;
    s.table = context::table(ctx);
    s.words = context::word_count(ctx);
    s.cycle = memory::collection_cycles;
    *out = std::move(s);
    return true;
}

bool literal_layout(const Cell* block_in, uint32_t max_values, ValuesLayout* out) {
    const Cell block = *block_in;
    if (block.type() != TYPE_BLOCK || !block.w2 || block.w1 != 0) return false;
    const SeriesBuffer* b = buffer_of(block.w2);
    const uint32_t n = uint32_t(b->byte_count() >> 4);
    ValuesLayout s;
    // The object's words: the block's top-level set-words, by spelling.
    std::vector<uint32_t> names;
    uint32_t budget = MAX_BLOCK_CELLS;
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& c = b->head_cell()[i];
        if (c.type() != TYPE_SET_WORD) continue;
        if (budget-- == 0 || is_self_symbol(c.w2) || is_hook_symbol(c.w2) || s.places.size() == max_values)
            return false;
        const uint32_t name = canonical(c.w2);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        s.places.push_back(i);
    }
    const auto is_field = [&names](uint32_t symbol) {
        return std::find(names.begin(), names.end(), canonical(symbol)) != names.end();
    };
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& c = b->head_cell()[i];
        if (c.type() != TYPE_SET_WORD && !outside_but_selectors(is_field, c, i, &budget, &s.selectors)) return false;
    }
    // Each selector takes the value index of the set-word of its name.
    for (PathSelector& sel : s.selectors) {
        const uint32_t name = canonical(sel.symbol);
        while (canonical(b->head_cell()[s.places[sel.set_word]].w2) != name) ++sel.set_word;
    }
    s.words = uint32_t(names.size());
    *out = std::move(s);
    return true;
}

void make_for_values(const Cell* block_in, ValuesLayout& s, Cell* target) {
    const Cell block = *block_in;
    Cell* saved = stack::top;
    Cell* result = stack::push(unset::cell());
    stack::push(block);  // reachable while the words are added
    make_at(result, 4);
    const Off ctx = result->w1;
    // The words added in the block's order, as make collects them, and the
    // set-words bound to the object as make binds them (they are the only
    // words of the block it has).
    s.fields.resize(s.places.size());
    for (size_t k = 0; k < s.places.size(); ++k) {
        const Cell word = buffer_of(block.w2)->head_cell()[s.places[k]];
        s.fields[k] = context::find_or_add_word(ctx, &word);
    }
    for (PathSelector& sel : s.selectors) sel.field = s.fields[sel.set_word];
    bind_for_values(block, s, ctx);
    result->w2 = uint32_t(next_class_id());
    *target = *result;
    stack::top = saved;
}

bool fits_values_layout(const Cell* proto_in, const Cell* block, ValuesLayout* s) {
    const Cell proto = *proto_in;
    if (!plain_prototype(proto)) return false;
    const Off ctx = proto.w1;
    if (context::table(ctx) != s->table || context::word_count(ctx) != s->words) return false;
    if (s->cycle != memory::collection_cycles) {
        // The table's node may be another table's since a collection: its
        // words are confirmed by name again.
        const Cell* cells = buffer_of(block->w2)->head_cell() + block->w1;
        for (size_t k = 0; k < s->places.size(); ++k) {
            const int32_t at = index_of_symbol(ctx, cells[s->places[k]].w2);
            if (at < 0 || context::word_at(ctx, uint32_t(at))->w3 != s->fields[k]) return false;
        }
        for (const PathSelector& sel : s->selectors) {
            const int32_t at = index_of_symbol(ctx, sel.symbol);
            if (at < 0 || context::word_at(ctx, uint32_t(at))->w3 != sel.field) return false;
        }
        s->cycle = memory::collection_cycles;
    }
    return selectors_hold(block, *s);
}

namespace {

// True when the object's values are plain: a value for each word, none a
// function to make again for a copy or a series to copy.
bool plain_values(Off ctx) {
    const uint32_t n = context::word_count(ctx);
    if (value_count(ctx) != n) return false;
    const Cell* vs = value_at(ctx, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = vs[i].type();
        if (t == TYPE_FUNCTION || (is_series(t) && vs[i].w2)) return false;
    }
    return true;
}

}  // namespace

void copy_for_values(const Cell* proto_in, const Cell* block_in, const ValuesLayout& s, Cell* target) {
    const Cell proto = *proto_in;
    const Cell block = *block_in;
    if (plain_values(proto.w1)) {
        // (nothing to copy again: its hooks are looked for when its values
        // are stored, store_values)
        const Cell obj = clone_values(proto);
        bind_for_values(block, s, obj.w1);
        *target = obj;
        return;
    }
    Cell* saved = stack::top;
    Cell* result = stack::push(unset::cell());
    copy_into(&proto, result, true, false);
    const Off ctx = result->w1;
    bind_for_values(block, s, ctx);
    transfer_values(proto.w1, ctx, false);
    *target = *result;
    stack::top = saved;
}

void store_values(Cell* obj, const ValuesLayout& s, const Cell* values) {
    const Off ctx = obj->w1;
    for (size_t k = 0; k < s.places.size(); ++k) *value_at(ctx, s.fields[k]) = values[k];
    context::clear_marks(ctx);
    clear_new_lines(values_node(ctx));
    obj->w3 = 0;
    init_hooks(obj);
}

// ---- Actions ----------------------------------------------------------------------------

Outcome make(Cell* proto, Cell* spec, uint32_t /*type*/) {
    Cell p = *proto;
    Cell s = *spec;
    bool has_proto = is_object_like(p.type());
    Cell* result = stack::push(unset::cell());
    if (has_proto)
        copy_into(&p, result, true, false);
    else
        make_at(result, 4);
    Off ctx = result->w1;
    bool added;
    if (is_object_like(s.type())) {
        added = extend_from(ctx, s.w1, result);
    } else if (s.type() == TYPE_BLOCK) {
        uint32_t before = context::word_count(ctx);
        context::collect_set_words(ctx, &s);
        added = context::word_count(ctx) > before;
        context::bind(&s, ctx, true);
        if (has_proto) transfer_values(p.w1, ctx, false);
        // The object stays on the stack (reachable) while its body runs.
        Cell* saved = stack::top;
        if (Unwind code = evaluate(&s)) return code;
        stack::top = saved;
        context::clear_marks(ctx);
        clear_new_lines(values_node(ctx));
    } else {
        fire({"syntax", "malconstruct"}, s);
    }
    result->w2 = uint32_t(added || !has_proto ? next_class_id() : class_of(&p));
    result->w3 = 0;
    init_hooks(result);
    return result;
}

void reflect(Cell* value, uint32_t field_symbol) {
    Cell o = *value;
    Off ctx = o.w1;
    uint32_t f = canonical(field_symbol);
    auto is = [&](uint32_t symbol) { return symbol && f == canonical(symbol); };
    Cell* base = stack::arg_base;
    Cell* saved = stack::top;
    uint32_t n = context::word_count(ctx);
    if (is(fixed_word_symbol(fixed::W_CHANGED))) {
        Cell* blk = block::push_only(int32_t(n));
        for (uint32_t i = 0; i < n; ++i) {
            if (!context::is_marked(ctx, i)) continue;
            Cell w = plain_word(ctx, i);
            block::cells_append(blk, &w);
        }
        *base = *blk;
    } else if (is(fixed::sym[fixed::SYM_CLASS])) {
        *base = integer::cell(int32_t(o.w2));
    } else if (is(fixed::sym[fixed::SYM_WORDS])) {
        Cell* blk = block::push_only(int32_t(n));
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = plain_word(ctx, i);
            block::cells_append(blk, &w);
        }
        *base = *blk;
    } else if (is(fixed::sym[fixed::SYM_VALUES])) {
        Cell* blk = block::push_only(int32_t(n));
        uint32_t have = value_count(ctx);
        for (uint32_t i = 0; i < have; ++i) {
            Cell v = *value_at(ctx, i);
            v.clear_new_line();
            block::cells_append(blk, &v);
        }
        *base = *blk;
    } else if (is(fixed::sym[fixed::SYM_BODY])) {
        Cell* blk = block::push_only(int32_t(n * 2));
        uint32_t have = value_count(ctx);
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = plain_word(ctx, i);
            w.header = TYPE_SET_WORD | header::NEW_LINE;
            block::cells_append(blk, &w);
            Cell v = i < have ? *value_at(ctx, i) : unset::cell();
            v.clear_new_line();
            if (v.type() == TYPE_WORD) v.set_type(TYPE_LIT_WORD);
            if (v.type() == TYPE_PATH) v.set_type(TYPE_LIT_PATH);
            block::cells_append(blk, &v);
        }
        *base = *blk;
    } else if (is(fixed::sym[fixed::SYM_OWNER])) {
        *base = logic::cell((context::cell(ctx)->header & header::OWNS_SERIES) != 0);
    } else if (is(fixed::sym[fixed::SYM_EVENTS_Q])) {
        *base = logic::cell(o.w3 != 0);
    } else {
        fire({"internal", "not-done"});
    }
    stack::top = saved;
}

int32_t form(Cell* value, Cell* out, Cell* part, int32_t budget) {
    if (cycles::find(value->w1)) {
        budget -= put_text(out, "...");
        return budget;
    }
    return mold_body(value, out, false, false, false, part, budget, false, 0, false);
}

int32_t mold(Cell* value, Cell* out, bool only, bool all, bool flat, Cell* part, int32_t budget,
             int32_t indent) {
    if (cycles::find(value->w1)) {
        budget -= put_text(out, "make object! [...]");
        return budget;
    }
    if (!only) budget -= put_text(out, "make object! [");
    budget = mold_body(value, out, only, all, flat, part, budget, true, indent + 1, true);
    if (!flat && indent > 0) budget = mold::indent(out, indent, budget);
    if (!only) budget -= put_text(out, "]");
    return budget;
}

uint32_t not_self_memo[NOT_SELF_MEMO];

// path_settable for a field found (a real symbol) that the memo lacks.
bool path_settable_found(uint32_t symbol) {
    if (is_self_symbol(symbol)) return false;
    if (fixed::sym[fixed::SYM_SELF]) not_self_memo[symbol % NOT_SELF_MEMO] = symbol;  // once self is known
    return true;
}

Unwind set_path_field_notified(const Cell* obj, uint32_t n, const Cell* value) {
    return set_field_notified(obj, n, value);
}

// A field the object lacks, or one whose value is unset: a get-path at its
// last element (optional access) gives unset; any other last element is
// invalid-path; an element inside the path is unset-path.
Outcome eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* /*grandparent*/,
                Cell* /*previous*/, int32_t /*position*/, bool /*case_sensitive*/, bool get_path,
                bool last_element, bool /*notify_owner*/) {
    Cell o = *parent;
    Off ctx = o.w1;
    uint32_t t = element->type();
    if (!(t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD))
        fire_invalid_path(path, element);
    int32_t index = path_field(ctx, element);
    if (index >= 0) {
        element->w1 = ctx;
        element->w3 = uint32_t(index);
    }
    auto missing = [&]() -> Cell* {
        if (get_path && last_element) return &unset_value;
        Cell p = path ? *path : none::cell();
        Cell e = *element;
        if (last_element) fire({"script", "invalid-path"}, p, e);
        fire({"script", "unset-path"}, p, e);
    };
    if (value) {
        if (!path_settable(element->w2, index)) fire_invalid_path(path, element);
        Cell v = *value;
        if (Unwind code = set_field_notified(&o, uint32_t(index), &v)) return code;
        return value;
    }
    if (index < 0) return missing();
    Cell* slot = value_at(ctx, uint32_t(index));
    if (slot->type() == TYPE_UNSET) return missing();
    return slot;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    if (!is_object_like(other->type())) return NOT_COMPARABLE;
    Off a = value->w1, b = other->w1;
    if (a == b) return 0;
    if (op == COMP_SAME) return -1;
    if (cycles::find(a)) return cycles::find(b) ? 0 : -1;
    uint32_t na = context::word_count(a), nb = context::word_count(b);
    if (na != nb) return na < nb ? -1 : 1;
    if (na == 0) return 0;
    cycles::Guard guard;
    guard.push(a);
    guard.push(b);
    uint32_t va = value_count(a), vb = value_count(b);
    for (uint32_t i = 0; i < na; ++i) {
        uint32_t sa = canonical(context::word_at(a, i)->w2);
        uint32_t sb = canonical(context::word_at(b, i)->w2);
        if (sa != sb) return sa < sb ? -1 : 1;
        Cell* saved = stack::top;
        Cell* x = stack::push(i < va ? *value_at(a, i) : unset::cell());
        Cell* y = stack::push(i < vb ? *value_at(b, i) : unset::cell());
        int32_t r = actions::compare_value(x, y, op);
        uint32_t tx = x->type(), ty = y->type();
        stack::top = saved;
        if (r == NOT_COMPARABLE) r = tx == ty ? 1 : (tx < ty ? -1 : 1);
        if (r != 0) return r;
    }
    return 0;
}

Outcome copy(Cell* series, Cell* result, Cell* part, bool deep, Cell* /*types*/) {
    if (part) fire({"script", "invalid-refine-arg"}, word::load("part"), *part);
    Cell o = *series;
    copy_into(&o, result, true, deep);
    return result;
}

Outcome select(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool) {
    uint32_t t = value->type();
    if (!(t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD))
        fire({"script", "invalid-type"}, datatype::cell(t));
    return select_word(series, value);
}

Outcome put(Cell* series, Cell* key, Cell* value, bool /*case_sensitive*/) {
    if (key->type() != TYPE_WORD) fire({"script", "invalid-key-type"}, datatype::cell(key->type()));
    Cell o = *series;
    int32_t index = index_of_symbol(o.w1, key->w2);
    if (index < 0 || is_self_symbol(key->w2)) fire_invalid_path(nullptr, key);
    Cell v = *value;
    if (Unwind code = set_field_notified(&o, uint32_t(index), &v)) return code;
    return value;
}

Outcome modify(Cell* target, Cell* field, Cell* value, bool /*case_sensitive*/) {
    Cell o = *target;
    if (!is_all_word(field->type())) return value;
    uint32_t f = canonical(field->w2);
    if (f == canonical(fixed_word_symbol(fixed::W_CHANGED))) {
        if (value->type() != TYPE_NONE) fire({"script", "invalid-arg"}, *value);
        context::clear_marks(o.w1);
    } else if (f == canonical(fixed::sym[fixed::SYM_OWNER])) {
        if (ownership_bind_set) ownership_bind_set(&o, nullptr);
    } else if (f == canonical(fixed::sym[fixed::SYM_OWNED])) {
        if (value->type() == TYPE_NONE) {
            if (ownership_unbind) ownership_unbind(&o);
        } else if (value->type() == TYPE_BLOCK && ownership_bind_set) {
            Cell v = *value;
            uint32_t len = series::count(v.w2);
            if (uint64_t(v.w1) + 1 < len) {
                Cell first = buffer_of(v.w2)->head_cell()[v.w1];
                Cell second = buffer_of(v.w2)->head_cell()[v.w1 + 1];
                ownership_bind_set(&first, &second);
            }
        }
    }
    return value;
}

// ---- Registration -----------------------------------------------------------------------

void init() {
    datatype::Registration r = datatype::blank(TYPE_OBJECT, 0, "object!");
    r.set<ACT_MAKE>(make);
    r.set<ACT_REFLECT>(reflect);
    r.set<ACT_FORM>(form);
    r.set<ACT_MOLD>(mold);
    r.set<ACT_EVAL_PATH>(eval_path);
    r.set<ACT_COMPARE>(compare);
    r.set<ACT_COPY>(copy);
    r.set<ACT_SELECT>(select);
    r.set<ACT_PUT>(put);
    r.set<ACT_MODIFY>(modify);
    datatype::register_type(r);
    context::on_set_notify = &context_notify;
    // A restart makes new tables, and counts collections anew.
    for (NoHooks& e : no_hooks) e = NoHooks{};
}

}  // namespace kiv::object
