// Contexts: creation, lookup and addition, the global context's growth,
// function contexts with values on the data stack, object contexts, deep
// binding and the checks on word indexes.
#include "datatypes/context.h"

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/fixed_words.h"
#include "datatypes/block.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/cycles.h"
#include "runtime/root.h"
#include "test_support.h"

namespace kiv {
namespace {

class ContextTest : public test::RuntimeTest {};

// ---- A small reader for blocks of words --------------------------------------------------
// Tokens: name, name:, 'name, :name, /name, #name, [...], (...), a/b/c
// (a path of words), digits (integer!). Every word is unbound.
struct Reader {
    // Cursor into the text being read; each token read moves it forward. Top-level reading stops
    // at the text's terminating NUL.
    const char* p;

    // A token ends at NUL, a space, a newline or any bracket or paren. So in "b/c]" the token is
    // "b/c", and ']' is left for the enclosing values loop. The !c test comes first because
    // std::strchr would also match the string's own terminator.
    static bool delimiter(char c) { return !c || c == ' ' || c == '\n' || std::strchr("[]()", c); }

    // Takes the word type from a leading ', :, / or # or a trailing colon, and strips that
    // character. So "'lit" gives a lit-word named lit, and "fresh:" gives a set-word named fresh.
    // The token must not be empty, since n[0] and n.back() are read without a check.
    Cell word_of(const std::string& t) {
        uint32_t type = TYPE_WORD;
        std::string n = t;
        if (n[0] == '\'')
            type = TYPE_LIT_WORD, n = n.substr(1);
        else if (n[0] == ':')
            type = TYPE_GET_WORD, n = n.substr(1);
        else if (n[0] == '/')
            type = TYPE_REFINEMENT, n = n.substr(1);
        else if (n[0] == '#')
            type = TYPE_ISSUE, n = n.substr(1);
        else if (n.back() == ':')
            type = TYPE_SET_WORD, n.pop_back();
        // The word gets no context and no index; only binding or a context call gives it one.
        return word::unbound(symbol::make(n.c_str()), type);
    }

    // Each value waits on the data stack until it is appended: the append
    // may allocate, and so collect.
    void values(Cell* blk, char close) {
        // Reads values one at a time until the closing character; there is no limit on nesting or
        // length.
        for (;;) {
            while (*p == ' ' || *p == '\n') ++p;
            // At top level close is 0, which matches the text's NUL terminator. Only a real
            // bracket or paren is stepped past, so p never moves beyond the end of the string.
            if (*p == close) {
                if (close) ++p;
                return;
            }
            // The slot is pushed and popped once per value, so the data stack is back at its
            // starting depth whenever values returns.
            Cell* slot = stack::push(none::cell());
            one(slot);
            block::cells_append(blk, slot);
            stack::pop(1);
        }
    }

