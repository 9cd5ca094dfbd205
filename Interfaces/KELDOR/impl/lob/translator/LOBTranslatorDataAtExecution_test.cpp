// LOB parameters given as data at execution in every host encoding the
// pieces can have: the first piece cut at the end of the execute request,
// the rest and later pieces in write-LOB requests. The data of all parts,
// decoded by the test server's codec, must be the value that Python's
// codecs make of the pieces (CESU-8 for text, the bytes for binary).
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace keldor::test::translator_tests;

// A write-LOB request part over its own buffer with `room` data bytes.
class WriteLOBRequestBuffer {
public:
    explicit WriteLOBRequestBuffer(unsigned room) : m_bytes(16 + room) {
        part = WriteLOBRequestPart(Part(reinterpret_cast<RawPart*>(m_bytes.data())));
        part.Init(PartKind_WriteLOBRequest, 0, 16 + room);
    }
    Bytes data() const { return Bytes(m_bytes.begin() + 16, m_bytes.begin() + 16 + part.getBufferLength()); }
    WriteLOBRequestPart part;

private:
    Bytes m_bytes;
};

struct PieceCase {
    const char* name;
    KELDOR_HostType hosttype;
    unsigned char column;      // wire type of the parameter
    const char* pythonCodec;   // how Python encodes the host pieces; null for bytes
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

// Three pieces: the first one longer than the execute request's room, with
// characters of one, two, three and four UTF-8 bytes (Latin-1 only for
// ASCII host data); the last one spread over two write-LOB requests.
const char* const kPieces[] = {"'Gr\\u00fc\\u00dfe \\u20ac \\U0001F600 aus K\\u00f6ln'", "' am Rhein'",
                               "'; ' + '\\u00e9t\\u00e9 \\U0001F30D ' * 6"};
const char* const kLatinPieces[] = {"'Gr\\u00fc\\u00dfe aus K\\u00f6ln'", "' am Rhein'", "'; ' + '\\u00e9t\\u00e9 ' * 8"};

class LOBDataAtExecution : public ::testing::TestWithParam<PieceCase> {
protected:
    Bytes hostBytes(const char* piece) const {
        const char* codec = GetParam().pythonCodec != nullptr ? GetParam().pythonCodec : "utf-8";
        return keldor::test::wireBytes("(" + std::string(piece) + ").encode('" + codec + "')");
    }
    const char* const* pieces() const {
        return GetParam().hosttype == KELDOR_HOSTTYPE_ASCII || GetParam().hosttype == KELDOR_HOSTTYPE_ASCII_CLOB
                   ? kLatinPieces
                   : kPieces;
    }

    TranslatorTestBed bed;
};

TEST_P(LOBDataAtExecution, PiecesArriveWholeThroughTheExecuteAndWriteLOBRequests) {
    const PieceCase& c = GetParam();
    LOBTranslator t(1, 1, keldor::test::parameterDescription(c.column), bed.statement);
    KELDOR_Length indicator = KELDOR_IND_DATA_AT_EXEC;
    Parameter parameter(c.hosttype, false, nullptr, &indicator, 0);

    // The execute request: the descriptor, then 9 bytes of room for data.
    ParametersBuffer execute(10 + 9);
    bool full = false;
    std::unique_ptr<WriteLOB, std::function<void(WriteLOB*)>> w(
        t.createWriteLOB(execute.part, parameter, bed.statement, bed.error(), 0, 0, full, false),
        [this](WriteLOB* p) {
            p->~WriteLOB();
            bed.connection.allocator().deallocate(p);
        });
    ASSERT_NE(w, nullptr) << bed.errorText();
    ASSERT_EQ(execute.part.commitCurrentRow(), PI_OK);
    // The statement's first transfer finds the value given at execution.
    ASSERT_EQ(w->transferStream(execute.part, bed.statement, true, true, false), KELDOR_NEED_DATA);

    const Bytes first = hostBytes(pieces()[0]);
    KELDOR_Length length = KELDOR_Length(first.size()), offset = -1;
    bool nullordefault = false, integral = false;
    ASSERT_EQ(t.putData(execute.part, const_cast<unsigned char*>(first.data()), &length, parameter, offset,
                        nullordefault, integral, bed.statement, Parameter::DEFAULT_SCALE, w.get(), true),
              KELDOR_DATA_TRUNC)
        << bed.errorText();
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, KELDOR_Length(first.size()));
    // The data the execute request carries, as its descriptor says.
    const Bytes executed = execute.committed();
    ASSERT_GE(executed.size(), 10u);
    std::uint32_t included = 0, position = 0;
    std::memcpy(&included, executed.data() + 2, 4);
    std::memcpy(&position, executed.data() + 6, 4);
    EXPECT_EQ(executed[1], 2);  // data included, not the last
    ASSERT_EQ(position + included, executed.size());
    Bytes collected(executed.begin() + position, executed.end());

