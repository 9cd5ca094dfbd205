// The translator factory as one table: every type code at every data format
// version, as a result column and as a parameter of every mode, gives the
// translator class of its table entry or the unsupported-type error.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/BigIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/BooleanTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBItabTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStructTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/RealTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/SmallIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/application/TableTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimeTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/TinyIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;
using keldor::test::TranslatorTestBed;

// What a table entry says: a class, or "no translator" (Err).
enum Cls {
    // Err serves both for a code without a row and for a code whose row has no class at that
    // version; the factory answers both with the same error.
    Err, TinyInt, SmallInt, Int, BigInt, Decimal, Real, Double, Boolean, String, Alphanum, Binary, Timestamp, Date,
    EvalDate, Time, EvalTime, Longdate, Seconddate, Daydate, Secondtime, LOB, QUIBStruct, QUIBStream, QUIBItab, Table
};

// Gives the exact class behind an entry, for comparison with the dynamic type of the translator. A
// new enumerator needs its case here.
const std::type_info& typeOf(Cls c) {
    switch (c) {
    case TinyInt: return typeid(TinyIntTranslator);
    case SmallInt: return typeid(SmallIntTranslator);
    case Int: return typeid(IntTranslator);
    case BigInt: return typeid(BigIntTranslator);
    case Decimal: return typeid(DecimalTranslator);
    case Real: return typeid(RealTranslator);
    case Double: return typeid(DoubleTranslator);
    case Boolean: return typeid(BooleanTranslator);
    case String: return typeid(StringTranslator);
    case Alphanum: return typeid(AlphanumTranslator);
    case Binary: return typeid(BinaryTranslator);
    case LOB: return typeid(LOBTranslator);
    case QUIBStruct: return typeid(QUIBStructTranslator);
    case QUIBStream: return typeid(QUIBStreamTranslator);
    case QUIBItab: return typeid(QUIBItabTranslator);
    case Table: return typeid(TableTranslator);
    case Timestamp: return typeid(TimestampTranslator);
    case Date: return typeid(DateTranslator);
    case EvalDate: return typeid(EvalTypeDateTranslator);
    case Time: return typeid(TimeTranslator);
    case EvalTime: return typeid(EvalTypeTimeTranslator);
    case Longdate: return typeid(LongdateTranslator);
    case Seconddate: return typeid(SeconddateTranslator);
    case Daydate: return typeid(DaydateTranslator);
    case Secondtime: return typeid(SecondtimeTranslator);
    // Err and any enumerator without a case end here. No object has type void, so a forgotten case
    // makes the comparison fail instead of passing unnoticed.
    default: return typeid(void);
    }
}

// The factory's tables, one row per group of type codes: the result column
// tables of levels 1 (versions 0 to 2 and 8 up), 3, 4, 5, 6 and 7, then the
// parameter tables: version 0, input, in-out/output at versions 1 to 3 and
// at 4 up. A code in no row has no translator anywhere.
struct Row {
    // The rows are filled by position and all ten entries have the same type, so the compiler does
    // not notice swapped fields. The order of these declarations and the order within each row
    // must change together.
    std::vector<unsigned char> codes;
    Cls l1, l3, l4, l5, l6, l7;
    // p0 holds for every mode at version 0 and in for input at every later version. io13 and io4
    // cover all other modes, split between versions 3 and 4; ALPHANUM is the row that needs the
    // split.
    Cls p0, in, io13, io4;
};

