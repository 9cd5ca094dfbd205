// Reading LOB values from the loopback test server: every size and host
// form against Python's codecs, the read-LOB requests the server logged,
// surrogate pairs at every chunk and inline boundary, LOBs kept alive at
// the connection (reads, lengths, positions, search, close), and replies
// whose read-LOB entries do not fit their part or do not move the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBServerTesting.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/TestErrorOwner.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::LOB;
using KELDOR::Conversion::ReadLOB;
using Encoding = KELDOR_StringEncodingType::Encoding;
using keldor::test::LOBServerBed;

constexpr long MaxChunk = 126976;

// The LOB handle forms of kept-alive reads, each with the form
// of its expected bytes.
struct KeptAliveForm {
    const char* kind;
    KELDOR_HostType hosttype;
    const char* form;
};
const KeptAliveForm KeptAliveForms[] = {
    {"blob", KELDOR_HOSTTYPE_BLOB, "binary"},
    {"clob", KELDOR_HOSTTYPE_ASCII_CLOB, "ascii"},
    {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, "utf8"},
    {"nclob", KELDOR_HOSTTYPE_UCS2_CLOB, "ucs2be"},
};

class ReadLOBServerTest : public ::testing::Test {
protected:
    void SetUp() override { bed.connect(); }

    // Reads the whole value through the read-LOB's transfers in pieces of
    // bufsize bytes, fetching chunks through the connection as host; the
    // encoding Unknown reads bytes. No UTF-16 piece ends inside a pair.
    std::vector<unsigned char> readAll(ReadLOB& readlob, Encoding encoding, size_t bufsize) {
        std::vector<unsigned char> out, buffer(bufsize);
        readlob.setReadOffset(1);
        KELDOR_Length offset = 0, indicator = 0;
        for (int step = 0; step < 100000; ++step) {
            const KELDOR_Retcode rc =
                encoding == KELDOR_StringEncodingType::Unknown
                    ? readlob.transferBinaryStream(nullptr, buffer.data(), KELDOR_Length(bufsize), &indicator, offset,
                                                   bed.c)
                    : readlob.transferStream(nullptr, buffer.data(), KELDOR_Length(bufsize), &indicator, offset,
                                             encoding, false, false, bed.c);
            if (rc == KELDOR_NEED_DATA) {
                KELDOR::ReplyPacket reply;
                EXPECT_EQ(KELDOR_OK, bed.lobs().readLOB(&readlob, reply, bed.c)) << bed.c.applicationCheckError().getErrorText();
                KELDOR::ReplySegment segment(reply.GetFirstSegment());
                int count = 0;
                unsigned long counter = 0;
                EXPECT_EQ(KELDOR_OK,
                          bed.lobs().updateReadLOBs(readlob.getClientConnectionID(), segment, bed.c, count, counter))
                    << bed.c.applicationCheckError().getErrorText();
                EXPECT_EQ(1, count);
                if (::testing::Test::HasFailure()) return out;
                continue;
            }
            if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) {
                ADD_FAILURE() << "transfer ended with " << rc << ": " << bed.c.applicationCheckError().getErrorText();
                return out;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + offset);
            if (rc == KELDOR_OK) return out;
            EXPECT_GT(offset, 0) << "a truncated piece delivers something";
            if (offset >= 2 && (encoding == KELDOR_StringEncodingType::UCS2 ||
                                encoding == KELDOR_StringEncodingType::UCS2Swapped)) {
                const unsigned char high = encoding == KELDOR_StringEncodingType::UCS2 ? buffer[size_t(offset) - 2]
                                                                                       : buffer[size_t(offset) - 1];
                EXPECT_FALSE(high >= 0xD8 && high <= 0xDB) << "a piece ends inside a surrogate pair at " << out.size();
            }
            offset = 0;
            indicator = 0;
        }
        ADD_FAILURE() << "the read does not end";
        return out;
    }

    // The requests logged since the last clear: 1-based positions, at most
    // a chunk each, each one continuing the one before (nothing asked for
    // twice, nothing ahead of need), none beyond the value's end.
    void checkRequests(long units) {
        long next = 1;
        for (const auto& [offset, length] : bed.readRequests()) {
            EXPECT_EQ(next, offset);
            EXPECT_LE(offset, units) << "a request beyond the end";
            EXPECT_GT(length, 0);
            EXPECT_LE(length, MaxChunk);
            next = offset + length;
        }
    }

    // A BLOB of size bytes, every byte in the row's descriptor left to the
    // read-LOB exchange, kept alive at the connection; null when the query
    // failed.
    LOB* keptAliveBlob(long size) {
        bed.setInline(0);
        return keptAlive("blob", size, KELDOR_HOSTTYPE_BLOB);
    }
    // A value of kind and size read as hosttype, kept alive at the
    // connection; null when the query failed.
    LOB* keptAlive(const char* kind, long size, KELDOR_HostType hosttype) {
        ReadLOB* readlob = bed.queryLOB(kind, bed.seed(kind, size), bed.c.getNextLOBIndex());
        return readlob != nullptr ? bed.keepAlive(readlob, hosttype) : nullptr;
    }
    // Runs check on a kept-alive LOB of 500 units of every form, the row's
    // descriptor carrying the first 100 bytes.
    template <class Check>
    void eachKeptAliveForm(Check check) {
        bed.setInline(100);
        for (const KeptAliveForm& k : KeptAliveForms) {
            SCOPED_TRACE(std::string(k.kind) + " as " + k.form);
            LOB* lob = keptAlive(k.kind, 500, k.hosttype);
            ASSERT_NE(nullptr, lob);
            check(k, *lob);
        }
    }

    LOBServerBed bed;
};

