#include "runtime/collector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/cycles.h"
#include "runtime/error.h"
#include "runtime/externals.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/root.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::collector {

ImageMarker image_marker = nullptr;
ShowMemoryStats show_memory_stats = nullptr;

namespace {

using memory::marked;
using memory::NodeFrame;
using memory::SeriesFrame;
using series_flag::MARKED;
using series_flag::SETTLED;

bool collecting_now = false;
MarkEnd mark_end = nullptr;
bool node_compaction_on = false;
#ifdef KIV_GC_TORTURE
bool moving_on = true;
#else
bool moving_on = false;
#endif
// Address space a moving collection keeps out of use after releasing it.
constexpr uint64_t MOVING_QUARANTINE = uint64_t(256) << 20;
uint32_t history_depth = HISTORY_DEPTH;
uint32_t node_compactions = 0;

Marker markers[MAX_MARKERS];
uint32_t marker_count = 0;

// Old node -> new node; exists only during a collection that compacted node
// frames.
hashtable::RelocationMap* relocation = nullptr;

constexpr size_t DEFERRED_ROOM = 20000;
std::vector<Off> deferred;
// Buffers (arena offsets) of cell series marked but not yet scanned, with
// at least one cell: a stack from work_store's start to work_top. Nothing
// moves a buffer while marking runs, so the buffer is kept rather than its
// node. A raw top pointer keeps a push to a compare and a store; the store
// grows (out of line) when full.
std::vector<Off> work_store;
Off* work_top = nullptr;
Off* work_end = nullptr;

[[gnu::noinline]] void grow_work() {
    const size_t used = work_top - work_store.data();
    work_store.resize(std::max<size_t>(1024, work_store.size() * 2));
    work_top = work_store.data() + used;
    work_end = work_store.data() + work_store.size();
}
[[gnu::always_inline]] inline void push_work(Off buffer) {
    if (work_top == work_end) [[unlikely]]
        grow_work();
    *work_top++ = buffer;
}
void clear_work() {
    work_top = work_store.data();
}
// Node frames sorted by address (rebuilt for each flush).
std::vector<NodeFrame*> node_frames;

Figures figures{};

template <class T>
inline T* at(Off o) {
    return arena::ptr<T>(o);
}

inline SeriesBuffer* header_before(const void* data) {
    return reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uintptr_t>(data) - sizeof(SeriesBuffer));
}

// ---- The settled part each frame keeps ---------------------------------------------
// A collection leaves each frame's live buffers packed at its start, in
// their order; the buffers taken later go after them. A buffer kept by two
// collections in a row is flagged SETTLED: the settled buffers of a frame
// lie at its start, before those kept once. When a collection marks every
// SETTLED buffer again (none died, and none changed size in place), the
// settled parts are as the last collection left them: it passes over them
// and sweeps each frame from where its settled part ends. Their marks need
// no clearing (memory::mark_clear). Most programs keep a stable live data
// and make short-lived values, the last of which the collection before
// kept: the sweep then visits only those and the new buffers.
struct PackedPart {
    Off frame;
    Off settled_end;  // [data start, settled_end) holds SETTLED buffers only
    Off packed_end;   // where the live buffers ended (the frame's first free byte)
};
std::vector<PackedPart> packed_parts;  // each frame's as the last collection left it
struct SettledEnd {
    Off frame;
    Off end;
};
std::vector<SettledEnd> next_parts;  // the settled ends this collection's sweeps make
uint32_t settled_total = 0;          // SETTLED buffers the last collection left
uint32_t settled_marked = 0;         // of those, marked by this collection
uint32_t packed_start = 0;           // memory::starts when the parts were noted

// The parts of frame F as the last collection left them (none for a frame
// made since).
PackedPart packed_part(const SeriesFrame* f) {
    const Off self = arena::off(f);
    if (packed_start == memory::starts)
        for (const PackedPart& part : packed_parts)
            if (part.frame == self) return part;
    return PackedPart{self, f->data_start(), f->data_start()};
}

// Notes each frame's parts once the sweep is over: `settled` SETTLED
// buffers in all, the settled ends as next_parts gives them.
void note_packed_parts(uint32_t settled) {
    packed_parts.clear();
    for (Off o = memory::record.first_series_frame; o; o = at<SeriesFrame>(o)->next) {
        const SeriesFrame* f = at<SeriesFrame>(o);
        Off settled_end = f->data_start();
        for (const SettledEnd& part : next_parts)
            if (part.frame == o) settled_end = part.end;
        packed_parts.push_back(PackedPart{o, settled_end, f->first_free});
    }
    next_parts.clear();
    settled_total = settled;
    packed_start = memory::starts;
}

// Marks a buffer that is not marked.
inline void set_marked(SeriesBuffer* b) {
    b->flags = (b->flags & ~MARKED) | (memory::mark_clear ^ MARKED);
}

// ---- Marking ---------------------------------------------------------------------

// Marks the buffer the node at *ref names; the buffer when it was not
// marked before, else null (null node, node taken but not linked yet, or
// marked already). A node moved by node compaction is rewritten at *ref.
// `Relocating` is whether this collection compacted node frames (whether
// `relocation` is set): the marking loops are made for both, so that the
// usual one does not test it at every reference. `base` is the arena's
// base, passed in so that the loops keep it in a register.
template <bool Relocating = true>
[[gnu::always_inline]] inline SeriesBuffer* mark_buffer_at(uint8_t* const base, Off* ref) {
    Off n = *ref;
    if (!n) return nullptr;
    if (Relocating && relocation) [[unlikely]] {
        if (Off moved = hashtable::relocation_get(relocation, n)) *ref = n = moved;
    }
    Off content = *reinterpret_cast<const Off*>(base + n);
    if (!content) return nullptr;
    auto* b = reinterpret_cast<SeriesBuffer*>(base + content);
    const uint32_t flags = b->flags;
    if (marked(flags)) return nullptr;
    b->flags = flags ^ MARKED;
    settled_marked += (flags / SETTLED) & 1u;
    return b;
}
template <bool Relocating = true>
[[gnu::always_inline]] inline SeriesBuffer* mark_buffer(Off* ref) {
    return mark_buffer_at<Relocating>(arena::base, ref);
}

