// Compact forms of function bodies: which calls run them, that an abandoned
// run gives the interpreter's own result, and that a form follows changes
// made between runs. The script test evaluation/pure-calls.kiv compares
// many more bodies against the interpreter's ordinary path.
#include "evaluator/pure_calls.h"

#include <string>

#include "interp_support.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace kiv::test {
namespace {

class PureCallsTest : public InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        // (the forms of earlier tests' functions would fill the table and
        // empty it part-way through this one's counts)
        interpreter::pure::forget_forms();
        // Operators made from the natives and actions the kernel computes
        // (the shared set-up makes some of them from test routines).
        set_global("<", make_op(global_value("lesser?")));
        set_global("=", make_op(global_value("equal?")));
        set_global("+", make_op(global_value("add")));
        set_global("-", make_op(global_value("subtract")));
        set_global("*", make_op(global_value("multiply")));
    }
    // Defines a function! under a global word, its next call from the
    // interpreter the one that makes its form (its code cell counts the
    // calls until then).
    static void define(const char* name, const char* spec, const char* body) {
        Cell fn = make_func(spec, body);
        function::series_cell(&fn, function::CELL_CODE)->w2 = interpreter::pure::CALLS_BEFORE_FORM - 1;
        set_global(name, fn);
    }
    // A function made from `spec` and `body`, then `call` evaluated: its
    // molded value.
    struct BodyCase {
        const char* spec;
        const char* body;
        const char* call;
        const char* value;
    };
    // The counts' change over evaluating `text`, and its molded value.
    struct Run {
        std::string value;
        uint64_t forms, runs, abandoned;
    };
    static Run run(const char* text) {
        const interpreter::pure::Counts before = interpreter::pure::counts();
        std::string v = eval_mold(text);
        const interpreter::pure::Counts after = interpreter::pure::counts();
        return Run{v, after.forms - before.forms, after.runs - before.runs,
                   after.abandoned - before.abandoned};
    }
    // Functions made afresh, each running its loop in a form of its own,
    // until they fill the table of forms and it is emptied once.
    static void flood_until_emptied() {
        const uint64_t emptied = interpreter::pure::counts().emptied;
        for (int k = 0; k < 4000 && interpreter::pure::counts().emptied == emptied; ++k) {
            set_global("fresh", make_func("n /local i s", "i: 0 s: 0 while [i < n] [s: s + i i: i + 1] s"));
            ASSERT_EQ(run("fresh 4").value, "6") << k;
        }
        ASSERT_EQ(interpreter::pure::counts().emptied, emptied + 1);
    }
};

TEST_F(PureCallsTest, RecursiveBodiesRunAsForms) {
    define("fib", "n", "either n < 2 [n] [(fib n - 1) + fib n - 2]");
    Run r = run("fib 20");
    EXPECT_EQ(r.value, "6765");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);  // the recursion runs inside the one run
    EXPECT_EQ(r.abandoned, 0u);
    // Made once: the next call checks it and runs it.
    r = run("(fib 10) + fib 11");
    EXPECT_EQ(r.value, "144");
    EXPECT_EQ(r.forms, 0u);
    EXPECT_EQ(r.runs, 2u);

    // Mutual recursion, a leaf function called from a form, if and none.
    define("even-n?", "n", "either n = 0 [true] [odd-n? n - 1]");
    define("odd-n?", "n", "either n = 0 [false] [even-n? n - 1]");
    define("sq", "n", "n * n");
    define("sum-sq", "n", "either n = 0 [0] [(sq n) + sum-sq n - 1]");
    // Functions never called before, their layouts made with the form.
    define("inc", "n", "n + 1");
    define("dec", "n", "n - 1");
    define("wave", "n", "either n = 0 [0] [(inc n) - (dec n) + wave n - 1]");
    define("clip", "n", "if 10 < n [clip n - 1]");
    const struct {
        const char* code;
        const char* value;
    } cases[] = {
        {"even-n? 10", "true"}, {"odd-n? 7", "true"}, {"sum-sq 10", "385"},
        {"clip 15", "none"},    {"wave 5", "10"},
    };
    for (const auto& c : cases) {
        r = run(c.code);
        EXPECT_EQ(r.value, c.value) << c.code;
        EXPECT_EQ(r.runs, 1u) << c.code;
        EXPECT_EQ(r.abandoned, 0u) << c.code;
    }
    // A body that calls nothing keeps its form for its callers only.
    EXPECT_EQ(run("sq 7").runs, 0u);
}

TEST_F(PureCallsTest, TestsAndReadersOfBlocksRunInTheForm) {
    // `not` of a reader's value as a condition, a reader whose argument's
    // type the form checks: the whole recursion is one run.
    define("head-of", "s [block!]", "pick s 1");
    define("nodes", "t", "either not head-of t [1] [1 + (nodes head-of t) + nodes pick t 2]");
    Run r = run("nodes [[[] []] [[] []]]");
    EXPECT_EQ(r.value, "7");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    // A reader given another type: the run is abandoned, the interpreter
    // evaluates the top call and its recursive call runs the form again,
    // abandoned again; the error is the interpreter's. After a third
    // abandoned run the function keeps no form.
    r = run("nodes [1 2]");
    EXPECT_EQ(r.runs, 2u);
    EXPECT_EQ(r.abandoned, 2u);
    eval_error("nodes [1 2]", "script", "expect-arg");
    r = run("nodes [[] []]");
    EXPECT_EQ(r.value, "3");
    EXPECT_EQ(r.runs, 0u);
}

