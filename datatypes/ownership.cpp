/*
 * Keeps a hash table that maps a series node, or an object context, to a three-cell entry [value,
 * owner, word], so that changes to a series held in an object's fields can be reported to that
 * object. own marks what it reaches and records entries, descending into blocks and object fields:
 * buffers get series_flag::OWNED, and image cells or contexts get header::OWNS_SERIES. disown
 * clears the same marks and entries. notify tests those marks first; check then finds the entry
 * and hands owner, word, series, action and new value to object::on_deep_change. Every entry point
 * except init and owner_event_name returns at once while table is null.
 */
#include "datatypes/ownership.h"

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "runtime/cycles.h"
#include "runtime/externals.h"
#include "runtime/hashtable.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::ownership {

namespace {

// Used as the word when set_owner gets no field, and as the new value check pushes when a change
// has none.
const Cell none_cell{TYPE_NONE, 0, 0, 0};

// These series hold no cells, so own and disown mark their buffer but have nothing inside to
// descend into.
inline bool is_flat_series(uint32_t t) {
    return is_any_string(t) || t == TYPE_BINARY || t == TYPE_VECTOR;
}

// Records [value, owner, word] under the node (the value is stored as given).
void record_entry(Off node, const Cell& value, const Cell& owner, const Cell& field) {
    // The arguments can refer to cells inside a block buffer (own passes *v), so they are copied
    // before put_int inserts.
    Cell v = value, o = owner, w = field;
    // put_int answers the entry for key node, whether new or existing; check reads e[1] as the
    // owner and e[2] as the word.
    Cell* e = hashtable::put_int(table, node);
    e[0] = v;
    e[1] = o;
    e[2] = w;
}

// The object's own word n as a plain word! value.
Cell own_word(Off ctx, uint32_t n) {
    Cell w = context::word_copy(ctx, n);
    // Overwriting the header leaves only the word! type and drops whatever flags the copied
    // context word carried.
    w.header = TYPE_WORD;
    return w;
}

void own(Cell* v, const Cell& o, const Cell& w);

// Walks the cells of a block-like series from `position` (cycle-guarded).
template <class F>
void walk_block(Off node, uint32_t position, F&& each) {
    // A node already being walked further up ends the recursion, which keeps a block that contains
    // itself from looping.
    if (cycles::find(node)) return;
    cycles::push(node);
    for (uint32_t i = position;; ++i) {
        // The buffer and its byte count are read again on each step rather than cached, so a
        // callback that grows or moves the buffer cannot leave a stale pointer. The walk starts at
        // the value's own position, not at the head.
        SeriesBuffer* b = buffer_of(node);
        if (uint64_t(i) * sizeof(Cell) >= b->byte_count()) break;
        each(b->head_cell() + i);
    }
    cycles::pop();
}

// Walks an object's values with their words (cycle-guarded on the values).
template <class F>
void walk_object(const Cell* obj, F&& each) {
    // w1 holds the object's context. A zero context, or one whose values live on the stack, gives
    // nothing to walk.
    Off ctx = obj->w1;
    if (!ctx) return;
    Cell* cc = context::cell(ctx);
    if (cc->header & header::STACK_VALUES) return;
    Off values = cc->w2;
    if (!values || cycles::find(values)) return;
    cycles::push(values);
    uint32_t n = context::word_count(ctx);
    // Bounded by the context's word count and by the values series' count, whichever is smaller.
    for (uint32_t i = 0; i < n && i < series::count(values); ++i) each(i, context::values_at(ctx, i));
    cycles::pop();
}

void own(Cell* v, const Cell& o, const Cell& w) {
    uint32_t t = v->type();
    if (is_any_block(t) || is_flat_series(t) || t == TYPE_BITSET) {
        Off node = series_node(v);
        if (!node) return;
        SeriesBuffer* b = buffer_of(node);
        // The first owner wins: a buffer that is already flagged keeps its earlier entry, so a
        // second owner never replaces it.
        if (!(b->flags & series_flag::OWNED)) {
            b->flags |= series_flag::OWNED;
            record_entry(node, *v, o, w);
        }
        // Nested cells are walked even when the block was already owned, so series added inside it
        // since then get marked too.
        if (is_any_block(t)) walk_block(node, v->w1, [&](Cell* c) { own(c, o, w); });
    } else if (t == TYPE_IMAGE) {
        if (!series_node(v) || (v->header & header::OWNS_SERIES)) return;
        v->header |= header::OWNS_SERIES;
        record_entry(series_node(v), *v, o, w);
    } else if (t == TYPE_OBJECT) {
        // An object whose context already owns series is not walked, so its fields stay with their
        // own owner.
        if (!v->w1 || (context::cell(v->w1)->header & header::OWNS_SERIES)) return;
        Off ctx = v->w1;
        walk_object(v, [&](uint32_t i, Cell* value) {
            // A field holding the owner itself (same context) is skipped, so an owner never
            // becomes owned through its own fields. Each nested value is recorded with the outer
            // owner o and the word of the field that holds it.
            if (object::is_object_like(value->type()) && value->w1 == o.w1) return;
            Cell word = own_word(ctx, i);
            own(value, o, word);
        });
    }
}

void disown(Cell* v) {
    uint32_t t = v->type();
    if (is_any_block(t) || is_flat_series(t) || t == TYPE_BITSET) {
        Off node = series_node(v);
        if (!node) return;
        // Unlike own, nothing checks which owner the entry named: the flag and the entry are
        // dropped whatever recorded them.
        buffer_of(node)->flags &= ~series_flag::OWNED;
        hashtable::remove_int(table, node);
        if (is_any_block(t)) walk_block(node, v->w1, [](Cell* c) { disown(c); });
    } else if (t == TYPE_IMAGE) {
        if (!series_node(v)) return;
        v->header &= ~header::OWNS_SERIES;
        hashtable::remove_int(table, series_node(v));
    } else if (t == TYPE_OBJECT) {
        // Objects that are owners are skipped here too; object_unbind clears the context's flag
        // first so that the object's own fields can be released.
        if (!v->w1 || (context::cell(v->w1)->header & header::OWNS_SERIES)) return;
        walk_object(v, [](uint32_t, Cell* value) { disown(value); });
    }
}

// The object layer's entries: an object becomes the owner of the series in
// its own fields, or gives that ownership up.
void object_bind(const Cell* obj, const Cell* field) {
    // Installed as object::ownership_bind_set. The object is passed as both value and owner, so
    // own walks its fields and records each value under the word of its field, with the object as
    // owner.
    if (!obj || !object::is_object_like(obj->type())) return;
    Cell o = *obj;
    bind_set(&o, &o, field);
}

void object_unbind(const Cell* obj) {
    if (!obj || !object::is_object_like(obj->type()) || !obj->w1) return;
    Cell o = *obj;
    // The flag is cleared before unbind because disown skips any object whose context carries it.
    context::cell(o.w1)->header &= ~header::OWNS_SERIES;
    unbind(&o);
}

}  // namespace

