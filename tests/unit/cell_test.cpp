// Whole-cell writes: store_cell, whole_cell, store_w1, store_w2 and
// copy_with_word<2> give exactly the cell that word-by-word writes give (at any
// 4-byte alignment, for words with every half set), and the datatypes'
// makers built on them keep what they always kept of the cell they
// overwrite.
#include "runtime/cell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"

using namespace kiv;

namespace {

bool same(const Cell& a, const Cell& b) {
    return std::memcmp(&a, &b, sizeof(Cell)) == 0;
}

// Words whose low and high halves differ, with the top bits of each half set.
const std::vector<uint32_t> WORDS = {0u,          1u,          0xFFFFu,     0x10000u,  0x8000u,
                                     0x80000000u, 0xFFFFFFFFu, 0x12348765u, 0xDEADBEEFu};

// Four cells side by side in words, so that a cell can start at each
// 4-byte offset and a write past its 16 bytes shows in the next words.
struct Place {
    uint32_t words[12];
    Cell* at(uint32_t word) { return reinterpret_cast<Cell*>(&words[word]); }
};

TEST(CellWrites, StoreCellAndWholeCellEqualTheFieldWrites) {
    for (uint32_t offset = 0; offset < 4; ++offset)
        for (uint32_t a : WORDS)
            for (uint32_t b : WORDS) {
                Place p{};
                std::memset(p.words, 0xA5, sizeof p.words);
                Place q = p;
                store_cell(p.at(offset), a, b, ~a, a ^ b);
                Cell* c = q.at(offset);
                c->header = a;
                c->w1 = b;
                c->w2 = ~a;
                c->w3 = a ^ b;
                EXPECT_EQ(std::memcmp(p.words, q.words, sizeof p.words), 0) << offset << " " << a << " " << b;
                EXPECT_TRUE(same(whole_cell(a, b, ~a, a ^ b), Cell{a, b, ~a, a ^ b}));
            }
}

TEST(CellWrites, StoreW1AndW2ReplaceOneWordOnly) {
    for (uint32_t offset = 0; offset < 4; ++offset)
        for (uint32_t before : WORDS)
            for (uint32_t v : WORDS) {
                Place p{};
                for (uint32_t i = 0; i < 12; ++i) p.words[i] = before + i * 0x01010101u;
                Place q = p;
                store_w1(p.at(offset), v);
                q.at(offset)->w1 = v;
                EXPECT_EQ(std::memcmp(p.words, q.words, sizeof p.words), 0) << "w1 " << offset << " " << v;
                store_w2(p.at(offset), v);
                q.at(offset)->w2 = v;
                EXPECT_EQ(std::memcmp(p.words, q.words, sizeof p.words), 0) << "w2 " << offset << " " << v;
                // (copied from another cell: the source's other words)
                copy_with_word<2>(p.at(8 - offset), p.at(offset), v ^ 1u);
                *q.at(offset) = *q.at(8 - offset);
                q.at(offset)->w2 = v ^ 1u;
                EXPECT_EQ(std::memcmp(p.words, q.words, sizeof p.words), 0) << "copy " << offset << " " << v;
            }
}

// The makers overwrite a cell as they did word by word: integer::make_at
// keeps the header's other bits and words 1 and 3, float_::make_at and the
// percent one keep word 1; the cell makers (integer::cell, logic::cell,
// float_::cell) give the plain cell.
TEST(CellWrites, MakersKeepWhatTheyKept) {
    const Cell old{TYPE_STRING | header::NEW_LINE, 0x1111u, 0x2222u, 0x3333u};
    Cell c = old;
    integer::make_at(&c, -5);
    EXPECT_TRUE(same(c, Cell{TYPE_INTEGER | header::NEW_LINE, 0x1111u, uint32_t(-5), 0x3333u}));
    c = old;
    c = integer::cell(-5);
    EXPECT_TRUE(same(c, Cell{TYPE_INTEGER, 0, uint32_t(-5), 0}));
    c = logic::cell(true);
    EXPECT_TRUE(same(c, Cell{TYPE_LOGIC, 1, 0, 0}));
    EXPECT_TRUE(same(logic::cell(false), Cell{TYPE_LOGIC, 0, 0, 0}));
    c = old;
    float_::make_at(&c, -2.5);
    EXPECT_EQ(c.header, uint32_t(TYPE_FLOAT));
    EXPECT_EQ(c.w1, 0x1111u);
    EXPECT_EQ(c.get_f64(), -2.5);
    EXPECT_TRUE(same(float_::cell(0.1), [] {
        Cell f{TYPE_FLOAT, 0, 0, 0};
        f.set_f64(0.1);
        return f;
    }()));
    c = old;
    percent::make_at(&c, 0.25);
    EXPECT_EQ(c.header, uint32_t(TYPE_PERCENT));
    EXPECT_EQ(c.w1, 0x1111u);
    EXPECT_EQ(c.get_f64(), 0.25);
}

}  // namespace