// mark_series: a newly marked series of cells that holds any cell is queued
// for scanning; other units hold no references, and an empty series has
// nothing to scan.
template <bool Relocating = true>
[[gnu::always_inline]] inline void mark_and_queue_at(uint8_t* const base, Off* ref) {
    if (SeriesBuffer* b = mark_buffer_at<Relocating>(base, ref)) {
        if (b->unit() == sizeof(Cell) && b->head != b->tail) push_work(Off(reinterpret_cast<uint8_t*>(b) - base));
    }
}
template <bool Relocating = true>
[[gnu::always_inline]] inline void mark_and_queue(Off* ref) {
    mark_and_queue_at<Relocating>(arena::base, ref);
}

inline bool is_function_type(uint32_t t) {
    return t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

// What the scan does with a cell, by datatype: one dense table, so that
// the scan's dispatch is a load and one jump, and the many cells that hold
// no reference (numbers, none, unset, chars...) are passed over by a test.
enum Scan : uint8_t {
    SCAN_NOTHING = 0,
    SCAN_WORD,      // the bound context (w1), once per run of words bound to it
    SCAN_SERIES,    // a series of cells (w2)
    SCAN_TEXT,      // text (w2) and its conversion cache (w3), a symbol's two
                    // texts: never scanned
    SCAN_CONTEXT,   // word table (w1), values (w2) unless on the data stack
    SCAN_NATIVE,    // spec (w2), body (w3)
    SCAN_OP,        // as a native, and the wrapped function (w1)
    SCAN_FUNCTION,  // w1, w2 and w3
    SCAN_BYTES,     // bitset, vector, binary (w2): never scanned
    SCAN_OBJECT,    // context (w1), on-set data (w3)
    SCAN_HASHED,    // cells (w2), hash table (w3)
    SCAN_HANDLE,
    SCAN_IMAGE,
    SCAN_EVENT,
    SCAN_KINDS
};

constexpr std::array<uint8_t, 256> make_scan_table() {
    std::array<uint8_t, 256> t{};
    for (uint32_t id : {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH}) t[id] = SCAN_SERIES;
    for (uint32_t id : {TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF}) t[id] = SCAN_TEXT;
    t[TYPE_SYMBOL] = SCAN_TEXT;
    t[TYPE_CONTEXT] = SCAN_CONTEXT;
    for (uint32_t id : {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT}) t[id] = SCAN_WORD;
    t[TYPE_NATIVE] = t[TYPE_ACTION] = SCAN_NATIVE;
    t[TYPE_OP] = SCAN_OP;
    t[TYPE_FUNCTION] = t[TYPE_ROUTINE] = SCAN_FUNCTION;
    t[TYPE_BITSET] = t[TYPE_VECTOR] = t[TYPE_BINARY] = SCAN_BYTES;
    t[TYPE_OBJECT] = t[TYPE_ERROR] = t[TYPE_PORT] = SCAN_OBJECT;
    t[TYPE_HASH] = t[TYPE_MAP] = SCAN_HASHED;
    t[TYPE_HANDLE] = SCAN_HANDLE;
    t[TYPE_IMAGE] = SCAN_IMAGE;
    t[TYPE_EVENT] = SCAN_EVENT;
    return t;
}
constexpr std::array<uint8_t, 256> scan_table = make_scan_table();

// Marks what the cells of [c, end) refer to. New cell series go onto the
// work list; the caller drains it.
template <bool Relocating>
[[gnu::always_inline]] inline void scan_range(Cell* c, Cell* const end) {
    uint8_t* const base = arena::base;
    // The context of the last word seen: the words of a body are mostly
    // bound to one context, which the first of them marked already (a
    // relocated context is compared in its new place, which mark_buffer
    // wrote back).
    Off last_context = 0;
    for (; c < end; ++c) {
        const uint32_t kind = scan_table[c->header & 0xFFu];
        if (kind == SCAN_NOTHING) {
            // A run of cells that hold no reference (a block of numbers,
            // say) is passed over four at a time, and once four such cells
            // followed, eight at a time: a long run costs fewer tests per
            // cell, a short one no more than before.
            while (end - c > 4 && scan_table[c[1].header & 0xFFu] == SCAN_NOTHING &&
                   (scan_table[c[2].header & 0xFFu] | scan_table[c[3].header & 0xFFu] |
                    scan_table[c[4].header & 0xFFu]) == SCAN_NOTHING) {
                c += 4;
                while (reinterpret_cast<uintptr_t>(c + 8) < reinterpret_cast<uintptr_t>(end) &&
                       (scan_table[c[1].header & 0xFFu] | scan_table[c[2].header & 0xFFu] |
                        scan_table[c[3].header & 0xFFu] | scan_table[c[4].header & 0xFFu] |
                        scan_table[c[5].header & 0xFFu] | scan_table[c[6].header & 0xFFu] |
                        scan_table[c[7].header & 0xFFu] | scan_table[c[8].header & 0xFFu]) == SCAN_NOTHING)
                    c += 8;
            }
            continue;
        }
        switch (kind) {
            case SCAN_WORD:
                // A word bound to `self` holds the context too: marking the
                // context marks its cells, the self cell included.
                if (c->w1 != last_context) {
                    mark_and_queue_at<Relocating>(base, &c->w1);
                    last_context = c->w1;
                }
                break;
            case SCAN_SERIES:
                mark_and_queue_at<Relocating>(base, &c->w2);
                break;
            case SCAN_TEXT:
                mark_buffer_at<Relocating>(base, &c->w2);
                mark_buffer_at<Relocating>(base, &c->w3);  // the conversion cache, when there is one
                break;
            case SCAN_CONTEXT:
                hashtable::mark(&c->w1);
                if (!(c->header & header::STACK_VALUES)) mark_and_queue_at<Relocating>(base, &c->w2);
                break;
            case SCAN_NATIVE:
                mark_and_queue_at<Relocating>(base, &c->w2);
                mark_and_queue_at<Relocating>(base, &c->w3);
                break;
            case SCAN_OP:
                mark_and_queue_at<Relocating>(base, &c->w2);
                mark_and_queue_at<Relocating>(base, &c->w3);
                if (is_function_type((c->header & header::OP_TYPE_MASK) >> header::OP_TYPE_SHIFT))
                    mark_and_queue_at<Relocating>(base, &c->w1);
                break;
            case SCAN_FUNCTION:
                mark_and_queue_at<Relocating>(base, &c->w1);
                mark_and_queue_at<Relocating>(base, &c->w2);
                mark_and_queue_at<Relocating>(base, &c->w3);
                break;
            case SCAN_BYTES:
                mark_buffer_at<Relocating>(base, &c->w2);
                break;
            case SCAN_OBJECT:
                mark_and_queue_at<Relocating>(base, &c->w1);
                mark_buffer_at<Relocating>(base, &c->w3);  // the on-set data
                break;
            case SCAN_HASHED:
                mark_and_queue_at<Relocating>(base, &c->w2);
                hashtable::mark(&c->w3);
                break;
            case SCAN_HANDLE:
                if (int32_t(c->w3) >= 0) externals::mark(c->w3);
                break;
            case SCAN_IMAGE:
                if (mark_buffer_at<Relocating>(base, &c->w2) && image_marker) image_marker(c);
                break;
            case SCAN_EVENT:
                if (c->w3 & 0x10000u) mark_and_queue_at<Relocating>(base, &c->w2);
                break;
            default:
                __builtin_unreachable();
        }
    }
}

template <bool Relocating>
[[gnu::noinline]] void scan_cells_as(Cell* c, Cell* end) {
    scan_range<Relocating>(c, end);
}

// Scans the cells of every series marked so far, until none is left. The
// scan is inlined here: most series are short (function specs, small
// blocks), and a call per series would cost as much as their cells. The
// top is re-read after each series: the scan may push (and a hash table's
// marking may scan and push through scan_cells).
template <bool Relocating>
void drain_as() {
    while (work_top != work_store.data()) {
        const Off o = *--work_top;
        SeriesBuffer* b = at<SeriesBuffer>(o);
        scan_range<Relocating>(b->head_cell(), b->tail_cell());
    }
}
void drain() {
    if (relocation) {
        drain_as<true>();
    } else {
        drain_as<false>();
    }
}

void scan_cells(Cell* c, Cell* end) {
    if (relocation) {
        scan_cells_as<true>(c, end);
    } else {
        scan_cells_as<false>(c, end);
    }
}

inline bool on_data_stack(Off o) {
    return stack::bottom && o >= arena::off(stack::bottom) && o < arena::off(stack::limit);
}

// Marks a fixed buffer given by its data start (it has no other marker).
inline void mark_fixed_data(const void* data) {
    SeriesBuffer* b = header_before(data);
    if (!marked(b->flags)) set_marked(b);
}

void mark_call_frames() {
    for (stack::Frame* f = stack::frames_bottom; f && f < stack::frames_top; ++f) {
        mark_context(&f->binding);
        mark_context(&f->function_context);
        // A stack context's saved values are an address on the data stack,
        // a heap context's a node; an evaluation frame holds the node of the
        // block it runs there.
        if (f->saved_values && !on_data_stack(f->saved_values)) mark_series(&f->saved_values);
    }
}

void mark_roots() {
    if (root::block.type() == TYPE_BLOCK) mark_block(&root::block);
    hashtable::mark(&root::symbol_index);
    if (stack::bottom) {
        mark_fixed_data(stack::bottom);
        mark_fixed_data(stack::frames_bottom);
        scan_cells(stack::bottom, stack::top);
        mark_call_frames();
    }
    mark_context(&root::global_context);
    if (slots::block.type() == TYPE_BLOCK) mark_block(&slots::block);
    drain();
    for (uint32_t i = 0; i < marker_count; ++i) {
        if (!markers[i]) continue;
        markers[i]();
        drain();
    }
    // Ownership entries last: each keeps its owner alive only while its
    // series is reachable from the rest.
    if (ownership::table) {
        ownership::mark_table();
        drain();
        while (ownership::mark_entries()) drain();
    }
}

// ---- Node compaction --------------------------------------------------------------

Off take_slot(NodeFrame* f) {
    Off slot = f->free_head;
    Off next = node_content(slot);
    f->free_head = next == slot ? 0 : next;
    f->used++;
    return slot;
}

bool usable(const NodeFrame* f, const NodeFrame* except) {
    return f != except && f->free_head && !f->pass_over;
}

void compact_node_frames() {
    NodeFrame* current = nullptr;
    uint64_t free_total = 0;
    for (Off o = memory::record.first_node_frame; o; o = at<NodeFrame>(o)->next) {
        NodeFrame* f = at<NodeFrame>(o);
        if (!f->free_head || f->pass_over) continue;
        if (!current) current = f;
        free_total += f->capacity - f->used;
    }
    const uint32_t mask = (1u << (history_depth + 1)) - 1;
    bool emptied = false;
    bool out_of_room = false;
    for (Off o = memory::record.last_node_frame; o && !out_of_room;) {
        NodeFrame* f = at<NodeFrame>(o);
        Off prev = f->prev;
        o = prev;
        if ((f->history & mask) != mask || f->used >= NODE_COMPACT_MAX_USED ||
            free_total <= NODE_COMPACT_MIN_FREE || f == current || f->pass_over)
            continue;
        if (!relocation) relocation = hashtable::relocation_create(20000);
        for (Off slot = f->first_slot(); slot < f->slots_end(); slot += sizeof(Off)) {
            if (!f->slot_holds_buffer(slot)) continue;
            if (!current || !usable(current, f)) {
                current = nullptr;
                for (Off g = memory::record.first_node_frame; g; g = at<NodeFrame>(g)->next)
                    if (usable(at<NodeFrame>(g), f)) {
                        current = at<NodeFrame>(g);
                        break;
                    }
                if (!current) {
                    out_of_room = true;  // the frame keeps its other nodes
                    break;
                }
            }
            Off content = node_content(slot);
            Off fresh = take_slot(current);
            *at<Off>(fresh) = content;
            at<SeriesBuffer>(content)->node = fresh;
            hashtable::relocation_put(relocation, slot, fresh);
            memory::free_node_in(f, slot);
            figures.relocated_nodes++;
        }
        if (out_of_room) break;
        if (f->used) continue;  // a node taken but not linked yet stays where it is
        f->pass_over = 1;
        free_total -= std::min<uint64_t>(free_total, f->capacity);
        emptied = true;
    }
    if (emptied) ++node_compactions;
}

uint32_t relocated_identity(uint32_t identity) {
    return hashtable::relocation_get(relocation, identity);
}

// ---- Series-frame compaction ----------------------------------------------------------

// Moves a run of live buffers from src to dst (dst below src) and fixes
// each moved buffer's node slot, head and tail.
void move_run(Off src, uint32_t length, Off dst) {
    std::memmove(at<uint8_t>(dst), at<uint8_t>(src), length);
    uint32_t distance = src - dst;
    for (Off p = dst; p < dst + length;) {
        SeriesBuffer* b = at<SeriesBuffer>(p);
        b->head -= distance;
        b->tail -= distance;
        if (b->node) *at<Off>(b->node) = p;
        figures.moved_buffers++;
        p += b->size + BUFFER_OVERHEAD;
    }
}

// The node frames in address order, for bury; taken before the sweep (no
// node frame is made or released until it ends).
void list_node_frames() {
    node_frames.clear();
    for (Off o = memory::record.first_node_frame; o; o = at<NodeFrame>(o)->next)
        node_frames.push_back(at<NodeFrame>(o));
    std::sort(node_frames.begin(), node_frames.end());
}

// The node frame whose slots hold the node (node_frames must be listed), or
// null.
inline NodeFrame* frame_holding(Off node) {
    auto it = std::upper_bound(node_frames.begin(), node_frames.end(), node,
                               [](Off n, const NodeFrame* f) { return n < f->slots_end(); });
    return it == node_frames.end() ? nullptr : *it;
}

// The frame of the node last freed by bury, with its slot range (nodes of
// buffers that died together mostly share one), its free-list head and the
// count of its nodes freed, written back to the frame when the sweep moves
// to another frame or ends. Each sweep keeps one as a local, copied whole
// (no address taken), so that it stays in registers while the sweep writes
// the slots.
struct Burial {
    NodeFrame* frame = nullptr;
    Off first = 0, end = 0;  // the frame's slot range (empty when none)
    Off head = 0;            // the frame's free-list head
    uint32_t count = 0;      // nodes freed in the frame, not yet written back
};

// Writes the burial's frame figures back; returns the nodes it freed.
inline uint32_t write_back(const Burial& burial) {
    if (!burial.frame) return 0;
    burial.frame->free_head = burial.head;
    burial.frame->used -= burial.count;
    return burial.count;
}

// The burial for the frame holding `node` (after writing the last one
// back), or one with no frame when no frame holds it.
[[gnu::noinline]] Burial burial_for(Burial last, Off node) {
    figures.freed_nodes += write_back(last);
    NodeFrame* f = frame_holding(node);
    if (!f || !f->owns_slot(node)) return Burial{};
    return Burial{f, f->first_slot(), f->slots_end(), f->free_head, 0};
}

// A dead buffer's node is freed at once when it still names this buffer
// (the old buffer of an expansion has no node). Once freed, the slot holds
// an offset inside its own frame, which names no buffer, so another dead
// buffer that still names the node cannot free it twice.
// The slot names the buffer, so it is a slot in use: it goes straight onto
// its frame's free list.
[[gnu::always_inline]] inline Burial bury(Burial burial, uint8_t* const base, const SeriesBuffer* b) {
    const Off node = b->node;
    if (!node || (node & (sizeof(Off) - 1))) return burial;
    Off* slot = reinterpret_cast<Off*>(base + node);
    if (*slot != Off(reinterpret_cast<const uint8_t*>(b) - base)) return burial;
    if (node - burial.first >= burial.end - burial.first) [[unlikely]] {
        burial = burial_for(burial, node);
        if (!burial.frame) return burial;
    }
    *slot = burial.head ? burial.head : node;
    burial.head = node;
    burial.count++;
    return burial;
}

// A frame's stop word: the flags word just past its last buffer (at its
// first free byte) made to read as a marked buffer's, so that the loop over
// a run of dead buffers stops there without a test of the frame's end. It
// lies in the frame's free room, which nothing reads: the next buffer taken
// there writes its own header over it. False (nothing written) when the
// frame's pages end less than a word past its last buffer.
inline bool place_stop(const SeriesFrame* f) {
    const Off end = f->first_free;
    if (uint64_t(end) + sizeof(uint32_t) > uint64_t(arena::off(f)) + f->size) return false;
    *at<uint32_t>(end) = memory::mark_clear ^ MARKED;
    return true;
}

// The sweep walks a frame's buffers in address order, each header giving
// the next one's place: a chain of loads over memory the collection has not
// touched since it was marked, which the processor's own prefetching follows
// too late. Asking for the bytes a fixed distance ahead keeps the walk from
// waiting on each line (a tenth to a fifth less time in the sweeps of
// allocation-heavy programs). Prefetching past a frame's end reads nothing.
constexpr uint32_t SWEEP_PREFETCH_DISTANCE = 2048;
[[gnu::always_inline]] inline void prefetch_ahead(const SeriesBuffer* b) {
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(b) + SWEEP_PREFETCH_DISTANCE);
}