struct Form {
    const char* kind;
    const char* form;
    Encoding encoding;
};

const Form Forms[] = {
    {"blob", "binary", KELDOR_StringEncodingType::Unknown},
    {"clob", "ascii", KELDOR_StringEncodingType::Ascii},
    {"clob", "utf8", KELDOR_StringEncodingType::UTF8},
    {"nclob", "utf8", KELDOR_StringEncodingType::UTF8},
    {"nclob", "ucs2be", KELDOR_StringEncodingType::UCS2},
    {"nclob", "ucs2le", KELDOR_StringEncodingType::UCS2Swapped},
    {"nclob", "ucs4be", KELDOR_StringEncodingType::UCS4BE},
    {"nclob", "ucs4le", KELDOR_StringEncodingType::UCS4LE},
};

TEST_F(ReadLOBServerTest, EveryValueReadsIntoEveryHostFormAsPythonEncodesIt) {
    struct Case {
        long size;
        int inlineBytes;  // 0: no data with the row, -1: all of it
        size_t bufsize;
    };
    const Case cases[] = {
        {0, 1024, 100},          {1, 0, 100},           {1, -1, 7},
        {MaxChunk - 1, 0, 4093}, {MaxChunk, 1024, 4093}, {MaxChunk + 1, 0, 1 << 20},
        {MaxChunk + 1, -1, 1 << 20}, {262144, 1000, 1 << 20}, {262144, 0, 65537},
        {3 << 20, 1024, 1 << 20},
    };
    // Each case is a size and a form: every run reads the sizes up to just
    // past a chunk (the range's edges) into every form, and a slice of the
    // larger sizes' reads.
    const std::size_t forms = std::size(Forms);
    std::vector<std::size_t> always;
    for (std::size_t i = 0; i < std::size(cases) * forms; ++i)
        if (cases[i / forms].size <= MaxChunk + 1) always.push_back(i);
    const keldor::test::SweepPlan plan("read_lob_every_value_into_every_form");
    int64_t index = 0;
    std::size_t stored = std::size(cases);  // the case whose values `keys` holds
    // Each kind's value of a case's size is stored once and read into each of its forms.
    std::map<std::string, int> keys;
    plan.visit(std::size(cases) * forms, always, 3, [&](std::size_t i) {
        if (HasFatalFailure()) return;
        const Case& k = cases[i / forms];
        const Form& f = Forms[i % forms];
        if (i / forms != stored) {
            stored = i / forms;
            keys.clear();
            bed.setInline(k.inlineBytes);
        }
        SCOPED_TRACE(std::string(f.kind) + " of " + std::to_string(k.size) + " into " + f.form + ", inline " +
                     std::to_string(k.inlineBytes) + ", buffer " + std::to_string(k.bufsize));
        if (keys.count(f.kind) == 0) keys[f.kind] = bed.seed(f.kind, k.size);
        ReadLOB* readlob = bed.queryLOB(f.kind, keys[f.kind], ++index);
        ASSERT_NE(nullptr, readlob);
        bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.clearLog();
        const std::vector<unsigned char> expected = bed.expected(f.kind, k.size, f.form);
        const std::vector<unsigned char> got = readAll(*readlob, f.encoding, k.bufsize);
        ASSERT_EQ(expected.size(), got.size());
        ASSERT_TRUE(expected == got) << "first difference at byte "
                                     << (std::mismatch(expected.begin(), expected.end(), got.begin()).first -
                                         expected.begin());
        if (k.inlineBytes == 0) checkRequests(k.size);
    });
}

TEST_F(ReadLOBServerTest, SurrogatePairsCutByTheInlineDataOrAChunkAtEveryByte) {
    const long units = 40;  // NCLOB text with a pair in every 9 units
    const int key = bed.seed("nclob", units);
    const long bytes = long(bed.expected("nclob", units, "utf8").size()) + 16;
    const struct {
        const char* form;
        Encoding encoding;
        size_t bufsize;
    } forms[] = {
        {"utf8", KELDOR_StringEncodingType::UTF8, 7},
        {"ucs2be", KELDOR_StringEncodingType::UCS2, 6},
        {"ucs2le", KELDOR_StringEncodingType::UCS2Swapped, 10},
        {"ucs4le", KELDOR_StringEncodingType::UCS4LE, 12},
    };
    int64_t index = 4000;
    for (long cut = 1; cut <= bytes; ++cut) {
        bed.setInline(int(cut));
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.form) + ", inline data cut at byte " + std::to_string(cut));
            ReadLOB* readlob = bed.queryLOB("nclob", key, ++index);
            ASSERT_NE(nullptr, readlob);
            bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
            ASSERT_TRUE(bed.expected("nclob", units, f.form) == readAll(*readlob, f.encoding, f.bufsize));
        }
    }
}

