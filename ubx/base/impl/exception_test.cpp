// Exception objects: shared data, chains, printed forms, the fallback text,
// degradation under memory exhaustion, forgotten-exception reports and the
// per-thread registration of throwing.
#include "ubx/base/exception.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/exception_note.hpp"
#include "ubx/base/impl/handler_testing.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using keldor::test::FaultAllocator;
using ubxc_test::printed;
using ubxc_test::RecordingHandlers;
using ubxc_test::StringSink;

// Checks how exception handles behave while they are built, copied, chained, printed, thrown and
// destroyed. Handles share a counted data block that holds the messages, their arguments, the
// stack and the processed flag; blocks can hang in a chain behind one another. When the last
// reference to an unprocessed block goes, it is reported as forgotten, so tests print, dump or
// mark what they create. RecordingHandlers counts these reports, and FaultAllocator makes chosen
// allocations fail and counts live blocks. The constant below, passed as the stack argument, asks
// for no stack trace.
const void* const kNoStack = reinterpret_cast<const void*>(~uintptr_t(0));

// An error code with a number and text chosen by the test, so the expected output does not depend
// on the library's own messages.
ubxc::error_code code(int number, const char* text) { return ubxc::error_code(number, text, ubxc::generic_category()); }

// Printing marks e processed, so a test that calls this needs no separate mark_processed() for it.
std::string long_form(const ubxc::exception& e, bool suppress_stack = false, bool suppress_nested = false) {
    StringSink out;
    e.print_default(out, suppress_stack, suppress_nested);
    return out.text;
}

// Leaves the stack out by default, unlike long_form(), so the result is just one line per message.
std::string short_form(const ubxc::exception& e, bool suppress_stack = true) {
    StringSink out;
    e.print_short(out, suppress_stack);
    return out.text;
}

// The fallback text has fixed columns. The file name is right-aligned in 64 characters and a
// longer one loses its front, so "f.cpp" gets 59 blanks before it. Callers pass number and line
// already padded to 12 and 6 characters, which gives 14 + 12 + 2 + 64 + 1 + 6 + 65 = 164.
std::string fallback(const char* number, const std::string& file, const char* line) {
    std::string f = file.size() > 64 ? file.substr(file.size() - 64) : file;
    return std::string("exception: no.") + number + " (" + std::string(64 - f.size(), ' ') + f + ":" + line +
           "). No further info because of bad allocation in exception object.";
}

TEST(ExceptionText, LongAndShortFormsOfOneMessage) {
    RecordingHandlers h;
    ubxc::exception e("f.cpp", 123, ubx__ERR_UBX_NOMEMORY());
    e << ubxc::msgarg_text("REASON", "x");
    EXPECT_EQ(long_form(e),
              "exception  1: no.1000002  (f.cpp:123)\n"
              "    Allocation failed x\n"
              "NO exception throw location recorded. Stack generation system error.\n");
    EXPECT_EQ(short_form(e), "exception 1000002: Allocation failed x\n");
    // what() returns the message as it was given, with its placeholder, while the printed forms
    // insert the argument.
    EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
    EXPECT_TRUE(e.is_processed());
    EXPECT_EQ(h.forgotten, 0);
}

// Three outcomes are told apart in the text: frames were captured, the capture gave none, or the
// caller suppressed it with kNoStack. The second handler argument sets how many frames a capture
// delivers.
TEST(ExceptionText, StackSectionByOrigin) {
    {
        RecordingHandlers h(false, 3);
        ubxc::exception e("f.cpp", 1, ubx__ERR_UBX_RANGE());
        void** frames = nullptr;
        EXPECT_EQ(e.stack_trace(&frames), 3u);
        EXPECT_NE(frames, nullptr);
        EXPECT_EQ(long_form(e), "exception  1: no.1000012  (f.cpp:1)\n    Range error\n"
                                "exception throw location:\n  <3 frames>\n");
    }
    ubxc::exception suppressed("f.cpp", 2, ubx__ERR_UBX_RANGE(), kNoStack);
    // The pointer for the frames is optional; with null only the count is returned.
    EXPECT_EQ(suppressed.stack_trace(nullptr), 0u);
    EXPECT_EQ(long_form(suppressed), "exception  1: no.1000012  (f.cpp:2)\n    Range error\n"
                                     "NO exception throw location recorded. Stack generation suppressed.\n");
}