// The expectations are written out by hand and not derived from the factory's functions, so a
// change in any family shows up as a difference. A code should stand in one row only, because the
// lookup stops at the first match.
const std::vector<Row>& factoryTable() {
    static const std::vector<Row> rows = {
        {{1}, TinyInt, TinyInt, TinyInt, TinyInt, TinyInt, TinyInt, Int, Int, TinyInt, TinyInt},
        {{2}, SmallInt, SmallInt, SmallInt, SmallInt, SmallInt, SmallInt, Int, Int, SmallInt, SmallInt},
        {{3}, Int, Int, Int, Int, Int, Int, Int, Int, Int, Int},
        {{4}, BigInt, BigInt, BigInt, BigInt, BigInt, BigInt, BigInt, BigInt, BigInt, BigInt},
        {{5}, Decimal, Decimal, Decimal, Decimal, Decimal, Decimal, Decimal, Decimal, Decimal, Decimal},
        {{6}, Real, Real, Real, Real, Real, Real, Real, Real, Real, Real},
        {{7}, Double, Double, Double, Double, Double, Double, Double, Double, Double, Double},
        {{8, 9, 10, 11, 29, 30, 35}, String, String, String, String, String, String, String, String, String, String},
        {{52}, String, String, String, String, String, String, Err, String, String, String},
        {{55}, String, String, Alphanum, Alphanum, Alphanum, Alphanum, Err, String, String, Alphanum},
        {{12, 13, 33, 74, 75}, Binary, Binary, Binary, Binary, Binary, Binary, Binary, Binary, Binary, Binary},
        {{14}, EvalDate, Daydate, Daydate, Daydate, Daydate, Daydate, Date, Date, EvalDate, EvalDate},
        {{15}, EvalTime, Secondtime, Secondtime, Secondtime, Secondtime, Secondtime, Time, Time, EvalTime, EvalTime},
        {{16}, Timestamp, Timestamp, Timestamp, Timestamp, Timestamp, Timestamp, Timestamp, Timestamp, Timestamp,
         Timestamp},
        {{25, 26, 27, 31, 32}, LOB, LOB, LOB, LOB, LOB, LOB, LOB, LOB, LOB, LOB},
        {{51}, LOB, LOB, LOB, LOB, LOB, LOB, Err, LOB, LOB, LOB},
        {{53}, Err, Err, Err, Err, LOB, LOB, Err, LOB, LOB, LOB},
        {{28}, Err, Err, Err, Err, Err, Boolean, Err, Boolean, Boolean, Boolean},
        {{45}, Err, Err, Err, Err, Err, Err, Table, Err, Table, Table},
        {{48}, Err, Err, Err, Err, Err, Err, QUIBStream, QUIBStream, QUIBStream, QUIBStream},
        {{49}, QUIBStruct, QUIBStruct, QUIBStruct, QUIBStruct, QUIBStruct, QUIBStruct, QUIBStruct, QUIBStruct,
         QUIBStruct, QUIBStruct},
        {{61}, Longdate, Longdate, Longdate, Longdate, Longdate, Longdate, Err, Longdate, Longdate, Longdate},
        {{62}, Seconddate, Seconddate, Seconddate, Seconddate, Seconddate, Seconddate, Err, Seconddate, Seconddate,
         Seconddate},
        {{63}, Daydate, Daydate, Daydate, Daydate, Daydate, Daydate, Err, Daydate, Daydate, Daydate},
        {{64}, Secondtime, Secondtime, Secondtime, Secondtime, Secondtime, Secondtime, Err, Secondtime, Secondtime,
         Secondtime},
        {{77}, Err, Err, Err, Err, Err, Err, Err, QUIBItab, Err, Err},
    };
    // The rows are static, built on the first call and kept until the program ends, so the
    // pointers that rowOf hands out stay valid.
    return rows;
}

// Null means that the code has no translator in any version or mode. Both lookup functions turn
// that into Err.
const Row* rowOf(unsigned char code) {
    for (const Row& r : factoryTable())
        for (unsigned char c : r.codes)
            if (c == code) return &r;
    return nullptr;
}

// Follows the version switch of Translator::create: versions 0, 1, 2, 8 and 9 all read l1. For
// code 53 that gives Err at version 5, LOB at 6 and 7, and Err again at 8.
Cls expectedColumn(unsigned char code, int version) {
    const Row* r = rowOf(code);
    if (r == nullptr) return Err;
    switch (version) {
    case 3: return r->l3;
    case 4: return r->l4;
    case 5: return r->l5;
    case 6: return r->l6;
    case 7: return r->l7;
    default: return r->l1;
    }
}