// Reads the whole value through a kept-alive LOB handle in pieces of
// bufsize bytes. Text into UTF-8 is read terminated, so that each piece
// ends at its terminator; every other piece is as long as the handle's
// position moved (in units of the host type). A read that fails reports
// the errors recorded on `errors`.
std::vector<unsigned char> readThroughHandle(LOB& lob, size_t bufsize, const KELDOR::Error& errors) {
    std::vector<unsigned char> out, buffer(bufsize);
    const bool utf8 = lob.getHostType() == KELDOR_HOSTTYPE_UTF8_CLOB;
    const KELDOR_Length unit = lob.getHostType() == KELDOR_HOSTTYPE_UCS2_CLOB ||
                                       lob.getHostType() == KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB
                                   ? 2
                                   : 1;
    for (int step = 0; step < 100000; ++step) {
        const KELDOR_Length before = lob.getPosition();
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = lob.getData(buffer.data(), &indicator, KELDOR_Length(bufsize), nullptr, utf8);
        if (rc == KELDOR_NO_DATA_FOUND) return out;
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) {
            ADD_FAILURE() << "read ended with " << rc << ": " << keldor::test::recordedErrors(errors);
            return out;
        }
        const size_t n = utf8 ? std::strlen(reinterpret_cast<const char*>(buffer.data()))
                              : size_t((lob.getPosition() - before) * unit);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        if (rc == KELDOR_OK) return out;
    }
    ADD_FAILURE() << "the read does not end";
    return out;
}

TEST_F(ReadLOBServerTest, KeptAliveHandlesReadOnAtTheirPositionInTheirUnits) {
    struct Case {
        const char* kind;
        KELDOR_HostType hosttype;
        const char* form;
        long size;
        size_t bufsize;
        KELDOR_Length length;  // getLength: bytes of a BLOB, else UTF-16 units
    };
    const Case cases[] = {
        {"blob", KELDOR_HOSTTYPE_BLOB, "binary", 5000, 333, 5000},
        {"clob", KELDOR_HOSTTYPE_ASCII_CLOB, "ascii", 5000, 333, 5000},
        {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, "utf8", 5000, 333, 5000},
        {"nclob", KELDOR_HOSTTYPE_UCS2_CLOB, "ucs2be", 5000, 334, 5000},
        {"nclob", KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, "ucs2le", 5000, 1000, 5000},
    };
    bed.setInline(100);
    int64_t index = 1000;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " as " + k.form);
        const int key = bed.seed(k.kind, k.size);
        ReadLOB* readlob = bed.queryLOB(k.kind, key, ++index);
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, k.hosttype);
        EXPECT_EQ(k.length, lob->getLength());
        EXPECT_TRUE(bed.expected(k.kind, k.size, k.form) == readThroughHandle(*lob, k.bufsize, bed.c.applicationCheckError()));

        // Behind the value's end a read finds nothing and keeps the
        // position, so that the next read does not start over at the first
        // position.
        KELDOR_Length indicator = 0;
        unsigned char buffer[16];
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false));
        EXPECT_EQ(k.size + 1, lob->getPosition());
        KELDOR_Length past = k.size + 2;
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, lob->getData(buffer, &indicator, sizeof buffer, &past, false));
        EXPECT_EQ(k.size + 2, lob->getPosition());
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false));

        // A position given reads from there.
        KELDOR_Length at = 7;
        indicator = 0;
        ASSERT_EQ(KELDOR_DATA_TRUNC, lob->getData(buffer, &indicator, 8, &at, false));
        const std::vector<unsigned char> all = bed.expected(k.kind, k.size, k.form);
        if (std::string(k.form) != "utf8") {
            const size_t unit = std::string(k.form).rfind("ucs2", 0) == 0 ? 2 : 1;
            EXPECT_TRUE(std::equal(buffer, buffer + 8, all.begin() + 6 * unit));
            EXPECT_EQ(7 + KELDOR_Length(8 / unit), lob->getPosition());
        }
    }
}

// A position before the value's start, down to the smallest one, finds
// nothing and leaves the LOB readable from its start.
TEST_F(ReadLOBServerTest, KeptAliveReadsBeforeTheStartFindNothing) {
    eachKeptAliveForm([&](const KeptAliveForm& k, LOB& lob) {
        unsigned char buffer[16];
        KELDOR_Length indicator = 0;
        for (KELDOR_Length before : {KELDOR_Length(-1), std::numeric_limits<KELDOR_Length>::min()}) {
            SCOPED_TRACE(before);
            indicator = 99;
            EXPECT_EQ(KELDOR_NO_DATA_FOUND, lob.getData(buffer, &indicator, sizeof buffer, &before, false));
            EXPECT_EQ(0, indicator);
            EXPECT_EQ(0, bed.c.applicationCheckError().getErrorCode());
        }
        KELDOR_Length first = 1;
        ASSERT_EQ(KELDOR_DATA_TRUNC, lob.getData(buffer, &indicator, 4, &first, false));
        // Every form delivers at least its first three bytes into four.
        EXPECT_TRUE(std::equal(buffer, buffer + 3, bed.expected(k.kind, 500, k.form).begin()));
    });
}

// A read into a null buffer with a length is refused, naming the column,
// and moves nothing: the next read starts where the refused one would have.
TEST_F(ReadLOBServerTest, KeptAliveReadsIntoANullBufferAreRefused) {
    eachKeptAliveForm([&](const KeptAliveForm& k, LOB& lob) {
        KELDOR_Length indicator = 0, first = 1;
        EXPECT_EQ(KELDOR_NOT_OK, lob.getData(nullptr, &indicator, 8, &first, false));
        EXPECT_EQ(-10305, bed.c.applicationCheckError().getErrorCode());
        EXPECT_STREQ("Parameter (1) contains null pointer", bed.c.applicationCheckError().getErrorText());
        bed.c.clearError();
        unsigned char buffer[4];
        ASSERT_EQ(KELDOR_DATA_TRUNC, lob.getData(buffer, &indicator, sizeof buffer, nullptr, false));
        EXPECT_TRUE(std::equal(buffer, buffer + 3, bed.expected(k.kind, 500, k.form).begin()));
    });
}