// The leading number counts blocks, not messages: both messages of outer are printed under 1, and
// inner under 2. The stack section comes once per block, after its last message. Suppressing
// nested stacks drops only the section of inner, whose message is still printed.
TEST(ExceptionText, ChainIsNumberedAndStacksCanBeSuppressed) {
    RecordingHandlers h;
    ubxc::exception outer("outer.cpp", 10, 1, "outer", kNoStack);
    ubxc::exception inner("inner.cpp", 20, 2, "inner", kNoStack);
    outer << ubxc::error_message("outer.cpp", 11, 3, "second message");
    outer << inner;
    const std::string stack = "NO exception throw location recorded. Stack generation suppressed.\n";
    const std::string first = "exception  1: no.1  (outer.cpp:10)\n    outer\n"
                              "exception  1: no.3  (outer.cpp:11)\n    second message\n";
    const std::string second = "exception  2: no.2  (inner.cpp:20)\n    inner\n";
    EXPECT_EQ(long_form(outer), first + stack + second + stack);
    EXPECT_EQ(long_form(outer, false, true), first + stack + second);
    EXPECT_EQ(long_form(outer, true, false), first + second);
    EXPECT_EQ(short_form(outer), "exception 1: outer\nexception 3: second message\nexception 2: inner\n");
    EXPECT_EQ(h.forgotten, 0);
}

// Without a data block the handle itself still answers for number, line and file, and what()
// formats these into a fixed text. Arguments and messages added later have nowhere to go and are
// dropped without an error.
TEST(ExceptionText, FallbackTextWithoutData) {
    FaultAllocator a;
    a.failAt(1);
    ubxc::exception e(a, "f.cpp", 123, ubx__ERR_UBX_NOMEMORY(), kNoStack);
    EXPECT_EQ(e.data(), nullptr);
    EXPECT_EQ(e.error_no(), 1000002);
    EXPECT_EQ(e.line(), 123);
    EXPECT_STREQ(e.file(), "f.cpp");
    // The number survives the loss; only the empty exception has none.
    EXPECT_TRUE(ubxc::carries_number(e));
    EXPECT_FALSE(ubxc::carries_number(ubxc::exception()));
    e << ubxc::msgarg_text("REASON", "dropped");
    e << ubxc::error_message("f.cpp", 1, 1, "dropped too");
    std::string text = fallback("     1000002", "f.cpp", "   123");
    ASSERT_EQ(text.size(), 164u);
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(long_form(e), text + "\n");
    EXPECT_EQ(short_form(e), text + "\n");
    StringSink stack;
    e.print_stack(stack);
    EXPECT_EQ(stack.text, "NO exception throw location recorded. Allocation of exp.data failed.\n");
    // The processed flag lives in the data block, so even after printing there is nothing to set.
    EXPECT_FALSE(e.is_processed());
    EXPECT_EQ(a.liveBlocks(), 0u);

    struct Case {
        int number;
        const char* file;
        int line;
        std::string expected;
    } cases[] = {
        {0, "", 0, fallback("            ", "", "      ")},
        {-5, "g.cpp", -1, fallback("          -5", "g.cpp", "    -1")},
        {1000002, "0123456789012345678901234567890123456789012345678901234567890123456789.cpp", 7,
         fallback("     1000002", "0123456789012345678901234567890123456789012345678901234567890123456789.cpp",
                  "     7")},
    };
    for (const Case& c : cases) {
        // Armed again in each round, since the position counts from this call: the next allocation
        // is the data block of x.
        a.failAt(1);
        ubxc::exception x(a, c.file, c.line, ubxc::error_code(c.number, "t", ubxc::generic_category()), kNoStack);
        EXPECT_EQ(std::string(x.what()), c.expected);
    }
}