TEST_F(PureCallsTest, FormsAreMadeAfterSeveralCalls) {
    // Functions made and called once or twice (closures in a loop) are not
    // worth a form.
    set_global("tri", make_func("n", "either n = 0 [0] [n + tri n - 1]"));
    Run r;
    for (uint32_t i = 1; i < interpreter::pure::CALLS_BEFORE_FORM; ++i) {
        r = run("tri 0");
        EXPECT_EQ(r.value, "0");
        EXPECT_EQ(r.forms, 0u);
    }
    r = run("tri 0");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);
    // Calls within the recursion count too: the first levels are the
    // interpreter's, the rest runs of the form.
    set_global("tri2", make_func("n", "either n = 0 [0] [n + tri2 n - 1]"));
    r = run("tri2 100");
    EXPECT_EQ(r.value, "5050");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);
}

TEST_F(PureCallsTest, LoopsRunAsFormsAndHaltAtARequest) {
    // A body with a loop at its top level is given its form at its first
    // call; its locals live in the run's own slots.
    Cell fn = make_func("n /local i s", "i: 0 s: 0 while [i < n] [s: s + i i: i + 1] s");
    set_global("count-to", fn);
    Run r = run("count-to 100");
    EXPECT_EQ(r.value, "4950");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    // A halt request: the run is abandoned at the loop and the interpreter
    // halts at its first pass (the console's halt thrown).
    interpreter::interrupt_requested = 1;
    r = run("catch/name [count-to 100] 'console");
    EXPECT_EQ(r.value, "halt-request");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 1u);
    EXPECT_EQ(interpreter::interrupt_requested, 0);
    EXPECT_EQ(run("count-to 10").value, "45");
}