// Frees the nodes of the run of dead frame buffers that starts at `pos`
// (an unmarked buffer), as bury does for one (big blocks take that), up to
// the next marked buffer or `end`; returns where the run stops. `Stopped`:
// the frame's stop word is in place at `end` (place_stop), and the loop
// tests only the marks. Out of line, with the burial's figures in locals:
// the run's loop keeps them in registers, where the compaction loop has too
// many values live to.
template <bool Stopped>
[[gnu::noinline]] Off bury_run(Burial* io, Off pos, const Off end) {
    uint8_t* const base = arena::base;
    NodeFrame* frame = io->frame;
    Off first = io->first, head = io->head;
    // The frame's slot range in slots: a node is a slot of the frame
    // exactly when (node - first) rotated right by two is below it, since
    // the rotation carries a misaligned node's low bits to the top. One
    // compare thus stands for the null, alignment and range tests. A
    // burial holds a frame only once it freed a node there (burial_for is
    // asked for a frame just before a node of it is freed), so the head of
    // that frame's free list is never null: the usual step puts the node in
    // front of it without a test for an empty list.
    uint32_t span_slots = (io->end - io->first) / sizeof(Off);
    uint32_t count = io->count;
    do {
        const auto* b = reinterpret_cast<const SeriesBuffer*>(base + pos);
        const Off node = b->node;
        const Off here = pos;
        prefetch_ahead(b);
        pos += b->size + BUFFER_OVERHEAD;
        if (std::rotr(uint32_t(node - first), 2) < span_slots) [[likely]] {
            Off* slot = reinterpret_cast<Off*>(base + node);
            if (*slot == here) {
                *slot = head;
                head = node;
                ++count;
            }
            continue;
        }
        if (!node || (node & (sizeof(Off) - 1))) continue;
        Off* slot = reinterpret_cast<Off*>(base + node);
        if (*slot != here) continue;
        const Burial next = burial_for(Burial{frame, first, first + span_slots * Off(sizeof(Off)), head, count}, node);
        frame = next.frame;
        first = next.first;
        span_slots = (next.end - next.first) / sizeof(Off);
        head = next.head;
        count = next.count;
        if (!frame) continue;
        *slot = head ? head : node;
        head = node;
        ++count;
    } while ((Stopped || pos < end) && !marked(reinterpret_cast<const SeriesBuffer*>(base + pos)->flags));
    *io = Burial{frame, first, first + span_slots * Off(sizeof(Off)), head, count};
    return pos;
}

