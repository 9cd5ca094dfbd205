// Storage, sharing, capacities, operations, faults and errors of the
// allocator-bound string.
#include "ubx/string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <string>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/string_testing.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"
#include "ubx/ext/functional.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

using keldor::test::FaultAllocator;
using keldor::test::isInline;
using keldor::test::shareCount;
using keldor::test::text;
using ubxc::string;
using ubxc::wstring;

// The parentheses pick the count-and-character constructor; braces would build a two-character
// string from the values n and c.
std::string repeat(char c, size_t n) { return std::string(n, c); }
// The text repeats with period 26, so a wrong offset shows up in a comparison unless it is a
// multiple of 26. For example letters(28) ends in "zab".
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Runs f and returns the text of the ubxc::exception it throws ("" if none).
template <class E, class F>
std::string thrownText(F f) {
    // Only E and types derived from it are caught. An exception of another type passes through to
    // the test framework and fails the test, so a caller checks the type as well as the text.
    try {
        f();
    } catch (const E& e) {
        // The choice is made at compile time, so printedShort is instantiated only for types
        // derived from ubxc::exception. For std::bad_alloc the fixed non-empty text still lets
        // callers tell "thrown" from "not thrown" with empty().
        if constexpr (std::is_base_of_v<ubxc::exception, E>) {
            return keldor::test::printedShort(e);
        } else {
            return "(thrown)";
        }
    }
    return "";
}

// ---- representation and capacity --------------------------------------

TEST(StringStorage, EmptyStringsAreInlineWithTheInlineCapacity) {
    // The allocator is declared before the strings bound to it, so that it is destroyed after them
    // and can still take back their blocks.
    FaultAllocator a;
    string s(a);
    wstring w(a);
    EXPECT_TRUE(isInline(s));
    // 39 characters and a NUL take 40 bytes; 9 wide characters and a NUL take the same 40 bytes at
    // 4 bytes each. That is why both types can have the same object size of 64.
    EXPECT_EQ(s.capacity(), 39u);
    EXPECT_EQ(s.c_str()[0], '\0');
    EXPECT_TRUE(isInline(w));
    EXPECT_EQ(w.capacity(), 9u);
    EXPECT_EQ(sizeof(string), 64u);
    EXPECT_EQ(sizeof(wstring), 64u);
    EXPECT_EQ(a.allocations(), 0u);
}

// One way of reaching a capacity. The strings made by run are gone when it returns, so the caller
// can check the allocator for blocks left behind.
struct CapacityCase {
    const char* what;
    std::function<size_t(FaultAllocator&)> run;  // returns the capacity
    size_t expected;
};

// When a string that is not shared has to grow, the expected capacity is the larger of the request
// and old + old / 2 + 1. From 39 that is 39 + 19 + 1 = 59, and from 59 it is 59 + 29 + 1 = 89. A
// request above that value, such as 61 or 100 from inline, is taken exactly. Several constructors,
// reserve on an empty string and the un-sharing append also allocate exactly what they need.
TEST(StringStorage, CapacityFollowsTheGrowthRule) {
    const std::vector<CapacityCase> cases = {
        {"one char appended to 39 inline chars", [](FaultAllocator& a) {
             // The 39 characters fill the inline buffer to its last place, so the next single
             // character is the smallest step that forces a heap block.
             string s(letters(39).c_str(), a);
             s += 'x';
             return s.capacity();
         }, 59},
        {"58 chars appended to the empty string", [](FaultAllocator& a) {
             string s(a);
             s.append(letters(58).c_str());
             return s.capacity();
         }, 59},
        {"61 chars appended to the empty string", [](FaultAllocator& a) {
             string s(a);
             s.append(letters(61).c_str());
             return s.capacity();
         }, 61},
        {"100 chars needed by an inline string", [](FaultAllocator& a) {
             string s(a);
             s.append(100, 'q');
             return s.capacity();
         }, 100},
        {"heap of capacity 59 needing 60", [](FaultAllocator& a) {
             // Appending 59 to an empty string gives capacity 59 with no room left, so the single
             // 'r' triggers the second growth step.
             string s(a);
             s.append(59, 'q');
             s += 'r';
             return s.capacity();
         }, 89},
        {"text constructor with 40 chars", [](FaultAllocator& a) {
             return string(letters(40).c_str(), a).capacity();
         }, 59},
        {"pointer and length constructor with 40 chars", [](FaultAllocator& a) {
             return string(letters(40).c_str(), 40, a).capacity();
         }, 40},
        {"range constructor with 45 chars", [](FaultAllocator& a) {
             // The text needs a name here: both ends of the range must point into one string, and
             // two calls of letters would give pointers into two different temporaries.
             const std::string t = letters(45);
             return string(t.data(), t.data() + t.size(), a).capacity();
         }, 45},
        {"unsigned byte range with 45 elements", [](FaultAllocator& a) {
             const std::string t = letters(45);
             // The same 45 characters given as unsigned bytes end with 59 instead of 45. The
             // element type of the range therefore decides between exact allocation and the growth
             // rule.
             const auto* b = reinterpret_cast<const unsigned char*>(t.data());
             return string(b, b + t.size(), a).capacity();
         }, 59},
        {"45 chars copied onto another allocator", [](FaultAllocator& a) {
             // The source lives on a second allocator, so its block cannot be shared. The copy is
             // allocated on a and follows the growth rule.
             FaultAllocator other;
             string s(letters(45).c_str(), other);
             return string(s, a).capacity();
         }, 59},
        {"reserve 45 on the empty string", [](FaultAllocator& a) {
             // On an empty string reserve is exact, giving 45, while the next case has 10
             // characters in place and gets the grown 59.
             string s(a);
             s.reserve(45);
             return s.capacity();
         }, 45},
        {"reserve 45 on a 10-char string", [](FaultAllocator& a) {
             string s(letters(10).c_str(), a);
             s.reserve(45);
             return s.capacity();
         }, 59},
        {"shared 50 chars of capacity 59, one appended", [](FaultAllocator& a) {
             // The block has capacity 59, but t may not write into it while s shares it. The
             // append makes a new block for exactly 50 + 1 characters instead of growing from 59.
             string s(a);
             s.append(letters(50).c_str());
             string t(s);
             t += 'z';
             return t.capacity();
         }, 51},
        {"expression of 40 chars", [](FaultAllocator& a) {
             string x(letters(20).c_str(), a);
             return string(x + x, a).capacity();
         }, 40},
        {"push_back on a shared 50-char string", [](FaultAllocator& a) {
             // Unlike the += case before it, push_back works in two steps: a private copy of
             // capacity 50, then growth to 50 + 25 + 1 = 76.
             string s(a);
             s.append(letters(50).c_str());
             string t(s);
             t.push_back('z');  // un-shared to exactly 50 first, then grown
             return t.capacity();
         }, 76},
    };
    for (const auto& c : cases) {
        // A new allocator for each case keeps the block count free of what earlier cases did.
        FaultAllocator a;
        EXPECT_EQ(c.run(a), c.expected) << c.what;
        EXPECT_EQ(a.liveBlocks(), 0u) << c.what << ": blocks left behind";
    }
}

