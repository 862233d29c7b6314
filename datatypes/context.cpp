#include "datatypes/context.h"

#include <cstring>

#include "datatypes/fixed_words.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/cycles.h"
#include "runtime/error.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/root.h"

namespace kiv::context {

GlobalValues global_values{};

Cell* noted_global_value(uint32_t n) {
    if (!root::global_context) return nullptr;  // words read before it is made are unbound
    SeriesBuffer* b = buffer_of(cell(root::global_context)->w2);
    uint32_t count = b->byte_count() >> 4;
    b->flags |= series_flag::NOTED;  // a growth that moves the values advances the stamp
    global_values = {memory::layout_stamp, arena::off(b->head_cell()), count};
    return n < count ? b->head_cell() + n : nullptr;
}

SetNotify on_set_notify = nullptr;

namespace {

constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;

inline Cell* cells_of(Off node) {
    return buffer_of(node)->head_cell();
}

// The value index a word found at position `pos` of the words series uses.
// A case variant added to the global context by an exact lookup shares its
// twin's slot, so its index differs from its position.
inline uint32_t value_index(Off ctx, uint32_t pos) {
    return word_at(ctx, pos)->w3;
}

inline bool is_self(uint32_t symbol) {
    uint32_t self = fixed::sym[fixed::SYM_SELF];
    return self != 0 && symbol::resolve(symbol) == symbol::resolve(self);
}

// Appends one unset value slot to a heap context.
inline void append_unset(Off ctx) {
    series::alloc_tail_cell(buffer_of(cell(ctx)->w2));
}

// Number of value slots the index may address: the values series' length
// for a heap context, the number of words for a stack context (its argument
// cells are laid out one per word).
inline uint32_t slot_limit(Off ctx) {
    const Cell* c = cell(ctx);
    if (c->header & header::STACK_VALUES) return word_count(ctx);
    return series::count(c->w2);
}

// The slot of value n of a context whose values exist (word 2 not 0); n
// already checked.
inline Cell* slot_at(Off ctx, uint32_t n) {
    const Cell* c = cell(ctx);
    if (c->header & header::STACK_VALUES) return arena::ptr<Cell>(c->w2) + n;
    return cells_of(c->w2) + n;
}

[[noreturn]] void fire_word(IdIn<error_catalog::CAT_SCRIPT> id, const Cell& word) {
    Cell w = word;
    fire(id, w);
}

// Value n when it exists; an index outside the slots is a word from corrupt
// data or from a context it does not belong to: not-in-context.
inline Cell* checked_slot(Off ctx, uint32_t n, const Cell& word) {
    if (n >= slot_limit(ctx)) [[unlikely]]
        fire_word("not-in-context", word);
    return slot_at(ctx, n);
}

inline Cell word_n(Off ctx, uint32_t n) {
    if (n < word_count(ctx)) return word_copy(ctx, n);
    return word::unbound(0);
}

// Marks word n of an object context as set (the object layer reads it).
inline void mark_set(Off ctx, uint32_t n) {
    if (kind(ctx) == KIND_OBJECT && n < word_count(ctx)) set_mark(ctx, n);
}

// A quick no for binding: one bit per canonical symbol id modulo 256 of a
// context's words. A word whose bit is clear is not in the context, so the
// look-up is skipped (most words of a body are not among its context's).
// Binding adds no word and changes no symbol, so the filter holds for the
// whole walk. Contexts of more than FILTER_WORDS words take every word.
constexpr uint32_t FILTER_WORDS = 256;
struct BindFilter {
    uint64_t bits[4];
    BindFilter() : bits{~0ull, ~0ull, ~0ull, ~0ull} {}
    // Left unset, for a list filled later or never asked (no context).
    struct Unset {};
    explicit BindFilter(Unset) {}
    BindFilter(Off ctx, const Cell* symbols, uint32_t count) : BindFilter() {
        const SeriesBuffer* b = buffer_of(words_node(ctx));
        uint32_t n = b->byte_count() >> 4;
        if (n > FILTER_WORDS) return;
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
        const Cell* words = b->head_cell();
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t canon = hashtable::canonical_in(symbols, count, words[i].w2);
            bits[(canon >> 6) & 3] |= 1ull << (canon & 63);
        }
    }
    bool may_hold(uint32_t canon) const { return (bits[(canon >> 6) & 3] >> (canon & 63)) & 1; }
};

// The words of one context as a binding walk looks them up: a word its
// filter rules out is not looked up at all. A context of at most LISTED
// words is read into a list of their canonical ids and value indexes
// (compared in the order of the words, as find_word scans them); a larger
// one answers through find_word.
constexpr uint32_t LISTED = 8;
constexpr uint32_t NOT_LISTED = 0xFFFFFFFFu;
struct WordList {
    uint32_t listed;  // words in the list, or NOT_LISTED
    uint32_t canon[LISTED];
    uint32_t index[LISTED];
    BindFilter filter{BindFilter::Unset{}};
    void build(Off ctx, const Cell* symbols, uint32_t count) {
        const SeriesBuffer* b = buffer_of(words_node(ctx));
        const uint32_t n = b->byte_count() >> 4;
        if (n > LISTED) {
            listed = NOT_LISTED;
            filter = BindFilter(ctx, symbols, count);
            return;
        }
        filter.bits[0] = filter.bits[1] = filter.bits[2] = filter.bits[3] = 0;
        const Cell* words = b->head_cell();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = hashtable::canonical_in(symbols, count, words[i].w2);
            filter.bits[(k >> 6) & 3] |= 1ull << (k & 63);
            canon[i] = k;
            index[i] = words[i].w3;
        }
        listed = n;
    }
};

