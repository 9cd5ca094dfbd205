// Host hooks: the process-wide malloc allocator and its block allocators,
// the abort line, the last word on unhandled exceptions, the line prefix,
// the auxiliary vector and the shortening of source file names.
#include "ubx/base/impl/import.hpp"

#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ubx/base/impl/handler_testing.hpp"
#include "ubx/base/new.hpp"
#include "ubx/iomanip.hpp"
#include "ubx/ostream.hpp"
#include "ubx/std_streambuf.hpp"

namespace {

using ubxc_extern::UbxMallocAllocator;
using ubxc_extern::getUbxMallocAllocator;
namespace import = ubxc_extern::import;

TEST(MallocAllocator, EveryDefaultGetterYieldsTheOneInstance) {
    UbxMallocAllocator& m = getUbxMallocAllocator();
    // The elements are base class pointers, so the loop compares addresses rather than names: a
    // second allocator that merely carried the same name would fail here.
    ubxc::allocator* all[] = {&ubxc::allocator::internal_global_allocator(),
                              static_cast<ubxc::allocator*>(&ubxc::allocator::global_allocator()),
                              &ubxc::allocator::composite_allocator(),
                              &ubxc::allocator::allocate_only_allocator(),
                              &ubxc::allocator::null_allocator(),
                              &ubxc::allocator::adaptor_allocator(),
                              &ubxc::exception::default_allocator(),
                              &ubxc::impl::Locale::locale_allocator(),
                              &ubxc::get_emergency_allocator(),
                              &import::get_out_of_memory_allocator()};
    for (ubxc::allocator* a : all) EXPECT_EQ(a, &m);
    EXPECT_STREQ(m.getName(), "UbxMallocAllocator");
    EXPECT_EQ(m.getParentAllocator(), nullptr);
    EXPECT_EQ(m.getAlignmentSize(), 0u);
    // The argument is the allocator's own address, which is no block it handed out. The answer 0
    // must therefore come without looking at the memory in front of the pointer.
    EXPECT_EQ(m.getBlockSize(&m), 0u);
    // Components hold sub-allocator handles on it; a handle adds one count.
    size_t before = m.getRefCount();
    {
        ubxc::allocator_handle sub = ubxc::allocator::global_allocator().createSubAllocator("sub", ubxc::vola_component_system);
        EXPECT_EQ(sub.get(), &m);
        // Counts are compared with the value read just before, not with a fixed number, because
        // other parts of the process may hold handles on the same instance.
        EXPECT_EQ(m.getRefCount(), before + 1);
    }
    EXPECT_EQ(m.getRefCount(), before);
    // An allocator without parent is never destroyed: its count stays 1.
    UbxMallocAllocator root("root", nullptr, 0);
    // The object lives on the stack, so a release that deleted it would corrupt the process. Three
    // releases against a starting count of 1 must neither wrap the unsigned counter below zero nor
    // end the object.
    for (int i = 0; i < 3; ++i) root.release();
    EXPECT_EQ(root.getRefCount(), 1u);
}

TEST(MallocAllocator, CannotResizeExistingBlocks) {
    UbxMallocAllocator& m = getUbxMallocAllocator();
    void* p = m.allocate(16);
    // A refused resize leaves the old block with its owner: p stays valid through both attempts
    // and is freed at the end of the test.
    EXPECT_EQ(m.realloc(p, 8), nullptr);
    EXPECT_THROW(m.reallocThrow(p, 8), ubxc::bad_alloc);
    void* q = m.realloc(nullptr, 8);
    EXPECT_NE(q, nullptr);
    // Size 0 counts as giving the block back, so null is no failure here and q must not be
    // deallocated again.
    EXPECT_EQ(m.realloc(q, 0), nullptr);
    m.deallocate(p);
}

TEST(MallocAllocator, BlockAllocatorsAlignTheirBlocks) {
    UbxMallocAllocator& m = getUbxMallocAllocator();
    const size_t before = m.getRefCount();
    // Pairs of block size and the alignment the allocator must derive from it. Size 0 gives 4096;
    // a power of two gives itself but at least the pointer size, so 1, 2, 4 and 8 all end at 8; 24
    // is no power of two and gives 0.
    struct Case {
        size_t blockSize;
        size_t alignment; // 0: plain heap blocks
    } cases[] = {{0, 4096}, {4096, 4096}, {64, 64}, {24, 0}, {1, 8}, {2, 8}, {4, 8}, {8, 8}};
    for (const Case& c : cases) {
        ubxc::allocator_handle h = m.createBlockAllocator("block", c.blockSize, ubxc::vola_component_inherit);
        ASSERT_TRUE(h);
        EXPECT_NE(h.get(), &m);
        EXPECT_EQ(h->getParentAllocator(), &m);
        EXPECT_STREQ(h->getName(), "block");
        EXPECT_EQ(h->getAlignmentSize(), c.alignment) << c.blockSize;
        // Small block sizes must still serve: posix_memalign needs at least
        // the pointer size.
        void* p = h->allocate(10);
        ASSERT_NE(p, nullptr) << c.blockSize;
        // Alignment 0 has nothing to check, and the remainder below would divide by zero.
        if (c.alignment) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.blockSize;
        }
        h->deallocate(p);
    }
    // Every handle has gone out of scope by now, so whatever count a block allocator took on its
    // parent must have been returned when it ended.
    EXPECT_EQ(m.getRefCount(), before);
}