TEST(StringStorage, WideCapacities) {
    FaultAllocator a;
    // 10 to 13 characters get 14; from 14 on the request itself.
    for (size_t n = 10; n <= 16; ++n) {
        wstring w(a);
        // Nine characters fill the inline buffer exactly, so the second append is the one that
        // leaves it. Growth from 9 offers 9 + 4 + 1 = 14, which covers n up to 14; for 15 and 16
        // the request is larger and wins.
        w.append(9, L'a');
        EXPECT_TRUE(isInline(w));
        w.append(n - 9, L'b');
        EXPECT_EQ(w.capacity(), n <= 14 ? 14u : n) << n;
    }
    wstring w(a);
    w.append(L"abcdefghi");
    EXPECT_TRUE(isInline(w));
    w += L'j';
    EXPECT_EQ(w.capacity(), 14u);
    // The 3 extra units are the 8-byte count word, which takes the room of two 4-byte characters,
    // and the terminating NUL: 17 * 4 = 68 bytes.
    EXPECT_EQ(a.lastRequestSize(), (14u + 3) * 4);
}

TEST(StringStorage, HeapBlockSizes) {
    FaultAllocator a;
    string s(letters(40).c_str(), 40, a);
    // The pointer and length constructor allocates exactly, which makes the sum easy to follow: 8
    // + 40 + 1 = 49.
    EXPECT_EQ(a.lastRequestSize(), 49u);  // count word, 40 characters, NUL
    wstring w(L"0123456789", 10, a);
    // With wide characters the sum is 8 + 10 * 4 + 4 = 52.
    EXPECT_EQ(a.lastRequestSize(), 52u);
}

// ---- sharing ------------------------------------------------------------

TEST(StringSharing, CopiesShareOnlyLongTextsOnTheSameAllocator) {
    // 39 and 40 characters lie on either side of the inline limit. The shorter text is copied into
    // the new object, and the longer one is shared by raising the count in its block, but only if
    // both strings use the same allocator.
    FaultAllocator a, b;
    string s39(letters(39).c_str(), a);
    string c39(s39, a);
    EXPECT_TRUE(isInline(c39));

    string s40(letters(40).c_str(), a);
    string c40(s40, a);
    EXPECT_EQ(c40.data(), s40.data());
    // The count is the number of owners, so a string that does not share its block reads 1.
    EXPECT_EQ(shareCount(s40), 2);

    string other(s40, b);
    EXPECT_NE(other.data(), s40.data());
    EXPECT_EQ(other.capacity(), 59u);
    EXPECT_EQ(b.liveBlocks(), 1u);
}

TEST(StringSharing, ChangingOneSharerLeavesTheOther) {
    FaultAllocator a;
    string s(a);
    s.append(letters(50).c_str());
    string t(s);
    ASSERT_EQ(shareCount(s), 2);
    // t has to leave the common block before it writes. If it wrote in place, the 'z' would
    // overwrite the NUL that s relies on at index 50.
    t += 'z';
    EXPECT_EQ(text(s), letters(50));
    EXPECT_EQ(text(t), letters(50) + "z");
    EXPECT_EQ(shareCount(s), 1);
    EXPECT_EQ(t.capacity(), 51u);
}

TEST(StringSharing, ShorteningSharedAndUnsharedStrings) {
    FaultAllocator a;
    string s(a);
    s.append(letters(50).c_str());
    string t(s);
    // A shared string that is cut to an inline length copies its 30 characters into itself and
    // gives up its part of the block, which leaves s as the only owner.
    t.resize(30);
    EXPECT_TRUE(isInline(t));
    EXPECT_EQ(text(s), letters(50));
    EXPECT_EQ(shareCount(s), 1);

    s.resize(30);  // unshared: keeps its buffer and capacity
    EXPECT_FALSE(isInline(s));
    EXPECT_EQ(s.capacity(), 59u);
    EXPECT_EQ(text(s), letters(30));

    string u(s);  // a heap string of 30 characters copies into the inline buffer
    EXPECT_TRUE(isInline(u));
}