// What compact_frame counted: the live buffers it flagged SETTLED, and how
// many of those were flagged already.
struct Settling {
    uint32_t settled = 0;
    uint32_t already = 0;
};

// Slides the live buffers of F from `start` on down (to `start` at the
// lowest), moving runs into the free tail of the previous frame P while P
// has room for them. Each live buffer below `last.packed_end` (kept by the
// last collection too) is flagged SETTLED; F's settled end goes to
// next_parts. Kept out of line: its loops get the registers to themselves.
[[gnu::noinline]] void compact_frame(SeriesFrame* f, SeriesFrame* p, Off start, const PackedPart& last,
                                     Settling* counts) {
    uint32_t room = p ? p->end - p->first_free : 0;
    if (room < MIN_ROOM_FOR_MOVE) room = 0;
    Off dest = start;
    Off pos = start;
    const Off end = f->first_free;
    const Off kept_before = last.packed_end;
    Off settled_end = start;
    uint32_t settled = 0, already = 0;
    const bool stopped = place_stop(f);
    Burial burial;
    // Flags a live buffer at `at` kept before; true when it was.
    auto settle = [&](SeriesBuffer* b, Off at) __attribute__((always_inline)) {
        if (at >= kept_before) return false;
        already += (b->flags / SETTLED) & 1u;
        b->flags |= SETTLED;
        ++settled;
        return true;
    };
    while (pos < end) {
        SeriesBuffer* b = at<SeriesBuffer>(pos);
        if (!marked(b->flags)) {
            pos = stopped ? bury_run<true>(&burial, pos, end) : bury_run<false>(&burial, pos, end);
            continue;
        }
        const Off run = pos;
        Off settled_to = run;  // the end of the run's last settled buffer
        uint32_t length = 0;
        Off target;
        if (!room) {
            // The usual case: the run slides inside F (or stays where it
            // is). Gather it whole.
            do {
                prefetch_ahead(b);
                const Off here = pos;
                pos += b->size + BUFFER_OVERHEAD;
                if (settle(b, here)) settled_to = pos;
                if (pos >= end) break;
                b = at<SeriesBuffer>(pos);
            } while (marked(b->flags));
            length = pos - run;
            target = dest;
            dest += length;
            if (settled_to != run) settled_end = target + (settled_to - run);
        } else {
            // Bound for P, the run stops before the buffer that would
            // overflow the room; when the first buffer alone does not fit,
            // the run slides inside F instead.
            bool to_prev = true;
            while (pos < end) {
                SeriesBuffer* r = at<SeriesBuffer>(pos);
                if (!marked(r->flags)) break;
                uint32_t l = r->size + BUFFER_OVERHEAD;
                if (to_prev && uint64_t(length) + l > room) {
                    if (length) break;
                    to_prev = false;
                }
                if (settle(r, pos)) settled_to = pos + l;
                length += l;
                pos += l;
            }
            if (to_prev) {
                // (P's settled buffers end before its room: these lie after them)
                target = p->first_free;
                p->first_free += length;
                room -= length;
                if (room < MIN_ROOM_FOR_MOVE) room = 0;
            } else {
                target = dest;
                dest += length;
                if (settled_to != run) settled_end = target + (settled_to - run);
            }
        }
        if (target != run) move_run(run, length, target);
    }
    f->first_free = dest;
    figures.freed_nodes += write_back(burial);
    next_parts.push_back(SettledEnd{arena::off(f), settled_end});
    counts->settled += settled;
    counts->already += already;
}

