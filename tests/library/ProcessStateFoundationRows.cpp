// Rows of the process-state sweep for the foundation library ubxc: the
// allocators and the host hooks built on first use, the standard streams,
// the standard line prefix, the source-name shortening, the exception data
// that copies on several threads share, the stream word indexes, the file
// stream's page size and the dispatch tables of the memory routines.
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ProcessStateRows.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/impl/import.hpp"
#include "ubx/base/ios_base.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/fstream.hpp"
#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/strncpy.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/istream.hpp"
#include "ubx/ostream.hpp"
#include "ubx/sstream.hpp"
#include "ubx/std_streambuf.hpp"
#include "ubx/string.hpp"

namespace keldor::test::state {

namespace {

// Puts state that is built on first use or shared by the whole process under load from three
// threads at once. Each row function adds its steps to the RowRun, starts them with a single
// run.go() and does any last check or reset after that call. A step reports success with an empty
// string and a mismatch with a text. What the threads must agree on sits in function-local
// statics, which the lambdas reach without capturing them. addFoundationRows pairs each function
// with the names of the state it reaches.
std::string str(int n) { return std::to_string(n); }

// Threads reach every allocator getter, make and release sub-allocators,
// concatenate strings (the concatenation's own allocator) and store stream
// words (the stream words' allocator).
void allocators(RowRun& run) {
    // Static, so the recorded pointers outlast a round and are common to the three threads. They
    // start as null, which sameForEveryThread takes as "nothing recorded yet".
    static std::atomic<ubxc::allocator*> first[3];
    for (int t = 0; t < 3; ++t) {
        // The thread's number is captured by value, since the loop variable is gone before
        // run.go() starts the steps.
        run.add("user " + str(t), [t](int round) {
            ubxc::allocator* seen[3] = {&ubxc::allocator::internal_global_allocator(),
                                        &ubxc::allocator::adaptor_allocator(),
                                        &ubxc_extern::getUbxMallocAllocator()};
            for (int k = 0; k < 3; ++k)
                if (!sameForEveryThread(first[k], seen[k])) return "getter " + str(k) + " gave another allocator";
            ubxc::allocator_handle sub = seen[0]->createSubAllocator("process-state row", ubxc::vola_component_inherit);
            // The size runs from 64 to 127 bytes (round 70 asks for 64 + 6 = 70), so the 64 bytes
            // written next fit in the smallest block too.
            void* block = sub->allocate(64 + static_cast<size_t>(round % 64));
            std::memset(block, t, 64);
            sub->deallocate(block);
            const ubxc::basic_string<char> left(("left" + str(t)).c_str(), *seen[0]);
            // The sum is a temporary made by the concatenation operators, then copied into a
            // string on the global allocator. Thread 1 must read back "left1-left1".
            const ubxc::basic_string<char> joined(left + "-" + left, *seen[0]);
            if (std::string(joined.c_str()) != "left" + str(t) + "-left" + str(t)) return std::string("concatenation");
            ubxc::basic_ostringstream<char> os(*seen[0]);
            const int index = ubxc::ios_base::xalloc();
            // The value carries both thread and round: thread 2 in round 5 stores 2005. A word
            // that another thread wrote over would then show up as a foreign number.
            os.iword(index) = t * 1000 + round;
            if (os.iword(index) != t * 1000 + round) return std::string("stream word");
            return std::string();
        });
    }
    run.go();
}

// Threads use the exception callbacks (caught, forgotten, stack traces) and
// the getters that hand them out.
void exceptionCallbacks(RowRun& run) {
    static std::atomic<const void*> handlers[2];
    for (int t = 0; t < 3; ++t) {
        run.add("thrower " + str(t), [t](int round) {
            const void* seen[2] = {ubxc_extern::import::get_unhandled_callback(),
                                   ubxc_extern::import::get_stacktrace_callback()};
            for (int k = 0; k < 2; ++k)
                if (!sameForEveryThread(handlers[k], seen[k])) return "callback " + str(k) + " changed";
            try {
                ubxc::runtime_error e(__FILE__, __LINE__, ("thread " + str(t) + " round " + str(round)).c_str());
                // Throws through the object's own method, and the handler takes it by its base
                // class. The error number must still be that of a runtime error after the caught
                // callback has run.
                e.do_throw();
            } catch (const ubxc::exception& caught) {
                ubxc_extern::import::caught_exception(caught);
                if (caught.error_no() != ubx__ERR_UBX_RUNTIME().error_no()) return std::string("another error");
            }
            // These two reports are made with temporaries and without a throw, so the callbacks
            // run outside any handler.
            ubxc_extern::import::forgotten_exception(ubxc::runtime_error(__FILE__, __LINE__, "forgotten"));
            ubxc_extern::import::out_of_memory_exception(ubxc::runtime_error(__FILE__, __LINE__, "no memory"));
            void* frames[8];
            // The count passed matches the eight slots of the array. The frames are not looked at,
            // because the row only needs the call to run on several threads.
            ubxc_extern::import::save_stack_trace(frames, 8, nullptr);
            return std::string();
        });
    }
    run.go();
}

// The source file names of exception records, shortened on several
// threads at once.
void sourceNames(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("shortener " + str(t), [t](int) {
            const std::string inside = std::string(sourceDir()) + "/ubx/base/impl/file" + str(t) + ".cpp";
            // For thread 1 the tree's directory and the slash after it must go, leaving
            // "ubx/base/impl/file1.cpp". The full name is held in a local string, so its
            // characters outlive the comparison even if the result points into them.
            const char* shortened = ubxc_extern::import::stdFileName(inside.c_str());
            if (shortened == nullptr || std::string(shortened) != "ubx/base/impl/file" + str(t) + ".cpp")
                return std::string("a name inside the tree was not shortened");
            const std::string outside = "/elsewhere/x" + str(t) + "/y.cpp";
            if (std::string(ubxc_extern::import::stdFileName(outside.c_str())) != outside)
                return std::string("a name outside the tree changed");
            const char *b1, *e1, *b2, *e2;
            ubxc_extern::getMakeSubdirs(&b1, &e1, &b2, &e2);
            // Each pair is a begin and an end pointer. An end equal to its begin passes, so an
            // empty directory part is accepted, but a null begin is not.
            if (b1 == nullptr || e1 < b1 || b2 == nullptr || e2 < b2) return std::string("no build directories");
            return std::string();
        });
    }
    run.go();
}

// The auxiliary vector found from the start of the process.
void auxiliaryVector(RowRun& run) {
    // Read once through the C library before the threads start, as an expected value that doesn't
    // depend on the pointer under test.
    const unsigned long pageSize = getauxval(AT_PAGESZ);
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [pageSize](int) {
            const auto* entry = static_cast<const unsigned long*>(ubxc_extern::import::aux_vector());
            // The vector is a run of pairs, a type word and then its value, closed by AT_NULL.
            // Stepping by two keeps entry[0] on a type; stepping by one would take values for
            // types.
            for (; entry[0] != AT_NULL; entry += 2)
                if (entry[0] == AT_PAGESZ) return entry[1] == pageSize ? std::string() : std::string("another page size");
            return std::string("no page size in the auxiliary vector");
        });
    }
    run.go();
}