TEST(StringSharing, AssignmentShares) {
    FaultAllocator a;
    string s(letters(45).c_str(), a);
    string t(s);
    ASSERT_EQ(shareCount(s), 2);
    // Assigning a string that already uses the same block must not count the owner twice; a count
    // of 3 for two strings would keep the block alive for good.
    t = s;  // already shares: the count stays
    EXPECT_EQ(shareCount(s), 2);

    string u(letters(60).c_str(), a);
    // The assignment has two effects to check: u releases its own block of 60 characters, and it
    // joins the block of s, bringing the count to 3.
    u = s;
    EXPECT_EQ(u.data(), s.data());
    EXPECT_EQ(shareCount(s), 3);
    EXPECT_EQ(a.liveBlocks(), 1u);  // u's own buffer was released

    string v(letters(100).c_str(), a);
    v = 'c';  // frees an unshared buffer, becomes inline
    EXPECT_TRUE(isInline(v));
    EXPECT_EQ(text(v), "c");
    // The remaining block is the one that s, t and u hold together; the block for the 100
    // characters of v is gone.
    EXPECT_EQ(a.liveBlocks(), 1u);
}

TEST(StringSharing, AppendingAWholeStringToAnEmptyOneShares) {
    FaultAllocator a;
    string s50(letters(50).c_str(), a);
    string e1(a);
    // Appending a whole string to an empty one amounts to an assignment, so it can share the
    // block. The overload with position and count copies, even where 0 and 50 cover the entire
    // source, and the source keeps its count of 2.
    e1.append(s50);
    EXPECT_EQ(e1.data(), s50.data());
    EXPECT_EQ(shareCount(s50), 2);

    string e2(a);
    e2.append(s50, 0, 50);
    EXPECT_NE(e2.data(), s50.data());
    EXPECT_EQ(shareCount(s50), 2);

    string s30(letters(30).c_str(), a);
    string e3(a), e4(a);
    e3.append(s30);
    e4.append(s30, 0, 30);
    EXPECT_TRUE(isInline(e3));
    EXPECT_TRUE(isInline(e4));
}

// The allocator stays with the object and only the text changes sides. Across two allocators the
// text must be copied: the 45 characters get a block on b, "short" fits inline, and the old block
// on a is released.
TEST(StringSharing, SwapKeepsEachStringsAllocator) {
    FaultAllocator a, b;
    string s(letters(45).c_str(), a);
    string t("short", b);
    s.swap(t);
    EXPECT_EQ(&s.get_allocator(), &a);
    EXPECT_EQ(&t.get_allocator(), &b);
    EXPECT_EQ(text(s), "short");
    EXPECT_EQ(text(t), letters(45));
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(b.liveBlocks(), 1u);

    string u(letters(50).c_str(), a), v("x", a);
    // The pointer is taken before the swap to show that, on one allocator, the block itself
    // changes hands and the characters are not copied.
    const char* ud = u.data();
    u.swap(v);
    EXPECT_EQ(v.data(), ud);  // same allocator: representations exchanged
}

TEST(StringSharing, InlineAndViewStringsNeverCallTheAllocator) {
    FaultAllocator a;
    {
        // The inner scope ends before the count is read, so the destructors are covered as well.
        // The three strings are a full inline text, a copy of it, and a view that points at a
        // literal without copying it.
        string s(letters(39).c_str(), a);
        string t(s);
        string v(a);
        v.c_str("a constant text that is much longer than thirty-nine characters");
    }
    EXPECT_EQ(a.allocations(), 0u);
}

// ---- copy on write and writable access (fault: writes through old
// references used to reach later copies) ----------------------------------

struct WritableCase {
    const char* what;
    std::function<char*(string&)> access;
};

// A pointer handed out for writing can be used after the string is copied, at a time when the
// string itself sees no change. Such an access therefore does two things: it separates the string
// from earlier sharers, and it marks it so that later copies get their own block. The next change
// through the string removes the mark.
TEST(StringCopyOnWrite, WritablePointersNeverReachALaterCopy) {
    const std::vector<WritableCase> cases = {
        {"erase(p)", [](string& s) { return s.erase(s.data() + 49); }},
        {"erase(first, last)", [](string& s) { return s.erase(s.data() + 50, s.data() + 51); }},
        {"insert(p, c)", [](string& s) { return s.insert(s.data() + 1, 'Q'); }},
        {"elem", [](string& s) { return &s.elem(3); }},
        {"operator[]", [](string& s) { return &s[3]; }},
        {"begin", [](string& s) { return s.begin(); }},
        {"at", [](string& s) { return &s.at(2); }},
    };
    for (const auto& c : cases) {
        FaultAllocator a;
        // 60 characters stay above the inline limit even after one is erased. With a shorter text
        // the copies would be separate anyway and the test would prove nothing.
        string s(letters(60).c_str(), a);
        string earlier(s);  // shares before the access
        char* p = c.access(s);
        // The expected text is read after the access, since erase and insert change it, but before
        // the write through p.
        const std::string before = text(s);
        string later(s);  // a copy made while p is in use
        *p = '#';
        EXPECT_EQ(text(later), before) << c.what;
        EXPECT_EQ(text(earlier), letters(60)) << c.what;
        // This shows that p still points into the block of s. Otherwise the two checks above could
        // pass merely because the write went elsewhere.
        EXPECT_EQ(s.c_str()[p - s.data()], '#') << c.what;
        // The next change ends the mark: copies share again.
        s += '!';
        string again(s);
        EXPECT_EQ(again.data(), s.data()) << c.what;
    }
}