// A search refuses a pattern it cannot copy, naming the column, before it
// sends anything; the found position is left alone.
TEST_F(ReadLOBServerTest, KeptAliveSearchesRefuseAPatternTheyCannotCopy) {
    struct Case {
        const char* pattern;
        KELDOR_Length length;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, 3, "Parameter (1) contains null pointer"},
        {"xyz", -1, "Negative buffer length for parameter (1) not allowed (found -1)"},
    };
    eachKeptAliveForm([&](const KeptAliveForm&, LOB& lob) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.error);
            KELDOR_Length found = -99, start = 1, indicator = 0;
            bed.clearLog();
            EXPECT_EQ(KELDOR_NOT_OK, lob.getData(nullptr, &indicator, 0, &start, const_cast<char*>(c.pattern), c.length,
                                                 &found, false));
            EXPECT_STREQ(c.error, bed.c.applicationCheckError().getErrorText());
            EXPECT_EQ(-99, found);
            EXPECT_EQ(std::string::npos, bed.server.control("\"cmd\": \"log\"").find("FindLOB"));
            bed.c.clearError();
        }
    });
}

TEST_F(ReadLOBServerTest, ConnectionServesLengthsButReadsOnlyWhatItCanConvert) {
    EXPECT_EQ(1, bed.c.getNextLOBIndex());
    EXPECT_EQ(2, bed.c.getNextLOBIndex());
    bed.setInline(0);
    const int key = bed.seed("nclob", 300);
    ReadLOB* readlob = bed.queryLOB("nclob", key, 3);
    ASSERT_NE(nullptr, readlob);
    LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_CESU8_CLOB);
    EXPECT_EQ(300, lob->getLength());
    char buffer[16];
    KELDOR_Length indicator = 0;
    EXPECT_EQ(KELDOR_NOT_OK, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false));
    EXPECT_EQ(-10318, bed.c.applicationCheckError().getErrorCode());
    KELDOR::ConnectionItem* item = &bed.c;
    EXPECT_EQ(KELDOR_NOT_OK, bed.lobs().setKeepAlive(false, &item, &lob, false));
    EXPECT_EQ(&bed.c, item);
    // A handle the connection does not host is refused without an error.
    LOB stranger(1, 99, KELDOR_HOSTTYPE_BLOB, true, readlob->getLocatorID(), bed.c);
    bed.c.clearError();
    EXPECT_EQ(KELDOR_NOT_OK, stranger.getData(buffer, &indicator, sizeof buffer, nullptr, false));
    EXPECT_EQ(KELDOR_NOT_OK, bed.lobs().closeLOB(&stranger));
    EXPECT_EQ(0, bed.c.applicationCheckError().getErrorCode());
}

// Every operation of the connection on a kept-alive LOB writes its entry
// record and an exit record with its result into the call trace.
TEST_F(ReadLOBServerTest, KeptAliveOperationsTraceTheirEntryAndResult) {
    LOB* lob = keptAliveBlob(100);
    ASSERT_NE(nullptr, lob);
    KELDOR::ConnectionItem* item = &bed.c;
    struct Case {
        std::function<void()> call;
        const char* entry;
        const char* exit;
    };
    const Case cases[] = {
        {[&] { bed.lobs().setKeepAlive(false, &item, &lob, false); }, ">Connection::setKeepAlive\n",
         "<=KELDOR_NOT_OK\n"},
        {[&] { bed.lobs().getLength(lob); }, ">Connection::getLength\n", "<=100\n"},
        {[&] { bed.lobs().closeLOB(lob); }, ">Connection::closeLOB\n", "<=KELDOR_OK\n"},
        {[&] { bed.lobs().getLength(lob); }, ">Connection::getLength\n", "<=-1\n"},
    };
    keldor::test::TraceCapture trace(bed.connecting.runtime);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entry);
        trace.start("d");
        k.call();
        const std::string text = trace.stop();
        const size_t entry = text.find(k.entry);
        EXPECT_NE(std::string::npos, entry) << text;
        if (entry != std::string::npos) {
            EXPECT_NE(std::string::npos, text.find(k.exit, entry)) << text;
        }
    }
}

