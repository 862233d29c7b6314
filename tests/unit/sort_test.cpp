// Record sorting: the stable merge sort against std::stable_sort, the
// quicksort for order and content, presorted input, record widths, and the
// behaviour when the compare callback fails.
#include "runtime/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.h"

using namespace kiv;

namespace {

// A record is `width` bytes: byte 0 is the key, the rest holds the record's
// original index (little-endian, as many bytes as fit), so equal keys can be
// told apart to check stability.
struct Records {
    // Exercises the record sorters merge_sort and quick_sort, and also find_run, swap and
    // sort_prefixed, on fixed-width byte records held in one contiguous buffer. Records builds
    // each input from a key vector and tags every record with its original index, so records with
    // equal keys can still be told apart. make_keys shapes the keys, and the compare callbacks
    // read them back. Each test sorts in place and then checks the result against a reference:
    // std::stable_sort for merge_sort, and for quick_sort the order plus an unchanged multiset of
    // records. Some callbacks count calls or raise errors through the globals compare_calls,
    // fail_after and tie_calls, and the tests that read these globals reset them before sorting.
    uint32_t width;
    uint32_t n;
    std::vector<uint8_t> bytes;

    // Record i starts at byte i*w. Byte b of the index part takes byte (b-1)%4 of i, so the index
    // repeats every four bytes. For i = 0x0102 and w = 4 the record is key, 0x02, 0x01, 0x00. With
    // width 1 there is no index at all, so stability is not observable there.
    Records(uint32_t w, const std::vector<uint8_t>& keys) : width(w), n(uint32_t(keys.size())), bytes(keys.size() * w) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* r = &bytes[size_t(i) * w];
            r[0] = keys[i];
            for (uint32_t b = 1; b < w; ++b) r[b] = uint8_t(i >> (8 * ((b - 1) % 4)));
        }
    }
    const uint8_t* at(uint32_t i) const { return &bytes[size_t(i) * width]; }
    // Each record becomes a std::string of exactly width bytes, embedded zeros included, so whole
    // records can be sorted and compared with == as values.
    std::vector<std::string> as_strings() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; ++i) out.emplace_back(reinterpret_cast<const char*>(at(i)), width);
        return out;
    }
};

// This bit of flags is passed through the sorters untouched and is read only by by_key and
// by_full_key.
constexpr intptr_t REVERSE = 1;

// Compare by key byte; flags bit 0 reverses. Counts calls.
uint64_t compare_calls = 0;
// Only byte 0 counts, and op is ignored. A difference of two bytes lies in -255..255, so it cannot
// overflow. Reversal swaps the operands: keys 3 and 9 give -6, or 6 when REVERSE is set.
int32_t by_key(const void* a, const void* b, int32_t, intptr_t flags) {
    ++compare_calls;
    int32_t ka = *static_cast<const uint8_t*>(a), kb = *static_cast<const uint8_t*>(b);
    return (flags & REVERSE) ? kb - ka : ka - kb;
}

// std::stable_sort of the records: the reference for merge_sort.
std::vector<std::string> reference_stable(const Records& r, bool reverse) {
    std::vector<std::string> v = r.as_strings();
    // Keys are cast to uint8_t because std::string's char may be signed, and then a key of 200
    // would sort below 100.
    std::stable_sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) {
        return reverse ? uint8_t(a[0]) > uint8_t(b[0]) : uint8_t(a[0]) < uint8_t(b[0]);
    });
    return v;
}

enum class Shape { Random, FewKeys, Sorted, Reversed, AllEqual, OrganPipe, Sawtooth, NearlySorted };

// Random keys stay in 0..250. Sorted keys spread 0..250 over n: for n = 1000, i = 500 gives 125.
// Reversed keys run from 250 downwards. OrganPipe rises to n/2, falls again, and wraps at 256.
std::vector<uint8_t> make_keys(Shape s, uint32_t n, std::mt19937& rng) {
    std::vector<uint8_t> k(n);
    for (uint32_t i = 0; i < n; ++i) {
        switch (s) {
            case Shape::Random: k[i] = uint8_t(rng() % 251); break;
            case Shape::FewKeys: k[i] = uint8_t(rng() % 4); break;
            case Shape::Sorted: k[i] = uint8_t(uint64_t(i) * 250 / (n ? n : 1)); break;
            case Shape::Reversed: k[i] = uint8_t(250 - uint64_t(i) * 250 / (n ? n : 1)); break;
            case Shape::AllEqual: k[i] = 7; break;
            case Shape::OrganPipe: k[i] = uint8_t((i < n / 2 ? i : n - i) % 256); break;
            case Shape::Sawtooth: k[i] = uint8_t(i % 37); break;
            case Shape::NearlySorted: k[i] = uint8_t(uint64_t(i) * 250 / (n ? n : 1)); break;
        }
    }
    // NearlySorted applies n/50 random swaps (20 for n = 1000). Below 50 records it makes no swaps
    // and stays fully sorted.
    if (s == Shape::NearlySorted)
        for (uint32_t j = 0; j < n / 50; ++j) std::swap(k[rng() % n], k[rng() % n]);
    return k;
}