// Version 0 must be tested before the mode, as its column holds for all modes. Code 14 gives Date
// at version 0, Date for input at version 5 and EvalDate for output at version 5.
Cls expectedParameter(unsigned char code, int version, unsigned char mode) {
    const Row* r = rowOf(code);
    if (r == nullptr) return Err;
    if (version == 0) return r->p0;
    if (mode == TC::ParameterMode_input) return r->in;
    return version <= 3 ? r->io13 : r->io4;
}

// Checks one factory answer against the table's entry: the exact class
// with its indexes, or null with the error and nothing left allocated.
void expectOutcome(TranslatorTestBed& bed, Translator* t, Cls expected, unsigned index, unsigned outputindex,
                   const std::string& unsupportedText, size_t blocksBefore, const std::string& where) {
    // Puts the code, version and mode into every failure message below; without it a failure
    // inside the loops could not be traced to its case.
    SCOPED_TRACE(where);
    if (expected != Err) {
        // A fatal failure leaves only this function, so the loops go on with the next case. It
        // also keeps a null pointer away from the dereference below.
        ASSERT_NE(t, nullptr) << bed.errorText();
        // The collection takes over the translator before the checks and frees it when this
        // function returns, so no translator stays alive into the next case.
        TranslatorCollection owner(bed.allocator);
        adopt(owner, t, bed.allocator);
        // typeid on the object gives its real class, so a derived class does not pass for its
        // base: an AlphanumTranslator fails where String is expected, although it is a
        // StringTranslator too.
        EXPECT_EQ(typeid(*t), typeOf(expected)) << typeid(*t).name();
        EXPECT_EQ(t->index(), index);
        EXPECT_EQ(t->outputIndex(), outputindex);
        EXPECT_EQ(bed.errorCode(), 0);
        return;
    }
    EXPECT_EQ(t, nullptr);
    // The refusal must report this code through the error object; a null pointer alone is not
    // enough.
    EXPECT_EQ(bed.errorCode(), -10333);
    EXPECT_EQ(bed.errorText(), unsupportedText);
    // The error's own record aside, nothing was allocated.
    bed.error().clear();
    // Compared after the error is cleared, so that its record does not count. A higher number
    // means that the factory took storage for a translator and then refused the type without
    // giving it back.
    EXPECT_EQ(bed.allocator.liveBlocks(), blocksBefore);
}

// Runs 10 versions by 256 codes by 6 calls, one column and five parameter modes, which makes 15360
// factory calls on one connection.
TEST(TranslatorFactory, EveryTypeCodeVersionAndModeAgainstTheTable) {
    TranslatorTestBed bed;
    // The error object keeps one block once it has recorded an error.
    Translator::create(1, keldor::test::columnDescription(TC::TypeCode_NULL_NULL), bed.statement, bed.error());
    // The bytes 0 and 3 are tried besides the three named modes, to pin down that an unknown mode
    // is read as in-out from version 1 on.
    const unsigned char modes[] = {TC::ParameterMode_input, TC::ParameterMode_inoutput, TC::ParameterMode_output, 0, 3};
    // Versions 8 and 9 lie above the last one with a table of its own and check the fallback to
    // level 1.
    for (int version = 0; version <= 9; ++version) {
        KELDOR::ConnectionTesting::setDataFormatVersion(bed.connection, static_cast<unsigned char>(version));
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int code = 0; code <= 255; ++code) {
            const auto c = static_cast<unsigned char>(code);
            const std::string at = "code " + std::to_string(code) + " version " + std::to_string(version);

            // The error is cleared before the blocks are counted. In the other order a record left
            // by the last refusal would be part of the count, and the comparison after the next
            // refusal would be wrong.
            bed.error().clear();
            size_t before = bed.allocator.liveBlocks();
            Translator* column = Translator::create(5, keldor::test::columnDescription(c, 10), bed.statement,
                                                    bed.error());
            // A column has no output index of its own, so its index 5 is expected in both places.
            expectOutcome(bed, column, expectedColumn(c, version), 5, 5,
                          "Unsupported database type in parameter/column (5), unexpected type (" +
                              std::to_string(code) + ").",
                          before, "column " + at);

            for (unsigned char mode : modes) {
                // Every mode starts from a cleared error and a fresh count, since the call before
                // it may have been refused.
                bed.error().clear();
                before = bed.allocator.liveBlocks();
                // Index 4 and output index 2 differ on purpose, so that swapping the two on the
                // way to the constructor would be noticed. The error text below must show the 4.
                Translator* parameter = Translator::create(
                    4, 2, keldor::test::parameterDescription(c, 10, 0, mode), bed.statement, bed.error());
                expectOutcome(bed, parameter, expectedParameter(c, version, mode), 4, 2,
                              "Unsupported database type in parameter/column (4).", before,
                              "parameter mode " + std::to_string(mode) + " " + at);
            }
        }
    }
}