// The list of a word table contexts share: the function contexts made from
// one argument block (make's template), whose bodies functions made in a
// loop bind, and the objects made from one prototype, whose blocks `make`
// binds. A shared table's words never change (a
// context sharing it takes a table of its own before a word is added) and
// canonical ids never change, so its list holds until a collection (which
// may free the table and give its node to another).
struct SharedList {
    Off table = 0;
    uint32_t cycle = 0;
    WordList list;
};
SharedList shared_list;

struct BindTarget {
    Off ctx = 0;
    const WordList* list = nullptr;  // &own or shared_list's
    WordList own;
    // No context: nothing reads the list or the filter.
    BindTarget() {}
    // (made in place: the list may point into it)
    BindTarget(const BindTarget&) = delete;
    BindTarget& operator=(const BindTarget&) = delete;
    // `keep`: a list built here may replace shared_list's (false while
    // another target of the same walk reads shared_list's).
    [[gnu::always_inline]] BindTarget(Off c, const Cell* symbols, uint32_t count, bool keep = true) : ctx(c) {
        const Cell* head = cell(ctx);
        const bool sharing = (head->header & header::SHARED_WORDS) != 0;
        if (sharing && head->w1 == shared_list.table && shared_list.cycle == memory::collection_cycles) {
            list = &shared_list.list;
            return;
        }
        build(sharing && keep, symbols, count);
    }
    [[gnu::noinline]] void build(bool sharing, const Cell* symbols, uint32_t count) {
        own.build(ctx, symbols, count);
        list = &own;
        if (sharing) shared_list = SharedList{cell(ctx)->w1, memory::collection_cycles, own};
    }
    bool reads_shared() const { return list == &shared_list.list; }
    // Binds the word (canonical id `c`) when the context has it.
    bool bind(Cell* word, uint32_t c) const {
        const WordList& l = *list;
        if (!l.filter.may_hold(c)) return false;
        if (l.listed != NOT_LISTED) {
            for (uint32_t i = 0; i < l.listed; ++i)
                if (l.canon[i] == c) {
                    word->w1 = ctx;
                    word->w3 = l.index[i];
                    return true;
                }
            return false;
        }
        return bind_word(ctx, word) >= 0;
    }
};

// One binding walk: each word goes to `inner` when it has it (with no inner
// context, never), else a plain word `self` becomes outer's self reference
// when `self` is set, else it goes to `outer` when outer has it. With both
// contexts this is bind to outer followed by bind to inner, in one pass.
struct Binding {
    const Cell* symbols;  // nothing allocates while binding: the table stays put
    uint32_t count;
    uint32_t self_canon;  // 0 without the self rule
    BindTarget inner, outer;
    bool plain;  // neither an inner context nor the self rule: outer alone
    [[gnu::always_inline]] Binding(Off inner_ctx, Off outer_ctx, bool self, const Cell* syms, uint32_t n)
        : symbols(syms),
          count(n),
          self_canon(self && fixed::sym[fixed::SYM_SELF] ? hashtable::canonical_in(syms, n, fixed::sym[fixed::SYM_SELF])
                                                       : 0),
          inner(inner_ctx ? BindTarget(inner_ctx, syms, n) : BindTarget()),
          outer(outer_ctx, syms, n, !inner.reads_shared()),
          plain(!inner_ctx && !self_canon) {}
    [[gnu::always_inline]] void word(Cell* c) const {
        const uint32_t canon = hashtable::canonical_in(symbols, count, c->w2);
        if (!plain) [[unlikely]] {
            if (inner.ctx && inner.bind(c, canon)) return;
            if (self_canon && c->type() == TYPE_WORD && canon == self_canon) {
                c->w1 = outer.ctx;
                c->w3 = NO_INDEX;
                return;
            }
        }
        outer.bind(c, canon);
    }
};

