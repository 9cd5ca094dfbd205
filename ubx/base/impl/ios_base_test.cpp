// The stream base and formatting context: word slots, the state rule with
// the exception mask, the lazy fill, copyfmt, swap_ and the guards.
#include "ubx/base/ios_base.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ubx/base/impl/stream_testing.hpp"
#include "ubx/ios.hpp"

namespace ubxc {
namespace {

using test::ScriptedBuf;

// Reaches the protected parts of the stream templates.
class Stream : public basic_ostream<char, char_traits<char>> {
public:
    // The default mask goodbit lets failures show up as state bits instead of exceptions. With a
    // null buffer and a mask such as eofbit this constructor itself raises, as InitWithoutBuffer
    // checks.
    explicit Stream(basic_streambuf<char, char_traits<char>>* sb, impl::IosIostate m = ios_base::goodbit)
        : basic_ostream<char, char_traits<char>>(sb, m) {}
    using basic_ios<char, char_traits<char>>::swap_;
    using basic_ios<char, char_traits<char>>::init;
    using ios_base::init_;
    int wordSize() const { return word_size_; }
    bool wordsLocal() const { return word_ == local_word_; }
};

class WideStream : public basic_ostream<wchar_t, char_traits<wchar_t>> {
public:
    explicit WideStream(basic_streambuf<wchar_t, char_traits<wchar_t>>* sb)
        : basic_ostream<wchar_t, char_traits<wchar_t>>(sb, ios_base::goodbit) {}
};

// Expects the stream failure with the given source line.
template <class F>
void expectFailure(F&& f, int line) {
    // ADD_FAILURE records the miss without throwing, so it cannot be caught by the handler below.
    // An exception of another type passes through to the test framework.
    try {
        f();
        ADD_FAILURE() << "no stream failure raised";
    } catch (ios_base::failure& e) {
        EXPECT_EQ(e.line(), line) << e.what();
        EXPECT_EQ(e.error_no(), 1000087) << e.what();
    }
}

// Runs f; a stream failure it raises fails the test with its text, which
// names a shortage of slot memory when that was the cause.
template <class F>
void expectNoFailure(F&& f) {
    try {
        f();
    } catch (ios_base::failure& e) {
        ADD_FAILURE() << "stream failure: " << e.what();
    }
}

TEST(IosBaseTest, FreshAndInitialisedFormatState) {
    struct Base : ios_base {
        using ios_base::init_;
    } b;
    EXPECT_EQ(b.precision(), 0);
    EXPECT_EQ(b.width(), 0);
    // The constructor already sets skipws and dec, which together are 0x1002. Precision differs:
    // it is 0 until init_ makes it 6.
    EXPECT_EQ(b.flags(), 0x1002);
    EXPECT_EQ(b.exception_, 0);
    EXPECT_EQ(b.buf_state_, 0);
    b.precision(3);
    b.width(9);
    b.flags(ios_base::hex);
    // init_ resets precision, width, flags and locale. It does not touch the exception mask or the
    // state.
    b.init_();
    EXPECT_EQ(b.precision(), 6);
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.flags(), 0x1002);
}

TEST(IosBaseTest, FlagOperations) {
    struct Base : ios_base {
    } b;
    // setf with a mask returns the flags from before the call. It clears the basefield bits first,
    // so dec goes when hex comes in, while skipws, outside the mask, stays.
    EXPECT_EQ(b.setf(ios_base::hex, ios_base::basefield), 0x1002);
    EXPECT_EQ(b.flags(), ios_base::skipws | ios_base::hex);
    b.setf(ios_base::left);
    b.unsetf(ios_base::skipws);
    EXPECT_EQ(b.flags(), ios_base::hex | ios_base::left);
}

TEST(IosBaseTest, XallocHandsOutDistinctIndexesFromFiveOnAcrossThreads) {
    // The counter is shared by the whole process and starts at 0, so the first call ever gives 0 +
    // 1 + 4 = 5. Earlier callers may have taken indexes already, hence a lower bound and not an
    // exact value.
    const int first = ios_base::xalloc();
    EXPECT_GE(first, 5);
    EXPECT_EQ(ios_base::xalloc(), first + 1);

    // The four vectors exist before a thread starts and the outer vector is not resized
    // afterwards, so the references captured by the threads stay valid. Each thread appends to its
    // own vector and needs no lock.
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (auto& v : got)
        threads.emplace_back([&v] {
            for (int i = 0; i < 1000; ++i) v.push_back(ios_base::xalloc());
        });
    for (auto& t : threads) t.join();
    std::set<int> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    // The set merges equal values, so one index handed out twice among the 4 * 1000 calls would
    // leave fewer than 4000.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_GT(*all.begin(), first + 1);
}

TEST(IosBaseTest, WordSlotsGrowToExactlyTheIndexAndKeepValues) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    // Index 7 is the last of the eight slots inside the object, so nothing is allocated yet.
    EXPECT_EQ(s.iword(7), 0);
    EXPECT_TRUE(s.wordsLocal());
    s.iword(3) = 33;
    s.pword(7) = &buf;
    // Index 8 is the first past the local slots. grow_words_ allocates 8 + 1 = 9 slots, copies the
    // eight old ones and clears the new one. Growth frees a previous heap array, so a reference
    // from iword or pword must not be kept across it.
    EXPECT_EQ(s.iword(8), 0);
    EXPECT_EQ(s.wordSize(), 9);
    EXPECT_FALSE(s.wordsLocal());
    s.iword(8) = 88;
    EXPECT_EQ(s.pword(20), nullptr);
    EXPECT_EQ(s.wordSize(), 21);
    EXPECT_EQ(s.iword(3), 33);
    EXPECT_EQ(s.pword(7), &buf);
    EXPECT_EQ(s.iword(8), 88);
    EXPECT_TRUE(s.good());
}

