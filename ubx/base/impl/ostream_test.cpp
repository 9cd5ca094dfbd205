// The stream buffer base, the output protocol and its failure rule, and the
// text written by the inserters and manipulators, checked against the
// standard library's string stream in the C locale.
#include "ubx/ostream.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "ubx/base/impl/stream_testing.hpp"
#include "ubx/iomanip.hpp"

namespace ubxc {
namespace {

using test::Fault;
using test::ScriptedBuf;

// Adds no behaviour to the base buffer: setg and gptr are opened up so that a test can place a get
// area, and the two overrides count how often the public calls have to fall back on the virtual
// ones.
class BareBuf : public basic_streambuf<char, char_traits<char>> {
public:
    using basic_streambuf::setg;
    using basic_streambuf::gptr;
    int pbackfails = 0;
    int lastPback = 0;
    int uflows = 0;

protected:
    int_type pbackfail(int_type c) override {
        ++pbackfails;
        lastPback = c;
        return char_traits<char>::eof();
    }
    int_type uflow() override {
        ++uflows;
        return basic_streambuf::uflow();
    }
};

TEST(StreambufTest, DefaultBufferAnswersEndOfFileEverywhere) {
    BareBuf b;
    char out[10];
    EXPECT_EQ(b.sgetc(), -1);
    EXPECT_EQ(b.sbumpc(), -1);
    EXPECT_EQ(b.snextc(), -1);
    EXPECT_EQ(b.sgetn(out, 10), 0);
    EXPECT_EQ(b.sputc('a'), -1);
    EXPECT_EQ(b.sputn("abc", 3), 0);
    EXPECT_EQ(b.sputn("abc", -5), 0);
    EXPECT_EQ(b.in_avail(), 0);
    // A sync with nothing to do is a success, 0, whereas the seeks below have no position to give
    // and answer -1.
    EXPECT_EQ(b.pubsync(), 0);
    EXPECT_EQ(static_cast<streamoff>(b.pubseekoff(0, ios_base::cur)), -1);
    EXPECT_EQ(static_cast<streamoff>(b.pubseekpos(0)), -1);
    EXPECT_EQ(b.pubsetbuf(out, 10), &b);
}

TEST(StreambufTest, GetAreaReadingAndPutBack) {
    BareBuf b;
    char text[] = {'a', 'b', static_cast<char>(0xFF)};
    b.setg(text, text, text + 3);
    EXPECT_EQ(b.in_avail(), 3);
    EXPECT_EQ(b.sbumpc(), 'a');
    // The character before the read position is 'a', so 'x' does not match and goes to
    // pbackfail(); the position stays at text + 1. Putting back 'a' matches and moves to text
    // without a virtual call.
    EXPECT_EQ(b.sputbackc('x'), -1);
    EXPECT_EQ(b.lastPback, 'x');
    EXPECT_EQ(b.gptr(), text + 1);
    EXPECT_EQ(b.sputbackc('a'), 'a');
    EXPECT_EQ(b.sungetc(), -1);
    EXPECT_EQ(b.lastPback, -1);
    EXPECT_EQ(b.pbackfails, 2);
    EXPECT_EQ(b.snextc(), 'b');
    EXPECT_EQ(b.snextc(), 255) << "the byte 0xFF is not end-of-file";
    // Steps over the last byte and leaves the area empty. The next read is the first that needs
    // uflow(), hence the single call.
    b.stossc();
    EXPECT_EQ(b.sbumpc(), -1);
    EXPECT_EQ(b.uflows, 1);
}

TEST(StreambufTest, WideElementEqualToEndOfFileReadsAsEndOfFile) {
    class WideBuf : public basic_streambuf<wchar_t, char_traits<wchar_t>> {
    public:
        using basic_streambuf::setg;
    } b;
    wchar_t text[] = {static_cast<wchar_t>(0xFFFFFFFF), L'z'};
    b.setg(text, text, text + 2);
    EXPECT_EQ(b.sgetc(), 0xFFFFFFFFu);
    // The 0xFFFFFFFF element is stepped over before the result is given, so the answer says
    // end-of-file although 'z' follows. A caller cannot tell the two cases apart by the result
    // alone.
    EXPECT_EQ(b.snextc(), 0xFFFFFFFFu) << "consumed, and reported as end-of-file";
    EXPECT_EQ(b.sgetc(), static_cast<unsigned>(L'z'));
}

TEST(StreambufTest, BlockWriteFillsAgainAfterOverflow) {
    ScriptedBuf<> b(4, 2);
    // Four characters and two accepted overflow calls make six. The third call is refused, and the
    // count returned covers only what was taken.
    EXPECT_EQ(b.sputn("0123456789", 10), 6);
    EXPECT_EQ(b.text(), "012345");
    EXPECT_EQ(b.overflowCalls, 3);
}

TEST(StreambufTest, BlockReadTakesAreaThenUflow) {
    BareBuf b;
    char text[] = "hello";
    b.setg(text, text, text + 5);
    char out[8] = {};
    // Five characters come from the area, then a single uflow() reports end-of-file and ends the
    // read short. The zeroed array supplies the terminator that EXPECT_STREQ needs, since sgetn()
    // adds none.
    EXPECT_EQ(b.sgetn(out, 8), 5);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(b.uflows, 1);
}

TEST(StreambufTest, PubimbueCallsImbueWhileTheOldLocaleIsStillInPlace) {
    class ImbueBuf : public basic_streambuf<char, char_traits<char>> {
    public:
        bool sawOld = false;
        locale expected;

    protected:
        void imbue(const locale&) override { sawOld = getloc() == expected; }
    } b;
    b.expected = b.getloc();
    locale prev = b.pubimbue(locale::classic());
    EXPECT_TRUE(b.sawOld);
    EXPECT_TRUE(prev == b.expected);
}

// ---- the output protocol ------------------------------------------------

TEST(OstreamTest, ConstructionWithAndWithoutBuffer) {
    ScriptedBuf<> buf;
    ostream good(&buf, ios_base::goodbit);
    EXPECT_TRUE(good.good());
    ostream bad(nullptr, ios_base::goodbit);
    EXPECT_EQ(bad.rdstate(), ios_base::badbit);
    try {
        ostream fails(nullptr, ios_base::eofbit);
        ADD_FAILURE();
    } catch (ios_base::failure& e) {
        EXPECT_EQ(e.line(), 672);
    }
}

// One failing buffer call under every mask: the state afterwards and
// whether (and what) leaves the operation.
TEST(OstreamTest, FailureRule) {
    enum class Out { nothing, streamFailure, ubx, std, other };
    struct Case {
        const char* what;
        std::function<void(ostream&, ScriptedBuf<>&)> op;
        Fault fault;
        impl::IosIostate mask;
        impl::IosIostate state;
        Out out;
    };
    const auto bad = ios_base::badbit, fail = ios_base::failbit;
    auto put = [](ostream& os, ScriptedBuf<>&) { os.put('x'); };
    auto write = [](ostream& os, ScriptedBuf<>&) { os.write("xyz", 3); };
    // Only the sync may fail here. The loop gives both faults the same value, so the overflow
    // fault is switched off first.
    auto flush = [](ostream& os, ScriptedBuf<>& b) {
        b.overflowFault = Fault::none;
        os.flush();
    };
    auto text = [](ostream& os, ScriptedBuf<>&) { os << "xyz"; };
    // Fault and mask decide the outcome together. A refusal sets badbit and throws a stream
    // failure only if the mask holds badbit; failbit in the mask changes nothing. An exception of
    // this library or of the standard library also sets badbit, and under that mask the same
    // exception leaves, not a failure made from it. The int of throwOther passes through and the
    // state stays good.
    const Case cases[] = {
        {"put refused", put, Fault::refuse, ios_base::goodbit, bad, Out::nothing},
        {"put refused, mask bad", put, Fault::refuse, bad, bad, Out::streamFailure},
        {"put refused, mask fail", put, Fault::refuse, fail, bad, Out::nothing},
        {"write short", write, Fault::refuse, ios_base::goodbit, bad, Out::nothing},
        {"write short, mask bad", write, Fault::refuse, bad, bad, Out::streamFailure},
        {"text short", text, Fault::refuse, ios_base::goodbit, bad, Out::nothing},
        {"put throws ubx", put, Fault::throwUbx, ios_base::goodbit, bad, Out::nothing},
        {"put throws ubx, mask bad", put, Fault::throwUbx, bad, bad, Out::ubx},
        {"write throws std", write, Fault::throwStd, ios_base::goodbit, bad, Out::nothing},
        {"write throws std, mask bad", write, Fault::throwStd, bad, bad, Out::std},
        {"put throws other", put, Fault::throwOther, bad, ios_base::goodbit, Out::other},
        {"flush sync fails", flush, Fault::refuse, ios_base::goodbit, bad, Out::nothing},
        {"flush sync fails, mask bad", flush, Fault::refuse, bad, bad, Out::streamFailure},
        {"flush sync throws ubx", flush, Fault::throwUbx, ios_base::goodbit, bad, Out::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No room at all, so the first character already calls overflow() and meets the fault.
        ScriptedBuf<> buf(0, 0);
        buf.overflowFault = c.fault;
        buf.syncFault = c.fault;
        ostream os(&buf, c.mask);
        Out out = Out::nothing;
        try {
            c.op(os, buf);
        } catch (ios_base::failure&) {
            out = Out::streamFailure;
        } catch (exception&) {
            out = Out::ubx;
        } catch (std::exception&) {
            out = Out::std;
        } catch (int) {
            out = Out::other;
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(os.rdstate(), c.state);
    }
}

TEST(OstreamTest, FlushWithFailbitMaskDumpsTheFailureAndReturns) {
    ScriptedBuf<> buf;
    buf.syncFault = Fault::refuse;
    ostream os(&buf, ios_base::goodbit);
    os.clear(ios_base::failbit);
    os.exceptions(ios_base::goodbit);
    // Written directly, because exceptions() with a bit that is already set in the state throws at
    // once, as in the standard stream, and the test needs such a stream to get as far as flush().
    os.exception_ = ios_base::failbit;
    EXPECT_NO_THROW(os.flush());
    EXPECT_EQ(os.rdstate(), ios_base::failbit | ios_base::badbit);
    EXPECT_EQ(buf.syncCalls, 1);
}

TEST(OstreamTest, SentryRefusesANotGoodStreamAndFlushesTheTieOnlyWhenGood) {
    ScriptedBuf<> tied, buf;
    ostream other(&tied, ios_base::goodbit);
    ostream os(&buf, ios_base::goodbit);
    os.tie(&other);
    os.put('a').write("bc", 2);
    // endl is a put and a flush. The put has a sentry and flushes the tie, the third time after
    // put() and write(); the flush only syncs the stream's own buffer.
    os << ubxc::endl;
    EXPECT_EQ(tied.syncCalls, 3);
    EXPECT_EQ(buf.syncCalls, 1);
    os.clear(ios_base::eofbit);
    os.put('d');
    EXPECT_EQ(tied.syncCalls, 3);
    EXPECT_EQ(os.rdstate(), ios_base::eofbit | ios_base::failbit);
    os << ubxc::endl;
    EXPECT_EQ(buf.syncCalls, 2) << "endl still flushes a failed stream";
    EXPECT_EQ(buf.text(), "abc\n");

    os.clear(ios_base::eofbit);
    os.exceptions(ios_base::failbit);
    // The sentry adds failbit to the stream that already has eofbit. With failbit in the mask that
    // throws outside the inserter's own handling, so the failure leaves although the mask does not
    // hold badbit.
    EXPECT_THROW(os << "x", ios_base::failure) << "the sentry's failure is not caught";
}

TEST(OstreamTest, StreamTiedToItselfFlushesItsOwnBuffer) {
    ScriptedBuf<> buf;
    buf.syncFault = Fault::refuse;
    ostream os(&buf, ios_base::goodbit);
    os.tie(&os);
    // The sentry flushes the tie, which is this stream, and the refused sync sets badbit. The
    // state is then looked at again, failbit is added and 'a' is not written. flush() must not
    // flush a tie in its turn, or this call would not end.
    os.put('a');
    EXPECT_EQ(os.rdstate(), ios_base::badbit | ios_base::failbit);
    EXPECT_EQ(buf.text(), "");
}

TEST(OstreamTest, UnitbufSynchronisesAfterSuccessOnly) {
    ScriptedBuf<> buf(1, 0);
    ostream os(&buf, ios_base::goodbit);
    os.setf(ios_base::unitbuf);
    os.write("", 0);
    EXPECT_EQ(buf.syncCalls, 1);
    // The newline takes the only place in the buffer. The put syncs for unitbuf and the flush
    // syncs again, which brings the count from 1 to 3; the following put finds no room and must
    // not sync.
    os << ubxc::endl;
    EXPECT_EQ(buf.syncCalls, 3) << "the put and the flush";
    os.put('a');
    EXPECT_EQ(buf.syncCalls, 3) << "no sync after a refused put";
    EXPECT_TRUE(os.bad());
}

TEST(OstreamTest, WidePutOfTheEndOfFileCodeIsStoredButFails) {
    ScriptedBuf<wchar_t> buf;
    basic_ostream<wchar_t, char_traits<wchar_t>> os(&buf, ios_base::goodbit);
    os.put(static_cast<wchar_t>(0xFFFFFFFF));
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(buf.text().size(), 1u);
}

TEST(OstreamTest, SeekAndTell) {
    class SeekBuf : public ScriptedBuf<> {
    public:
        streamoff answer = 7;
        int calls = 0;

    protected:
        pos_type seekoff(streamoff, impl::IosSeekdir, impl::IosOpenmode) override {
            ++calls;
            return pos_type(answer);
        }
        pos_type seekpos(pos_type, impl::IosOpenmode) override {
            ++calls;
            return pos_type(answer);
        }
    } buf;
    ostream os(&buf, ios_base::goodbit);
    // eofbit alone does not stop tellp() or seekp(), unlike an insertion: both calls reach the
    // buffer.
    os.clear(ios_base::eofbit);
    EXPECT_EQ(static_cast<streamoff>(os.tellp()), 7);
    os.seekp(3, ios_base::beg);
    EXPECT_EQ(buf.calls, 2);
    // An answer of -1 means the seek was refused, so failbit joins eofbit. From then on tellp()
    // gives -1 and seekp() does nothing, and the call count stays at 3.
    buf.answer = -1;
    os.seekp(streampos(2));
    EXPECT_EQ(os.rdstate(), ios_base::eofbit | ios_base::failbit);
    EXPECT_EQ(static_cast<streamoff>(os.tellp()), -1);
    os.seekp(1, ios_base::cur);
    EXPECT_EQ(buf.calls, 3) << "a failed stream does not reach the buffer";

    // Refused under the mask failbit alone: failbit and badbit, nothing leaves.
    SeekBuf b2;
    b2.answer = -1;
    ostream o2(&b2, ios_base::failbit);
    // The failure raised for failbit is caught inside seekp() and recorded as badbit, which this
    // mask does not cover, so it ends there.
    EXPECT_NO_THROW(o2.seekp(0, ios_base::beg));
    EXPECT_EQ(o2.rdstate(), ios_base::failbit | ios_base::badbit);
}

TEST(OstreamTest, ForeignExceptionFromTheBufferLeavesTheStateAlone) {
    ScriptedBuf<> buf(0, 0);
    buf.overflowFault = Fault::throwOther;
    ostream os(&buf, ios_base::goodbit);
    EXPECT_THROW(os.put('x'), int);
    EXPECT_TRUE(os.good());
}

// Thread cancellation unwinding through the buffer marks the stream bad and
// always continues, whatever the mask; the stream stays usable afterwards.
TEST(OstreamTest, ThreadCancellationThroughTheBufferMarksBadAndContinues) {
    class ExitingBuf : public ScriptedBuf<> {
    public:
        ExitingBuf() : ScriptedBuf<>(0, 0) {}

    protected:
        // With the GNU C library pthread_exit() unwinds the stack much like an exception. A
        // catch-all handler that does not pass it on makes the process abort, so the stream may
        // set badbit but must let the unwinding continue.
        int_type overflow(int_type) override { pthread_exit(nullptr); }
        int sync() override { pthread_exit(nullptr); }
    };
    struct Case {
        const char* what;
        void (*op)(ostream&);
        impl::IosIostate mask;
    };
    const Case cases[] = {
        {"put", [](ostream& os) { os.put('x'); }, ios_base::goodbit},
        {"write, mask bad", [](ostream& os) { os.write("xy", 2); }, ios_base::badbit},
        {"flush", [](ostream& os) { os.flush(); }, ios_base::goodbit},
        {"endl, mask bad", [](ostream& os) { os << ubxc::endl; }, ios_base::badbit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExitingBuf buf;
        ostream os(&buf, c.mask);
        // The stream and the buffer live in this thread's frame, and the other thread uses them
        // through run; the join below must come before they are read or destroyed.
        struct Run {
            const Case* c;
            ostream* os;
            bool returned = false;
        } run{&c, &os};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* p) -> void* {
                          auto* r = static_cast<Run*>(p);
                          r->c->op(*r->os);
                          r->returned = true;
                          return nullptr;
                      },
                      &run),
                  0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_FALSE(run.returned);
        // badbit in the mask must not turn into an ios_base::failure here, as it does for a
        // refusal in FailureRule. In the endl row the put already ends the thread, so the flush
        // does not run.
        EXPECT_EQ(os.rdstate(), ios_base::badbit);
    }
}

// ---- character sequences, width, fill and manipulators -------------------

// Each row writes the same thing into both streams; the texts must match.
TEST(InsertTest, TextMatchesTheStandardStringStream) {
    struct Case {
        const char* what;
        std::function<void(ostream&)> ours;
        std::function<void(std::ostream&)> theirs;
    };
    const Case cases[] = {
        {"plain", [](ostream& o) { o << "abc" << "" << "de"; }, [](std::ostream& o) { o << "abc" << "" << "de"; }},
        {"width right", [](ostream& o) { o << setw(10) << "abc" << "abc"; },
         [](std::ostream& o) { o << std::setw(10) << "abc" << "abc"; }},
        {"width left", [](ostream& o) { o << left << setw(6) << "ab" << '|'; },
         [](std::ostream& o) { o << std::left << std::setw(6) << "ab" << '|'; }},
        {"width not above length", [](ostream& o) { o << setw(2) << "abc" << setw(3) << "xyz"; },
         [](std::ostream& o) { o << std::setw(2) << "abc" << std::setw(3) << "xyz"; }},
        {"fill", [](ostream& o) { o << setfill('0') << setw(3) << "7" << "7"; },
         [](std::ostream& o) { o << std::setfill('0') << std::setw(3) << "7" << "7"; }},
        {"empty text with width", [](ostream& o) { o << setfill('.') << setw(3) << ""; },
         [](std::ostream& o) { o << std::setfill('.') << std::setw(3) << ""; }},
        {"char", [](ostream& o) { o << 'x' << setw(3) << 'y' << left << setw(3) << 'z' << '|'; },
         [](std::ostream& o) { o << 'x' << std::setw(3) << 'y' << std::left << std::setw(3) << 'z' << '|'; }},
        {"right after left", [](ostream& o) { o << left << right << setw(4) << "r"; },
         [](std::ostream& o) { o << std::left << std::right << std::setw(4) << "r"; }},
        {"put and write", [](ostream& o) { o.put('p').write("wxyz", 2) << setw(5) << "q"; },
         [](std::ostream& o) { o.put('p').write("wxyz", 2) << std::setw(5) << "q"; }},
        {"endl", [](ostream& o) { o << "a" << ubxc::endl << "b" << ubxc::flush; },
         [](std::ostream& o) { o << "a" << std::endl << "b" << std::flush; }},
        {"negative width", [](ostream& o) { o << setw(-4) << "n"; }, [](std::ostream& o) { o << std::setw(-4) << "n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBuf<> buf(5);
        ostream os(&buf, ios_base::goodbit);
        c.ours(os);
        std::ostringstream ref;
        c.theirs(ref);
        EXPECT_EQ(buf.text(), ref.str());
        EXPECT_EQ(os.width(), ref.width());
        EXPECT_TRUE(os.good());
    }
}

// Where the text rule deliberately differs from the standard stream.
TEST(InsertTest, InternalAndConflictingAdjustmentPadInFront) {
    // Only left by itself puts the fill behind the text. Both flag values here are something else,
    // so the three spaces, 5 less 2, go in front.
    for (auto flags : {ios_base::internal, ios_base::left | ios_base::right}) {
        ScriptedBuf<> buf;
        ostream os(&buf, ios_base::goodbit);
        os.setf(flags, ios_base::adjustfield);
        os << setw(5) << "ab";
        EXPECT_EQ(buf.text(), "   ab");
    }
}

TEST(InsertTest, FailuresOfTheWidthAndFillRule) {
    {
        SCOPED_TRACE("third of five fill characters refused");
        ScriptedBuf<> buf(2, 0);
        ostream os(&buf, ios_base::goodbit);
        // Five fill characters are due, 8 less 3. Two fit, the third is refused, and the text is
        // not tried; the width is reset all the same.
        os << setw(8) << "abc";
        EXPECT_EQ(buf.text(), "  ");
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.width(), 0);
    }
    {
        SCOPED_TRACE("left text accepted in part");
        ScriptedBuf<> buf(2, 0);
        ostream os(&buf, ios_base::goodbit);
        os << left << setw(8) << "abc";
        EXPECT_EQ(buf.text(), "ab");
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.width(), 0);
    }
    {
        SCOPED_TRACE("unitbuf syncs after a failed transfer too");
        ScriptedBuf<> buf(2, 0);
        ostream os(&buf, ios_base::goodbit);
        os.setf(ios_base::unitbuf);
        // Here the sync happens even though 'c' was refused, unlike put() and the numeric
        // inserters, which sync only after success.
        os << "abc";
        EXPECT_EQ(buf.syncCalls, 1);
    }
    {
        SCOPED_TRACE("null C string");
        ScriptedBuf<> tied, buf;
        ostream other(&tied, ios_base::goodbit);
        ostream os(&buf, ios_base::goodbit);
        os.tie(&other);
        // The null test comes before the sentry: the tie is not flushed, and the width of 4 is not
        // used up.
        os << setw(4) << static_cast<const char*>(nullptr);
        EXPECT_EQ(os.rdstate(), ios_base::badbit);
        EXPECT_EQ(os.width(), 4);
        EXPECT_EQ(tied.syncCalls, 0);
        ostream strict(&buf, ios_base::badbit);
        EXPECT_THROW(strict << static_cast<const char*>(nullptr), ios_base::failure);
    }
    {
        SCOPED_TRACE("no ctype facet");
        ScriptedBuf<> buf;
        ostream os(&buf, ios_base::goodbit);
        os.ctype_ = nullptr;
        // The default fill is made from a space through ctype, and only when there is something to
        // fill. Width 2 is below the three characters, so the missing facet goes unnoticed; width
        // 5 needs it, and nothing is written.
        os << setw(2) << "abc";
        EXPECT_TRUE(os.good());
        os << setw(5) << "abc";
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.width(), 5);
        EXPECT_EQ(buf.text(), "abc");
        ostream strict(&buf, ios_base::badbit);
        strict.ctype_ = nullptr;
        EXPECT_THROW(strict << setw(5) << "abc", null_pointer);
        // endl widens its newline through ctype before the put starts, so null_pointer leaves even
        // though the stream is already bad from the line above.
        EXPECT_THROW(strict << ubxc::endl, null_pointer);
    }
    {
        SCOPED_TRACE("wide fill equal to end-of-file");
        ScriptedBuf<wchar_t> buf;
        basic_ostream<wchar_t, char_traits<wchar_t>> os(&buf, ios_base::goodbit);
        os.fill(static_cast<wchar_t>(0xFFFFFFFF));
        os.width(3);
        // Width 3 leaves one fill character before the two letters. It is stored but reads as
        // eof(), so the letters are not written.
        os.insert(L"ab", 2);
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(buf.text().size(), 1u);
    }
}

// Widths at the ends of streamsize: the smallest is no width, the largest
// fills until the buffer refuses.
TEST(InsertTest, WidthsAtTheEndsOfStreamsize) {
    ScriptedBuf<> buf(8, 0);
    ostream os(&buf, ios_base::goodbit);
    // The width has to be compared with the length before subtracting: LONG_MIN - 3 would
    // overflow.
    os.width(LONG_MIN);
    os << "abc";
    EXPECT_EQ(buf.text(), "abc");
    EXPECT_TRUE(os.good());
    os.width(LONG_MAX);
    os << "abc";
    EXPECT_EQ(buf.text(), "abc     ");
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(os.width(), 0);
}

TEST(InsertTest, StreamBufferInserter) {
    {
        ScriptedBuf<> src, dst(3, 0);
        src.setInput("hello");
        ostream os(&dst, ios_base::goodbit);
        // A character leaves the source only once the target has accepted it, so the refused 'l'
        // is still there to be read. Three characters moved are enough for the stream to stay
        // good.
        os << static_cast<basic_streambuf<char, char_traits<char>>*>(&src);
        EXPECT_EQ(dst.text(), "hel");
        EXPECT_TRUE(os.good());
        EXPECT_EQ(src.sgetc(), 'l');
    }
    struct Case {
        impl::IosIostate mask;
        impl::IosIostate state;
        bool raises;
    };
    // The source is empty, so nothing is inserted and failbit is set. With failbit in the mask
    // this throws inside and is caught as badbit; the failure leaves only if the mask also holds
    // badbit.
    for (const Case& c : {Case{ios_base::goodbit, ios_base::failbit, false},
                          Case{ios_base::failbit, ios_base::failbit | ios_base::badbit, false},
                          Case{ios_base::failbit | ios_base::badbit, ios_base::failbit | ios_base::badbit, true}}) {
        ScriptedBuf<> src, dst;
        ostream os(&dst, c.mask);
        bool raised = false;
        try {
            os << static_cast<basic_streambuf<char, char_traits<char>>*>(&src);
        } catch (ios_base::failure&) {
            raised = true;
        }
        EXPECT_EQ(os.rdstate(), c.state);
        EXPECT_EQ(raised, c.raises);
    }
    ScriptedBuf<> src, dst;
    src.underflowFault = Fault::throwUbx;
    ostream os(&dst, ios_base::goodbit);
    os << static_cast<basic_streambuf<char, char_traits<char>>*>(&src);
    EXPECT_EQ(os.rdstate(), ios_base::badbit);
    os.clear();
    os << static_cast<basic_streambuf<char, char_traits<char>>*>(nullptr);
    EXPECT_EQ(os.rdstate(), ios_base::badbit);
}

TEST(InsertTest, ManipulatorsChangeOnlyTheirBits) {
    ScriptedBuf<> buf;
    ostream os(&buf, ios_base::goodbit);
    os.clear(ios_base::failbit);
    os << ubxc::oct << ubxc::hex;
    EXPECT_EQ(os.flags() & ios_base::basefield, ios_base::hex);
    os.setf(ios_base::scientific);
    // fixed has to clear the scientific bit and dec the hex bit: each of them replaces its whole
    // field. skipws was there from construction.
    os << ubxc::fixed << ubxc::boolalpha << ubxc::dec;
    EXPECT_EQ(os.flags(), ios_base::skipws | ios_base::dec | ios_base::fixed | ios_base::boolalpha);
    os << setprecision(-3);
    EXPECT_EQ(os.precision(), -3);
    EXPECT_EQ(os.rdstate(), ios_base::failbit) << "manipulators ignore the state";
}

} // namespace
} // namespace ubxc
