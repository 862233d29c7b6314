// Calls that a compact form of a pure body (see pure_calls.h) answers
// itself instead of leaving the body to the interpreter: the one-argument
// tests of the natives and routines (`not`, `none?`, `block?` ...) and the
// routines that answer in place (routine::Answer), each one instruction of
// the form.
#pragma once

#include "runtime/cell.h"

namespace kiv::interpreter::pure::callouts {

// The tests a form runs in one instruction; its operand is the datatype a
// type test answers for, or the routine's entry id of an answer.
enum Test : int { TEST_UNBUILT = -2, TEST_NOT_COVERED = -1, TEST_TYPE = 0, TEST_NOT = 1, TEST_ANSWER = 2 };

// The test the native or routine! value `fn` stands for when called with one
// evaluated argument, its datatype (or entry id) in *type; TEST_NOT_COVERED for any other
// value, TEST_UNBUILT when its layout is not built yet (the caller builds
// it where it may allocate, and asks again).
Test test_of(const Cell& fn, uint32_t* type);

// The natives and actions a form calls itself (OP_NATIVE) when the code
// names none of their refinements: each makes its value from its fixed
// arguments alone, changes none of them, keeps nothing and runs no Kiv
// code, for arguments of the types of SIMPLE_TYPES (max, min, the numeric
// tests and functions, the set operations, remainder, power, round,
// even?, odd?, the bit operations, at, skip, copy, find, select, form,
// mold, transcode of a text (its words, new ones added to the global
// context as the interpreter's call adds them, are all it leaves), and
// make of a series by its size, a map by its size or block, or a number
// from a number: pure_make). Their fixed argument count (MAX_PURE_ARGS at most), with the
// types each argument takes among SIMPLE_TYPES in accept[]; 0 for any
// other value; -1 when the layout is not built yet (the caller builds it
// where it may allocate, and asks again).
constexpr uint32_t MAX_PURE_ARGS = 3;
extern const uint64_t SIMPLE_TYPES;
int pure_native(const Cell& fn, uint64_t accept[MAX_PURE_ARGS]);
// The same answer for any native or action whose fixed arguments are all
// evaluated (no refinements named): the form's own instructions that call
// no native (OP_PUT) check their arguments' types by it.
int argument_types(const Cell& fn, uint64_t accept[MAX_PURE_ARGS]);
// The callables a form calls through OP_CHANGE (with the refinements a
// path names, checking the series they change): how many of their first
// arguments they may change in place. 0 for those pure_native covers and
// the routines of routine::EFFECTS_NONE; 1 for the actions that change a
// series in place (insert, remove, reverse, clear, change, poke, take,
// append), uppercase, lowercase and the routines of EFFECTS_FIRST; 2 for
// swap; -1 for any other value.
int changed_arguments(const Cell& fn);
// Whether make's arguments are those pure_native covers: a datatype of a
// series, bitset or map and a size (or a map's block), or a number made
// from a number prototype; make of any other value may run code.
bool pure_make(const Cell* args);
// Whether to's arguments are those pure_native covers: a datatype of the
// simple types (their conversions are the datatypes' own C++ code).
bool pure_to(const Cell* args);

}  // namespace kiv::interpreter::pure::callouts