void init() {
    init_table();
    object::ownership_bind_set = object_bind;
    object::ownership_unbind = object_unbind;
}

void set_owner(Cell* value, const Cell* owner, const Cell* field) {
    if (!table) return;
    Cell o = *owner;
    // A null field records none as the word.
    Cell w = field ? *field : none_cell;
    own(value, o, w);
}

void bind_set(Cell* value, const Cell* owner, const Cell* field) {
    if (!table) return;
    Cell o = *owner;
    set_owner(value, &o, field);
    // The context is flagged only after set_owner returns, because own stops at an object whose
    // context already carries OWNS_SERIES and would then walk none of its fields.
    if (object::is_object_like(o.type()) && o.w1) context::cell(o.w1)->header |= header::OWNS_SERIES;
}

void unbind(Cell* value) {
    if (table) disown(value);
}

void unbind_cells(const Cell* blk, uint32_t index, uint32_t count) {
    if (!table || !series_node(blk)) return;
    Off node = series_node(blk);
    // Stops at the tail, so an index + count past the end releases only the cells that exist.
    for (uint32_t i = index; i < index + count; ++i) {
        SeriesBuffer* b = buffer_of(node);
        if (uint64_t(i) * sizeof(Cell) >= b->byte_count()) break;
        disown(b->head_cell() + i);
    }
}