// Fault: erase at the end of an empty string used to wrap the size.
TEST(StringErase, EraseOfTheEndOfAnEmptyStringRemovesNothing) {
    FaultAllocator a;
    string s(a);
    // The position equals both begin and end here. Taking one away from size 0 would wrap to the
    // largest size_t, so the call must leave the size alone and return the end.
    char* r = s.erase(s.data());
    EXPECT_EQ(r, s.data());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.c_str()[0], '\0');
    // An append after the erase shows that the size and the terminator are still usable.
    s.append("abc");
    EXPECT_EQ(text(s), "abc");

    wstring w(a);
    w.erase(w.data());
    EXPECT_EQ(w.size(), 0u);

    string t("abc", a);
    // At the end of a non-empty string the same rule holds: "abc" stays whole for position 3, and
    // loses its last character for position 2.
    EXPECT_EQ(t.erase(t.data() + 3), t.data() + 3);  // the end: nothing goes
    EXPECT_EQ(text(t), "abc");
    t.erase(t.data() + 2);
    EXPECT_EQ(text(t), "ab");
    t.erase(t.data());
    EXPECT_EQ(text(t), "b");
}

// The size operations that the stream buffers rely on.
TEST(StringStorage, RawResizeReserveAndClear) {
    // The second argument of op starts out empty. Cases about sharing assign s to it first, and
    // the checks on t run only if it has text. s begins with 45 characters in a block of capacity
    // 59, which explains the 59 in the cases that keep the buffer; 39 means the string went back
    // inline.
    struct Case {
        const char* what;
        std::function<void(string&, string&)> op;  // (string under test, sharer)
        size_t size, capacity;
        bool inlineAfter;
    };
    const std::vector<Case> cases = {
        {"raw_resize shrink moves a short text inline", [](string& s, string&) { s.raw_resize(5, true); }, 5, 39,
         true},
        {"raw_resize without shrink keeps the buffer", [](string& s, string&) { s.raw_resize(5); }, 5, 59, false},
        {"raw_resize shrink of a shared string copies", [](string& s, string& t) {
             t = s;
             s.raw_resize(5, true);
         }, 5, 39, true},
        {"raw_resize growing", [](string& s, string&) { s.raw_resize(100); }, 100, 100, false},
        {"reserve within the capacity keeps sharing", [](string& s, string& t) {
             t = s;
             s.reserve(50);
         }, 45, 59, false},
        {"clear keeps an unshared buffer", [](string& s, string&) { s.clear(); }, 0, 59, false},
        {"clear(true) returns it", [](string& s, string&) { s.clear(true); }, 0, 39, true},
        {"clear of a shared string drops it", [](string& s, string& t) {
             t = s;
             s.clear();
         }, 0, 39, true},
    };
    for (const auto& c : cases) {
        FaultAllocator a;
        {
            string s(letters(45).c_str(), a), t(a);
            c.op(s, t);
            EXPECT_EQ(s.size(), c.size) << c.what;
            EXPECT_EQ(s.capacity(), c.capacity) << c.what;
            EXPECT_EQ(isInline(s), c.inlineAfter) << c.what;
            // Growing with raw_resize gives no promise about the added characters, so at most the
            // first 45 are compared. For size 100 that is min(100, 45) = 45.
            EXPECT_EQ(text(s).substr(0, std::min<size_t>(c.size, 45)), letters(45).substr(0, std::min<size_t>(c.size, 45)))
                << c.what;
            EXPECT_EQ(s.c_str()[s.size()], '\0') << c.what;
            if (t.size()) {
                EXPECT_EQ(text(t), letters(45)) << c.what;
            }
        }
        // The inner scope has destroyed both strings by now, so a block that is still live was
        // lost by the operation.
        EXPECT_EQ(a.liveBlocks(), 0u) << c.what;
    }
}

// ---- own-substring operations ---------------------------------------------

TEST(StringAliasing, OwnSubstringsAreReadAsIfCopiedFirst) {
    // An operation whose source lies inside its own target. The expected text is what a separate
    // copy of the source, taken before the change, would give.
    struct Case {
        const char* what;
        std::function<void(string&)> op;
        std::string expected;
    };
    // For replace(2, 1, self, 0, 4) on "abcdef" the result is "ab" + "abcd" + "def". Moving the
    // tail first and then reading the source from its old place would pick up shifted characters.
    // The append with a count of 100 from position 3 is cut to the 3 characters that the string
    // still has there.
    const std::vector<Case> cases = {
        {"replace(2,1,self,0,4)", [](string& s) { s.replace(2, 1, s, 0, 4); }, "ababcddef"},
        {"replace(2,1,self,1,5)", [](string& s) { s.replace(2, 1, s, 1, 5); }, "abbcdefdef"},
        {"replace(1,1,self,2,3)", [](string& s) { s.replace(1, 1, s, 2, 3); }, "acdecdef"},
        {"replace(0,4,self,3,2)", [](string& s) { s.replace(0, 4, s, 3, 2); }, "deef"},
        {"replace ptr inside", [](string& s) { s.replace(1, 2, s.data() + 3, 3); }, "adefdef"},
        {"append self", [](string& s) { s.append(s); }, "abcdefabcdef"},
        {"append own pointer", [](string& s) { s.append(s.data() + 1, 2); }, "abcdefbc"},
        {"append 3 before end, any n", [](string& s) { s.append(s.data() + 3, 100); }, "abcdefdef"},
        {"insert own data at 0", [](string& s) { s.insert(0, s.data(), s.size()); }, "abcdefabcdef"},
        {"insert own middle", [](string& s) { s.insert(2, s.data() + 1, 3); }, "abbcdcdef"},
        {"insert self at 3", [](string& s) { s.insert(3, s, 2, 3); }, "abccdedef"},
        {"assign own substring", [](string& s) { s.assign(s.data() + 2, 3); }, "cde"},
        {"substr into self", [](string& s) { s.substr(s, 1, 3); }, "bcd"},
        {"replace iterators own", [](string& s) { s.replace(s.data(), s.data() + 1, s.data() + 4, s.data() + 6); },
         "efbcdef"},
    };
    for (const auto& c : cases) {
        // With pad 0 the text sits inline. With pad 40 the first reserve asks for 6 + 20 = 26,
        // which still fits inline, and the later reserve(50) puts the text on the heap. The second
        // string keep must not change when s does.
        for (size_t pad : {0u, 40u}) {  // inline, and heap that grows
            FaultAllocator a;
            string s(a);
            s.reserve(pad ? 6 + pad / 2 : 0);
            s.assign("abcdef");
            string keep(a);
            if (pad) {
                // a shared heap string of the same text
                s.reserve(50);
                keep = s;
            }
            // The operations compute their pointers from s.data() when they run, so they refer to
            // the buffer that s has after the reserve calls.
            c.op(s);
            EXPECT_EQ(text(s), c.expected) << c.what << " pad " << pad;
            if (pad) {
                EXPECT_EQ(text(keep), "abcdef") << c.what;
            }
        }
    }
}

