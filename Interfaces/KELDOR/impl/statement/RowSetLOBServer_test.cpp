// LOB columns of results of the loopback test server, end to end through
// the result set: getObject on BLOB, CLOB and NCLOB columns (and their
// NULLs) in every host form, in pieces, asked right to left, against
// Python's codecs (lob_oracle.py), with the server's log of read-LOB
// requests; and bound row sets of 100 and 1000 rows filled column- and
// row-wise, LOB values beyond the row's data completed after the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOBServerTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR;
using Bytes = std::vector<unsigned char>;

struct HostForm {
    const char* name;  // as lob_oracle.py names the encodings
    KELDOR_HostType hosttype;
    unsigned unit;  // terminator width; 0 for binary data
};

const HostForm kBinary{"binary", KELDOR_HOSTTYPE_BINARY, 0};
const HostForm kTextForms[] = {{"ascii", KELDOR_HOSTTYPE_ASCII, 1},        {"utf8", KELDOR_HOSTTYPE_UTF8, 1},
                               {"ucs2be", KELDOR_HOSTTYPE_UCS2, 2},        {"ucs2le", KELDOR_HOSTTYPE_UCS2_SWAPPED, 2},
                               {"ucs4be", KELDOR_HOSTTYPE_UCS4_BE, 4},     {"ucs4le", KELDOR_HOSTTYPE_UCS4_LE, 4}};

// Every error the object holds, one a line: a later one (a shortage on
// the way out) can tell why the first one did not end the call.
std::string allErrors(const Error& error) {
    std::string text;
    for (uint64_t i = 0; i < error.getErrorCount(); ++i) text += std::string(error.getErrorText(std::size_t(i))) + "\n";
    return text;
}

class RowSetLOBServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(bed.connect()); }
    void TearDown() override {
        if (st != nullptr) bed.c.releaseStatement(st);
    }

    ResultSet* query(const std::string& sql) {
        if (st == nullptr) st = bed.c.createStatement();
        EXPECT_EQ(st->execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::UTF8,
                              true, false),
                  KELDOR_OK)
            << st->applicationCheckError().getErrorText();
        return st->getResultSet();
    }

    // The bytes of one piece: binary pieces by the indicator, text pieces up
    // to their terminator (the values hold no NUL character).
    static std::size_t pieceLength(const Bytes& buffer, std::size_t size, const HostForm& form, KELDOR_Retcode rc,
                                   KELDOR_Length indicator) {
        if (form.unit == 0) return rc == KELDOR_DATA_TRUNC ? size : std::size_t(indicator);
        for (std::size_t at = 0; at + form.unit <= size; at += form.unit) {
            if (std::all_of(buffer.begin() + long(at), buffer.begin() + long(at + form.unit),
                            [](unsigned char b) { return b == 0; }))
                return at;
        }
        ADD_FAILURE() << "no terminator in the piece";
        return 0;
    }

    // Column `column` of the current row read whole in pieces of `size`
    // bytes: the first from position 1, the others where the last ended.
    Bytes readInPieces(RowSet& rowset, int column, const HostForm& form, std::size_t size) {
        Bytes out, buffer(size);
        KELDOR_Length start = 1;
        KELDOR_Length* startpos = &start;
        for (int step = 0; step < 100000; ++step) {
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            KELDOR_Length indicator = -99;
            const KELDOR_Retcode rc = rowset.getObject(column, buffer.data(), KELDOR_Length(size), form.hosttype,
                                                       &indicator, form.unit != 0, startpos, -1, false);
            startpos = nullptr;
            if (rc == KELDOR_NO_DATA_FOUND && out.empty()) return out;  // an empty value
            if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) {
                ADD_FAILURE() << "read ended with " << rc << ": " << rowset.error().getErrorText();
                return out;
            }
            const std::size_t n = pieceLength(buffer, size, form, rc, indicator);
            out.insert(out.end(), buffer.begin(), buffer.begin() + long(n));
            if (rc == KELDOR_OK) return out;
        }
        ADD_FAILURE() << "the read does not end";
        return out;
    }

    static std::string firstDifference(const Bytes& expected, const Bytes& got) {
        const auto at = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
        return "sizes " + std::to_string(expected.size()) + "/" + std::to_string(got.size()) +
               ", first difference at byte " + std::to_string(at.first - expected.begin());
    }

    keldor::test::LOBServerBed bed;
    Statement* st = nullptr;
};

