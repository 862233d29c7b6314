#include "evaluator/pure_callouts.h"

#include "datatypes/call_layout.h"
#include "datatypes/function.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"

namespace kiv::interpreter::pure::callouts {

using namespace detail;
using namespace spec;

namespace {

// A callable whose one argument is evaluated and (when `open`) takes every
// type, without refinements: its call reads exactly one expression and
// raises nothing before its entry runs. (A run holds plain values of the
// types up to TYPE_EVENT.) An answer in place is given only for the types
// the layout accepts: its argument need not be open.
Test one_open_argument(const Cell& fn, Test test, bool open = true) {
    const Off spec = built_typed_spec(&fn);
    if (!spec) return TEST_UNBUILT;
    const SpecHeader* hp = spec_header(spec);
    if (hp->fixed != 1 || hp->refinements != 0) return TEST_NOT_COVERED;
    const SpecEntry* e = entry_at(spec, 0);
    if ((e->kind_mode & MODE_MASK) != MODE_EVAL) return TEST_NOT_COVERED;
    for (uint32_t t = TYPE_NONE; open && t <= TYPE_EVENT; ++t)
        if (is_plain(t) && !accepts(*e, t)) return TEST_NOT_COVERED;
    return test;
}

}  // namespace

Test test_of(const Cell& fn, uint32_t* type) {
    if (fn.type() == TYPE_NATIVE) {
        if (fn.w1 != natives::N_NOT) return TEST_NOT_COVERED;
        *type = 0;
        return one_open_argument(fn, TEST_NOT);
    }
    if (fn.type() != TYPE_ROUTINE) return TEST_NOT_COVERED;
    const uint32_t id = routine::code_of(&fn);
    if (const uint32_t tested = routine::tests_of(id)) {
        *type = tested;
        return one_open_argument(fn, TEST_TYPE);
    }
    if (!routine::answer_of(id)) return TEST_NOT_COVERED;
    *type = id;
    return one_open_argument(fn, TEST_ANSWER, false);
}

}  // namespace kiv::interpreter::pure::callouts