// The length goes 39, 78, 156, 312, 624. Doubling asks for more than the growth step of one half,
// so each pass needs a new buffer while the source pointer still refers to the old one. The old
// block may be released only after its characters have been read.
TEST(StringAliasing, AppendingItselfDoublesEvenWhenTheBufferMoves) {
    FaultAllocator a;
    string s(letters(39).c_str(), a);
    for (int i = 0; i < 4; ++i) {
        const std::string before = text(s);
        s.append(s.data(), s.size());
        EXPECT_EQ(text(s), before + before);
    }
}

// ---- checks and errors ----------------------------------------------------

TEST(StringErrors, PositionsBeyondTheSizeThrowOutOfRange) {
    FaultAllocator a;
    string s("abcdef", a);
    string d(a);
    struct Case {
        const char* what;
        std::function<void()> op;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"substr(size+1)", [&] { s.substr(d, 7, 0); }, "Index 7 out of range [0, 6)"},
        {"erase(first, last) past end", [&] { s.erase(s.data() + 4, s.data() + 8); }, "Index 8 out of range [0, 6)"},
        {"erase(pos) past end", [&] { s.erase(9, 1); }, "Index 9 out of range [0, 6)"},
        {"insert past end", [&] { s.insert(7, "x"); }, "Index 7 out of range [0, 6)"},
        {"append(rhs, pos) past rhs", [&] { d.append(s, 8, 1); }, "Index 8 out of range [0, 6)"},
        {"replace pos2 past str", [&] { d.replace(0, 0, s, 7, 1); }, "Index 7 out of range [0, 6)"},
        {"compare pos past end", [&] { (void)s.compare(7, 1, "x"); }, "Index 7 out of range [0, 6)"},
        {"at(size)", [&] { (void)s.at(6); }, "Index 6 out of range [0, 6)"},
    };
    for (const auto& c : cases) {
        // The message is searched for as a part of the printed text, so other details in that text
        // do not matter. If nothing is thrown the text is empty and the search fails.
        EXPECT_NE(thrownText<ubxc::out_of_range>(c.op).find(c.text), std::string::npos) << c.what;
        EXPECT_EQ(text(s), "abcdef") << c.what;
    }
    // substr at the end gives the empty string.
    d.assign("zz");
    // Starting at the end leaves nothing to copy, so the count of 5 is cut to 0. The old content
    // "zz" of the target is replaced, not kept.
    s.substr(d, 6, 5);
    EXPECT_EQ(d.size(), 0u);
}

TEST(StringErrors, SizeArithmetic) {
    FaultAllocator a;
    string src("abcdef", a);
    string e(a);
    // The new size is checked as a signed sum before the count is cut to the source. npos acts as
    // -1, so the empty string gives 0 + -1 = -1 and throws, while the one-character string below
    // gives 1 + -1 = 0 and goes on to append all of src.
    EXPECT_NE(thrownText<ubxc::underflow_error>([&] { e.append(src, 0, string::npos); })
                  .find("ubx::string integer underflow"),
              std::string::npos);
    string n("x", a);
    n.append(src, 0, string::npos);  // size + count is not negative: the whole of src
    EXPECT_EQ(text(n), "xabcdef");

    // A capacity with the top bit set, a count that is negative for a
    // source outside the string, an impossible wide byte count.
    EXPECT_FALSE(thrownText<ubxc::underflow_error>([&] { n.append(~size_t(0) / 2, 'c'); }).empty());
    EXPECT_FALSE(thrownText<ubxc::underflow_error>([&] { n.resize(~size_t(0)); }).empty());
    // This count is -3 as a signed number, and 7 - 3 = 4 would pass a check of the sum alone. The
    // throw therefore has to come from the count itself.
    EXPECT_FALSE(thrownText<ubxc::underflow_error>([&] { n.append("abc", ~size_t(0) - 2); }).empty());
    // 2^62 has a clear top bit and passes the arithmetic checks, so the failure comes from the
    // allocation and has a different type.
    EXPECT_FALSE(thrownText<std::bad_alloc>([&] { n.append(size_t(1) << 62, 'c'); }).empty());
    wstring w(a);
    // 2^62 wide characters of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits. Without a check
    // before the multiplication a tiny block could be requested for a huge text.
    EXPECT_FALSE(thrownText<std::bad_alloc>([&] { w.append(size_t(1) << 62, L'c'); }).empty());
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(text(n), "xabcdef");
    // The limits are 2^64 - 2 for one-byte characters and 2^64 / 4 - 2 = 2^62 - 2 for wide ones.
    EXPECT_EQ(string::max_size(), 18446744073709551614u);
    EXPECT_EQ(wstring::max_size(), 4611686018427387902u);
}

