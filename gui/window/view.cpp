/*
 * Builds and maintains the native windows behind faces. make_view maps a face's type to a window
 * class, reads its offset, size, flags, text, options and rate, and creates the window with a slot
 * that ties it back to the face. update_view later reads the change bits kept in the face's state
 * block, and apply replays them on the window in a fixed order. destroy_view tears a face tree
 * down, children first. start must run before any window is made (make_view calls it itself), and
 * the started flag and the set of dark windows are state shared by this file's functions.
 */
#include "gui/window/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "gui/text/routines.h"
#include "gui/window/accessors.h"
#include "gui/window/classes.h"
#include "gui/window/clipboard.h"
#include "gui/window/control_hooks.h"
#include "gui/window/display.h"
#include "gui/window/loop.h"
#include "gui/window/menu_hooks.h"
#include "gui/window/paint.h"
#include "gui/window/timers.h"
#include "gui/window/window_proc.h"
#include "gui/window/windows.h"
#include "library/library.h"
#include "platform/console_output.h"
#include "platform/image.h"
#include "runtime/error.h"
#include "runtime/externals.h"
#include "runtime/stack.h"
#include "gui/draw/draw_cairo_calls.h"

namespace kiv::gui::view {

namespace {

// The only timer id used per window, so set_timer replaces a face's earlier timer, and free_face
// and a none rate kill it by the same id.
constexpr uint32_t FACE_TIMER_ID = 1;
// Set once by start; later calls to start return at once.
bool is_started = false;
// Root windows marked by set_dark; free_face removes a window from it before destroying it.
std::unordered_set<Hwnd> dark_windows;

// (The value is copied before the name is loaded: loading may allocate.)
bool same_word(const Cell* v, const char* name) {
    // Words are compared by their resolved symbols; null or any other type is no match.
    if (!v || (v->type() != TYPE_WORD && v->type() != TYPE_LIT_WORD)) return false;
    const Cell value = *v;
    Cell w = word::load(name);
    return symbol::resolve(value.w2) == symbol::resolve(w.w2);
}

bool is_true(const Cell* v) {
    // Only null, none! and a false logic! count as false; every other value, including 0, counts
    // as true.
    return v && !(v->type() == TYPE_NONE || (v->type() == TYPE_LOGIC && v->w1 == 0));
}

// Face types and their window classes.
struct TypeClass {
    const char* type;
    const char* cls;
};
// Searched by make_view; a face type not listed here falls back to the widget registry.
constexpr TypeClass TYPE_CLASSES[] = {
    {"window", "KivWindow"},  {"button", "KivButton"},     {"toggle", "KivButton"},   {"check", "KivButton"},
    {"radio", "KivButton"},   {"panel", "KivPanel"},       {"group-box", "KivPanel"}, {"tab-panel", "KivTabpanel"},
    {"field", "KivField"},    {"area", "KivArea"},         {"text", "KivFace"},       {"text-list", "KivListBox"},
    {"drop-down", "KivCombo"}, {"drop-list", "KivCombo"},  {"progress", "KivProgress"}, {"slider", "KivSlider"},
    {"scroller", "KivScroller"}, {"base", "KivBase"},      {"rich-text", "KivBase"},  {"camera", "KivCamera"},
    {"calendar", "KivCalendar"},
};

// The size limits of a window face that cannot be resized: its size in
// pixels at the current DPI (the face's size is in logical units), w x h.
void limit_size(Hwnd h, const Cell* face, int32_t w, int32_t height) {
    const Window* win = windows::get(h);
    if (!win || !win->native) return;
    // A resizable window gets zero for every limit instead of the fixed size; otherwise minimum
    // and maximum are both w x h.
    if (get_flags(face_slot(face, FACET_FLAGS)) & FLAG_RESIZE) {
        display::set_size_limits(win->native, 0, 0, 0, 0);
        return;
    }
    display::set_size_limits(win->native, w, height, w, height);
}

// The place of a face in pixels; a pair! offset becomes a point2D! in the
// face, a pair! size sets the size-as-pair bit.
void place_of(const Cell* face, Hwnd h, int32_t* x, int32_t* y, int32_t* w, int32_t* height, bool window) {
    // Offsets and sizes that cannot be read stay 0.
    double ox = 0, oy = 0, sw = 0, sh = 0;
    Cell* off = face_slot(face, FACET_OFFSET);
    // The offset is converted in place, so later reads find a point2D!; the size is left as it is.
    if (logical_of(off, &ox, &oy) && off->type() == TYPE_PAIR) *off = point::make2(float(ox), float(oy));
    const Cell* size = face_slot(face, FACET_SIZE);
    logical_of(size, &sw, &sh);
    if (h) {
        // The size-as-pair bit is recomputed on each call, so a size changed from pair! to another
        // type clears it.
        int32_t st = windows::get_slot(h, SLOT_STATE) & ~STATE_SIZE_AS_PAIR;
        if (size && size->type() == TYPE_PAIR) st |= STATE_SIZE_AS_PAIR;
        windows::set_slot(h, SLOT_STATE, st);
    }
    // A window with a negative size, e.g. -1x-1, opens at 200x200 logical units; other faces keep
    // the negative value, which becomes 0 pixels below.
    if (window) {
        if (sw < 0) sw = 200;
        if (sh < 0) sh = 200;
    }
    *x = to_pixels(ox);
    *y = to_pixels(oy);
    *w = std::max(0, to_pixels(sw));
    *height = std::max(0, to_pixels(sh));
}

// The window's own pointer shape from an image (a copy of its pixels).
bool image_cursor(Hwnd h, const Cell& img) {
    // Images without a bitmap, or of zero width or height, are refused and the caller keeps the
    // default cursor.
    if (!os_image::bitmap(&img)) return false;
    const uint32_t iw = os_image::width(&img), ih = os_image::height(&img);
    if (!iw || !ih) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(iw), int(ih));
    const uint32_t* px = os_image::premultiplied(&img);
    uint8_t* to = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Copied row by row because the surface stride can be wider than iw*4 bytes; the source is
    // already premultiplied, as ARGB32 expects.
    for (uint32_t y = 0; y < ih; ++y) std::memcpy(to + size_t(y) * stride, px + size_t(y) * iw, size_t(iw) * 4);
    cairo_surface_mark_dirty(s);
    display::set_image_cursor(h, s);
    // The surface is released here right after being handed to the display.
    cairo_surface_destroy(s);
    return true;
}

// The pointer shape of a face from its options (`cursor:` followed by a
// word or an image); an options block of odd length, or none, leaves the
// default.
void set_cursor_options(Hwnd h, const Cell* options) {
    // The cursor is reset first, so options without a cursor: key, or with an unknown word, bring
    // a face back to the default.
    windows::set_slot(h, SLOT_CURSOR, display::CURSOR_DEFAULT);
    display::set_image_cursor(h, nullptr);
    if (!options || options->type() != TYPE_BLOCK) return;
    // The block stays on the stack while word::load may allocate; the top is put back at the end.
    Cell* saved = stack::top;
    Cell* opts = stack::push(*options);
    const uint32_t n = block::cells_length(opts);
    if (n % 2 == 0) {
        // Keys sit at even positions; every cursor: key is handled in turn, so the last one wins.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            const Cell key = *block::cells_at(opts, opts->w1 + i);
            if (key.type() != TYPE_SET_WORD) continue;
            Cell cursor = word::load("cursor");
            if (symbol::resolve(key.w2) != symbol::resolve(cursor.w2)) continue;
            const Cell v = *block::cells_at(opts, opts->w1 + i + 1);
            int32_t c = display::CURSOR_DEFAULT;
            // An image that image_cursor refuses falls through the word checks and ends as the
            // default.
            if (v.type() == TYPE_IMAGE && image_cursor(h, v)) c = display::CURSOR_IMAGE;
            else if (same_word(&v, "I-beam")) c = display::CURSOR_IBEAM;
            else if (same_word(&v, "hand")) c = display::CURSOR_HAND;
            else if (same_word(&v, "cross")) c = display::CURSOR_CROSS;
            else if (same_word(&v, "resize-ns")) c = display::CURSOR_RESIZE_NS;
            else if (same_word(&v, "resize-ew") || same_word(&v, "resize-we")) c = display::CURSOR_RESIZE_EW;
            windows::set_slot(h, SLOT_CURSOR, c);
        }
    }
    stack::top = saved;
}

