// The character and binary translator factory: the class per type code,
// data format version and parameter mode, and construction with the
// connection's blank and space settings.
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorFactory.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR::Conversion;
using K = CharacterTranslatorKind;
namespace TC = Communication::Protocol;

TEST(CharacterTranslatorFactory, KindPerTypeVersionAndMode) {
    struct Case {
        unsigned char code;
        int version;
        TC::ParameterModeEnum mode;
        K column, parameter;
    };
    // The rows pair up around the decisions: ALPHANUM at versions 3 and 4, the same type at
    // version 4 as inout and as input, and SHORTTEXT at versions 0 and 4. INT stands for the types
    // that belong to other translators.
    const Case cases[] = {
        {TC::TypeCode_VARBINARY, 0, TC::ParameterMode_input, K::Binary, K::Binary},
        {TC::TypeCode_ST_GEOMETRY, 4, TC::ParameterMode_output, K::Binary, K::Binary},
        {TC::TypeCode_BSTRING, 2, TC::ParameterMode_input, K::Binary, K::Binary},
        {TC::TypeCode_NVARCHAR, 0, TC::ParameterMode_input, K::String, K::String},
        {TC::TypeCode_VARCHAR2, 8, TC::ParameterMode_inoutput, K::String, K::String},
        {TC::TypeCode_SHORTTEXT, 0, TC::ParameterMode_input, K::String, K::Unsupported},
        {TC::TypeCode_SHORTTEXT, 4, TC::ParameterMode_output, K::String, K::String},
        {TC::TypeCode_ALPHANUM, 3, TC::ParameterMode_inoutput, K::String, K::String},
        {TC::TypeCode_ALPHANUM, 4, TC::ParameterMode_inoutput, K::Alphanum, K::Alphanum},
        {TC::TypeCode_ALPHANUM, 4, TC::ParameterMode_input, K::Alphanum, K::String},
        {TC::TypeCode_ALPHANUM, 0, TC::ParameterMode_output, K::String, K::Unsupported},
        {TC::TypeCode_INT, 4, TC::ParameterMode_input, K::None, K::None},
    };
    // The mode is passed only to the parameter function, as the choice for a column does not
    // depend on it.
    for (const Case& c : cases) {
        EXPECT_EQ(characterColumnKind(c.code, c.version), c.column) << int(c.code) << " v" << c.version;
        EXPECT_EQ(characterParameterKind(c.code, c.version, c.mode), c.parameter) << int(c.code) << " v" << c.version;
    }
}

TEST(CharacterTranslatorFactory, BuildsWithTheConnectionSettings) {
    keldor::test::TranslatorTestBed bed;
    // Two of the three settings are switched on and the one for input blanks is left off. The
    // checks below then expect true, false, true, which would expose the middle setting being
    // swapped with either neighbour.
    KELDOR::ConnectionTesting::setChopBlanks(bed.connection, true);
    KELDOR::ConnectionTesting::setSpaceOption(bed.connection, true);
    // Declared after the bed, the collection is destroyed before it, while the bed's allocator
    // still exists.
    TranslatorCollection collection(bed.allocator);
    Translator* parameter = createCharacterParameterTranslator(
        K::Alphanum, bed.allocator, 2, 1, keldor::test::parameterDescription(TC::TypeCode_ALPHANUM, 10, 0, 2),
        bed.statement);
    ASSERT_NE(parameter, nullptr);
    // The factory returns a bare pointer; from here on the collection owns the translator.
    keldor::test::adopt(collection, parameter, bed.allocator);
    // The cast to a reference throws std::bad_cast if another class was built, so the test fails
    // here and does not go on with a wrong object.
    auto& alphanum = dynamic_cast<AlphanumTranslator&>(*parameter);
    EXPECT_TRUE(alphanum.chopsBlanks());
    EXPECT_FALSE(alphanum.chopsInputBlanks());
    EXPECT_TRUE(alphanum.hasSpaceOption());
    Translator* column = createCharacterColumnTranslator(
        K::Binary, bed.allocator, 3, keldor::test::columnDescription(TC::TypeCode_VARBINARY), bed.statement);
    ASSERT_NE(column, nullptr);
    keldor::test::adopt(collection, column, bed.allocator);
    EXPECT_NE(dynamic_cast<BinaryTranslator*>(column), nullptr);
    // A kind without a translator gives null, so nothing has to be handed to the collection.
    EXPECT_EQ(createCharacterColumnTranslator(K::None, bed.allocator, 1,
                                              keldor::test::columnDescription(TC::TypeCode_INT), bed.statement),
              nullptr);
}

} // namespace