TEST(StringErrors, EveryChangeOfAViewThrowsRvalueError) {
    FaultAllocator a;
    // The text must outlive v, which only points at it. Its 130 characters are more than the
    // message shows, so the cut can be checked too.
    const std::string longText = repeat('v', 130);
    string v(a);
    v.c_str(longText.c_str());
    EXPECT_EQ(v.data(), longText.c_str());
    string other("other text", a);
    // Functions that only hand out a writable reference, such as elem, count as changes as well.
    // So does being the target of substr, where v is the argument and not the object of the call.
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"assign", [&] { v.assign("x"); }},
        {"operator=", [&] { v = other; }},
        {"operator=(c)", [&] { v = 'c'; }},
        {"append", [&] { v.append("x"); }},
        {"+=", [&] { v += 'x'; }},
        {"push_back", [&] { v.push_back('x'); }},
        {"insert", [&] { v.insert(0, "x"); }},
        {"insert(p)", [&] { v.insert(v.data(), 'x'); }},
        {"erase", [&] { v.erase(0, 1); }},
        {"erase(p)", [&] { v.erase(v.data()); }},
        {"replace", [&] { v.replace(0, 1, "x"); }},
        {"resize", [&] { v.resize(3); }},
        {"raw_resize", [&] { v.raw_resize(3); }},
        {"reserve", [&] { v.reserve(300); }},
        {"clear", [&] { v.clear(); }},
        {"substr into", [&] { other.substr(v, 0, 1); }},
        {"elem", [&] { v.elem(0); }},
    };
    // The message quotes at most 127 characters of the text. The loop looks for a run of 127 and
    // also makes sure that there is no run of 128.
    const std::string expected = "RValue change: " + repeat('v', 127);
    for (const auto& [what, op] : ops) {
        const std::string t = thrownText<ubxc::rvalue_error>(op);
        EXPECT_NE(t.find(expected), std::string::npos) << what << ": " << t;
        EXPECT_EQ(t.find(repeat('v', 128)), std::string::npos) << what;
    }
    EXPECT_EQ(v.data(), longText.c_str());

    // A view may be swapped with a string of the same allocator...
    string w(a);
    // A null pointer makes a view of the empty text, and c_str() still returns a terminated
    // string.
    w.c_str(nullptr);
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(w.c_str()[0], '\0');
    string owned("owned", ubxc::allocator::null_allocator());
    owned.swap(w);  // views live on the null allocator: the representations move
    EXPECT_EQ(text(w), "owned");
    // Being a view belongs to the representation and moves with it: after the swap owned refuses
    // changes, and w, which was the view, accepts them.
    EXPECT_FALSE(thrownText<ubxc::rvalue_error>([&] { owned += 'x'; }).empty());
    w += '!';
    EXPECT_EQ(text(w), "owned!");
    // ...but not with one of another allocator.
    FaultAllocator b;
    string onB("b", b);
    // Across allocators the text would have to be copied into the other object, and for a view
    // that is a change like those above.
    EXPECT_FALSE(thrownText<ubxc::rvalue_error>([&] { v.swap(onB); }).empty());
    EXPECT_EQ(text(onB), "b");

    // Wide views: characters outside 0..255 become '?'.
    wstring wv(a);
    wv.c_str(L"a\u00e9\u20ac\U0001F600z");
    const std::string wt = thrownText<ubxc::rvalue_error>([&] { wv += L'x'; });
    // U+00E9 fits in a byte and stays, while the euro sign and U+1F600 become one '?' each. This
    // relies on a 4-byte wchar_t, where U+1F600 is a single character.
    EXPECT_NE(wt.find("RValue change: a\xe9??z"), std::string::npos) << wt;
}

// Every allocation point fails in turn, both as a single failure and as the
// start of an out-of-memory state: the string is either changed completely
// or left as it was, and no block is lost. A sweep ends with the first run
// that met no failure on either allocator.
TEST(StringErrors, AllocationFailuresLeaveTheStringUnchanged) {
    // s and t are bound to different allocators, so an operation such as the swap can meet a
    // failure on either side. Both allocators are armed with the same n.
    const std::vector<std::pair<const char*, std::function<void(string&, string&)>>> ops = {
        {"append", [](string& s, string&) { s.append(letters(100).c_str()); }},
        {"append shared", [](string& s, string& t) { t = s; s += 'x'; }},
        {"insert", [](string& s, string&) { s.insert(3, letters(70).c_str()); }},
        {"replace own", [](string& s, string&) { s.replace(1, 2, s, 0, s.size()); }},
        {"erase shared", [](string& s, string& t) { t = s; s.erase(1, 2); }},
        {"reserve", [](string& s, string&) { s.reserve(500); }},
        {"swap across allocators", [](string& s, string& t) { s.swap(t); }},
        {"expression", [](string& s, string& t) { string r(s + t + "tail" + s, s.get_allocator()); }},
    };
    for (bool persistent : {false, true}) {
        for (const auto& [what, op] : ops) {
            bool hit = true;
            uint64_t n = 1;
            // The loop goes on as long as the last run met a failure. The limit of 100 stops an
            // operation that would fail at every n, and the check after the loop reports that
            // case.
            for (; hit && n < 100; ++n) {
                SCOPED_TRACE(std::string(what) + (persistent ? " failFrom " : " failAt ") + std::to_string(n));
                FaultAllocator a, b;
                {
                    string s(letters(45).c_str(), a);
                    string t(letters(41).c_str(), b);
                    const std::string s0 = text(s);
                    // The faults are armed only after both strings exist, so a failure can come
                    // from op but not from the setup.
                    for (FaultAllocator* fa : {&a, &b}) persistent ? fa->failFrom(n) : fa->failAt(n);
                    try {
                        op(s, t);
                    } catch (const std::bad_alloc&) {  // ubxc::bad_alloc
                        // Only s is compared after a failure. Some operations assign to t first,
                        // and t may already hold the new text when the later step fails.
                        EXPECT_EQ(text(s), s0);
                    }
                    // The result has to be read before failAt changes the fault settings of the
                    // allocators.
                    hit = a.failureHit() || b.failureHit();
                    a.failAt(0);
                    b.failAt(0);
                }
                // Both strings are destroyed by now, whether op threw or not, so a remaining block
                // was lost on the way.
                EXPECT_EQ(a.liveBlocks(), 0u);
                EXPECT_EQ(b.liveBlocks(), 0u);
                EXPECT_EQ(a.foreignFrees() + b.foreignFrees(), 0u);
            }
            EXPECT_FALSE(hit) << what << ": the sweep did not reach a run without failure";
        }
    }
}