const Shape kShapes[] = {Shape::Random,   Shape::FewKeys,   Shape::Sorted,   Shape::Reversed,
                         Shape::AllEqual, Shape::OrganPipe, Shape::Sawtooth, Shape::NearlySorted};
// Widths include odd sizes, multiples of four and sizes above 32, so records are not always whole
// words.
const uint32_t kWidths[] = {1, 3, 4, 8, 12, 16, 20, 32, 48};
// Sizes include 0 and 1, and values on either side of 8, 24 and 512.
const uint32_t kSizes[] = {0, 1, 2, 3, 7, 8, 23, 24, 25, 100, 511, 512, 1000, 5000, 20000};

// Labels a failing case; the shape is printed as its enum number.
std::string describe(Shape s, uint32_t w, uint32_t n, bool rev) {
    return "shape " + std::to_string(int(s)) + " width " + std::to_string(w) + " n " + std::to_string(n) +
           (rev ? " reversed" : "");
}

// One generator serves every case, so each case's keys depend on all the draws before it. The
// expected order is computed before the sort because merge_sort rewrites r.bytes in place. The op
// value 7 is passed in but by_key ignores it.
TEST(MergeSort, MatchesStdStableSortForEveryShapeWidthAndSize) {
    std::mt19937 rng(12345);
    for (Shape s : kShapes)
        for (uint32_t w : kWidths)
            for (uint32_t n : kSizes)
                for (bool rev : {false, true}) {
                    Records r(w, make_keys(s, n, rng));
                    auto expected = reference_stable(r, rev);
                    sort::merge_sort(r.bytes.data(), r.n, w, 7, rev ? REVERSE : 0, by_key);
                    ASSERT_EQ(r.as_strings(), expected) << describe(s, w, n, rev);
                }
}

// quick_sort makes no stability promise, so the test checks two things separately. Each adjacent
// pair must be ordered under the same callback, and the sorted snapshots before and after must be
// equal. Since records carry their index, that equality means no record was lost or duplicated.
TEST(QuickSort, OrdersAndKeepsEveryRecord) {
    std::mt19937 rng(777);
    for (Shape s : kShapes)
        for (uint32_t w : kWidths)
            for (uint32_t n : kSizes)
                for (bool rev : {false, true}) {
                    Records r(w, make_keys(s, n, rng));
                    auto before = r.as_strings();
                    sort::quick_sort(r.bytes.data(), r.n, w, 7, rev ? REVERSE : 0, by_key);
                    for (uint32_t i = 1; i < r.n; ++i)
                        ASSERT_LE(by_key(r.at(i - 1), r.at(i), 7, rev ? REVERSE : 0), 0)
                            << describe(s, w, n, rev) << " at " << i;
                    auto after = r.as_strings();
                    std::sort(before.begin(), before.end());
                    std::sort(after.begin(), after.end());
                    ASSERT_EQ(after, before) << describe(s, w, n, rev);
                }
}

// Two large sizes, one of them odd, are run per shape in ascending order only. The order check
// compares key bytes directly instead of calling by_key.
TEST(QuickSort, LargeInputsOfManyShapes) {
    std::mt19937 rng(99);
    for (Shape s : kShapes)
        for (uint32_t n : {100000u, 200003u}) {
            Records r(16, make_keys(s, n, rng));
            auto before = r.as_strings();
            sort::quick_sort(r.bytes.data(), r.n, 16, 7, 0, by_key);
            for (uint32_t i = 1; i < r.n; ++i) ASSERT_LE(r.at(i - 1)[0], r.at(i)[0]) << describe(s, 16, n, false);
            auto after = r.as_strings();
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(after, before);
        }
}

