// Host bytes opening a parameter field: the header forms of each length,
// the four-byte header of a field that further pieces extend, and no room.
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using Communication::Protocol::TypeCode_VARBINARY;
using KELDOR::Conversion::CharacterSupport::openBytesField;
using keldor::test::ParametersBuffer;
using Bytes = std::vector<unsigned char>;

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + 7);
    return b;
}

} // namespace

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
        b.part.finishField();
        Bytes expected = c.header;
        expected.insert(expected.end(), value.begin(), value.end());
        EXPECT_EQ(b.row(), expected) << c.size;
    }
}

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