// ---- reading ----------------------------------------------------------------

TEST(StringSearch, FindFamilyAgreesWithStdString) {
    // std::string serves as the reference. The positions include the size, one past it and npos,
    // where forward searches give up, backward searches start from the end, and an empty needle is
    // found at the size but not beyond it.
    FaultAllocator a;
    const std::vector<std::string> hays = {"", "a", "abcabcab", "xxabcxxabc\xe9\x80z", letters(60) + letters(60)};
    const std::vector<std::string> needles = {"", "a", "abc", "cab", "x", "\xe9\x80", "zz", "bca", letters(30)};
    for (const auto& h : hays) {
        string s(h.c_str(), h.size(), a);
        for (const auto& n : needles) {
            // Strings and needles are built with explicit lengths, so the bytes above 0x7F and the
            // empty texts go through the same constructor as the rest.
            string ns(n.c_str(), n.size(), a);
            for (size_t pos : {size_t(0), size_t(1), size_t(3), h.size(), h.size() + 1, string::npos}) {
                SCOPED_TRACE(h + " / " + n + " @" + std::to_string(pos));
                EXPECT_EQ(s.find(ns, pos), h.find(n, pos));
                EXPECT_EQ(s.find(n.c_str(), pos, n.size()), h.find(n.c_str(), pos, n.size()));
                EXPECT_EQ(s.rfind(ns, pos), h.rfind(n, pos));
                EXPECT_EQ(s.find_first_of(ns, pos), h.find_first_of(n, pos));
                EXPECT_EQ(s.find_last_of(ns, pos), h.find_last_of(n, pos));
                EXPECT_EQ(s.find_first_not_of(ns, pos), h.find_first_not_of(n, pos));
                EXPECT_EQ(s.find_last_not_of(ns, pos), h.find_last_not_of(n, pos));
                if (!n.empty()) {
                    EXPECT_EQ(s.find(n[0], pos), h.find(n[0], pos));
                    EXPECT_EQ(s.rfind(n[0], pos), h.rfind(n[0], pos));
                }
            }
        }
    }
    string s("abc", a);
    // A null needle behaves like the empty text, which is found at the start position itself.
    EXPECT_EQ(s.find(static_cast<const char*>(nullptr), 2), 2u);
}

// Compare must return exactly -1, 0 or 1 here. With signed characters 0x80 would be negative and
// sort before 0x7F, so the cases with high bytes fix the unsigned order. When one text is the
// start of the other, the shorter one comes first.
TEST(StringCompare, UnsignedByteOrderAndShorterFirst) {
    FaultAllocator a;
    struct Case {
        std::string l, r;
        int expected;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"", "", 0},       {"", "a", -1},      {"\x80", "\x7f", 1}, {"a\xff", "a\x01", 1},
    };
    for (const auto& c : cases) {
        string l(c.l.c_str(), c.l.size(), a), r(c.r.c_str(), c.r.size(), a);
        EXPECT_EQ(l.compare(r), c.expected) << c.l << " vs " << c.r;
        EXPECT_EQ(l < r, c.expected < 0);
        EXPECT_EQ(l == r, c.expected == 0);
        EXPECT_EQ(r > l, c.expected < 0);
        EXPECT_EQ(ubxc::less<string>()(l, r), c.expected < 0);  // the order of maps and sets of strings
        EXPECT_EQ(l >= r, c.expected >= 0);
    }
    string s("abcdef", a), t("xxcdyy", a);
    // Both ranges select "cd", and the surrounding characters must not count. In the next check
    // the length 2 hides the 'q'.
    EXPECT_EQ(s.compare(2, 2, t, 2, 2), 0);
    EXPECT_EQ(s.compare(2, 2, "cdq", 2), 0);
    // A null pointer compares as the empty text, so a non-empty string is greater.
    EXPECT_EQ(s.compare(static_cast<const char*>(nullptr)), 1);
    wstring w1(L"a", a), w2(L"b", a);
    EXPECT_LT(w1.compare(w2), 0);
}

// ---- concatenation expressions ----------------------------------------------