void invalidate_place(Hwnd h) {
    const Window* w = windows::get(h);
    if (!w) return;
    // A child repaints the area it covers in its parent's coordinates; a top-level window repaints
    // itself.
    if (w->parent)
        paint::invalidate_rect(w->parent, w->x, w->y, w->w, w->h);
    else
        paint::invalidate(h);
}

// Brings the windows of the pane's faces to the top of their siblings, in
// pane order.
void order_pane(const Cell* face) {
    Cell* saved = stack::top;
    const Cell* p = face_slot(face, FACET_PANE);
    if (p && p->type() == TYPE_BLOCK) {
        Cell* pane = stack::push(*p);
        const uint32_t n = block::cells_length(pane);
        // Each to_top lifts that face above all its siblings, so the pane's last face ends on top;
        // faces without a live child window are skipped.
        for (uint32_t i = 0; i < n; ++i) {
            const Cell kid = *block::cells_at(pane, pane->w1 + i);
            const Hwnd k = face_handle_q(&kid);
            if (windows::alive(k) && windows::parent(k)) windows::to_top(k);
        }
    }
    stack::top = saved;
    if (const Hwnd h = face_handle_q(face)) paint::invalidate(h);
}

// Applies the change bits in their fixed order.
void apply(const Cell* face, Hwnd h, uint32_t bits) {
    // Each facet is the bit at its own index, e.g. bits with only FACET_TEXT set run only the text
    // branch; the selected and menu branches act on windows alone.
    const bool window = facet_is(face, FACET_TYPE, "window");
    auto has = [bits](Facet f) { return (bits >> f) & 1u; };
    if (has(FACET_OFFSET) || has(FACET_SIZE)) {
        int32_t x, y, w, height;
        place_of(face, h, &x, &y, &w, &height, window);
        const Window* win = windows::get(h);
        // Only the changed half comes from the face; the other half is the window's current place,
        // so an offset change keeps the current size.
        if (!has(FACET_OFFSET)) x = win->x, y = win->y;
        if (!has(FACET_SIZE)) w = win->w, height = win->h;
        // The old area is repainted before the move and the new one after it, so no trace of the
        // old place is left.
        invalidate_place(h);
        // The new limits first: a window manager holds a size change
        // against the limits it knows.
        if (window && has(FACET_SIZE)) limit_size(h, face, w, height);
        windows::move(h, x, y, w, height);
        invalidate_place(h);
    }
    if (has(FACET_TEXT)) {
        const Cell* t = face_slot(face, FACET_TEXT);
        // A text facet that is not a string sets empty text.
        const std::string text = t && is_any_string(t->type()) ? library::to_utf8(*t) : std::string();
        windows::set_text(h, text.c_str());
        paint::invalidate(h);
    }
    if (has(FACET_DATA)) paint::invalidate(h);
    if (has(FACET_ENABLED)) windows::enable(h, is_true(face_slot(face, FACET_ENABLED)));
    if (has(FACET_VISIBLE)) {
        const bool on = is_true(face_slot(face, FACET_VISIBLE));
        windows::set_slot(h, SLOT_HIDDEN, on ? 0 : 1);
        // Hiding repaints the area before the window goes; showing repaints it once the window is
        // back.
        if (!on) invalidate_place(h);
        windows::show(h, on);
        if (on) invalidate_place(h);
    }
    if (has(FACET_SELECTED) && window) {
        const Cell* sel = face_slot(face, FACET_SELECTED);
        // A selected face object gets focus; any other value focuses the window itself.
        const Hwnd f = sel && sel->type() == TYPE_OBJECT ? face_handle_q(sel) : h;
        if (windows::alive(f)) windows::set_focus(f);
    }
    if (has(FACET_FLAGS)) windows::set_slot(h, SLOT_FLAGS, int32_t(get_flags(face_slot(face, FACET_FLAGS))));
    if (has(FACET_DRAW) || has(FACET_COLOR) || has(FACET_FONT) || has(FACET_PARA)) paint::invalidate(h);
    if (has(FACET_PANE)) order_pane(face);
    if (has(FACET_RATE)) set_timer(h, face_slot(face, FACET_RATE));
    if (has(FACET_MENU) && window && menu_hooks::set_menu) menu_hooks::set_menu(h, face);
    if (has(FACET_IMAGE)) paint::invalidate(h);
    if (has(FACET_OPTIONS)) set_cursor_options(h, face_slot(face, FACET_OPTIONS));
    // Control-specific handling runs last with all the bits, and only if the window is still alive
    // after the steps above.
    if (control_hooks::facets && windows::alive(h)) control_hooks::facets(h, face, bits);
}

