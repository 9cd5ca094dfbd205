// Message arguments: value formatting, template expansion with its
// placeholder, escape and remainder rules, the two sinks and message lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ExceptionText.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "tests/support/StringSink.hpp"

namespace {

const void* const kNoStack = reinterpret_cast<const void*>(~uintptr_t(0));

using keldor::test::StringSink;

struct Arg {
    const char* name;
    const char* value;
    bool force = false;
};

// Builds an exception whose arguments are attached in the order given, which decides both which
// duplicate is used first and how the remainder is ordered.
ubxc::exception make(const char* templ, const std::vector<Arg>& args) {
    ubxc::exception e(__FILE__, __LINE__, 42, templ, kNoStack);
    for (const Arg& a : args) e.define_argument(a.name, a.value, a.force);
    e.mark_processed();
    return e;
}

// The expansions of the first message; the short printed form, which
// states the loss, of an exception that had no memory for its message.
std::string expand_to_buffer(const ubxc::exception& e) {
    if (!keldor::test::isWhole(e)) return keldor::test::printedShort(e);
    // Large enough for the short texts expanded here; a longer one would be cut to 255 characters.
    char buf[256];
    size_t n = e.begin()->expand(buf, sizeof buf);
    // The returned length must be the position of the terminator.
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}

// The counterpart of expand_to_buffer through a text sink. The two outputs agree as long as values
// are single-line and have no blanks at their end, which the sink would cut off.
std::string expand_to_sink(const ubxc::exception& e) {
    if (!keldor::test::isWhole(e)) return keldor::test::printedShort(e);
    StringSink out;
    e.begin()->expand(out);
    return out.text;
}

TEST(MessageExpansion, Table) {
    // The rows cover placeholders that are filled, repeated, unknown or unclosed, replacing
    // arguments, escapes, and arguments nobody asked for. A value is inserted literally: the "$X$"
    // inside the value of V is not expanded again.
    struct Case {
        const char* templ;
        std::vector<Arg> args;
        const char* expected;
    } cases[] = {
        {"Assertion failed: $condition$", {{"condition", "x > 0"}}, "Assertion failed: x > 0"},
        {"Bad cast $REASON$", {}, "Bad cast $REASON$"},
        {"$A$ and $A$", {{"A", "1"}}, "1 and $A$"},
        {"$A$ and $A$", {{"A", "1"}, {"A", "2"}}, "1 and 2"},
        {"$A$", {{"A", "1"}, {"A", "2", true}}, "2"},
        {"$A$ $A$", {{"A", "1", true}, {"A", "2"}}, "1 2"},
        {"$B$ $A$", {{"A", "1"}, {"B", "2"}}, "2 1"},
        {"$A$ $B$", {{"B", "2"}}, "$A$ 2"},
        {"Price \\$5", {}, "Price $5"},
        {"back\\\\slash", {}, "back\\slash"},
        {"dropped \\x escape", {}, "dropped x escape"},
        {"\\$A\\$ stays", {{"A", "1"}}, "$A$ stays; $A$=1"},
        {"lone dollar$", {}, "lone dollar"},
        {"a$$b", {}, "a"},
        {"open $NAME", {{"NAME", "v"}}, "open ; $NAME$=v"},
        {"Allocation failed $REASON$", {{"REASON", "x"}, {"SIZE", "12"}}, "Allocation failed x; $SIZE$=12"},
        {"case $name$", {{"NAME", "upper"}}, "case $name$; $NAME$=upper"},
        {"empty name", {{"", "tail"}}, "empty name. tail"},
        {"value $V$ kept", {{"V", "$X$ and \\"}}, "value $X$ and \\ kept"},
    };
    for (const Case& c : cases) {
        // Each expansion gets a new exception, because expanding reorders the parameters and the
        // second sink would otherwise start from a list already sorted.
        EXPECT_EQ(expand_to_buffer(make(c.templ, c.args)), c.expected) << c.templ;
        EXPECT_EQ(expand_to_sink(make(c.templ, c.args)), c.expected) << c.templ;
    }
}

TEST(MessageExpansion, ExpandingTwiceGivesTheSameText) {
    // The first pass moves B ahead of A and then C ahead of X, leaving B, A, C, X. The second pass
    // finds that order in place and must still treat X alone as unused.
    ubxc::exception e = make("$B$ $A$ $C$", {{"A", "1"}, {"B", "2"}, {"X", "x"}, {"C", "3"}});
    EXPECT_EQ(expand_to_buffer(e), "2 1 3; $X$=x");
    EXPECT_EQ(expand_to_buffer(e), "2 1 3; $X$=x");
}

TEST(MessageExpansion, SmallBufferStopsAtTheFirstPieceThatDoesNotFit) {
    ubxc::exception e = make("0123456789abcdefghij", {{"LONG", "value"}});
    ASSERT_TRUE(keldor::test::isWhole(e)) << keldor::test::printedShort(e);
    // The text has 20 characters. At size 20 it fills the buffer and loses its last character to
    // the terminator, at 21 it fits whole, and at size 1 just the terminator is left.
    for (size_t size : {1u, 2u, 10u, 20u, 21u}) {
        // Four extra bytes behind the stated size act as a guard that the expansion must not
        // overwrite.
        std::vector<char> buf(size + 4, '#');
        size_t n = e.begin()->expand(buf.data(), size);
        EXPECT_LT(n, size) << size;
        EXPECT_EQ(buf[n], '\0');
        EXPECT_EQ(std::string(buf.data()), std::string("0123456789abcdefghij").substr(0, n));
        EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    }
    // The remainder goes out piece by piece: what fits stays.
    char buf[24];
    // The 20 characters of text and "; $" take 23 of the 24 bytes. The name LONG needs four more,
    // so it is refused whole and the last byte holds the terminator.
    e.begin()->expand(buf, sizeof buf);
    EXPECT_STREQ(buf, "0123456789abcdefghij; $");
}

TEST(MessageExpansion, StreamRemainderPutsMultiLineValuesOnTheirOwnLines) {
    // ML contains line breaks, so its name and value stand on lines of their own and the trailing
    // "\n \r\n" is cut. S follows on a fresh line and needs no "; ", T does, and the value without
    // a name is led in by ". ".
    ubxc::exception e = make("head", {{"ML", "line1\nline2\n \r\n"}, {"S", "v  "}, {"T", "w"}, {"", "free"}});
    EXPECT_EQ(expand_to_sink(e), "head\n$ML$=\nline1\nline2\n$S$=v; $T$=w. free");
}

TEST(MessageArguments, ValuesAreFormattedByType) {
    ubxc::exception e(__FILE__, __LINE__, 1, "", kNoStack);
    e << ubxc::message_argument<bool>("b", true) << ubxc::message_argument<bool>("bh", false, true)
      << ubxc::message_argument<char>("c", 'Z') << ubxc::message_argument<char>("ch", '\xff', true)
      << ubxc::message_argument<int>("i", -42) << ubxc::message_argument<int>("ih", -1, true)
      << ubxc::message_argument<int>("iz", 0, true) << ubxc::message_argument<long>("l", -9000000000L)
      << ubxc::message_argument<unsigned long>("ul", 18446744073709551615UL)
      << ubxc::message_argument<long>("lh", 255, true) << ubxc::message_argument<double>("d", 1.0 / 3)
      << ubxc::message_argument<float>("f", 0.5f) << ubxc::message_argument<double>("n", std::nan(""))
      << ubxc::msgarg_text("t", "plain") << ubxc::message_argument<const char*>("th", "AB", true)
      << ubxc::message_argument<const char*>("te", "", true) << ubxc::msgarg_text("null", nullptr)
      << ubxc::msgarg_ptr("p", reinterpret_cast<const void*>(0xabcd));
    // Hex keeps the width of the type: -1 as an int gives eight f digits, and the char '\xff'
    // gives two. The double shows 12 significant digits. An argument that was never attached reads
    // as an empty string, just like one with an empty value.
    std::pair<const char*, const char*> expected[] = {
        {"b", "true"},   {"bh", "0"},          {"c", "Z"},
        {"ch", "0xff"},  {"i", "-42"},         {"ih", "0xffffffff"},
        {"iz", "0x0"},   {"l", "-9000000000"}, {"ul", "18446744073709551615"},
        {"lh", "0xff"},  {"d", "0.333333333333"}, {"f", "0.500000000000"},
        {"n", "QNaN"},   {"t", "plain"},       {"th", "41 42"},
        {"te", ""},      {"null", ""},         {"p", "0x000000000000abcd"},
    };
    for (auto [name, value] : expected) EXPECT_STREQ(e.get_msgarg_by_name(name), value) << name;
    // A null text attaches nothing at all.
    std::string all = expand_to_buffer(e);
    EXPECT_EQ(all.find("$null$"), std::string::npos);
}

TEST(MessageArguments, HexTextIsCutAt341Bytes) {
    // 400 bytes exceed the cap of 341. Each byte kept takes three characters, less the blank
    // behind the last one, which makes 341 * 3 - 1 = 1022.
    std::string long_text(400, 'a');
    ubxc::exception e(__FILE__, __LINE__, 1, "", kNoStack);
    e << ubxc::message_argument<const char*>("h", long_text.c_str(), true);
    std::string v = e.get_msgarg_by_name("h");
    EXPECT_EQ(v.size(), 341u * 3 - 1);
    EXPECT_EQ(v.substr(0, 6), "61 61 ");
}

TEST(MessageArguments, ReplacingArgumentWinsOverEarlierOnes) {
    ubxc::exception e(__FILE__, __LINE__, 1, "reason: $REASON$", kNoStack);
    // Both arguments are in the list. The replacing one fills the placeholder and the earlier one
    // counts as spent, so no "; $REASON$=first" follows.
    e << ubxc::msgarg_text("REASON", "first") << ubxc::msgrpl_text("REASON", "second");
    EXPECT_EQ(expand_to_buffer(e), "reason: second");
}

TEST(MessageArguments, NestedExceptionIsAttachedAsItsPrintedText) {
    ubxc::exception inner(__FILE__, 7, 99, "inner $X$", kNoStack);
    inner << ubxc::msgarg_text("X", "x");
    ubxc::exception outer(__FILE__, 8, 100, "outer $CAUSE$", kNoStack);
    // The nested exception is printed at this point and attached as text, with its own placeholder
    // already filled. Attaching it also marks it as processed.
    outer << ubxc::message_argument<ubxc::exception>("CAUSE", inner);
    std::string v = outer.get_msgarg_by_name("CAUSE");
    EXPECT_NE(v.find("    inner x\n"), std::string::npos) << v;
    EXPECT_TRUE(inner.is_processed());
}

TEST(MessageArguments, LookupSearchesOnlyTheFirstNodeOfEachBlock) {
    ubxc::exception e(__FILE__, __LINE__, 1, "first", kNoStack);
    e << ubxc::msgarg_text("A", "on first");
    // From here on new arguments go to the second message. X is therefore stored there, and a
    // lookup by name, which looks at the first message of a block, answers with an empty string.
    e << ubxc::error_message(__FILE__, __LINE__, 2, "second $X$");
    e << ubxc::msgarg_text("X", "on second");
    EXPECT_STREQ(e.get_msgarg_by_name("A"), "on first");
    EXPECT_STREQ(e.get_msgarg_by_name("X"), "");
    EXPECT_STREQ(e.get_msgarg_by_name(""), "");
    EXPECT_STREQ(e.get_msgarg_by_name(nullptr), "");
    ubxc::exception cause(__FILE__, __LINE__, 3, "cause", kNoStack);
    cause << ubxc::msgarg_text("C", "in cause");
    // The cause comes in as a block of its own, so its first message is searched as well and C is
    // found.
    e << cause;
    EXPECT_STREQ(e.get_msgarg_by_name("C"), "in cause");
}

TEST(MessageList, NewestMessageTakesTheParameters) {
    keldor::test::FaultAllocator a;
    {
        // The inner scope ends the list's life before the blocks still held by the allocator are
        // counted.
        ubxc::message_list list(a);
        EXPECT_THROW(list.new_param("X", "1", false), ubxc::null_pointer);
        // Neither null nor empty text creates a node, so the list still has no first message.
        list.new_message(nullptr);
        list.new_message("");
        EXPECT_EQ(list.first(), nullptr);
        list.new_message("older $X$");
        list.new_message("newer $X$");
        list.new_param("X", "1", false);
        list.new_param(nullptr, "free", false);
        char buf[64];
        // Expansion relinks the parameters and so needs a node that is not const, while first()
        // hands out a const one.
        const_cast<ubxc::message_node&>(list.first()->msg_).expand(buf, sizeof buf);
        EXPECT_STREQ(buf, "newer 1. free");
        // The older message received no parameter, so its placeholder stays as written.
        const_cast<ubxc::message_node&>(list.first()->p_next_->msg_).expand(buf, sizeof buf);
        EXPECT_STREQ(buf, "older $X$");
        // Makes the next allocation fail. new_param gets this as a false result and throws itself;
        // for new_message the exception comes out of the allocation.
        a.failAt(1);
        EXPECT_THROW(list.new_param("Y", "2", false), ubxc::bad_alloc);
        a.failAt(1);
        EXPECT_THROW(list.new_message("fails"), ubxc::bad_alloc);
    }
    // Holds only if the destructor released each node with its parameters and the failed calls
    // left nothing behind.
    EXPECT_EQ(a.liveBlocks(), 0u);
}

} // namespace
