// Rows of the process-state sweep for the connectivity layer: the
// process-wide client runtimes and their trace switches, the error handle
// of handles without storage, the parameters that stand for no binding,
// the type-code names of the trace, text columns read as numbers in the C
// locale, the supported versions and the sensitive connect properties.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/SingleThreadClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/environment/Environment.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/routing/PartitionTesting.hpp"
#include "Interfaces/KELDOR/impl/runtime/PropertyMap.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ErrorHndl.hpp"
#include "ProcessStateRows.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/NullHandle.hpp"

namespace keldor::test::state {

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

std::string str(int n) { return std::to_string(n); }

using keldor::test::alloc;

// Both process-wide runtimes made on first use by several threads, which
// then count events in environments of their own while another thread
// collects the profile, and read the fork count.
void clientRuntimes(RowRun& run) {
    // The thread functions capture nothing, so what they share has static storage. The two
    // pointers start null and hold the runtime that the threads compare theirs with.
    static std::atomic<ClientRuntime*> runtime{nullptr};
    static std::atomic<SingleThreadClientRuntime*> single{nullptr};
    // Counts the commit events made by both threads, as the figure that the profile must match at
    // the end.
    static std::atomic<unsigned long long> commits{0};
    for (int t = 0; t < 2; ++t) {
        // A round hands back a text that says what was wrong. Each return spells out std::string
        // because a lambda without a stated return type must deduce the same type from all its
        // returns.
        run.add("environment " + str(t), [](int) {
            ClientRuntime* r = GetClientRuntime(nullptr, 0);
            SingleThreadClientRuntime* s = GetSingleThreadClientRuntime(nullptr, 0);
            if (r == nullptr || !sameForEveryThread(runtime, r)) return std::string("two client runtimes");
            if (s == nullptr || !sameForEveryThread(single, s)) return std::string("two single-threaded runtimes");
            if (r->getForkCount() != s->getForkCount()) return std::string("the runtimes count other forks");
            r->setMemoryBarrier();
            // The environment lives for one round, so environments are made and destroyed while
            // the collector walks the profile.
            Environment environment(r);
            for (int k = 0; k < 3; ++k) {
                Connection* connection = environment.getConnection();
                if (connection == nullptr) return std::string("no connection");
                connection->countEvent(ConnectionProfile::COMMITCOUNT_ENV, 1);
                environment.releaseConnection(connection);
                // Raised once for each event counted. The early return above comes before both the
                // event and this step, so a round that gets no connection leaves the two figures
                // in agreement.
                ++commits;
            }
            return std::string();
        });
    }
    run.add("profile collector", [](int) {
        // The pointer is null until an environment thread has stored it, and such a round does
        // nothing. The collector does not ask for the runtime itself, which leaves the first use
        // to the environment threads.
        if (ClientRuntime* r = runtime.load()) r->profile().collect();
        return std::string();
    });
    run.go();
    ClientRuntime* r = GetClientRuntime(nullptr, 0);
    // A last collection once the threads are done, for the events counted after the collector's
    // final round. With 10 full rounds on each of the two threads the counter must read 2 * 10 * 3
    // = 60.
    r->profile().collect();
    // An exact match needs a process in which nothing else counts commits.
    EXPECT_EQ(r->profile().getCounter(KELDOR_COMMITCOUNT), commits.load()) << "a count was lost";
}

// Drops its text, so that installing and removing an external writer can be run without any
// output.
void discardTrace(const char*, unsigned long long) {}

// The process runtime's trace settings: one thread applies option strings
// (with a stop-on-error rule, and the debug trace that switches the
// operating-system layer's topics) and the property form, others count
// errors against the rule, read the options back, write trace text while
// the trace file's name changes and trace records of the operating-system
// layer.
void traceOptions(RowRun& run) {
    // Static, so that the lambdas below reach it without a capture. The assertion after it leaves
    // the function on null, before any thread has been added.
    static ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
    ASSERT_NE(runtime, nullptr);
    static const std::string fileA = run.scratch.path("trace-a.txt"), fileB = run.scratch.path("trace-b.txt");
    // Set before the threads start, so that the first line written already has a file to go to.
    runtime->traceWriter().setFileName(fileA.c_str());
    run.add("options", [](int round) {
        // Three rounds apply option strings and the fourth the property form; round 4 starts again
        // with the first string. Each change therefore replaces settings of another kind while the
        // other threads use them.
        switch (round % 4) {
        case 0: runtime->setTraceOptions("a:e-10709/3"); break;
        case 1: runtime->setTraceOptions("p:e0"); break;
        case 2: runtime->setTraceOptions("c:e-10709"); break;
        default: {
            PropertyMap options(alloc());
            options.setProperty("SQL", "1");
            options.setProperty("FILENAME", fileA.c_str());
            runtime->setTraceOptions(options);
        }
        }
        return std::string();
    });
    run.add("errors", [](int) {
        // The option strings name -10709 but not -10000, so the counter meets both a number that a
        // rule can name and one that none does.
        runtime->incrementErrorCounter(-10709);
        runtime->incrementErrorCounter(-10000);
        return std::string();
    });
    run.add("reader and writer", [](int round) {
        // The map belongs to this round alone; only the runtime's settings behind it are shared
        // with the options thread.
        PropertyMap options(alloc());
        runtime->getTraceOptions(options);
        const char* sql = options.getProperty("SQL");
        // The property form sets SQL while the strings change other settings, so either state may
        // be read, depending on timing. A missing or different value means that the settings were
        // read back wrongly.
        if (sql == nullptr || (std::strcmp(sql, "0") != 0 && std::strcmp(sql, "1") != 0))
            return std::string("the SQL option reads neither on nor off");
        // Changes the file in every eighth round, by turns: rounds 0, 16 and 32 choose file A,
        // rounds 8 and 24 file B. The options thread also sets file A through its property form,
        // so two threads can name the file at once.
        if (round % 8 == 0) runtime->traceWriter().setFileName((round % 16 ? fileB : fileA).c_str());
        // 17 is the length of the text without its terminating null; it must change with the text.
        runtime->writeln("a line of the row", 17);
        // The options thread can switch the topic between this test and the record, so a record
        // may be written just after its topic went off. That overlap is part of what the row runs.
        if (Diagnose::TRACE_BASIS.isTraceOn(Diagnose::Trace_Debug)) {
            Diagnose::TraceStream record(Diagnose::TRACE_BASIS, Diagnose::Trace_Debug, __FILE__, __LINE__);
            record << "a record of the row";
        }
        return std::string();
    });
    run.go();
    runtime->setTraceOptions("");
}

// Reads the word atomically because other threads change it meanwhile; a plain read would be a
// data race. Relaxed order is enough, as the caller looks at this one word and draws no conclusion
// about other memory.
unsigned flagsOf(const ClientRuntime& runtime) { return __atomic_load_n(&runtime.traceOptions().flags, __ATOMIC_RELAXED); }

// The trace switches that all runtimes share: threads switch their own
// flag bits and re-read them, an external trace writer comes and goes,
// environments refresh the switch of any trace, and the sending side asks
// whether it records timestamps.
void traceSwitches(RowRun& run) {
    // A runtime of the row's own, so that the flag bits checked below are changed by this row's
    // threads and not through the process runtime.
    static keldor::test::TestRuntime runtime;
    runtime.traceWriter().setFileName(run.scratch.path("flagged.txt").c_str());
    runtime.setTraceOptions("");
    // Each thread owns one bit and leaves the other's alone, so its checks hold whatever the other
    // does. If both set their bits at once and one update overwrote the other, the thread whose
    // bit was lost would report it.
    for (const unsigned bit : {unsigned(TRACE_PACKET), unsigned(TRACE_API)}) {
        run.add("trace flag " + str(static_cast<int>(bit)), [bit](int) {
            runtime.addTraceFlags(bit);
            // Starts as false, so the call has to turn it on. With this thread's own bit set the
            // answer must be true, whether or not the other bit is set.
            bool enabled = false;
            runtime.updateTraceFlags(enabled);
            if (!enabled || (flagsOf(runtime) & bit) == 0) return std::string("set flag not seen");
            // Only the bit itself is checked after the removal. The enabled switch is not asked
            // again, since the other thread's flag may still keep tracing on.
            runtime.removeTraceFlags(bit);
            if ((flagsOf(runtime) & bit) != 0) return std::string("removed flag still seen");
            return std::string();
        });
    }
    run.add("external trace writer", [](int round) {
        // Even rounds install the writer and odd rounds take it away.
        runtime.setExternalTracewriter(round % 2 == 0 ? &discardTrace : nullptr);
        return std::string();
    });
    run.add("environment and sender", [](int) {
        // Made and destroyed in each round. The two answers below it are discarded because they
        // depend on what the other threads have just switched; the row needs only the reads to
        // happen.
        Environment environment(&runtime);
        (void)anyTraceEnabled();
        (void)tcpTimestampsOn();
        return std::string();
    });
    run.go();
    // The last round may have been an even one, which leaves the writer installed.
    runtime.setExternalTracewriter(nullptr);
    runtime.setTraceOptions("");
}

// Calls through handles without storage, whose error is the one
// out-of-memory error of the process.
void handlesWithoutStorage(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("caller " + str(t), [](int) {
            KELDOR_Connection* none = keldor::test::nullHandle<KELDOR_Connection>();
            if (none->commit() == KELDOR_OK) return std::string("a null handle committed");
            KELDOR_ErrorHndl& error = none->error();
            if (error.getErrorCode() != -10760 && std::strcmp(error.getErrorText(), "Memory allocation failed.") != 0)
                return "error " + str(error.getErrorCode()) + " " + error.getErrorText();
            // Compares addresses, not contents: both calls must hand out the same object.
            if (&error != &none->error()) return std::string("two error handles without storage");
            return std::string();
        });
    }
    run.go();
}

