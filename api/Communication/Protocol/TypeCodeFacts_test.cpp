// The lookups of the type code table where a code's NULL form, an unnamed
// code or a code with a name of its own for its NULL form could mislead them.
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

#include <gtest/gtest.h>

namespace Communication::Protocol {
namespace {

TEST(TypeCodeFacts, NullFormsHaveNoValueOfTheirOwnInParameterRows) {
    for (unsigned char code : {TypeCode_INT_NULL, TypeCode_CHAR_NULL, TypeCode_BLOB_NULL, TypeCode_LONGDATE_NULL}) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(parameterValueWidth(code), 0u);
        EXPECT_FALSE(hasLengthHeader(code));
        EXPECT_FALSE(hasLOBDescriptorParameter(code));
    }
}

TEST(TypeCodeFacts, LOBNullFormsCountAsLOBColumnsTheUnnamedBinaryTextOneIncluded) {
    constexpr int BinaryTextNull = TypeCode_BINTEXT | NullFlag;  // 181, which the enumeration does not name
    for (int code : {int(TypeCode_CLOB_NULL), int(TypeCode_NCLOB_NULL), int(TypeCode_BLOB_NULL),
                     int(TypeCode_LOCATOR_NULL), int(TypeCode_NLOCATOR_NULL), int(TypeCode_TEXT_NULL), BinaryTextNull}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(isLOBTypeCodeOrNullForm(static_cast<unsigned char>(code)));
        EXPECT_FALSE(isLOBTypeCode(static_cast<unsigned char>(code)));
    }
    EXPECT_FALSE(isLOBTypeCodeOrNullForm(TypeCode_VARBINARY_NULL));
}

TEST(TypeCodeFacts, NullParameterCodes) {
    struct Case {
        unsigned char code;
        unsigned char nullCode;
    };
    const Case cases[] = {
        {TypeCode_CHAR, TypeCode_CHAR_NULL},
        {TypeCode_LONGDATE, TypeCode_TIMESTAMP_NULL},
        {TypeCode_SECONDDATE, TypeCode_TIMESTAMP_NULL},
        {TypeCode_DAYDATE, TypeCode_DATE_NULL},
        {TypeCode_SECONDTIME, TypeCode_TIME_NULL},
        // The rule, not the enumeration's ALPHANUM_NULL (193).
        {TypeCode_ALPHANUM, 183},
        {TypeCode_LONGDATE_NULL, TypeCode_LONGDATE_NULL},
        {100, 228},  // a code the table does not name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(parameterNullCode(c.code), c.nullCode);
    }
}

TEST(TypeCodeFacts, UnnamedCodesHaveNoForm) {
    const TypeCodeFacts& facts = typeCodeFacts(100);
    EXPECT_EQ(facts.name, nullptr);
    EXPECT_EQ(facts.parameterForm, ParameterForm::None);
    EXPECT_EQ(facts.resultForm, ResultForm::Unsized);
    EXPECT_EQ(classicTypeCode(100), 100);
}

} // namespace
} // namespace Communication::Protocol