// Writes only into the caller's buffer, so concurrent readers share nothing through it. Its text
// differs from prefixB's in the last letter, which shows a reader which function answered.
const char* prefixA(char* buffer, size_t size) {
    std::snprintf(buffer, size, "prefix A");
    return buffer;
}
const char* prefixB(char* buffer, size_t size) {
    std::snprintf(buffer, size, "prefix B");
    return buffer;
}

// The standard line prefix, set by one thread while others read it.
void standardPrefix(RowRun& run) {
    // Installed before any thread starts. Otherwise a reader that came ahead of the setter's first
    // round would see neither of the two accepted texts and fail.
    ubxc_extern::import::set_standard_prefix(&prefixA);
    run.add("setter", [](int round) {
        ubxc_extern::import::set_standard_prefix(round % 2 ? &prefixB : &prefixA);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("reader " + str(t), [](int) {
            char buffer[32];
            const char* text = ubxc::getStandardPrefix(buffer, sizeof buffer);
            // Either text is right, as the setter swaps the functions on odd and even rounds while
            // this runs. Only null or some third text is a failure.
            if (text == nullptr || (std::string(text) != "prefix A" && std::string(text) != "prefix B"))
                return std::string("another prefix");
            return std::string();
        });
    }
    run.go();
    // Takes the row's functions out again, after the threads that read through them have finished.
    ubxc_extern::import::set_standard_prefix(nullptr);
}

// The built-in standard streams made on first use by several threads: one
// stream each, the input tied to the output.
void standardStreams(RowRun& run) {
    static std::atomic<const void*> first[3];
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [](int) {
            const void* seen[3] = {ubxc::getStandardOutput(), ubxc::getStandardError(), ubxc::getStandardInput()};
            // The null test must come first: null is also the mark for an empty slot, so a null
            // stream would otherwise compare equal to a slot not yet filled. The number in the
            // message follows the order above, so 2 is the input.
            for (int k = 0; k < 3; ++k)
                if (seen[k] == nullptr || !sameForEveryThread(first[k], seen[k])) return "stream " + str(k) + " is another";
            if (ubxc::getStandardInput()->tie() != ubxc::getStandardOutput()) return std::string("input not tied");
            return std::string();
        });
    }
    run.go();
}