void compact_series_frames() {
    // Every SETTLED buffer is marked again: the settled parts are passed
    // over (see PackedPart).
    const bool pass_over = packed_start == memory::starts && settled_marked == settled_total && !relocation;
    Settling counts;
    SeriesFrame* prev = nullptr;
    for (Off o = memory::record.first_series_frame; o;) {
        SeriesFrame* f = at<SeriesFrame>(o);
        Off next = f->next;
        const PackedPart last = packed_part(f);
        compact_frame(f, prev, pass_over ? last.settled_end : f->data_start(), last, &counts);
        prev = f;
        o = next;
    }
    figures.released_frames += memory::trim_series_frames();
    // The settled buffers passed over, and those the sweeps flagged.
    figures.passed_over = pass_over ? settled_total - counts.already : 0;
    note_packed_parts(figures.passed_over + counts.settled);
    // Allocation resumes in the first frame; it moves on when that is full.
    memory::record.current_series_frame = memory::record.first_series_frame;
}

// Copies a live buffer (header, data and slack) to `to` and points its node,
// head and tail there.
void relocate(SeriesBuffer* b, SeriesBuffer* to) {
    std::memcpy(to, b, b->size + BUFFER_OVERHEAD);
    uint32_t distance_up = arena::off(to) - arena::off(b);  // modulo 2^32
    to->head += distance_up;
    to->tail += distance_up;
    if (to->node) *at<Off>(to->node) = arena::off(to);
    figures.moved_buffers++;
}