// An aligned request is served for every power of two, also for those below
// the pointer size that posix_memalign refuses on its own; an alignment that
// is no power of two stays refused.
TEST(MallocAllocator, AlignedRequestsServeEveryPowerOfTwo) {
    UbxMallocAllocator& m = getUbxMallocAllocator();
    for (const size_t alignment : {size_t(1), size_t(2), size_t(4), size_t(8), size_t(64), size_t(4096)}) {
        void* p = m.allocateAlignedNoThrow(10, alignment);
        ASSERT_NE(p, nullptr) << alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        // The release names no alignment: memory from posix_memalign goes back through the same
        // free as memory from malloc, so one deallocate serves both kinds of block.
        m.deallocate(p);
        p = m.allocateAligned(10, alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        m.deallocate(p);
    }
    EXPECT_EQ(m.allocateAlignedNoThrow(10, 3), nullptr);
    // Zero needs its own case because the common test n & (n - 1) yields 0 for it, just as it does
    // for a real power of two.
    EXPECT_EQ(m.allocateAlignedNoThrow(10, 0), nullptr);
}

TEST(MallocAllocator, FailureCarriesTheAllocatorsArguments) {
    UbxMallocAllocator& m = getUbxMallocAllocator();
    struct Case {
        size_t alignment;
        const char* shown;
    } cases[] = {{1, ""}, {64, "64"}};
    for (const Case& c : cases) {
        try {
            // Raises the failure directly, so the arguments can be examined without exhausting the
            // heap.
            m.throwBadAlloc(100, c.alignment, __FILE__, __LINE__, nullptr);
            FAIL();
        } catch (const ubxc::bad_alloc& e) {
            EXPECT_STREQ(e.get_msgarg_by_name("size"), "100");
            EXPECT_STREQ(e.get_msgarg_by_name("name"), "UbxMallocAllocator");
            EXPECT_STREQ(e.get_msgarg_by_name("type"), "UbxMallocAllocator");
            EXPECT_STREQ(e.get_msgarg_by_name("alignment"), c.shown);
            ubxc_test::StringSink out;
            e.print_short(out, true);
            std::string expected = "exception 1000002: Allocation failed ; $size$=100; $name$=UbxMallocAllocator; "
                                   "$type$=UbxMallocAllocator";
            // Alignment 1 means no special demand: the argument reads as an empty string and is
            // left out of the printed line. With 64 the line ends in "; $alignment$=64".
            if (c.alignment != 1) expected += "; $alignment$=64";
            EXPECT_EQ(out.text, expected + "\n");
        }
    }
}

TEST(MallocAllocator, OutOfMemoryCallbackIsToldOfEveryRealAllocationFailure) {
    ubxc_test::RecordingHandlers h;
    try {
        getUbxMallocAllocator().throwBadAlloc(1, 1, __FILE__, __LINE__, nullptr);
    } catch (const ubxc::bad_alloc& e) {
        e.dump();
    }
    EXPECT_EQ(h.outOfMemory, 1);
    // Asking for an executable allocator also ends in bad_alloc, but no memory request failed, so
    // the callback is not told and the count stays at 1.
    EXPECT_THROW(getUbxMallocAllocator().createExecAllocator("x", ubxc::vola_component_inherit), ubxc::bad_alloc);
    EXPECT_EQ(h.outOfMemory, 1);
}

TEST(AbortText, MessageIsCutAndTheCodeShownInHex) {
    // The size is the minimum composeAbortText asks for. The longest text needs less: 256
    // characters of message, 4 for ": 0x", up to 16 hex digits of a 64-bit code and the terminator
    // make 277.
    char text[340];
    import::composeAbortText(text, nullptr, 255);
    EXPECT_STREQ(text, "UNKNOWN ERROR: 0xff");
    std::string long_message(300, 'm');
    import::composeAbortText(text, long_message.c_str(), 1000002);
    // Of the 300 characters the last 44 are dropped, yet the code still follows in full: 1000002
    // is 0xf4242.
    EXPECT_EQ(std::string(text), std::string(256, 'm') + ": 0xf4242");
}

using AbortDeathTest = ::testing::Test;

TEST_F(AbortDeathTest, AbortLineGoesToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so any further output on standard error would fail the
    // test too.
    EXPECT_DEATH(import::abort("f", 7, "boom"), "^ABORT\\[f:7\\]: boom\n$");
    EXPECT_DEATH(import::abort("f", 7, nullptr, 255), "^ABORT\\[f:7\\]: UNKNOWN ERROR: 0xff\n$");
    // A null file stops the line at that point; the process still ends.
    EXPECT_DEATH(import::abort(nullptr, 7, "boom"), "^ABORT\\[$");
    // The built-in handlers do not override halt, whose default passes its arguments on to abort;
    // hence the same line format.
    EXPECT_DEATH(import::halt("h", 1, "halted"), "^ABORT\\[h:1\\]: halted\n$");
}

// Yields the bare prefix. The tab that the expected line shows after it is added by whoever writes
// the line, not by this function.
const char* pid_prefix(char* buffer, size_t) {
    std::strcpy(buffer, "P");
    return buffer;
}

TEST_F(AbortDeathTest, AbortLineIsALineOfTheStandardErrorStream) {
    // Each statement below runs in a child process of its own, so the prefix installed by the
    // first does not reach the second, whose expected line has none.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The line carries the standard line prefix like any other line of the
    // stream.
    EXPECT_DEATH(
        {
            import::set_standard_prefix(&pid_prefix);
            import::abort("f", 7, "boom");
        },
        "^P\tABORT\\[f:7\\]: boom\n$");
    // A stream left failed, in hexadecimal and with exceptions on still
    // gets the whole line with a decimal line number.
    EXPECT_DEATH(
        {
            ubxc::basic_ostream<char>& err = *ubxc::getStandardError();
            err << ubxc::hex;
            err.setstate(ubxc::ios_base::badbit);
            try {
                err.exceptions(ubxc::ios_base::badbit);
            } catch (const ubxc::ios_base::failure& f) {
                f.dump();
            }
            import::abort("f", 17, "boom");
        },
        "^ABORT\\[f:17\\]: boom\n$");
}

TEST_F(AbortDeathTest, UnhandledExceptionEndsTheProcessWithItsFirstMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // File and line are those stored in the exception, not those of the caller. The message is the
    // raw template: $REASON$ stays unreplaced although a value is attached, and the error code
    // 1000002 follows in hex.
    EXPECT_DEATH(
        {
            ubxc::exception e("f.cpp", 3, ubx__ERR_UBX_NOMEMORY());
            e << ubxc::msgarg_text("REASON", "x");
            import::unhandled_exception(e);
        },
        "^ABORT\\[f.cpp:3\\]: Allocation failed \\$REASON\\$: 0xf4242\n$");
}

TEST(UnhandledException, TestHandlerIsOnlyTold) {
    ubxc_test::RecordingHandlers h;
    ubxc::exception e("f.cpp", 3, ubx__ERR_UBX_NOMEMORY());
    import::unhandled_exception(e);
    // Reaching this line is half of the check: with a test handler installed the call returns
    // instead of ending the process.
    EXPECT_EQ(h.unhandled, 1);
    e.mark_processed();
}

TEST(CrashHandlers, BuiltInHandlerKeepsNoRegistration) {
    ubxc_extern::unhandled* h = import::get_unhandled_callback();
    EXPECT_EQ(h, static_cast<ubxc_extern::unhandled*>(&ubxc_extern::getUbxCrashHandlers()));
    EXPECT_EQ(h->get_registered_exception(), reinterpret_cast<const ubxc::exception*>(1));
    EXPECT_FALSE(h->is_test_handler());
    // The handler answered with the sentinel 1, which is no address to follow. Callers of this
    // function get null instead.
    EXPECT_EQ(ubxc::exception::get_first_registered(), nullptr);
    void* frames[4];
    EXPECT_EQ(import::save_stack_trace(frames, 4, nullptr), 0u);
    EXPECT_EQ(ubxc_extern::get_import(), nullptr);
}

const char* test_prefix(char* buffer, size_t size) {
    std::snprintf(buffer, size, "[p]");
    return buffer;
}

TEST(StandardPrefix, InstalledFunctionIsAskedForEachLine) {
    char buf[136];
    EXPECT_EQ(ubxc::getStandardPrefix(buf, 127), nullptr);
    EXPECT_EQ(import::set_standard_prefix(&test_prefix), nullptr);
    EXPECT_STREQ(ubxc::getStandardPrefix(buf, 127), "[p]");
    // Setting returns the function that was installed before. Putting null back matters because
    // the setting is process-wide and would otherwise prefix the lines of later tests.
    EXPECT_EQ(import::set_standard_prefix(nullptr), &test_prefix);
    EXPECT_EQ(ubxc::getStandardPrefix(buf, 127), nullptr);
}

// The page size that the auxiliary vector the library found holds, or 0.
unsigned long pageSizeOfTheAuxVector() {
    const auto* entry = static_cast<const unsigned long*>(import::aux_vector());
    if (entry == nullptr) return 0;
    unsigned long pageSize = 0;
    // The vector is a run of type and value pairs closed by AT_NULL, hence the step of two. The
    // limit of 64 pairs ends the walk if the pointer does not lead to a real vector.
    for (int i = 0; entry[0] != AT_NULL && i < 64; entry += 2, ++i)
        if (entry[0] == AT_PAGESZ) pageSize = entry[1];
    return pageSize;
}

// Adding a variable makes the C library move the environment's pointer
// array to the heap; the auxiliary vector stays where the process began.
TEST(AuxVector, FoundAfterTheEnvironmentMoved) {
    ASSERT_EQ(setenv("KELDOR_AUX_VECTOR_TEST_ADDED", "1", 1), 0);
    EXPECT_EQ(pageSizeOfTheAuxVector(), getauxval(AT_PAGESZ));
    unsetenv("KELDOR_AUX_VECTOR_TEST_ADDED");
}

// Removing variables of the first environment block moves the later
// pointers down in place and leaves a zero more before the auxiliary vector
// for each. The vector is found once per process: the child of the death
// test finds it first, after the removals.
TEST(AuxVectorDeathTest, FoundAfterVariablesWereRemovedInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set in the parent on purpose: the threadsafe style starts the child as a new program, which
    // receives both variables in its first environment block, the place from which they must be
    // removed.
    ASSERT_EQ(setenv("KELDOR_AUX_VECTOR_TEST_REMOVED_1", "1", 1), 0);
    ASSERT_EQ(setenv("KELDOR_AUX_VECTOR_TEST_REMOVED_2", "2", 1), 0);
    // Two removals leave three zero words in a row. A search that stopped after the first would
    // take the next for AT_NULL, see an empty vector and report page size 0. The child passes its
    // verdict through the exit code.
    EXPECT_EXIT(
        {
            unsetenv("KELDOR_AUX_VECTOR_TEST_REMOVED_1");
            unsetenv("KELDOR_AUX_VECTOR_TEST_REMOVED_2");
            std::_Exit(pageSizeOfTheAuxVector() == getauxval(AT_PAGESZ) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("KELDOR_AUX_VECTOR_TEST_REMOVED_1");
    unsetenv("KELDOR_AUX_VECTOR_TEST_REMOVED_2");
}

TEST(AuxVector, PointsAtTheProcessAuxiliaryVector) {
    const auto* entry = static_cast<const unsigned long*>(import::aux_vector());
    ASSERT_NE(entry, nullptr);
    bool found = false;
    for (; entry[0] != AT_NULL; entry += 2)
        if (entry[0] == AT_PAGESZ) {
            EXPECT_EQ(entry[1], getauxval(AT_PAGESZ));
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST(SourceFileNames, DirectoryPartsOfTheBuildTree) {
    // The two directories right before the library's own path are wanted, with either kind of
    // slash. A path with fewer than two, or without the library path, falls back to "sys" and
    // "src". The last case is longer than the 90 byte buffer, so the end of the path must be what
    // is kept.
    struct Case {
        const char* compiled;
        const char* first;
        const char* second;
    } cases[] = {
        {"/home/u/work/keldor/ubx/base/impl/import.cpp", "work", "keldor"},
        {"C:\\b\\src\\ubx/base/impl/import.cpp", "b", "src"},
        {"/tmp/x/ubx/base/impl/import.cpp", "tmp", "x"},
        {"/x/ubx/base/impl/import.cpp", "sys", "src"},
        {"/no/library/dir/import.cpp", "sys", "src"},
        {"ubx/base/impl/import.cpp", "sys", "src"},
        {"/a/very/long/path/that/keeps/going/and/going/beyond/eighty/nine/characters/top/main/ubx/base/impl/import.cpp",
         "top", "main"},
    };
    for (const Case& c : cases) {
        char buffer[90];
        const char *b1, *e1, *b2, *e2;
        ubxc_extern::impl::getMakeSubdirsFrom(c.compiled, &b1, &e1, &b2, &e2, buffer);
        EXPECT_EQ(std::string(b1, e1), c.first) << c.compiled;
        EXPECT_EQ(std::string(b2, e2), c.second) << c.compiled;
        // Each name must work both as a range and as a terminated string.
        EXPECT_EQ(*e1, '\0');
        EXPECT_EQ(*e2, '\0');
    }
}

TEST(SourceFileNames, NamesInsideTheTreeBecomeRelative) {
    EXPECT_EQ(import::stdFileName(nullptr), nullptr);
    const char* outside = "elsewhere.cpp";
    // Compares pointers: an outside name comes back as the very same string, not as an equal copy.
    EXPECT_EQ(import::stdFileName(outside), outside);
    EXPECT_STREQ(import::stdFileName(__FILE__), "ubx/base/impl/import_test.cpp");
    EXPECT_STREQ(import::stdFileName("../../ubx/impl/memory.cpp"), "ubx/impl/memory.cpp");
    EXPECT_STREQ(import::stdFileName("./ubx/impl/memory.cpp"), "ubx/impl/memory.cpp");
    const char *b1, *e1, *b2, *e2;
    ubxc_extern::getMakeSubdirs(&b1, &e1, &b2, &e2);
    std::string d1(b1, e1), d2(b2, e2);
    // With "work" and "keldor" this is /x/workx/work/keldor/ubx/impl/memory.cpp. The directory
    // workx only begins like the first name, so the search must go on past it to the real pair.
    std::string nested = "/x/" + d1 + "x/" + d1 + "/" + d2 + "/ubx/impl/memory.cpp";
    EXPECT_STREQ(import::stdFileName(nested.c_str()), "ubx/impl/memory.cpp");
    // The path ends after one letter of the second name, as in /x/work/k. The comparison has to
    // stop at the terminator and leave the name unchanged.
    std::string short_tail = "/x/" + d1 + "/" + d2.substr(0, 1);
    EXPECT_STREQ(import::stdFileName(short_tail.c_str()), short_tail.c_str());
}

// However the compiler was given a file of this tree, the name starts at
// the source root: absolute (unity batches) or from the build directory.
TEST(SourceFileNames, EverySpellingOfTheSourceRootIsStripped) {
    const std::string file = "ubx/impl/memory.cpp";
    for (const std::string& spelling : {std::string(UBX_SOURCE_ROOT) + file,
                                        std::string(UBX_SOURCE_ROOT_FROM_BUILD) + file}) {
        SCOPED_TRACE(spelling);
        EXPECT_STREQ(import::stdFileName(spelling.c_str()), file.c_str());
    }
}

} // namespace
