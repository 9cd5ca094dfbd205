// Translator construction from column and parameter descriptions, names
// out of a metadata part, the row value header readers and estimates.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::BaseOnlyTranslator;

// Datatype, length and flags are settled while a translator is constructed, so each rule is
// checked on a new object built from a description made for it.
TEST(Translator, ConstructionRulesForLengthsTypesAndFlags) {
    TranslatorTestBed bed;
    ResultSetMetaData blob = keldor::test::columnDescription(TypeCode_BLOB, 5000);
    // These two option bits are what the isNullable() and isIdentity() expectations below rest on.
    blob.options = (1 << 1) | (1 << 5);
    const BaseOnlyTranslator b(4, blob, bed.statement);
    // The declared 5000 is not kept: a BLOB column gets the largest signed 32-bit value, 2^31 - 1,
    // as its length.
    EXPECT_EQ(b.length, 2147483647);
    EXPECT_TRUE(b.isLOBType());
    EXPECT_TRUE(b.isNullable());
    EXPECT_TRUE(b.isIdentity());
    EXPECT_FALSE(b.isIntegralType());
    EXPECT_EQ(b.getEstimatedColumnSize(), 1056);
    EXPECT_EQ(b.mode(), ParameterMode_output);
    // A column has a single index, so its output index is the constructor's first argument. The
    // parameter case further down passes two and gets the second one back.
    EXPECT_EQ(b.outputIndex(), 4u);

    // The declared 99 is dropped for floating-point types. The length becomes the decimal digits
    // the type can hold, 15 for DOUBLE and 7 for REAL.
    EXPECT_EQ(BaseOnlyTranslator(1, keldor::test::columnDescription(TypeCode_DOUBLE, 99), bed.statement).length, 15);
    EXPECT_EQ(BaseOnlyTranslator(1, keldor::test::columnDescription(TypeCode_REAL, 99), bed.statement).length, 7);
    EXPECT_TRUE(BaseOnlyTranslator(1, keldor::test::columnDescription(TypeCode_TEXT_NULL, 9), bed.statement)
                    .isLOBType());

    // Without "SPATIALTYPES" an ST_POINT column reads as VARBINARY.
    const ResultSetMetaData point = keldor::test::columnDescription(TypeCode_ST_POINT, 50);
    const BaseOnlyTranslator p(1, point, bed.statement);
    EXPECT_EQ(p.datatype, TypeCode_VARBINARY);
    EXPECT_EQ(p.length, 50);
    // check() compares with the type the translator settled on, not the one it was described with.
    // The very description it was built from therefore no longer matches, while a VARBINARY one of
    // the same length does.
    EXPECT_FALSE(p.check(point));
    EXPECT_TRUE(p.check(keldor::test::columnDescription(TypeCode_VARBINARY, 50)));
    // The switch must come after the VARBINARY expectations above. Only a translator constructed
    // once the connection has spatial support keeps ST_POINT, which is why a second one is built
    // from the same description.
    KELDOR::ConnectionTesting::setSpatialSupport(bed.connection, true);
    const BaseOnlyTranslator spatial(1, point, bed.statement);
    EXPECT_EQ(spatial.datatype, TypeCode_ST_POINT);
    EXPECT_TRUE(spatial.check(point));
    EXPECT_EQ(spatial.getEstimatedColumnSize(), 1056);

    ParameterMetaData inout = keldor::test::parameterDescription(TypeCode_INT, 10, 0, 2);
    inout.idxInGroup = 3;
    inout.fieldOffset = 12;
    // The first index is the parameter's own position and the second its output position: 2 and 7
    // here, so outputIndex() has to give 7.
    const BaseOnlyTranslator q(2, 7, inout, bed.statement);
    EXPECT_EQ(q.mode(), ParameterMode_inoutput);
    EXPECT_EQ(q.outputIndex(), 7u);
    EXPECT_EQ(q.idxInGroup, 3u);
    EXPECT_EQ(q.fieldOffset, 12u);
    EXPECT_TRUE(q.isIntegralType());
}

