#include "library/evaluation_kernels.h"

#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "evaluator/natives_impl.h"
#include "runtime/stack.h"

namespace kiv::library::evaluation_kernels {

namespace {

using routine::arg;
using routine::result;

// attempt-code code safer: the block's value as try gives it (try/all when
// `safer` is true), or none when that value is an error!, as attempt's
// `unless error? set/any 'code try code [get/any 'code]` gives it.
template <class A>
Unwind attempt_code(A a) {
    Cell* saved = stack::top;
    const bool all = logic::is_true(&arg<"safer">(a));
    // The block in the argument base, which receives try's result.
    if (Unwind code = natives::attempt_block(all)) return code;
    if (result(a).type() == TYPE_ERROR) result(a) = none::cell();
    stack::top = saved;
    return UNWIND_NONE;
}

const routine::Row ROWS[] = {
    KIV_ROUTINE("attempt-code", "[code [block!] safer [logic! none!] return: [any-type!]]", attempt_code),
};

}  // namespace

const routine::Table TABLE = routine::table("evaluation-kernels", ROWS, false);

}  // namespace kiv::library::evaluation_kernels