// Every allocation of building and printing an exception may fail: the
// exception degrades, states the loss when printed, and leaks nothing.
TEST(ExceptionText, DegradationUnderMemoryExhaustion) {
    RecordingHandlers h(false, 2);
    FaultAllocator a;
    // The exception dies when the lambda returns, so any block still live afterwards is a leak.
    // The stack argument 0x1 differs from kNoStack, so a trace is taken and its buffer is one of
    // the allocations that can fail.
    auto build = [&] {
        ubxc::exception e(a, "f.cpp", 5, ubx__ERR_UBX_NOMEMORY(), reinterpret_cast<const void*>(0x1));
        e << ubxc::msgarg_text("REASON", "why") << ubxc::msgarg_text("EXTRA", "more");
        e << ubxc::error_message("f.cpp", 6, 7, "appended $Y$");
        e << ubxc::msgarg_text("Y", "y");
        return long_form(e);
    };
    const std::string full = build();
    EXPECT_EQ(full, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed why; $EXTRA$=more\n"
                    "exception  1: no.7  (f.cpp:6)\n    appended y\n"
                    "exception throw location:\n  <2 frames>\n");
    // The allocations come in the order data block, stack buffer, REASON, EXTRA, second message,
    // Y. After a loss the exception takes nothing more: when REASON fails at 3, EXTRA and the
    // second message are missing as well. The note about the loss stands on the last message that
    // exists, so failure 6 marks message 7 and leaves the first one intact.
    struct Case {
        int fail;
        std::string expected;
    } cases[] = {
        {1, fallback("     1000002", "f.cpp", "     5") + "\n"},
        // Without its stack buffer the node takes no arguments or messages.
        {2, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed $REASON$; \"Bad allocation in "
            "exception callback trace\" (code:2)\n"
            "NO exception throw location recorded. Allocation of stack data failed.\n"},
        {3, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed $REASON$; \"Bad allocation in exception "
            "parameter\" (code:1)\nexception throw location:\n  <2 frames>\n"},
        {4, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed why; \"Bad allocation in exception "
            "parameter\" (code:1)\nexception throw location:\n  <2 frames>\n"},
        {5, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed why; $EXTRA$=more; \"Bad allocation in "
            "exception message\" (code:3)\nexception throw location:\n  <2 frames>\n"},
        {6, "exception  1: no.1000002  (f.cpp:5)\n    Allocation failed why; $EXTRA$=more\n"
            "exception  1: no.7  (f.cpp:6)\n    appended $Y$; \"Bad allocation in exception parameter\" (code:1)\n"
            "exception throw location:\n  <2 frames>\n"},
    };
    for (const Case& c : cases) {
        a.failAt(c.fail);
        EXPECT_EQ(build(), c.expected) << "failing allocation " << c.fail;
        // Disarms the allocator so that a failure still pending cannot carry over into the next
        // case.
        a.failAt(0);
        EXPECT_EQ(a.liveBlocks(), 0u);
    }
    // Building and printing need six allocations, so a failure set for the seventh is not reached
    // and the output is complete.
    a.failAt(7);
    EXPECT_EQ(build(), full);
    EXPECT_FALSE(a.failureHit());
    EXPECT_EQ(h.forgotten, 0);
}