    // Reads one value into `out`, a data-stack cell.
    void one(Cell* out) {
        // A block or paren is read into `out` as a block with room for 4 cells, and the nested
        // values loop grows it as needed.
        if (*p == '[' || *p == '(') {
            char close = *p == '[' ? ']' : ')';
            ++p;
            block::make_at(out, 4);
            values(out, close);
            // A paren is filled as a plain block and only retyped once its contents are read, so
            // values never sees a paren type.
            if (close == ')') out->set_type(TYPE_PAREN);
            return;
        }
        const char* start = p;
        while (!delimiter(*p)) ++p;
        std::string t(start, p);
        // Any token starting with a digit is an integer: "5" gives an integer! of 5. std::atoi
        // ignores any non-digit characters that follow.
        if (std::isdigit(static_cast<unsigned char>(t[0]))) {
            *out = test::int_cell(std::atoi(t.c_str()));
            return;
        }
        // The search starts at position 1, so a refinement such as "/ref" is never split; the next
        // line also rejects a leading slash.
        size_t slash = t.find('/', 1);
        // "b/c" becomes a path! holding the words b and c. Each part goes through word_of, so
        // parts can carry their own prefixes.
        if (t[0] != '/' && slash != std::string::npos) {
            block::make_at(out, 4);
            out->set_type(TYPE_PATH);
            size_t from = 0;
            for (;;) {
                size_t to = t.find('/', from);
                // The length is to - from for inner parts; the last part runs to the end of the
                // token.
                Cell w = word_of(t.substr(from, to == std::string::npos ? std::string::npos : to - from));
                block::cells_append(out, &w);
                if (to == std::string::npos) break;
                from = to + 1;
            }
            return;
        }
        *out = word_of(t);
    }
};

// A block of the words of the text, kept reachable until the next test.
Cell load(const char* text) {
    // The top-level block lives in a data-stack slot while it is read, so it stays reachable
    // through every allocation the reader makes.
    Reader r{text};
    Cell* slot = stack::push(none::cell());
    block::make_at(slot, 8);
    r.values(slot, 0);
    // The cell is copied out before the pop, then held so the caller's copy stays valid after this
    // function returns.
    Cell b = *slot;
    stack::pop(1);
    return test::hold(b);
}

// The address is computed fresh from the series' buffer on every call, so it is valid only until
// the next allocation that may move that buffer. The index is not checked.
Cell* at(const Cell& blk, uint32_t i) {
    return buffer_of(blk.w2)->head_cell() + i;
}

uint32_t sym(const char* name) {
    return symbol::make(name);
}

// Keeps a context reachable until the next test; returns it.
Off held(Off ctx) {
    // Wraps the context in an object! cell, since test::hold keeps cells rather than context
    // offsets.
    test::hold(Cell{TYPE_OBJECT, ctx, 0, 0});
    return ctx;
}

// A context with the given words, values in a series.
Off heap_context(std::initializer_list<const char*> names, uint32_t kind = context::KIND_OBJECT,
                 bool self = false) {
    // Room is made for exactly the given names. The values live in a series (on_stack is false),
    // and each name is added through find_or_add_word, so a repeated name adds nothing.
    Off ctx = held(context::create(uint32_t(names.size()), false, self, 0, kind));
    for (const char* n : names) {
        Cell w = word::unbound(sym(n));
        context::find_or_add_word(ctx, &w);
    }
    return ctx;
}

// Binds by lookup in the context. A negative index fails the check, and the message names the word
// that failed.
Cell bound(Off ctx, const char* name, uint32_t type = TYPE_WORD) {
    Cell w = word::unbound(sym(name), type);
    EXPECT_GE(context::bind_word(ctx, &w), 0) << name;
    return w;
}

// ---- Creation and lookup --------------------------------------------------------------------

TEST_F(ContextTest, CreateWithZeroSlotsIsUsable) {
    // Even with no room at creation, put_word still adds words and values.
    Off ctx = held(context::create(0, false, false, 0, context::KIND_OBJECT));
    EXPECT_EQ(context::cell(ctx)->type(), uint32_t(TYPE_CONTEXT));
    EXPECT_EQ(context::self_cell(ctx)->type(), uint32_t(TYPE_UNSET));
    EXPECT_EQ(context::kind(ctx), uint32_t(context::KIND_OBJECT));
    EXPECT_FALSE(context::on_stack(ctx));
    EXPECT_EQ(context::word_count(ctx), 0u);
    Cell w = word::unbound(sym("only-one"));
    Cell v = test::int_cell(5);
    context::put_word(ctx, &w, &v);
    context::put_word(ctx, &w, &v);  // same symbol: no second word
    Cell w2 = word::unbound(sym("second-one"));
    Cell v2 = test::int_cell(6);
    context::put_word(ctx, &w2, &v2);
    EXPECT_EQ(context::word_count(ctx), 2u);
    // The upper-case spelling still finds second-one, because binding looks words up
    // case-insensitively; reading the bound word then gives 6.
    Cell b = bound(ctx, "SECOND-ONE");
    EXPECT_EQ(context::get_word(&b)->w2, 6u);
}

TEST_F(ContextTest, HeaderCarriesKindStackAndSelfBits) {
    // A stack context starts with a zero values pointer (w2); a call sets it to the first argument
    // cell, as the data-stack test below does.
    Off f = held(context::create(3, true, false, 0, context::KIND_FUNCTION));
    EXPECT_TRUE(context::on_stack(f));
    EXPECT_FALSE(context::has_self(f));
    EXPECT_EQ(context::kind(f), uint32_t(context::KIND_FUNCTION));
    EXPECT_EQ(context::cell(f)->w2, 0u);
    Off o = held(context::create(3, false, true, 0, context::KIND_OBJECT));
    EXPECT_TRUE(context::has_self(o));
    // The low byte of the header is the datatype; the kind bits for KIND_OBJECT hold 2.
    EXPECT_EQ(context::cell(o)->header & 0xFFu, uint32_t(TYPE_CONTEXT));
    EXPECT_EQ(context::cell(o)->header & header::CONTEXT_KIND_MASK, 2u << header::CONTEXT_KIND_SHIFT);
}

TEST_F(ContextTest, LookupIsCaseInsensitiveOnlyWhenAsked) {
    Off ctx = heap_context({"Alpha"});
    uint32_t lower = sym("alpha");
    // The third argument chooses case-insensitive lookup: "alpha" finds "Alpha" at index 0 only
    // when it is true.
    EXPECT_EQ(context::find_word(ctx, lower, true), 0);
    EXPECT_EQ(context::find_word(ctx, lower, false), -1);
    int32_t out = -5;
    // The return value is -1 because beta was absent; the index it was added at, 1, is written
    // through `out`.
    EXPECT_EQ(context::find_word_at(ctx, sym("beta"), true, &out), -1);
    EXPECT_EQ(out, 1);
    // find_word_at adds the word but no value slot.
    EXPECT_EQ(context::word_count(ctx), 2u);
    // The values series still holds only Alpha's value; beta's value slot was never made.
    EXPECT_EQ(series::count(context::cell(ctx)->w2), 1u);
    Cell* w = context::word_at(ctx, 1);
    EXPECT_EQ(w->type(), uint32_t(TYPE_WORD));
    // The word stored in the index is bound to the context itself, at its own position.
    EXPECT_EQ(w->w1, ctx);
    EXPECT_EQ(w->w3, 1u);
}

TEST_F(ContextTest, AddWordOnlyAddsAbsentSymbols) {
    Off ctx = heap_context({"gamma"});
    Cell w = word::unbound(sym("GAMMA"));
    Cell v = test::int_cell(9);
    // GAMMA matches gamma whatever the case, so nothing is added and nullptr is returned instead
    // of a value slot.
    EXPECT_EQ(context::add_word(ctx, &w, &v), nullptr);
    Cell d = word::unbound(sym("delta"));
    Cell* slot = context::add_word(ctx, &d, &v);
    ASSERT_NE(slot, nullptr);
    // The slot returned holds a copy of the value passed in: 9.
    EXPECT_EQ(slot->w2, 9u);
    EXPECT_EQ(context::word_count(ctx), 2u);
    EXPECT_EQ(series::count(context::cell(ctx)->w2), 2u);
}

TEST_F(ContextTest, CollectSetWordsAddsOnlySetWordsFromTheIndex) {
    Off ctx = heap_context({"kept"});
    Cell spec = load("skipped: x kept: fresh: 'lit /ref fresh:");
    // Setting the series index to 1 makes the collection start after "skipped:". From there only
    // "fresh:" is new: "kept:" is already present, the second "fresh:" is a duplicate, and x, 'lit
    // and /ref are not set-words.
    spec.w1 = 1;
    EXPECT_TRUE(context::collect_set_words(ctx, &spec));
    EXPECT_EQ(context::word_count(ctx), 2u);
    EXPECT_EQ(context::find_word(ctx, sym("skipped"), true), -1);
    EXPECT_EQ(context::find_word(ctx, sym("fresh"), true), 1);
    EXPECT_FALSE(context::collect_set_words(ctx, &spec));  // nothing new
    spec.w1 = 100;                                         // past the tail: clamped, nothing read
    EXPECT_FALSE(context::collect_set_words(ctx, &spec));
}

// ---- The global context -----------------------------------------------------------------------

TEST_F(ContextTest, GlobalContextGrowsPastItsInitialRoom) {
    Off g = context::global();
    uint32_t before = context::word_count(g);
    // 6000 words are enough to pass GLOBAL_ROOM, which the check further down confirms, so the
    // global context must grow.
    const int n = 6000;
    std::vector<Cell> words;
    for (int i = 0; i < n; ++i) {
        Cell w = word::load(("global-" + std::to_string(i)).c_str());
        Cell v = test::int_cell(i * 3);
        // A word from word::load is already bound to the global context, so set_word only stores
        // the value.
        EXPECT_EQ(context::set_word(&w, &v).code, UNWIND_NONE);
        words.push_back(w);
    }
    EXPECT_EQ(context::word_count(g), before + n);
    EXPECT_GT(context::word_count(g), context::GLOBAL_ROOM);
    // Every global word has a value slot, even after growth.
    EXPECT_EQ(series::count(context::cell(g)->w2), context::word_count(g));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(context::get_word(&words[i])->w2, uint32_t(i * 3)) << i;
        Cell again = word::load(("global-" + std::to_string(i)).c_str());
        // Loading the same name again gives the same index, so growth did not renumber any
        // existing word.
        ASSERT_EQ(again.w3, words[i].w3);
    }
}

TEST_F(ContextTest, CaseVariantsShareOneGlobalSlot) {
    Cell a = word::load("Shared-Slot");
    Cell b = word::load("shared-slot");
    EXPECT_NE(a.w2, b.w2);  // each keeps its own letter case
    EXPECT_EQ(a.w3, b.w3);
    // Both variants are bound to the same context, and their indexes (w3) match.
    EXPECT_EQ(a.w1, b.w1);
    Cell v = test::int_cell(41);
    EXPECT_EQ(context::set_word(&b, &v).code, UNWIND_NONE);
    EXPECT_EQ(context::get_word(&a)->w2, 41u);
    // An exact-lookup global of a third variant shares the slot too.
    Cell c = word::make_global(symbol::make("SHARED-SLOT"));
    EXPECT_EQ(c.w3, a.w3);
    EXPECT_EQ(context::get_word(&c)->w2, 41u);
    // global_value_at finds the slot from a symbol in any letter case.
    EXPECT_EQ(context::global_value_at(symbol::make("sHaReD-sLoT"))->w2, 41u);
}

TEST_F(ContextTest, GlobalValueHelpers) {
    Cell w = word::load("helper-global");
    Cell v = test::int_cell(12);
    EXPECT_EQ(context::set_word(&w, &v).code, UNWIND_NONE);
    Cell out;
    // The value is found through the word's symbol (w2), not through its binding.
    context::get_global_into(w.w2, &out);
    EXPECT_EQ(out.w2, 12u);
    // A stack context is replaced by the global context.
    Off f = held(context::create(1, true, false, 0, context::KIND_FUNCTION));
    EXPECT_EQ(context::get_word_value(w.w2, f)->w2, 12u);
    // A symbol with no global word raises no-value instead of adding one.
    test::expect_error([&] { context::global_value_at(sym("never-made-global")); }, "script", "no-value");
    // get_global_into makes the word global (unset) when it is absent.
    uint32_t fresh = sym("made-by-get-into");
    context::get_global_into(fresh, &out);
    EXPECT_EQ(out.type(), uint32_t(TYPE_UNSET));
    EXPECT_GE(context::find_word(context::global(), fresh, false), 0);
}

// ---- Function and object contexts ----------------------------------------------------------------

TEST_F(ContextTest, MakeCollectsTheWordsOfASpecification) {
    // "\"doc\"" is read as a plain word token, because quotes are not delimiters; the next lines
    // put a string! in its place.
    Cell spec = load("a \"doc\" b: 'c :d /e f [g] A /E");
    // A string cell in its spec: use a real string! value (made on the data
    // stack first: the allocation may move the word block's buffer).
    Cell* text = stack::push(none::cell());
    string::make_at(text, 4);
    *at(spec, 1) = *text;
    stack::pop(1);
    Off ctx = held(context::make(&spec, true, false, context::KIND_FUNCTION));
    EXPECT_TRUE(context::on_stack(ctx));
    // Only words, lit-words, get-words and refinements are collected. The set-word b:, the block
    // [g] and the string are skipped, and A and /E are dropped as case variants of a and e.
    const char* expected[] = {"a", "c", "d", "e", "f"};
    ASSERT_EQ(context::word_count(ctx), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(symbol::name_view(context::word_at(ctx, i)->w2), expected[i]);
        // Each collected word is bound at its own position.
        EXPECT_EQ(context::word_at(ctx, i)->w3, i);
    }
    // With values in a series, one unset value per word.
    spec.w1 = 3;  // words are still collected from the head
    Off heap = held(context::make(&spec, false, false, context::KIND_FUNCTION));
    EXPECT_EQ(context::word_count(heap), 5u);
    EXPECT_EQ(series::count(context::cell(heap)->w2), 5u);
    // A heap function context starts every value as unset.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(context::values_at(heap, i)->type(), uint32_t(TYPE_UNSET));
}

TEST_F(ContextTest, FunctionContextsOfTheSameWordsShareAnIndexUntilOneIsExtended) {
    Cell spec = load("x y /r z");
    Cell other = load("x Y /r z");  // another spelling: its own words
    Off c1, c2, c3, c4;
    {
        // One collection cycle: the sharing holds within it.
        memory::CollectionPause pause;
        // All four contexts are made while collection is paused. c1 builds its own index; c2 and
        // c3 share a second one, and c4, whose Y is another symbol, does not share.
        c1 = held(context::make(&spec, true, false, context::KIND_FUNCTION));
        c2 = held(context::make(&spec, true, false, context::KIND_FUNCTION));
        c3 = held(context::make(&spec, true, false, context::KIND_FUNCTION));
        c4 = held(context::make(&other, true, false, context::KIND_FUNCTION));
    }
    // The first has its own index; the next ones share one.
    EXPECT_FALSE(context::cell(c1)->header & header::SHARED_WORDS);
    EXPECT_TRUE(context::cell(c2)->header & header::SHARED_WORDS);
    EXPECT_EQ(context::table(c2), context::table(c3));
    EXPECT_NE(context::table(c4), context::table(c3));
    EXPECT_EQ(symbol::name_view(context::word_at(c4, 1)->w2), "Y");
    const char* names[] = {"x", "y", "r", "z"};
    for (Off ctx : {c1, c2, c3}) {
        ASSERT_EQ(context::word_count(ctx), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            // word_copy binds the copy to the context asked for, even though the stored words of a
            // shared index may point at another context.
            Cell w = context::word_copy(ctx, i);
            EXPECT_EQ(symbol::name_view(w.w2), names[i]);
            EXPECT_EQ(w.w1, ctx);
            EXPECT_EQ(w.w3, i);
        }
        EXPECT_EQ(context::word_for_symbol(ctx, sym("z")).w1, ctx);
    }
    // Binding goes to the context asked, not to the one the index came from.
    Cell body = load("x [z] q");
    // Binding with c3 binds x and the nested z to c3. q is absent, so it stays unbound (w1 of 0).
    context::bind(&body, c3, false);
    EXPECT_EQ(at(body, 0)->w1, c3);
    EXPECT_EQ(at(*at(body, 1), 0)->w1, c3);
    EXPECT_EQ(at(*at(body, 1), 0)->w3, 3u);
    EXPECT_EQ(at(body, 2)->w1, 0u);
    // A word it has already (in any case) leaves the index shared.
    Cell known = word::unbound(sym("Z"));
    // Z matches z in any case and returns its index, 3, without copying the index.
    EXPECT_EQ(context::find_or_add_word(c3, &known), 3u);
    EXPECT_EQ(context::table(c2), context::table(c3));
    // A new word goes to a copy of the index that context alone owns.
    Cell added = word::unbound(sym("w"));
    // The new word forces c2 onto a private copy of the index, so the shared flag is cleared and
    // c3's index no longer matches it.
    EXPECT_EQ(context::find_or_add_word(c2, &added), 4u);
    EXPECT_FALSE(context::cell(c2)->header & header::SHARED_WORDS);
    EXPECT_NE(context::table(c2), context::table(c3));
    EXPECT_EQ(context::word_count(c2), 5u);
    // Every word in the copied index is rebound to c2, not left pointing at the context the index
    // came from.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(context::word_at(c2, i)->w1, c2);
    EXPECT_EQ(context::word_count(c3), 4u);
    EXPECT_EQ(context::find_word(c3, sym("w"), true), -1);
    // add_word takes the same way (a stack context gets no value slot).
    Cell value = test::int_cell(1);
    // add_word also returns nullptr for a stack context, yet the word is still added: the word
    // count rises to 5.
    EXPECT_EQ(context::add_word(c3, &added, &value), nullptr);
    EXPECT_EQ(context::word_count(c3), 5u);
    EXPECT_EQ(context::word_at(c3, 4)->w1, c3);
    EXPECT_NE(context::table(c2), context::table(c3));
    // c1 had its own index from the start, so neither extension reaches it.
    EXPECT_EQ(context::word_count(c1), 4u);
}

TEST_F(ContextTest, StackContextValuesLiveOnTheDataStack) {
    Cell spec = load("x y");
    Off ctx = held(context::make(&spec, true, false, context::KIND_FUNCTION));
    // Binding works while the context is idle; only reading and setting need a call in progress.
    Cell x = bound(ctx, "x"), y = bound(ctx, "y");
    // Not running: reading and setting fail.
    test::expect_error([&] { context::get_word(&x); }, "script", "not-in-context");
    Cell v = test::int_cell(7);
    test::expect_error([&] { (void)context::set_word(&y, &v); }, "script", "not-defined");
    test::expect_error([&] { word::get_local(ctx, 0); }, "script", "not-defined");
    // A call: the arguments on the data stack, the context pointing at them.
    Cell* args = stack::push(test::int_cell(100));
    stack::push(test::int_cell(200));
    // The context's w2 now holds the arena offset of the first argument, so word i reads args[i]:
    // x gives 100 and y gives args + 1.
    context::cell(ctx)->w2 = arena::off(args);
    EXPECT_EQ(context::get_word(&x)->w2, 100u);
    // For a stack context the returned pointer is the argument cell on the data stack itself.
    EXPECT_EQ(context::get_word(&y), args + 1);
    EXPECT_EQ(context::set_word(&y, &v).code, UNWIND_NONE);
    EXPECT_EQ(args[1].w2, 7u);
    EXPECT_EQ(word::get_local(ctx, 0)->w2, 100u);
    // Index-based helpers.
    stack::push(test::int_cell(55));
    // The value comes from the top of the data stack: the 55 just pushed lands in args[0].
    context::set_in_index(ctx, 0);
    EXPECT_EQ(args[0].w2, 55u);
    // The context is detached before the pop, so it never points at popped stack cells.
    context::cell(ctx)->w2 = 0;
    stack::pop(stack::index_of(stack::top) - stack::index_of(args));
}

TEST_F(ContextTest, ObjectContextMarksSetWordsAndNotifiesTheOwner) {
    // The self flag gives the context a self cell, which the notification below is hung on.
    Off ctx = heap_context({"field", "other"}, context::KIND_OBJECT, true);
    Cell f = bound(ctx, "field");
    Cell v = test::int_cell(3);
    EXPECT_EQ(context::set_word(&f, &v).code, UNWIND_NONE);
    // Setting through a word marks that word's index; a context that is only created marks
    // nothing.
    EXPECT_TRUE(context::is_marked(ctx, 0));
    EXPECT_FALSE(context::is_marked(ctx, 1));
    EXPECT_EQ(context::word_at(ctx, 0)->header & header::WORD_SET, 0u);  // (kept in the context cell)
    EXPECT_EQ(context::word_at(ctx, 0)->type(), uint32_t(TYPE_WORD));

    // The owner reports changes when its self cell has on-set data.
    static std::vector<std::pair<int32_t, int32_t>> seen;
    seen.clear();
    context::SetNotify saved = context::on_set_notify;
    context::on_set_notify = [](Cell*, const Cell*, Cell* old_value, const Cell* new_value) {
        seen.emplace_back(int32_t(old_value->w2), int32_t(new_value->w2));
        return UNWIND_NONE;
    };
    *context::self_cell(ctx) = Cell{TYPE_OBJECT, ctx, 0, 1};
    Cell* top = stack::top;
    Cell nv = test::int_cell(4);
    EXPECT_EQ(context::set_word(&f, &nv).code, UNWIND_NONE);
    // Calling the hook leaves the data stack at the same depth it had before the set.
    EXPECT_EQ(stack::top, top);
    Cell o = bound(ctx, "other");
    // The false argument skips notification, so only the set of field is recorded.
    EXPECT_EQ(context::set_in(&o, &nv, ctx, false).code, UNWIND_NONE);  // notify off
    // The hook is restored before the ASSERT below, so a failure there cannot leave the test's
    // hook in place for later tests.
    context::on_set_notify = saved;
    ASSERT_EQ(seen.size(), 1u);
    // The hook receives the old value 3 and the new value 4.
    EXPECT_EQ(seen[0], std::make_pair(3, 4));
    EXPECT_EQ(context::get_word(&f)->w2, 4u);
}

TEST_F(ContextTest, IndexHelpersOfHeapContexts) {
    Off ctx = heap_context({"h0", "h1"}, context::KIND_OBJECT);
    stack::push(test::int_cell(10));
    // set_in_index stores the top stack value at index 1 and also marks that index.
    context::set_in_index(ctx, 1);
    EXPECT_EQ(context::values_at(ctx, 1)->w2, 10u);
    EXPECT_TRUE(context::is_marked(ctx, 1));
    EXPECT_FALSE(context::is_marked(ctx, 0));
    stack::push(test::int_cell(11));
    Cell* top = stack::top;
    // The top value, 11, is stored, and the old value, 10, is pushed, so the stack grows by one.
    context::replace_in_index(ctx, 1);
    EXPECT_EQ(stack::top, top + 1);
    EXPECT_EQ(stack::top_cell()->w2, 10u);  // the old value pushed
    EXPECT_EQ(context::values_at(ctx, 1)->w2, 11u);
    *stack::arg_base = test::int_cell(12);
    // set_from_base takes its value from arg_base and returns that cell.
    EXPECT_EQ(context::set_from_base(ctx, 0), stack::arg_base);
    EXPECT_EQ(context::values_at(ctx, 0)->w2, 12u);
    // Index 7 is beyond the two words, so it raises instead of writing.
    test::expect_error([&] { context::set_in_index(ctx, 7); }, "script", "not-in-context");
    // word_for_symbol: the context's own word, else the global one.
    EXPECT_EQ(context::word_for_symbol(ctx, sym("h1")).w1, ctx);
    // A symbol the context lacks gets a word bound to the global context.
    EXPECT_EQ(context::word_for_symbol(ctx, sym("not-here")).w1, context::global());
}

TEST_F(ContextTest, CloneSharesAnObjectIndexUntilAWordIsAdded) {
    Off ctx = heap_context({"c1", "c2", "c3"}, context::KIND_OBJECT, true);
    // Index 1 is marked before cloning, to see whether marks carry over to the copy.
    context::set_mark(ctx, 1);
    Cell holder{TYPE_OBJECT, ctx, 0, 0};
    // clone points holder at the copy it makes, and the copy shares ctx's index.
    Off copy = held(context::clone(&holder, context::KIND_OBJECT));
    EXPECT_NE(copy, ctx);
    EXPECT_EQ(holder.w1, copy);
    EXPECT_TRUE(context::has_self(copy));
    ASSERT_EQ(context::word_count(copy), 3u);
    EXPECT_EQ(context::table(copy), context::table(ctx));
    for (uint32_t i = 0; i < 3; ++i) {
        // Words read from the copy are bound to it, while the shared index's own words stay bound
        // to ctx.
        EXPECT_EQ(context::word_copy(copy, i).w2, context::word_at(ctx, i)->w2);
        EXPECT_EQ(context::word_copy(copy, i).w1, copy);
        EXPECT_EQ(context::word_at(ctx, i)->w1, ctx);
    }
    // The marks are the copy's own from here on.
    EXPECT_TRUE(context::is_marked(copy, 1));
    context::set_mark(copy, 2);
    EXPECT_FALSE(context::is_marked(ctx, 2));
    context::clear_marks(copy);
    EXPECT_TRUE(context::is_marked(ctx, 1));
    // A word added to either goes to an index of its own.
    Cell w = word::unbound(sym("c4"));
    // Adding a word gives the copy its own index; ctx keeps three words.
    context::find_or_add_word(copy, &w);
    EXPECT_NE(context::table(copy), context::table(ctx));
    EXPECT_EQ(context::word_count(copy), 4u);
    EXPECT_EQ(context::word_count(ctx), 3u);
    EXPECT_EQ(context::find_word(ctx, sym("c4"), true), -1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(context::word_at(copy, i)->w1, copy);
    Cell again{TYPE_OBJECT, ctx, 0, 0};
    Off second = held(context::clone(&again, context::KIND_OBJECT));
    Cell w5 = word::unbound(sym("c5"));
    // second shares ctx's index, so adding c5 to ctx moves ctx onto a private index and second
    // stays at three words.
    context::find_or_add_word(ctx, &w5);
    EXPECT_EQ(context::word_count(second), 3u);
    EXPECT_EQ(context::find_word(second, sym("c5"), true), -1);
    EXPECT_EQ(context::find_word(ctx, sym("c5"), true), 3);
}

TEST_F(ContextTest, CloneCopiesALongObjectIndexAndKeepsLaterMarksOnTheWords) {
    // Forty words make the index long enough that clone copies it rather than sharing it, as the
    // check on the tables below shows.
    Off ctx = held(context::create(40, false, true, 0, context::KIND_OBJECT));
    for (int i = 0; i < 40; ++i) {
        Cell w = word::unbound(sym(("k" + std::to_string(i)).c_str()));
        context::find_or_add_word(ctx, &w);
    }
    context::set_mark(ctx, 3);
    context::set_mark(ctx, 35);
    // At index 35 of this context the mark is the WORD_SET bit on the word itself. At index 0 of a
    // two-word context it was not on the word.
    EXPECT_NE(context::word_at(ctx, 35)->header & header::WORD_SET, 0u);
    Cell holder{TYPE_OBJECT, ctx, 0, 0};
    Off copy = held(context::clone(&holder, context::KIND_OBJECT));
    EXPECT_NE(context::table(copy), context::table(ctx));
    // Both marks, 3 and 35, carry over to the copy.
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(context::is_marked(copy, i), i == 3 || i == 35);
    context::clear_marks(copy);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_FALSE(context::is_marked(copy, i));
    // Clearing the copy's marks leaves the word-held mark in ctx intact.
    EXPECT_TRUE(context::is_marked(ctx, 35));
}

// ---- Binding -----------------------------------------------------------------------------------

TEST_F(ContextTest, BindReachesNestedBlocksParensAndPaths) {
    Off ctx = heap_context({"a", "b", "c"});
    // The top-level values, in order, are: a, the block, 'a, :b, c:, /a, #a, q and 5.
    Cell blk = load("a [b (c) [[a]] b/c] 'a :b c: /a #a q 5");
    context::bind(&blk, ctx, false);
    auto check = [&](const Cell* w, const char* name) {
        EXPECT_EQ(w->w1, ctx) << name;
        // Each bound word's index must equal the index that case-insensitive lookup gives for its
        // name.
        EXPECT_EQ(int32_t(w->w3), context::find_word(ctx, sym(name), true)) << name;
    };
    check(at(blk, 0), "a");
    Cell inner = *at(blk, 1);
    check(at(inner, 0), "b");
    check(at(*at(inner, 1), 0), "c");
    check(at(*at(*at(inner, 2), 0), 0), "a");
    Cell path = *at(inner, 3);
    check(at(path, 0), "b");
    check(at(path, 1), "c");
    // Positions 2 to 5 are 'a, :b, c: and /a, so lit-words, get-words, set-words and refinements
    // are all bound.
    for (uint32_t i = 2; i <= 5; ++i) check(at(blk, i), i == 3 ? "b" : i == 4 ? "c" : "a");
    EXPECT_EQ(at(blk, 6)->w1, 0u);  // issue! is left alone
    EXPECT_EQ(at(blk, 7)->w1, 0u);  // not in the context: unchanged
}

TEST_F(ContextTest, RebindingMovesOnlyTheWordsTheNewContextHas) {
    Off first = heap_context({"r1", "r2"});
    // R2 matches r2 in any case, at index 1; r1 is absent from second.
    Off second = heap_context({"other", "R2"});
    Cell blk = load("r1 [r2]");
    context::bind(&blk, first, false);
    context::bind(&blk, second, false);
    // Words the new context lacks keep their earlier binding instead of being unbound.
    EXPECT_EQ(at(blk, 0)->w1, first);
    Cell* r2 = at(*at(blk, 1), 0);
    EXPECT_EQ(r2->w1, second);
    EXPECT_EQ(r2->w3, 1u);
}

TEST_F(ContextTest, SelfFlagTurnsOnlyPlainSelfIntoTheSelfReference) {
    Off ctx = heap_context({"x"}, context::KIND_OBJECT, true);
    // The positions are: plain self, self:, :self, x, and a block holding self.
    Cell blk = load("self self: :self x [self]");
    context::bind(&blk, ctx, true);
    EXPECT_EQ(at(blk, 0)->w1, ctx);
    // The self reference is bound to the context with index -1, not to any word slot.
    EXPECT_EQ(word::index_of(at(blk, 0)), -1);
    EXPECT_EQ(at(blk, 1)->w1, 0u);  // bound by lookup: the context has no self word
    EXPECT_EQ(at(blk, 2)->w1, 0u);
    Cell* nested = at(*at(blk, 4), 0);
    // The nested plain self becomes the self reference too.
    EXPECT_EQ(nested->w1, ctx);
    // Reading the self reference gives the self cell.
    *context::self_cell(ctx) = Cell{TYPE_OBJECT, ctx, 0, 0};
    Cell s = *at(blk, 0);
    EXPECT_EQ(context::get_word(&s), context::self_cell(ctx));
    // Without the flag, self is bound by lookup like any word.
    Cell again = load("self");
    context::bind(&again, ctx, false);
    EXPECT_EQ(at(again, 0)->w1, 0u);
    // The self handling keys on the fixed symbol, which is the symbol for "self" in lower case.
    EXPECT_EQ(fixed::sym[fixed::SYM_SELF], symbol::make("self"));
}

TEST_F(ContextTest, BindingACyclicBlockTerminates) {
    Off ctx = heap_context({"loop-word"});
    Cell blk = load("loop-word");
    // blk now contains itself, so a plain recursive walk would never end.
    block::cells_append(&blk, &blk);  // the block holds itself
    Cell inner = load("[loop-word]");
    Cell first = *at(inner, 0);  // a copy: the append may move inner's buffer
    // inner's first element contains inner, making a second cycle through two blocks.
    block::cells_append(&first, &inner);
    block::cells_append(&blk, &inner);
    context::bind(&blk, ctx, false);
    EXPECT_EQ(at(blk, 0)->w1, ctx);
    EXPECT_EQ(at(*at(inner, 0), 0)->w1, ctx);
    // Binding leaves the cycle tracking at depth zero once it returns.
    EXPECT_EQ(cycles::depth(), 0u);
}

// ---- Reading and setting -------------------------------------------------------------------------

TEST_F(ContextTest, UnresolvedIndexIsResolvedOnFirstSetAndKept) {
    Off ctx = heap_context({"late"});
    Cell w = word::unbound(sym("late"));
    w.w1 = ctx;  // bound, index unknown
    // Reading a word whose index is still unknown raises no-value; it does not look the word up.
    test::expect_error([&] { context::get_word(&w); }, "script", "no-value");
    Cell v = test::int_cell(8);
    EXPECT_EQ(context::set_word(&w, &v).code, UNWIND_NONE);
    // The set looks the word up, finds index 0 and writes that index back into the caller's word.
    EXPECT_EQ(w.w3, 0u);
    EXPECT_EQ(context::get_word(&w)->w2, 8u);
    // A symbol the context lacks is added by the set.
    Cell n = word::unbound(sym("added-by-set"));
    n.w1 = ctx;
    EXPECT_EQ(context::set_word(&n, &v).code, UNWIND_NONE);
    // The set adds the missing symbol at index 1 and stores 8 as its value.
    EXPECT_EQ(n.w3, 1u);
    EXPECT_EQ(context::word_count(ctx), 2u);
    EXPECT_EQ(context::values_at(ctx, 1)->w2, 8u);
}

TEST_F(ContextTest, BogusIndexesRaiseInsteadOfReadingOutOfBounds) {
    Off heap = heap_context({"only"});
    Cell spec = load("p q");
    // Binding the same spec as a stack context gives two argument words, p and q.
    Off stk = held(context::make(&spec, true, false, context::KIND_FUNCTION));
    Cell* args = stack::push(test::int_cell(1));
    stack::push(test::int_cell(2));
    context::cell(stk)->w2 = arena::off(args);
    Cell v = test::int_cell(3);
    for (Off ctx : {heap, stk}) {
        // Index 2 is past one heap word and past two arguments, and the larger indexes are further
        // out. Each access must raise not-in-context, never touch memory.
        for (uint32_t index : {2u, 1000u, 0x7FFFFFFFu}) {
            Cell w{TYPE_WORD, ctx, sym("only"), index};
            test::expect_error([&] { context::get_word(&w); }, "script", "not-in-context");
            test::expect_error([&] { (void)context::set_word(&w, &v); }, "script", "not-in-context");
            test::expect_error([&] { context::set_integer(&w, 5); }, "script", "not-in-context");
            test::expect_error([&] { word::get_local(ctx, index); }, "script", "not-in-context");
        }
    }
    // The failed sets wrote nothing into the arguments.
    EXPECT_EQ(args[0].w2, 1u);
    EXPECT_EQ(args[1].w2, 2u);
    // The context is detached before the test ends, since its arguments are never popped here.
    context::cell(stk)->w2 = 0;
    // An unbound word is not read either.
    Cell u{TYPE_WORD, 0, sym("only"), 0};
    test::expect_error([&] { context::get_word(&u); }, "script", "not-defined");
    test::expect_error([&] { (void)context::set_word(&u, &v); }, "script", "not-defined");
}

TEST_F(ContextTest, SetIntegerResolvesExactlyAndKeepsTheIndex) {
    Off ctx = heap_context({"counter"});
    // The index field holds a value that cannot be a real index, so set_integer has to find
    // counter by its symbol.
    Cell w{TYPE_WORD, ctx, sym("counter"), 0xFFFFFFFFu};
    // set_integer stores an integer! and returns the value it stored.
    EXPECT_EQ(context::set_integer(&w, 77), 77);
    // The index it found, 0, is kept in the word for later access.
    EXPECT_EQ(w.w3, 0u);
    EXPECT_EQ(context::values_at(ctx, 0)->type(), uint32_t(TYPE_INTEGER));
    EXPECT_EQ(context::values_at(ctx, 0)->w2, 77u);
    Cell missing{TYPE_WORD, ctx, sym("COUNTER"), 0xFFFFFFFFu};  // exact lookup: another case
    // Lookup here is exact, so COUNTER does not find counter and no-value is raised.
    test::expect_error([&] { context::set_integer(&missing, 1); }, "script", "no-value");
}

}  // namespace
}  // namespace kiv
