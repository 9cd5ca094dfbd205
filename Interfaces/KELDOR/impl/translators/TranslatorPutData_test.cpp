// Data at execution: NULL and DEFAULT pieces, whole values and pieces, LOB
// host types, and the write-LOB variant.
#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace {

using namespace keldor::test::translator_tests;

// Records which append operation a piece reached.
class PieceTranslator : public keldor::test::PlainGenericTranslator {
public:
    using PlainGenericTranslator::PlainGenericTranslator;
    // Overrides the parameters-part overload only; an append to a write-LOB request part still
    // runs the inherited body. The "(dae)" suffix shows whether putData handed on isDataAtExecute.
    KELDOR_Retcode appendBinaryInput(ParametersPart&, ConnectionItem&, const unsigned char*, KELDOR_Length*,
                                     KELDOR_Length, KELDOR_Length&, WriteLOB*, bool isDataAtExecute) override {
        reached = isDataAtExecute ? "appendBinaryInput(dae)" : "appendBinaryInput";
        return KELDOR_OK;
    }
    KELDOR_Retcode appendAsciiInput(ParametersPart&, ConnectionItem&, const unsigned char*, KELDOR_Length*,
                                    KELDOR_Length, bool, bool, KELDOR_Length&, WriteLOB*, bool) override {
        reached = "appendAsciiInput";
        return KELDOR_OK;
    }
    // Stays empty until an append is reached and isn't reset between pieces, so checks for "" need
    // a translator that has appended nothing yet.
    std::string reached;
};

// The state a caller keeps for one parameter from piece to piece. Since putData doesn't clear the
// flags, a test that expects false must check before a later put sets them, or start with a new
// Piece.
struct Piece {
    TranslatorTestBed bed;
    ParametersBuffer buffer{256};
    KELDOR_Length offset = 0;
    bool nullordefault = false;
    bool integral = false;

    // The indicator is passed by value and its local copy's address goes to putData, so the
    // missing-indicator error can't be provoked through this helper.
    KELDOR_Retcode put(Translator& t, KELDOR_HostType hosttype, const void* data, KELDOR_Length indicator,
                       bool isDataAtExecute = true) {
        Parameter p(hosttype, false, nullptr, nullptr, 0);
        return t.putData(buffer.part, const_cast<void*>(data), &indicator, p, offset, nullordefault, integral,
                         bed.statement, Parameter::DEFAULT_SCALE, nullptr, isDataAtExecute);
    }
};

TEST(TranslatorPutData, NullAndDefaultOnlyAsTheFirstPiece) {
    Piece piece;
    PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_INT), piece.bed.statement);
    // The null data pointer is no error here, because NULL is handled before the address is
    // checked.
    EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_INT4, nullptr, KELDOR_IND_NULL), KELDOR_OK);
    EXPECT_TRUE(piece.nullordefault);
    EXPECT_EQ(piece.buffer.row(), Bytes{129});

    Piece later;
    // Offset 5 stands for a value already begun: the NULL is refused before anything is written,
    // and the row stays empty.
    later.offset = 5;
    EXPECT_EQ(later.put(t, KELDOR_HOSTTYPE_INT4, nullptr, KELDOR_IND_NULL), KELDOR_NOT_OK);
    EXPECT_EQ(later.bed.errorCode(), -10312);
    EXPECT_EQ(later.buffer.row(), Bytes{});

    Piece def;
    // Offset -1 passes as a first piece just like 0. The failure comes later, from the translation
    // of DEFAULT itself, which is why nullordefault is true despite the error.
    def.offset = -1;
    EXPECT_EQ(def.put(t, KELDOR_HOSTTYPE_INT4, nullptr, KELDOR_IND_DEFAULT), KELDOR_NOT_OK);
    EXPECT_TRUE(def.nullordefault);
    EXPECT_EQ(def.bed.errorCode(), -10404);

    Piece lob;
    PieceTranslator clob(1, 1, keldor::test::parameterDescription(TypeCode_CLOB), lob.bed.statement);
    EXPECT_EQ(lob.put(clob, KELDOR_HOSTTYPE_ASCII_CLOB, nullptr, KELDOR_IND_NULL), KELDOR_NOT_OK);
    EXPECT_EQ(lob.bed.errorCode(), -10322);
    // The LOB refusal happens before the flag is set, in contrast to the DEFAULT case above.
    EXPECT_FALSE(lob.nullordefault);

    // A LOB column refuses NULL in any host type: its descriptor is in the
    // row before the first piece comes.
    Piece lobColumn;
    PieceTranslator text(1, 1, keldor::test::parameterDescription(TypeCode_CLOB), lobColumn.bed.statement);
    // ASCII is not a LOB host type, so here the column type alone causes the refusal.
    EXPECT_EQ(lobColumn.put(text, KELDOR_HOSTTYPE_ASCII, nullptr, KELDOR_IND_NULL), KELDOR_NOT_OK);
    EXPECT_EQ(lobColumn.bed.errorCode(), -10322);
    EXPECT_EQ(lobColumn.buffer.row(), Bytes{});
}