TEST_F(PureCallsTest, BreakLeavesItsLoopInTheForm) {
    // Each body has a loop at its top level (its form made at its first
    // call): a break leaves the innermost loop with unset as its value,
    // from any depth of its pass (conditionals, all) where nothing of the
    // pass waits on the stack.
    set_global(">", make_op(global_value("greater?")));
    set_global(">=", make_op(global_value("greater-or-equal?")));
    const BodyCase cases[] = {
        {"n /local i s", "i: 0 s: 0 while [i < n] [i: i + 1 if i > 10 [break] s: s + i] s", "100", "55"},
        {"n /local s i", "s: 0 repeat i n [if i = 5 [break] s: s + i] s", "10", "10"},
        {"n /local s", "s: 0 loop n [s: s + 1 if s = 3 [break] s] s", "10", "3"},
        {"b /local s x", "s: 0 foreach x b [if x < 0 [break] s: s + x] s", "[1 2 3 -1 5]", "6"},
        {"n /local i", "i: 0 forever [i: i + 1 if i >= n [break]] i", "7", "7"},
        {"n /local i", "i: 0 until [i: i + 1 either i = 3 [break] [i > n]] i", "10", "3"},
        {"n /local s i j", "s: 0 repeat i n [repeat j n [if j > i [break] s: s + j] if i > 6 [break]] s", "10", "84"},
        {"n /local s i", "s: 0 repeat i n [all [i > 2 i < 6 (s: s + i) i = 4 break]] s", "10", "7"},
        {"b /local x", "foreach x b [if x = 2 [break] x]", "[1 2 3]", "#(unset)"},
        {"n", "loop n [break]", "4", "#(unset)"},
        {"n", "forever [n: n - 1 if n < 0 [break]]", "5", "#(unset)"},
    };
    for (const auto& c : cases) {
        set_global("f", make_func(c.spec, c.body));
        const Run r = run((std::string("mold/all f ") + c.call).c_str());
        EXPECT_EQ(r.value, std::string("\"") + c.value + "\"") << c.body;
        EXPECT_EQ(r.forms, 1u) << c.body;
        EXPECT_EQ(r.runs, 1u) << c.body;
        EXPECT_EQ(r.abandoned, 0u) << c.body;
    }
    // A break in an operator's right operand leaves the left one unused:
    // the interpreter checks that value before it evaluates the operand
    // (a value the operator refuses is its error, not the break), so the
    // form leaves such a loop to it (the script tests compare the errors).
    set_global("f", make_func("n /local s i", "s: 0 repeat i n [s: s + (either i > 3 [break] [i])] s"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run("f 10").value, "6");
    // A break with no loop of its own body leaves the caller's loop: the
    // function holding it has no form, so no run of the caller's form
    // ends; nor for one in a while's condition (an error).
    set_global("leave", make_func("", "break"));
    set_global("f", make_func("n /local s", "s: 0 repeat i n [s: s + i if i = 3 [leave]] s"));
    Run r = run("f 10");
    EXPECT_EQ(r.value, "6");
    EXPECT_EQ(r.runs, r.abandoned);
    set_global("f", make_func("n", "while [break] [n]"));
    r = run("f 1");
    EXPECT_NE(r.value.find("WHILE condition"), std::string::npos) << r.value;
    EXPECT_EQ(r.runs, 0u);
}

TEST_F(PureCallsTest, ReturnLeavesItsFunctionInTheForm) {
    // return and exit from any depth of a body (a loop's pass, a branch, an
    // all chain, an operand): the function's result, in the one run of the
    // caller's form; a return in a called function leaves that function only.
    set_global(">", make_op(global_value("greater?")));
    set_global("inner", make_func("n /local i", "repeat i 10 [if i > n [return i * 100]] 0"));
    set_global("g", make_func("n /local x i", "x: none repeat i 1 [x: f n] x"));
    const BodyCase cases[] = {
        {"n /local i", "i: 0 while [true] [i: i + 1 if i > n [return i]] 0", "g 7", "8"},
        {"b /local x", "foreach x b [if x < 0 [return x]] none", "g [1 2 -3 4]", "-3"},
        {"n", "if n < 0 [return 7] n * 2", "g -1", "7"},
        {"n", "all [n > 1 return n + 1] 99", "g 3", "4"},
        {"n /local s", "s: (inner n) + 1 s", "g 3", "401"},
        {"n /local i j", "repeat i n [repeat j n [if i * j > 6 [return reduce [i j]]]] none", "g 5", "[2 4]"},
        {"n /local i", "repeat i n [if i > 1 [exit]] n", "f 5", "#(unset)"},
    };
    for (const auto& c : cases) {
        set_global("f", make_func(c.spec, c.body));
        // The first call builds the layouts the caller's form needs.
        const std::string code = std::string("mold/all ") + c.call;
        const Run first = run(code.c_str());
        const Run r = run(code.c_str());
        EXPECT_EQ(first.value, r.value) << c.body;
        EXPECT_EQ(r.value, std::string("\"") + c.value + "\"") << c.body;
        EXPECT_GE(first.forms + r.forms, 1u) << c.body;
        EXPECT_EQ(r.runs, 1u) << c.body;
        EXPECT_EQ(r.abandoned, 0u) << c.body;
    }
    // A return in a loop's own form (no function of its own there) is left
    // to the interpreter, which leaves the function.
    set_global("f", make_func("n", "g: n loop 3 [g: g + 1 if g > 5 [return g]] 0"));
    const Run r = run("f 4");
    EXPECT_EQ(r.value, "6");
}

TEST_F(PureCallsTest, ParenIndexesOfSetPathsRunInTheForm) {
    // The index a paren gives is taken after the value, as the
    // interpreter takes it (here the paren's set-word shows the order).
    set_global("f", make_func("b /local i k", "i: 1 repeat k 2 [b/(i: i + 1): i] b"));
    const Run r = run("f copy [0 0 0 0]");
    EXPECT_EQ(r.value, "[0 1 2 0]");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
}

TEST_F(PureCallsTest, ManyCopiesOfAFunctionKeepTheTableOfFormsSmall) {
    // Objects made from one prototype each carry copies of its functions,
    // and each copy gets a form: the table of forms is emptied long before
    // it holds thousands of them, and a form dropped so is made again.
    Cell first = make_func("n /local i s", "i: 0 s: 0 while [i < n] [s: s + i i: i + 1] s");
    set_global("copy-0", first);
    Run r = run("copy-0 10");
    EXPECT_EQ(r.value, "45");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(run("copy-0 10").forms, 0u);  // kept while the table is small
    for (int k = 1; k <= 600; ++k) {
        set_global("copy-k", make_func("n /local i s", "i: 0 s: 0 while [i < n] [s: s + i i: i + 1] s"));
        ASSERT_EQ(run("copy-k 4").value, "6") << k;
    }
    r = run("copy-0 20");
    EXPECT_EQ(r.value, "190");
    EXPECT_EQ(r.forms, 1u);  // its form went with an emptied table
    EXPECT_EQ(r.abandoned, 0u);
}

TEST_F(PureCallsTest, AChurningTableLeavesFunctionsUsedOnceToTheInterpreter) {
    // Three hundred functions, each made by `func` from a body of its own,
    // called in turn: sweeps give each a form, used once before an
    // emptying drops it. Later sweeps leave them to the interpreter rather
    // than make every form again.
    eval_text("twice: func [x] [x * 2]");
    eval_text("fns: copy [] repeat i 300 [append fns func [] compose [append copy \"n\" twice (i)]]");
    eval_text("s: 0");
    const uint64_t emptied = interpreter::pure::counts().emptied;
    const uint64_t made = interpreter::pure::counts().forms;
    eval_text("loop 24 [foreach f fns [s: s + length? f]]");
    EXPECT_EQ(eval_mold("s"), "27528");
    EXPECT_GT(interpreter::pure::counts().emptied, emptied + 1);
    EXPECT_LT(interpreter::pure::counts().forms - made, 2u * 300u);
    // A function used again and again is given its form again: the first,
    // called more often than its refusals last.
    eval_text("f1: pick fns 1 f2: pick fns 2");
    for (int k = 0; k < 80; ++k) ASSERT_EQ(run("length? f1").value, "2") << k;
    EXPECT_EQ(eval_mold("f1"), "\"n2\"");
    // A function changed while refused is evaluated as it now stands.
    eval_text("change pick reflect :f2 'body 3 \"m\"");
    EXPECT_EQ(eval_mold("f2"), "\"m4\"");
    eval_text("s: 0 foreach f fns [s: s + length? f]");
    EXPECT_EQ(eval_mold("s"), "1147");
}

TEST_F(PureCallsTest, AbandonedRunsGiveTheInterpretersResult) {
    // Overflow into a float is computed by the form as the kernels compute it.
    define("pow2", "e", "either e = 0 [1] [2 * pow2 e - 1]");
    Run r = run("pow2 31");
    EXPECT_EQ(r.value, "2147483648.0");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    // A value the form does not compute at the bottom of the recursion:
    // the run is abandoned, the interpreter evaluates the top call and its
    // callee runs the form, abandoned again, until the function was
    // abandoned three times and keeps no form: the interpreter runs it from
    // then on.
    define("powp", "e", "either e = 0 [1%] [2 * powp e - 1]");
    r = run("powp 5");
    EXPECT_EQ(r.value, "0.32");
    EXPECT_EQ(r.runs, 3u);
    EXPECT_EQ(r.abandoned, 3u);
    r = run("powp 5");
    EXPECT_EQ(r.value, "0.32");
    EXPECT_EQ(r.runs, 0u);
    // One abandoned run leaves the form in use.
    define("powq", "e x", "either e = 0 [x] [2 * powq e - 1 x]");
    r = run("powq 1 1%");
    EXPECT_EQ(r.value, "0.02");
    EXPECT_EQ(r.abandoned, 1u);
    r = run("powq 4 1");
    EXPECT_EQ(r.value, "16");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);

    // Floats are computed by the form, as the actions compute them.
    define("fact", "n", "either n < 2 [1] [n * fact n - 1]");
    r = run("fact 5.0");
    EXPECT_EQ(r.value, "120.0");
    EXPECT_EQ(r.abandoned, 0u);
    // Values the form does not compute: each level's run is abandoned
    // until the function keeps no form.
    r = run("fact 500%");
    EXPECT_EQ(r.value, "12000%");
    EXPECT_EQ(r.abandoned, 3u);
    r = run("fact 10");
    EXPECT_EQ(r.value, "3628800");
    EXPECT_EQ(r.runs, 0u);

    // The error is the interpreter's, not a stray one from the form.
    define("fact2", "n", "either n < 2 [1] [n * fact2 n - 1]");
    eval_error("fact2 \"a\"", "script", "invalid-compare");
    EXPECT_EQ(run("fact2 5").value, "120");
}

