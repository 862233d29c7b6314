#include "evaluator/pure_callouts.h"

#include "datatypes/actions.h"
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

// Values whose actions are the datatypes' own C++ code (no object, port,
// error or other value that may carry Kiv code or outside state).
constexpr uint64_t type_bits(std::initializer_list<uint32_t> types) {
    uint64_t m = 0;
    for (uint32_t t : types) m |= uint64_t(1) << t;
    return m;
}
const uint64_t SIMPLE_TYPES = type_bits({
    TYPE_NONE, TYPE_LOGIC, TYPE_BLOCK, TYPE_PAREN, TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_CHAR,
    TYPE_INTEGER, TYPE_FLOAT, TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT,
    TYPE_ISSUE, TYPE_BITSET, TYPE_TYPESET, TYPE_PAIR, TYPE_PERCENT, TYPE_TUPLE, TYPE_MAP, TYPE_BINARY,
    TYPE_TIME, TYPE_TAG, TYPE_EMAIL, TYPE_DATE, TYPE_MONEY, TYPE_POINT2D, TYPE_POINT3D, TYPE_DATATYPE,
});

namespace {
bool pure_native_id(uint32_t id) {
    switch (id) {
    case natives::N_MAX: case natives::N_MIN: case natives::N_NEGATIVE_Q: case natives::N_POSITIVE_Q:
    case natives::N_ZERO_Q: case natives::N_SIGN_Q: case natives::N_NAN_Q: case natives::N_SHIFT:
    case natives::N_SINE: case natives::N_COSINE: case natives::N_TANGENT: case natives::N_ARCSINE:
    case natives::N_ARCCOSINE: case natives::N_ARCTANGENT: case natives::N_ARCTANGENT2:
    case natives::N_LOG_2: case natives::N_LOG_10: case natives::N_LOG_E: case natives::N_EXP:
    case natives::N_UNION: case natives::N_INTERSECT: case natives::N_UNIQUE: case natives::N_DIFFERENCE:
    case natives::N_EXCLUDE: case natives::N_AS_PAIR: case natives::N_TRANSCODE:
        return true;
    default:
        return false;
    }
}
bool pure_action_slot(uint32_t slot) {
    switch (slot) {
    case ACT_REMAINDER: case ACT_POWER: case ACT_ROUND: case ACT_EVEN_Q: case ACT_ODD_Q:
    case ACT_AND_T: case ACT_OR_T: case ACT_XOR_T: case ACT_COMPLEMENT: case ACT_AT: case ACT_SKIP:
    case ACT_COPY: case ACT_FIND: case ACT_SELECT: case ACT_FORM: case ACT_MOLD: case ACT_MAKE: case ACT_TO:
    case ACT_RANDOM:
        return true;
    default:
        return false;
    }
}
}  // namespace

bool pure_to(const Cell* args) {
    return args[0].type() == TYPE_DATATYPE && args[0].w1 < 64 && (SIMPLE_TYPES >> args[0].w1 & 1);
}

bool pure_make(const Cell* args) {
    // A number made from a number of the prototype's type (`make r 0`):
    // the datatype's own conversion.
    const auto number = [](uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; };
    if (number(args[0].type())) return number(args[1].type());
    if (args[0].type() != TYPE_DATATYPE) return false;
    switch (args[0].w1) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_STRING: case TYPE_BINARY: case TYPE_BITSET:
        return args[1].type() == TYPE_INTEGER;
    case TYPE_MAP:
        return args[1].type() == TYPE_INTEGER || args[1].type() == TYPE_BLOCK;
    default:
        return false;
    }
}

int pure_native(const Cell& fn, uint64_t accept[MAX_PURE_ARGS]) {
    if (fn.type() == TYPE_NATIVE ? !pure_native_id(fn.w1) : fn.type() != TYPE_ACTION || !pure_action_slot(fn.w1))
        return 0;
    const int argc = argument_types(fn, accept);
    // random of a number or a char only: of a series it shuffles it in place
    if (argc > 0 && fn.type() == TYPE_ACTION && fn.w1 == ACT_RANDOM)
        accept[0] &= type_bits({TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT, TYPE_CHAR, TYPE_LOGIC});
    return argc;
}

int changed_arguments(const Cell& fn) {
    switch (fn.type()) {
    case TYPE_ACTION:
        switch (fn.w1) {
        case ACT_INSERT: case ACT_REMOVE: case ACT_REVERSE: case ACT_CLEAR: case ACT_CHANGE: case ACT_POKE:
        case ACT_TAKE: case ACT_APPEND: case ACT_TRIM: case ACT_SORT:
            return 1;
        case ACT_SWAP:
            return 2;
        default:
            return pure_action_slot(fn.w1) ? 0 : -1;
        }
    case TYPE_NATIVE:
        if (fn.w1 == natives::N_UPPERCASE || fn.w1 == natives::N_LOWERCASE) return 1;
        return pure_native_id(fn.w1) ? 0 : -1;
    case TYPE_ROUTINE:
        switch (routine::effects_of(routine::code_of(&fn))) {
        case routine::EFFECTS_NONE: return 0;
        case routine::EFFECTS_FIRST: return 1;
        default: return -1;
        }
    default:
        return -1;
    }
}

int argument_types(const Cell& fn, uint64_t accept[MAX_PURE_ARGS]) {
    if (fn.type() != TYPE_NATIVE && fn.type() != TYPE_ACTION) return 0;
    const Off spec = built_typed_spec(&fn);
    if (!spec) return -1;
    const SpecHeader* hp = spec_header(spec);
    if (hp->fixed == 0 || hp->fixed > MAX_PURE_ARGS) return 0;
    for (uint32_t i = 0; i < hp->fixed; ++i) {
        const SpecEntry* e = entry_at(spec, i);
        if ((e->kind_mode & MODE_MASK) != MODE_EVAL) return 0;
        accept[i] = 0;
        for (uint32_t t = 0; t < 64; ++t)
            if ((SIMPLE_TYPES >> t & 1) && accepts(*e, t)) accept[i] |= uint64_t(1) << t;
    }
    return int(hp->fixed);
}

}  // namespace kiv::interpreter::pure::callouts
