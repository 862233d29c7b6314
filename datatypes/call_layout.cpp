// Building call layouts (typed specifications) from the argument lists of
// function values (call_layout.h).
#include "datatypes/call_layout.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/fixed_words.h"
#include "datatypes/function.h"
#include "datatypes/symbol.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kiv::interpreter::spec {

namespace {

// The typeset holds type t at bit 0x80 >> (t % 8) of byte t / 8; the mask at
// bit t % 32 of word t / 32: each of the first eight bytes, bits reversed.
void fill_accept(SpecEntry& e) {
    uint8_t bytes[12];
    std::memcpy(bytes, e.ts, sizeof bytes);
    e.accept[0] = e.accept[1] = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        uint32_t b = bytes[k];
        b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
        b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
        b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
        e.accept[k >> 2] |= b << ((k & 3) * 8);
    }
}

// The datatype! and typeset! values of the global words when start-up
// closed the built-in layouts, by canonical symbol. A native's or action's
// type words read these: its entry trusts the types its layout was made
// with, and a script that rebinds `integer!` must not change the layout a
// native not called yet would get.
std::unordered_map<uint32_t, Cell> startup_types;

void note_startup_types() {
    startup_types.clear();
    const Off g = context::global();
    const uint32_t n = context::word_count(g);
    for (uint32_t i = 0; i < n; ++i) {
        const Cell v = *context::values_at(g, i);
        if (v.type() == TYPE_DATATYPE || v.type() == TYPE_TYPESET)
            startup_types.emplace(symbol::resolve(context::word_at(g, i)->w2), v);
    }
}
const Cell* startup_type(const Cell& word) {
    if (word.w1 != context::global()) return nullptr;
    const auto found = startup_types.find(symbol::resolve(word.w2));
    return found == startup_types.end() ? nullptr : &found->second;
}

// The typeset of a type block (default when empty); `builtin`: of a
// native's or action's argument list (startup_types).
void typeset_of(const Cell* types, uint32_t out[3], bool builtin) {
    Cell t = *types;
    if (block::cells_length(&t) == 0) {
        Cell d = typeset::default_set();
        out[0] = d.w1, out[1] = d.w2, out[2] = d.w3;
        return;
    }
    const Cell c = typeset::from_block(&t, builtin ? startup_type : nullptr);
    out[0] = c.w1, out[1] = c.w2, out[2] = c.w3;
}

// The entries of the layout being built and its bytes: reused by every
// build, so a build allocates nothing outside the arena once they have grown.
std::vector<SpecEntry> scratch_entries;
std::vector<uint8_t> scratch_bytes;

}  // namespace