TEST_F(PureCallsTest, DepthBeyondTheFormsLimitIsTheInterpreters) {
    // A recursion deeper than a run may go is abandoned and evaluated by
    // the interpreter, which raises its own overflow or completes. Its
    // calls run the form again from their depth, until three runs were
    // abandoned.
    define("forever", "n", "forever n + 1");
    const interpreter::pure::Counts before = interpreter::pure::counts();
    eval_error("forever 0", "internal", "stack-overflow");
    EXPECT_EQ(interpreter::pure::counts().abandoned - before.abandoned, 3u);
    define("down", "n", "either n = 0 [0] [down n - 1]");
    define("down2", "n", "either n = 0 [0] [down2 n - 1]");
    EXPECT_EQ(run("down 150").abandoned, 0u);
    Run r = run("down2 1500");
    EXPECT_EQ(r.value, "0");
    EXPECT_EQ(r.abandoned, 3u);
    EXPECT_EQ(r.value, run("down2 1500").value);
}

TEST_F(PureCallsTest, FormsFollowChangesBetweenRuns) {
    // A data word is read when the run reaches it.
    eval_text("k: 10");
    define("addk", "n", "either n = 0 [k] [1 + addk n - 1]");
    EXPECT_EQ(run("addk 3").value, "13");
    eval_text("k: 20");
    Run r = run("addk 3");
    EXPECT_EQ(r.value, "23");
    EXPECT_EQ(r.forms, 0u);
    // A data word that comes to hold a function: the runs are abandoned and
    // the interpreter calls it.
    define("ten", "", "10");
    eval_text("k: :ten");
    r = run("addk 3");
    EXPECT_EQ(r.value, "13");
    EXPECT_EQ(r.abandoned, 3u);
    eval_text("k: 30");
    EXPECT_EQ(run("addk 3").value, "33");

    // The body changed in place: the form is made again.
    define("last", "n", "either n = 0 [100] [last n - 1]");
    EXPECT_EQ(run("last 3").value, "100");
    const Cell last = global_value("last");
    Cell body = function::body_of(&last);
    block::cells_at(block::cells_at(&body, 4), 0)->w2 = 200;
    r = run("last 3");
    EXPECT_EQ(r.value, "200");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.runs, 1u);

    // A callee redefined: the caller's form calls the new one.
    define("step", "n", "n - 1");
    define("count", "n", "either n = 0 [0] [1 + count step n]");
    EXPECT_EQ(run("count 5").value, "5");
    define("step", "n", "n - 5");
    r = run("count 10");
    EXPECT_EQ(r.value, "2");
    EXPECT_EQ(r.abandoned, 0u);

    // A callee made anew before every call: after a few forms made again,
    // the caller keeps none (making them would cost more than it saves).
    define("apply-step", "n", "either n = 0 [0] [1 + apply-step step n]");
    uint64_t runs = 0;
    for (int i = 1; i <= 8; ++i) {
        define("step", "n", "n - 1");
        r = run("apply-step 3");
        EXPECT_EQ(r.value, "3");
        runs += r.runs;
    }
    EXPECT_EQ(runs, 5u);  // the first form and four made again
    EXPECT_EQ(run("apply-step 3").runs, 0u);

    // An operator rebound to one the kernel does not compute: no form.
    set_global("*", make_op(make_routine("a b", interp_detail::lt, "test-lt-as-times")));
    define("twice", "n", "either n = 0 [1] [n * twice n - 1]");
    r = run("twice 3");
    EXPECT_EQ(r.runs, 0u);
    EXPECT_EQ(r.value, "false");  // 3 < (2 < (1 < 1)), a logic! read as 0
}

