// Host bytes opening a parameter field: the header forms of each length,
// the four-byte header of a field that further pieces extend, and no room.
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using Communication::Protocol::TypeCode_VARBINARY;
using KELDOR::Conversion::CharacterSupport::openBytesField;
using namespace keldor::test::translator_tests;

// The step 37 is odd, so the pattern runs through all 256 byte values before it repeats, and a
// shifted or misplaced copy shows up. It starts 7, 44, 81, 118, 155.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + 7);
    return b;
}

} // namespace

// The sizes sit on both sides of the header limits: 245 still fits the single length byte, 246
// needs the marker 246 and two bytes with the low one first, and 65536 needs the marker 247 and
// four bytes. The last case shows that `longLength` forces the four-byte form even for 3 bytes.
TEST(OpenBytesField, HeaderOfEachLengthThenTheBytes) {
    const struct {
        std::size_t size;
        bool longLength;
        Bytes header;
    } cases[] = {
        {0, false, {TypeCode_VARBINARY, 0}},
        {245, false, {TypeCode_VARBINARY, 245}},
        {246, false, {TypeCode_VARBINARY, 246, 246, 0}},
        {65536, false, {TypeCode_VARBINARY, 247, 0, 0, 1, 0}},
        {3, true, {TypeCode_VARBINARY, 247, 3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ParametersBuffer b(70000);
        const Bytes value = counting(c.size);
        ASSERT_EQ(openBytesField(b.part, TypeCode_VARBINARY, value.data(), KELDOR_Length(c.size), c.longLength),
                  KELDOR_OK)
            << c.size;
        // openBytesField leaves the field open, so the test closes it before reading the row.
        b.part.finishField();
        Bytes expected = c.header;
        expected.insert(expected.end(), value.begin(), value.end());
        EXPECT_EQ(b.row(), expected) << c.size;
    }
}

// Nine bytes with type code and length byte take eleven, one more than the buffer's ten. The
// second length is one above the field limit while the value holds only nine bytes, so it must be
// refused before any copy.
TEST(OpenBytesField, NoRoomResetsTheField) {
    const Bytes value = counting(9);
    for (const KELDOR_Length length : {KELDOR_Length(9), KELDOR_Length(0x80000000LL)}) {
        ParametersBuffer tight(10);
        const Bytes before = tight.image();
        EXPECT_EQ(openBytesField(tight.part, TypeCode_VARBINARY, value.data(), length, false), KELDOR_BUFFER_FULL)
            << length;
        EXPECT_EQ(tight.image(), before);
        EXPECT_EQ(tight.part.m_fieldsize, 0u);
        EXPECT_EQ(tight.part.m_fielddataoffset, 0u);
    }
}

// Every read position below 1 reads from the first byte, the lowest one
// included; positions past the value find nothing.
TEST(CopyBytesFrom, ReadPositionsAtTheirExtremes) {
    using KELDOR::Conversion::CharacterSupport::copyBytesFrom;
    // The value is shorter than the 8-byte buffer below, so no case here ends in truncation.
    const Bytes value = counting(5);
    const KELDOR_Length lowest = std::numeric_limits<KELDOR_Length>::min();
    const KELDOR_Length highest = std::numeric_limits<KELDOR_Length>::max();
    // Offset 4 skips three bytes and leaves two, ending at 6. Offset 6 is the first position past
    // five bytes, and there both indicator and offset must stay unchanged.
    const struct {
        KELDOR_Length offset;
        KELDOR_Retcode rc;
        KELDOR_Length indicator;  // -7: left alone
        std::size_t first;        // first byte copied
        KELDOR_Length offsetAfter;
    } cases[] = {
        {lowest, KELDOR_OK, 5, 0, 6},  {-1, KELDOR_OK, 5, 0, 6},
        {0, KELDOR_OK, 5, 0, 6},       {1, KELDOR_OK, 5, 0, 6},
        {4, KELDOR_OK, 2, 3, 6},       {6, KELDOR_NO_DATA_FOUND, -7, 0, 6},
        {highest, KELDOR_NO_DATA_FOUND, -7, 0, highest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        char buffer[8] = {};
        KELDOR_Length indicator = -7;
        KELDOR_Length offset = c.offset;
        EXPECT_EQ(c.rc, copyBytesFrom(value.data(), 5, buffer, sizeof buffer, &indicator, offset));
        EXPECT_EQ(c.indicator, indicator);
        EXPECT_EQ(c.offsetAfter, offset);
        if (c.rc == KELDOR_OK) {
            // The indicator can serve as the number of copied bytes because the whole remainder
            // fits into the buffer.
            EXPECT_EQ(0, std::memcmp(buffer, value.data() + c.first, std::size_t(indicator)));
        }
    }
}