// One exception whose copies live on several threads: each copy reads the
// shared data and the count comes back.
void sharedExceptionData(RowRun& run) {
    static ubxc::runtime_error shared(__FILE__, __LINE__, "shared between threads");
    // The expected text is written once from the original, before any copier is added, so the
    // threads only read it.
    static const std::string text = [] {
        ubxc::basic_ostringstream<char> os(ubxc::allocator::internal_global_allocator());
        os << shared;
        return std::string(os.c_str());
    }();
    for (int t = 0; t < 3; ++t) {
        run.add("copier " + str(t), [](int) {
            // Three copies are made from the one original and destroyed at the end of the step.
            // With three threads, up to nine copies can hold the shared data at once while others
            // are being released.
            std::vector<ubxc::runtime_error> copies(3, shared);
            ubxc::basic_ostringstream<char> os(ubxc::allocator::internal_global_allocator());
            os << copies[1];
            if (std::string(os.c_str()) != text) return std::string("a copy reads other text");
            return std::string();
        });
    }
    run.go();
}

// Stream word indexes taken on several threads at once are all distinct.
void streamWordIndexes(RowRun& run) {
    // One list per thread, so push_back needs no lock. The lists keep growing over the rounds and
    // are compared as a whole at the end.
    static std::vector<int> taken[3];
    for (int t = 0; t < 3; ++t) {
        run.add("taker " + str(t), [t](int) {
            taken[t].push_back(ubxc::ios_base::xalloc());
            return std::string();
        });
    }
    run.go();
    // Done only after run.go(), when no thread appends any more. Lists of {4, 6} and {5, 6} would
    // give four entries but three distinct values, and fail.
    EXPECT_TRUE(allDistinct(taken)) << "two threads got the same stream word index";
}

// File streams read on several threads, whose buffers follow the page size.
void fileStreams(RowRun& run) {
    const std::string path = run.scratch.path("lines.txt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader can open it.
    std::ofstream(path) << "first line\nsecond line\n";
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [path](int) {
            ubxc::basic_ifstream<char> in(path.c_str(), ubxc::allocator::internal_global_allocator());
            ubxc::basic_string<char> line(ubxc::allocator::internal_global_allocator());
            ubxc::getline(in, line, '\n');
            if (std::string(line.c_str()) != "first line") return "read \"" + std::string(line.c_str()) + "\"";
            if (ubxc::impl::Filebuf_base::page_size() != static_cast<size_t>(sysconf(_SC_PAGESIZE)))
                return std::string("another page size");
            return std::string();
        });
    }
    run.go();
}