TEST_F(PureCallsTest, ReduceOfLiteralBlocksRunsInForms) {
    // The run makes each new block itself, at its number of values, and
    // the blocks it made survive collections made while it runs.
    define("tree", "d", "either d = 0 [reduce [0 0]] [d: d - 1 reduce [tree d tree d]]");
    Run r = run("length? mold tree 3");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_EQ(eval_mold("tree 1"), "[[0 0] [0 0]]");
    define("pairs", "n", "either n = 0 [reduce []] [reduce [n 1.5 reduce [n * 2] pairs n - 1]]");
    r = run("pairs 2");
    EXPECT_EQ(r.value, "[2 1.5 [4] [1 1.5 [2] []]]");
    EXPECT_EQ(r.abandoned, 0u);
    // Enough blocks to fill the memory's frames (in the build that collects
    // at every allocation, each block collects: fewer).
#ifdef KIV_GC_TORTURE
    const char* many = "length? mold tree 8";
    const char* many_length = "2045";
#else
    const char* many = "length? mold tree 15";
    const char* many_length = "262141";
#endif
    const uint32_t cycles = collector::cycle_count();
    r = run(many);
    EXPECT_EQ(r.value, many_length);
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_GT(collector::cycle_count(), cycles);
    // An error inside the block: the interpreter's, from its reduce.
    define("bad", "n", "either n = 0 [reduce [n + \"a\"]] [reduce [bad n - 1]]");
    eval_error("bad 2", "script", "invalid-type");
    // A run that wrote a global word before a block that needs a collection
    // is abandoned (its log notes cells by address), and the interpreter's
    // result is the same.
    eval_text("hits: 0");
    define("counted", "d", "hits: hits + 1 either d = 0 [reduce [d]] [d: d - 1 reduce [counted d counted d]]");
    EXPECT_EQ(run("counted 2").value, "[[[0] [0]] [[0] [0]]]");
    EXPECT_EQ(eval_mold("hits"), "7");
}

TEST_F(PureCallsTest, ObjectFieldsAreReadAndWrittenInForms) {
    eval_text("o: make object! [x: 1 y: 0] objs: reduce [make o [] make o [] make o []]");
    define("bump", "n /local a", "foreach a objs [a/x: a/x + n a/y: a/y + 1] n");
    Run r = run("bump 2");
    EXPECT_EQ(r.value, "2");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_EQ(eval_mold("reduce [objs/1/x objs/3/x objs/3/y]"), "[3 3 1]");
    // A field the operator refuses on the last object: the run is abandoned
    // after its writes to the first two, which are put back; the
    // interpreter's own writes and error remain.
    eval_text("objs/3/x: \"s\"");
    const interpreter::pure::Counts before = interpreter::pure::counts();
    eval_error("bump 1", "script", "expect-arg");
    EXPECT_EQ(interpreter::pure::counts().abandoned - before.abandoned, 1u);
    EXPECT_EQ(eval_mold("reduce [objs/1/x objs/2/x objs/1/y objs/3/y]"), "[4 4 2 1]");
    // An object with a change hook: its fields are written by the
    // interpreter, which runs the hook (the run of the function's form is
    // abandoned, then that of the loop's own form, made at its second run).
    eval_text("hooked: 0 objs/3: make o [on-change*: func [w o n] [hooked: hooked + 1]]");
    EXPECT_EQ(run("bump 1").abandoned, 2u);
    EXPECT_EQ(eval_mold("reduce [objs/1/x objs/3/x hooked]"), "[5 2 2]");

    // Loops in a body that has no form of its own (reduce/into) run as loop
    // forms in the function's frame: repeat with pick, and foreach.
    eval_text("objs: reduce [make o [] make o [y: 2] make o [y: 3]]");
    eval_text("double: func [n /local a r i] [r: reduce/into [n] copy [] repeat i 3 [a: pick objs i a/y: a/y * n] r]");
    eval_text("double 1 double 1");  // the loop's form is made at its second run
    r = run("double 2");
    EXPECT_EQ(r.value, "[2]");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_EQ(eval_mold("reduce [objs/1/y objs/2/y objs/3/y]"), "[0 4 6]");
    // A global data word rebound between runs is read anew.
    eval_text("objs: reduce [make o [y: 5]]");
    eval_text("double: func [n /local a r i] [r: reduce/into [n] copy [] repeat i length? objs [a: pick objs i a/y: a/y * n] r]");
    eval_text("double 1 double 1");
    EXPECT_EQ(run("double 3").runs, 1u);
    eval_text("objs: reduce [make o [y: 7] make o [y: 1.5]]");
    r = run("double 2");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(eval_mold("reduce [objs/1/y objs/2/y]"), "[14 3.0]");

    // A field that holds a function: the path is a method call, each
    // object's own function called in the form. (`idle` over two objects
    // whose done? has the argument block given, calling it by the path given.)
    const auto idle = [&](const std::string& spec, const std::string& call) {
        eval_text(("t: make object! [w: 0 done?: func " + spec + " [w = 0]] ts: reduce [make t [] make t [w: 1]]").c_str());
        eval_text(("idle: func [/local x n r] [n: 0 r: reduce [n] foreach x ts [n: n + 0 if " + call +
                   " [n: n + 1]] n]")
                      .c_str());
        eval_text("idle idle");
        return run("idle");
    };
    r = idle("[]", "x/done?");
    EXPECT_EQ(r.value, "1");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    // The field holding data: the run is abandoned, the interpreter's value.
    eval_text("ts/2/done?: 0");
    r = run("idle");
    EXPECT_EQ(r.value, "2");
    EXPECT_EQ(r.abandoned, 1u);
    // A refinement through the method: its flag passed as a call passes it.
    r = idle("[/x]", "x/done?/x");
    EXPECT_EQ(r.value, "1");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
}

