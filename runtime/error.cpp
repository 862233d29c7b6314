#include "runtime/error.h"

#include "runtime/lowlevel.h"
#include "runtime/root.h"
#include "runtime/stack.h"

namespace kiv {

ErrorTracer trace_error = nullptr;
ErrorValueBuilder build_error_value = nullptr;
RaisePointReader raise_point = nullptr;

namespace {

// Set while an error value is being built: an error raised meanwhile (the
// build itself failing) is raised without a value instead of recursing.
bool building = false;

// The error raised by raise: its names and argument cells, and its value
// built (with the error event sent to the tracer).
RaisedError made_error(const char* category, const char* id, const Cell* args, int n,
                       const RaisePoint* at = nullptr) {
    RaisedError e{category, id, {}, n};
    for (int i = 0; i < n; ++i) e.args[i] = args[i];
    // An error while the value of another is built: back to the builder,
    // with the stacks left for it to restore.
    if (building) return e;
    building = true;
    Cell* saved_top = stack::top;
    Cell* saved_base = stack::arg_base;
    stack::Frame* saved_frames = stack::frames_top;
    try {
        if (build_error_value) e.value = build_error_value(category, id, args, n, at);
        if (e.value.type() == TYPE_ERROR && trace_error) {
            uint32_t saved = lowlevel::system_record.thrown;
            lowlevel::system_record.thrown = 0;
            trace_error(e.value);
            lowlevel::system_record.thrown = saved;
        }
    } catch (const RaisedError&) {
        e.value = whole_cell(TYPE_NONE, 0, 0, 0);
        stack::top = saved_top;
        stack::arg_base = saved_base;
        stack::frames_top = saved_frames;
    }
    building = false;
    return e;
}

// The stacks stay as they were at the fire point (the catching try or the
// top level restores them with stack::catch_at); re-raising an error that
// no frame took goes through stack::throw_error. The error is made in
// place as the exception object: no local of this frame needs destroying
// on the way out, so the unwinding does not stop here for a clean-up.
[[noreturn, gnu::always_inline]] inline void raise(const char* category, const char* id, const Cell* args, int n) {
    throw made_error(category, id, args, n);
}

}  // namespace

// ---- Errors held as codes ----------------------------------------------------------
//
// An error held by hold_fired outside tracing is kept unmade: its names, and
// its argument cells and raise point in root cells (the collector must see
// them until the value is made), its value made only when the error is
// read. A try whose value is not the error (attempt's) reads only the
// names, so an error it takes costs no error! value.
namespace {

RaisedError held_error;

constexpr uint32_t UNMADE_CELLS = 4;  // the three arguments, then `near`
uint32_t unmade_slot = 0;             // first root cell of the unmade error's cells
uint32_t unmade_frames = 0;
// The unmade error's names (the catalog's own strings): copied into
// held_error's only when it is taken.
const char* unmade_category = "";
const char* unmade_id = "";

// The root cells of an unmade error let go.
void release_unmade() {
    Cell* slots = root::at(unmade_slot);
    for (uint32_t i = 0; i < UNMADE_CELLS; ++i) slots[i] = Cell{TYPE_NONE, 0, 0, 0};
}

// The held error's value made, when it was held unmade.
void make_held() {
    RaisedError& e = held_error;
    if (!e.unmade) return;
    e.unmade = false;
    Cell* slots = root::at(unmade_slot);
    Cell args[3] = {slots[0], slots[1], slots[2]};
    RaisePoint at{slots[3], unmade_frames};
    // The root cells keep the cells read until the value holds them.
    e = made_error(unmade_category, unmade_id, args, e.arg_count, &at);
    release_unmade();
}

}  // namespace

Unwind stack::hold_error(RaisedError&& error) {
    held_error = std::move(error);
    return UNWIND_ERROR;
}

Unwind stack::hold_fired(ErrorId e, const Cell* args, int n) {
    if (building || !build_error_value || !raise_point || trace_error || root::count() == 0)
        return hold_error(made_error(e.category, e.id, args, n));
    const RaisePoint at = raise_point();
    if (unmade_slot == 0) {
        unmade_slot = root::count();
        for (uint32_t i = 0; i < UNMADE_CELLS; ++i) root::keep_copy(Cell{TYPE_NONE, 0, 0, 0});
    }
    Cell* slots = root::at(unmade_slot);  // nothing allocates until they are filled
    for (int i = 0; i < 3; ++i) slots[i] = i < n ? args[i] : Cell{TYPE_NONE, 0, 0, 0};
    slots[3] = at.near;
    unmade_frames = at.frames;
    RaisedError& held = held_error;
    unmade_category = e.category;
    unmade_id = e.id;
    held.arg_count = n;
    for (int i = 0; i < n; ++i) held.args[i] = args[i];
    held.value = whole_cell(TYPE_NONE, 0, 0, 0);
    held.unmade = true;
    return UNWIND_ERROR;
}

RaisedError stack::take_error(bool made) {
    if (made) {
        make_held();
    } else if (held_error.unmade) {
        release_unmade();
        held_error.category = unmade_category;
        held_error.id = unmade_id;
    }
    return std::move(held_error);
}

bool stack::drop_unmade() {
    if (!held_error.unmade) return false;
    held_error.unmade = false;
    release_unmade();
    return true;
}

Unwind stack::fired(ErrorId e, const Cell& a1) {
    const Cell a[1] = {a1};
    return hold_fired(e, a, 1);
}
Unwind stack::fired(ErrorId e, const Cell& a1, const Cell& a2) {
    const Cell a[2] = {a1, a2};
    return hold_fired(e, a, 2);
}

void stack::throw_held() {
    throw take_error();
}

void fire(ErrorId e) {
    raise(e.category, e.id, nullptr, 0);
}
void fire(ErrorId e, const Cell& a1) {
    Cell a[1] = {a1};
    raise(e.category, e.id, a, 1);
}
void fire(ErrorId e, const Cell& a1, const Cell& a2) {
    Cell a[2] = {a1, a2};
    raise(e.category, e.id, a, 2);
}
void fire(ErrorId e, const Cell& a1, const Cell& a2, const Cell& a3) {
    Cell a[3] = {a1, a2, a3};
    raise(e.category, e.id, a, 3);
}

}  // namespace kiv
