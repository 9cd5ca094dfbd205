// Exception serialisation: the byte format, reading back through the type
// registry, and robustness against damaged or truncated input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ByteSource.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/handler_testing.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"

namespace {

using keldor::test::FaultAllocator;
using ubxc_test::RecordingHandlers;
using ubxc_test::StringSink;

// Checks the byte stream that exceptions are written to and rebuilt from, using expected streams
// put together word by word with be() and text(). Most tests build an exception, turn it into
// bytes with serialized(), then hand these bytes, intact or altered, to deserialize(). The type
// word at the front selects a creator from the registry, and markers further on guard the body.
// Serialising counts as handling the exception, whereas one read back has to be printed,
// serialised or marked processed by the test itself. The constant below, passed as the stack
// argument, asks for no stack trace.
const void* const kNoStack = reinterpret_cast<const void*>(~uintptr_t(0));

using Bytes = keldor::test::BytesSource;

// Four bytes, most significant first: be(0xFACE0005) gives FA CE 00 05, as each cast keeps the low
// eight bits. The brace list fixes the length at four, so be(0) is four zero bytes and not an
// empty string.
std::string be(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
// A text travels as its length word followed by its bytes, without a terminator. "f.cpp" becomes
// be(5) plus five bytes, and an empty text is be(0) alone.
std::string text(const std::string& s) { return be(static_cast<uint32_t>(s.size())) + s; }

// Has a side effect on e: serialising marks it processed, so tests that call this need no
// mark_processed() for the original.
std::string serialized(const ubxc::exception& e, bool suppress_stack = false) {
    StringSink out;
    e.serialize(out, suppress_stack);
    return out.text;
}

std::string long_form(const ubxc::exception& e) {
    StringSink out;
    e.print_default(out, false, false);
    return out.text;
}

// The number and the checked line of a deserialisation failure.
struct Failure {
    // Zero matches none of the numbers and lines the tests expect, so a Failure left unfilled also
    // fails their checks.
    int number = 0;
    int line = 0;
    std::string current, expect, text;
};

// Expects deserialize() to throw. An exception that is not a runtime_error passes through to the
// test and fails it there.
Failure read_failure(const std::string& bytes) {
    Failure f;
    Bytes in(bytes);
    try {
        ubxc::exception::deserialize(in, ubxc::exception::default_allocator());
        // ADD_FAILURE instead of FAIL, because FAIL contains a plain return and does not compile
        // in a function that returns a value. The test carries on with the default Failure.
        ADD_FAILURE() << "no failure";
    } catch (const ubxc::runtime_error& e) {
        f.number = e.error_no();
        f.line = e.line();
        f.current = e.get_msgarg_by_name("CURRENT");
        f.expect = e.get_msgarg_by_name("EXPECT");
        StringSink out;
        e.print_short(out, true);
        f.text = out.text;
    }
    return f;
}

// The type word has 0xFACE in its upper half and the type id, 5 for logic_error, in its lower
// half. The message is stored expanded: A replaces its placeholder, while B has none and is added
// as "; $B$=b". Suppressing the stack replaces its text with an empty one, be(0), so the end
// marker still follows a complete text field.
TEST(ExceptionSerialization, ByteLayoutOfOneMessage) {
    RecordingHandlers h;
    ubxc::logic_error e("f.cpp", 7, "logic $A$");
    e << ubxc::msgarg_text("A", "a") << ubxc::msgarg_text("B", "b");
    std::string expected = be(0xFACE0005) + be(0xFACADE01) + be(0xADDDEED2) + be(1000014) + be(8) + be(7) +
                           text("f.cpp") + text("logic a; $B$=b") +
                           text("NO exception throw location recorded. Stack generation system error.\n") +
                           be(0xADDEDCAB);
    EXPECT_EQ(serialized(e), expected);
    EXPECT_TRUE(e.is_processed());
    EXPECT_EQ(serialized(e, true), be(0xFACE0005) + be(0xFACADE01) + be(0xADDDEED2) + be(1000014) + be(8) + be(7) +
                                       text("f.cpp") + text("logic a; $B$=b") + be(0) + be(0xADDEDCAB));
}

TEST(ExceptionSerialization, RoundTripOfAChainKeepsEverythingPrintable) {
    RecordingHandlers h(false, 2);
    ubxc::out_of_range outer("outer.cpp", 10, 7, 0, 5);
    outer << ubxc::error_message("outer.cpp", 11, 77, "second $S$");
    outer << ubxc::msgarg_text("S", "s");
    // The literal holds two backslashes, which expansion reduces to one. $X$ stays because no
    // argument has that name, and the $Z$ inside the value of Y must not be taken for a
    // placeholder.
    ubxc::runtime_error inner("inner.cpp", 20, "inner with $X$ and \\\\");
    inner << ubxc::msgarg_text("Y", "$Z$ and \\ in a value");
    outer << inner;
    std::string printed = long_form(outer);
    std::string bytes = serialized(outer);

    Bytes in(bytes, 3);
    ubxc::auto_ptr<ubxc::exception> back = ubxc::exception::deserialize(in, ubxc::exception::default_allocator());
    // The reader has to stop right behind the end of the chain, neither leaving bytes over nor
    // asking for more.
    EXPECT_EQ(in.consumed(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_NE(dynamic_cast<ubxc::out_of_range*>(back.get()), nullptr);
    EXPECT_EQ(back->error_no(), 1000003);
    EXPECT_EQ(back->line(), 10);
    EXPECT_STREQ(back->file(), "outer.cpp");
    // The texts travel expanded and come back as plain text: a placeholder
    // or backslash inside them survives unchanged.
    EXPECT_EQ(long_form(*back), printed);
    EXPECT_NE(printed.find("inner with $X$ and \\; $Y$=$Z$ and \\ in a value"), std::string::npos) << printed;
    // Reading back a second time gives the same bytes again.
    EXPECT_EQ(serialized(*back), bytes);
    int blocks = 0, nodes = 0;
    // Walks the chain by handle until one has no data. Outer holds two messages and inner one,
    // which gives two blocks and three nodes.
    for (ubxc::exception b = *back; b.data(); b = b.get_next()) {
        ++blocks;
        for (auto it = b.begin(); it != b.end(); ++it) ++nodes;
    }
    // A message without memory for its node is left out, and the printed
    // chain notes it.
    EXPECT_EQ(blocks, 2) << printed;
    EXPECT_EQ(nodes, 3) << printed;
}

TEST(ExceptionSerialization, ExceptionWithoutDataRoundTrips) {
    FaultAllocator a;
    // The first allocation is the one for the data block, so e keeps only what fits in the handle
    // itself: number, line and file name.
    a.failAt(1);
    ubxc::exception e(a, "f.cpp", 5, ubx__ERR_UBX_NOMEMORY(), kNoStack);
    std::string bytes = serialized(e);
    // This short form has its own body marker, 0xDEFACED2, and ends after the file name, with
    // neither message nor stack.
    EXPECT_EQ(bytes, be(0xFACE0000) + be(0xFACADE01) + be(0xDEFACED2) + be(1000002) + be(5) + text("f.cpp"));
    Bytes in(bytes + be(0));
    auto back = ubxc::exception::deserialize(in, ubxc::exception::default_allocator());
    EXPECT_EQ(back->error_no(), 1000002);
    EXPECT_EQ(back->line(), 5);
    EXPECT_STREQ(back->file(), "f.cpp");
    EXPECT_STREQ(back->what(), "Bad allocation in exception object (imported)");
    // The imported exception does have a data block again, so it would be reported as forgotten if
    // it were not marked.
    back->mark_processed();

    // With an empty file name the result has no data block, yet its number can still be read from
    // the handle.
    Bytes empty_file(be(0xFACE0000) + be(0xFACADE01) + be(0xDEFACED2) + be(1) + be(2) + be(0));
    auto bare = ubxc::exception::deserialize(empty_file, ubxc::exception::default_allocator());
    EXPECT_EQ(bare->data(), nullptr);
    EXPECT_EQ(bare->error_no(), 1);
}

TEST(ExceptionSerialization, TypeRecords) {
    struct Case {
        // A reference, because a copy by value would slice the object to a plain exception and
        // store_type() would then write id 0. The exceptions are declared before the array and
        // outlive it.
        const ubxc::exception& e;
        uint32_t first;
    };
    ubxc::null_pointer np;
    ubxc::out_of_range oor;
    ubxc::bad_alloc ba;
    ubxc::bad_numa_alloc bna;
    ubxc::time_overflow_error toe;
    ubxc::exception plain;
    // The low half is the registry id in hex: 0x0E is 14 for null_pointer and 0x1E is 30 for
    // bad_numa_alloc, the ids that the registry test looks up.
    Case cases[] = {{np, 0xFACE000E}, {oor, 0xFACE0009}, {ba, 0xFACE0001},
                    {bna, 0xFACE001E}, {toe, 0xFACE0016}, {plain, 0xFACE0000}};
    for (const Case& c : cases) {
        StringSink out;
        c.e.store_type(out);
        EXPECT_EQ(out.text, be(c.first) + be(0xFACADE01));
    }
    // A regex_error also carries its code, written between type word and marker, so its creator
    // has to read one more word than the others.
    ubxc::regex_error re;
    StringSink out;
    re.store_type(out);
    EXPECT_EQ(out.text, be(0xFACE0014) + be(14) + be(0xFACADE01));
}

// A creator is called after the type word has been consumed, so these inputs start with the
// marker, or with the code for regex_error. The inner scope destroys the three objects before the
// live blocks are counted.
TEST(ExceptionSerialization, CreatorsBuildTheirClassFromTheGivenAllocator) {
    FaultAllocator a;
    {
        Bytes in(be(0xFACADE01));
        auto e = ubxc::null_pointer::creator(in, a);
        EXPECT_NE(dynamic_cast<ubxc::null_pointer*>(e.get()), nullptr);
        EXPECT_EQ(e.get_allocator(), &a);
        EXPECT_EQ(a.liveBlocks(), 1u);
        Bytes re_in(be(3) + be(0xFACADE01));
        auto r = ubxc::regex_error::creator(re_in, a);
        EXPECT_EQ(static_cast<ubxc::regex_error*>(r.get())->code(), ubxc::regex_constants::error_backref);
        Bytes numa(be(0xFACADE01));
        auto n = ubxc::bad_numa_alloc::creator(numa, a);
        EXPECT_NE(dynamic_cast<ubxc::bad_alloc*>(n.get()), nullptr);
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    Bytes wrong(be(0));
    try {
        ubxc::null_pointer::creator(wrong, a);
        FAIL();
    } catch (const ubxc::runtime_error& e) {
        EXPECT_EQ(e.error_no(), 1000027);
        EXPECT_STREQ(e.get_msgarg_by_name("CURRENT"), "0");
        EXPECT_STREQ(e.get_msgarg_by_name("EXPECT"), "4207599105");
        StringSink out;
        e.print_short(out, true);
        EXPECT_EQ(out.text, "exception 1000027: Memory corruption: \"0\", expected: \"4207599105\"\n");
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    // Three creators succeeded with one allocation apiece. The failed call added none, so the
    // marker is checked before memory for the object is requested.
    EXPECT_EQ(a.allocations(), 3u);
}

TEST(ExceptionSerialization, UnregisteredTypeIsReadAsPlainException) {
    RecordingHandlers h;
    ubxc::exception e("f.cpp", 1, 5, "five", kNoStack);
    std::string bytes = serialized(e);
    // Only the type word changes. Its upper half is still valid, but id 0x1234 has no creator, so
    // the body is read into the base class instead of being rejected.
    bytes.replace(0, 4, be(0xFACE1234));
    Bytes in(bytes);
    auto back = ubxc::exception::deserialize(in, ubxc::exception::default_allocator());
    EXPECT_EQ(typeid(*back), typeid(ubxc::exception));
    EXPECT_STREQ(back->what(), "five");
    back->mark_processed();
}

// One word is replaced per case: bytes 0 to 3 are the type word, 4 to 7 its marker, 8 to 11 the
// body marker and the last four the end marker. For the type word only the upper half counts,
// hence the expected value 0xFACE0000. The line tells which check fired, so the numbers here must
// follow when those checks move.
TEST(ExceptionSerialization, DamagedInputFailsCleanly) {
    RecordingHandlers h;
    ubxc::exception e("f.cpp", 1, 5, "five", kNoStack);
    const std::string good = serialized(e);
    struct Case {
        const char* what;
        std::string bytes;
        int line;
        uint32_t found, expected;
    } cases[] = {
        {"type word", be(0x12345678) + good.substr(4), 1625, 0x12345678, 0xFACE0000},
        {"type marker", be(0xFACE0000) + be(0xFACADE02) + good.substr(8), 1606, 0xFACADE02, 0xFACADE01},
        {"body marker", good.substr(0, 8) + be(0xADDDEED3) + good.substr(12), 1591, 0xADDDEED3, 0xADDDEED2},
        {"end marker", good.substr(0, good.size() - 4) + be(0xABCDEF01), 1586, 0xABCDEF01, 0xADDEDCAB},
    };
    for (const Case& c : cases) {
        Failure f = read_failure(c.bytes);
        EXPECT_EQ(f.number, 1000013) << c.what;
        EXPECT_EQ(f.line, c.line) << c.what;
        // The arguments sit on the appended message, so the text shows them.
        EXPECT_NE(f.text.find("Exception deserialization. Bad data pattern: " + std::to_string(c.found) +
                              ", expected: " + std::to_string(c.expected)),
                  std::string::npos)
            << f.text;
    }
}

// Every prefix of a valid stream, and streams whose lengths claim more than
// there is, fail with the end-of-data error: no garbage words, no huge
// allocations, no leaks.
TEST(ExceptionSerialization, TruncatedAndOversizedInputFailsWithoutHugeAllocations) {
    RecordingHandlers h;
    ubxc::runtime_error e("f.cpp", 1, "message");
    e << ubxc::error_message("g.cpp", 2, 3, "second");
    const std::string good = serialized(e);
    // Starts with the empty stream and stops one byte short of the full one, so cuts inside a
    // word, a text and a marker are covered.
    for (size_t n = 0; n < good.size(); ++n) {
        Failure f = read_failure(good.substr(0, n));
        EXPECT_EQ(f.number, 1000013) << n;
        EXPECT_NE(f.text.find("Unexpected end of data"), std::string::npos) << n << ": " << f.text;
    }
    // A message length of 4 GiB - 1 with only a few bytes behind it.
    std::string forged = be(0xFACE0000) + be(0xFACADE01) + be(0xADDDEED2) + be(1) + be(0) + be(1) + be(0) +
                         be(0xFFFFFFFF) + "short";
    // The forged file name is empty, and the next length announces 0xFFFFFFFF bytes where five
    // follow. The reader must run out of data rather than trust the length.
    Failure f = read_failure(forged);
    EXPECT_NE(f.text.find("Unexpected end of data"), std::string::npos);
}

TEST(ExceptionSerialization, AllocationFailuresWhileReadingLeakNothing) {
    RecordingHandlers h;
    ubxc::runtime_error e("f.cpp", 1, "message");
    e << ubxc::error_message("g.cpp", 2, 3, "second");
    ubxc::runtime_error cause("h.cpp", 3, "cause");
    e << cause;
    // Built with the default allocator before a exists, so the allocations that a sees come from
    // reading alone.
    const std::string good = serialized(e);
    FaultAllocator a;
    size_t points = keldor::test::sweepAllocationFailures(a, [&] {
        Bytes in(good);
        auto back = ubxc::exception::deserialize(in, a);
        back->mark_processed();
    });
    // Zero points would mean that reading took nothing from a, and the sweep would have proved
    // nothing.
    EXPECT_GE(points, 1u);
}

// Registering is idempotent for the same pair of id and creator, both by direct call and through a
// type_registrator. A different creator for a taken id is refused, and the refusal arrives here as
// a thrown std::string that names the id in hex. An unknown id yields a null pointer.
TEST(ExceptionTypeRegistry, SameCreatorTwiceIsHarmlessAndAnotherAborts) {
    RecordingHandlers h;
    EXPECT_EQ(ubxc::exception_by_type(5), &ubxc::logic_error::creator);
    ubxc::register_exception_type(5, &ubxc::logic_error::creator);
    ubxc::logic_error::type_registrator again;
    EXPECT_EQ(ubxc::exception_by_type(5), &ubxc::logic_error::creator);
    EXPECT_EQ(ubxc::exception_by_type(999), nullptr);
    try {
        ubxc::register_exception_type(5, &ubxc::runtime_error::creator);
        FAIL();
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Exception type is already registered: 0x5");
    }
    struct Id {
        unsigned short id;
        ubxc::exception_creator creator;
    } ids[] = {{1, &ubxc::bad_alloc::creator},
               {4, &ubxc::bad_exception::creator},
               {14, &ubxc::null_pointer::creator},
               {15, &ubxc::ios_base::failure::creator},
               {24, &ubxc::bad_weak_ptr::creator},
               {30, &ubxc::bad_numa_alloc::creator}};
    for (const Id& i : ids) EXPECT_EQ(ubxc::exception_by_type(i.id), i.creator) << i.id;
}

} // namespace