TEST(TranslatorPutData, WholeValuesAndPiecesByColumnAndHostType) {
    const char text[] = "42";
    {
        // Text for an INT column is translated whole.
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_INT), piece.bed.statement);
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_ASCII, text, 2), KELDOR_OK);
        EXPECT_TRUE(piece.integral);
        // After the leading 29 come the length 2 and the two characters: the text goes out as text
        // and is not converted to an integer.
        EXPECT_EQ(piece.buffer.row(), (Bytes{29, 2, '4', '2'}));
    }
    {
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_VARBINARY, 10), piece.bed.statement);
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_BINARY, text, 2), KELDOR_OK);
        EXPECT_EQ(t.reached, "appendBinaryInput(dae)");
        // Has to be checked before the UCS4_BE piece below, which sets the flag on the same Piece.
        EXPECT_FALSE(piece.integral);
        // An empty ASCII piece on a VARCHAR column still reaches the append.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_ASCII, nullptr, 0), KELDOR_OK);
        EXPECT_EQ(t.reached, "appendAsciiInput");
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_CESU8, text, 2), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10404);
        // Clearing the error between the puts makes sure that the next code comes from the next
        // call.
        piece.bed.error().clear();
        // UCS4_BE has no branch of its own in putData, so it takes the default one: integral
        // becomes true first, then the host type is refused as invalid.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_UCS4_BE, text, 2), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10301);
        EXPECT_TRUE(piece.integral);
    }
    {
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_BLOB), piece.bed.statement);
        // An empty LOB piece returns before the switch over the LOB host types, so no append is
        // recorded.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_BLOB, nullptr, 0), KELDOR_NO_DATA_FOUND);
        EXPECT_EQ(t.reached, "");
        // With isDataAtExecute false the recorded name has no suffix, which shows that the BLOB
        // branch hands on the caller's flag.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_BLOB, text, 2, false), KELDOR_OK);
        EXPECT_EQ(t.reached, "appendBinaryInput");
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_CESU8_CLOB, text, 2), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10404);
        piece.bed.error().clear();
        // UTF16_LE_CLOB isn't among the LOB host types that putData takes in pieces. It therefore
        // ends as an invalid host type with -10301, where CESU8_CLOB above is known and refused
        // with -10404.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_UTF16_LE_CLOB, text, 2), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10301);
        piece.bed.error().clear();
        // Null data with indicator 3 promises bytes that aren't there; with indicator 0 the same
        // call would pass this check.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_ASCII, nullptr, 3), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10305);
        piece.bed.error().clear();
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_PARAMETER_NOTSET, text, 2), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10304);
    }
}