// Keys over the full 32-bit range (16-byte records: key in the first word),
// so that the quicksort's sampling runs on distinct values too.
int32_t by_u32(const void* a, const void* b, int32_t, intptr_t) {
    // The 32-bit key is read through memcpy, so record alignment does not matter. The result is
    // built from comparisons, not a subtraction, because the difference of two uint32_t values
    // does not fit in int32_t.
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

TEST(QuickSort, DistinctKeysMatchStdSort) {
    std::mt19937 rng(4242);
    for (uint32_t n : {600u, 17000u, 250000u}) {
        // Each record is four words (16 bytes): word 0 holds a random key, word 1 the index, and
        // words 2 and 3 stay zero. Only the keys are checked against std::sort, so duplicate keys
        // cannot cause a mismatch.
        std::vector<uint32_t> v(size_t(n) * 4);
        for (uint32_t i = 0; i < n; ++i) {
            v[4 * i] = rng();
            v[4 * i + 1] = i;
        }
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < n; ++i) keys.push_back(v[4 * i]);
        std::sort(keys.begin(), keys.end());
        sort::quick_sort(v.data(), n, 16, 0, 0, by_u32);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(v[4 * i], keys[i]) << n << " at " << i;
    }
}

TEST(Sorts, PassOperationAndFlagsThroughUntouched) {
    struct Seen {
        int32_t op = 0;
        intptr_t flags = 0;
        bool all_same = true;
    };
    // seen is static so the captureless lambda can reach it and still convert to the plain
    // function type the sorters take.
    static Seen seen;
    auto cb = [](const void* a, const void* b, int32_t op, intptr_t flags) -> int32_t {
        // seen.op == 0 means nothing has been recorded yet. That is why the test passes the
        // nonzero op 8.
        if (seen.op == 0) {
            seen.op = op;
            seen.flags = flags;
        } else if (seen.op != op || seen.flags != flags) {
            seen.all_same = false;
        }
        return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
    };
    std::mt19937 rng(5);
    int marker = 0;
    // The flags value is a pointer cast to intptr_t. It must come back to the callback bit for
    // bit.
    intptr_t flags = reinterpret_cast<intptr_t>(&marker);  // a caller may pass its own state
    // Both sorters have the same signature, so they can share one initializer list of function
    // pointers.
    for (auto sorter : {sort::merge_sort, sort::quick_sort}) {
        seen = Seen{};
        Records r(4, make_keys(Shape::Random, 3000, rng));
        sorter(r.bytes.data(), r.n, 4, 8, flags, cb);
        EXPECT_EQ(seen.op, 8);
        EXPECT_EQ(seen.flags, flags);
        EXPECT_TRUE(seen.all_same);
    }
}

TEST(Sorts, PresortedInputTakesAboutOneComparisonPerRecord) {
    const uint32_t n = 100000;
    // asc holds keys 0..n-1 and desc holds keys n..1. All keys are distinct, so the order check
    // can use a strict less-than.
    std::vector<uint32_t> asc(size_t(n) * 4), desc(size_t(n) * 4);
    for (uint32_t i = 0; i < n; ++i) {
        asc[4 * i] = i;
        desc[4 * i] = n - i;
    }
    struct Case {
        const char* name;
        void (*sorter)(void*, uint32_t, uint32_t, int32_t, intptr_t, sort::Compare);
        const std::vector<uint32_t>* input;
    };
    static uint64_t calls;
    auto counting = [](const void* a, const void* b, int32_t op, intptr_t f) -> int32_t {
        ++calls;
        return by_u32(a, b, op, f);
    };
    for (const Case& c : {Case{"merge asc", sort::merge_sort, &asc}, Case{"merge desc", sort::merge_sort, &desc},
                          Case{"quick asc", sort::quick_sort, &asc}, Case{"quick desc", sort::quick_sort, &desc}}) {
        std::vector<uint32_t> v = *c.input;
        calls = 0;
        c.sorter(v.data(), n, 16, 0, 0, counting);
        // With 16 calls of slack, a presorted input of 100000 records may use at most 100016
        // comparisons. That is one scan of a single run plus a constant.
        EXPECT_LE(calls, uint64_t(n) + 16) << c.name;
        for (uint32_t i = 1; i < n; ++i) ASSERT_LT(v[4 * (i - 1)], v[4 * i]) << c.name;
    }
}