    // The server answered with the locator: the rest goes in write-LOB requests.
    KELDOR::LocatorID located = w->getLocatorID();
    located.m_locatorid[0] = 0x4C;
    w->continueInWriteLOB(located);
    std::vector<Bytes> requests;
    WriteLOBRequestBuffer rest(200);
    ASSERT_EQ(w->transferStream(rest.part, bed.statement, false, false, nullptr), KELDOR_OK) << bed.errorText();
    const Bytes second = hostBytes(pieces()[1]);
    length = KELDOR_Length(second.size());
    offset = -1;
    EXPECT_EQ(t.putData(rest.part, const_cast<unsigned char*>(second.data()), &length, parameter, offset,
                        bed.statement, w.get()),
              KELDOR_OK)
        << bed.errorText();
    EXPECT_EQ(offset, KELDOR_Length(second.size()));
    requests.push_back(rest.data());

    const Bytes third = hostBytes(pieces()[2]);
    // Each request starts an entry of its own, as the statement asks.
    w->forgetFieldOffsets();
    WriteLOBRequestBuffer small(21 + 24);
    length = KELDOR_Length(third.size());
    offset = -1;
    EXPECT_EQ(t.putData(small.part, const_cast<unsigned char*>(third.data()), &length, parameter, offset,
                        bed.statement, w.get()),
              KELDOR_DATA_TRUNC)
        << bed.errorText();
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, KELDOR_Length(third.size()));
    requests.push_back(small.data());
    w->forgetFieldOffsets();
    WriteLOBRequestBuffer last(400);
    EXPECT_EQ(w->transferStream(last.part, bed.statement, false, false, nullptr), KELDOR_OK) << bed.errorText();
    // The application ends the data.
    EXPECT_EQ(w->setLastDataForLOBWrite(last.part), KELDOR_OK);
    requests.push_back(last.data());

    // Every write-LOB entry names the locator; their data follow the
    // execute request's in order, the last one marked as the last data.
    std::string program = "entries = []\n";
    for (const Bytes& r : requests)
        program += "entries += wire.decode_write_lob_requests(bytes.fromhex('" + keldor::test::toHex(r) + "'), 1)\n";
    const std::string text = std::string(pieces()[0]) + " + " + pieces()[1] + " + " + pieces()[2];
    const std::string expected =
        c.pythonCodec == nullptr
            ? "(" + text + ").encode('utf-8')"
            : "b''.join(chr(u).encode('utf-8', 'surrogatepass') for u in struct.unpack('>%dH' % (len((" + text +
                  ").encode('utf-16-be')) // 2), (" + text + ").encode('utf-16-be')))";
    program += "ok = all(e[0][:1] == b'L' for e in entries) and [e[1] & 4 for e in entries] == [0, 0, 4]\n"
               "got = bytes.fromhex('" + keldor::test::toHex(collected) + "') + b''.join(e[3] for e in entries)\n"
               "print(ok, got == " + expected + ")";
    EXPECT_EQ(keldor::test::runPython("import sys, struct\nsys.path.insert(0, '" +
                                      std::string(keldor::test::sourceDir()) + "/tests/server')\nimport wire\n" +
                                      program),
              "True True\n");
}