void free_face(const Cell* face) {
    // Frees a face and, through recursion, every object! in its pane; the window is hidden and its
    // timer stopped before the children are freed, and destroyed only after them.
    Cell* saved = stack::top;
    Cell* f = stack::push(*face);
    const Hwnd h = face_handle_q(f);
    if (windows::alive(h)) {
        if (facet_is(f, FACET_TYPE, "window")) windows::show(h, false);
        const Cell* rate = face_slot(f, FACET_RATE);
        if (rate && rate->type() != TYPE_NONE) timers::kill(h, FACE_TIMER_ID);
    }
    const Cell* p = face_slot(f, FACET_PANE);
    if (p && p->type() == TYPE_BLOCK) {
        Cell* pane = stack::push(*p);
        for (uint32_t i = 0; i < block::cells_length(pane); ++i) {
            const Cell kid = *block::cells_at(pane, pane->w1 + i);
            if (kid.type() == TYPE_OBJECT) free_face(&kid);
        }
    }
    if (windows::alive(h)) {
        invalidate_place(h);
        // The face slot is cleared before release so the window no longer refers to it; a zero
        // slot is not released.
        const uint32_t slot = uint32_t(windows::get_slot(h, SLOT_FACE));
        windows::set_slot(h, SLOT_FACE, 0);
        if (slot) slots::release(slot);
        dark_windows.erase(h);
        display::set_image_cursor(h, nullptr);
        windows::destroy(h);
    }
    // The state becomes none even when no window was alive.
    if (Cell* st = face_slot(f, FACET_STATE)) *st = none::cell();
    stack::top = saved;
}

