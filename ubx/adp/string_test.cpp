// The standard-interface string adapter: allocator choice, concatenating
// constructors, by-value substrings, pop_back, the array-part comparison,
// null texts and the in-place view of a core string.
#include "ubx/adp/string.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/string_testing.hpp"
#include "ubx/base/stdexcept.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

using keldor::test::FaultAllocator;
using keldor::test::isInline;
using keldor::test::shareCount;
using S = ubxc_adp::string;
using W = ubxc_adp::wstring;

ubxc::allocator& adaptor() { return ubxc::allocator::adaptor_allocator(); }

// Without an out_of_range the result is empty, so a caller's search for the message fails; other
// exceptions pass through to the test.
std::string outOfRange(const std::function<void()>& f) {
    try {
        f();
    } catch (const ubxc::out_of_range& e) {
        return keldor::test::printedShort(e);
    }
    return "";
}

// convert reinterprets a core string in place, so a data member added to the adapter would break
// it.
static_assert(sizeof(S) == sizeof(ubxc::string));
// Each call must return the adapter type; a forwarded core reference would drop the adapter's own
// members from the rest of the chain.
static_assert(std::is_same_v<decltype(std::declval<S&>().append("x").insert(0, "y").erase(0, 1)), S&>);

TEST(AdapterString, AllocatorChoice) {
    // Declared before the strings that use it, so it is destroyed after them.
    FaultAllocator a;
    S plain;
    EXPECT_EQ(&plain.get_allocator(), &adaptor());
    S onA("text", a);
    EXPECT_EQ(&onA.get_allocator(), &a);

    // A copy always lives on the adaptor allocator; it shares only a long
    // source that lives there too.
    const std::string t(50, 'x');
    S longOnA(t.c_str(), a);
    S copy1(longOnA);
    EXPECT_EQ(&copy1.get_allocator(), &adaptor());
    EXPECT_NE(copy1.data(), longOnA.data());
    S copy2(copy1);
    EXPECT_EQ(copy2.data(), copy1.data());
    EXPECT_EQ(shareCount(copy1), 2);

    S sub = longOnA.substr(10, 5);
    EXPECT_EQ(&sub.get_allocator(), &adaptor());
    EXPECT_STREQ(sub.c_str(), "xxxxx");
}

TEST(AdapterString, ConcatenatingConstructorsReserveTheTotalPlusFour) {
    // With an empty second operand, 35 + 0 + 4 = 39 characters still fit inline, while 36 + 0 + 4
    // = 40 make the constructor grow the buffer.
    const S a35(35, 'a'), a36(36, 'a'), empty;
    S in(a35, empty);
    EXPECT_TRUE(isInline(in));
    S out(a36, empty);
    EXPECT_FALSE(isInline(out));
    EXPECT_EQ(out.capacity(), 59u);
    EXPECT_EQ(S(a35, 'z').size(), 36u);
    EXPECT_TRUE(isInline(S(a35, 'z')));  // 35 + 4 fits

    // The same edge for wide characters: 5 + 4 = 9 fit inline, 6 + 4 = 10 do not.
    const W w5(5, L'w'), w6(6, L'w'), we;
    EXPECT_TRUE(isInline(W(w5, we)));
    EXPECT_FALSE(isInline(W(w6, we)));

    const S x("xy"), y("z");
    EXPECT_STREQ(S('<', x).c_str(), "<xy");
    EXPECT_STREQ(S(x, '>').c_str(), "xy>");
    EXPECT_STREQ(S("pre", x).c_str(), "prexy");
    EXPECT_STREQ(S(x, "post").c_str(), "xypost");
    EXPECT_STREQ(S(x, y).c_str(), "xyz");
    EXPECT_STREQ(S(static_cast<const char*>(nullptr), x).c_str(), "xy");

    // The result never shares an operand's buffer.
    const S long1(std::string(60, 'l').c_str());
    // 60 characters are long enough for a plain copy to share the buffer, yet the constructor
    // appends the characters to a buffer of its own even when the other operand is empty.
    S joined(long1, empty);
    EXPECT_NE(joined.data(), long1.data());
}

TEST(AdapterString, PopBackAndSubstr) {
    S one("a");
    one.pop_back();
    EXPECT_TRUE(one.empty());
    // On an empty string size - 1 wraps to the largest size_t, which the message prints as -1; the
    // throw leaves the string unchanged.
    EXPECT_NE(outOfRange([&] { one.pop_back(); }).find("Index -1 out of range [0, 0)"), std::string::npos);
    EXPECT_TRUE(one.empty());

    const S s("abcdef");
    // A start equal to the size is valid and yields an empty string; only a start beyond it
    // throws.
    EXPECT_TRUE(s.substr(6).empty());
    EXPECT_NE(outOfRange([&] { (void)s.substr(7); }).find("Index 7 out of range [0, 6)"), std::string::npos);
    S dest("zz");
    s.substr(dest, 2, 2);
    EXPECT_STREQ(dest.c_str(), "cd");
}

