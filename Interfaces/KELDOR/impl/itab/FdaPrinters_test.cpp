// Trace forms of the bulk transfer structures.
#include "Interfaces/KELDOR/impl/itab/FdaPrinters.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ubx/iomanip.hpp"
#include "ubx/ostream.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace {

using namespace KELDOR;

using keldor::test::alloc;

// Prints each structure into a string stream and compares the complete text, so a changed label,
// separator or line break fails a test. Values printed on the same stream after a structure show
// which formatting it leaves behind.
template <class T>
std::string print(const T& value) {
    ubxc::basic_ostringstream<char> s(alloc());
    s << value;
    return s.c_str();
}

// Builds the expected form of a traced pointer at run time, because addresses differ from run to
// run.
std::string bracketed(const void* p) {
    std::string text("[");
    text += print(p);
    text += "]";
    return text;
}

TEST(FdaPrinters, TableDescriptorLeavesTheStreamDecimal) {
    FdaItabDescriptor_v0_0 table{};
    table.lsize = 40;
    table.bsize = 24;
    table.initial_bref = 255;
    table.initial_sref = 0x1000;
    table.initial_xsref = 0;
    table.fcnt = 12;
    ubxc::basic_ostringstream<char> s(alloc());
    // Starting in hex shows that lsize and bsize follow the caller's base (40 appears as 28, 24 as
    // 18), while the closing 255 proves the stream was switched to decimal.
    s << ubxc::hex << table << " " << 255;
    EXPECT_STREQ(s.c_str(),
                 "ITAB(lsize=28, bsize=18, initial_bref=0xff, initial_sref=0x1000, initial_xsref=0x0, fcnt=12) 255");
    EXPECT_EQ(print(table),
              "ITAB(lsize=40, bsize=24, initial_bref=0xff, initial_sref=0x1000, initial_xsref=0x0, fcnt=12)");
}

TEST(FdaPrinters, ParameterDataOfReadsAndModifications) {
    unsigned char memory[8] = {};
    FdaShmDescriptor_v0_0 shm{};
    shm.shmId = -7;
    shm.shmPtr = memory;
    shm.shmOffset = 64;
    shm.shmSize = 4096;
    shm.shmInstanceId = 9;
    std::string expected("FDA VERSION: 0.1\nSHM_DESC(shmId=-7, shmPtr=");
    expected += bracketed(memory);
    expected += ", shmOffset=64, shmSize=4096, shmInstanceId=9)\n";
    // The null second member does not appear in the expected text.
    ExecuteReadParamData_v0_0 read{{0, 1}, nullptr, &shm};
    ExecuteModifyParamData_v0_0 modify{{0, 1}, nullptr, &shm};
    EXPECT_EQ(print(read), expected);
    EXPECT_EQ(print(modify), expected);
    read.shm_descr = nullptr;
    EXPECT_EQ(print(read), "FDA VERSION: 0.1\nSHM_DESC(null)\n");
}

// Only its address is printed; the tests never call it.
KELDOR_Retcode writeChunk(int32_t, KELDOR_QUIB_ITAB*, char*, uint64_t) { return KELDOR_OK; }

TEST(FdaPrinters, TableParameterAndTextualBooleansAfterIt) {
    KELDOR_ItabDescriptor table{};
    KELDOR_ShmDescriptor shm{};
    int user = 0;
    KELDOR_QUIB_ITAB itab{};
    itab.major = 0;
    itab.minor = -1;
    itab.itabDescriptor = &table;
    itab.memoryDescriptor = &shm;
    itab.userData = &user;
    itab.tableComplete = true;
    itab.callback.writeChunk = writeChunk;
    ubxc::basic_ostringstream<char> s(alloc());
    // The trailing false comes out as a word because the structure's boolean setting persists. In
    // hex, minor shows its bit pattern, so -1 becomes ffff.
    s << itab << false << ubxc::hex << itab.minor;
    std::string expected("QUIB ITAB:\n  MAJOR: 0\n  MINOR: -1\n  DESCRIPTOR: ");
    expected += bracketed(&table);
    expected += "\n  MEMORY: ";
    expected += bracketed(&shm);
    expected += "\n  USERDATA: ";
    expected += bracketed(&user);
    expected += "\n  TABLECOMPLETE: true\n  CALLBACK: ";
    expected += bracketed(reinterpret_cast<const void*>(writeChunk));
    expected += "\nfalseffff";
    EXPECT_EQ(std::string(s.c_str()), expected);
}

} // namespace