// A column or parameter described with the NULL form of a LOB code holds LOB
// descriptors all the same, so it is a LOB whose value is never read whole.
// BINTEXT's NULL form (181, code + 128 by the protocol's rule) has no name
// of its own but is one of them.
TEST(Translator, NullFormsOfLOBCodesAreLOBs) {
    TranslatorTestBed bed;
    struct Case {
        // Held as int so that SCOPED_TRACE prints a number instead of a character. The values
        // still fit a byte: BINTEXT is 53, and 53 | 0x80 gives 181.
        int code;
        bool lob;
    };
    // The last three entries are NULL forms of types that are not LOBs. They show that the high
    // bit alone must not make a type a LOB; the base code decides.
    const Case cases[] = {{TypeCode_CLOB_NULL, true},     {TypeCode_NCLOB_NULL, true},   {TypeCode_BLOB_NULL, true},
                          {TypeCode_LOCATOR_NULL, true},  {TypeCode_NLOCATOR_NULL, true}, {TypeCode_TEXT_NULL, true},
                          {TypeCode_BINTEXT | 0x80, true}, {TypeCode_VARBINARY_NULL, false},
                          {TypeCode_NVARCHAR_NULL, false}, {TypeCode_DECIMAL_NULL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto code = static_cast<unsigned char>(c.code);
        const BaseOnlyTranslator column(1, keldor::test::columnDescription(code, 10), bed.statement);
        const BaseOnlyTranslator parameter(1, 1, keldor::test::parameterDescription(code, 10), bed.statement);
        EXPECT_EQ(column.isLOBType(), c.lob);
        EXPECT_EQ(parameter.isLOBType(), c.lob);
        if (c.lob) {
            EXPECT_FALSE(column.isIntegralType());
        }
    }
}

// Integers cost their width plus an indicator byte, so INT is 4 + 1 = 5. VARCHAR1 adds a length
// header: 1 byte at 245, 3 at 246, 5 at 300. ALPHANUM first counts one byte more than its length,
// so 246 becomes 247 and, with 5 header bytes, 252. BOOLEAN and TABLE share the estimate 5000, and
// ST_POINT gives 1056 whatever its length.
TEST(Translator, EstimatedValueSizes) {
    struct Case {
        unsigned char type;
        std::int32_t length;
        std::int64_t estimate;
    } cases[] = {{TypeCode_TINYINT, 0, 2},     {TypeCode_SMALLINT, 0, 3},     {TypeCode_INT, 0, 5},
                 {TypeCode_BIGINT, 0, 9},      {TypeCode_DECIMAL, 38, 16},    {TypeCode_DAYDATE, 0, 4},
                 {TypeCode_SECONDDATE, 0, 8},  {TypeCode_VARCHAR1, 245, 246}, {TypeCode_VARCHAR1, 246, 249},
                 {TypeCode_VARCHAR1, 300, 305}, {TypeCode_ALPHANUM, 244, 246}, {TypeCode_ALPHANUM, 245, 249},
                 {TypeCode_ALPHANUM, 246, 252}, {TypeCode_ST_POINT, 10, 1056}, {TypeCode_BOOLEAN, 1, 5000},
                 {TypeCode_TABLE, 0, 5000}};
    for (const Case& c : cases)
        EXPECT_EQ(ValueMetaData::estimatedColumnSize(c.type, c.length), c.estimate) << int(c.type) << " " << c.length;
}

TEST(Translator, NamesFromTheMetadataPart) {
    TranslatorTestBed bed;
    // A result metadata part written by the protocol layer, read back.
    std::vector<unsigned char> raw(16 + 512, 0);
    // The part is a view over raw's bytes, so the vector must keep its size and outlive every use
    // of the part and the column read from it.
    ResultSetMetaDataPart part{Part(reinterpret_cast<RawPart*>(raw.data()))};
    part.Init(PartKind_ResultSetMetadata, 0, unsigned(raw.size()));
    part.setArgumentCount(1);
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_VARCHAR1, 0, 10, "T", 1, "SCH", 3,
                                           "COLUMN_\xC3\xA9", 9, "Label", 5, 0),
              PI_OK);
    // The 200 bytes amply cover what was written: a 24-byte entry and four names, each behind a
    // length byte, 24 + 2 + 4 + 10 + 6 = 46.
    part.ExtendLength(200, 0);
    ResultSetMetaData column;
    ASSERT_TRUE(part.getColumnMetaData(0, column));
    const BaseOnlyTranslator t(1, column, bed.statement);
    char buffer[32];
    KELDOR_Length length = 0;
    EXPECT_EQ(t.getColumnName(buffer, KELDOR_StringEncodingType::UTF8, 32, &length, nullptr), KELDOR_OK);
    EXPECT_EQ(std::string(buffer, std::size_t(length)), "COLUMN_\xC3\xA9");
    EXPECT_EQ(t.getTableName(buffer, KELDOR_StringEncodingType::UTF8, 32, &length, nullptr), KELDOR_OK);
    EXPECT_STREQ(buffer, "T");
    EXPECT_EQ(t.getSchemaName(buffer, KELDOR_StringEncodingType::UTF8, 32, &length, nullptr), KELDOR_OK);
    EXPECT_STREQ(buffer, "SCH");
    // The capacity passed is 4 although the buffer is larger, which forces truncation. The
    // reported length is still the full 5 bytes of "Label", so a caller can size a second attempt
    // from it.
    EXPECT_EQ(t.getColumnLabelName(buffer, KELDOR_StringEncodingType::UTF8, 4, &length, nullptr), KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(t.getColumnLabelName(buffer, KELDOR_StringEncodingType::UCS2BE, 32, &length, nullptr), KELDOR_OK);
    // Lengths count bytes, not characters, and leave out the terminator: five characters of two
    // bytes each.
    EXPECT_EQ(length, 10);
}