void capture_release(void* cache) {
    cairo_surface_destroy(static_cast<cairo_surface_t*>(cache));
}

// Installed by start as the image module's hook for turning faces into images.
bool face_capture_hook(const Cell* face, Cell* out) {
    return face_to_image(face, out);
}

}  // namespace

void start() {
    if (is_started) return;
    std::string reason;
    // Without a display the DPI falls back to 96 and the clipboard is not installed, yet classes
    // are still registered and the view counts as started.
    if (display::open(&reason)) {
        set_dpi(display::dpi());
        clipboard::install();
    } else {
        set_dpi(96);
    }
    classes::register_backend_classes(window_proc, base_proc);
    image::face_capture = face_capture_hook;
    is_started = true;
}

bool started() {
    return is_started;
}

// A single word gives its bit, or 0 if unknown; a block ORs its words' bits, e.g. [resize no-max]
// gives FLAG_RESIZE | FLAG_NO_MAX, and fires invalid-arg on the first unknown entry. Null or any
// other type gives 0.
uint32_t get_flags(const Cell* flags) {
    static const struct {
        const char* name;
        uint32_t bit;
    } table[] = {{"all-over", FLAG_ALL_OVER},     {"focusable", FLAG_FOCUSABLE},   {"tri-state", FLAG_TRI_STATE},
                 {"scrollable", FLAG_SCROLLABLE}, {"password", FLAG_PASSWORD},     {"no-sync", FLAG_NO_SYNC},
                 {"fullscreen", FLAG_FULLSCREEN}, {"popup", FLAG_POPUP},           {"modal", FLAG_MODAL},
                 {"resize", FLAG_RESIZE},         {"no-buttons", FLAG_NO_BUTTONS}, {"no-max", FLAG_NO_MAX},
                 {"no-min", FLAG_NO_MIN},         {"no-title", FLAG_NO_TITLE},     {"no-border", FLAG_NO_BORDER}};
    auto bit_of = [](const Cell* w) -> uint32_t {
        for (const auto& e : table)
            if (same_word(w, e.name)) return e.bit;
        return 0;
    };
    if (!flags) return 0;
    const Cell blk = *flags;
    if (blk.type() == TYPE_WORD) return bit_of(&blk);
    if (blk.type() != TYPE_BLOCK) return 0;
    uint32_t mask = 0;
    const uint32_t n = block::cells_length(&blk);
    for (uint32_t i = 0; i < n; ++i) {
        const Cell v = *block::cells_at(&blk, blk.w1 + i);
        const uint32_t b = bit_of(&v);
        if (!b) fire({"script", "invalid-arg"}, v);
        mask |= b;
    }
    return mask;
}