TEST(ExceptionData, CopiesShareTheBlockAndTheLastOneReportsItForgotten) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        ubxc::exception e(a, "f.cpp", 1, ubx__ERR_UBX_LOGIC(), kNoStack);
        ubxc::exception copy1(e);
        ubxc::exception copy2 = copy1;
        EXPECT_TRUE(copy1 == e);
        EXPECT_EQ(copy2.data(), e.data());
        // Three handles, one block: copying only adds a reference and allocates nothing.
        EXPECT_EQ(a.liveBlocks(), 1u);
    }
    // Nobody printed or marked the exception. The report comes once, when the last of the three
    // handles goes, and not once per handle.
    EXPECT_EQ(h.forgotten, 1);
    EXPECT_EQ(h.forgottenText.substr(0, 40), "exception  1: no.1000014  (f.cpp:1)\n    ");
    EXPECT_EQ(a.liveBlocks(), 0u);
    {
        ubxc::exception e(a, "f.cpp", 1, ubx__ERR_UBX_LOGIC(), kNoStack);
        ubxc::exception copy(e);
        // The flag belongs to the shared block, so printing the copy also keeps e from being
        // reported.
        printed(copy);
    }
    EXPECT_EQ(h.forgotten, 1);
    {
        ubxc::exception e(a, "f.cpp", 1, ubx__ERR_UBX_LOGIC(), kNoStack);
        // dump() counts as handling too. It goes to the handlers as a caught exception and leaves
        // the forgotten count as it was.
        e.dump();
        EXPECT_EQ(h.caught, 1);
    }
    EXPECT_EQ(h.forgotten, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

// The report runs while the last reference is being dropped. If the handler copies the exception,
// the block must survive, so the count has to be looked at again after the report and before
// anything is freed.
TEST(ExceptionData, ForgottenReportMayKeepACopy) {
    RecordingHandlers h;
    h.keepForgotten = true;
    FaultAllocator a;
    {
        ubxc::exception e(a, "f.cpp", 1, ubx__ERR_UBX_LOGIC(), kNoStack);
        e << ubxc::msgarg_text("X", "kept");
    }
    EXPECT_EQ(h.forgotten, 1);
    // The data lives on with the copy the report took.
    EXPECT_EQ(a.liveBlocks(), 2u);
    EXPECT_STREQ(h.kept.get_msgarg_by_name("X"), "kept");
    // Assigning an empty exception drops the kept copy. The data is freed now, without a second
    // report.
    h.kept = ubxc::exception();
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(h.forgotten, 1);
}

TEST(ExceptionData, AssignmentMarksTheReplacedDataProcessed) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        ubxc::exception target(a, "f.cpp", 1, ubx__ERR_UBX_LOGIC(), kNoStack);
        ubxc::exception source(a, "g.cpp", 2, ubx__ERR_UBX_RANGE(), kNoStack);
        // The old block of target loses its last reference here. It was not handled, but
        // assignment counts as handling it, so no report follows and only the block of source
        // stays live.
        target = source;
        // Self-assignment must not release the block before taking it again; number and file are
        // checked afterwards for that reason.
        target = target;
        EXPECT_EQ(target.error_no(), 1000012);
        EXPECT_STREQ(target.file(), "g.cpp");
        EXPECT_EQ(a.liveBlocks(), 1u);
        // Source shares this block, so one mark covers both handles.
        target.mark_processed();
    }
    EXPECT_EQ(h.forgotten, 0);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

// Copies share one block: a message appended through one handle goes after
// whatever the block already holds, also when another copy appended last.
TEST(ExceptionData, MessagesAppendedThroughTwoCopiesAreAllKept) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        ubxc::exception e(a, "f.cpp", 1, code(1, "first"), kNoStack);
        ubxc::exception copy(e);
        // This moves the end of the shared message list while e knows nothing of it. The append
        // through e must find the end in the block; a position remembered in the handle would lose
        // message 2.
        copy << ubxc::error_message("g.cpp", 2, 2, "through the copy");
        e << ubxc::error_message("h.cpp", 3, 3, "through the original");
        // Goes to message 3, the newest one. It has no $X$ placeholder, so the argument is added
        // behind the text.
        e << ubxc::msgarg_text("X", "x");
        EXPECT_EQ(short_form(e),
                  "exception 1: first\n"
                  "exception 2: through the copy\n"
                  "exception 3: through the original; $X$=x\n");
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(h.forgotten, 0);
}