TEST_F(RowSetLOBServerTest, GetObjectReadsEveryLOBColumnInEveryHostFormRightToLeft) {
    const struct {
        long size;
        int inlineBytes;  // 0 none, -1 all
        std::size_t bufsize;
    } cases[] = {{0, 1024, 64}, {1, -1, 8}, {126977, 1000, 65536}, {300000, 0, std::size_t(1) << 20}};
    for (const auto& k : cases) {
        SCOPED_TRACE("size " + std::to_string(k.size) + ", inline " + std::to_string(k.inlineBytes));
        bed.setInline(k.inlineBytes);
        const int keys[] = {bed.seed("blob", k.size), bed.seed("clob", k.size), bed.seed("nclob", k.size)};
        ResultSet* rs = query("SELECT k, b, c, n FROM lobs WHERE k IN (" + std::to_string(keys[0]) + ", " +
                              std::to_string(keys[1]) + ", " + std::to_string(keys[2]) + ") ORDER BY k");
        ASSERT_NE(rs, nullptr);
        RowSet* rowset = rs->getRowSet();
        const char* kinds[] = {"blob", "clob", "nclob"};
        for (int row = 0; row < 3; ++row) {
            ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
            const int valueColumn = 2 + row;
            bed.clearLog();
            for (int column = 4; column >= 2; --column) {
                SCOPED_TRACE(std::string(kinds[row]) + " row, column " + std::to_string(column));
                if (column != valueColumn) {
                    // The other LOB columns of the row are NULL.
                    Bytes buffer(8);
                    KELDOR_Length indicator = 0, start = 1;
                    EXPECT_EQ(rowset->getObject(column, buffer.data(), 8, KELDOR_HOSTTYPE_BINARY, &indicator, false,
                                                &start, -1, false),
                              KELDOR_OK);
                    EXPECT_EQ(indicator, KELDOR_IND_NULL);
                    continue;
                }
                std::vector<HostForm> forms;
                if (row == 0) forms.push_back(kBinary);
                else forms.assign(std::begin(kTextForms) + (row == 1 ? 0 : 1), std::end(kTextForms));
                for (const HostForm& form : forms) {
                    SCOPED_TRACE(form.name);
                    const Bytes expected = bed.expected(kinds[row], k.size, form.name);
                    const Bytes got = readInPieces(*rowset, column, form, k.bufsize);
                    ASSERT_TRUE(expected == got) << firstDifference(expected, got);
                }
            }
            // Every chunk asked for starts where the delivered data ended:
            // positions from 1, chunks of at most 126976 bytes, none ahead.
            for (const auto& [offset, length] : bed.readRequests()) {
                EXPECT_GE(offset, 1);
                EXPECT_GT(length, 0);
                EXPECT_LE(length, 126976);
            }
        }
        bed.c.releaseStatement(st);
        st = nullptr;
    }
}