// Copies the four bytes in the machine's own order, so u32(11) is 0B 00 00 00 on a little-endian
// machine. The length is passed because the bytes may include zeros.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A partition information part of hash routing over parameter 1 to volume
// 11, or of range routing over parameter 1: [10, 20) on 11, the rest on 13.
std::string partitionPart(bool hash) {
    // Sixteen bytes: the method, three zero bytes and three numbers. These are 0, 1, 1 for hash
    // and 2, 1, 0 for range, and they match what is appended below: two range entries or none, one
    // parameter, one hash entry or none. Change them together with the entries.
    std::string header = std::string(1, static_cast<char>(hash ? PartitionMethod_Hash : PartitionMethod_Range)) +
                         std::string(3, '\0') + u32(hash ? 0 : 2) + u32(1) + u32(hash ? 1 : 0);
    // Eight bytes, the parameter's number and four single bytes. The braces build the text from
    // characters, because a string literal would end at its first zero byte.
    std::string parameter = u32(1) + std::string{'\0', 'I', static_cast<char>(hash ? 6 : RangeComparisonFunction_EQ), '\0'};
    if (hash) return header + parameter + u32(1) + u32(11);
    // One range entry: volume, a byte of 1, floor and ceiling, padded with zeros to a multiple of
    // 8. For 10 and 20 that is 4 + 1 + 3 + 3 = 11 bytes and (8 - 3) % 8 = 5 of padding, 16 in all.
    // The outer remainder keeps a full entry from gaining 8 more.
    auto range = [](std::uint32_t volume, const char* floor, const char* ceiling) {
        // A bound is a length byte followed by its text, and a null bound the single byte FF. A
        // text must stay shorter than 255 characters, or its length byte could not be told from
        // the null mark.
        auto field = [](const char* value) {
            return value == nullptr ? std::string("\xff") : std::string(1, static_cast<char>(std::strlen(value))) + value;
        };
        std::string e = u32(volume) + std::string(1, '\1') + field(floor) + field(ceiling);
        return e + std::string((8 - e.size() % 8) % 8, '\0');
    };
    return header + parameter + range(11, "10", "20") + range(13, nullptr, "");
}