Hwnd make_view(const Cell* face_in, Hwnd parent) {
    // Returns 0 if window creation fails, after releasing the slot; an unknown type, or a child
    // without a live parent, fires before any slot is taken.
    start();
    Cell* saved = stack::top;
    // The face stays on the stack while word loading may allocate.
    Cell* face = stack::push(*face_in);
    if (!check_face_prototype()) fire({"internal", "not-here"}, word::load("face!"));
    const Cell* type_slot = face_slot(face, FACET_TYPE);
    const Cell type_value = type_slot ? *type_slot : none::cell();
    const Cell* type = &type_value;
    const char* cls = nullptr;
    std::string widget_class;
    uint32_t style = uint32_t(WS_CHILD) | uint32_t(WS_CLIPSIBLINGS);
    // Face types are distinct, so at most one entry matches.
    for (const TypeClass& tc : TYPE_CLASSES)
        if (same_word(type, tc.type)) cls = tc.cls;
    // Only a plain word! type is looked up in the widget registry, and its style bits are added to
    // the child styles.
    if (!cls && type && type->type() == TYPE_WORD)
        if (const classes::Widget* w = classes::find_widget(symbol::resolve(type->w2))) {
            widget_class = w->class_name;
            cls = widget_class.c_str();
            style |= w->style;
        }
    if (!cls) fire({"script", "face-type"}, type_value);
    const bool window = same_word(type, "window");
    const uint32_t flags = get_flags(face_slot(face, FACET_FLAGS));
    // A window drops the child styles and is never created with WS_VISIBLE.
    if (window) style = 0;
    if (is_true(face_slot(face, FACET_VISIBLE)) && !window) style |= WS_VISIBLE;
    if (!is_true(face_slot(face, FACET_ENABLED))) style |= WS_DISABLED;
    // `scrollable` gives the window its own scroll bars from the start.
    if (flags & FLAG_SCROLLABLE) style |= WS_HSCROLL | WS_VSCROLL;
    int32_t x, y, w, h;
    // There is no window yet, so the size-as-pair bit is set by the second call below.
    place_of(face, 0, &x, &y, &w, &h, window);
    std::string title;
    if (const Cell* t = face_slot(face, FACET_TEXT); window && t && is_any_string(t->type()))
        title = library::to_utf8(*t);
    // Only a window may be made without a live parent, and a window always gets 0 as its parent.
    if (!window && !windows::alive(parent)) fire({"script", "invalid-arg"}, *face);
    const uint32_t slot = slots::alloc(*face);
    const Hwnd win = windows::create(0, cls, title.c_str(), style, x, y, w, h, window ? 0 : parent, int32_t(slot));
    if (!win) {
        slots::release(slot);
        console::print_cstring("*** View Error: CreateWindowEx failed!\n");
        stack::top = saved;
        return 0;
    }
    // The slot is stored here only if creation did not store it already.
    if (windows::get_slot(win, SLOT_FACE) == 0) windows::set_slot(win, SLOT_FACE, int32_t(slot));
    place_of(face, win, &x, &y, &w, &h, window);
    windows::set_slot(win, SLOT_FLAGS, int32_t(flags));
    set_cursor_options(win, face_slot(face, FACET_OPTIONS));
    // A window's size limits come from the pixel size just computed.
    if (window) limit_size(win, face, w, h);
    if (window && menu_hooks::set_menu) menu_hooks::set_menu(win, face);
    const Cell* rate = face_slot(face, FACET_RATE);
    if (rate && rate->type() != TYPE_NONE) set_timer(win, rate);
    invalidate_place(win);
    stack::top = saved;
    return win;
}