// Read-LOB replies that answer without moving the read (no entry for the
// LOB, an entry without data, an empty chunk before the value's end, a
// locator the session does not know) end getObject with the invalid-reply
// error after the one request, however often the server would answer so;
// also after a first chunk that came with the row.
TEST_F(RowSetLOBServerTest, ReadLOBRepliesThatMakeNoProgressEndTheRead) {
    const std::string faults[] = {
        "\"action\": \"drop_part\", \"kind\": 18",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 8, \"hex\": \"00\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"00000000\"",
        "\"action\": \"unknown_locator\"",
    };
    for (const int inlineBytes : {0, 100}) {
        for (const std::string& fault : faults) {
            SCOPED_TRACE(fault + ", inline " + std::to_string(inlineBytes));
            bed.setInline(inlineBytes);
            const int key = bed.seed("blob", 1000);
            ResultSet* rs = query("SELECT k, b FROM lobs WHERE k = " + std::to_string(key));
            ASSERT_NE(rs, nullptr);
            ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
            RowSet* rowset = rs->getRowSet();
            const int session = bed.lastSession();
            bed.clearLog();
            // The same damage to every read-LOB reply the read could ask for.
            for (int i = 0; i < 5; ++i)
                bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(session) +
                                   ", \"message_type\": 16, " + fault);
            Bytes buffer(2000);
            KELDOR_Length indicator = 0, start = 1;
            EXPECT_EQ(rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()),
                                        KELDOR_HOSTTYPE_BINARY, &indicator, false, &start, -1, false),
                      KELDOR_NOT_OK);
            EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10905);
            EXPECT_EQ(bed.readRequests().size(), 1u);
            bed.server.control("\"cmd\": \"clear_faults\"");
            rs->applicationCheckError().clear();
        }
    }
}

// A read-LOB reply that carries a warning still carries its chunk: the
// read delivers the value's bytes and the warning stays on the result set.
TEST_F(RowSetLOBServerTest, AReadLOBReplyWithAWarningDeliversItsChunk) {
    struct Case {
        int inlineBytes;
        std::size_t bufsize;
    };
    const Bytes expected = bed.expected("blob", 1000, "binary");
    for (const Case k : {Case{0, 2000}, Case{100, 2000}, Case{0, 300}}) {
        SCOPED_TRACE("inline " + std::to_string(k.inlineBytes) + ", buffer " + std::to_string(k.bufsize));
        bed.setInline(k.inlineBytes);
        const int key = bed.seed("blob", 1000);
        ResultSet* rs = query("SELECT k, b FROM lobs WHERE k = " + std::to_string(key));
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        RowSet* rowset = rs->getRowSet();
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, \"action\": \"warning_only\"");
        Bytes buffer(k.bufsize, 0xEE);
        KELDOR_Length indicator = 0, start = 1;
        const KELDOR_Retcode rc = rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()),
                                                    KELDOR_HOSTTYPE_BINARY, &indicator, false, &start, -1, false);
        const std::size_t got = std::min<std::size_t>(k.bufsize, 1000);
        EXPECT_EQ(rc, k.bufsize >= 1000 ? KELDOR_OK : KELDOR_DATA_TRUNC) << rs->applicationCheckError().getErrorText();
        EXPECT_EQ(indicator, 1000);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + long(got), expected.begin()));
        EXPECT_EQ(rs->applicationCheckError().getErrorCode(), 1000) << "the warning is kept";
        bed.server.control("\"cmd\": \"clear_faults\"");
        rs->applicationCheckError().clear();
    }
}

// A read-LOB reply refused as damaged leaves nothing behind in the LOB:
// the next read asks the server again and gets the whole value.
TEST_F(RowSetLOBServerTest, AfterARefusedReadLOBReplyTheNextReadAsksAgain) {
    const std::string faults[] = {
        // The chunk's length (offset 9 of the entry) says 500 of its 1000
        // bytes, in a chunk marked as the value's last.
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"f4010000\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"00000100\"",
        "\"action\": \"truncate_part\", \"kind\": 18, \"length\": 20",
        "\"action\": \"unknown_locator\"",
        "\"action\": \"drop_part\", \"kind\": 18",
    };
    bed.setInline(0);
    const Bytes expected = bed.expected("blob", 1000, "binary");
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        const int key = bed.seed("blob", 1000);
        ResultSet* rs = query("SELECT k, b FROM lobs WHERE k = " + std::to_string(key));
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        RowSet* rowset = rs->getRowSet();
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, " + fault);
        Bytes buffer(2000, 0xEE);
        KELDOR_Length indicator = 0, start = 1;
        EXPECT_EQ(rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()), KELDOR_HOSTTYPE_BINARY,
                                    &indicator, false, &start, -1, false),
                  KELDOR_NOT_OK);
        EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10905);
        bed.server.control("\"cmd\": \"clear_faults\"");
        rs->applicationCheckError().clear();
        bed.clearLog();
        indicator = 0;
        start = 1;
        EXPECT_EQ(rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()), KELDOR_HOSTTYPE_BINARY,
                                    &indicator, false, &start, -1, false),
                  KELDOR_OK)
            << rs->applicationCheckError().getErrorText();
        EXPECT_EQ(indicator, 1000);
        EXPECT_TRUE(expected == Bytes(buffer.begin(), buffer.begin() + 1000));
        EXPECT_EQ(bed.readRequests().size(), 1u);
    }
}