// The cases show the run rules: an ascending run includes equal neighbours, as in 1 2 2 3. A
// descending run must be strictly descending and is reversed in place. An empty range returns its
// start, and the arguments after the range are width 1, op 0 and flags 0.
TEST(FindRun, SplitsADescendingRunAtEqualNeighbours) {
    // 9 7 7 5: strictly descending only up to the first 7, which is reversed.
    struct Case {
        std::vector<uint8_t> keys;
        size_t run;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {{9, 7, 7, 5}, 2, {7, 9, 7, 5}},
        {{9, 8, 7, 6}, 4, {6, 7, 8, 9}},
        {{1, 2, 2, 3, 1}, 4, {1, 2, 2, 3, 1}},
        {{4, 4, 4}, 3, {4, 4, 4}},
        {{5}, 1, {5}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = c.keys;
        uint8_t* end = sort::find_run(v.data(), v.data() + v.size(), 1, 0, 0, by_key);
        EXPECT_EQ(size_t(end - v.data()), c.run);
        EXPECT_EQ(v, c.after);
    }
}

TEST(FindRun, ReversedEqualRecordsKeepTheirOrderInsideMergeSort) {
    // Two equal keys inside descending data: stability must hold.
    Records r(8, {9, 8, 5, 5, 3, 1});
    auto expected = reference_stable(r, false);
    sort::merge_sort(r.bytes.data(), r.n, 8, 0, 0, by_key);
    EXPECT_EQ(r.as_strings(), expected);
}

TEST(Swap, ExchangesWordWiseAndByteWise) {
    // The widths fall below, at, and between multiples of 4 and 8.
    for (uint32_t w : {1u, 3u, 4u, 7u, 16u, 20u, 33u, 64u}) {
        std::vector<uint8_t> a(w), b(w);
        // Each byte position holds a different pair of values (i and 200-i), so a partial or
        // misplaced exchange shows up.
        for (uint32_t i = 0; i < w; ++i) {
            a[i] = uint8_t(i);
            b[i] = uint8_t(200 - i);
        }
        auto a0 = a, b0 = b;
        sort::swap(a.data(), b.data(), w);
        EXPECT_EQ(a, b0) << w;
        EXPECT_EQ(b, a0) << w;
    }
}

// With 4 records of width 0x80000001, half the count times the width is 0x100000002 bytes, which
// needs more than 32 bits. The array holds only four bytes, so the check must come before any
// record is read or moved.
TEST(MergeSort, ScratchSizeBeyond32BitsRaisesTooLongBeforeTouchingData) {
    uint8_t untouched[4] = {1, 2, 3, 4};
    try {
        // (4 / 2) x 0x80000001 bytes of scratch do not fit in 32 bits.
        sort::merge_sort(untouched, 4, 0x80000001u, 0, 0, by_key);
        FAIL() << "no error raised";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.category, "script");
        EXPECT_EQ(e.id, "too-long");
    }
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(untouched[3], 4);
}

// A compare callback that raises after a number of calls.
uint64_t fail_after = 0;
// compare_calls is tested before by_key increments it. So fail_after 0 raises on the first call
// and fail_after 5 lets five comparisons finish. fire raises the error that the tests catch as
// RaisedError.
int32_t failing(const void* a, const void* b, int32_t op, intptr_t flags) {
    if (compare_calls >= fail_after) fire({"script", "invalid-compare"});
    return by_key(a, b, op, flags);
}

TEST(Sorts, AnErrorFromTheCallbackLeavesEveryRecordInPlace) {
    std::mt19937 rng(2024);
    for (auto sorter : {sort::merge_sort, sort::quick_sort})
        for (uint32_t w : {3u, 16u})
            for (uint64_t after : {0ull, 5ull, 100ull, 1500ull, 4000ull, 9000ull}) {
                Records r(w, make_keys(Shape::Random, 2000, rng));
                auto before = r.as_strings();
                compare_calls = 0;
                fail_after = after;
                bool raised = false;
                try {
                    sorter(r.bytes.data(), r.n, w, 0, 0, failing);
                } catch (const RaisedError& e) {
                    raised = true;
                    EXPECT_EQ(e.id, "invalid-compare");
                }
                // A raise is required for every cut-off up to 4000; above that the sort may finish
                // first.
                EXPECT_TRUE(raised || after > 4000) << after;
                auto now = r.as_strings();
                std::sort(before.begin(), before.end());
                std::sort(now.begin(), now.end());
                // Whatever point the sort is interrupted at, the buffer must still hold every
                // original record exactly once.
                ASSERT_EQ(now, before) << "records lost after " << after << " comparisons, width " << w;
            }
}