TEST_F(ReadLOBServerTest, SearchFindsWherePythonFindsAndReadsFromThere) {
    bed.setInline(0);
    struct Case {
        const char* kind;
        KELDOR_HostType hosttype;
        std::string pattern;  // host bytes (UTF-8 for text)
        KELDOR_Length start;
    };
    const Case cases[] = {
        {"blob", KELDOR_HOSTTYPE_BLOB, std::string("\x00\x07", 2), 1},
        {"blob", KELDOR_HOSTTYPE_BLOB, std::string("\x15\x1c\x23", 3), 2},
        {"blob", KELDOR_HOSTTYPE_BLOB, std::string("\x01\x01\x01", 3), 1},
        {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, "\xf0\x9f\x98\x80z", 1},
        {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, "z\xf0\x90\x8d\x88 \xe4\xb8\xad", 300},
        {"nclob", KELDOR_HOSTTYPE_UTF8_CLOB, "\xe4\xb8\xad\xe4\xb8\xad", 1},
        {"clob", KELDOR_HOSTTYPE_ASCII_CLOB, "lazy dog", 1000},
    };
    int64_t index = 2000;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " from " + std::to_string(k.start));
        const long size = 4000;
        const int key = bed.seed(k.kind, size);
        ReadLOB* readlob = bed.queryLOB(k.kind, key, ++index);
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, k.hosttype);
        std::string hex;
        for (unsigned char ch : k.pattern) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        const long expected = std::stol(keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "lob_oracle",
            "find('" + std::string(k.kind) + "', " + std::to_string(size) + ", '" + hex + "', " +
                std::to_string(k.start) + ")")[0][0]);
        KELDOR_Length found = -99, start = k.start, indicator = 0;
        unsigned char buffer[64];
        const KELDOR_Retcode rc = lob->getData(buffer, &indicator, 0, &start, const_cast<char*>(k.pattern.data()),
                                               KELDOR_Length(k.pattern.size()), &found, false);
        if (expected == 0) {
            EXPECT_EQ(KELDOR_NO_DATA_FOUND, rc);
            EXPECT_EQ(-99, found) << "the position is left alone";
            continue;
        }
        ASSERT_EQ(KELDOR_OK, rc) << bed.c.applicationCheckError().getErrorText();
        EXPECT_EQ(expected, found);
        if (k.hosttype != KELDOR_HOSTTYPE_BLOB) continue;
        // With room, the read goes on from the found position.
        start = k.start;
        found = 0;
        ASSERT_EQ(KELDOR_DATA_TRUNC, lob->getData(buffer, &indicator, 8, &start, const_cast<char*>(k.pattern.data()),
                                                  KELDOR_Length(k.pattern.size()), &found, false));
        const std::vector<unsigned char> all = bed.expected(k.kind, size, "binary");
        EXPECT_TRUE(std::equal(buffer, buffer + 8, all.begin() + (expected - 1)));
        EXPECT_EQ(expected + 8, lob->getPosition());
    }
}

TEST_F(ReadLOBServerTest, ResultSetOfAKeptAliveLOBClosesWhenBothAreClosed) {
    bed.setInline(0);
    const int key = bed.seed("blob", 100);
    ReadLOB* readlob = bed.queryLOB("blob", key, 1);
    ASSERT_NE(nullptr, readlob);
    LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
    bed.clearLog();
    EXPECT_EQ(KELDOR_OK, bed.c.closeCursor(bed.resultset, bed.execError));
    EXPECT_EQ(std::string::npos, bed.server.control("\"cmd\": \"log\"").find("CloseResultSet"))
        << "the LOB still reads from it";
    unsigned char buffer[100];
    KELDOR_Length indicator = 0;
    ASSERT_EQ(KELDOR_OK, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false))
        << bed.c.applicationCheckError().getErrorText();
    EXPECT_EQ(100, indicator);
    EXPECT_EQ(KELDOR_OK, lob->close());
    EXPECT_NE(std::string::npos, bed.server.control("\"cmd\": \"log\"").find("\"CloseResultSet\""));
    EXPECT_EQ(KELDOR_NOT_OK, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false));
    EXPECT_EQ(-10320, bed.c.applicationCheckError().getErrorCode());
    EXPECT_TRUE(bed.lobs().checkLOB(lob)) << "closing leaves the handle to its registry";
    EXPECT_EQ(nullptr, bed.lobs().getReadLOB(1, 1));
}

TEST_F(ReadLOBServerTest, CommitAndRollbackEndTheKeptAliveLOBs) {
    bed.setInline(0);
    struct Case {
        bool commit;
        bool resultSetClosedFirst;
    };
    for (const Case k : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(k.commit ? "commit" : "rollback") + (k.resultSetClosedFirst ? ", closed" : ""));
        const int key = bed.seed("blob", 100);
        ReadLOB* readlob = bed.queryLOB("blob", key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        const int64_t index = readlob->getRow();
        const KELDOR::LOBNumber number = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB)->getNumber();
        if (k.resultSetClosedFirst) {
            EXPECT_EQ(KELDOR_OK, bed.c.closeCursor(bed.resultset, bed.execError));
        }
        bed.clearLog();
        EXPECT_EQ(KELDOR_OK, k.commit ? bed.c.commit() : bed.c.rollback());
        EXPECT_EQ(nullptr, bed.lobs().findLOB(number)) << "the handle is given up";
        EXPECT_EQ(nullptr, bed.lobs().getReadLOB(1, index));
        EXPECT_EQ(0u, KELDOR::ConnectionTesting::keptAliveResultSetCount(bed.c));
        const std::string log = bed.server.control("\"cmd\": \"log\"");
        const size_t closeAt = log.find("\"CloseResultSet\"");
        if (k.resultSetClosedFirst) {
            EXPECT_NE(std::string::npos, closeAt) << "nothing else would drop the closed result set";
            EXPECT_LT(closeAt, log.find(k.commit ? "\"Commit\"" : "\"Rollback\""));
        } else {
            EXPECT_EQ(std::string::npos, closeAt) << "the result set is still the application's";
            bed.clearLog();
            EXPECT_EQ(KELDOR_OK, bed.c.closeCursor(bed.resultset, bed.execError));
            EXPECT_NE(std::string::npos, bed.server.control("\"cmd\": \"log\"").find("\"CloseResultSet\""))
                << "its close is no longer held back by a LOB";
        }
    }
}