TEST(AdapterString, CompareAgainstAPartOfAText) {
    const S s("cdef");
    const char* text = "abcdef";
    // The count 10 is cut to the 6 - 2 = 4 characters left from position 2, so "cdef" meets
    // "cdef".
    EXPECT_EQ(s.compare(0, S::npos, text, 2, 10), 0);
    EXPECT_EQ(S().compare(0, S::npos, text, 6, 3), 0);  // the empty part
    EXPECT_EQ(s.compare(0, S::npos, text, 6, 3), 1);
    // The position is checked against the text's length 6, not the 4 characters of s, before it is
    // added to the pointer.
    const std::string e = outOfRange([&] { (void)s.compare(0, S::npos, text, 7, 1); });
    EXPECT_NE(e.find("Index 7 out of range [0, 6)"), std::string::npos) << e;  // END is the text's length
    // Characters compare as unsigned values: 0x80 ranks above 0x7f, although it is negative as a
    // signed char.
    EXPECT_EQ(S("\x80").compare(S("\x7f")), 1);
    EXPECT_EQ(S("ab").compare(0, 2, S("xaby"), 1, 2), 0);
}

TEST(AdapterString, NullTextsAreEmpty) {
    const char* none = nullptr;
    S s(none);
    EXPECT_TRUE(s.empty());
    S t("abc");
    t.append(none);
    t += none;
    EXPECT_STREQ(t.c_str(), "abc");
    EXPECT_EQ(s.compare(none), 0);
    EXPECT_EQ(t.compare(none), 1);
    // A null text is searched for as an empty one, which is found at each start up to and
    // including the size 3.
    for (size_t pos = 0; pos <= 3; ++pos) EXPECT_EQ(t.find(none, pos), pos);
    EXPECT_EQ(t.find("", 3), 3u);
    EXPECT_EQ(t.find('c', 3), S::npos);
    EXPECT_EQ(t.find("bc"), 1u);
}

TEST(AdapterString, ConvertSeesTheSameObject) {
    FaultAllocator a;
    ubxc::string core("core", a);
    // The view is the core string itself, not a second owner: an append through it changes core.
    S& view = S::convert(core);
    EXPECT_EQ(static_cast<void*>(&view), static_cast<void*>(&core));
    view.append("!");
    EXPECT_STREQ(core.c_str(), "core!");
}

TEST(AdapterString, ElementWritesDoNotReachCopies) {
    S s(std::string(60, 's').c_str());
    S before(s);
    // Taken between the two copies on purpose: the writable access gives s a buffer apart from
    // `before`, and that buffer may not be shared while c is in use, so `after` gets its own
    // characters and the write reaches neither.
    char& c = s[5];
    S after(s);
    c = 'X';
    EXPECT_EQ(before[5], 's');
    EXPECT_EQ(after[5], 's');
    EXPECT_EQ(s[5], 'X');
}

TEST(AdapterString, FormsForwardToTheCore) {
    S s("hello world");
    s.replace(0, 5, "HELLO").insert(5, ",").append(3, '!');
    EXPECT_STREQ(s.c_str(), "HELLO, world!!!");
    // The pointers are taken after the earlier edits, which may have moved the buffer; the range
    // excludes its end, so exactly "HELLO" is replaced.
    s.replace(s.data(), s.data() + 5, "bye");
    EXPECT_STREQ(s.c_str(), "bye, world!!!");
    // The count 5 is cut to the two characters after position 1 of "def", so "ef" is appended.
    s.assign("abc").append(S("def"), 1, 5);
    EXPECT_STREQ(s.c_str(), "abcef");
    S t(s, 1, 3);
    EXPECT_STREQ(t.c_str(), "bce");
    char buf[] = "range";
    S r(buf, buf + 3);
    EXPECT_STREQ(r.c_str(), "ran");
    S filled(3, 'q');
    EXPECT_STREQ(filled.c_str(), "qqq");
    ubxc::string core("ret", adaptor());
    // Braces are needed: with parentheses this line would declare a function with a parameter
    // named core.
    S fromRet{ubxc::basic_string_retval<char>(core)};
    EXPECT_STREQ(fromRet.c_str(), "ret");
    s.swap(t);
    EXPECT_STREQ(s.c_str(), "bce");
    EXPECT_EQ(s.rfind('e'), 2u);  // inherited unchanged
}

}  // namespace