TEST_F(PureCallsTest, MapWritesRunInFormsAndAreTakenBackWhenAbandoned) {
    // (A torture build owes a collection at every allocation: a run that
    // adds a key after a write it noted is given up there. The runs are
    // counted without it.)
    const bool torture = memory::torture_on;
    memory::torture_on = false;
    // Counting into a map: keys it holds updated in place, new keys added,
    // by set-path and by put, in one run.
    eval_text("m: make map! [\"a\" 5]");
    define("tally", "ks /local n k",
           "foreach k ks [either n: select m k [m/:k: n + 1] [m/:k: 1]] put m 'seen n");
    Run r = run("tally [\"a\" \"b\" \"a\" \"c\" \"b\"]");
    EXPECT_EQ(r.value, "1");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_EQ(eval_mold("m"), "#[\n    \"a\" 7\n    \"b\" 2\n    \"c\" 1\n    seen: 1\n]");
    // A key no map takes after new keys and updates: the run is given up,
    // the new keys taken out of the map and the values put back; the
    // interpreter's own writes and error remain.
    const interpreter::pure::Counts before = interpreter::pure::counts();
    eval_error("tally [\"d\" \"a\" [1] \"e\"]", "script", "invalid-path");
    EXPECT_EQ(interpreter::pure::counts().abandoned - before.abandoned, 1u);
    EXPECT_EQ(eval_mold("reduce [select m \"a\" select m \"d\" select m \"e\"]"), "[8 1 none]");
    // The table knows no key taken back: a later new key is found.
    eval_text("put m \"e\" 3");
    EXPECT_EQ(eval_mold("m"),
              "#[\n    \"a\" 8\n    \"b\" 2\n    \"c\" 1\n    seen: 1\n    \"d\" 1\n    \"e\" 3\n]");
    // A key named by a word in the path of a map (`m/total`), read and
    // stored in the form; a new key and one the map holds.
    define("bump", "m /local k", "loop 2 [m/total: 1 + any [m/total 0] k: \"e\" m/:k: m/:k * 2] m/total");
    r = run("bump m");
    EXPECT_EQ(r.value, "2");
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    EXPECT_EQ(run("bump m").value, "4");
    EXPECT_EQ(eval_mold("reduce [select m 'total select m \"e\"]"), "[4 48]");
    memory::torture_on = torture;
}

TEST_F(PureCallsTest, OneFormServesTheCopiesOfAPrototypesMethods) {
    // Five hundred objects made from one prototype, each with its own copy
    // of the methods: a loop calling them through paths makes one form per
    // method (and its own), not one per copy, and writes each object.
    eval_text("proto: make object! [w: 0 d: 0 step: func [a] [w: w - a d: d + a done?] done?: func [] [w < 1]]");
    eval_text("objs: copy [] repeat i 500 [append objs make proto [w: i]]");
    eval_text("sweep: func [/local t n] [n: 0 foreach t objs [unless t/step 3 [n: n + 1]] n]");
    // Each step: code run first, then `sweep`'s value, and the most forms
    // made and runs abandoned.
    struct Step {
        const char* before;
        const char* value;
        uint64_t forms, abandoned, runs;
    };
    const Step steps[] = {
        {"", "497", 3, 0, 1},
        // new copies, made after the forms: served by the same forms
        {"objs: copy [] repeat i 500 [append objs make proto [w: i * 2]]", "499", 0, 0, 1},
        // a copy whose body was changed takes a form of its own, made at
        // the next run (its layout, never needed before, is built after
        // the run abandoned at it); the interpreter, walking the loop
        // again, calls the other copies in their shared forms (a run each),
        // or gives its loop of 500 passes a form of its own at once
        {"poke reflect get in objs/7 'done? 'body 3 1000", "496", 2, 1, 501},
        {"", "495", 1, 0, 1},
        {"", "493", 0, 0, 1},
    };
    for (const Step& step : steps) {
        const uint64_t emptied = interpreter::pure::counts().emptied;
        eval_text(step.before);
        const Run r = run("sweep");
        EXPECT_EQ(r.value, step.value) << step.before;
        // (the table of forms, shared with the earlier tests of this
        // process, may fill up and be emptied during a step: the three
        // forms are then made again)
        const bool remade = interpreter::pure::counts().emptied != emptied;
        EXPECT_LE(r.forms, step.forms + (remade ? 3 : 0)) << step.before;
        EXPECT_LE(r.abandoned, step.abandoned) << step.before;
        EXPECT_GE(r.runs, 1u) << step.before;
        EXPECT_LE(r.runs, step.runs) << step.before;
    }
    EXPECT_EQ(eval_mold("reduce [objs/1/w objs/1/d objs/500/w objs/500/d]"), "[-10 12 988 12]");
}