// The string classes take the connection's blank and space settings as
// they stand at the call; result columns take only "CHOPBLANKS".
TEST(TranslatorFactory, StringClassesCarryTheConnectionSettingsOfTheCall) {
    TranslatorTestBed bed;
    // At version 4 the ALPHANUM code gives the AlphanumTranslator for the column and for the
    // in-out parameter, so the loop covers that class as well as the StringTranslator.
    KELDOR::ConnectionTesting::setDataFormatVersion(bed.connection, 4);
    // Declared after the test bed and so destroyed before it: the translators go back to the
    // allocator while it still exists.
    TranslatorCollection owner(bed.allocator);
    const struct {
        bool chop, chopInput, space;
    } settings[] = {{true, false, true}, {false, true, false}};
    // Each setting is on in one round and off in the other, and the two blank settings are always
    // opposite, so reading one in place of the other fails.
    for (const auto& s : settings) {
        // The settings must be in place before the create calls below, which read them from the
        // connection at that moment.
        KELDOR::ConnectionTesting::setChopBlanks(bed.connection, s.chop);
        KELDOR::ConnectionTesting::setChopBlanksInput(bed.connection, s.chopInput);
        KELDOR::ConnectionTesting::setSpaceOption(bed.connection, s.space);
        for (unsigned char code : {TC::TypeCode_NVARCHAR, TC::TypeCode_ALPHANUM}) {
            Translator* column = Translator::create(1, keldor::test::columnDescription(code, 8), bed.statement,
                                                    bed.error());
            ASSERT_NE(column, nullptr);
            adopt(owner, column, bed.allocator);
            // The cast to a reference throws when the object is no StringTranslator, so a wrong
            // class ends the test here.
            const auto& c = dynamic_cast<StringTranslator&>(*column);
            EXPECT_EQ(c.chopsBlanks(), s.chop);
            // Checked against false and not against the settings: the first round has the space
            // option on and the second the input option, and a column must take neither.
            EXPECT_FALSE(c.chopsInputBlanks());
            EXPECT_FALSE(c.hasSpaceOption());

            Translator* parameter = Translator::create(
                1, 1, keldor::test::parameterDescription(code, 8, 0, TC::ParameterMode_inoutput), bed.statement,
                bed.error());
            ASSERT_NE(parameter, nullptr);
            adopt(owner, parameter, bed.allocator);
            const auto& p = dynamic_cast<StringTranslator&>(*parameter);
            // The in-out parameter carries all three settings, unlike the column made from the
            // same type code.
            EXPECT_EQ(p.chopsBlanks(), s.chop);
            EXPECT_EQ(p.chopsInputBlanks(), s.chopInput);
            EXPECT_EQ(p.hasSpaceOption(), s.space);
        }
    }
}