// The moving collection: every live buffer of the series frames goes to a
// frame of its own (memory::open_moving_space) and every other frame is
// retired: made inaccessible, so that a pointer taken before the collection
// faults when it is used after it.
void evacuate_series_frames() {
    std::vector<SeriesFrame*> old;
    uint64_t used = 0;  // bounds the live bytes without a walk of every buffer
    for (Off o = memory::record.first_series_frame; o; o = at<SeriesFrame>(o)->next) {
        SeriesFrame* f = at<SeriesFrame>(o);
        old.push_back(f);
        used += f->first_free - f->data_start();
    }
    SeriesFrame* to = memory::open_moving_space(used);
    Burial burial;
    for (SeriesFrame* f : old) {
        const Off end = f->first_free;
        const bool stopped = place_stop(f);
        for (Off pos = f->data_start(); pos < end;) {
            SeriesBuffer* b = at<SeriesBuffer>(pos);
            if (!marked(b->flags)) {
                pos = stopped ? bury_run<true>(&burial, pos, end) : bury_run<false>(&burial, pos, end);
                continue;
            }
            // A run of live buffers is copied at once, then each header is
            // fixed in its new place.
            const Off run = pos;
            while (pos < end && marked(at<SeriesBuffer>(pos)->flags))
                pos += at<SeriesBuffer>(pos)->size + BUFFER_OVERHEAD;
            const Off dst = to->first_free;
            const uint32_t length = pos - run;
            std::memcpy(at<uint8_t>(dst), at<uint8_t>(run), length);
            to->first_free += length;
            const uint32_t distance_up = dst - run;  // modulo 2^32
            for (Off p = dst; p < dst + length;) {
                SeriesBuffer* m = at<SeriesBuffer>(p);
                m->flags &= ~SETTLED;  // (every buffer moves: none is settled)
                m->head += distance_up;
                m->tail += distance_up;
                if (m->node) *at<Off>(m->node) = p;
                figures.moved_buffers++;
                p += m->size + BUFFER_OVERHEAD;
            }
        }
    }
    figures.freed_nodes += write_back(burial);
    for (SeriesFrame* f : old) {
        memory::retire_frame(f);
        figures.released_frames++;
    }
    memory::record.current_series_frame = arena::off(to);
    next_parts.clear();
    note_packed_parts(0);
}