inline bool is_bindable_word(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT;
}

void bind_cells(Off node, const Binding& binding);

// A nested block, paren or path: one that holds no block-like value of
// its own (a path `f/1`, say) cannot lead back to a block being bound, so
// its words are bound here without the cycle stack; at the first nested
// value met the whole block goes to bind_cells (binding a word twice gives
// it the same binding).
void bind_nested(Off node, const Binding& binding) {
    const SeriesBuffer* b = buffer_of(node);
    Cell* c = b->head_cell();
    Cell* const end = b->tail_cell();
    for (; c < end; ++c) {
        const uint32_t t = c->type();
        if (is_bindable_word(t)) {
            binding.word(c);
        } else if (is_any_block(t) && c->w2) {
            bind_cells(node, binding);
            return;
        }
    }
}

void bind_cells(Off node, const Binding& binding) {
    if (cycles::find(node)) return;
    cycles::push(node);
    // Binding never allocates in the arena (look-ups only), but the buffer
    // is re-read each step anyway: nothing here needs a stable pointer.
    for (uint32_t i = 0;; ++i) {
        const SeriesBuffer* b = buffer_of(node);
        if (uint64_t(i) * sizeof(Cell) >= b->byte_count()) break;
        Cell* c = b->head_cell() + i;
        uint32_t t = c->type();
        switch (t) {
            case TYPE_WORD:
            case TYPE_SET_WORD:
            case TYPE_LIT_WORD:
            case TYPE_GET_WORD:
            case TYPE_REFINEMENT:
                binding.word(c);
                break;
            case TYPE_BLOCK:
            case TYPE_PAREN:
            case TYPE_PATH:
            case TYPE_LIT_PATH:
            case TYPE_SET_PATH:
            case TYPE_GET_PATH:
            case TYPE_HASH:
                if (c->w2) bind_nested(c->w2, binding);
                break;
            default:
                break;
        }
    }
    cycles::pop();
}

// The cells of the block from its index, copied deeply as block::copy_part
// copies with parens and paths (each nested block-like value from its own
// index, a hash! becoming a block!), each word bound as bind_cells would
// bind it in the copy. A block met again inside itself raises internal
// no-cycle. The caller pauses collection: the new nodes are reachable from
// nothing until the copy is stored, and the binding's symbol table stays
// put.
Off copy_bound(const Cell& src, const Binding& binding);

// The cells of `node` (its own: a new copy, or a block nothing else
// reaches), from its head: each word bound, each nested block-like value
// replaced by a bound deep copy of it. `source` is the block the cells
// were copied from (or node itself), for the cycle check.
[[gnu::always_inline]] inline void bind_copying_nested(Off node, Off source, const Binding& binding) {
    const uint32_t n = series::count(node);
    // The source goes on the cycle stack at its first nested block (a
    // flat block needs no check), and is popped when an allocation raises too.
    cycles::Guard guard;
    // Binding a word allocates nothing: the cells move only when a nested
    // copy is made, and are re-read then.
    Cell* cells = buffer_of(node)->head_cell();
    for (uint32_t i = 0; i < n; ++i) {
        Cell* c = cells + i;
        const uint32_t t = c->type();
        if (is_bindable_word(t)) {
            binding.word(c);
            continue;
        }
        if (!is_any_block(t) || !c->w2) continue;
        if (guard.empty()) guard.push(source);
        if (cycles::find(c->w2)) {
            cycles::reset();
            fire({"internal", "no-cycle"});
        }
        const Off copy = copy_bound(*c, binding);
        cells = buffer_of(node)->head_cell();
        c = cells + i;
        c->w1 = 0;
        c->w2 = copy;
        c->w3 = 0;
        if (t == TYPE_HASH) c->set_type(TYPE_BLOCK);  // the copy has no table of its own
    }
}

Off copy_bound(const Cell& src, const Binding& binding) {
    const uint32_t length = series::count(src.w2);
    const uint32_t from = src.w1 < length ? src.w1 : length;
    const uint32_t n = length - from;
    const Off node = memory::alloc_cells_small(n ? n : 1);
    SeriesBuffer* nb = buffer_of(node);
    if (n) std::memcpy(nb->head_cell(), buffer_of(src.w2)->head_cell() + from, size_t(n) * sizeof(Cell));
    nb->tail = nb->head + n * sizeof(Cell);
    bind_copying_nested(node, src.w2, binding);
    return node;
}