LayoutBytes layout_bytes(const Cell& fn) {
    Cell spec{TYPE_BLOCK, 0, function::spec_node(fn), 0};
    uint32_t ret = fixed::canonical(fixed::SYM_RETURN);
    uint32_t local = fixed::canonical(fixed::REF_LOCAL);
    const bool builtin = (fn.type() == TYPE_NATIVE || fn.type() == TYPE_ACTION) && builtin_layouts_closed();
    // The entries in the order written, which is their final order: the
    // fixed arguments come before the first refinement, and an argument
    // after a refinement belongs to the last one written.
    std::vector<SpecEntry>& all = scratch_entries;
    all.clear();
    SpecHeader h{};
    bool in_local = false;
    uint32_t n = series::count(spec.w2);
    Cell default_ts = typeset::default_set();
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = *block::cells_at(&spec, i);
        switch (v.type()) {
            case TYPE_WORD:
            case TYPE_GET_WORD:
            case TYPE_LIT_WORD: {
                bool typed = i + 1 < n && block::cells_at(&spec, i + 1)->type() == TYPE_BLOCK;
                if (in_local) {
                    ++h.locals;
                    if (typed) ++i;
                    break;
                }
                SpecEntry e{};
                e.kind_mode = K_ARG | (v.type() == TYPE_GET_WORD   ? MODE_LITERAL
                                       : v.type() == TYPE_LIT_WORD ? MODE_QUOTED
                                                                   : MODE_EVAL);
                e.symbol = v.w2;
                e.canonical = symbol::resolve(v.w2);
                if (typed) {
                    Cell types = *block::cells_at(&spec, ++i);
                    typeset_of(&types, e.ts, builtin);
                } else {
                    e.ts[0] = default_ts.w1, e.ts[1] = default_ts.w2, e.ts[2] = default_ts.w3;
                }
                if (h.refinements == 0) ++h.fixed;
                all.push_back(e);
                break;
            }
            case TYPE_SET_WORD: {
                if (symbol::resolve(v.w2) != ret) fire({"script", "bad-func-def"}, v);
                in_local = false;
                if (i + 1 < n && block::cells_at(&spec, i + 1)->type() == TYPE_BLOCK) {
                    Cell types = *block::cells_at(&spec, ++i);
                    if (block::cells_length(&types) > 0) {
                        Cell first = *block::cells_at(&types, types.w1);
                        if (first.type() == TYPE_WORD && first.w1) {
                            const Cell* pinned = builtin ? startup_type(first) : nullptr;
                            const Cell* val = pinned ? pinned : context::get_word(&first);
                            if (val->type() == TYPE_DATATYPE) h.return_type = val->w1;
                        }
                    }
                }
                break;
            }
            case TYPE_REFINEMENT: {
                if (symbol::resolve(v.w2) == local) {
                    in_local = true;
                    h.locals = 1;
                    break;
                }
                in_local = false;
                SpecEntry e{};
                e.kind_mode = K_REF;
                e.symbol = v.w2;
                e.canonical = symbol::resolve(v.w2);
                all.push_back(e);
                ++h.refinements;
                break;
            }
            default:
                break;  // doc strings, the attribute block
        }
    }
    // Argument cells: a function's frame holds each refinement's flag
    // before its arguments (fpos); a native's holds every refinement's
    // arguments after the fixed ones (npos).
    uint32_t fpos = 0, npos = h.fixed;
    uint32_t ref_at = 0;  // the entry of the current refinement
    int32_t ordinal = -1;
    for (uint32_t i = 0; i < all.size(); ++i) {
        SpecEntry& e = all[i];
        if ((e.kind_mode & 0xFF) == K_REF) {
            e.ordinal = uint32_t(++ordinal);
            e.fpos = fpos++;
            e.npos = npos;
            ref_at = i;
            continue;
        }
        fill_accept(e);
        if (ordinal < 0) {
            e.fpos = e.npos = fpos++;
            continue;
        }
        e.fpos = fpos++;
        e.npos = npos++;
        e.ordinal = uint32_t(ordinal);
        ++all[ref_at].nargs;
        ++h.ref_args;
    }
    h.frame_cells = fpos + h.locals;
    h.entries = uint32_t(all.size());
    // Refinement entries in ordinal order, for lookups by number: their
    // entry indexes, appended after the entries.
    h.ref_table = h.entries;  // the table starts where the entries end (in entry-size units below)

    std::vector<uint8_t>& bytes = scratch_bytes;
    bytes.resize(sizeof(SpecHeader) + all.size() * sizeof(SpecEntry) + h.refinements * sizeof(uint32_t));
    uint8_t* p = bytes.data();
    std::memcpy(p, &h, sizeof h);
    if (!all.empty()) std::memcpy(p + sizeof h, all.data(), all.size() * sizeof(SpecEntry));
    uint8_t* table = p + sizeof h + all.size() * sizeof(SpecEntry);
    for (uint32_t i = 0; i < all.size(); ++i)
        if ((all[i].kind_mode & 0xFF) == K_REF) {
            std::memcpy(table, &i, sizeof i);
            table += sizeof i;
        }
    return {p, uint32_t(bytes.size())};
}

namespace {

// Layouts of function! values shared by the content of their specs (see
// SpecKey): the functions a loop makes from one spec block, or from copies
// of it, read one layout. Entries hold for the collection cycle they were
// noted in: a layout node is freed only by a collection.
constexpr uint32_t SHARED_BITS = 6;
struct SharedLayout {
    uint32_t cycle;
    Off layout;
    SpecKey key;  // count 0 for an empty entry
};
SharedLayout shared_layouts[1u << SHARED_BITS];

// Keys of specs that passed function::validate.
constexpr uint32_t PASSED_BITS = 6;
SpecKey passed_specs[1u << PASSED_BITS];

// The argument blocks met last by validate and by build_layout, with the
// table entries their keys found: functions made in a loop from one
// argument block meet the same block again, and a look at its cells (they may have
// changed since) against the entry's key stands for making the key and
// searching the table. (An entry another key has taken since answers for
// the block only when the block's cells are that key's.)
Off last_laid_out = 0;
const SharedLayout* last_layout = nullptr;

void link_layout(const Cell& fn, Off node) {
    *(buffer_of(fn.w3)->head_cell() + 1) = whole_cell(TYPE_BINARY, 0, node, 0);
}

// The layout another function! with the same spec content got (SpecKey),
// linked to `fn`; 0 when there is none, with the argument block's key in *key and its
// table entry in *shared when it has one (else *shared is null). Nothing
// allocates.
Off link_shared(const Cell& fn, SpecKey* key, SharedLayout** shared) {
    *shared = nullptr;
    if (fn.type() != TYPE_FUNCTION) return 0;
    const Off spec = function::spec_node(fn);
    if (spec == last_laid_out && last_layout->cycle == memory::collection_cycles &&
        same_cells(spec, last_layout->key)) {
        link_layout(fn, last_layout->layout);
        return last_layout->layout;
    }
    if (!spec_key(spec, key)) return 0;
    SharedLayout* s = &shared_layouts[key->hash >> (64 - SHARED_BITS)];
    *shared = s;
    if (s->cycle != memory::collection_cycles || !s->key.same(*key)) return 0;
    link_layout(fn, s->layout);
    last_laid_out = spec;
    last_layout = s;
    return s->layout;
}

}  // namespace