// The server writes names in CESU-8, where a character beyond the Basic
// Multilingual Plane is its two surrogates encoded one by one: a caller
// asking for UTF-8 gets the four-byte form, one asking for UTF-16 the pair.
TEST(Translator, NamesBeyondTheBasicPlaneReadInEveryEncoding) {
    TranslatorTestBed bed;
    const char cesu8Name[] = "k\xED\xA0\xBD\xED\xB8\x80";  // "k" U+1F600
    std::vector<unsigned char> raw(16 + 512, 0);
    ResultSetMetaDataPart part{Part(reinterpret_cast<RawPart*>(raw.data()))};
    part.Init(PartKind_ResultSetMetadata, 0, unsigned(raw.size()));
    part.setArgumentCount(1);
    // The 7 is one byte for "k" plus three for each surrogate. The schema gets a plain "S"
    // instead, so the getter table below leaves getSchemaName() out.
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_INT, 0, 10, cesu8Name, 7, "S", 1,
                                           cesu8Name, 7, cesu8Name, 7, 0),
              PI_OK);
    part.ExtendLength(200, 0);
    ResultSetMetaData column;
    ASSERT_TRUE(part.getColumnMetaData(0, column));
    const BaseOnlyTranslator t(1, column, bed.statement);
    struct Case {
        KELDOR_StringEncodingType::Encoding encoding;
        std::string bytes;
    };
    // The two-byte forms contain zero bytes, so their strings are built with an explicit length of
    // 6. Without it, the first would end before its first character and the second after "k".
    const Case cases[] = {
        {KELDOR_StringEncodingType::UTF8, std::string("k\xF0\x9F\x98\x80")},
        {KELDOR_StringEncodingType::CESU8, std::string(cesu8Name)},
        {KELDOR_StringEncodingType::UCS2, std::string("\0k\xD8\x3D\xDE\x00", 6)},
        {KELDOR_StringEncodingType::UCS2Swapped, std::string("k\0\x3D\xD8\x00\xDE", 6)},
    };
    using Getter = KELDOR_Retcode (Conversion::Translator::*)(char*, KELDOR_StringEncodingType::Encoding,
                                                               KELDOR_Length, KELDOR_Length*, CodePage*) const;
    // The getters share one signature, so member pointers let each encoding run against each name
    // without repeating the checks.
    const std::pair<const char*, Getter> getters[] = {{"name", &Conversion::Translator::getColumnName},
                                                      {"table", &Conversion::Translator::getTableName},
                                                      {"label", &Conversion::Translator::getColumnLabelName}};
    for (const Case& k : cases) {
        for (const auto& [what, getter] : getters) {
            SCOPED_TRACE(std::string(what) + " in encoding " + std::to_string(k.encoding));
            char buffer[32];
            KELDOR_Length length = 0;
            ASSERT_EQ((t.*getter)(buffer, k.encoding, sizeof buffer, &length, nullptr), KELDOR_OK);
            // The comparison uses the reported length because a C string comparison would stop at
            // the zero bytes of the UTF-16 forms.
            EXPECT_EQ(std::string(buffer, std::size_t(length)), k.bytes);
        }
    }
}

