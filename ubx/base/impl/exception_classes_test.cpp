// The exception classes: default codes, constructor forms, catching through
// both hierarchies, the throw functions, the component exceptions and the
// report of a corrupted shared buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "ubx/base/impl/handler_testing.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

using ubxc_test::RecordingHandlers;
using ubxc_test::StringSink;

using keldor::test::firstMessage;

// Each row slices a derived exception into the base ubxc::exception, so what is checked is the
// data that survives the slice: number, text and file. what() returns the text before expansion,
// which is why bad_typeid still shows $REASON$ here but an empty reason in the next test. A null
// text with logic_error gives "" and not the class's default message.
TEST(ExceptionClasses, DefaultCodesAndTextForms) {
    // Declared before the table so that it outlives the exceptions in it and can count what
    // happens when they go away.
    RecordingHandlers h;
    struct Case {
        ubxc::exception e;
        int number;
        const char* what;
    } cases[] = {
        {ubxc::logic_error("f.cpp", 1, "x"), 1000014, "x"},
        {ubxc::logic_error("f.cpp", 1, ubx__ERR_UBX_RANGE()), 1000012, "Range error"},
        {ubxc::domain_error("f.cpp", 1, "d"), 1000015, "d"},
        {ubxc::invalid_argument("f.cpp", 1), 1000010, "Invalid argument"},
        {ubxc::length_error("f.cpp", 1, "l"), 1000016, "l"},
        {ubxc::out_of_range("f.cpp", 1, "o", ubxc::true_type()), 1000003, "o"},
        {ubxc::runtime_error("f.cpp", 1, 77, "raw"), 77, "raw"},
        {ubxc::range_error("f.cpp", 1), 1000012, "Range error"},
        {ubxc::overflow_error("f.cpp", 1), 1000024, "Integer overflow"},
        {ubxc::underflow_error("f.cpp", 1, "ubx::string integer underflow"), 1000017, "ubx::string integer underflow"},
        {ubxc::null_pointer("f.cpp", 1), 1000021, "Null pointer dereference"},
        {ubxc::ios_base::failure("f.cpp", 1), 1000087, "IO stream failed"},
        {ubxc::ios_base::failure("f.cpp", 1, "basic_ios::clear"), 1000087, "basic_ios::clear"},
        {ubxc::invalid_iterator_error("f.cpp", 1), 1000006, "Incompatible or invalid iterator"},
        {ubxc::invalid_unicode_symbol("f.cpp", 1), 1000032, "Invalid unicode character"},
        {ubxc::bad_weak_ptr("f.cpp", 1), 1000023, "Bad weak_ptr"},
        {ubxc::bad_typeid("f.cpp", 1), 1000018, "Null pointer in typeid $REASON$"},
        {ubxc::logic_error("f.cpp", 1, static_cast<const char*>(nullptr)), 1000014, ""},
    };
    // Taken by reference so that the mark is set on the table's own element and the loop makes no
    // extra copy.
    for (Case& c : cases) {
        EXPECT_EQ(c.e.error_no(), c.number) << c.what;
        EXPECT_STREQ(c.e.what(), c.what);
        EXPECT_STREQ(c.e.file(), "f.cpp");
        // An exception that ends its life unmarked is counted in h.forgotten, so each row is
        // marked once its checks are done.
        c.e.mark_processed();
    }
    // At this point the temporaries that filled the table are gone while the rows still live; a
    // zero shows that copying a derived object into a row does not report the source as forgotten.
    EXPECT_EQ(h.forgotten, 0);
}

