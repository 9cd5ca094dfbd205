// The client id, the library path found in the process map and the virtual
// host name read from an installation file.
#include "Interfaces/KELDOR/impl/clientruntime/ClientIdentity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "ubx/base/new.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace KELDOR {
namespace {

using Enc = KELDOR_StringEncodingType;

using keldor::test::alloc;

std::string text(const ubxc::string& s) { return std::string(s.c_str(), s.size()); }

// The bytes of a text as Python's codecs write it in the named encoding;
// "cesu-8" is UTF-8 over the text's UTF-16 code units.
std::string pythonEncode(const std::string& utf8, const std::string& codec) {
    const std::string program =
        "import sys\n"
        "s = bytes.fromhex('" + [&] {
            std::string hex;
            char b[3];
            for (unsigned char c : utf8) std::snprintf(b, sizeof b, "%02x", c), hex += b;
            return hex;
        }() + "').decode('utf-8')\n"
        "codec = '" + codec + "'\n"
        "if codec == 'cesu-8':\n"
        "    u = s.encode('utf-16-be')\n"
        "    units = [chr(int.from_bytes(u[i:i+2], 'big')) for i in range(0, len(u), 2)]\n"
        "    b = ''.join(units).encode('utf-8', 'surrogatepass')\n"
        "else:\n"
        "    b = s.encode(codec)\n"
        "print(b.hex())\n";
    const std::string hex = keldor::test::runPython(program);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(ClientId, IsTheProcessIdAnAtSignAndTheHostNameInCesu8) {
    const struct {
        const char* host;  // UTF-8
        const char* codec;  // what the caller hands over
        Enc::Encoding encoding;
    } cases[] = {
        {"h", "ascii", Enc::Ascii},
        {"db-host.example", "ascii", Enc::Ascii},
        {"h\xC3\xA9te", "utf-8", Enc::UTF8},
        {"h\xF0\x9F\x98\x80", "utf-8", Enc::UTF8},   // outside the BMP: a surrogate pair in CESU-8
        {"h\xC3\xA9te", "utf-16-le", Enc::UCS2LE},
        {"h\xC3\xA9te", "utf-16-be", Enc::UCS2BE},
        {"", "ascii", Enc::Ascii},
    };
    for (const auto& c : cases) {
        const std::string given = pythonEncode(c.host, c.codec);
        ubxc::string id("old content", alloc());
        formatClientId(1234, given.data(), given.size(), c.encoding, id, alloc());
        EXPECT_EQ(text(id), "1234@" + pythonEncode(c.host, "cesu-8")) << c.host << " " << c.codec;
    }
}

TEST(ClientId, AHostNameThatCannotBeConvertedIsReplacedByAText) {
    const struct {
        std::string host;
        Enc::Encoding encoding;
    } cases[] = {
        {"h\xFF", Enc::UTF8},         // malformed UTF-8
        {"host", Enc::UTF16LE},       // an encoding without a converter
    };
    for (const auto& c : cases) {
        ubxc::string id(alloc());
        formatClientId(7, c.host.data(), c.host.size(), c.encoding, id, alloc());
        EXPECT_EQ(text(id), "7@invalid hostname") << c.host;
    }
}

// An id whose text finds no memory at any allocation is no id: the call
// raises the shortage and the id stays as it was, never shortened.
TEST(ClientId, AShortageAtAnyAllocationRaisesAndKeepsTheId) {
    keldor::test::FaultAllocator fa;
    const std::string host(300, 'h');  // longer than a stream's first buffer
    keldor::test::failEachAllocationInTurn(fa, 1000, [&](keldor::test::AllocationPoint& point) {
        ubxc::string id("before", alloc());
        bool raised = false;
        point.failing([&] {
            try {
                formatClientId(7, host.data(), host.size(), Enc::Ascii, id, fa);
            } catch (const ubxc::bad_alloc&) {
                raised = true;
            }
        });
        EXPECT_EQ(point.hit(), raised) << (raised ? "raised bad_alloc" : "raised nothing");
        EXPECT_EQ(text(id), point.hit() ? "before" : "7@" + host);
    });
    EXPECT_EQ(0u, fa.liveBlocks());
}

TEST(ClientId, TheRuntimeUsesItsOwnProcessIdAndTheNodeName) {
    ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
    const std::string node = keldor::test::runPython("import os\nprint(os.uname().nodename)\n");
    const std::string host = node.substr(0, node.find('\n'));
    ubxc::string id(alloc());
    runtime->getClientId(host.data(), host.size(), Enc::Ascii, id);
    EXPECT_EQ(text(id), std::to_string(::getpid()) + "@" + host);
}

TEST(ModuleFileName, IsTheMappingThatHoldsTheAddress) {
    const std::string maps =
        "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/first\n"
        "00651000-00652000 rw-p 00051000 08:02 173521\n"
        "7f00-7fff r-xp 00000000 08:02 42 /opt/lib dir/libkeldor.so\n"
        "no address here /tmp/x\n"
        "8000-9000 r--p 00000000 08:02 43 /last/without/newline";
    const struct {
        uintptr_t address;
        const char* expected;
    } cases[] = {
        {0x400000, "/usr/bin/first"},       // start is inside
        {0x452000, "/usr/bin/first"},       // so is the end address
        {0x651500, ""},                     // anonymous mapping: no path, skipped
        {0x7f80, "/opt/lib dir/libkeldor.so"},
        {0x8800, "/last/without/newline"},
        {0x10, ""},
    };
    for (const auto& c : cases) {
        FILE* f = ::fmemopen(const_cast<char*>(maps.data()), maps.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(text(moduleFileNameFromMaps(f, c.address, alloc())), c.expected) << std::hex << c.address;
        std::fclose(f);
    }
}

TEST(ModuleFileName, OfThisProcessIsTheFileTheKernelRan) {
    // The layer is linked into the test program, so its mapping is the
    // program's own file.
    char exe[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(text(GetClientRuntime(nullptr, 0)->getModuleFileName()), exe);
}

TEST(InstallationFile, LiesInTheInstallDirectoryBesideTheLibrary) {
    const struct {
        const char* module;
        const char* expected;
    } cases[] = {
        {"/usr/lib/libkeldor.so", "/usr/lib/install/installation.ini"},
        {"/a/", "/a/install/installation.ini"},
        {"/libkeldor.so", ""},  // only the leading slash: no directory
        {"libkeldor.so", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const ubxc::string module(c.module, alloc());
        EXPECT_EQ(text(installationFileName(module, alloc())), c.expected) << c.module;
    }
}

TEST(ReadHostname, TakesTheFirstLineThatBeginsWithTheKey) {
    const std::string longLine(1500, 'x');
    const struct {
        std::string content;
        const char* expected;  // "<unchanged>" when the name stays as it was
    } cases[] = {
        {"Hostname=vhost1\n", "vhost1"},
        {"[General]\nHostname=vhost1\nHostname=vhost2\n", "vhost1"},
        {" Hostname=skipped\nHostname=used\n", "used"},
        {"Hostname=\n", ""},
        {"Hostname= blank \r\n", " blank \r"},
        {"Hostname=vhost1", "<unchanged>"},            // last line without a newline
        {"hostname=lower\n", "<unchanged>"},
        {"", "<unchanged>"},
        {"Hostname=" + longLine + "\nHostname=later\n", "<unchanged>"},  // longer than the buffer
        // The rest of a long line is no line of its own.
        {"C=" + std::string(1021, 'y') + "Hostname=hidden\nHostname=real\n", "real"},
    };
    for (const auto& c : cases) {
        FILE* f = ::fmemopen(const_cast<char*>(c.content.data()), c.content.size() + (c.content.empty() ? 1 : 0), "r");
        ASSERT_NE(f, nullptr);
        ubxc::string name("<unchanged>", alloc());
        readHostname(f, name);
        std::fclose(f);
        EXPECT_EQ(text(name), c.expected) << c.content.substr(0, 40);
    }
}

TEST(VirtualHost, IsReadFromTheInstallationFileBesideTheLibrary) {
    keldor::test::ScratchDirectory dir("keldor-identity-");
    const std::string library = dir.path("libkeldor.so");
    ubxc::string name(alloc());
    readVirtualHost(ubxc::string(library.c_str(), alloc()), name);
    EXPECT_EQ(text(name), "") << "no installation file";

    ASSERT_EQ(::mkdir(dir.path("install").c_str(), 0700), 0);
    FILE* f = std::fopen(dir.path("install/installation.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[Installation]\nHostname=vhost1\n", f);
    std::fclose(f);
    readVirtualHost(ubxc::string(library.c_str(), alloc()), name);
    EXPECT_EQ(text(name), "vhost1");
}

TEST(VirtualHost, IsEmptyWithoutAnInstallationFileBesideTheProgram) {
    EXPECT_STREQ(GetClientRuntime(nullptr, 0)->getVirtualHostName(), "");
}

} // namespace
} // namespace KELDOR