// A statement of its own for each thread, routing rows of which the
// parameter has no binding, and asking for a parameter it never bound: all
// of them read the one unbound parameter of each kind that the process
// keeps.
struct RoutedStatement {
    // Declared first because the members below are built from its allocator and connection.
    // Members are destroyed in reverse order, so it also outlives them.
    keldor::test::TranslatorTestBed bed;
    EncodedString sql{"INSERT INTO T VALUES (?)", KELDOR_StringEncodingType::Ascii, bed.allocator};
    ParseInfo hash{&bed.connection, sql, FunctionCode_Insert};
    ParseInfo range{&bed.connection, sql, FunctionCode_Insert};
    PreparedStatement prepared{bed.connection};

    RoutedStatement() {
        for (ParseInfo* info : {&hash, &range}) {
            // The translator is built in place in memory of the bed's allocator and its pointer
            // handed to the ParseInfo; nothing in this row destroys it.
            void* at = bed.allocator.allocate(sizeof(keldor::test::BaseOnlyTranslator));
            info->addParameterTranslator(new (at) keldor::test::BaseOnlyTranslator(
                1, 1, keldor::test::parameterDescription(TypeCode_INT, 10, 0), bed.statement));
            keldor::test::PartBytes bytes(partitionPart(info == &hash));
            PartitionInformationPart part = bytes.part();
            info->setPartitionInformation(part, true);
        }
    }
};