// A negative index and the largest int have no slot: badbit and the scratch
// slot, or the stream failure when the mask holds badbit.
TEST(IosBaseTest, IndexesWithoutSlotAreRefused) {
    // For the largest int, the slot count ix + 1 would overflow, so grow_words_ refuses it before
    // allocating, just as it does negative indexes.
    for (int ix : {-1, -100, 2147483647}) {
        SCOPED_TRACE(ix);
        ScriptedBuf<> buf;
        Stream s(&buf);
        s.iword(2) = 22;
        long& w = s.iword(ix);
        EXPECT_EQ(w, 0);
        // This write lands in the shared scratch slot word_zero_, not in the slot array. The next
        // refusal zeroes it again, so the 5 is lost.
        w = 5;
        EXPECT_EQ(s.iword(ix), 0) << "the scratch slot is zeroed on every refusal";
        EXPECT_EQ(s.pword(ix), nullptr);
        EXPECT_EQ(s.rdstate(), ios_base::badbit);
        EXPECT_EQ(s.wordSize(), 8);
        EXPECT_EQ(s.iword(2), 22);

        Stream t(&buf);
        t.exceptions(ios_base::badbit);
        // grow_words_ sets badbit before it tests the mask and raises, so the state checked next
        // already holds the bit.
        expectFailure([&] { t.pword(ix); }, 157);
        EXPECT_EQ(t.rdstate(), ios_base::badbit);
    }
}