// An argument fills the block's last message, whichever copy appended it.
TEST(ExceptionData, ArgumentsGoToTheMessageAppendedThroughACopy) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        ubxc::exception e(a, "f.cpp", 1, code(1, "first $A$"), kNoStack);
        ubxc::exception copy(e);
        // From here on "second" is the last message, so B fills it although it is passed through
        // e. "first" can no longer receive an argument and keeps its $A$.
        copy << ubxc::error_message("g.cpp", 2, 2, "second $B$");
        e << ubxc::msgarg_text("B", "b");
        EXPECT_EQ(short_form(e),
                  "exception 1: first $A$\n"
                  "exception 2: second b\n");
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(h.forgotten, 0);
}

// A handle without data answers with fixed defaults instead of failing, and its message range is
// empty, so callers can walk it without a check.
TEST(ExceptionData, EmptyAndCopiedHandles) {
    ubxc::exception empty;
    EXPECT_EQ(empty.error_no(), -2);
    EXPECT_EQ(empty.line(), -1);
    EXPECT_STREQ(empty.file(), "UNDEFINED FILE NAME");
    EXPECT_FALSE(empty.is_processed());
    EXPECT_TRUE(empty.begin() == empty.end());
    // Equality means sharing a data block. An empty handle has none, so it is not even equal to
    // itself.
    EXPECT_FALSE(empty == empty);
    ubxc::exception next = empty.get_next();
    EXPECT_EQ(next.data(), nullptr);

    ubxc::exception e("f.cpp", 9, ubx__ERR_UBX_RANGE(), kNoStack);
    // A handle can also be made from a block directly. The cast is needed because data() hands out
    // a const pointer.
    ubxc::exception on_block(const_cast<ubxc::exception_data*>(e.data()));
    EXPECT_EQ(on_block.error_no(), 1000012);
    EXPECT_EQ(on_block.line(), 9);
    EXPECT_TRUE(e.is_identified_by(ubx__ERR_UBX_RANGE()));
    ubxc::auto_object<ubxc::exception> holder;
    ubxc::exception& c = e.copy(holder);
    // Equal means the copy shares the block of e, so the mark on e below covers it too.
    EXPECT_TRUE(c == e);
    e.mark_processed();
}

// A block can hang in one place of one chain only. Appending is silently ignored when the block is
// the head itself, already follows another block, or would lead back to its own start.
TEST(ExceptionChain, AppendEdgeCasesDoNothing) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        ubxc::exception e(a, "f.cpp", 1, code(1, "one"), kNoStack);
        ubxc::exception copy(e);
        ubxc::exception other(a, "f.cpp", 2, code(2, "two"), kNoStack);
        ubxc::exception third(a, "f.cpp", 3, code(3, "three"), kNoStack);
        e << e;
        // A different handle but the same block, so comparing handle addresses would miss it and
        // link the block to itself.
        e << copy; // shares the head block
        EXPECT_EQ(e.get_next().data(), nullptr);
        e << other;
        third << other; // already hangs in a chain
        EXPECT_EQ(third.get_next().data(), nullptr);
        // Appending back would close a cycle.
        other << e;
        EXPECT_EQ(other.get_next().data(), nullptr);
        EXPECT_EQ(short_form(e), "exception 1: one\nexception 2: two\n");
        // The attempt to append to third had no effect and third was not printed, so it needs its
        // own mark to avoid a report.
        third.mark_processed();
        other.mark_processed();
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(h.forgotten, 0);
}

