// The factory's choice of numeric translator class and the objects it
// builds.
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorFactory.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR::Conversion;
using K = NumericTranslatorKind;
namespace TC = Communication::Protocol;

// Pins the numeric translator choice with a table, then builds translators from chosen kinds. The
// first test calls the two choice functions on plain values and needs no connection. The second
// passes fixed kinds to the create functions on a test bed, gives the results to a collection and
// looks at their dynamic type and state. A new type code or version rule needs a row in the table.
TEST(NumericTranslatorFactory, ChoiceByTypeVersionAndMode) {
    struct Case {
        unsigned char code;
        int version;
        TC::ParameterModeEnum mode;
        K column, parameter;
    };
    // Rows for one type differ in a single condition where the choice turns on it. TINYINT as an
    // inoutput parameter is TinyInt at version 4 but Int at version 0, and as an input at version
    // 4 it is Int as well. BOOLEAN columns are supported in the version 7 row but not in those for
    // 0, 6 and 8, while parameters at 6 and 8 still get Boolean.
    const Case cases[] = {
        {TC::TypeCode_TINYINT, 4, TC::ParameterMode_input, K::TinyInt, K::Int},
        {TC::TypeCode_TINYINT, 4, TC::ParameterMode_inoutput, K::TinyInt, K::TinyInt},
        {TC::TypeCode_TINYINT, 0, TC::ParameterMode_inoutput, K::TinyInt, K::Int},
        {TC::TypeCode_SMALLINT, 1, TC::ParameterMode_output, K::SmallInt, K::SmallInt},
        {TC::TypeCode_SMALLINT, 1, TC::ParameterMode_input, K::SmallInt, K::Int},
        {TC::TypeCode_INT, 0, TC::ParameterMode_input, K::Int, K::Int},
        {TC::TypeCode_BIGINT, 7, TC::ParameterMode_input, K::BigInt, K::BigInt},
        {TC::TypeCode_DECIMAL, 3, TC::ParameterMode_output, K::Decimal, K::Decimal},
        {TC::TypeCode_REAL, 2, TC::ParameterMode_input, K::Real, K::Real},
        {TC::TypeCode_DOUBLE, 8, TC::ParameterMode_input, K::Double, K::Double},
        {TC::TypeCode_BOOLEAN, 7, TC::ParameterMode_input, K::Boolean, K::Boolean},
        {TC::TypeCode_BOOLEAN, 6, TC::ParameterMode_output, K::Unsupported, K::Boolean},
        {TC::TypeCode_BOOLEAN, 8, TC::ParameterMode_inoutput, K::Unsupported, K::Boolean},
        {TC::TypeCode_BOOLEAN, 0, TC::ParameterMode_input, K::Unsupported, K::Unsupported},
        {TC::TypeCode_STRING, 7, TC::ParameterMode_input, K::None, K::None},
    };
    for (const Case& c : cases) {
        // The cast to int makes a failure print the type code as a number; an unsigned char would
        // be streamed as a character.
        EXPECT_EQ(numericColumnKind(c.code, c.version), c.column) << int(c.code) << " v" << c.version;
        EXPECT_EQ(numericParameterKind(c.code, c.version, c.mode), c.parameter) << int(c.code) << " v" << c.version;
    }
}

TEST(NumericTranslatorFactory, BuildsOnTheAllocatorForTheCollection) {
    keldor::test::TranslatorTestBed bed;
    // Set before the translator is built, so that the separator check below holds whether it is
    // read at construction or later.
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, ',');
    TranslatorCollection collection(bed.allocator);
    // Index 2 and output index 1 differ on purpose: the index() check below would fail if the two
    // were swapped.
    Translator* parameter = createNumericParameterTranslator(
        K::Decimal, bed.allocator, 2, 1, keldor::test::parameterDescription(TC::TypeCode_DECIMAL, 10, 2), bed.statement);
    // Fatal, unlike the EXPECT checks, because the pointer is dereferenced below.
    ASSERT_NE(parameter, nullptr);
    keldor::test::adopt(collection, parameter, bed.allocator);
    EXPECT_EQ(dynamic_cast<DecimalTranslator&>(*parameter).decimalSeparator(), ',');
    EXPECT_EQ(parameter->index(), 2u);
    // The kind is Int although the metadata says SMALLINT, so the cast below shows that the class
    // follows the kind and not the type code.
    Translator* column = createNumericColumnTranslator(K::Int, bed.allocator, 3,
                                                       keldor::test::columnDescription(TC::TypeCode_SMALLINT), bed.statement);
    ASSERT_NE(column, nullptr);
    keldor::test::adopt(collection, column, bed.allocator);
    EXPECT_NE(dynamic_cast<IntTranslator*>(column), nullptr);
    // No translator is built here, so there is nothing for the collection to adopt.
    EXPECT_EQ(createNumericColumnTranslator(K::Unsupported, bed.allocator, 1,
                                            keldor::test::columnDescription(TC::TypeCode_BOOLEAN), bed.statement),
              nullptr);
}

} // namespace