TEST(Translator, AParameterNameOutsideItsPartFailsTheMetadata) {
    TranslatorTestBed bed;
    ParameterMetaData good = keldor::test::parameterDescription(TypeCode_INT);
    // There is no terminating zero here, so nameLength alone tells where the name ends.
    const unsigned char name[] = {'P', '1'};
    good.nameOffset = 0;
    good.name = name;
    good.nameLength = 2;
    const BaseOnlyTranslator named(1, 1, good, bed.statement);
    EXPECT_FALSE(named.name().isEmpty());
    EXPECT_EQ(bed.error().getErrorCount(), 0u);

    // The protocol view found no name at that offset: the part lied.
    ParameterMetaData bad = good;
    // An offset that claims a name, together with a null pointer, is the contradiction that gets
    // reported. Construction still completes: the name stays empty and -10905 is left in the error
    // object.
    bad.nameOffset = 4000;
    bad.name = nullptr;
    bad.nameLength = 0;
    const BaseOnlyTranslator unnamed(1, 1, bad, bed.statement);
    EXPECT_TRUE(unnamed.name().isEmpty());
    EXPECT_EQ(bed.errorCode(), -10905);

    // Without this the error of the previous translator would still be counted in the last
    // expectation.
    bed.error().clear();
    bad.nameOffset = 0xFFFFFFFFu;  // no name at all
    const BaseOnlyTranslator none(1, 1, bad, bed.statement);
    EXPECT_EQ(bed.error().getErrorCount(), 0u);
}

TEST(Translator, AColumnNameOutsideItsPartFailsTheMetadata) {
    TranslatorTestBed bed;
    // One column description whose schema name offset reaches past the part,
    // and whose table name length byte runs past it.
    std::vector<unsigned char> raw(16 + 24 + 4 + 8, 0);
    // The buffer holds a 16-byte header, a 24-byte column entry, 4 bytes of names and 8 spare
    // bytes that stay outside the part's declared length.
    Part part(reinterpret_cast<RawPart*>(raw.data()));
    part.Init(PartKind_ResultSetMetadata, 0, unsigned(raw.size()));
    part.setArgumentCount(1);
    unsigned char* entry = raw.data() + 16;
    entry[1] = TypeCode_INT;
    // In order these are the table, schema, column and label offsets, counted from the end of the
    // entry. They fill its bytes 8 to 23; the last two mark names that are absent and must raise
    // nothing.
    const unsigned offsets[4] = {0, 500, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::memcpy(entry + 8, offsets, sizeof offsets);
    raw[16 + 24] = 200;  // a table name of 200 bytes in a part of 4
    // 28 is the entry's 24 bytes plus 4 bytes of names, so both the offset 500 and the 200-byte
    // length point past the end.
    part.ExtendLength(28, 0);
    ResultSetMetaData column;
    // Reading the description succeeds despite the bad names. The error appears only when a
    // translator is constructed from it.
    ASSERT_TRUE(ResultSetMetaDataPart(part).getColumnMetaData(0, column));
    const BaseOnlyTranslator t(1, column, bed.statement);
    EXPECT_EQ(bed.errorCode(), -10905);
    EXPECT_TRUE(t.tableName().isEmpty());
    EXPECT_TRUE(t.schemaName().isEmpty());
}

TEST(Translator, RowValueHeaders) {
    TranslatorTestBed bed;
    const BaseOnlyTranslator text(1, keldor::test::columnDescription(TypeCode_VARCHAR1, 400), bed.statement);
    // 246 announces a two-byte little-endian length: 0x2C + 0x01 * 256 = 300. The value starts
    // after these 3 bytes.
    const unsigned char medium[] = {246, 0x2C, 0x01};
    // 247 announces a four-byte length, 1 + 65536 = 65537, so the value starts at byte 5. No value
    // bytes follow in these arrays; only lengths and pointers are checked, and the value itself
    // must not be read.
    const unsigned char wide[] = {247, 0x01, 0x00, 0x01, 0x00};
    const unsigned char short_[] = {3};
    const unsigned char null[] = {255};
    const unsigned char invalid[] = {250};
    EXPECT_EQ(text.getDataLength(medium), 300);
    EXPECT_EQ(text.getData(medium), medium + 3);
    EXPECT_EQ(text.getDataLength(wide), 65537);
    EXPECT_EQ(text.getData(wide), wide + 5);
    EXPECT_EQ(text.getDataLength(short_), 3);
    // NULL and the unusable marker 250 both give a null pointer, so a null result alone does not
    // tell a caller which one was met.
    EXPECT_EQ(text.getData(null), nullptr);
    EXPECT_EQ(text.getDataLength(null), 0);
    EXPECT_EQ(text.getData(invalid), nullptr);
    const BaseOnlyTranslator timestamp(1, keldor::test::columnDescription(TypeCode_TIMESTAMP), bed.statement);
    // A TIMESTAMP has a fixed width of 8 and no length header. The same bytes that meant 300 above
    // are not interpreted, and the value begins at the first of them.
    EXPECT_EQ(timestamp.getDataLength(medium), 8);
    EXPECT_EQ(timestamp.getData(medium), medium);
}

} // namespace