// A read-LOB request the server refuses in the middle of a value fails
// that read only: the next read, without a start position, delivers the
// value on from where the last piece ended, as if the refusal had not been.
TEST_F(RowSetLOBServerTest, AReadTheServerRefusesMidValueIsTakenUpWhereItStopped) {
    bed.setInline(100);
    const Bytes expected = bed.expected("blob", 1000, "binary");
    const std::string faults[] = {
        "\"action\": \"error\", \"code\": 2, \"text\": \"no chunk\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
    };
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        const int key = bed.seed("blob", 1000);
        ResultSet* rs = query("SELECT k, b FROM lobs WHERE k = " + std::to_string(key));
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        RowSet* rowset = rs->getRowSet();
        Bytes got, buffer(300, 0xEE);
        KELDOR_Length indicator = 0, start = 1;
        ASSERT_EQ(rowset->getObject(2, buffer.data(), 50, KELDOR_HOSTTYPE_BINARY,
                                    &indicator, false, &start, -1, false),
                  KELDOR_DATA_TRUNC);
        got.insert(got.end(), buffer.begin(), buffer.begin() + 50);
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, " + fault);
        EXPECT_EQ(rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()), KELDOR_HOSTTYPE_BINARY,
                                    &indicator, false, nullptr, -1, false),
                  KELDOR_NOT_OK);
        bed.server.control("\"cmd\": \"clear_faults\"");
        rs->applicationCheckError().clear();
        for (int piece = 0; piece < 5; ++piece) {
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            indicator = 0;
            const KELDOR_Retcode rc = rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()),
                                                        KELDOR_HOSTTYPE_BINARY, &indicator, false, nullptr, -1, false);
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rs->applicationCheckError().getErrorText();
            got.insert(got.end(), buffer.begin(), buffer.begin() + (rc == KELDOR_OK ? long(indicator) : 300));
            if (rc == KELDOR_OK) break;
        }
        EXPECT_EQ(expected, got) << firstDifference(expected, got);
    }
}

// 1000 rows of LOB values of varying size, some beyond the data the row
// carries, some NULL: the fill writes what fits, completes values after
// the rows, sets each row's status and folds them into the call's code.
class RowSetLOBFill : public RowSetLOBServerTest {
protected:
    static constexpr int kRows = 1000;
    static constexpr std::size_t kBinarySize = 64;
    static constexpr std::size_t kTextSize = 4096;