Off shared_layout(const Cell* fn) {
    SpecKey key;
    SharedLayout* shared;
    return link_shared(*fn, &key, &shared);
}

Off build_layout(const Cell* fn_in) {
    const Cell fn = *fn_in;
    SpecKey key;
    SharedLayout* shared;
    if (const Off node = link_shared(fn, &key, &shared)) return node;
    const LayoutBytes bytes = layout_bytes(fn);
    Off node = memory::alloc_bytes(bytes.size);
    SeriesBuffer* b = buffer_of(node);
    std::memcpy(b->head_ptr(), bytes.data, bytes.size);
    b->tail = b->head + bytes.size;
    // Link it to the function value (re-read the series: the allocation may
    // have moved it).
    link_layout(fn, node);
    if (shared) {
        shared->cycle = memory::collection_cycles;
        shared->layout = node;
        shared->key = key;
    }
    return node;
}
Off build_typed_spec(const Cell* fn) {
    const Cell f = *fn;
    const Off node = build_layout(&f);
    if ((f.type() == TYPE_NATIVE || f.type() == TYPE_ACTION) &&
        !builtin_layout_fits(f.type(), f.w1, buffer_of(node)->head_ptr())) {
        Cell spec{TYPE_BLOCK, 0, f.w2, 0};
        fire({"script", "bad-func-def"}, spec);
    }
    return node;
}

bool spec_key(Off spec, SpecKey* key) {
    const SeriesBuffer* b = buffer_of(spec);
    const uint32_t n = b->byte_count() >> 4;
    if (n == 0 || n > SpecKey::CELLS) return false;
    const Cell* c = b->head_cell();
    uint64_t h = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = c[i].type();
        if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT && t != TYPE_STRING)
            return false;
        // A doc string's text is never read: only its place counts.
        const uint32_t symbol = t == TYPE_STRING ? 0 : c[i].w2;
        key->cells[2 * i] = t;
        key->cells[2 * i + 1] = symbol;
        h = (h * 0x9E3779B97F4A7C15ull) ^ (uint64_t(t) << 32 | symbol);
    }
    key->count = n;
    key->hash = h * 0x9E3779B97F4A7C15ull;
    return true;
}

bool passed_before(const SpecKey& key) {
    return passed_specs[key.hash >> (64 - PASSED_BITS)].same(key);
}

Off last_passed = 0;
const SpecKey* last_passed_key = nullptr;

void note_passed(Off spec, const SpecKey& key) {
    SpecKey& entry = passed_specs[key.hash >> (64 - PASSED_BITS)];
    entry = key;
    last_passed = spec;
    last_passed_key = &entry;
}

void forget_shared() {
    last_passed = 0;
    last_laid_out = 0;
    for (SharedLayout& s : shared_layouts) s = SharedLayout{};
    for (SpecKey& k : passed_specs) k = SpecKey{};
}

namespace {
bool builtins_closed = false;
// Set when the entries' own layouts came from the boot image.
bool own_from_image = false;

// The entries' own layouts, by kind and number: plain copies (a layout
// refers to no node), so they outlive any collection or restart. Only the
// shape is compared (the symbols of the entries are not).
struct Own {
    SpecHeader header{};
    std::vector<SpecEntry> entries;
    bool known = false;
};
std::vector<Own> own[2];

void record_own(Own& o, const uint8_t* head) {
    const SpecHeader* h = reinterpret_cast<const SpecHeader*>(head);
    o.header = *h;
    o.entries.assign(entry_in(head, 0), entry_in(head, 0) + h->entries);
    o.known = true;
}
}  // namespace

bool builtin_layouts_closed() {
    return builtins_closed;
}