void bind_with(Cell* block, Off inner, Off outer, bool self) {
    if (!block->w2) return;
    uint32_t count = 0;
    const Cell* symbols = hashtable::symbol_cells(&count);
    bind_cells(block->w2, Binding(inner, outer, self, symbols, count));
}

// A context node over the word index `words`, without values (the
// caller's collection pause keeps the index alive).
Off create_node(Off words, bool values_on_stack, bool self, uint32_t kind) {
    Off node = memory::alloc_cells_small(2);
    SeriesBuffer* b = buffer_of(node);
    Cell* c = b->head_cell();
    uint32_t h = TYPE_CONTEXT | ((kind << header::CONTEXT_KIND_SHIFT) & header::CONTEXT_KIND_MASK);
    if (values_on_stack) h |= header::STACK_VALUES;
    if (self) h |= header::HAS_SELF;
    c[0] = whole_cell(h, words, 0, 0);
    c[1] = unset::cell();
    b->tail = b->head + 2 * sizeof(Cell);
    return node;
}

// Binds every word of the words series to the context (a copied index).
void repoint_words(Off ctx) {
    SeriesBuffer* wb = buffer_of(words_node(ctx));
    for (Cell *w = wb->head_cell(), *end = wb->tail_cell(); w < end; ++w) w->w1 = ctx;
}

// Before the symbol is looked up to be added (case-insensitive): a context
// that shares its word index and lacks the symbol gets an index of its own,
// so that the word goes to it alone.
void own_words_for(Off ctx, uint32_t symbol) {
    if (!(cell(ctx)->header & header::SHARED_WORDS)) [[likely]]
        return;
    if (find_word(ctx, symbol, true) >= 0) return;
    memory::CollectionPause pause;
    Off words = hashtable::copy_words(table(ctx));
    Cell* c = cell(ctx);
    c->w1 = words;
    c->header &= ~header::SHARED_WORDS;
    repoint_words(ctx);
}

// The word indexes function contexts share, by the symbols of their
// specifications' words (each as written: the index holds them so). An
// entry holds for the collection cycle it was noted in: its template,
// reached from nothing else, may be freed or moved by a collection (a
// context that shares the index keeps it alive through the words).
constexpr uint32_t SHARED_BITS = 6;
struct WordsKey {
    static constexpr uint32_t WORDS = 8;
    uint32_t count = 0;
    uint32_t hash = 0;
    uint32_t symbols[WORDS];
    bool same(const WordsKey& other) const {
        if (count != other.count || hash != other.hash) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (symbols[i] != other.symbols[i]) return false;
        return true;
    }
};
// A key is noted at its first context, which gets an index of its own; the
// template is made at the second (most specifications make one function).
struct SharedWords {
    uint32_t cycle;
    Off table;  // 0 until the template is made
    WordsKey key;
};
SharedWords shared_words[1u << SHARED_BITS];

inline bool is_spec_word(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT;
}

// The argument blocks whose words last found a shared index, and those
// indexes: functions made in a loop from a few argument blocks (the
// methods of each object made from a prototype) meet them again, and a
// look at the words (they may have changed since) stands for the key and
// the table.
struct LastShared {
    Off spec = 0;
    uint32_t cycle = 0;
    const SharedWords* entry = nullptr;
};
constexpr uint32_t LAST_SHARED = 4;
LastShared last_shared[LAST_SHARED];
uint32_t last_shared_next = 0;

// Whether the words of the block, from its head, are the key's.
bool words_match(Off spec, const WordsKey& key) {
    const SeriesBuffer* b = buffer_of(spec);
    uint32_t count = 0;
    for (const Cell *c = b->head_cell(), *end = b->tail_cell(); c < end; ++c) {
        if (!is_spec_word(c->type())) continue;
        if (count == key.count || c->w2 != key.symbols[count]) return false;
        ++count;
    }
    return count == key.count;
}

// The key of the words make takes from a specification block; false for
// more than WORDS of them.
bool words_key(const Cell& spec, WordsKey* key) {
    const SeriesBuffer* b = buffer_of(spec.w2);
    uint32_t count = 0, h = 0;
    for (const Cell *c = b->head_cell(), *end = b->tail_cell(); c < end; ++c) {
        if (!is_spec_word(c->type())) continue;
        if (count == WordsKey::WORDS) return false;
        key->symbols[count++] = c->w2;
        h = hashtable::mix32(h ^ c->w2) + count;
    }
    key->count = count;
    key->hash = hashtable::mix32(h);
    return true;
}