TEST(StringConcatenation, OneExactAllocationAndTheSameTextAsAppending) {
    FaultAllocator a;
    string x(letters(20).c_str(), a), y("-y-", a);
    const char* none = nullptr;
    // The operands allocate too, so the counter is read after they are built and only the
    // difference belongs to the expression.
    const uint64_t before = a.allocations();
    // The parts have 20 + 1 + 3 + 4 + 0 + 20 + 1 = 49 characters, and the null pointer adds none.
    // The total is known before any text is copied, so one block of exactly 49 is enough. Joining
    // pairs into temporary strings would need more.
    string r(x + '[' + y + "text" + none + x + ']', a);
    EXPECT_EQ(a.allocations() - before, 1u);
    string expected(a);
    expected.append(x).append(1, '[').append(y).append("text").append(x).append(1, ']');
    EXPECT_EQ(text(r), text(expected));
    EXPECT_EQ(r.capacity(), r.size());

    const uint64_t before2 = a.allocations();
    // 3 + 3 + 3 = 9 characters fit inline, so neither the result nor the steps on the way may
    // allocate.
    string small(y + "abc" + y, a);
    EXPECT_EQ(a.allocations(), before2);
    EXPECT_TRUE(isInline(small));
    EXPECT_EQ(text(small), "-y-abc-y-");

    // Right-leaning trees and expressions on both sides.
    string z(x + (y + (y + 'c')), a);
    EXPECT_EQ(text(z), letters(20) + "-y--y-c");
    string e((y + y) + (y + y), a);
    EXPECT_EQ(text(e), "-y--y--y--y-");
    EXPECT_EQ(((y + y) + (y + y)).size(), 12u);

    wstring wx(L"wide", a);
    wstring w(L'<' + wx + L"..." + wx + L'>', a);
    EXPECT_EQ(std::wstring(w.data(), w.size()), L"<wide...wide>");
}

// Fault: an expression appended to a string it reads used to read its text
// operands from a buffer that an earlier operand had moved and released.
TEST(StringConcatenation, AppendingAnExpressionThatReadsTheTarget) {
    FaultAllocator a;
    // The lengths cover three situations: 3 stays inline throughout (13 characters at the end), 30
    // moves from inline to the heap (121), and 50 moves from one heap block to a larger one (201).
    // In the last two the pointers from c_str() refer to a buffer that the target leaves while the
    // expression is still being read.
    for (size_t len : {3u, 30u, 50u}) {
        string s(letters(len).c_str(), a);
        const std::string t = letters(len);
        (s + s.c_str() + '|' + s.c_str()).concatenate(s);
        EXPECT_EQ(text(s), t + t + t + "|" + t) << len;
        string u(letters(len).c_str(), a);
        // Here the target is not the first operand, so text that was already appended must not
        // show up when u is read later in the expression.
        string other("-", a);
        (other + u + u.c_str()).concatenate(u);
        EXPECT_EQ(text(u), t + "-" + t + t) << len;
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(StringConcatenation, TheStringAddAllocatorIsANamedSubAllocator) {
    ubxc::allocator& first = ubxc::impl::StringAddAllocator::get_allocator();
    // Repeated calls must return the same object. Strings compare and keep allocators by identity,
    // as the sharing tests show, so a new object for each call would prevent sharing.
    EXPECT_EQ(&first, &ubxc::impl::StringAddAllocator::get_allocator());
}

TEST(StringConstruction, TextsAndRanges) {
    FaultAllocator a;
    string fromNull(static_cast<const char*>(nullptr), a);
    EXPECT_EQ(fromNull.size(), 0u);
    string filled(a);
    // The target is already constructed when copy_construct receives it, and the call gives it the
    // text.
    string::AssignRange::copy_construct(&filled, "filled in");
    EXPECT_EQ(text(filled), "filled in");
    // The bytes include one above 0x7F and a zero in the middle, to show that the range decides
    // the length and not a terminator.
    const unsigned char bytes[] = {0x41, 0xE9, 0x00, 0x7A};
    string fromBytes(bytes, bytes + 4, a);
    EXPECT_EQ(text(fromBytes), std::string("A\xe9\0z", 4));
    // Bytes are widened as unsigned values: 0xE9 becomes U+00E9. Going through a signed char would
    // give a negative number instead.
    wstring wideFromBytes(bytes, bytes + 4, a);
    EXPECT_EQ(std::wstring(wideFromBytes.data(), wideFromBytes.size()), std::wstring(L"A\u00e9\0z", 4));
    // Position 1 and count 2 select 0xE9 and the zero byte, so the embedded zero survives a
    // partial copy too.
    string part(fromBytes, 1, 2, a);
    EXPECT_EQ(text(part), std::string("\xe9\0", 2));
    string ranged(a);
    // The chain mixes a range of unsigned bytes, a plain text and a range of char; each append
    // returns the string, and the pieces join in order.
    ranged.append(bytes, bytes + 2).append("|").append(fromBytes.data(), fromBytes.data() + 1);
    EXPECT_EQ(text(ranged), "A\xe9|A");
}

// ---- the two-way wrappers -------------------------------------------------

TEST(StringRetval, TakingOverKeepsTheRepresentation) {
    // The wrapper passes on the block itself. heap still reports the same pointer afterwards, so
    // the text was neither copied nor taken away from it, and the result stays on allocator a.
    FaultAllocator a;
    string heap(letters(50).c_str(), a);
    ubxc::basic_string_retval<char> r(heap);
    string got(r);
    EXPECT_EQ(got.data(), heap.data());
    EXPECT_EQ(&got.get_allocator(), &a);

    string view(a);
    view.c_str("constant");
    // "constant" would fit inline, yet it is not copied: the result points at the same literal and
    // is still a view, so changing it throws.
    string v2{ubxc::basic_string_retval<char>(view)};
    EXPECT_EQ(v2.data(), view.data());
    EXPECT_FALSE(thrownText<ubxc::rvalue_error>([&] { v2 += 'x'; }).empty());
}

}  // namespace