bool take_own_layouts(const uint8_t* data, uint32_t size) {
    auto read32 = [data](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, data + at, 4);
        return v;
    };
    std::vector<Own> taken[2];
    for (uint32_t at = 0; at < size;) {
        if (size - at < 9) return false;
        const uint32_t kind = data[at];
        const uint32_t number = read32(at + 1);
        const uint32_t length = read32(at + 5);
        at += 9;
        if (kind > 1 || number == 0 || number > 0xFFFF || length > size - at || length < sizeof(SpecHeader))
            return false;
        // The header and entries are copied out: the bytes need not be aligned.
        std::vector<uint8_t> bytes(data + at, data + at + length);
        const SpecHeader* h = reinterpret_cast<const SpecHeader*>(bytes.data());
        if (h->entries > (length - sizeof(SpecHeader)) / sizeof(SpecEntry)) return false;
        // A layout start-up made already must be the same.
        const uint32_t type = kind ? TYPE_ACTION : TYPE_NATIVE;
        if (number < own[kind].size() && own[kind][number].known && !builtin_layout_fits(type, number, bytes.data()))
            return false;
        if (number >= taken[kind].size()) taken[kind].resize(number + 1);
        record_own(taken[kind][number], bytes.data());
        at += length;
    }
    own[0] = std::move(taken[0]);
    own[1] = std::move(taken[1]);
    own_from_image = true;
    return true;
}

void close_builtin_layouts() {
    note_startup_types();
    if (own_from_image) {
        builtins_closed = true;
        return;
    }
    const Off g = context::global();
    // By index: a layout's allocation may move the values buffer.
    for (uint32_t i = 0; i < series::count(context::cell(g)->w2); ++i) {
        const Cell v = *(buffer_of(context::cell(g)->w2)->head_cell() + i);
        if (v.type() != TYPE_NATIVE && v.type() != TYPE_ACTION) continue;
        // A layout made already is the one its calls use.
        if (const Off spec = built_typed_spec(&v))
            (void)builtin_layout_fits(v.type(), v.w1, buffer_of(spec)->head_ptr());
        else
            (void)builtin_layout_fits(v.type(), v.w1, layout_bytes(v).data);
    }
    builtins_closed = true;
}

bool builtin_layout_fits(uint32_t type, uint32_t number, const uint8_t* head) {
    std::vector<Own>& table = own[type == TYPE_ACTION ? 1 : 0];
    if (number >= table.size()) {
        if (builtins_closed) return false;
        table.resize(number + 1);
    }
    const SpecHeader* h = reinterpret_cast<const SpecHeader*>(head);
    Own& o = table[number];
    if (!o.known) {
        if (builtins_closed) return false;
        record_own(o, head);
        return true;
    }
    if (h->fixed != o.header.fixed || h->refinements != o.header.refinements || h->entries != o.header.entries)
        return false;
    for (uint32_t i = 0; i < h->entries; ++i) {
        const SpecEntry& e = *entry_in(head, i);
        const SpecEntry& r = o.entries[i];
        if (e.kind_mode != r.kind_mode || e.nargs != r.nargs) return false;
        if (e.accept[0] != r.accept[0] || e.accept[1] != r.accept[1]) return false;
    }
    return true;
}

namespace {
// The refinement entries of a typed specification, read in place (nothing
// here allocates): the header, the entries and the ordinal table follow
// one another in one buffer.
struct RefTable {
    const uint8_t* head;
    uint32_t count;
    const SpecEntry& entry(uint32_t ordinal) const { return *entry_in(head, ref_index_in(head, ordinal)); }
};
RefTable ref_table(Off node) {
    const uint8_t* head = buffer_of(node)->head_ptr();
    return {head, reinterpret_cast<const SpecHeader*>(head)->refinements};
}
int32_t find_in(const RefTable& t, uint32_t canonical) {
    for (uint32_t r = 0; r < t.count; ++r)
        if (t.entry(r).canonical == canonical) return int32_t(r);
    return -1;
}
}  // namespace

int32_t find_ref(Off node, uint32_t canonical) {
    return find_in(ref_table(node), canonical);
}

int32_t find_ref_word(Off node, uint32_t symbol) {
    const RefTable t = ref_table(node);
    for (uint32_t r = 0; r < t.count; ++r) {
        // Spelt as the entry: its id is the word's case-insensitive id, and
        // the first entry with that id is the answer.
        const SpecEntry& e = t.entry(r);
        if (e.symbol == symbol) return find_in(t, e.canonical);
    }
    return find_in(t, symbol::resolve(symbol));
}

}  // namespace kiv::interpreter::spec