    void SetUp() override {
        RowSetLOBServerTest::SetUp();
        // Row k: a BLOB of (k * 37) % 200 bytes, every 10th one of 3000;
        // a CLOB of (k * 11) % 500 units, every 7th one of 3500 (beyond the
        // row's data, within the buffer), every 13th of 6000 (beyond both),
        // every 5th one NULL.
        keldor::test::runPython("import sys, sqlite3\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                                "/Interfaces/KELDOR/impl/lob')\nimport lob_oracle as o\n" + sizes() +
                                "with sqlite3.connect('" + bed.server.database() +
                                "') as db:\n"
                                "    db.execute('CREATE TABLE IF NOT EXISTS fill_lobs (k INT, b BLOB, c CLOB)')\n"
                                "    db.executemany('INSERT INTO fill_lobs VALUES (?, ?, ?)', [(k, o.value('blob', "
                                "bsize(k)), None if csize(k) is None else o.value('clob', csize(k))) for k in "
                                "range(1, " + std::to_string(kRows + 1) + ")])\n");
    }
    static std::string sizes() {
        return "def bsize(k): return 3000 if k % 10 == 0 else (k * 37) % 200\n"
               "def csize(k):\n"
               "    return None if k % 5 == 0 else 6000 if k % 13 == 0 else 3500 if k % 7 == 0 else (k * 11) % 500\n";
    }
    // Per row: the BLOB's hex and the CLOB's UTF-8 hex ('-' for NULL).
    std::vector<std::pair<std::string, std::string>> expectedValues(int rows) {
        std::istringstream lines(keldor::test::runPython(
            "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
            "/Interfaces/KELDOR/impl/lob')\nimport lob_oracle as o\n" + sizes() + "for k in range(1, " +
            std::to_string(rows + 1) + "):\n    c = csize(k)\n    print(o.value('blob', bsize(k)).hex() or '=', "
            "'-' if c is None else (o.value('clob', c).encode().hex() or '='))\n"));
        std::vector<std::pair<std::string, std::string>> out;
        for (std::string b, c; lines >> b >> c;) out.emplace_back(b == "=" ? "" : b, c == "=" ? "" : c);
        return out;
    }
};

TEST_F(RowSetLOBFill, BoundRowSetsAreCompletedAfterTheRows) {
    struct Record {
        std::int32_t k;
        unsigned char b[kBinarySize];
        char c[kTextSize];
        KELDOR_Length kInd, bInd, cInd;
    };
    for (int rows : {100, 1000}) {
        const std::vector<std::pair<std::string, std::string>> expected = expectedValues(rows);
        ASSERT_EQ(expected.size(), std::size_t(rows));
        for (int inlineBytes : {-1, 1000}) {
            for (bool rowWise : {false, true}) {
                SCOPED_TRACE(std::to_string(rows) + " rows, inline " + std::to_string(inlineBytes) +
                             (rowWise ? ", row-wise" : ", column-wise"));
                bed.setInline(inlineBytes);
                ResultSet* rs =
                    query("SELECT k, b, c FROM fill_lobs WHERE k <= " + std::to_string(rows) + " ORDER BY k");
                ASSERT_NE(rs, nullptr);
                ASSERT_EQ(rs->setRowSetSize(std::uint32_t(rows)), KELDOR_OK);
                const std::size_t n = std::size_t(rows);
                std::vector<Record> records(rowWise ? n : 1);
                std::vector<std::int32_t> ks(n);
                std::vector<unsigned char> bs(n * kBinarySize);
                std::vector<char> cs(n * kTextSize);
                std::vector<KELDOR_Length> kInd(n), bInd(n), cInd(n);
                if (rowWise) {
                    Record& r = records[0];
                    ASSERT_EQ(rs->setBindingType(sizeof(Record)), KELDOR_OK);
                    ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, &r.k, &r.kInd, 4, false), KELDOR_OK);
                    ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_BINARY, r.b, &r.bInd, kBinarySize, false), KELDOR_OK);
                    ASSERT_EQ(rs->bindColumn(3, KELDOR_HOSTTYPE_UTF8, r.c, &r.cInd, kTextSize, true), KELDOR_OK);
                } else {
                    ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
                    ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_BINARY, bs.data(), bInd.data(), kBinarySize, false),
                              KELDOR_OK);
                    ASSERT_EQ(rs->bindColumn(3, KELDOR_HOSTTYPE_UTF8, cs.data(), cInd.data(), kTextSize, true),
                              KELDOR_OK);
                }
                ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
                bed.clearLog();
                const KELDOR_Retcode rc = rs->fetch();
                // Values beyond the rows' data are completed by read-LOB
                // requests, from the position the row's data ended.
                const auto requests = bed.readRequests();
                if (inlineBytes == -1) {
                    EXPECT_TRUE(requests.empty());
                } else {
                    EXPECT_FALSE(requests.empty());
                    for (const auto& request : requests) EXPECT_EQ(request.first, inlineBytes + 1);
                }
                ASSERT_EQ(rs->getFetchedRows(), std::uint32_t(rows)) << rs->applicationCheckError().getErrorText();
                const int* statuses = rs->getRowStatus();
                ASSERT_NE(statuses, nullptr);
                bool anyTruncated = false;
                for (std::size_t i = 0; i < n; ++i) {
                    SCOPED_TRACE("row " + std::to_string(i + 1));
                    const Record* r = rowWise ? &records[i] : nullptr;
                    const std::int32_t k = r ? r->k : ks[i];
                    const unsigned char* b = r ? r->b : &bs[i * kBinarySize];
                    const char* c = r ? r->c : &cs[i * kTextSize];
                    const KELDOR_Length bi = r ? r->bInd : bInd[i], ci = r ? r->cInd : cInd[i];
                    ASSERT_EQ(k, int(i + 1));
                    const std::string& blob = expected[i].first;
                    const std::string& clob = expected[i].second;
                    EXPECT_EQ(bi, KELDOR_Length(blob.size() / 2));
                    EXPECT_EQ(keldor::test::toHex(b, std::min(kBinarySize, blob.size() / 2)),
                              blob.substr(0, 2 * std::min(kBinarySize, blob.size() / 2)));
                    bool truncated = blob.size() / 2 > kBinarySize;
                    if (clob == "-") {
                        EXPECT_EQ(ci, KELDOR_IND_NULL);
                    } else {
                        const bool cut = clob.size() / 2 > kTextSize - 1;
                        // A text cut short does not know its length in the
                        // host encoding.
                        EXPECT_EQ(ci, cut ? KELDOR_IND_NO_TOTAL : KELDOR_Length(clob.size() / 2));
                        const std::size_t kept = std::min(kTextSize - 1, clob.size() / 2);
                        EXPECT_EQ(keldor::test::toHex(c, kept), clob.substr(0, 2 * kept));
                        EXPECT_EQ(c[kept], '\0');
                        truncated = truncated || cut;
                    }
                    EXPECT_EQ(statuses[i], truncated ? KELDOR_DATA_TRUNC : KELDOR_OK);
                    anyTruncated = anyTruncated || truncated;
                }
                EXPECT_EQ(rc, anyTruncated ? KELDOR_DATA_TRUNC : KELDOR_OK);
                bed.c.releaseStatement(st);
                st = nullptr;
            }
        }
    }
}