void update_view(const Cell* face_in) {
    Cell* saved = stack::top;
    Cell* face = stack::push(*face_in);
    const Hwnd h = face_handle_q(face);
    // Screen faces and faces without a live window apply no bits.
    if (facet_is(face, FACET_TYPE, "screen") || !windows::alive(h)) {
        // A rich-text face without a window (a box that measures text and
        // is drawn through Draw) lays its changed text out at its next use.
        if (!windows::alive(h) && facet_is(face, FACET_TYPE, "rich-text")) text::mark_layout_stale(*face);
        stack::top = saved;
        return;
    }
    // The change bits are the second cell of the state block; a shorter block, or a non-integer
    // there, means there is nothing to apply.
    const Cell* st = face_slot(face, FACET_STATE);
    Cell* state = stack::push(*st);
    if (block::cells_length(state) < 2) {
        stack::top = saved;
        return;
    }
    Cell* flags = block::cells_at(state, state->w1 + 1);
    if (flags->type() != TYPE_INTEGER) {
        stack::top = saved;
        return;
    }
    // The bits are cleared before apply, so a change made while applying is recorded for the next
    // update instead of wiped out.
    const uint32_t bits = uint32_t(integer::get(flags));
    *flags = integer::cell(0);
    try {
        apply(face, h, bits);
    } catch (...) {
        // No change is lost: the flags go back for the next update.
        Cell* again = block::cells_at(state, state->w1 + 1);
        // Restored bits are ORed with any recorded meanwhile, e.g. 0b100 recorded during apply and
        // 0b011 restored give 0b111.
        if (again->type() == TYPE_INTEGER) *again = integer::cell(int32_t(uint32_t(integer::get(again)) | bits));
        stack::top = saved;
        throw;
    }
    stack::top = saved;
}

void destroy_view(const Cell* face, bool empty) {
    free_face(face);
    // empty asks the event loop to quit once the face is freed.
    if (empty) loop::request_quit();
}

void show_window(Hwnd h) {
    if (!windows::alive(h)) return;
    // A window appears when it is not visible or is marked hidden.
    const bool appears = !windows::visible(h) || windows::get_slot(h, SLOT_HIDDEN);
    if (appears) {
        const Hwnd c = windows::capture();
        // A pointer capture held by any window under this root is released as the root appears.
        if (c && windows::root(c) == h) windows::release_capture();
    }
    windows::set_slot(h, SLOT_HIDDEN, 0);
    windows::show(h, true);
    // A window already on screen repaints only what its updates marked
    // (show of a shown window comes after refresh-window has done that).
    if (appears) paint::invalidate(h);
    paint::update_window(h);
    // The selected face gets focus on every show, if it still has a live window.
    const Cell face = window_face_cell(h);
    const Cell* sel = face_slot(&face, FACET_SELECTED);
    if (sel && sel->type() == TYPE_OBJECT) {
        const Hwnd f = face_handle_q(sel);
        if (windows::alive(f)) windows::set_focus(f);
    }
}