// The state rule as a table: operation, mask, starting state; the state
// afterwards and whether the stream failure (line 214) is raised.
TEST(IosTest, StateRule) {
    using St = impl::IosIostate;
    struct Case {
        const char* what;
        bool buffer;
        St mask;
        St before;
        int op;  // 0 clear(arg), 1 setstate(arg), 2 exceptions(mask) only, 3 rdbuf(buffer or null)
        St arg;
        St after;
        bool raises;
    };
    const St good = ios_base::goodbit, bad = ios_base::badbit, fail = ios_base::failbit, eof = ios_base::eofbit;
    // The rule looks at the whole resulting state, not just the new bits. With fail set and mask
    // fail, setstate(eof) gives fail | eof, which still meets the mask and raises. From a good
    // state the same call gives eof alone and does not.
    const Case cases[] = {
        {"clear good without buffer", false, good, good, 0, good, bad, false},
        {"clear good without buffer, mask bad", false, bad, good, 0, good, bad, true},
        {"clear fail again under mask fail", true, fail, fail, 0, fail, fail, true},
        {"setstate eof with fail already set, mask fail", true, fail, fail, 1, eof, fail | eof, true},
        {"setstate eof, mask fail", true, fail, good, 1, eof, eof, false},
        {"exceptions meets state at once", true, fail, fail, 2, good, fail, true},
        {"exceptions not met", true, bad, fail, 2, good, fail, false},
        {"rdbuf clears eof and fail", true, good, eof | fail, 3, good, good, false},
        {"rdbuf null gives bad", false, good, eof, 3, good, bad, false},
        {"rdbuf null under mask bad", false, bad, eof, 3, good, bad, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBuf<> buf;
        Stream s(&buf);
        // The buffer is removed while the mask is still goodbit, so the badbit this sets raises
        // nothing. It must come before the next line, which overwrites that state with the case's
        // own.
        if (!c.buffer) s.rdbuf(nullptr);
        // State and mask are written straight to the members because clear and exceptions apply
        // the rule themselves and could raise during setup, outside the try block.
        s.buf_state_ = c.before;
        if (c.op != 2) s.exception_ = c.mask;
        bool raised = false;
        try {
            switch (c.op) {
            case 0: s.clear(c.arg); break;
            case 1: s.setstate(c.arg); break;
            case 2: s.exceptions(c.mask); break;
            default: s.rdbuf(c.buffer ? &buf : nullptr); break;
            }
        } catch (ios_base::failure& e) {
            raised = true;
            EXPECT_EQ(e.line(), 214);
            EXPECT_STREQ(e.file(), "ubx/ios");
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(s.rdstate(), c.after);
        // The mask must match even after a raise, so exceptions has to store the new mask before
        // it raises.
        EXPECT_EQ(s.exceptions(), c.mask);
    }
}

TEST(IosTest, StateQueriesAndSetBadbit) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    s.clear(ios_base::eofbit);
    EXPECT_TRUE(s.is_valid());
    EXPECT_TRUE(static_cast<bool>(s));
    EXPECT_FALSE(s.good());
    EXPECT_TRUE(s.eof());
    EXPECT_FALSE(s.fail());
    // The mask is goodbit, so set_badbit sets the bit and returns false.
    EXPECT_FALSE(s.set_badbit());
    EXPECT_TRUE(s.bad() && s.fail() && !s);
    s.exceptions(ios_base::goodbit);
    // The stream is already bad, so exceptions(badbit) would raise here. Writing the member sets
    // the mask without applying the rule.
    s.exception_ = ios_base::badbit;
    EXPECT_TRUE(s.set_badbit()) << "never raises, reports the mask";
}

TEST(IosTest, InitWithoutBuffer) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    s.init(nullptr, ios_base::goodbit);
    EXPECT_EQ(s.rdstate(), ios_base::badbit);
    // This is stricter than the state rule: a missing buffer gives badbit, which the mask eofbit
    // does not contain, and yet init raises.
    expectFailure([&] { s.init(nullptr, ios_base::eofbit); }, 672);
    expectFailure([] { Stream t(nullptr, ios_base::eofbit); }, 672);
}