TEST_F(ReadLOBServerTest, ReadLOBRepliesThatDoNotFitTheirPartOrMakeNoProgressAreRefused) {
    bed.setInline(0);
    const std::string faults[] = {
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"00000100\"",
        "\"action\": \"truncate_part\", \"kind\": 18, \"length\": 20",
        "\"action\": \"miscount_part\", \"kind\": 18, \"count\": 2",
        "\"action\": \"unknown_locator\"",
        "\"action\": \"drop_part\", \"kind\": 18",
        // An entry whose options say no data came, and an empty chunk
        // before the value's end: the read would stand still.
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 8, \"hex\": \"00\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"00000000\"",
    };
    int64_t index = 3000;
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        const int key = bed.seed("blob", 1000);
        ReadLOB* readlob = bed.queryLOB("blob", key, ++index);
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, " + fault);
        unsigned char buffer[1000];
        KELDOR_Length indicator = 0;
        bed.c.clearError();
        EXPECT_EQ(KELDOR_NOT_OK, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false));
        EXPECT_EQ(-10905, bed.c.applicationCheckError().getErrorCode());
        bed.server.control("\"cmd\": \"clear_faults\"");
        // The next read asks again and gets the value.
        indicator = 0;
        EXPECT_EQ(KELDOR_OK, lob->getData(buffer, &indicator, sizeof buffer, nullptr, false))
            << bed.c.applicationCheckError().getErrorText();
        EXPECT_EQ(1000, indicator);
    }
}

// The SQL trace of a kept-alive search names the pattern (hex for a BLOB,
// the text for a CLOB), and that of the close the result set it came from.
TEST_F(ReadLOBServerTest, TheTraceNamesTheSearchPatternAndTheClosedResultSet) {
    bed.setInline(0);
    struct Case {
        const char* kind;
        KELDOR_HostType hosttype;
        std::string pattern;
        const char* traced;
    };
    const Case cases[] = {
        {"blob", KELDOR_HOSTTYPE_BLOB, std::string("\x00\x07", 2), "PATTERN: 0007\n"},
        {"clob", KELDOR_HOSTTYPE_ASCII_CLOB, "lazy dog", "PATTERN: lazy dog\n"},
    };
    keldor::test::TraceCapture trace(bed.connecting.runtime);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        const int key = bed.seed(k.kind, 1000);
        ReadLOB* readlob = bed.queryLOB(k.kind, key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, k.hosttype);
        std::ostringstream resultId;
        resultId << "RESULT ID: RESULT[";
        for (unsigned char byte : readlob->getResultSetID().m_resultsetid) {
            static const char digits[] = "0123456789ABCDEF";
            resultId << digits[byte >> 4] << digits[byte & 15];
        }
        resultId << ":" << readlob->getResultSetID().m_cstamp << "]\n";
        trace.start("s:a");
        KELDOR_Length found = 0, start = 1, indicator = 0;
        unsigned char buffer[8];
        lob->getData(buffer, &indicator, 0, &start, const_cast<char*>(k.pattern.data()),
                     KELDOR_Length(k.pattern.size()), &found, false);
        EXPECT_EQ(KELDOR_OK, lob->close());
        const std::string text = trace.stop();
        // The search begins with the first lines of a read.
        const std::string index = std::to_string(lob->getRow());
        EXPECT_NE(std::string::npos, text.find("::LOB GETDATA (KEEPALIVE)\nINDEX: " + index +
                                               "\n::LOB SEARCH(KEEPALIVE) \nINDEX:  " + index + "\n" + k.traced +
                                               "START POSITION: 1\n"))
            << text;
        EXPECT_NE(std::string::npos, text.find(resultId.str())) << text;
    }
}

// The SQL trace of a kept-alive read shows the application's buffer and
// position as the binding table, and the data that came as the data table.
TEST_F(ReadLOBServerTest, TheTraceOfAReadShowsItsBindingPositionAndData) {
    LOB* lob = keptAliveBlob(1000);
    ASSERT_NE(nullptr, lob);
    const std::vector<unsigned char> value = bed.expected("blob", 1000, "binary");
    ASSERT_EQ(1000u, value.size());
    keldor::test::TraceCapture trace(bed.connecting.runtime);
    trace.start("s:a");
    unsigned char buffer[4];
    KELDOR_Length indicator = 0, position = 5;
    EXPECT_EQ(KELDOR_DATA_TRUNC, lob->getData(buffer, &indicator, sizeof buffer, &position, false));
    const std::string text = trace.stop();
    EXPECT_EQ(0, std::memcmp(buffer, &value[4], sizeof buffer));
    const size_t column = text.find("LOCATOR: ");
    ASSERT_NE(std::string::npos, column) << text;
    EXPECT_NE(std::string::npos, text.find("\nCOLUMN\n", column)) << text;
    const size_t positionLine = text.find("POSITION: 5\n", column);
    EXPECT_NE(std::string::npos, positionLine) << text;
    const size_t data = text.find("DATA\n", column);
    ASSERT_NE(std::string::npos, data) << text;
    EXPECT_LT(positionLine, data);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : buffer) hex += {digits[byte >> 4], digits[byte & 15]};
    EXPECT_NE(std::string::npos, text.find(hex, data)) << hex << "\n" << text;
    EXPECT_EQ(KELDOR_OK, lob->close());
}