Unwind check(const Cell* series, const Cell* action, const Cell* new_value, int32_t index, int32_t part,
             bool* owned) {
    *owned = false;
    if (!table) return UNWIND_NONE;
    // Objects are keyed by their context, and every other series by its node.
    Off key = series->type() == TYPE_OBJECT ? series->w1 : series_node(series);
    if (!key) return UNWIND_NONE;
    Cell* e = hashtable::get_int(table, key);
    // If there is no entry, or the owner cell's w3 is zero, nothing is told and *owned stays
    // false.
    if (!e || e[1].w3 == 0) return UNWIND_NONE;
    // The handler allocates: its arguments wait on the data stack.
    stack::TopMark mark;
    // The five pushes are used as consecutive cells: args + 1 through args + 4 are the word,
    // series, action and new value.
    Cell* args = stack::push(e[1]);
    stack::push(e[2]);
    stack::push(*series);
    stack::push(*action);
    stack::push(new_value ? *new_value : none_cell);
    // A failing handler passes its code through the mark and leaves *owned false. Only a handler
    // that returns normally sets it, and callers then recheck ranges and send the after-notice.
    if (Unwind code = object::on_deep_change(args, args + 1, args + 2, args + 3, args + 4, index, part))
        return mark.pass(code);
    *owned = true;
    return UNWIND_NONE;
}

const char* owner_event_name(OwnerEvent event) {
    static constexpr const char* NAMES[] = {
#define KIV_OWNER_EVENT_NAME(id, name) name,
        KIV_OWNER_EVENTS(KIV_OWNER_EVENT_NAME)
#undef KIV_OWNER_EVENT_NAME
    };
    // NAMES is expanded from KIV_OWNER_EVENTS in its own order, so the event's underlying value
    // indexes it directly.
    return NAMES[uint8_t(event)];
}

Unwind notify(const Cell* series, OwnerEvent event, const Cell* value, uint32_t index, uint32_t count,
              bool* owned) {
    *owned = false;
    if (!table) return UNWIND_NONE;
    uint32_t t = series->type();
    // Most series are not owned: the flags answer without a table look-up.
    if (t == TYPE_IMAGE) {
        if (!(series->header & header::OWNS_SERIES)) return UNWIND_NONE;
    } else if (t == TYPE_OBJECT) {
        // Objects have no per-change flag checked here, so any object with a context goes on to
        // the table look-up.
        if (!series->w1) return UNWIND_NONE;
    } else {
        // Every other series is answered by the OWNED flag on its buffer.
        if (!series_node(series) || !(buffer_of(series_node(series))->flags & series_flag::OWNED))
            return UNWIND_NONE;
    }
    Off key = t == TYPE_OBJECT ? series->w1 : series_node(series);
    Cell* e = hashtable::get_int(table, key);
    if (!e || e[1].w3 == 0) return UNWIND_NONE;
    // Interning the event word allocates: keep the caller's cells on the stack.
    stack::TopMark mark;
    Cell* s = stack::push(*series);
    Cell* v = value ? stack::push(*value) : nullptr;
    // The event name is loaded as a word; check hands it to the handler as the action.
    Cell* action = stack::push(series::arg_word(owner_event_name(event)));
    // index and count are passed on as signed 32-bit values.
    if (Unwind code = check(s, action, v, int32_t(index), int32_t(count), owned)) return mark.pass(code);
    return UNWIND_NONE;
}

}  // namespace kiv::ownership