TEST(IosTest, LazyFillWidenAndNarrow) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    EXPECT_FALSE(s.fill_init_);
    // Setting a fill returns the previous one, so the first call must establish the default blank
    // before replacing it.
    EXPECT_EQ(s.fill('*'), ' ');
    EXPECT_EQ(s.fill(), '*');

    ScriptedBuf<wchar_t> wbuf;
    WideStream w(&wbuf);
    EXPECT_EQ(w.fill(), L' ');
    // As a signed char 0xE9 is negative. The expected 0xE9 shows that widen goes through the
    // unsigned value and does not extend the sign.
    EXPECT_EQ(w.widen(static_cast<char>(0xE9)), 0xE9);
    // A wide character with no single-byte form gives the caller's default. 0x100 is the first
    // value past one byte, and -1 is below the range.
    EXPECT_EQ(w.narrow(0x100, '?'), '?');
    EXPECT_EQ(w.narrow(-1, '?'), '?');
    EXPECT_EQ(w.narrow(L'A', '?'), 'A');
}

TEST(IosTest, MissingCtypeFacetRaisesOnFirstUse) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    s.ctype_ = nullptr;
    for (int op = 0; op < 3; ++op) {
        try {
            if (op == 0) s.widen('a');
            if (op == 1) s.fill('*');
            if (op == 2) basic_ios<char>::stream_guard g(s, ios_base::goodbit);
            ADD_FAILURE() << "no failure for operation " << op;
        } catch (null_pointer& e) {
            EXPECT_EQ(e.line(), 83);
            EXPECT_EQ(e.error_no(), 1000021);
        }
    }
    // The failed fill call must not mark the fill as set.
    EXPECT_FALSE(s.fill_init_);
}

TEST(IosTest, CopyfmtCopiesFormatSlotsAndFillButNotStateOrBuffer) {
    ScriptedBuf<> b1, b2;
    Stream src(&b1), dst(&b2);
    src.flags(ios_base::hex | ios_base::left);
    src.width(7);
    src.precision(3);
    src.tie(&dst);
    // Index 12 gives src a heap array of 13 slots, so dst has to allocate one too. Index 1 checks
    // that a low slot is copied as well.
    src.iword(12) = 1212;
    src.iword(1) = 11;
    src.clear(ios_base::eofbit);
    expectNoFailure([&] { dst.copyfmt(src); });
    EXPECT_EQ(dst.flags(), ios_base::hex | ios_base::left);
    EXPECT_EQ(dst.width(), 7);
    EXPECT_EQ(dst.precision(), 3);
    EXPECT_EQ(dst.tie(), &dst);
    EXPECT_EQ(dst.iword(12), 1212);
    EXPECT_EQ(dst.iword(1), 11);
    EXPECT_EQ(dst.wordSize(), 13);
    EXPECT_EQ(dst.rdstate(), ios_base::goodbit);
    EXPECT_EQ(dst.rdbuf(), &b2);
    EXPECT_FALSE(dst.fill_init_) << "an unset fill stays unset";

    src.fill('#');
    Stream local(&b2);
    // This gives local a heap array of 21 slots, while plain still uses its eight local ones. The
    // copy must therefore drop the array and go back to the slots in the object.
    local.iword(20) = 1;
    Stream plain(&b1);
    plain.fill('#');
    expectNoFailure([&] { local.copyfmt(plain); });
    EXPECT_TRUE(local.wordsLocal()) << "slots return to the object";
    EXPECT_EQ(local.wordSize(), 8);
    EXPECT_EQ(local.fill(), '#');

    dst.copyfmt(dst);
    EXPECT_EQ(dst.width(), 7);
}

TEST(IosTest, CopyfmtWhoseMaskMeetsTheStateChangesOnlyTheMask) {
    ScriptedBuf<> b1, b2;
    Stream src(&b1), dst(&b2);
    src.exceptions(ios_base::failbit);
    src.width(5);
    src.iword(30) = 3;
    // The mask of dst is still goodbit, so failbit can be set quietly. The mask copied from src
    // then meets it, and copyfmt raises before it touches width or slots.
    dst.clear(ios_base::failbit);
    dst.width(1);
    expectFailure([&] { dst.copyfmt(src); }, 214);
    EXPECT_EQ(dst.exceptions(), ios_base::failbit);
    EXPECT_EQ(dst.width(), 1);
    EXPECT_TRUE(dst.wordsLocal());
}