TEST_F(PureCallsTest, ARecursionOverATreeOfCopiesRunsWholeInTheSharedForms) {
    // A tree of 9,841 objects made from one prototype, each with its own
    // copies of the methods, never called before: the first call meets a
    // copy whose layout is not built at each object. Nothing may be built
    // during a run, but each copy is linked to the layout its shared
    // argument block already has, so the call runs whole in the shared
    // form (one run), not given up at each new copy. (The counts depend
    // on when collections come: a layout is linked only within the
    // collection cycle it was built in. A collection at every allocation
    // is left off for this test.)
    struct TortureOff {
        bool saved = memory::torture_on;
        TortureOff() { memory::torture_on = false; }
        ~TortureOff() { memory::torture_on = saved; }
    } torture_off;
    eval_text("node: make object! [v: 0 kids: none "
              "scale: func [k] [v: remainder v * k 1000 foreach c kids [c/scale k]] "
              "total: func [/local s] [s: v foreach c kids [s: s + c/total] s]]");
    eval_text("grow: func [d /local n] [n: make node [v: d kids: make block! 3] "
              "if d > 0 [loop 3 [append n/kids grow d - 1]] n]");
    eval_text("root: grow 8");
    const Run first = run("root/scale 3");
    EXPECT_EQ(first.runs, 1u);
    EXPECT_EQ(first.abandoned, 0u);
    // A loop of calls writing 9,841 fields each.
    eval_text("scale-all: func [] [loop 40 [root/scale 3]]");
    const Run r = run("scale-all root/total");
    // Level d holds 3^(8 - d) objects whose field started at d.
    int64_t expected = 0, count = 1;
    for (int d = 8; d >= 0; --d, count *= 3) {
        int64_t v = d;
        for (int i = 0; i < 41; ++i) v = v * 3 % 1000;
        expected += count * v;
    }
    EXPECT_EQ(r.value, std::to_string(expected));
    EXPECT_LE(r.runs, 2u);
    EXPECT_EQ(r.abandoned, 0u);
}

TEST_F(PureCallsTest, TheSharedFormsInUseOutliveTheTablesEmptying) {
    // The forms serving the copies of a prototype's methods, prepared since
    // the table of forms was last emptied, are kept when functions made
    // afresh fill it: the next run makes its own form again, not theirs.
    eval_text("proto: make object! [w: 0 plus: func [k] [w + k] times: func [k] [w * k]]");
    eval_text("objs: copy [] repeat i 300 [append objs make proto [w: i]]");
    eval_text("sweep: func [/local t s] [s: 0 foreach t objs [s: s + (t/plus 1) + (t/times 2)] s]");
    for (int k = 0; k < 3; ++k) ASSERT_EQ(run("sweep").value, "135750");
    EXPECT_EQ(run("sweep").forms, 0u);
    flood_until_emptied();
    const Run r = run("sweep");
    EXPECT_EQ(r.value, "135750");
    EXPECT_EQ(r.forms, 1u);
    EXPECT_EQ(r.abandoned, 0u);
    // Emptied twice with no run of theirs in between: they go too.
    flood_until_emptied();
    flood_until_emptied();
    EXPECT_EQ(run("sweep").forms, 3u);
}

TEST_F(PureCallsTest, ANoteFromAGenerationLongGoneNamesNoForm) {
    // A copy's note names its shared form by the table's generation (16
    // bits of it) and a place. A copy not called for 65,536 generations
    // holds a note whose tag is the present one's again, and whose place
    // may hold the form of another method with the same argument block,
    // prepared in this run: the note must not serve it.
    eval_text("proto: make object! [w: 5 plus: func [k] [w + k] times: func [k] [w * k]]");
    eval_text("objs: reduce [make proto [w: 2] make proto [w: 3]]");
    eval_text("ones: func [/local t s] [s: 0 foreach t objs [s: s * 100 + t/plus 1] s]");
    eval_text("both: func [/local t s] [s: 0 foreach t objs [s: s * 10000 + (100 * t/times 2) + t/plus 1] s]");
    for (int k = 0; k < 3; ++k) ASSERT_EQ(run("ones").value, "304");
    for (int k = 0; k < 65536; ++k) interpreter::pure::forget_forms();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run("both").value, "4030604") << k;
    // The same through an emptying that kept the other method's form: the
    // old note's tag is then the tag of the generation the kept forms came
    // from.
    interpreter::pure::forget_forms();
    eval_text("objs: reduce [make proto [w: 2] make proto [w: 3]]");
    ASSERT_EQ(run("ones").value, "304");
    for (int k = 0; k < 65536; ++k) interpreter::pure::forget_forms();
    eval_text("twice: func [/local t s] [s: 0 foreach t objs [s: s * 100 + t/times 2] s]");
    ASSERT_EQ(run("twice").value, "406");
    flood_until_emptied();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run("both").value, "4030604") << k;
}

TEST_F(PureCallsTest, FunctionsMadeAgainFromOneArgumentBlockNotEnteredAreNotCompiledAgain) {
    // Each call of `make-keeper` makes a function from the same argument block
    // and calls it 20 times from evaluated code; its body (an append, no
    // call, no loop) gets a form the interpreter does not enter. The first
    // such function is given one; those made after it from the same block
    // are not, and every value stays what evaluation gives.
    define("make-keeper", "n /local out k",
           "out: make block! 4 k: func [v] [append out v * 2] loop n [do [k 1]] length? out");
    Run first = run("make-keeper 20");
    EXPECT_EQ(first.value, "20");
    EXPECT_EQ(first.forms, 1u);
    Run again = run("(make-keeper 20) + (make-keeper 20) + make-keeper 3");
    EXPECT_EQ(again.value, "43");
#ifndef KIV_GC_TORTURE
    // (the note holds for one collection cycle: in the build that collects
    // at every allocation, each function is given its form again)
    EXPECT_EQ(again.forms, 0u);
#endif
}

