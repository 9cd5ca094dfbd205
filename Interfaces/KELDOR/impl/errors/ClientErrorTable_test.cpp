// The client error table: every row formatted through the error object and
// compared with glibc's snprintf of the same format and arguments; lookups
// without a row; the cut of long messages at a character boundary; the
// registered error codes.
#include "Interfaces/KELDOR/impl/errors/ClientErrorTable.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceErrorCodes.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

using namespace KELDOR;
using internal::ErrorData;

using keldor::test::alloc;

// The conversions of a format in order: 'i' for each int (%d, and the
// length of %.*s), 's' for each text.
std::string argumentKinds(const char* format) {
    std::string kinds;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (std::strncmp(p, "%.*s", 4) == 0) {
            kinds += "is";
            p += 3;
        } else if (p[1] == 'd') {
            kinds += 'i';
            ++p;
        } else if (p[1] == 's') {
            kinds += 's';
            ++p;
        }
    }
    return kinds;
}

// Argument values: ints and texts drawn in turn, so each row sees several.
struct ArgumentSource {
    explicit ArgumentSource(const char* const* texts) : m_texts(texts) {}
    int nextInt() {
        static const int ints[] = {3, -10709, 0, 2147483647, -2147483647 - 1, 42, 7};
        return ints[m_int++ % 7];
    }
    const char* nextText() { return m_texts[m_text++ % 3]; }
    unsigned m_int = 0, m_text = 0;
    const char* const* m_texts;
};

// Calls f with the arguments that kinds describes.
template <class F, class... A>
void callWithKinds(const char* kinds, ArgumentSource& source, F&& f, A... args) {
    if (*kinds == '\0') {
        f(args...);
        return;
    }
    if constexpr (sizeof...(A) < 7) {
        if (*kinds == 'i') callWithKinds(kinds + 1, source, f, args..., source.nextInt());
        else callWithKinds(kinds + 1, source, f, args..., source.nextText());
    }
}

// The code travels as an int: va_start after an enumeration parameter is
// flagged by clang.
void recordFromList(Error& error, int code, ...) {
    va_list ap;
    va_start(ap, code);
    error.setRuntimeError(static_cast<ErrorCode>(code), ap);
    va_end(ap);
}

// The formatter takes the bytes of a %s text as ISO 8859-1 characters and
// writes them as UTF-8.
std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void checkEveryRow(const char* const* texts) {
    keldor::test::TestRuntime runtime;
    for (const ErrorData& row : internal::errordata) {
        SCOPED_TRACE(std::string("row ") + std::to_string(row.identifier) + ": " + row.messageformat);
        const std::string kinds = argumentKinds(row.messageformat);
        ASSERT_LE(kinds.size(), 7u);
        Error error(runtime.createSpinlock(alloc()), alloc());
        std::string expected;
        ArgumentSource forUs(texts), forGlibc(texts);
        callWithKinds(kinds.c_str(), forUs, [&](auto... args) { recordFromList(error, row.identifier, args...); });
        callWithKinds(kinds.c_str(), forGlibc, [&](auto... args) {
            char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
            std::snprintf(buffer, sizeof buffer, row.messageformat, args...);
#pragma GCC diagnostic pop
            expected = latin1ToUtf8(buffer);
        });
        EXPECT_EQ(error.getErrorText(), expected);
        EXPECT_EQ(error.getErrorCode(), row.errorcode);
        EXPECT_STREQ(error.getSQLState(), row.sqlstate);
        EXPECT_EQ(error.getSeverity(), KELDOR_ERROR_SEVERITY_ERROR);
    }
}

TEST(ClientErrorTable, EveryRowFormatsAsGlibcDoes) {
    static const char* const texts[] = {"abcdef", "", ("Gr\xFC\xDF" "e \xA4 \xFF")};
    checkEveryRow(texts);
}

TEST(ClientErrorTable, EveryRowCutAt511BytesAsGlibcDoes) {
    // ASCII texts long enough that every row with a text runs past the
    // buffer: both cut after 511 bytes.
    static const std::string longText(700, 'x');
    static const char* const texts[] = {longText.c_str(), "abc", longText.c_str()};
    checkEveryRow(texts);
}