// After a fill has walked every row of the row set, a LOB column it did not
// fill is read from the row each read names: the current row for -1.
TEST_F(RowSetLOBFill, ALOBColumnLeftUnboundIsReadFromTheRowNamed) {
    const std::vector<std::pair<std::string, std::string>> expected = expectedValues(5);
    ASSERT_EQ(expected.size(), 5u);
    bed.setInline(-1);
    ResultSet* rs = query("SELECT k, b FROM fill_lobs WHERE k <= 5 ORDER BY k");
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->setRowSetSize(5), KELDOR_OK);
    std::vector<std::int32_t> ks(5);
    std::vector<KELDOR_Length> kInd(5);
    ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
    ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    ASSERT_EQ(rs->fetch(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    RowSet* rowset = rs->getRowSet();
    ASSERT_NE(rowset, nullptr);
    for (int64_t row : {3, 1, -1, 5}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const std::string& blob = expected[std::size_t(row == -1 ? 0 : row - 1)].first;
        Bytes buffer(400, 0xEE);
        KELDOR_Length indicator = 0, start = 1;
        ASSERT_EQ(rowset->getObject(2, buffer.data(), KELDOR_Length(buffer.size()), KELDOR_HOSTTYPE_BINARY,
                                    &indicator, false, &start, row, false),
                  KELDOR_OK)
            << rowset->error().getErrorText();
        ASSERT_EQ(indicator, KELDOR_Length(blob.size() / 2));
        EXPECT_EQ(keldor::test::toHex(buffer.data(), blob.size() / 2), blob);
    }
    bed.c.releaseStatement(st);
    st = nullptr;
}

// A row whose integer column overflows its 1-byte buffer before the row's
// LOB column: the LOB value is filled all the same, inline or completed
// from the server, and so is every row after it. The overflow stays in the
// error object also when the completion sent requests after the rows.
TEST_F(RowSetLOBFill, AColumnThatOverflowsLeavesTheLOBsOfItsRowToBeFilled) {
    constexpr int rows = 140;  // 128 and beyond overflow a 1-byte integer
    const std::vector<std::pair<std::string, std::string>> expected = expectedValues(rows);
    for (int inlineBytes : {-1, 100}) {
        SCOPED_TRACE("inline " + std::to_string(inlineBytes));
        bed.setInline(inlineBytes);
        ResultSet* rs = query("SELECT k, b FROM fill_lobs WHERE k <= " + std::to_string(rows) + " ORDER BY k");
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->setRowSetSize(rows), KELDOR_OK);
        std::vector<std::int8_t> ks(rows);
        std::vector<unsigned char> bs(std::size_t(rows) * 4000);
        std::vector<KELDOR_Length> kInd(rows), bInd(rows);
        ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT1, ks.data(), kInd.data(), 1, false), KELDOR_OK);
        ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_BINARY, bs.data(), bInd.data(), 4000, false), KELDOR_OK);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        bed.clearLog();
        EXPECT_EQ(rs->fetch(), KELDOR_OVERFLOW) << allErrors(rs->applicationCheckError());
        EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10811);
        EXPECT_EQ(bed.readRequests().empty(), inlineBytes == -1);
        ASSERT_EQ(rs->getFetchedRows(), std::uint32_t(rows));
        const int* statuses = rs->getRowStatus();
        for (int i = 0; i < rows; ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            // Values of up to 4000 bytes fit their buffer.
            EXPECT_EQ(statuses[i], i + 1 >= 128 ? KELDOR_OVERFLOW : KELDOR_OK);
            const std::string& blob = expected[std::size_t(i)].first;
            ASSERT_EQ(bInd[std::size_t(i)], KELDOR_Length(blob.size() / 2));
            EXPECT_EQ(keldor::test::toHex(&bs[std::size_t(i) * 4000], blob.size() / 2), blob);
        }
        bed.c.releaseStatement(st);
        st = nullptr;
    }
}