// Raw pointers let the test choose which handle dies first. A block is held by its handles and by
// the block in front of it in the chain, and is freed when both kinds of reference are gone.
TEST(ExceptionChain, DestructionOrderKeepsReferencedBlocksAlive) {
    RecordingHandlers h;
    FaultAllocator a;
    {
        auto* outer = new ubxc::exception(a, "f.cpp", 1, code(1, "outer"), kNoStack);
        auto* inner = new ubxc::exception(a, "f.cpp", 2, code(2, "inner"), kNoStack);
        *outer << *inner;
        delete inner; // its block lives on inside outer's chain
        EXPECT_EQ(a.liveBlocks(), 2u);
        EXPECT_EQ(short_form(*outer), "exception 1: outer\nexception 2: inner\n");
        delete outer;
        EXPECT_EQ(a.liveBlocks(), 0u);
    }
    {
        auto* outer = new ubxc::exception(a, "f.cpp", 1, code(1, "outer"), kNoStack);
        auto* inner = new ubxc::exception(a, "f.cpp", 2, code(2, "inner"), kNoStack);
        *outer << *inner;
        // Outer is not printed in this half, so without the mark its deletion would be reported as
        // forgotten.
        outer->mark_processed();
        delete outer; // inner's block becomes the head of its own chain
        EXPECT_EQ(a.liveBlocks(), 1u);
        // Besides showing that the block is intact, printing marks it processed, so the deletion
        // of inner stays silent.
        EXPECT_EQ(short_form(*inner), "exception 2: inner\n");
        delete inner;
        EXPECT_EQ(a.liveBlocks(), 0u);
    }
    EXPECT_EQ(h.forgotten, 0);
}

// A plain throw of base would copy only its static type, runtime_error, and the null_pointer
// handler would not match. tThrow() throws the real class, and the thrown copy shares the block of
// np, so dumping it handles both.
TEST(ExceptionThrowing, TThrowThrowsTheDynamicType) {
    RecordingHandlers h;
    ubxc::null_pointer np("f.cpp", 1);
    const ubxc::runtime_error& base = np;
    try {
        ubxc::tThrow(base);
    } catch (const ubxc::null_pointer& caught) {
        EXPECT_EQ(caught.error_no(), 1000021);
        EXPECT_TRUE(caught == np);
        caught.dump();
    }
    EXPECT_EQ(ubxc::exception::get_first_registered(), nullptr);
    try {
        // Here a temporary is thrown. The thrown copy keeps the data alive after the temporary is
        // gone.
        ubxc::tThrow(ubxc::exception("f.cpp", 2, ubx__ERR_UBX_RANGE()));
    } catch (const ubxc::exception& caught) {
        EXPECT_EQ(caught.error_no(), 1000012);
        caught.dump();
    }
    EXPECT_EQ(h.unhandled, 0);
}

// Registered exceptions form a list with the newest first. The copy that tThrow() throws is
// registered, not the object e passed to it, and it leaves the list when it is destroyed at the
// end of the catch block.
TEST(ExceptionRegistration, ThrownCopyIsTheNewestRegisteredException) {
    RecordingHandlers h(true);
    ubxc::exception previous("f.cpp", 1, 1, "previous", kNoStack);
    previous.register_on_thread();
    EXPECT_EQ(ubxc::exception::get_first_registered(), &previous);
    {
        ubxc::runtime_error e("f.cpp", 2, "thrown");
        try {
            ubxc::tThrow(e);
        } catch (const ubxc::runtime_error& caught) {
            EXPECT_EQ(ubxc::exception::get_first_registered(), &caught);
            EXPECT_EQ(caught.get_next_registered(), &previous);
            EXPECT_EQ(e.get_next_registered(), nullptr);
            caught.dump();
        }
        EXPECT_EQ(ubxc::exception::get_first_registered(), &previous);
    }
    // Registered by hand, so it must be taken out by hand, while the object still exists: the list
    // holds its address.
    previous.unregister_on_thread();
    EXPECT_EQ(ubxc::exception::get_first_registered(), nullptr);
    EXPECT_EQ(h.unhandled, 0);
    previous.mark_processed();
}