// The memory routines' first calls on several threads, each through its
// own alignment.
void memoryRoutines(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("copier " + str(t), [t](int round) {
            alignas(64) unsigned char src[512], dst[512];
            // Neighbouring bytes differ by 31, and the pattern repeats only after 256 bytes, so a
            // copy that is off by a few bytes can't match by chance.
            for (size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<unsigned char>(i * 31 + t + round);
            // With the arrays aligned to 64, these offsets alone set the alignment: the source
            // starts at 1, 3 or 5 and the target between 0 and 8. The furthest byte touched, by
            // the move below, is 8 + 3 + 300 = 311 bytes in, well inside 512.
            const size_t from = static_cast<size_t>(2 * t + 1), to = static_cast<size_t>(t + round % 7);
            ubxc::impl::memcpy_impl(dst + to, src + from, 300);
            if (std::memcmp(dst + to, src + from, 300) != 0) return std::string("memcpy");
            // Source and target overlap by 297 bytes with the target higher, so a plain forward
            // copy would overwrite bytes it has yet to read. The result is compared with src
            // because the first copy in dst is partly overwritten.
            ubxc::impl::memmove_impl(dst + to + 3, dst + to, 300);
            if (std::memcmp(dst + to + 3, src + from, 300) != 0) return std::string("memmove");
            char text[400], out[400];
            std::memset(text, 'a' + t, sizeof text);
            text[300] = '\0';
            // The terminator at 300 comes before the limit of 350, so the length is what lies
            // between start and terminator: 298 for thread 2. The comparison after it takes one
            // byte more, to cover the terminator.
            if (ubxc::impl::strncpy_impl(out, text + t, 350) != static_cast<size_t>(300 - t)) return std::string("strncpy length");
            if (std::memcmp(out, text + t, static_cast<size_t>(301 - t)) != 0) return std::string("strncpy");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

// Appends the rows of this layer. The item names must match the sweep's own spelling of each
// static letter for letter, since an item found in the archives but not listed makes the sweep
// fail. A new static in the library therefore needs its name here or an exclusion.
void addFoundationRows(std::vector<Row>& rows) {
    rows.push_back({"allocators on first use",
                    {"ubxc_extern::getUbxMallocAllocator()::storage", "ubxc_extern::getUbxMallocAllocator()::instance",
                     "ubxc::allocator::internal_global_allocator()::cached", "ubxc::(anonymous namespace)::g_adaptor_allocator",
                     "ubxc::impl::StringAddAllocator::get_allocator()::handle",
                     "ubxc::impl::(anonymous namespace)::stringAddAllocatorInit",
                     "ubxc::(anonymous namespace)::getIOSAllocator()::handle"},
                    allocators});
    rows.push_back({"exception callbacks",
                    {"ubxc_extern::getUbxCrashHandlers()::storage", "ubxc_extern::getUbxCrashHandlers()::instance",
                     "ubxc_extern::import::get_unhandled_callback()::cached",
                     "ubxc_extern::import::get_stacktrace_callback()::cached",
                     "ubxc_extern::import::get_out_of_memory_callback()::cached",
                     "ubxc_extern::import::get_forgotten_callback()::cached",
                     "ubxc_extern::import::get_caught_callback()::cached",
                     "ubxc_extern::(anonymous namespace)::g_callbacks",
                     "ubxc_extern::(anonymous namespace)::g_callbacks_set"},
                    exceptionCallbacks});
    rows.push_back({"source file names shortened",
                    {"ubxc_extern::getMakeSubdirs(char const**, char const**, char const**, char const**)::once",
                     "ubxc_extern::getMakeSubdirs(char const**, char const**, char const**, char const**)::parts",
                     "ubxc_extern::getMakeSubdirs(char const**, char const**, char const**, char const**)::buffer"},
                    sourceNames});
    rows.push_back({"auxiliary vector", {"ubxc_extern::import::aux_vector()::cached"}, auxiliaryVector});
    rows.push_back({"standard line prefix", {"ubxc_extern::(anonymous namespace)::g_standard_prefix"}, standardPrefix});
    // Each instantiation of builtinStream has statics of its own, so input (0) and the two outputs
    // (1 and 2) are listed separately, with the template arguments written out in full.
    rows.push_back(
        {"standard streams on first use",
         {"ubxc::(anonymous namespace)::builtinStream<ubxc::basic_istream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)0>()::storage",
          "ubxc::(anonymous namespace)::builtinStream<ubxc::basic_istream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)0>()::instance",
          "ubxc::(anonymous namespace)::builtinStream<ubxc::basic_ostream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)1>()::storage",
          "ubxc::(anonymous namespace)::builtinStream<ubxc::basic_ostream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)1>()::instance",
          "ubxc::(anonymous namespace)::builtinStream<ubxc::basic_ostream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)2>()::storage",
          "ubxc::(anonymous namespace)::builtinStream<ubxc::basic_ostream<char, ubxc::char_traits<char> >, "
          "(ubxc::std_streambuf::StreamName)2>()::instance",
          "ubxc::(anonymous namespace)::bindStandardStreams()::bound", "ubxc::getStandardOutput()::source",
          "ubxc::getStandardError()::source", "ubxc::getStandardInput()::source"},
         standardStreams});
    rows.push_back({"exception data shared by copies on several threads", {"ubxc::impl::getHashLocks()::locks"},
                    sharedExceptionData});
    rows.push_back({"stream word indexes", {"ubxc::(anonymous namespace)::g_xalloc_counter"}, streamWordIndexes});
    rows.push_back({"file streams and the page size", {"ubxc::impl::Filebuf_base::page_size()::s_page_size"}, fileStreams});
    rows.push_back({"memory routines on first use",
                    {"ubxc::impl::(anonymous namespace)::installedReader", "ubxc::impl::(anonymous namespace)::memInitializer",
                     "ubxc::impl::(anonymous namespace)::memcpyAlignedJTab",
                     "ubxc::impl::(anonymous namespace)::memmoveAlignedJTab",
                     "ubxc::impl::(anonymous namespace)::strncpyAlignedJTab",
                     "ubxc::impl::(anonymous namespace)::strncpyOldArhitectJTab"},
                    memoryRoutines});
}

}  // namespace keldor::test::state