// A failed allocation passes out of the factory unchanged, with nothing set
// on the error object and nothing left allocated, also when it strikes
// inside a constructor after the object's storage was taken.
TEST(TranslatorFactory, AllocationFailuresLeaveNothingBehind) {
    // Version 7 is the longest walk through the level functions, and the exception passes out
    // through all of them.
    TranslatorTestBed bed;
    KELDOR::ConnectionTesting::setDataFormatVersion(bed.connection, 7);
    TC::ResultSetMetaData named = keldor::test::columnDescription(TC::TypeCode_VARCHAR1, 20);
    // The name is long so that a string copy of it needs heap storage. This gives the constructor
    // an allocation that can fail after the object's own storage was taken.
    const unsigned char name[] = "A_COLUMN_NAME_LONGER_THAN_ANY_INLINE_BUFFER_OF_A_STRING";
    named.names[2] = name;
    // The length leaves out the terminating zero that sizeof counts.
    named.nameLengths[2] = sizeof name - 1;
    named.nameOffsets[2] = 0;
    size_t thrown = 0;
    // The function is run again and again with the failure at another point, so a run that
    // succeeds has to free its translator itself.
    const size_t failing = keldor::test::sweepAllocationFailures(bed.allocator, [&] {
        try {
            Translator* t = Translator::create(1, named, bed.statement, bed.error());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(typeid(*t), typeid(StringTranslator));
            // The cast to void gives the start of the complete object, which is the address the
            // allocator handed out even if the base class lies at an offset. It needs a living
            // object and so must come before the destructor call.
            void* storage = dynamic_cast<void*>(t);
            // The object was built in storage of the test's allocator, so it is destroyed and its
            // storage returned in two steps. A plain delete would give the storage to the wrong
            // heap.
            t->~Translator();
            bed.allocator.deallocate(storage);
        } catch (const std::bad_alloc&) {
            // A run that the heap beneath cut short is run again at the
            // same point: only the throws of the armed failure count.
            if (bed.allocator.failureHit()) ++thrown;
            // Running out of memory is reported by the exception alone; an error set here as well
            // would report it twice.
            EXPECT_EQ(bed.errorCode(), 0);
        }
    });
    // The object's storage and at least one allocation of its constructor.
    EXPECT_GE(failing, 2u);
    // Every armed failure has to come out as an exception. One swallowed inside the factory would
    // leave thrown below failing.
    EXPECT_EQ(thrown, failing);
    EXPECT_EQ(bed.allocator.foreignFrees(), 0u);
}

// The call trace shows the result form's label with the index and the
// chain of level tables it walks, and the parameter form's label.
TEST(TranslatorFactory, CallTraceNamesTheTablesWalked) {
    TranslatorTestBed bed;
    keldor::test::TraceCapture trace(bed.runtime);
    // Only version 7 walks through levels 7, 6, 5 and 4, so it shows the longest chain in the
    // trace.
    KELDOR::ConnectionTesting::setDataFormatVersion(bed.connection, 7);
    TranslatorCollection owner(bed.allocator);
    trace.start("d");
    // INT is an exception at no level, so the call runs down to the level-4 table before a class
    // is chosen.
    adopt(owner, Translator::create(3, keldor::test::columnDescription(TC::TypeCode_INT), bed.statement, bed.error()),
          bed.allocator);
    adopt(owner,
          Translator::create(2, 1, keldor::test::parameterDescription(TC::TypeCode_INT), bed.statement, bed.error()),
          bed.allocator);
    const std::string text = trace.stop();
    size_t at = 0;
    // The texts are listed in the order of the calls, and each search starts where the last one
    // was found. A level entered out of turn is therefore not found and fails the test.
    for (const char* line : {">Translator::create(ResultSetMetaData)\nindex=3\n",
                             ">Translator::createResultTranslatorLevel7\n", ">Translator::createResultTranslatorLevel6\n",
                             ">Translator::createResultTranslatorLevel5\n", ">Translator::createResultTranslatorLevel4\n",
                             ">Translator::create(ParameterMetaData)\nindex=2\n"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
        at = found;
    }
    // Unlike the result levels, the function for input parameters opens no TranslatorCall, so its
    // name must not appear in the trace.
    EXPECT_EQ(text.find("createInputParameterTranslator"), std::string::npos);
}

} // namespace