// make without sharing: a context with an index of its own.
Off make_own(const Cell& s, bool values_on_stack, bool self, uint32_t kind) {
    uint32_t length = series::count(s.w2);
    uint32_t slots = s.w1 < length ? length - s.w1 : 0;
    Off ctx = create(slots, values_on_stack, self, 0, kind);
    uint32_t count = 0;
    for (uint32_t i = 0;; ++i) {
        const SeriesBuffer* b = buffer_of(s.w2);
        if (uint64_t(i) * sizeof(Cell) >= b->byte_count()) break;
        const Cell c = b->head_cell()[i];
        if (!is_spec_word(c.type())) continue;
        int32_t added = -1;
        if (find_word_at(ctx, c.w2, true, &added) < 0) ++count;
    }
    if (!values_on_stack) {
        // One unset value per word (the series has room for one per source
        // cell from the index; words are counted from the head, so it may
        // have to grow).
        Off values = cell(ctx)->w2;
        series::reset_tail(values);
        for (uint32_t i = 0; i < count; ++i) series::alloc_tail_cell(buffer_of(values));
    }
    return ctx;
}

}  // namespace

// ---- Layout ------------------------------------------------------------------------------------

Off global() {
    if (!root::global_context) [[unlikely]]
        init_global();
    return root::global_context;
}

// ---- Start-up ----------------------------------------------------------------------------------

void init_global() {
    root::global_context = create(GLOBAL_ROOM, false, false, 0, KIND_GLOBAL);
    global_values = {};
    // A restart makes new symbols and nodes, and counts cycles anew.
    for (SharedWords& e : shared_words) e = SharedWords{};
    for (LastShared& l : last_shared) l = LastShared{};
    shared_list = SharedList{};
}

void init() {
    datatype::register_type(datatype::blank(TYPE_CONTEXT, 0, "context!"));
}

// ---- Lookup and addition -----------------------------------------------------------------------

// Contexts of up to SCAN_WORDS words are searched by a scan of the words
// series instead of the index: fewer instructions than hashing and probing.
int32_t find_word(Off ctx, uint32_t symbol, bool case_insensitive) {
    const SeriesBuffer* b = buffer_of(words_node(ctx));
    uint32_t n = b->byte_count() >> 4;
    if (n <= SCAN_WORDS) return hashtable::scan_symbols(b->head_cell(), n, symbol, case_insensitive);
    return hashtable::find_symbol(table(ctx), symbol, case_insensitive, 0);
}

int32_t find_word_at(Off ctx, uint32_t symbol, bool case_insensitive, int32_t* out) {
    return hashtable::find_symbol(table(ctx), symbol, case_insensitive, ctx, out);
}

Cell add_global(uint32_t symbol, bool case_insensitive, bool keep_case) {
    Off g = global();
    int32_t added = -1;
    int32_t pos = find_word_at(g, symbol, case_insensitive, &added);
    if (pos >= 0) {
        Cell w = *word_at(g, uint32_t(pos));
        if (case_insensitive && keep_case && w.w2 != symbol) {
            // A case variant: its own word cell, same context and index.
            w.w2 = symbol;
            w.header &= ~header::WORD_SET;
            root::keep_copy(w);
        }
        return w;
    }
    if (symbol::get_alias(symbol) > 0) {
        // Share the slot of the first case variant present (the lookup
        // meets the earliest-added variant first, possibly the new word).
        int32_t twin = find_word(g, symbol, true);
        word_at(g, uint32_t(added))->w3 = value_index(g, uint32_t(twin));
    }
    append_unset(g);
    return *word_at(g, uint32_t(added));
}

Cell* add_word(Off ctx, const Cell* word, const Cell* value) {
    Cell w = *word, v = *value;
    int32_t added = -1;
    own_words_for(ctx, w.w2);
    if (find_word_at(ctx, w.w2, true, &added) >= 0) return nullptr;
    if (on_stack(ctx)) return nullptr;
    Cell* slot = series::alloc_tail_cell(buffer_of(cell(ctx)->w2));
    *slot = v;
    return slot;
}

uint32_t find_or_add_word(Off ctx, const Cell* word) {
    uint32_t symbol = word->w2;
    int32_t added = -1;
    own_words_for(ctx, symbol);
    int32_t pos = find_word_at(ctx, symbol, true, &added);
    if (pos >= 0) return value_index(ctx, uint32_t(pos));
    if (!on_stack(ctx)) append_unset(ctx);
    return uint32_t(added);
}

void put_word(Off ctx, const Cell* word, const Cell* value) {
    Cell w = *word, v = *value;
    uint32_t n = find_or_add_word(ctx, &w);
    if (!cell(ctx)->w2) fire_word("not-defined", w);
    *checked_slot(ctx, n, w) = v;
}