// Checks the text after the placeholders have been filled from the constructor arguments. Bounds
// print as a half-open range, so index 7 with bounds 0 and 5 becomes "[0, 5)". The synthetic
// bad_alloc without a reason keeps the blank before the missing word, and the regex rows show that
// a null text selects the stringify() wording while a given text replaces it.
TEST(ExceptionClasses, ExpandedMessagesOfTheArgumentForms) {
    RecordingHandlers h;
    struct Case {
        ubxc::exception e;
        const char* expanded;
    } cases[] = {
        {ubxc::out_of_range("f.cpp", 1, 7, 0, 5), "Index 7 out of range [0, 5)"},
        {ubxc::out_of_range("f.cpp", 1, -1, -10, -2), "Index -1 out of range [-10, -2)"},
        {ubxc::wrong_enum_type("f.cpp", 1, -1, "left son"), "Unexpected enum type -1: left son"},
        {ubxc::time_overflow_error("f.cpp", 1, "seconds", 90000), "Time overflow \"seconds\": 90000"},
        {ubxc::time_conversion_error("f.cpp", 1, 61, 0, 0, 1, 1, 2000), "Time conversion 61:0:0 1.1.2000"},
        {ubxc::time_conversion_error("f.cpp", 1, "bad text", -3), "Time conversion \"bad text\": -3"},
        {ubxc::rvalue_error("f.cpp", 1, "view text"), "RValue change: view text"},
        {ubxc::incomparable_iterators("f.cpp", 1, "map"), "Iterators point to different map containers"},
        {ubxc::bad_alloc("f.cpp", 1, true), "Allocation failed "},
        {ubxc::bad_alloc("f.cpp", 1, "no room", true), "Allocation failed no room"},
        {ubxc::bad_typeid("f.cpp", 1), "Null pointer in typeid "},
        {ubxc::bad_cast("f.cpp", 1, std::bad_cast()), "Bad cast std::bad_cast"},
        {ubxc::bad_exception("f.cpp", 1, std::bad_exception()), "Unexpected exception std::bad_exception"},
        {ubxc::regex_error("f.cpp", 1, ubxc::regex_constants::error_brack, nullptr),
         "Regular expression error no.ERR_UBX_REGEXP+4:regex_error(error_brack): The expression contained "
         "mismatched [ and ]."},
        {ubxc::regex_error("f.cpp", 1, ubxc::regex_constants::error_paren, "own text"),
         "Regular expression error no.ERR_UBX_REGEXP+5:own text"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(firstMessage(c.e), c.expanded);
        c.e.mark_processed();
    }
    // 15 takes the fallback branch: the result is the bare class name, without an error name in
    // parentheses.
    EXPECT_STREQ(ubxc::regex_error::stringify(static_cast<ubxc::regex_constants::error_type>(15)), "regex_error");
    EXPECT_STREQ(ubxc::regex_error::stringify(ubxc::regex_constants::error_syntax), "regex_error(error_syntax)");
    ubxc::regex_error re("f.cpp", 1, ubxc::regex_constants::error_brack, nullptr);
    EXPECT_EQ(re.code(), ubxc::regex_constants::error_brack);
    // The argument is stored as text and is the same 4 that the expanded message shows after
    // "ERR_UBX_REGEXP+".
    EXPECT_STREQ(re.get_msgarg_by_name("ERR_NO"), "4");
    EXPECT_EQ(ubxc::regex_error().code(), ubxc::regex_constants::error_syntax);
}

// Which handlers catch a thrown object.
template <class Thrower>
std::string catchers(Thrower raise) {
    // raise runs once for each handler type, because a single try block with several handlers
    // would stop at the first match and hide the others. The names are added from the most derived
    // type to the base, so the result is a fixed, comparable string.
    std::string seen;
    try {
        raise();
    } catch (const ubxc::time_overflow_error& e) {
        seen += "time_overflow_error ";
        // dump() inside the handler counts as dealing with the exception, so a throw that matched
        // is not reported as forgotten.
        e.dump();
    } catch (...) {
    }
    try {
        raise();
    } catch (const ubxc::overflow_error& e) {
        seen += "overflow_error ";
        e.dump();
    } catch (...) {
    }
    try {
        raise();
    } catch (const ubxc::runtime_error& e) {
        seen += "runtime_error ";
        e.dump();
    } catch (...) {
    }
    try {
        raise();
    } catch (const ubxc::logic_error& e) {
        seen += "logic_error ";
        e.dump();
    } catch (...) {
    }
    try {
        raise();
    } catch (const ubxc::bad_alloc& e) {
        seen += "bad_alloc ";
        e.dump();
    } catch (...) {
    }
    try {
        // std::exception has no dump(), so an object caught here goes away unhandled and adds to
        // the forgotten count, just like one swallowed by the catch-all.
        raise();
    } catch (const std::exception&) {
        seen += "std::exception ";
    } catch (...) {
    }
    try {
        raise();
    } catch (const ubxc::exception& e) {
        // The last name has no trailing blank, so the expected strings end exactly in "exception".
        seen += "exception";
        e.dump();
    } catch (...) {
    }
    return seen;
}

TEST(ExceptionClasses, HandlersThatCatchEachThrow) {
    RecordingHandlers h;
    // Of the seven raises, two match here, logic_error and exception; the other five end in a
    // catch-all. std::exception is absent from the result because this class has only the
    // library's own base.
    EXPECT_EQ(catchers([] { ubxc::throwOutOfRange("f.cpp", 1, 7, 0, 5); }), "logic_error exception");
    EXPECT_EQ(catchers([] { ubxc::impl::throwOutOfRange("f.cpp", 1, 7, 0, 5); }), "logic_error exception");
    EXPECT_EQ(catchers([] { ubxc::throwOverflow("f.cpp", 1); }), "overflow_error runtime_error exception");
    EXPECT_EQ(catchers([] { ubxc::impl::timeOverflowError("f.cpp", 1, "seconds", 90000); }),
              "time_overflow_error overflow_error runtime_error exception");
    EXPECT_EQ(catchers([] { ubxc::throwNullPointer("f.cpp", 1); }), "runtime_error exception");
    // The allocation failures are the cases here that a plain std::exception handler also catches,
    // since they belong to both hierarchies.
    EXPECT_EQ(catchers([] { throw_ubx_bad_allocation("f.cpp", 1); }), "bad_alloc std::exception exception");
    EXPECT_EQ(catchers([] { ubxc::tThrow(ubxc::bad_numa_alloc()); }), "bad_alloc std::exception exception");
    // bad_weak_ptr is under neither runtime_error nor logic_error, so only the common base handler
    // sees it.
    EXPECT_EQ(catchers([] { throw_ubx_bad_weak_ptr("f.cpp", 1); }), "exception");
    // Every throw that a catch-all swallowed without dump() was reported.
    EXPECT_GT(h.forgotten, 0);
}

// The file and line given to a throw function must come out of the caught object unchanged, so
// that a report points at the caller and not at the helper that throws.
TEST(ExceptionClasses, ThrowFunctionsCarryTheRaisersPosition) {
    RecordingHandlers h;
    try {
        ubxc::throwBadData("raiser.cpp", 42, 17);
    } catch (const ubxc::runtime_error& e) {
        EXPECT_EQ(e.error_no(), 1000033);
        // The value 17 passed to the throw function fills the placeholder of the default message.
        EXPECT_EQ(firstMessage(e), "Data error, unexpected value: 17");
        EXPECT_STREQ(e.file(), "raiser.cpp");
        EXPECT_EQ(e.line(), 42);
        e.dump();
    }
    try {
        ubxc::throwInvalidSorting("raiser.cpp", 43);
    } catch (const ubxc::runtime_error& e) {
        EXPECT_EQ(e.error_no(), 1000008);
        e.dump();
    }
    try {
        // This overload takes a finished text, which what() returns as it is; the impl function
        // still throws the public out_of_range type.
        ubxc::impl::throwOutOfRange("raiser.cpp", 44, "position beyond the end");
    } catch (const ubxc::out_of_range& e) {
        EXPECT_STREQ(e.what(), "position beyond the end");
        e.dump();
    }
    try {
        ubxc::regex_error::doThrowUserInterrupt("raiser.cpp", 45);
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(e.error_no(), 1000093);
        e.dump();
    }
    try {
        ubxc::regex_error::doThrow("raiser.cpp", 46, ubxc::regex_constants::error_range, nullptr);
    } catch (const ubxc::regex_error& e) {
        EXPECT_EQ(e.code(), ubxc::regex_constants::error_range);
        e.dump();
    }
}

// Follows the callback count step by step: a synthetic bad_alloc leaves it at 0, and each of the
// next three constructions adds one. Copying or wrapping an existing exception describes the same
// failure again and must not add to it, and neither does bad_cast.
TEST(AllocationExceptions, OutOfMemoryCallbackUnlessSynthetic) {
    RecordingHandlers h;
    {
        // The objects live in an inner block so that their destructors have run before h.forgotten
        // is read.
        ubxc::bad_alloc synthetic("f.cpp", 1, true);
        EXPECT_EQ(h.outOfMemory, 0);
        ubxc::bad_alloc real("f.cpp", 1, false);
        EXPECT_EQ(h.outOfMemory, 1);
        // The cast selects the const void* constructor; a bare nullptr could also match a text
        // pointer.
        ubxc::bad_alloc with_caller("f.cpp", 1, static_cast<const void*>(nullptr));
        EXPECT_EQ(h.outOfMemory, 2);
        ubxc::bad_alloc from_std("f.cpp", 1, std::bad_alloc());
        EXPECT_EQ(h.outOfMemory, 3);
        EXPECT_STREQ(from_std.get_msgarg_by_name("REASON"), "std::bad_alloc");
        ubxc::bad_alloc copy(real);
        // Built from an existing library exception, the new object shares its identity, hence the
        // equality with real below.
        ubxc::bad_alloc wrapped(static_cast<const ubxc::exception&>(real), std::bad_alloc());
        EXPECT_EQ(h.outOfMemory, 3);
        EXPECT_TRUE(wrapped == real);
        ubxc::bad_cast bc("f.cpp", 1);
        EXPECT_EQ(h.outOfMemory, 3);
        // copy and wrapped are not in the list: marking real also covers them, as the final zero
        // shows. The casts give the list one common pointer type.
        for (ubxc::exception* e : {static_cast<ubxc::exception*>(&synthetic), static_cast<ubxc::exception*>(&real),
                                   static_cast<ubxc::exception*>(&with_caller),
                                   static_cast<ubxc::exception*>(&from_std), static_cast<ubxc::exception*>(&bc)})
            e->mark_processed();
    }
    EXPECT_EQ(h.forgotten, 0);
}

TEST(AllocationExceptions, StandardWhatIsTheLibrarysText) {
    RecordingHandlers h;
    try {
        throw_ubx_bad_allocation("f.cpp", 1);
    } catch (const std::exception& e) {
        // A cross-cast from the standard base to the library base. It works because the thrown
        // object has both; on a reference a failed dynamic_cast would throw std::bad_cast.
        const auto& ubx = dynamic_cast<const ubxc::exception&>(e);
        EXPECT_STREQ(e.what(), ubx.what());
        // The standard what() gives the unexpanded text too, so $REASON$ stays visible.
        EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
        ubx.dump();
    }
}

TEST(CopyOnWriteReport, DisplayTexts) {
    // org is shown as expect and act as current. A long equal start is shortened with "..." before
    // the difference. When a differing byte is not plain text, both sides go on in hex after "@x":
    // 'A', '1', '2' become 413132. A zero on one side only prints as a blank, so "a\0\0e" against
    // "ab\0d" reads "a e". The strings with zeros need an explicit length, or the literal would
    // end early.
    struct Case {
        std::string org, act;
        std::string expect, current;
    } cases[] = {
        {"abc", "abc", "abc", "abc"},
        {"aaaaaaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaa...b", "aaaaaaaaaaaa...a"},
        {"xyzA12", "xyz\xC3" "12", "xyz@x413132", "xyz@xC33132"},
        // Positions where both bytes are 0 are left out.
        {std::string("ab\0d", 4), std::string("a\0\0e", 4), "abd", "a e"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char current[260], expect[260];
        // The outputs come in the opposite order to the inputs: current, made from act, goes
        // before expect, made from org.
        ubxc::impl::describeCopyOnWriteProblem(c.org.data(), c.act.data(), c.org.size(), current, expect);
        EXPECT_EQ(expect, c.expect) << c.org;
        EXPECT_EQ(current, c.current) << c.org;
    }
    // Long differences stop at 255 characters.
    std::string a(400, 'a'), b(400, 'b');
    // 260 bytes leave room for the 255-character limit and the terminator.
    char current[260], expect[260];
    ubxc::impl::describeCopyOnWriteProblem(a.c_str(), b.c_str(), 400, current, expect);
    EXPECT_EQ(std::string(expect), std::string(255, 'a'));
    std::string hi(400, '\x90');
    ubxc::impl::describeCopyOnWriteProblem(hi.c_str(), b.c_str(), 400, current, expect);
    // Only an upper bound is checked: the two characters "@x" followed by whole hex pairs always
    // give an even length, so 255 cannot be met exactly.
    EXPECT_LE(std::strlen(current), 255u);
    // 'b' is 0x62. It is printable, yet it appears in hex because the byte opposite it, 0x90, is
    // not.
    EXPECT_EQ(std::string(current, 4), "@x62");
}

// The report builds its own exception and passes it to the unhandled hook once, so the caller
// simply carries on after the call; the recorded number identifies the problem.
TEST(CopyOnWriteReport, GoesToTheUnhandledHookWithoutThrowing) {
    RecordingHandlers h;
    ubxc::impl::reportCopyOnWriteProblem("abc", "abd", 3);
    EXPECT_EQ(h.unhandled, 1);
    EXPECT_EQ(h.lastUnhandledNo, 1000027);
}

} // namespace