void sweep_big() {
    // The list is read first: a moving collection appends the new blocks.
    std::vector<memory::BigBlock*> blocks;
    for (Off o = memory::record.big_list; o; o = at<memory::BigBlock>(o)->next)
        blocks.push_back(at<memory::BigBlock>(o));
    for (memory::BigBlock* bb : blocks) {
        SeriesBuffer* b = bb->buffer();
        if (marked(b->flags)) {
            if (moving_on) {
                // A block the arena cannot hold twice stays where it is: a
                // collection must not raise.
                if (SeriesBuffer* to = memory::try_alloc_big(bb->size)) {
                    relocate(b, to);
                    memory::free_big(b);
                }
            }
        } else {
            figures.freed_nodes += write_back(bury(Burial{}, arena::base, b));
            memory::free_big(b);
            figures.freed_big++;
        }
    }
}

// The mark flipped: what the collection marked reads as unmarked. The
// fixed buffers, which it keeps whether it marked them or not, are all made
// unmarked.
void flip_marks() {
    memory::mark_clear ^= MARKED;
    for (Off b : memory::fixed_buffers()) {
        SeriesBuffer* fb = at<SeriesBuffer>(b);
        fb->flags = (fb->flags & ~MARKED) | memory::mark_clear;
    }
}

// Keeps the collecting flag and the enabled switch right even when a mark
// callback breaks the rules and raises.
struct CollectingScope {
    CollectingScope() {
        collecting_now = true;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        ++memory::collection_paused;  // nothing inside may start another
    }
    ~CollectingScope() {
        --memory::collection_paused;
        clear_work();
        if (relocation) {
            hashtable::relocation_destroy(relocation);
            relocation = nullptr;
        }
        collecting_now = false;
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    CollectingScope(const CollectingScope&) = delete;
    CollectingScope& operator=(const CollectingScope&) = delete;
};

// ---- Results of stats and recycle ---------------------------------------------------------

Cell number_cell(uint64_t n) {
    if (n <= 2147483647u) return Cell{TYPE_INTEGER, 0, uint32_t(n), 0};
    Cell c{TYPE_FLOAT, 0, 0, 0};
    c.set_f64(double(n));
    return c;
}

// Appends a value with the new-line flag to the block (a cell that stays put).
void append_line(const Cell* blk, Cell value) {
    value.header |= header::NEW_LINE;
    *block_alloc_tail(blk) = value;
}

// Appends a new block with room for n cells to the parent; returns a copy of
// its cell (the parent keeps it reachable).
Cell append_block(const Cell* parent, int32_t n, bool new_line) {
    // The cell first (as none), so that the new buffer is reachable from the
    // moment it exists; then re-read the cell through the parent's node.
    Off pnode = parent->w2;
    *block_alloc_tail(parent) = whole_cell(TYPE_NONE, 0, 0, 0);
    Off node = memory::alloc_cells(uint32_t(n < 1 ? 1 : n));
    Cell* c = buffer_of(pnode)->tail_cell() - 1;
    *c = whole_cell(TYPE_BLOCK, 0, node, 0);
    if (new_line) c->header |= header::NEW_LINE;
    return *c;
}

void append_figures(const Cell* parent, const std::vector<memory::FrameFigures>& list) {
    Cell outer = append_block(parent, int32_t(list.size()), false);
    for (const memory::FrameFigures& f : list) {
        Cell inner = append_block(&outer, 3, true);
        *block_alloc_tail(&inner) = number_cell(f.free);
        *block_alloc_tail(&inner) = number_cell(f.used);
        *block_alloc_tail(&inner) = number_cell(f.total);
    }
}

}  // namespace

// ---- Marking (public) -------------------------------------------------------------------

bool mark_node(Off* ref) {
    return mark_buffer(ref) != nullptr;
}

void mark_series(Off* ref) {
    mark_and_queue(ref);
}

void mark_block(Cell* block) {
    mark_series(&block->w2);
}

void mark_context(Off* ref) {
    // The context buffer holds the context cell and the self cell: scanning
    // them marks the word table, the values (unless on the data stack) and
    // the value that owns the context.
    mark_and_queue(ref);
}

void mark_cells(Cell* first, Cell* end) {
    scan_cells(first, end);
}

void unmark(Off node) {
    if (!node || !node_content(node)) return;
    SeriesBuffer* b = buffer_of(node);
    b->flags = (b->flags & ~MARKED) | memory::mark_clear;
}

bool is_marked(Off node) {
    return node && node_content(node) && marked(buffer_of(node)->flags);
}

void follow(Off* ref) {
    if (relocation && *ref) {
        if (Off moved = hashtable::relocation_get(relocation, *ref)) *ref = moved;
    }
}

// ---- Deferred frees ----------------------------------------------------------------------

void defer_free(Off node) {
    if (!node) return;
    if (deferred.size() >= DEFERRED_ROOM) flush_deferred();
    deferred.push_back(node);
}

void flush_deferred() {
    if (deferred.empty()) return;
    list_node_frames();
    // Each node's frame by a binary search over the few frames, rather than
    // sorting the (many) deferred nodes: the frame is the first one whose
    // slots end above the node; free_node_in checks that it owns the node.
    // Nodes dead together mostly share a frame: the last one found is tried
    // before the search.
    NodeFrame* last = nullptr;
    for (Off node : deferred) {
        if (!last || !last->owns_slot(node)) {
            last = frame_holding(node);
            if (!last) continue;
        }
        if (memory::free_node_in(last, node)) figures.freed_nodes++;
    }
    deferred.clear();
}

// ---- Collection ---------------------------------------------------------------------------