// Returns milliseconds, -1 for no timer and -2 for an unusable rate. An integer or float is ticks
// per second, e.g. 60 gives 1000/60 = 16.67 ms; a time! is the period in seconds, e.g. 0.5 gives
// 500 ms. Zero, negative and non-finite values give -2.
double timer_period(const Cell* rate) {
    if (!rate || rate->type() == TYPE_NONE) return -1;
    // A rate above 1000 a second still gets a period of 1 ms, never 0 (a
    // timer of 0 ms would keep the loop busy).
    if (rate->type() == TYPE_INTEGER && integer::get(rate) > 0) return std::max(1.0, 1000.0 / integer::get(rate));
    if (rate->type() == TYPE_FLOAT && rate->get_f64() > 0 && std::isfinite(rate->get_f64()))
        return std::max(1.0, 1000.0 / rate->get_f64());
    if (rate->type() == TYPE_TIME && rate->get_f64() > 0 && std::isfinite(rate->get_f64()))
        return std::max(1.0, rate->get_f64() * 1000.0);
    return -2;
}

void set_timer(Hwnd h, const Cell* rate) {
    const double ms = timer_period(rate);
    // An unusable rate fires; a none rate stops the timer.
    if (ms == -2) fire({"script", "invalid-facet-type"}, *rate);
    if (ms < 0) {
        timers::kill(h, FACE_TIMER_ID);
        return;
    }
    // Rounded to whole milliseconds, e.g. 16.67 becomes 17, and capped at the largest int32.
    timers::set(h, FACE_TIMER_ID, uint32_t(std::min(std::lround(ms), 2147483647l)), loop::timer_proc);
}

void surface_to_image(cairo_surface_t* s, Cell* out) {
    // Flushed so pending drawing reaches memory before the pixels are read.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    auto bm = os_image::new_bitmap(uint64_t(w), uint64_t(h));
    if (!bm) fire({"internal", "no-memory"});
    bm->pixels.resize(size_t(w) * h);
    // Each source row starts at the surface stride but is written densely, w pixels per row,
    // unpremultiplied on the way.
    for (int y = 0; y < h; ++y)
        os_image::unpremultiply(reinterpret_cast<const uint32_t*>(data + size_t(y) * stride), &bm->pixels[size_t(y) * w],
                                uint64_t(w));
    os_image::init_image(out, std::move(bm));
}

bool face_to_image(const Cell* face, Cell* out) {
    cairo_surface_t* s = nullptr;
    // A screen face captures the screen area of its offset and size; any other face needs a live
    // window to render.
    if (facet_is(face, FACET_TYPE, "screen")) {
        double ox = 0, oy = 0, sw = 0, sh = 0;
        logical_of(face_slot(face, FACET_OFFSET), &ox, &oy);
        logical_of(face_slot(face, FACET_SIZE), &sw, &sh);
        s = display::capture_screen(to_pixels(ox), to_pixels(oy), to_pixels(sw), to_pixels(sh));
    } else {
        const Hwnd h = face_handle_q(face);
        if (!windows::alive(h)) return false;
        s = paint::render_window(h);
    }
    if (!s) return false;
    // The guard releases the surface on every exit, including an error fired during conversion.
    struct Free {
        cairo_surface_t* s;
        ~Free() { capture_release(s); }
    } free_it{s};
    surface_to_image(s, out);
    return true;
}

void set_dark(Hwnd h, bool on) {
    // The mark is kept on the root window, so setting it through any child affects the whole
    // window.
    h = windows::root(h);
    if (!h) return;
    if (on)
        dark_windows.insert(h);
    else
        dark_windows.erase(h);
    paint::invalidate(h);
    if (menu_hooks::palette_changed) menu_hooks::palette_changed(h);
}

bool dark(Hwnd h) {
    // Any window counts as dark when its root is marked.
    return dark_windows.count(windows::root(h)) != 0;
}

}  // namespace kiv::gui::view
