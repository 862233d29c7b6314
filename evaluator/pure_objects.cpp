#include "evaluator/pure_objects.h"

#include <algorithm>

namespace kiv::interpreter::pure::objects {

Cell* find_field(Off ctx, FieldSite& s) {
    const context::Field f = object::path_field_cells(ctx, &s.element);
    if (!f.value) return nullptr;
    s.index = uint32_t(f.index);
    return f.value;
}

Resolved resolved[1u << RESOLVED_BITS];
uint32_t run_id = 0;

const Resolved* resolve(Off ctx) {
    const Cell* cc = context::cell(ctx);
    if ((cc->header & header::STACK_VALUES) || ctx == root::global_context || !cc->w2) return nullptr;
    const SeriesBuffer* wb = buffer_of(hashtable::record(cc->w1)->values);
    const SeriesBuffer* vb = buffer_of(cc->w2);
    Resolved& r = resolved[(ctx * 0x9E3779B9u) >> (32 - RESOLVED_BITS)];
    r = Resolved{ctx, run_id, wb->head_cell(), vb->head_cell(), wb->byte_count() >> 4, vb->byte_count() >> 4};
    return &r;
}

void new_run() {
    // The run numbers came round: the entries of earlier runs could match.
    for (Resolved& r : resolved) r = Resolved{};
    run_id = 1;
}

Write writes[MAX_WRITES];
uint32_t write_count = 0;

bool make_room() {
    // The first note of each cell, in the order noted.
    std::stable_sort(writes, writes + write_count, [](const Write& a, const Write& b) { return a.at < b.at; });
    uint32_t n = 0;
    for (uint32_t i = 0; i < write_count; ++i)
        if (n == 0 || writes[n - 1].at != writes[i].at) writes[n++] = writes[i];
    write_count = n;
    // Room for half the log again, so that a run over many distinct cells
    // does not sort at every write.
    return n <= MAX_WRITES / 2;
}

void undo() {
    while (write_count) {
        const Write& w = writes[--write_count];
        *w.at = w.old;
    }
}

}  // namespace kiv::interpreter::pure::objects