// Binary pieces are the UTF-8 bytes of the texts, sent unchanged.
INSTANTIATE_TEST_SUITE_P(
    EveryPieceEncoding, LOBDataAtExecution,
    ::testing::Values(PieceCase{"binary", KELDOR_HOSTTYPE_BINARY, TypeCode_BLOB, nullptr},
                      PieceCase{"blob", KELDOR_HOSTTYPE_BLOB, TypeCode_LOCATOR, nullptr},
                      PieceCase{"ascii", KELDOR_HOSTTYPE_ASCII, TypeCode_CLOB, "latin-1"},
                      PieceCase{"ascii_clob", KELDOR_HOSTTYPE_ASCII_CLOB, TypeCode_CLOB, "latin-1"},
                      PieceCase{"utf8", KELDOR_HOSTTYPE_UTF8, TypeCode_NCLOB, "utf-8"},
                      PieceCase{"utf8_clob", KELDOR_HOSTTYPE_UTF8_CLOB, TypeCode_NCLOB, "utf-8"},
                      PieceCase{"ucs2", KELDOR_HOSTTYPE_UCS2, TypeCode_NCLOB, "utf-16-be"},
                      PieceCase{"ucs2_clob", KELDOR_HOSTTYPE_UCS2_CLOB, TypeCode_NCLOB, "utf-16-be"},
                      PieceCase{"ucs2_swapped", KELDOR_HOSTTYPE_UCS2_SWAPPED, TypeCode_TEXT, "utf-16-le"},
                      PieceCase{"ucs2_swapped_clob", KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, TypeCode_NCLOB,
                                "utf-16-le"}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// No data-at-execution path sends UCS-4 pieces; the little-endian append
// works when called, the big-endian one into a write-LOB request keeps the
// base's refusal.
TEST(LOBUCS4Pieces, LittleEndianAppendsAreSentBigEndianOnesRefused) {
    TranslatorTestBed bed;
    LOBTranslator t(2, 2, keldor::test::parameterDescription(TypeCode_NCLOB), bed.statement);
    const Bytes piece = keldor::test::wireBytes("'\\u00e9\\U0001F600z'.encode('utf-32-le')");
    KELDOR_Length length = KELDOR_Length(piece.size()), offset = -1;
    WriteLOB w(2, 1, TypeCode_NCLOB, KELDOR_HOSTTYPE_UCS4_LE, nullptr, 0, &length, false, bed.statement, false);
    KELDOR::LocatorID located = w.getLocatorID();
    located.m_locatorid[0] = 0x4C;
    w.continueInWriteLOB(located);
    WriteLOBRequestBuffer request(100);
    EXPECT_EQ(t.appendUCS4LEInput(request.part, bed.statement, piece.data(), &length, 0, false, offset, &w),
              KELDOR_OK)
        << bed.errorText();
    EXPECT_EQ(offset, KELDOR_Length(piece.size()));
    EXPECT_EQ(keldor::test::wirePeer("wire.decode_write_lob_requests(data, 1)[0][3] == "
                                     "'\\u00e9'.encode() + '\\ud83d'.encode('utf-8', 'surrogatepass') + "
                                     "'\\ude00'.encode('utf-8', 'surrogatepass') + b'z'",
                                     request.data()),
              "true");

    WriteLOBRequestBuffer other(100);
    offset = -1;
    EXPECT_EQ(t.appendUCS4BEInput(other.part, bed.statement, piece.data(), &length, 0, false, offset, &w),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
    EXPECT_EQ(offset, -1);
}

} // namespace

// A LOB value given at execution may come without an address: neither a LOB
// handle nor binary data read as a LOB descriptor is then read or filled at
// address 0.
TEST(LOBDataAtExecutionWithoutAddress, NothingIsReadOrFilledThere) {
    using namespace Communication::Protocol;
    const struct {
        const char* what;
        KELDOR_HostType hosttype;
        bool binaryAsLOB;
    } cases[] = {{"BLOB handle", KELDOR_HOSTTYPE_BLOB, false},
                 {"BINARY read as a LOB descriptor", KELDOR_HOSTTYPE_BINARY, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keldor::test::TranslatorTestBed bed;
        KELDOR::Conversion::LOBTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_BLOB), bed.statement);
        keldor::test::ParametersBuffer buffer(256);
        KELDOR_Length indicator = KELDOR_IND_DATA_AT_EXEC;
        KELDOR::Parameter p(c.hosttype, false, nullptr, &indicator, 0);
        EXPECT_EQ(t.translateInput(buffer.part, p, bed.statement, 0, 0, KELDOR::Parameter::DEFAULT_SCALE,
                                   c.binaryAsLOB),
                  KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10305);
        EXPECT_EQ(buffer.row(), std::vector<unsigned char>{});
    }
}