TEST(IosTest, SwapMovesEverythingButBufferAndState) {
    // Local and array slots on either side.
    for (int mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE(mask);
        ScriptedBuf<> b1, b2;
        Stream a(&b1), b(&b2);
        a.iword(1) = 101;
        b.iword(2) = 202;
        // Bit 0 of mask gives a a heap array, and bit 1 does the same for b, so the four rounds
        // cover local with local, both mixed pairs and array with array.
        if (mask & 1) a.iword(10) = 110;
        if (mask & 2) b.iword(11) = 211;
        a.width(4);
        a.fill('x');
        b.clear(ios_base::eofbit);
        a.swap_(b);
        EXPECT_EQ(a.rdbuf(), &b1);
        EXPECT_EQ(b.rdbuf(), &b2);
        EXPECT_EQ(a.rdstate(), ios_base::goodbit);
        EXPECT_EQ(b.rdstate(), ios_base::eofbit);
        EXPECT_EQ(b.width(), 4);
        EXPECT_EQ(b.fill(), 'x');
        EXPECT_EQ(b.iword(1), 101);
        EXPECT_EQ(a.iword(2), 202);
        // Index 10 is read just when b received the array. With local slots the read itself would
        // grow them and spoil the wordsLocal checks below.
        if (mask & 1) {
            EXPECT_EQ(b.iword(10), 110);
        }
        if (mask & 2) {
            EXPECT_EQ(a.iword(11), 211);
        }
        // The arrays change owner, so a is local exactly when b was. Local slots live inside their
        // object, so their contents must be exchanged and not the pointers. With mask 1, a ends
        // local and b holds the array.
        EXPECT_EQ(a.wordsLocal(), !(mask & 2));
        EXPECT_EQ(b.wordsLocal(), !(mask & 1));
    }
}

TEST(IosTest, StreamGuardRestoresSettingsAndKeepsState) {
    ScriptedBuf<> buf(0, 0);
    Stream s(&buf);
    s.exceptions(ios_base::badbit);
    s.width(3);
    {
        basic_ios<char>::stream_guard g(s, ios_base::goodbit);
        s.width(10);
        s.fill('-');
        s.flags(ios_base::hex);
        s.precision(1);
        s.put('a');  // refused by the buffer: badbit, no failure under the guard
        EXPECT_TRUE(s.bad());
    }
    // The guard puts the badbit mask back while badbit is set, and leaving the scope must not
    // raise.
    EXPECT_EQ(s.exceptions(), ios_base::badbit);
    EXPECT_EQ(s.width(), 3);
    EXPECT_EQ(s.fill(), ' ');
    EXPECT_EQ(s.flags(), 0x1002);
    EXPECT_EQ(s.precision(), 6);
    EXPECT_TRUE(s.bad());
}

TEST(IosTest, ExceptionSwitchClearsStateAndMergesMaskBack) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    s.exceptions(ios_base::badbit);
    // set_badbit sets the bit without raising even though the mask holds badbit, so the switch
    // below starts from a stream whose state and mask both need clearing.
    s.set_badbit();
    {
        basic_ios<char>::exception_switch sw(s, ios_base::goodbit);
        EXPECT_EQ(s.exceptions(), ios_base::goodbit);
        EXPECT_EQ(s.rdstate(), ios_base::goodbit);
    }
    EXPECT_EQ(s.exceptions(), ios_base::badbit);
}

TEST(IosTest, ImbueRecachesAndInformsTheBuffer) {
    ScriptedBuf<> buf;
    Stream s(&buf);
    // Clearing the cached facet first makes the later non-null check prove that imbue fetched it
    // again.
    s.ctype_ = nullptr;
    locale old = s.imbue(locale::classic());
    EXPECT_TRUE(old == locale::classic());
    EXPECT_NE(s.ctype_, nullptr);
    EXPECT_NE(s.num_put_, nullptr);
    EXPECT_NE(s.num_get_, nullptr);
    EXPECT_TRUE(buf.getloc() == locale::classic());
}

} // namespace
} // namespace ubxc