TEST(Sorts, AnInconsistentCallbackNeitherHangsNorLosesRecords) {
    static std::mt19937 chaos(31337);
    // The answer ignores both operands and is -1, 0 or 1 at random. Only termination and keeping
    // every record are checked.
    auto random_answer = [](const void*, const void*, int32_t, intptr_t) -> int32_t {
        return int32_t(chaos() % 3) - 1;
    };
    std::mt19937 rng(8);
    for (auto sorter : {sort::merge_sort, sort::quick_sort})
        for (uint32_t n : {5u, 60u, 700u, 40000u}) {
            Records r(16, make_keys(Shape::Random, n, rng));
            auto before = r.as_strings();
            sorter(r.bytes.data(), r.n, 16, 0, 0, random_answer);
            auto now = r.as_strings();
            std::sort(before.begin(), before.end());
            std::sort(now.begin(), now.end());
            ASSERT_EQ(now, before) << n;
        }
}


// sort_prefixed against the sorts of the callback alone: records whose
// full key is a prefix (its high 16 bits: many ties) and a low part, with
// the prefix given to only some of them, end in the same permutation in
// both algorithms and both directions, and the callback is asked only
// about pairs the prefixes do not decide.
struct FullKey {
    // high carries one of 40 values in its top 16 bits, so many records tie on it. low (0..4)
    // breaks some of those ties.
    uint64_t high;
    uint32_t low;
};
std::vector<FullKey> full_keys;
uint64_t tie_calls = 0;
// payload indexes full_keys. REVERSE is applied by swapping which record is x, so the same
// callback serves both directions. tie_calls counts every call.
int32_t by_full_key(const void* a, const void* b, int32_t, intptr_t flags) {
    ++tie_calls;
    sort::PrefixedRecord p, q;
    std::memcpy(&p, a, sizeof p);
    std::memcpy(&q, b, sizeof q);
    const FullKey& x = full_keys[(flags & REVERSE) ? q.payload : p.payload];
    const FullKey& y = full_keys[(flags & REVERSE) ? p.payload : q.payload];
    if (x.high != y.high) return x.high < y.high ? -1 : 1;
    return (x.low > y.low) - (x.low < y.low);
}

TEST(SortPrefixed, SamePermutationAsTheCallbackAlone) {
    std::mt19937 rng(777);
    for (uint32_t n : {0u, 1u, 2u, 9u, 100u, 5000u}) {
        for (int stable = 0; stable < 2; ++stable) {
            for (int reverse = 0; reverse < 2; ++reverse) {
                full_keys.assign(n, FullKey{});
                std::vector<sort::PrefixedRecord> with(n), alone(n);
                for (uint32_t i = 0; i < n; ++i) {
                    // The record's third field is 1 for about three records in four (rng() % 4 !=
                    // 0). alone gets prefix 0 and 0 there, so its sort can rely only on the
                    // callback.
                    full_keys[i] = FullKey{uint64_t(rng() % 40) << 48, uint32_t(rng() % 5)};
                    with[i] = sort::PrefixedRecord{full_keys[i].high, i, uint32_t(rng() % 4 != 0)};
                    alone[i] = sort::PrefixedRecord{0, i, 0};
                }
                const intptr_t flags = reverse ? REVERSE : 0;
                tie_calls = 0;
                // The direction goes in twice: as an argument to sort_prefixed and inside flags,
                // which the callback reads.
                sort::sort_prefixed(with.data(), n, reverse, stable, 0, flags, by_full_key);
                const uint64_t asked = tie_calls;
                tie_calls = 0;
                if (stable)
                    sort::merge_sort(alone.data(), n, 16, 0, flags, by_full_key);
                else
                    sort::quick_sort(alone.data(), n, 16, 0, flags, by_full_key);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(with[i].payload, alone[i].payload) << n << " " << stable << reverse << " at " << i;
                // From 100 records on, the prefixes must settle enough pairs that sort_prefixed
                // asks the callback strictly fewer times than sorting by the callback alone.
                if (n >= 100) {
                    EXPECT_LT(asked, tie_calls) << n;
                }
            }
        }
    }
}

}  // namespace