TEST(ClientErrorTable, RowsAreUniqueAndIdentifiersWithoutRowGiveRowZero) {
    for (std::size_t i = 0; i < internal::errordataRows; ++i) {
        for (std::size_t j = i + 1; j < internal::errordataRows; ++j) {
            EXPECT_NE(internal::errordata[i].identifier, internal::errordata[j].identifier);
        }
        EXPECT_LE(std::strlen(internal::errordata[i].sqlstate), 5u);
    }
    for (ErrorCode c : {KELDOR_ERR_INVALID_OBJECT, KELDOR_ERR_STREAM_NO_FUNCTION,
                        KELDOR_ERR_ITAB_INVALID_COLUMN_POSITION, KELDOR_ERR_MAX}) {
        const ErrorData& row = internal::findErrorData(c);
        EXPECT_EQ(row.errorcode, -10899);
        EXPECT_STREQ(row.messageformat, "Unknown error");
    }
    EXPECT_EQ(internal::findErrorData(KELDOR_ERR_ROW_NOT_FOUND).errorcode, 100);
    EXPECT_STREQ(internal::findErrorData(KELDOR_ERR_ROW_NOT_FOUND).sqlstate, "02000");
}

TEST(ClientErrorTable, ConnectionDownShowsOnlyTheGivenBytes) {
    keldor::test::TestRuntime runtime;
    Error error(runtime.createSpinlock(alloc()), alloc());
    recordFromList(error, KELDOR_ERR_CONNECTION_DOWN_IIS, 5, 3, "abcdef");
    EXPECT_STREQ(error.getErrorText(), "Connection down: [5] abc");
    EXPECT_EQ(error.getErrorCode(), -10807);
    EXPECT_STREQ(error.getSQLState(), "");
}

// A message cut by the buffer never ends inside a UTF-8 sequence: text
// bytes above 0x7F become two-byte sequences, which the cut may split.
TEST(ClientErrorTable, LongMessageIsCutAtACharacterBoundary) {
    keldor::test::TestRuntime runtime;
    const std::string prefix = "Internal Error: ";
    for (std::size_t pad = 0; pad < 2; ++pad) {
        std::string text(pad, 'a');
        text.append(600, '\xE9');
        Error error(runtime.createSpinlock(alloc()), alloc());
        recordFromList(error, KELDOR_ERR_INTERNAL_ERROR_S, text.c_str());
        const std::string message = error.getErrorText();
        SCOPED_TRACE(std::to_string(pad) + " bytes of padding");
        EXPECT_GE(message.size(), 510u) << message;
        EXPECT_LE(message.size(), 511u) << message;
        EXPECT_EQ(message.compare(0, prefix.size() + pad, prefix + std::string(pad, 'a')), 0);
        std::string pairs;
        while (pairs.size() < message.size() - prefix.size() - pad) pairs += "\xC3\xA9";
        EXPECT_EQ(message.substr(prefix.size() + pad), pairs);
    }
}

TEST(ClientErrorTable, CompleteLengthDropsOnlyATruncatedLastSequence) {
    struct Case {
        const char* text;
        std::size_t expected;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"ab\xC3", 2},
        {"ab\xC3\xA9", 4},
        {"a\xE2\x82", 1},
        {"a\xE2\x82\xAC", 4},
        {"\xF0\x9F\x98", 0},
        {"\xF0\x9F\x98\x80", 4},
        {"\x80\x80\x80\x80\x80", 5},  // no lead byte in reach: left alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::utf8CompleteLength(c.text, std::strlen(c.text)), c.expected) << c.text;
    }
}

TEST(ClientErrorCodes, AccessorRegistersOnceAndKeepsItsEntry) {
    const auto& first = KELDOR__ERR_KELDOR_CONNECT_TIMEOUT();
    const auto& second = KELDOR__ERR_KELDOR_CONNECT_TIMEOUT();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.error_no(), 200109);
    EXPECT_STREQ(first.name(), "ERR_KELDOR_CONNECT_TIMEOUT");
    int registered = 0;
    for (const auto& entry : ubxc::error_registry::instance()) registered += &entry == &first;
    EXPECT_EQ(registered, 1);
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(200303), "Unknown");  // not raised yet
    EXPECT_STREQ(KELDOR__ERR_KELDOR_TRACESHM_ALREADY_ATTACHED().text(), "Shared memory is already attached");
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(200303), "Shared memory is already attached");
    EXPECT_STREQ(Network__ERR_NETWORK_CONNECT_TIMEOUT().text(), "Socket connect timeout ($timeout$ ms)");
}

} // namespace