void init() {
    memory::collection_cycles = 0;
    node_compactions = 0;
    history_depth = HISTORY_DEPTH;
    deferred.reserve(DEFERRED_ROOM);
    if (!work_top) grow_work();
    hashtable::CollectorLink link;
    link.compaction_count = [] { return node_compactions; };
    link.collecting = [] { return collecting_now; };
    link.set_node_compaction = set_node_compaction;
    link.mark_node = mark_node;
    link.mark_cells = mark_cells;
    hashtable::connect_collector(link);
    memory::collect_hook = collect;
    // KIV_GC_MOVING=0 or 1 in the environment overrides the build's default.
    if (const char* e = std::getenv("KIV_GC_MOVING")) moving_on = e[0] == '1';
    arena::set_quarantine(moving_on ? MOVING_QUARANTINE : 0);
}

void collect() {
    if (collecting_now) return;
    CollectingScope scope;
    memory::collection_owed = false;
    memory::outside_bytes = 0;
    ++memory::layout_stamp;  // first: whatever the collection moves
    figures = Figures{};
    if (node_compaction_on) compact_node_frames();
    settled_marked = 0;
    mark_roots();
    if (mark_end) mark_end();
    if (relocation) cycles::relocate(relocated_identity);
    externals::sweep();
    ownership::purge();
    list_node_frames();
    if (moving_on) {
        evacuate_series_frames();
    } else {
        compact_series_frames();
    }
    sweep_big();
    flush_deferred();
    memory::release_node_frames();
    flip_marks();
    ++memory::collection_cycles;
}

void collect_if_enabled() {
    if (memory::collection_allowed()) collect();
}

bool collecting() {
    return collecting_now;
}

void recycle_on() {
    memory::collection_enabled = true;
}
void recycle_off() {
    memory::collection_enabled = false;
}
bool enabled() {
    return memory::collection_enabled;
}

bool set_node_compaction(bool on) {
    bool old = node_compaction_on;
    node_compaction_on = on;
    return old;
}
bool node_compaction() {
    return node_compaction_on;
}

bool set_moving(bool on) {
    bool old = moving_on;
    moving_on = on;
    if (!on) memory::drop_moving_spaces();
    arena::set_quarantine(on ? MOVING_QUARANTINE : 0);
    return old;
}
bool moving() {
    return moving_on;
}

uint32_t cycle_count() {
    return memory::collection_cycles;
}
uint32_t node_compaction_count() {
    return node_compactions;
}

const Figures& last_figures() {
    return figures;
}

void mark_fixed_buffer_holding(Off address) {
    if (!address) return;
    for (Off b : memory::fixed_buffers()) {
        SeriesBuffer* fb = at<SeriesBuffer>(b);
        if (address < fb->data_start() || address >= fb->data_end()) continue;
        if (marked(fb->flags)) return;
        set_marked(fb);
        if (fb->unit() == sizeof(Cell)) scan_cells(fb->head_cell(), fb->tail_cell());
        return;
    }
}

void register_marker(Marker marker) {
    if (marker_count >= MAX_MARKERS) {
        // Reuse an entry that was unregistered.
        for (uint32_t i = 0; i < marker_count; ++i)
            if (!markers[i]) {
                markers[i] = marker;
                return;
            }
        fire({"internal", "limit-hit"}, Cell{TYPE_INTEGER, 0, MAX_MARKERS, 0});
    }
    markers[marker_count++] = marker;
}

void set_mark_end(MarkEnd fn) {
    mark_end = fn;
}

void unregister_marker(Marker marker) {
    for (uint32_t i = 0; i < marker_count; ++i)
        if (markers[i] == marker) {
            markers[i] = nullptr;
            return;
        }
}

// ---- stats and recycle ----------------------------------------------------------------------

void memory_report(Cell* out) {
    memory::Stats s = memory::collect_stats(2);
    *out = whole_cell(TYPE_BLOCK, 0, memory::alloc_cells(6), 0);
    append_figures(out, s.node_frames);
    append_figures(out, s.series_frames);
    Cell big = append_block(out, int32_t(s.big_blocks.size()), false);
    for (uint64_t size : s.big_blocks) append_line(&big, number_cell(size));
    *block_alloc_tail(out) = number_cell(s.grand_total);
    *block_alloc_tail(out) = number_cell(s.tracked_heap);
    // The most series memory can take: the arena's reservation, less than
    // 4 GiB under an address-space limit.
    *block_alloc_tail(out) = number_cell(arena::reserved_bytes);
}

void bytes_in_use(Cell* out) {
    *out = number_cell(memory::collect_stats(1).in_use);
}

void native_stats(bool show, bool info) {
    Cell* result = stack::arg_base;
    if (show) {
        Cell* saved_top = stack::top;
        Cell* report = stack::push_slot();
        *report = whole_cell(TYPE_NONE, 0, 0, 0);
        memory_report(report);
        if (!show_memory_stats) fire({"internal", "not-done"});
        show_memory_stats(report);
        stack::top = saved_top;
        *result = whole_cell(TYPE_UNSET, 0, 0, 0);
    } else if (info) {
        // Built in a pushed slot: the result slot may lie above the data top,
        // where the collections made while building would not see the block.
        Cell* saved_top = stack::top;
        Cell* report = stack::push_slot();
        *report = whole_cell(TYPE_NONE, 0, 0, 0);
        memory_report(report);
        *result = *report;
        stack::top = saved_top;
    } else {
        bytes_in_use(result);
    }
}

void native_recycle(bool on, bool off) {
    Cell* result = stack::arg_base;
    if (on) {
        recycle_on();
        *result = whole_cell(TYPE_UNSET, 0, 0, 0);
    } else if (off) {
        recycle_off();
        *result = whole_cell(TYPE_UNSET, 0, 0, 0);
    } else {
        // Code that holds buffer addresses while it runs Kiv code (a pause
        // is in force) is not collected under.
        if (!memory::collection_paused) collect();
        bytes_in_use(result);
    }
}

}  // namespace kiv::collector