bool collect_set_words(Off ctx, const Cell* spec) {
    Cell s = *spec;
    uint32_t before = on_stack(ctx) ? 0 : series::count(cell(ctx)->w2);
    uint32_t length = series::count(s.w2);
    // The cells are read in place until a word is added (which allocates:
    // they are read again through the node after it).
    const Cell* cells = buffer_of(s.w2)->head_cell();
    Off own_table = table(ctx);
    for (uint32_t i = s.w1 < length ? s.w1 : length; i < length; ++i) {
        const Cell& c = cells[i];
        if (c.type() != TYPE_SET_WORD) continue;
        // A set-word bound to a context over this context's word index (the
        // block an object was last made from, by the same prototype) names
        // a word the index has: words are bound by name, and an index only
        // ever gains words. (The self rule binds plain words only.)
        if (c.w1 && c.w3 != NO_INDEX && table(c.w1) == own_table) continue;
        // Otherwise one look-up for a word the context has.
        if (find_word(ctx, c.w2, true) < 0) {
            const Cell word = c;
            find_or_add_word(ctx, &word);
            cells = buffer_of(s.w2)->head_cell();
            length = std::min<uint32_t>(length, series::count(s.w2));
            own_table = table(ctx);
        }
    }
    return !on_stack(ctx) && series::count(cell(ctx)->w2) > before;
}

Cell* get_word_value(uint32_t symbol, Off ctx) {
    if (!ctx || on_stack(ctx)) ctx = global();
    int32_t pos = find_word(ctx, symbol, true);
    if (pos < 0) fire_word("no-value", word::unbound(symbol));
    uint32_t n = value_index(ctx, uint32_t(pos));
    return checked_slot(ctx, n, *word_at(ctx, uint32_t(pos)));
}

void get_global_into(uint32_t symbol, Cell* target) {
    Cell w = add_global(symbol, false, false);
    Off g = global();
    *target = *checked_slot(g, w.w3, w);
}

Cell* global_value_at(uint32_t symbol) {
    return get_word_value(symbol, global());
}

// ---- Creation, copy, binding ------------------------------------------------------------------

Off create(uint32_t slots, bool values_on_stack, bool self, Off source, uint32_t kind) {
    if (slots == 0) slots = 1;
    memory::CollectionPause pause;
    Off words =
        source ? hashtable::copy_words(table(source)) : hashtable::init(slots, 0, hashtable::WORDS, 2);
    Off node = create_node(words, values_on_stack, self, kind);
    if (!values_on_stack) cell(node)->w2 = memory::alloc_unset_cells(slots);
    return node;
}

namespace {

// A function context over a shared word index, without values.
Off sharing(Off words, bool self) {
    Off ctx = create_node(words, true, self, KIND_FUNCTION);
    cell(ctx)->header |= header::SHARED_WORDS;
    return ctx;
}

// make for an argument block other than the one last found to share.
[[gnu::noinline]] Off make_other(const Cell& s, bool values_on_stack, bool self, uint32_t kind) {
    WordsKey key;
    if (kind != KIND_FUNCTION || !values_on_stack || !words_key(s, &key))
        return make_own(s, values_on_stack, self, kind);
    SharedWords& e = shared_words[key.hash >> (32 - SHARED_BITS)];
    if (e.cycle != memory::collection_cycles || !e.key.same(key)) {
        e = SharedWords{memory::collection_cycles, 0, key};
        return make_own(s, values_on_stack, self, kind);
    }
    if (!e.table) {
        // The template: its words, bound to it, serve every context sharing them.
        Off tmpl = make_own(s, true, false, KIND_FUNCTION);
        cell(tmpl)->header |= header::SHARED_WORDS;
        e.table = table(tmpl);
    }
    last_shared[last_shared_next++ % LAST_SHARED] = LastShared{s.w2, e.cycle, &e};
    return sharing(e.table, self);
}

}  // namespace

Off make(const Cell* spec, bool values_on_stack, bool self, uint32_t kind) {
    // The new context is reachable from nothing until the caller stores it.
    memory::CollectionPause pause;
    const Cell s = *spec;
    if (kind == KIND_FUNCTION && values_on_stack) {
        for (const LastShared& l : last_shared) {
            if (s.w2 != l.spec) continue;
            if (l.cycle == memory::collection_cycles && l.entry->cycle == l.cycle && l.entry->table &&
                words_match(s.w2, l.entry->key))
                return sharing(l.entry->table, self);
            break;
        }
    }
    return make_other(s, values_on_stack, self, kind);
}