void unboundParameters(RowRun& run) {
    static std::vector<std::unique_ptr<RoutedStatement>> statements;
    // All statements are made before the threads start, and the vector stays unchanged while they
    // run, so each thread can index it without a lock.
    for (int t = 0; t < 3; ++t) statements.push_back(std::make_unique<RoutedStatement>());
    for (int t = 0; t < 3; ++t) {
        run.add("statement " + str(t), [t](int) {
            RoutedStatement& s = *statements[static_cast<size_t>(t)];
            ubxc::string ppbuf(alloc());
            for (const ParseInfo* info : {&s.hash, &s.range}) {
                unsigned volume = 0xFFFFFFFFu;
                bool localonly = false;
                // The list of bindings is empty, so the routing parameter 1 cannot be found in it
                // and the lookup falls back to the shared unbound parameter.
                const int rc = info->computeVolumeID(volume, ParseInfo::Bindings{nullptr, 0}, 0, 0, ppbuf, localonly);
                // Only hash routing is judged. What range routing answers is left open; it is
                // called for its read of the unbound parameter.
                if (rc == KELDOR_OK && info == &s.hash) return std::string("a row without binding found a volume");
            }
            // No parameter was ever bound on this statement, so 99 yields the shared default
            // entry. Its type must still be unset and its length -1; anything else means that the
            // entry was altered.
            const Parameter& unbound = s.prepared.getParameter(99);
            if (unbound.getHostType() != KELDOR_HOSTTYPE_PARAMETER_NOTSET || unbound.getBytesLength() != -1)
                return "the unbound parameter has length " + std::to_string(unbound.getBytesLength());
            return std::string();
        });
    }
    run.go();
    // Releases the statements here, after the threads are done, and not when statics are destroyed
    // at process exit.
    statements.clear();
}

// The type names that traces print, the names of the nullable codes built
// on first use.
void typeCodeNames(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("printer " + str(t), [](int round) {
            char buffer[16];
            // Codes 128 to 163, paired below with the plain codes 0 to 35: round 40 asks for 132
            // and 4. The threads go through the same codes in the same order, so they tend to meet
            // at a name's first use.
            const unsigned char code = static_cast<unsigned char>(128 + round % 36);
            const char* nullable = typecode_tostr(code, buffer);
            // Uses the same buffer as the call before, while the nullable name is examined only
            // afterwards. The check thus relies on that name being kept outside the buffer.
            const char* plain = typecode_tostr(static_cast<unsigned char>(round % 36), buffer);
            if (nullable == nullptr || plain == nullptr) return std::string("no name");
            if (std::string(nullable).find("_NULL") == std::string::npos) return "nullable code named " + std::string(nullable);
            return std::string();
        });
    }
    run.go();
}

// Text columns read as numbers in the C locale, whatever the thread's
// locale, on several threads.
void textAsNumbers(RowRun& run) {
    static keldor::test::TranslatorTestBed bed;
    // One translator serves all threads, so the conversion runs at once on the same object.
    static Conversion::StringTranslator translator{3, keldor::test::columnDescription(TypeCode_VARCHAR1, 100), false,
                                                   bed.statement};
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [t](int round) {
            // The threads' numbers do not overlap below 100000 rounds, so a value taken from
            // another thread shows up. Thread 2 in round 7 reads 200007.
            const int number = t * 100000 + round;
            // The blanks on both sides make the conversion cope with text around the digits.
            const std::string text = " " + str(number) + " ";
            const std::vector<unsigned char> field =
                keldor::test::rowField(std::vector<unsigned char>(text.begin(), text.end()));
            // Each round brings its own statement for the call, which leaves the translator and
            // the locale behind it as the shared parts.
            keldor::test::TranslatorTestBed own;
            int value = 0;
            KELDOR_Length indicator = 0;
            if (translator.translateOutput(field.data(), value, &indicator, own.statement) != KELDOR_OK)
                return "\"" + text + "\" was refused";
            if (value != number) return "\"" + text + "\" read as another number";
            return std::string();
        });
    }
    run.go();
}