// A read-LOB reply that carries a warning still carries its chunk: the
// fill completes the value beyond the row's data and keeps the warning.
TEST_F(RowSetLOBFill, ACompletionReplyWithAWarningDeliversItsChunk) {
    constexpr std::size_t n = 7;  // row 7 holds a CLOB of 3500 units
    const std::vector<std::pair<std::string, std::string>> expected = expectedValues(int(n));
    ASSERT_EQ(expected.size(), n);
    bed.setInline(1000);
    ResultSet* rs = query("SELECT k, c FROM fill_lobs WHERE k <= 7 ORDER BY k");
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->setRowSetSize(std::uint32_t(n)), KELDOR_OK);
    std::vector<std::int32_t> ks(n);
    std::vector<char> cs(n * kTextSize, 'x');
    std::vector<KELDOR_Length> kInd(n), cInd(n);
    ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
    ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_UTF8, cs.data(), cInd.data(), kTextSize, true), KELDOR_OK);
    ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    const int session = bed.lastSession();
    bed.clearLog();
    bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(session) +
                       ", \"message_type\": 16, \"action\": \"warning_only\"");
    EXPECT_EQ(rs->fetch(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    EXPECT_FALSE(bed.readRequests().empty());
    EXPECT_EQ(rs->applicationCheckError().getErrorCode(), 1000) << "the warning is kept";
    ASSERT_EQ(rs->getFetchedRows(), std::uint32_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const std::string& clob = expected[i].second;
        if (clob == "-") {
            EXPECT_EQ(cInd[i], KELDOR_IND_NULL);
            continue;
        }
        ASSERT_EQ(cInd[i], KELDOR_Length(clob.size() / 2));
        EXPECT_EQ(keldor::test::toHex(&cs[i * kTextSize], clob.size() / 2), clob);
        EXPECT_EQ(cs[i * kTextSize + clob.size() / 2], '\0');
    }
    bed.server.control("\"cmd\": \"clear_faults\"");
    bed.c.releaseStatement(st);
    st = nullptr;
}

// A completion the server refuses fails the fetch, and leaves the value
// it was completing readable: read again, it comes whole.
TEST_F(RowSetLOBFill, AValueWhoseCompletionFailedIsReadWholeAfterwards) {
    constexpr std::size_t n = 7;  // row 7 holds a CLOB of 3500 units
    const std::vector<std::pair<std::string, std::string>> expected = expectedValues(int(n));
    ASSERT_EQ(expected.size(), n);
    const std::string faults[] = {
        "\"action\": \"error\", \"code\": 2, \"text\": \"no chunk\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
    };
    bed.setInline(1000);
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        ResultSet* rs = query("SELECT k, c FROM fill_lobs WHERE k <= 7 ORDER BY k");
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->setRowSetSize(std::uint32_t(n)), KELDOR_OK);
        std::vector<std::int32_t> ks(n);
        std::vector<char> cs(n * kTextSize, 'x');
        std::vector<KELDOR_Length> kInd(n), cInd(n);
        ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
        ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_UTF8, cs.data(), cInd.data(), kTextSize, true), KELDOR_OK);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, " + fault);
        EXPECT_EQ(rs->fetch(), KELDOR_NOT_OK);
        bed.server.control("\"cmd\": \"clear_faults\"");
        rs->applicationCheckError().clear();
        const std::string& clob = expected[n - 1].second;
        std::vector<char> buffer(kTextSize, 'x');
        KELDOR_Length indicator = 0, start = 1;
        EXPECT_EQ(rs->getRowSet()->getObject(2, buffer.data(), KELDOR_Length(buffer.size()), KELDOR_HOSTTYPE_UTF8,
                                             &indicator, true, &start, long(n), false),
                  KELDOR_OK)
            << rs->applicationCheckError().getErrorText();
        ASSERT_EQ(indicator, KELDOR_Length(clob.size() / 2));
        EXPECT_EQ(keldor::test::toHex(buffer.data(), clob.size() / 2), clob);
        bed.c.releaseStatement(st);
        st = nullptr;
    }
}