Off clone(Cell* value, uint32_t kind) {
    memory::CollectionPause pause;
    Off old = value->w1;
    uint32_t n = word_count(old);
    uint32_t h = cell(old)->header;
    const bool object = kind == KIND_OBJECT && context::kind(old) == KIND_OBJECT;
    Off ctx;
    if (object && n <= MARK_BITS && !(h & header::STACK_VALUES) && old != root::global_context) {
        // The copy reads the original's index (both marked: the first word
        // added to either goes to an index of its own).
        ctx = create_node(table(old), false, (h & header::HAS_SELF) != 0, kind);
        cell(ctx)->w2 = memory::alloc_unset_cells(n ? n : 1);
        cell(old)->header |= header::SHARED_WORDS;
        cell(ctx)->header |= header::SHARED_WORDS;
    } else {
        ctx = create(n, (h & header::STACK_VALUES) != 0, (h & header::HAS_SELF) != 0, old, kind);
        repoint_words(ctx);
    }
    // The copy keeps the original's marks (a longer index copied keeps
    // those of its later words on their cells).
    if (object) cell(ctx)->w3 = cell(old)->w3;
    value->w1 = ctx;
    return ctx;
}

void clear_marks(Off ctx) {
    cell(ctx)->w3 = 0;
    const uint32_t n = word_count(ctx);
    for (uint32_t i = MARK_BITS; i < n; ++i) word_at(ctx, i)->header &= ~header::WORD_SET;
}

int32_t bind_word(Off ctx, Cell* word) {
    int32_t pos = find_word(ctx, word->w2, true);
    if (pos < 0) return -1;
    uint32_t n = value_index(ctx, uint32_t(pos));
    word->w1 = ctx;
    word->w3 = n;
    return int32_t(n);
}

Cell* bind(Cell* block, Off ctx, bool self) {
    bind_with(block, 0, ctx, self);
    return block;
}

namespace {
constexpr uint32_t BIND_SPELLED_DEPTH = 64;
bool bind_spelled_in(const Cell& series, const uint32_t* names, uint32_t count, Off ctx, const Cell* symbols,
                     uint32_t symbol_count, uint32_t depth) {
    if (depth > BIND_SPELLED_DEPTH) return false;
    SeriesBuffer* b = buffer_of(series.w2);
    if (b->flags & series_flag::OWNED) return false;
    const uint32_t n = uint32_t(b->byte_count() / sizeof(Cell));
    Cell* cells = b->head_cell();
    for (uint32_t i = series.w1; i < n; ++i) {
        Cell* c = cells + i;
        const uint32_t t = c->type();
        if (t == TYPE_WORD || t == TYPE_LIT_WORD) {
            if (c->w1 == ctx && word::index_of(c) != -1) continue;
            const uint32_t spelled = hashtable::canonical_in(symbols, symbol_count, c->w2);
            for (uint32_t k = 0; k < count; ++k) {
                if (names[k] == spelled) {
                    bind_word(ctx, c);
                    break;
                }
            }
        } else if (is_any_block(t)) {
            if (t == TYPE_HASH || !bind_spelled_in(*c, names, count, ctx, symbols, symbol_count, depth + 1))
                return false;
        }
    }
    return true;
}
}  // namespace

bool bind_spelled(const Cell& block, const uint32_t* spellings, uint32_t count, Off ctx) {
    constexpr uint32_t MAX_SPELLINGS = 4;
    if (count > MAX_SPELLINGS) return false;
    uint32_t symbol_count = 0;
    const Cell* symbols = hashtable::symbol_cells(&symbol_count);
    uint32_t names[MAX_SPELLINGS];
    for (uint32_t k = 0; k < count; ++k) names[k] = hashtable::canonical_in(symbols, symbol_count, spellings[k]);
    return bind_spelled_in(block, names, count, ctx, symbols, symbol_count, 0);
}

Cell* bind_pair(Cell* block, Off inner, Off outer, bool self) {
    bind_with(block, inner, outer, self);
    return block;
}

Cell* copy_bind(const Cell* block, Cell* out, Off inner, Off outer, bool self) {
    const Cell b = *block;
    memory::CollectionPause pause;
    uint32_t count = 0;
    const Cell* symbols = hashtable::symbol_cells(&count);
    *out = whole_cell(TYPE_BLOCK, 0, copy_bound(b, Binding(inner, outer, self, symbols, count)), 0);
    return out;
}

void bind_own_copy_nested(const Cell* block, Off inner, Off outer, bool self) {
    const Off node = block->w2;
    memory::CollectionPause pause;
    uint32_t count = 0;
    const Cell* symbols = hashtable::symbol_cells(&count);
    bind_copying_nested(node, node, Binding(inner, outer, self, symbols, count));
}

// ---- Reading and setting bound words ------------------------------------------------------------

