#include "evaluator/pure_objects.h"

#include <algorithm>
#include <memory>


namespace kiv::interpreter::pure::objects {

Cell* find_field(Off ctx, FieldSite& s) {
    const context::Field f = object::path_field_cells(ctx, &s.element);
    if (!f.value) return nullptr;
    s.index = uint32_t(f.index);
    return f.value;
}

Resolved resolved[1u << RESOLVED_BITS];
uint32_t run_id = 0;
bool method_noted = false;

Resolved* resolve(Off ctx) {
    const Cell* cc = context::cell(ctx);
    if ((cc->header & header::STACK_VALUES) || ctx == root::global_context || !cc->w2) return nullptr;
    const SeriesBuffer* wb = buffer_of(hashtable::record(cc->w1)->values);
    const SeriesBuffer* vb = buffer_of(cc->w2);
    Resolved& r = *entry_slot(ctx);
    const bool object = ((cc->header & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT;
    const uint32_t words = wb->byte_count() >> 4, values = vb->byte_count() >> 4;
    r = Resolved{ctx,    run_id, wb->head_cell(), vb->head_cell(), words, values, std::min(words, values),
                 object, object && cc[1].w3 != 0, 0, object ? cc->w3 : 0, {}, {}};
    return &r;
}

Noted noted_small[1u << NOTED_BITS];
std::unique_ptr<Noted[]> noted_large;  // made at the first run that fills the small table

void new_run() {
    // The run numbers came round: the entries of earlier runs could match.
    for (Resolved& r : resolved) r = Resolved{};
    small_noted();
    for (Noted& e : noted_small) e = Noted{};
    if (noted_large) std::fill(noted_large.get(), noted_large.get() + (size_t(1) << MAX_NOTED_BITS), Noted{});
    run_id = 1;
}

Write writes[MAX_WRITES];
uint32_t write_count = 0;
uint32_t write_limit = MAX_WRITES;

Noted* noted = noted_small;
uint32_t noted_bits = NOTED_BITS;
uint32_t noted_mask = (1u << NOTED_BITS) - 1;
uint32_t noted_room = 1u << (NOTED_BITS - 1);
bool by_address = false;

// The table's size: 2^bits entries, half of them filled before it grows.
void size_noted(uint32_t bits) {
    noted_bits = bits;
    noted_mask = (1u << bits) - 1;
    noted_room = 1u << (bits - 1);
}

// (Inserts the log's cells, each once, into the present table.)
void note_log_in_table() {
    for (uint32_t i = 0; i < write_count; ++i) {
        uint32_t h = noted_hash(writes[i].at);
        while (noted[h].run == run_id && noted[h].at != writes[i].at) h = (h + 1) & noted_mask;
        noted[h] = Noted{writes[i].at, run_id};
    }
}

bool note_in_grown(Cell* at) {
    if (write_count >= write_limit || noted_bits == MAX_NOTED_BITS) return false;
    if (!noted_large) noted_large.reset(new Noted[size_t(1) << MAX_NOTED_BITS]());
    size_noted(noted_bits + 1);
    noted = noted_large.get();
    // (the part of the large table this size uses, emptied: an earlier
    // run's entries there may bear this run's number after the numbers
    // came round)
    std::fill(noted, noted + (size_t(1) << noted_bits), Noted{});
    note_log_in_table();
    return note(at);
}

void small_noted() {
    noted = noted_small;
    size_noted(NOTED_BITS);
}

bool note_by_address() {
    // The first note of each cell, in the order noted.
    std::stable_sort(writes, writes + write_count, [](const Write& a, const Write& b) { return a.at < b.at; });
    uint32_t n = 0;
    for (uint32_t i = 0; i < write_count; ++i)
        if (n == 0 || writes[n - 1].at != writes[i].at) writes[n++] = writes[i];
    write_count = n;
    note_log_in_table();
    by_address = true;
    return true;
}
uint64_t code_bits[CODE_FILTER_WORDS];
uint32_t entry_id = 1;
uint32_t code_run = 0;
bool code_pending = false;

Cell* word_target(const Cell& word, context::Mark* mark) {
    *mark = context::Mark{};
    const Off ctx = word.w1;
    const uint32_t n = word.w3;
    Cell* dst;
    if (ctx == root::global_context) {
        dst = context::global_value(n);
    } else {
        if (!ctx || n == 0xFFFFFFFFu) return nullptr;
        const Cell* cc = context::cell(ctx);
        if ((cc->header & header::STACK_VALUES) || !cc->w2) return nullptr;
        (void)resolve(ctx);  // the next store into this context reads its entry (store_word)
        const SeriesBuffer* vb = buffer_of(cc->w2);
        if (n >= (vb->byte_count() >> 4)) return nullptr;
        dst = vb->head_cell() + n;
        if (((cc->header & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT) == context::KIND_OBJECT) {
            // As the interpreter's quiet store of a field: no change hook,
            // the word marked set.
            if (cc[1].w3 != 0) return nullptr;
            if (n >= context::word_count(ctx)) return nullptr;
            *mark = context::mark_of(ctx, n);
        }
    }
    if (!dst || !replaceable(*dst)) return nullptr;
    return dst;
}

bool set_entry_mark_noted(Resolved* r, uint32_t i) {
    if (!set_mark_noted(context::mark_of(r->ctx, i))) return false;
    if (i < context::MARK_BITS) r->marks |= 1u << i;
    return true;
}

void undo() {
    while (write_count) {
        const Write& w = writes[--write_count];
        *w.at = w.old;
    }
}

}  // namespace kiv::interpreter::pure::objects