TEST(ExceptionRegistration, AppendedExceptionIsNoLongerInFlight) {
    RecordingHandlers h(true);
    ubxc::exception outer("f.cpp", 1, 1, "outer", kNoStack);
    ubxc::exception inner("f.cpp", 2, 2, "inner", kNoStack);
    inner.register_on_thread();
    // Appending takes inner off the thread's list, since from now on it is the cause of outer and
    // is reported through it. Left registered, it would still count as an exception under way.
    outer << inner;
    EXPECT_EQ(ubxc::exception::get_first_registered(), nullptr);
    outer.mark_processed();
}

TEST(ExceptionRegistration, UncaughtChecksAndCriticalScopes) {
    RecordingHandlers h(true);
    ubxc::uncaught_exception_check(false);
    EXPECT_EQ(h.unhandled, 0);
    {
        ubxc::exception reg("f.cpp", 1, 5, "registered", kNoStack);
        reg.register_on_thread();
        // The exception is registered but no C++ throw is under way; the check reports it through
        // the handlers with its number.
        ubxc::uncaught_exception_check(true);
        EXPECT_EQ(h.unhandled, 1);
        EXPECT_EQ(h.lastUnhandledNo, 5);
        reg.unregister_on_thread();
        reg.mark_processed();
    }
    // A scope entered and left while the same exception propagates reports
    // nothing; one left while a new exception propagates triggers the check.
    struct Probe {
        ubxc::exception_scope_helper<true>* outer_scope;
        bool pending = false;
        ~Probe() { pending = outer_scope->is_new_exception_pending(); }
    };
    ubxc::exception_scope_helper<true> quiet;
    EXPECT_FALSE(quiet.is_new_exception_pending());
    // Starts as true, so the test fails if the guard does not write its false.
    bool pending = true;
    try {
        struct Guard {
            bool* out;
            ~Guard() {
                // Created during unwinding, when the exception is already under way. A scope
                // compares its end with its beginning, and as nothing new was thrown in between,
                // nothing is pending.
                ubxc::exception_scope_helper<true> inside;
                *out = inside.is_new_exception_pending();
            }
        } g{&pending};
        ubxc::tThrow(ubxc::runtime_error("f.cpp", 3, "propagating"));
    } catch (const ubxc::exception& e) {
        e.dump();
    }
    EXPECT_FALSE(pending);
    bool outer_pending = false;
    try {
        struct Guard {
            // Created before the throw, in contrast to the guard above, and asked during
            // unwinding. The exception is new to this scope, so the answer is true. The scope is a
            // member and still exists while the body of the destructor runs.
            ubxc::exception_scope_helper<true> scope;
            bool* out;
            ~Guard() { *out = scope.is_new_exception_pending(); }
        } g{{}, &outer_pending};
        ubxc::tThrow(ubxc::runtime_error("f.cpp", 4, "new"));
    } catch (const ubxc::exception& e) {
        e.dump();
    }
    EXPECT_TRUE(outer_pending);
}

// The handler's list and the exception disagree after the entry is removed directly. Unregistering
// then finds no entry and reports this instead of ignoring it or damaging the list.
TEST(ExceptionRegistration, UnregisteringAnUnknownExceptionIsReported) {
    RecordingHandlers h(true);
    ubxc::exception a1("f.cpp", 1, 1, "a", kNoStack);
    a1.register_on_thread();
    // Forget the registration behind the exception's back.
    h.unregister_exception(a1);
    a1.unregister_on_thread();
    EXPECT_EQ(h.unhandled, 1);
    // Counts the report, which is an exception of its own that nobody handles. a1 is still alive
    // at this point and is marked at the end, so it does not add to the count.
    EXPECT_EQ(h.forgotten, 1); // the NOT_REGISTERED report
    EXPECT_NE(h.forgottenText.find("Registered exception not registered on current thread"), std::string::npos);
    a1.mark_processed();
}

} // namespace