Cell* get(const Cell* word, Off ctx) {
    int32_t index = word::index_of(word);
    if (index == -1) {
        if (word->w1 && is_self(word->w2)) return self_cell(word->w1);
        fire_word("no-value", *word);
    }
    if (!ctx) fire_word("not-defined", *word);
    // The hot path of every word read: one look at the context cell, one at
    // the values buffer.
    const Cell* c = cell(ctx);
    Off values = c->w2;
    if (!values) fire_word("not-in-context", *word);
    if (c->header & header::STACK_VALUES) return checked_slot(ctx, uint32_t(index), *word);
    const SeriesBuffer* b = buffer_of(values);
    if (uint32_t(index) >= (b->byte_count() >> 4)) [[unlikely]]
        fire_word("not-in-context", *word);
    return b->head_cell() + index;
}

Cell* get_word(const Cell* word) {
    return get(word, word->w1);
}

Outcome set_in(Cell* word, const Cell* value, Off ctx, bool notify) {
    Cell v = *value;
    if (!ctx) fire_word("not-defined", *word);
    if (word::index_of(word) == -1) {
        // The word may lie in a block: nothing may move it before the index
        // is stored.
        memory::CollectionPause pause;
        int32_t pos = find_word(ctx, word->w2, false);
        Cell w = *word;
        uint32_t n = pos >= 0 ? value_index(ctx, uint32_t(pos)) : find_or_add_word(ctx, &w);
        word->w3 = n;
    }
    uint32_t n = word->w3;
    const Cell* c = cell(ctx);
    uint32_t h = c->header;
    Off values = c->w2;
    if (!values) fire_word("not-defined", *word);
    Cell* slot;
    if (h & header::STACK_VALUES) {
        slot = checked_slot(ctx, n, *word);
        *slot = v;
        return slot;
    }
    const SeriesBuffer* b = buffer_of(values);
    if (n >= (b->byte_count() >> 4)) [[unlikely]]
        fire_word("not-in-context", *word);
    slot = b->head_cell() + n;
    if (((h & header::CONTEXT_KIND_MASK) >> header::CONTEXT_KIND_SHIFT) == KIND_OBJECT) {
        Cell w = *word;
        // mark_set, the kind known; the self cell follows the context cell.
        if (n < word_count(ctx)) set_mark(ctx, n);
        const Cell* self = c + 1;
        if (notify && on_set_notify && self->w3 != 0) {
            Cell* saved_top = stack::top;
            Cell* old = stack::push(*slot);
            *slot_at(ctx, n) = v;
            Cell self_value = *self;
            if (Unwind code = on_set_notify(&self_value, &w, old, &v)) return code;
            stack::top = saved_top;
            return checked_slot(ctx, n, w);
        }
    }
    *slot = v;
    return slot;
}

Outcome set_word(Cell* word, const Cell* value) {
    return set_in(word, value, word->w1, true);
}

int32_t set_integer(Cell* word, int32_t value) {
    Off ctx = word->w1;
    if (!ctx) fire_word("not-defined", *word);
    if (word::index_of(word) == -1) {
        int32_t pos = find_word(ctx, word->w2, false);
        if (pos < 0) fire_word("no-value", *word);
        word->w3 = value_index(ctx, uint32_t(pos));
    }
    Cell w = *word;
    if (!cell(ctx)->w2) fire_word("not-defined", w);
    *checked_slot(ctx, w.w3, w) = integer::cell(int32_t(value));
    return value;
}

// ---- Index-based helpers --------------------------------------------------------------------

void set_in_index(Off ctx, uint32_t n) {
    Cell v = *stack::top_cell();
    if (!cell(ctx)->w2) fire_word("not-defined", word_n(ctx, n));
    Cell* slot = checked_slot(ctx, n, word_n(ctx, n));
    mark_set(ctx, n);
    *slot = v;
}

void replace_in_index(Off ctx, uint32_t n) {
    Cell v = *stack::top_cell();
    if (!cell(ctx)->w2) fire_word("not-defined", word_n(ctx, n));
    Cell old = *checked_slot(ctx, n, word_n(ctx, n));
    stack::push(old);
    mark_set(ctx, n);
    *slot_at(ctx, n) = v;
}

Cell* set_from_base(Off ctx, uint32_t n) {
    Cell v = *stack::arg_base;
    if (!cell(ctx)->w2) fire_word("not-defined", word_n(ctx, n));
    Cell* slot = checked_slot(ctx, n, word_n(ctx, n));
    mark_set(ctx, n);
    *slot = v;
    return stack::arg_base;
}

Cell word_for_symbol(Off ctx, uint32_t symbol) {
    int32_t pos = find_word(ctx, symbol, false);
    if (pos >= 0) return word_copy(ctx, uint32_t(pos));
    return word::make_global(symbol);
}

}  // namespace kiv::context