// A column that is no LOB refuses the pieces of the LOB host types as it
// refuses them given whole, and writes nothing.
TEST(TranslatorPutData, LOBHostTypesOnlyForLOBColumns) {
    const char text[] = "2147483648";
    for (const KELDOR_HostType h : {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_HOSTTYPE_UTF8_CLOB,
                                    KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB}) {
        // INT would take the whole-value route and the other two the append route. The LOB check
        // comes before that choice, so the outcome must be the same for all three.
        for (const unsigned char code : {TypeCode_INT, TypeCode_VARCHAR1, TypeCode_ALPHANUM}) {
            SCOPED_TRACE(std::to_string(h) + " into " + std::to_string(code));
            // A new Piece and translator for each pair keep the error, the row and the recorded
            // append of one pair out of the next.
            Piece piece;
            PieceTranslator t(1, 1, keldor::test::parameterDescription(code, 20), piece.bed.statement);
            EXPECT_EQ(piece.put(t, h, text, 10), KELDOR_NOT_OK);
            EXPECT_EQ(piece.bed.errorCode(), -10404);
            EXPECT_EQ(t.reached, "");
            EXPECT_EQ(piece.buffer.row(), Bytes{});
        }
    }
}

// 7-bit text is given whole; a LOB column, whose text inputs leave the
// value to its write-LOB, refuses it as its write-LOB refuses it given
// whole, rather than taking it as done with nothing written.
TEST(TranslatorPutData, SevenBitTextForALOBColumnIsRefused) {
    const char text[] = "text";
    for (const unsigned char code : {TypeCode_CLOB, TypeCode_NCLOB, TypeCode_BLOB, TypeCode_TEXT}) {
        SCOPED_TRACE(int(code));
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(code), piece.bed.statement);
        // The code is -10427, a failed conversion, and not the -10404 that putData gives for host
        // types it refuses outright. The empty row shows that nothing was written before the
        // refusal.
        EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_OMS_ASCII, text, 4), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10427);
        EXPECT_EQ(piece.buffer.row(), Bytes{});
    }
}

TEST(TranslatorPutData, WriteLobPartTakesOnlyLobData) {
    TranslatorTestBed bed;
    PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_BLOB), bed.statement);
    WriteLOBRequestPart part;
    KELDOR_Length offset = 0;
    // The indicator is the lambda's own copy unless the caller passes another address in its
    // place. The data is two bytes long, which matches the indicator 2 of the last call.
    auto put = [&](KELDOR_HostType h, KELDOR_Length indicator, KELDOR_Length* where = nullptr) {
        Parameter p(h, false, nullptr, nullptr, 0);
        const char data[] = "xy";
        return t.putData(part, const_cast<char*>(data), where != nullptr ? where : &indicator, p, offset,
                         bed.statement, nullptr);
    };
    EXPECT_EQ(put(KELDOR_HOSTTYPE_BLOB, KELDOR_IND_DEFAULT), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10322);
    bed.error().clear();
    // INT4 has no encoding branch in the write-LOB variant, so it's refused before its four bytes
    // would be read.
    EXPECT_EQ(put(KELDOR_HOSTTYPE_INT4, 4), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
    // The data pointer is valid here, so the indicator 0 alone leads to KELDOR_NO_DATA_FOUND.
    EXPECT_EQ(put(KELDOR_HOSTTYPE_UTF8_CLOB, 0), KELDOR_NO_DATA_FOUND);
    // The base write-LOB append refuses; the LOB translator has its own.
    bed.error().clear();
    EXPECT_EQ(put(KELDOR_HOSTTYPE_BLOB, 2), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
}

} // namespace