// The supported versions and the sensitivity of connect properties, asked
// by several threads.
void constantsOfTheHandles(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("asker " + str(t), [](int) {
            KELDOR_Environment environment(GetClientRuntime(nullptr, 0));
            VersionIdRanges ranges{nullptr, 0};
            // The checks read the struct itself, so the call must fill what this pointer refers
            // to.
            VersionIdRanges* out = &ranges;
            environment.getSupportedFdaVersions(out);
            // Expects a single range with major version 0. The null test stands before the access
            // through the pointer.
            if (ranges.count != 1 || ranges.versionIdRanges == nullptr || ranges.versionIdRanges->major != 0)
                return std::string("another version range");
            // Asks for one name of each kind, so that a table answering the same for every name
            // fails.
            if (!ConnectProperties::isSensitiveProperty("PASSWORD") || ConnectProperties::isSensitiveProperty("USER"))
                return std::string("another sensitivity");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

// Each row pairs a name and a function with the static variables that the function reaches,
// spelled as qualified symbol names. When a variable or an enclosing function is renamed or
// changes its signature, its string here must follow.
void addConnectivityRows(std::vector<Row>& rows) {
    rows.push_back({"client runtimes and the profile",
                    {"KELDOR::(anonymous namespace)::ClientRuntimeInitialize(void*)::forkHandlerRegistered",
                     "KELDOR::(anonymous namespace)::ClientRuntimeInitialized",
                     "KELDOR::(anonymous namespace)::ClientRuntimeInstance",
                     "KELDOR::(anonymous namespace)::ClientRuntimeStorage",
                     "KELDOR::(anonymous namespace)::SingleThreadRuntimeInitialized",
                     "KELDOR::(anonymous namespace)::SingleThreadRuntimeInstance",
                     "KELDOR::(anonymous namespace)::SingleThreadRuntimeStorage", "KELDOR::GlobalProcessStamp",
                     "KELDOR::ClientRuntime::setMemoryBarrier()::word"},
                    clientRuntimes});
    // Names the runtime's storage a second time: the row above covers its creation and counting,
    // this one the trace settings held in it.
    rows.push_back({"trace options of the process runtime", {"KELDOR::(anonymous namespace)::ClientRuntimeStorage"},
                    traceOptions});
    rows.push_back({"trace switches of the runtimes",
                    {"KELDOR::AnyTraceEnabled", "KELDOR::ExternalWriterEnabled", "KELDOR::TCPTimestampsEnabled",
                     "KELDOR::tcpTimestampsOn()::on"},
                    traceSwitches});
    rows.push_back({"handles without storage",
                    {"KELDOR_ConnectionItem::error()::noStorage", "KELDOR::Error::getOutOfMemoryError()::outOfMemory"},
                    handlesWithoutStorage});
    // The second name is one string made of three adjacent literals. The blanks at the ends of the
    // first two belong to the signature, and a comma between the pieces would make separate names
    // of them.
    rows.push_back({"parameters without binding",
                    {"KELDOR::(anonymous namespace)::boundParameter(KELDOR::ParseInfo::Bindings const&, int)::unbound",
                     "KELDOR::ParseInfo::computeVolumeIDByRange(unsigned int&, KELDOR::ParseInfo::Bindings const&, "
                     "long long, unsigned long, ubxc::basic_string<char, ubxc::char_traits<char> >&, bool&) "
                     "const::unbound",
                     "KELDOR::(anonymous namespace)::sharedDefaultParameter()::entry"},
                    unboundParameters});
    rows.push_back({"type code names of the trace",
                    {"KELDOR::typecode_tostr(unsigned char, char (&) [16])::built",
                     "KELDOR::typecode_tostr(unsigned char, char (&) [16])::nullNames"},
                    typeCodeNames});
    rows.push_back({"text columns read as numbers",
                    {"ubxc::impl::cLocale()::c"},
                    textAsNumbers});
    rows.push_back({"supported versions and sensitive properties",
                    {"(anonymous namespace)::SupportedFdaVersion", "KELDOR::ConnectProperties::SENSITIVE_PROPERTIES"},
                    constantsOfTheHandles});
}

}  // namespace keldor::test::state