// A read-LOB reply that carries a warning still carries its chunk: the read
// delivers it and goes on, and the warning stays on the connection.
TEST_F(ReadLOBServerTest, AKeptAliveReadAnsweredWithAWarningDeliversItsChunk) {
    struct Case {
        int inlineBytes;
        size_t bufsize;
    };
    // Everything from one reply; and a piece that begins with inline data.
    for (const Case k : {Case{0, 1000}, Case{100, 1000}, Case{0, 300}}) {
        SCOPED_TRACE("inline " + std::to_string(k.inlineBytes) + ", pieces of " + std::to_string(k.bufsize));
        bed.setInline(k.inlineBytes);
        const int key = bed.seed("blob", 1000);
        ReadLOB* readlob = bed.queryLOB("blob", key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, \"action\": \"warning_only\"");
        bed.c.clearError();
        std::vector<unsigned char> buffer(k.bufsize);
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = lob->getData(buffer.data(), &indicator, KELDOR_Length(k.bufsize), nullptr, false);
        const size_t expectedBytes = std::min<size_t>(k.bufsize, 1000);
        EXPECT_EQ(k.bufsize >= 1000 ? KELDOR_OK : KELDOR_DATA_TRUNC, rc)
            << keldor::test::recordedErrors(bed.c.applicationCheckError());
        if (rc == KELDOR_OK) {
            EXPECT_EQ(1000, indicator);
        }
        const std::vector<unsigned char> all = bed.expected("blob", 1000, "binary");
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expectedBytes, all.begin()));
        EXPECT_EQ(KELDOR_Length(expectedBytes) + 1, lob->getPosition());
        EXPECT_EQ(1000, bed.c.applicationCheckError().getErrorCode()) << "the warning is kept";
        bed.server.control("\"cmd\": \"clear_faults\"");
    }
}

// A kept-alive read whose read-LOB request fails delivers nothing, even
// when it took bytes from the chunk at hand first: the next read without a
// start position goes on from where the last delivered piece ended.
TEST_F(ReadLOBServerTest, AKeptAliveReadWhoseRequestFailsIsTakenUpWhereItStopped) {
    const char* faults[] = {
        "\"action\": \"error\", \"code\": 2, \"text\": \"no chunk\"",
        "\"action\": \"corrupt_part\", \"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
    };
    bed.setInline(100);
    const std::vector<unsigned char> expected = bed.expected("blob", 1000, "binary");
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        const int key = bed.seed("blob", 1000);
        ReadLOB* readlob = bed.queryLOB("blob", key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        std::vector<unsigned char> got(50), buffer(300);
        KELDOR_Length indicator = 0;
        ASSERT_EQ(KELDOR_DATA_TRUNC, lob->getData(got.data(), &indicator, KELDOR_Length(got.size()), nullptr, false))
            << bed.c.applicationCheckError().getErrorText();
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 16, " + fault);
        EXPECT_EQ(KELDOR_NOT_OK, lob->getData(buffer.data(), &indicator, KELDOR_Length(buffer.size()), nullptr, false));
        EXPECT_EQ(51, lob->getPosition());
        bed.server.control("\"cmd\": \"clear_faults\"");
        bed.c.clearError();
        for (int piece = 0; piece < 5; ++piece) {
            indicator = 0;
            const KELDOR_Retcode rc =
                lob->getData(buffer.data(), &indicator, KELDOR_Length(buffer.size()), nullptr, false);
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC)
                << rc << " " << bed.c.applicationCheckError().getErrorText();
            got.insert(got.end(), buffer.begin(), buffer.begin() + (rc == KELDOR_OK ? long(indicator) : 300));
            if (rc == KELDOR_OK) break;
        }
        EXPECT_TRUE(expected == got) << got.size() << " bytes";
    }
}

}  // namespace

