// The fast-path entry points against the action path: every variant (cell,
// immediate integer, stack top, condition, result slot) gives what the
// action's stack entry gives for the same operands, errors included.
#include "evaluator/fast_paths.h"

#include <functional>
#include <string>
#include <vector>

#include "datatypes/action_dispatch.h"
#include "interp_support.h"

namespace kiv::test {
namespace {

// Each test compares a fast-path call with a reference run of the action path. Both go through
// outcome, so equal strings mean equal molded results or equal first error lines.
class FastPathsTest : public InterpTest {
  protected:
    // The molded result of `run` (which pushes one cell), or the error's id.
    static std::string outcome(const std::function<void()>& run) {
        // The mark records the stack top before the run. The one cell the run pushes is then read
        // at mark, and the stack is put back afterwards.
        Cell* mark = stack::top;
        try {
            run();
        } catch (const RaisedError& e) {
            // After an error the stack and cycle state are reset, so the next case starts from a
            // clean stack.
            stack::reset_all();
            cycles::reset();
            // Only the text up to the first newline is kept, so two errors match on their first
            // line alone.
            return "error " + raised_text(e).substr(0, raised_text(e).find('\n'));
        }
        // A run that pushes no cell or two cells fails here. The value is still read from mark.
        EXPECT_EQ(stack::top, mark + 1);
        Cell v = *mark;
        stack::top = mark;
        return mold_text(v);
    }
    // The action path by hand: native frame, operands, stack entry, pop.
    static std::string via_action(uint32_t slot, Cell a, const Cell* b) {
        // The second operand is copied before the lambda. An absent b then gives a default cell
        // that is never pushed.
        Cell second = b ? *b : Cell{};
        return outcome([&] {
            // The action runs on its operands inside a native frame. outcome then checks that
            // unwinding leaves exactly one cell at its mark.
            stack::mark_native(nullptr);
            stack::push(a);
            if (b) stack::push(second);
            int32_t refs[4] = {-1, -1, -1, -1};
            // Any result other than UNWIND_NONE fails the case, but the frame is still unwound.
            EXPECT_EQ(actions::generic_table[slot](refs), UNWIND_NONE);
            stack::unwind();
        });
    }
};

// Pairs an opcode for the fast entry points with the generic-table slot of the action it must
// agree with.
struct MathCase {
    uint32_t op;
    uint32_t slot;
};
// Each of the eight operations is run over every ordered pair of the values below, which is 16 x
// 16 = 256 pairs.
const MathCase MATH_OPS[] = {
    {OP_ADD, ACT_ADD}, {OP_SUB, ACT_SUBTRACT}, {OP_MUL, ACT_MULTIPLY},
    {OP_OR, ACT_OR_T}, {OP_AND, ACT_AND_T},           {OP_XOR, ACT_XOR_T},
    {OP_DIV, ACT_DIVIDE}, {OP_REM, ACT_REMAINDER},
};

TEST_F(FastPathsTest, MathMatchesTheActions) {
    const TortureStride stride(8);
    // The values sit at the 32-bit edges (2147483647, -2147483648, 65536), at zero and minus zero,
    // and at infinity, NaN and 1e308. Integer and float operands are mixed.
    std::vector<Cell> values = {integer::cell(2147483647), integer::cell(1),        integer::cell(65536),
                                integer::cell(-2147483647 - 1), integer::cell(-3), float_::cell(1.5),
                                float_::cell(-0.25),       hold(eval_text("3%")), integer::cell(0),
                                integer::cell(-1),         integer::cell(7),          float_::cell(0.0),
                                float_::cell(-0.0),        float_::cell(float_::POS_INF),
                                float_::cell(float_::QUIET_NAN), float_::cell(1e308)};
    for (const MathCase& m : MATH_OPS)
        for (const Cell& a : values)
            for (const Cell& b : values) {
                // The reference is computed once per pair. Every fast variant below must produce
                // the same string.
                std::string expected = via_action(m.slot, a, &b);
                std::string where = std::to_string(m.op) + ": " + mold_text(a) + " " + mold_text(b);
                // math_op_fast takes both operands by pointer. math_op_top_fast takes its left
                // operand from the stack top, so a is pushed first and one cell must remain.
                EXPECT_EQ(outcome([&] { actions::math_op_fast(nullptr, m.op, &a, &b); }), expected) << where;
                EXPECT_EQ(outcome([&] {
                              stack::push(a);
                              actions::math_op_top_fast(nullptr, m.op, &b);
                          }),
                          expected)
                    << where;
                // The immediate variants take the right operand as an int32 read from w2. They are
                // tried only when b is an integer.
                if (b.type() == TYPE_INTEGER) {
                    int32_t i = int32_t(b.w2);
                    EXPECT_EQ(outcome([&] { actions::math_op_int_fast(nullptr, m.op, &a, i); }), expected) << where;
                    EXPECT_EQ(outcome([&] {
                                  stack::push(a);
                                  actions::math_op_top_int_fast(nullptr, m.op, i);
                              }),
                              expected)
                        << where;
                }
            }
    // The overflow rule by value.
    Cell big = integer::cell(2147483647), one = integer::cell(1), m = integer::cell(65536);
    // 2147483647 + 1 does not wrap: it molds as the float 2147483648.0. Likewise 65536 x 65536
    // gives 4294967296.0.
    EXPECT_EQ(outcome([&] { actions::math_op_fast(nullptr, OP_ADD, &big, &one); }), "2147483648.0");
    EXPECT_EQ(outcome([&] { actions::math_op_fast(nullptr, OP_MUL, &m, &m); }), "4294967296.0");
}

TEST_F(FastPathsTest, ComparisonsMatchTheComparisonAction) {
    const TortureStride stride(8);
    // 3, 3.0 and 3.0000000000000004 test equality across types and near misses. 0 and -0.0, the
    // infinities and NaN test the float edges.
    std::vector<Cell> values = {integer::cell(3),    integer::cell(-7),        float_::cell(3.0),
                                hold(eval_text("\"a\"")), none::cell(),       logic::cell(true),
                                float_::cell(3.0000000000000004), float_::cell(-7.5), float_::cell(float_::POS_INF),
                                float_::cell(float_::NEG_INF), float_::cell(float_::QUIET_NAN), float_::cell(-0.0),
                                integer::cell(0)};
    const int32_t ops[] = {COMP_EQUAL,   COMP_NOT_EQUAL,    COMP_STRICT_EQUAL, COMP_LESSER,
                           COMP_LESSER_EQUAL, COMP_GREATER, COMP_GREATER_EQUAL, COMP_SAME};
    for (int32_t op : ops)
        for (const Cell& a : values)
            for (const Cell& b : values) {
                // compare-to-logic under a frame of its own is the reference.
                std::string expected = outcome([&] {
                    // The reference is compare_to_logic on two stacked operands in a frame of its
                    // own, unwound to one logic cell.
                    stack::mark_native(nullptr);
                    stack::push(a);
                    stack::push(b);
                    actions::compare_to_logic(op);
                    stack::unwind();
                });
                std::string where = std::to_string(op) + ": " + mold_text(a) + " " + mold_text(b);
                EXPECT_EQ(outcome([&] { actions::compare_op_fast(nullptr, op, &a, &b); }), expected) << where;
                EXPECT_EQ(outcome([&] {
                              stack::push(a);
                              actions::compare_op_top_fast(nullptr, op, &b);
                          }),
                          expected)
                    << where;
                // The cell pushed is c != negate. It must mold as the reference for both flag
                // values, so the returned bool is the raw result with negate applied.
                for (bool negate : {false, true}) {
                    EXPECT_EQ(outcome([&] {
                                  bool c = actions::compare_op_cond(nullptr, op, &a, &b, negate);
                                  stack::push(logic::cell(c != negate));
                              }),
                              expected)
                        << where;
                }
                // compare_op_last_fast writes a logic cell at the frame's arg_base and returns the
                // same truth. A none slot pushed before the frame receives the written cell, so
                // outcome sees one cell.
                EXPECT_EQ(outcome([&] {
                              Cell* slot = stack::push(none::cell());
                              stack::mark_native(nullptr);
                              bool c = actions::compare_op_last_fast(nullptr, op, &a, &b);
                              Cell written = *stack::arg_base;
                              stack::unwind();
                              // Unwinding drops the frame. Setting top one past the slot keeps the
                              // slot as the single pushed cell.
                              stack::top = slot + 1;
                              EXPECT_EQ(written.type(), uint32_t(TYPE_LOGIC));
                              EXPECT_EQ(written.w1 != 0, c);
                              *slot = written;
                          }),
                          expected)
                    << where;
                if (b.type() == TYPE_INTEGER) {
                    int32_t i = int32_t(b.w2);
                    EXPECT_EQ(outcome([&] { actions::compare_op_int_fast(nullptr, op, &a, i); }), expected) << where;
                    EXPECT_EQ(outcome([&] {
                                  stack::push(a);
                                  actions::compare_op_top_int_fast(nullptr, op, i);
                              }),
                              expected)
                        << where;
                    // The integer condition variant is checked with negate false only, so its bool
                    // is compared directly.
                    EXPECT_EQ(outcome([&] {
                                  stack::push(logic::cell(actions::compare_op_int_cond(nullptr, op, &a, i, false)));
                              }),
                              expected)
                        << where;
                }
            }
    // An ordering comparison of an integer with text raises an error, while equality between them
    // is simply false.
    Cell three = integer::cell(3), text = hold(eval_text("\"a\""));
    EXPECT_EQ(outcome([&] { actions::compare_op_fast(nullptr, COMP_LESSER, &three, &text); }),
              "error *** Script Error: cannot compare 3 with \"a\"");
    EXPECT_EQ(outcome([&] { actions::compare_op_fast(nullptr, COMP_EQUAL, &three, &text); }), "false");
}

TEST_F(FastPathsTest, BlockPicksAndStepsMatchTheActions) {
    // "next [1 2 3 4]" stands at index 1. The copies with w1 set to 4 and 0 put the same block at
    // its tail and head, so picks and steps run from the middle, from both ends, and on text.
    Cell blk = hold(eval_text("next [1 2 3 4]"));
    Cell at_tail = blk;
    at_tail.w1 = 4;
    Cell at_head = blk;
    at_head.w1 = 0;
    Cell text = hold(eval_text("next \"abc\""));
    for (const Cell& s : {blk, at_tail, at_head, text}) {
        // The indexes include negatives, zero and 9, which lies beyond every series here.
        for (int32_t i : {-2, -1, 0, 1, 2, 3, 4, 9}) {
            Cell index = integer::cell(i);
            std::string expected = outcome([&] {
                Cell* at = stack::push(s);
                Cell* el = stack::push(index);
                // The reference evaluates the integer as a path element. A null cell becomes none,
                // and the stack is cut back so the result replaces the series.
                Cell* v = actions::eval_path(at, el, nullptr, nullptr, nullptr, nullptr, 0, false, true, true, false).cell;
                Cell r = v ? *v : none::cell();
                stack::top = at;
                stack::push(r);
            });
            EXPECT_EQ(outcome([&] { actions::pick_fast(nullptr, &s, i); }), expected) << mold_text(s) << " " << i;
        }
        // Series ops are numbered 1 to 8 and slot 0 is unused. The assert checks that
        // series_op_of_action gives back this same mapping.
        for (uint32_t op = 1; op <= 8; ++op) {
            static constexpr uint32_t slots[] = {0,        ACT_LENGTH_Q, ACT_INDEX_Q, ACT_HEAD_Q, ACT_TAIL_Q,
                                                 ACT_NEXT, ACT_BACK,     ACT_HEAD,    ACT_TAIL};
            ASSERT_EQ(actions::series_op_of_action(slots[op]), op);
            std::string expected = via_action(slots[op], s, nullptr);
            EXPECT_EQ(outcome([&] { EXPECT_EQ(actions::series_op_fast(nullptr, op, &s), UNWIND_NONE); }), expected)
                << op << " " << mold_text(s);
            // The positions too (a mold shows only the values): next at the
            // tail stays there, back at the head stays there.
            Cell r;
            // This runs only for next and back when series_op_inline handles them. Position w1 is
            // compared because a mold hides it: next on the tail copy keeps w1 at 4.
            if (actions::series_op_inline(op, &s, &r) && (op == actions::SO_NEXT || op == actions::SO_BACK)) {
                // This first copy of s only serves as a base. After unwind the action's result
                // sits just above it, at slot[1].
                Cell* slot = stack::push(s);
                int32_t refs[4] = {-1, -1, -1, -1};
                stack::mark_native(nullptr);
                stack::push(s);
                EXPECT_EQ(actions::generic_table[slots[op]](refs), UNWIND_NONE);
                stack::unwind();
                EXPECT_EQ(r.w1, slot[1].w1) << op << " " << mold_text(s);
                // Resetting top to slot drops both the base and the result.
                stack::top = slot;
            }
        }
    }
}

}  // namespace
}  // namespace kiv::test