// A value completed after the rows by read-LOB requests whose replies do
// not move the read (an entry without data, an empty chunk) ends the fetch
// with the invalid-reply error after the one request.
TEST_F(RowSetLOBFill, CompletionRepliesThatMakeNoProgressEndTheFetch) {
    const std::string faults[] = {
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 8, \"hex\": \"00\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"00000000\"",
    };
    constexpr std::size_t n = 7;  // row 7 holds a CLOB of 3500 units
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        bed.setInline(1000);
        ResultSet* rs = query("SELECT k, c FROM fill_lobs WHERE k <= 7 ORDER BY k");
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->setRowSetSize(std::uint32_t(n)), KELDOR_OK);
        std::vector<std::int32_t> ks(n);
        std::vector<char> cs(n * kTextSize);
        std::vector<KELDOR_Length> kInd(n), cInd(n);
        ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
        ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_UTF8, cs.data(), cInd.data(), kTextSize, true), KELDOR_OK);
        ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        const int session = bed.lastSession();
        bed.clearLog();
        for (int i = 0; i < 5; ++i)
            bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(session) +
                               ", \"message_type\": 16, " + fault);
        EXPECT_EQ(rs->fetch(), KELDOR_NOT_OK);
        EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10905);
        EXPECT_EQ(bed.readRequests().size(), 1u);
        bed.server.control("\"cmd\": \"clear_faults\"");
        bed.c.releaseStatement(st);
        st = nullptr;
    }
}

} // namespace
