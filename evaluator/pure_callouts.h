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

}  // namespace kiv::interpreter::pure::callouts