// A find-LOB reply whose position lies outside the value (past its end, the
// largest 8-byte value, a negative other than "not found") is refused as a
// malformed reply, and so is a part whose count its data cannot hold;
// "not found" (-1) and a missing part stay no data.
TEST_F(ReadLOBServerTest, FindLOBRepliesWithAPositionOutsideTheValueAreRefused) {
    bed.setInline(0);
    struct Case {
        const char* fault;
        KELDOR_Retcode rc;
        int code;
    };
    const Case cases[] = {
        {"\"action\": \"corrupt_part\", \"kind\": 50, \"offset\": 0, \"hex\": \"ffffffffffffff7f\"", KELDOR_NOT_OK,
         -10905},
        {"\"action\": \"corrupt_part\", \"kind\": 50, \"offset\": 0, \"hex\": \"e903000000000000\"", KELDOR_NOT_OK,
         -10905},
        {"\"action\": \"corrupt_part\", \"kind\": 50, \"offset\": 0, \"hex\": \"feffffffffffffff\"", KELDOR_NOT_OK,
         -10905},
        {"\"action\": \"corrupt_part\", \"kind\": 50, \"offset\": 0, \"hex\": \"0000000000000080\"", KELDOR_NOT_OK,
         -10905},
        {"\"action\": \"corrupt_part\", \"kind\": 50, \"offset\": 0, \"hex\": \"ffffffffffffffff\"",
         KELDOR_NO_DATA_FOUND, 0},
        {"\"action\": \"drop_part\", \"kind\": 50", KELDOR_NO_DATA_FOUND, 0},
        // A part whose count its data cannot hold is no answer either way.
        {"\"action\": \"miscount_part\", \"kind\": 50, \"count\": 32768", KELDOR_NOT_OK, -10905},
        {"\"action\": \"miscount_part\", \"kind\": 50, \"count\": 3", KELDOR_NOT_OK, -10905},
        // An offset the count leaves out is not "no match".
        {"\"action\": \"miscount_part\", \"kind\": 50, \"count\": 0", KELDOR_NOT_OK, -10905},
    };
    int64_t index = 4000;
    const std::string pattern("\x00\x07", 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        const int key = bed.seed("blob", 1000);
        ReadLOB* readlob = bed.queryLOB("blob", key, ++index);
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 18, " + k.fault);
        unsigned char buffer[16];
        KELDOR_Length found = -99, start = 1, indicator = 0;
        bed.c.clearError();
        EXPECT_EQ(k.rc, lob->getData(buffer, &indicator, sizeof buffer, &start, const_cast<char*>(pattern.data()),
                                     KELDOR_Length(pattern.size()), &found, false));
        EXPECT_EQ(k.code, bed.c.applicationCheckError().getErrorCode());
        EXPECT_EQ(-99, found) << "no position is handed out";
        bed.server.control("\"cmd\": \"clear_faults\"");
    }
}

// A find-LOB reply that carries a warning still carries the position: the
// search reports it (Python's bytes.find + 1) and the warning stays on the
// connection. With room, the read goes on from there.
TEST_F(ReadLOBServerTest, AKeptAliveSearchAnsweredWithAWarningReportsThePosition) {
    bed.setInline(0);
    const long size = 1000;
    const std::vector<unsigned char> all = bed.expected("blob", size, "binary");
    const std::string pattern(all.begin() + 500, all.begin() + 503);
    const long expected = std::stol(keldor::test::pythonRows(
        "Interfaces/KELDOR/impl/lob", "lob_oracle",
        "find('blob', " + std::to_string(size) + ", '" + keldor::test::toHex(all.data() + 500, 3) + "', 1)")[0][0]);
    ASSERT_GT(expected, 0);
    for (const KELDOR_Length room : {KELDOR_Length(0), KELDOR_Length(8)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        const int key = bed.seed("blob", size);
        ReadLOB* readlob = bed.queryLOB("blob", key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                           ", \"message_type\": 18, \"action\": \"warning_only\"");
        bed.c.clearError();
        unsigned char buffer[8] = {};
        KELDOR_Length found = -99, start = 1, indicator = 0;
        const KELDOR_Retcode rc = lob->getData(buffer, &indicator, room, &start, const_cast<char*>(pattern.data()),
                                               KELDOR_Length(pattern.size()), &found, false);
        EXPECT_EQ(room == 0 ? KELDOR_OK : KELDOR_DATA_TRUNC, rc) << bed.c.applicationCheckError().getErrorText();
        EXPECT_EQ(expected, found);
        if (room == 0) {
            EXPECT_EQ(1000, bed.c.applicationCheckError().getErrorCode()) << "the warning is kept";
        } else {
            EXPECT_TRUE(std::equal(buffer, buffer + 8, all.begin() + (expected - 1)));
        }
        bed.server.control("\"cmd\": \"clear_faults\"");
    }
}

// A search from a start position below 1 searches the value from its
// start: the request carries offset 0, never a negative one.
TEST_F(ReadLOBServerTest, ASearchFromAStartBelowOneSearchesFromTheStart) {
    bed.setInline(0);
    const long size = 1000;
    const std::vector<unsigned char> all = bed.expected("blob", size, "binary");
    const std::string pattern(all.begin(), all.begin() + 3);
    const long expected = std::stol(keldor::test::pythonRows(
        "Interfaces/KELDOR/impl/lob", "lob_oracle",
        "find('blob', " + std::to_string(size) + ", '" + keldor::test::toHex(all.data(), 3) + "', 1)")[0][0]);
    for (const KELDOR_Length startAt : {KELDOR_Length(0), KELDOR_Length(-1), KELDOR_Length(-1000)}) {
        SCOPED_TRACE("start " + std::to_string(startAt));
        const int key = bed.seed("blob", size);
        ReadLOB* readlob = bed.queryLOB("blob", key, bed.c.getNextLOBIndex());
        ASSERT_NE(nullptr, readlob);
        LOB* lob = bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
        bed.clearLog();
        KELDOR_Length found = -99, start = startAt, indicator = 0;
        EXPECT_EQ(KELDOR_OK, lob->getData(nullptr, &indicator, 0, &start, const_cast<char*>(pattern.data()),
                                          KELDOR_Length(pattern.size()), &found, false));
        EXPECT_EQ(expected, found);
        const std::string log = bed.server.control("\"cmd\": \"log\"");
        const size_t at = log.find("\"kind_name\": \"FindLOBRequest\"");
        ASSERT_NE(std::string::npos, at) << log;
        const size_t entry = log.find("\"entry\": [", at);
        ASSERT_NE(std::string::npos, entry) << log;
        EXPECT_EQ(0L, std::stol(log.substr(log.find(", ", entry) + 2))) << "the offset sent";
    }
}