TEST_F(PureCallsTest, ComparatorsMadeAgainFromOneArgumentBlockRunInTheirForms) {
    // A sort's comparator made afresh at each call of `by-age` (one argument
    // block): a body calling no function, whose form the interpreter does
    // not enter, but which the sort's many calls run. Each function made
    // again is still given its form at its due call and the sort's later
    // calls run it, as for the first one.
    // (`(y/age)`: a comparison of two paths alone would be answered
    // without the call, below)
    define("by-age", "b",
           "sort/compare copy b func [x y] [either x/age = y/age [y/n < x/n] [x/age < (y/age)]]");
    eval_mold("people: copy [] repeat i 200 [append people make object! [n: i age: remainder i * 7 13]]");
    const char* order = "out: copy [] foreach p by-age people [append out p/n] out";
    Run first = run(order);
    Run again = run(order);
    EXPECT_EQ(again.value, first.value);
    EXPECT_EQ(again.value.substr(0, 24), "[195 182 169 156 143 130");
    EXPECT_GE(again.forms, 1u);
    EXPECT_GE(again.runs, 1000u);  // the sort's calls, past the first 16
    EXPECT_EQ(again.abandoned, 0u);
    // The same comparison of paths alone is answered without the call
    // (interpreter::key_compare): the same order, no run of its form.
    define("by-age-keys", "b",
           "sort/compare copy b func [x y] [either x/age = y/age [y/n < x/n] [x/age < y/age]]");
    Run keys = run("out: copy [] foreach p by-age-keys people [append out p/n] out");
    EXPECT_EQ(keys.value, first.value);
    EXPECT_LE(keys.runs, 1u);  // (the foreach loop's own form)
    // So is one comparing one path, however often it is made again.
    define("by-n", "b", "sort/compare copy b func [x y] [y/n < x/n]");
    eval_mold("by-n people");
    Run quick = run("out: copy [] foreach p by-n people [append out p/n] out");
    EXPECT_EQ(quick.value.substr(0, 16), "[200 199 198 197");
    EXPECT_LE(quick.runs, 1u);  // (the foreach loop's own form)
}

TEST_F(PureCallsTest, ARepeatedComparatorKeepsTheObjectsItsLastCallMet) {
    // A sort's later calls of a comparator whose last call wrote nothing
    // keep the objects that call met; a call that writes, or one the
    // interpreter makes, leaves the next call to meet them afresh.
    eval_mold("people: copy [] repeat i 300 [append people make object! [n: i age: remainder i * 7 13]]");
    // (`(y/age)`: a comparison of two paths alone is answered without the
    // call: interpreter::key_compare)
    const char* order = "out: copy [] foreach p sort/compare copy people func [x y] "
                        "[either x/age = y/age [y/n < x/n] [x/age < (y/age)]] [append out p/n] out";
    const interpreter::pure::Counts before = interpreter::pure::counts();
    Run plain = run(order);
    const interpreter::pure::Counts after = interpreter::pure::counts();
    EXPECT_EQ(plain.value.substr(0, 20), "[299 286 273 260 247");
    EXPECT_EQ(plain.abandoned, 0u);
    EXPECT_GE(after.kept_entries - before.kept_entries, plain.runs / 2);
    // The same sort whose comparator writes a field at each call: no call
    // keeps the objects of the one before, and the order is the same.
    eval_mold("seen: make object! [count: 0]");
    const char* counting = "out: copy [] foreach p sort/compare copy people func [x y] "
                           "[seen/count: seen/count + 1 either x/age = y/age [y/n < x/n] [x/age < (y/age)]] "
                           "[append out p/n] out";
    const interpreter::pure::Counts before_writes = interpreter::pure::counts();
    Run writing = run(counting);
    const interpreter::pure::Counts after_writes = interpreter::pure::counts();
    EXPECT_EQ(writing.value, plain.value);
    EXPECT_EQ(after_writes.kept_entries, before_writes.kept_entries);
}

TEST_F(PureCallsTest, PicksTheFormsCannotMakeRetireTheCallerNotThePicker) {
    // `pk` picks its argument's first value, answered at each call. A loop
    // feeding it a value whose pick no form makes (a block whose first value
    // is a function, which no form carries; a pair) is abandoned each time;
    // its own form is the one retired, so a later loop calling `pk` on plain
    // values still runs in its form. (Had `pk`'s form been blamed, three
    // such abandons would have retired it, and every loop calling it after
    // them.)
    define("pk", "s", "pick s 1");
    define("feed", "v /local x", "x: 0 loop 20 [x: pk v] 1");
    define("total", "b /local n", "n: 0 loop 100 [n: n + pk b] n");
    const struct {
        const char* fed;
        const char* summed;
        const char* sum;
    } cases[] = {{"reduce [:append]", "[3 4]", "300"}, {"3x4", "[5 6]", "500"}};
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(run((std::string("feed ") + c.fed).c_str()).value, "1") << c.fed;
        const Run r = run((std::string("total ") + c.summed).c_str());
        EXPECT_EQ(r.value, c.sum);
        EXPECT_EQ(r.abandoned, 0u) << c.fed;
        EXPECT_GE(r.runs, 1u) << c.fed;
    }
}

}  // namespace
}  // namespace kiv::test