TEST(TranslatorPutData, AWholeValueWithoutAddressIsRefusedUnlessItMayBeEmpty) {
    // Indicator 0 with no data: a text or binary value is empty, every other
    // host type would be read at the null address.
    for (KELDOR_HostType h : {KELDOR_HOSTTYPE_INT4, KELDOR_HOSTTYPE_INT8, KELDOR_HOSTTYPE_DOUBLE,
                              KELDOR_HOSTTYPE_ODBCDATE, KELDOR_HOSTTYPE_ODBCNUMERIC, KELDOR_HOSTTYPE_GUID,
                              KELDOR_HOSTTYPE_DECIMAL, KELDOR_HOSTTYPE_DECFLOAT_INTEL}) {
        SCOPED_TRACE(int(h));
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_INT), piece.bed.statement);
        // DECIMAL belongs in this list because the address is checked before its descriptor is
        // decoded: the error is -10305 and not the -10416 of a bad descriptor.
        EXPECT_EQ(piece.put(t, h, nullptr, 0), KELDOR_NOT_OK);
        EXPECT_EQ(piece.bed.errorCode(), -10305);
        EXPECT_EQ(piece.buffer.row(), Bytes{});
    }
    Piece piece;
    PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_INT), piece.bed.statement);
    EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_ASCII, nullptr, 0), KELDOR_OK);
    // The empty text is written as a value of length 0, which is not the same as the single byte
    // that NULL leaves in the row.
    EXPECT_EQ(piece.buffer.row(), (Bytes{29, 0}));
}

TEST(TranslatorPutData, APackedDecimalPieceTakesItsLengthFromItsDescriptor) {
    // The piece's indicator names DECIMAL(p, s); the value is its (p + 2) / 2
    // packed bytes and goes out as a decimal128 field.
    struct Case {
        // Each byte of packed holds two digits, except that the last half-byte is the sign, C for
        // plus and D for minus. An even precision leaves a zero in front: -12.34 as DECIMAL(4,2)
        // is 01 23 4D, which is (4 + 2) / 2 = 3 bytes. The expected value is coefficient times ten
        // to the exponent and keeps the scale of the source, so 12.3 stays 123 and -1 although the
        // column has scale 2.
        const char* what;
        KELDOR_HostType hosttype;
        KELDOR_Length indicator;
        Bytes packed;
        std::uint64_t coefficient;
        int exponent;
        bool negative;
    } cases[] = {
        {"DECIMAL(3,1) 12.3", KELDOR_HOSTTYPE_DECIMAL, 0x40000301, {0x12, 0x3C}, 123, -1, false},
        {"DECIMAL(4,2) -12.34", KELDOR_HOSTTYPE_DECIMAL, 0x40000402, {0x01, 0x23, 0x4D}, 1234, -2, true},
        {"DECIMAL(1,0) 7", KELDOR_HOSTTYPE_DECIMAL, 0x40000100, {0x7C}, 7, 0, false},
        {"OMS packed 8,3 1.5", KELDOR_HOSTTYPE_OMS_PACKED_8_3, 0,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x50, 0x0C}, 1500, -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Piece piece;
        PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_DECIMAL, 10, 2), piece.bed.statement);
        ASSERT_EQ(piece.put(t, c.hosttype, c.packed.data(), c.indicator), KELDOR_OK) << piece.bed.errorCode();
        EXPECT_TRUE(piece.integral);
        // The upper half of a decimal128 holds the sign in bit 63 and the exponent, biased by
        // 6176, from bit 49 up. For 12.3 that is 6175 shifted by 49. The coefficients here fit
        // into 64 bits, so they add nothing to this half.
        const std::uint64_t hi = (std::uint64_t(6176 + c.exponent) << 49) | (c.negative ? 1ULL << 63 : 0);
        Bytes expected{TypeCode_DECIMAL};
        // Both halves go out lowest byte first, the coefficient before the upper half: 123 becomes
        // 0x7B and seven zero bytes.
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(c.coefficient >> (8 * i)));
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(hi >> (8 * i)));
        EXPECT_EQ(piece.buffer.row(), expected);
    }
    // An indicator that names no DECIMAL is refused as such.
    Piece piece;
    PieceTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_DECIMAL, 10, 2), piece.bed.statement);
    const unsigned char packed[] = {0x12, 0x3C};
    // The indicator 2 would be the right byte count for this value, but a DECIMAL indicator is
    // read as a descriptor, and 2 isn't one.
    EXPECT_EQ(piece.put(t, KELDOR_HOSTTYPE_DECIMAL, packed, 2), KELDOR_NOT_OK);
    EXPECT_EQ(piece.bed.errorCode(), -10416);
    EXPECT_EQ(piece.buffer.row(), Bytes{});
}
