// The prepared statement object without a server: a fresh object's answers,
// the parse-information hooks, binding with its checks, the growth of the
// binding table (a bound scale survives it), the shared default entry, row-
// and column-wise addressing compared with the layout Python's ctypes gives
// the same records, the check of the bindings and the clearing of bindings
// and exchange state.
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <vector>
#include <string>
#include <type_traits>

#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using KELDOR::Parameter;
using KELDOR::ParseInfo;
using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;
using namespace Communication::Protocol;

// The numbers a Python program using ctypes prints on one line.
std::vector<size_t> ctypesNumbers(const std::string& body) {
    // Reading stops at the first word that is not a number, so an error message from Python yields
    // a short or empty result. Callers therefore check the number of values before they index
    // them.
    std::istringstream printed(keldor::test::runPython("import ctypes\n" + body));
    std::vector<size_t> numbers;
    for (size_t n; printed >> n;) numbers.push_back(n);
    return numbers;
}

// Gives each test an unprepared statement on a connection that has no server. The statement is
// built in memory of the connection's allocator, as the library builds its own, and tests reach
// its inner state through PreparedStatementTesting.
class PreparedStatementObjectTest : public ::testing::Test, protected keldor::test::ConnectingTestBed {
protected:
    void SetUp() override {
        // A failed assertion leaves SetUp with statement still null, which TearDown relies on to
        // know that there is nothing to destroy.
        ASSERT_TRUE(ok) << ConnectingTestBed::errorText();
        void* memory = connection.allocator().allocate(sizeof(PreparedStatement));
        ASSERT_NE(nullptr, memory) << "Memory allocation failed";
        statement = new (memory) PreparedStatement(connection);
    }
    void TearDown() override {
        if (statement == nullptr) return;
        // Placement new has no matching delete, so the destructor is called by hand and the memory
        // returned to the allocator it came from. TearDown runs before the test bed is destroyed,
        // so the connection is still there.
        statement->~PreparedStatement();
        connection.allocator().deallocate(statement);
    }

    int error() const { return statement->applicationCheckError().getErrorCode(); }
    std::string errorText() const {
        const char* t = statement->applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
    // Installs a parse information whose parameters have the given type
    // codes and modes.
    void prepareParameters(std::initializer_list<std::pair<int, int>> typesAndModes) {
        KELDOR::EncodedString sql(KELDOR_StringEncodingType::UTF8, connection.allocator());
        sql.append("CALL p(?)", KELDOR_StringEncodingType::Ascii, -3);
        // Installed first: the statement owns it when an assertion ends the
        // filling early.
        ParseInfo* info =
            ubxc::construct_in<ParseInfo>(connection.allocator(), &connection, sql, FunctionCode_DBProcedureCall);
        PreparedStatementTesting::parseInfo(*statement) = info;
        for (auto [type, mode] : typesAndModes) {
            Communication::Protocol::ParameterMetaData entry;
            entry.datatype = static_cast<unsigned char>(type);
            entry.mode = static_cast<unsigned char>(mode);
            entry.length = 10;
            // An assertion in this helper leaves only the helper; the calling test goes on with
            // the parameters added so far.
            ASSERT_TRUE(info->addParameter(entry, *statement, statement->applicationCheckError())) << errorText();
        }
    }

    PreparedStatement* statement = nullptr;
};

// The order of the calls matters: getParameterMetaData gives null without an error,
// getResultSetMetaData gives null with -10210, and isQuery must then clear that error.
TEST_F(PreparedStatementObjectTest, AFreshObjectIsUnpreparedAndItsHooksChangeNothing) {
    EXPECT_EQ(nullptr, statement->getParameterMetaData());
    EXPECT_EQ(0, error());
    EXPECT_EQ(nullptr, statement->getResultSetMetaData());
    EXPECT_EQ(-10210, error());
    EXPECT_FALSE(statement->isQuery());
    EXPECT_EQ(0, error()) << "isQuery clears the error";
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    // The offset counts from 1, the value to which clearing the parameters also returns it.
    EXPECT_EQ(1, PreparedStatementTesting::offset(*statement));
    EXPECT_EQ(0u, statement->getBindingType());
    // The statement is its own host for reading and writing LOBs. The casts are needed because a
    // base class may lie at another address than the whole object.
    EXPECT_EQ(static_cast<KELDOR::ReadLOBHost*>(statement), statement->getGetvalHost());
    EXPECT_EQ(static_cast<KELDOR::WriteLOBHost*>(statement), statement->getPutvalHost());
    // A made-up address is enough, as the hook only has to hand back the pointer it was given.
    auto* own = reinterpret_cast<KELDOR::Conversion::TranslatorCollection*>(0x1000);
    EXPECT_EQ(own, statement->updateColumnMetaData(own));
    statement->handleTableLocation(TableLocationPart());
    EXPECT_EQ(nullptr, statement->getParseInfo());
}

// Most cases are wrong in more than one way, so the reported error shows which check comes first.
// Index 0 with null addresses and length -1 must give -10300; index 3 with the same arguments
// gives -10305, and only with a value address does the length give -10306.
TEST_F(PreparedStatementObjectTest, BindingChecksComeInTheirOrderAndLeaveTheBindingsAlone) {
    int value = 7;
    KELDOR_Length indicator = 4;
    struct Case {
        const char* name;
        PreparedStatement::StatementStatus status;
        unsigned index;
        const void* address;
        KELDOR_Length* indicator;
        KELDOR_Length length;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"data at execution pending", PreparedStatement::STATUS_PUTDATA, 1, &value, &indicator, 4, -10200,
         "Function sequence error (data for execution expected)"},
        {"index 0 before everything else", PreparedStatement::STATUS_OTHER, 0, nullptr, nullptr, -1, -10300,
         "Invalid parameter index"},
        {"no addresses before the length", PreparedStatement::STATUS_OTHER, 3, nullptr, nullptr, -1, -10305,
         "Parameter (3) contains null pointer"},
        {"negative length", PreparedStatement::STATUS_OTHER, 3, &value, nullptr, -1, -10306,
         "Negative buffer length for parameter (3) not allowed (found -1)"},
    };
    // One good binding exists before the refusals. After each of them the count must still be 1
    // and parameter 1 must still point at value, also in the first case, which tries to bind
    // parameter 1 again.
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &value, &indicator, 4, 38, 64, false)) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The status is set by hand because no execution takes place here that would lead to a
        // wait for data.
        PreparedStatementTesting::status(*statement) = k.status;
        statement->clearError();  // a refusal appends its error
        EXPECT_EQ(KELDOR_NOT_OK,
                  statement->bindParameter(k.index, KELDOR_HOSTTYPE_INT4, k.address, k.indicator, k.length, 38, 64,
                                           true));
        EXPECT_EQ(k.error, error());
        EXPECT_EQ(std::string(k.text), errorText());
        statement->clearError();
        // The form that binds by address must refuse the same arguments with the same error; the
        // error is cleared in between so that the first refusal cannot stand in for the second.
        EXPECT_EQ(KELDOR_NOT_OK, statement->bindParameterAddr(k.index, KELDOR_HOSTTYPE_INT4,
                                                              const_cast<void*>(k.address), k.indicator, k.length,
                                                              true, false));
        EXPECT_EQ(k.error, error());
        ASSERT_EQ(1u, statement->getBoundParameterCount());
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&value), statement->getParameter(1).getBoundData());
    }
    PreparedStatementTesting::status(*statement) = PreparedStatement::STATUS_OTHER;
    // A NULL or data-at-execution value may come without a value address.
    EXPECT_EQ(KELDOR_OK, statement->bindParameter(2, KELDOR_HOSTTYPE_INT4, nullptr, &indicator, 0, 38, 64, true)) << errorText();
    EXPECT_EQ(0, error());
}

// Binding parameter 5 in an empty table makes five entries: 1 to 4 hold the defaults and only 5
// holds what was bound.
TEST_F(PreparedStatementObjectTest, BindingBeyondTheEndFillsTheGapWithDefaultEntries) {
    long long value = 5;
    KELDOR_Length indicator = 8;
    // Scale 3 and terminate false differ from the defaults 64 and true, so the checks below can
    // tell a bound entry from a filled one.
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(5, KELDOR_HOSTTYPE_INT8, &value, &indicator, 8, 38, 3, false)) << errorText();
    ASSERT_EQ(5u, statement->getBoundParameterCount());
    for (unsigned i = 1; i <= 4; ++i) {
        const Parameter& p = statement->getParameter(i);
        EXPECT_EQ(KELDOR_HOSTTYPE_PARAMETER_NOTSET, p.getHostType());
        EXPECT_EQ(64u, p.getScale());
        EXPECT_TRUE(p.isTerminated());
        EXPECT_EQ(nullptr, p.getBoundData());
    }
    const Parameter& bound = statement->getParameter(5);
    EXPECT_EQ(KELDOR_HOSTTYPE_INT8, bound.getHostType());
    EXPECT_EQ(3u, bound.getScale());
    EXPECT_FALSE(bound.isTerminated());
    EXPECT_FALSE(bound.isAddrBound());
    EXPECT_EQ(8, bound.getBufferLength());
    EXPECT_EQ(&indicator, bound.getLengthIndicator());

    // Binding by address takes an array of pointers to the values instead of the values
    // themselves. That call has no scale argument, so the entry shows the default of 64.
    void* pointers[1] = {&value};
    ASSERT_EQ(KELDOR_OK,
              statement->bindParameterAddr(2, KELDOR_HOSTTYPE_INT8, pointers, &indicator, 8, false, true));
    const Parameter& byAddress = statement->getParameter(2);
    EXPECT_TRUE(byAddress.isAddrBound());
    EXPECT_TRUE(byAddress.isLastRowLob());
    EXPECT_EQ(64u, byAddress.getScale());
    EXPECT_EQ(5u, statement->getBoundParameterCount()) << "overwritten in place";
}

TEST_F(PreparedStatementObjectTest, GrowingTheBindingTableKeepsEveryBoundScale) {
    // ODBC numeric structures take the scale bound with them; every entry
    // moved by a growth must keep its own.
    unsigned char numeric[19] = {};
    KELDOR_Length indicator = 19;
    unsigned index = 1;
    // The loop counts changes of capacity, not entries, so it holds for whatever growth the vector
    // uses. It ends once the table has been moved six times.
    for (unsigned grown = 0; grown < 6; ++index) {
        const size_t capacity = PreparedStatementTesting::parameters(*statement).capacity();
        // The scale is the last digit of the index: entry 13 gets 3 and entry 14 gets 4. An entry
        // that fell back to the default 64 in a move, or took its neighbour's scale, would be
        // noticed.
        ASSERT_EQ(KELDOR_OK, statement->bindParameter(index, KELDOR_HOSTTYPE_ODBCNUMERIC, numeric, &indicator, 19,
                                                      38, index % 10, false)) << errorText();
        if (PreparedStatementTesting::parameters(*statement).capacity() != capacity) ++grown;
    }
    // The loop leaves index one past the last bound parameter, hence the strict comparison.
    for (unsigned i = 1; i < index; ++i) EXPECT_EQ(i % 10, statement->getParameter(i).getScale()) << i;
    // Growth by a far index keeps the scales too and reaches exactly it.
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(1000, KELDOR_HOSTTYPE_INT4, numeric, nullptr, 4, 38, 64, true)) << errorText();
    EXPECT_EQ(1000u, statement->getBoundParameterCount());
    for (unsigned i = 1; i < index; ++i) EXPECT_EQ(i % 10, statement->getParameter(i).getScale()) << i;
}

// An index beyond the bindings gives one default entry shared by all statements. A write to it
// would show up in every other statement, so it must be const and must not change on use.
TEST_F(PreparedStatementObjectTest, TheDefaultEntryIsSharedConstAndUnchanged) {
    static_assert(std::is_same_v<decltype(statement->getParameter(1)), const Parameter&>,
                  "nobody may write the shared default entry");
    // A second statement is needed to show that the entry belongs to none of them. Neither has a
    // binding, so index 7 of one and index 1 of the other both lie beyond the end.
    const auto other = keldor::test::constructOwned<PreparedStatement>(connection.allocator(), connection);
    const Parameter& mine = statement->getParameter(7);
    EXPECT_EQ(&mine, &other->getParameter(1)) << "one default for every statement";
    EXPECT_EQ(KELDOR_HOSTTYPE_PARAMETER_NOTSET, mine.getHostType());
    EXPECT_TRUE(mine.hasCachedBytesLength()) << "its element size is computed once, when it is made";
    // The cached size is read first, so the comparison shows that asking for the length gives the
    // stored value and does not change it.
    const KELDOR_Length cached = mine.cachedBytesLength();
    EXPECT_EQ(cached, mine.getBytesLength());
    EXPECT_FALSE(mine.isProcessed());
}

// Checks the addresses computed for each row against a layout worked out by ctypes, so that the
// expected values do not come from the code under test.
TEST_F(PreparedStatementObjectTest, RowAndColumnAddressesFollowTheCLayoutOfTheRecords) {
    // One row record as the application declares it, and the same record
    // laid out by ctypes.
    struct Row {
        int32_t id;
        double amount;
        char label[7];
        KELDOR_Length labelIndicator;
    };
    // Where doubles and 64-bit integers are aligned to 8 bytes this prints 32 0 8 16 24: id takes
    // 0 to 3, amount starts at 8, label fills 16 to 22 and the indicator starts at 24.
    const auto layout = ctypesNumbers(
        "class Row(ctypes.Structure):\n"
        "    _fields_ = [('id', ctypes.c_int32), ('amount', ctypes.c_double),\n"
        "                ('label', ctypes.c_char * 7), ('ind', ctypes.c_int64)]\n"
        "print(ctypes.sizeof(Row), Row.id.offset, Row.amount.offset, Row.label.offset, Row.ind.offset)\n");
    ASSERT_EQ(5u, layout.size());
    const size_t size = layout[0];
    const size_t offsets[] = {layout[1], layout[2], layout[3], layout[4]};
    Row rows[4] = {};
    auto* base = reinterpret_cast<unsigned char*>(rows);
    // A binding type other than 0 selects row-wise binding and is the distance in bytes from one
    // record to the next.
    ASSERT_EQ(KELDOR_OK, statement->setBindingType(size)) << errorText();
    // Only the fields of the first record are bound; the addresses in the other rows follow from
    // the stride.
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &rows[0].id, nullptr, 4, 38, 64, false)) << errorText();
    ASSERT_EQ(KELDOR_OK,
              statement->bindParameter(2, KELDOR_HOSTTYPE_DOUBLE, &rows[0].amount, nullptr, 8, 38, 64, false))
        << errorText();
    // The buffer length of 7 must not influence the address of the next row, which lies one whole
    // record further on.
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(3, KELDOR_HOSTTYPE_ASCII, rows[0].label, &rows[0].labelIndicator,
                                                  7, 38, 64, false)) << errorText();
    const KELDOR_Length stride = static_cast<KELDOR_Length>(statement->getBindingType());
    for (KELDOR_Length r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        // With records of 32 bytes, the amount of row 2 is expected at 2 * 32 + 8 = 72 bytes from
        // the start.
        for (unsigned p = 1; p <= 3; ++p)
            EXPECT_EQ(base + r * size + offsets[p - 1], statement->getParameter(p).data(r, stride));
        // The length indicator moves by the same stride as the data: in row 2 it lies at 2 * 32 +
        // 24 = 88.
        EXPECT_EQ(reinterpret_cast<KELDOR_Length*>(base + r * size + offsets[3]),
                  statement->getParameter(3).getLengthIndicator(r, stride));
    }

    // Back to column-wise arrays: element sizes of the host types, as ctypes
    // gives them for c_int32 and c_double arrays.
    const auto sizes = ctypesNumbers("print(ctypes.sizeof(ctypes.c_int32 * 1), ctypes.sizeof(ctypes.c_double * 1))\n");
    ASSERT_EQ(2u, sizes.size());
    // Binding type 0 goes back to column-wise binding, where each parameter has an array of its
    // own and advances by the size of its host type.
    ASSERT_EQ(KELDOR_OK, statement->setBindingType(0)) << errorText();
    int32_t ids[4] = {};
    double amounts[4] = {};
    KELDOR_Length indicators[4] = {};
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, ids, indicators, 4, 38, 64, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(2, KELDOR_HOSTTYPE_DOUBLE, amounts, nullptr, 8, 38, 64, false)) << errorText();
    // In row 3 the INT4 value is expected 12 bytes and the DOUBLE 24 bytes into its array, while
    // the indicator array advances by one KELDOR_Length per row.
    for (KELDOR_Length r = 0; r < 4; ++r) {
        EXPECT_EQ(reinterpret_cast<unsigned char*>(ids) + r * sizes[0],
                  statement->getParameter(1).data(r, 0));
        EXPECT_EQ(reinterpret_cast<unsigned char*>(amounts) + r * sizes[1],
                  statement->getParameter(2).data(r, 0));
        EXPECT_EQ(indicators + r, statement->getParameter(1).getLengthIndicator(r, 0));
    }
}

// Parameter 3 stays unbound as a marker: -10304 proves that the check went past parameter 2, and
// KELDOR_NEED_DATA proves that it stopped there.
TEST_F(PreparedStatementObjectTest, CheckingTheBindingsStopsAtTheFirstDataAtExecutionParameter) {
    constexpr int In = ParameterMode_input, InOut = ParameterMode_inoutput;
    int v = 0;
    struct Case {
        const char* name;
        KELDOR_Length secondIndicator;
        KELDOR_Retcode rc;
        PreparedStatement::StatementStatus status;
    };
    // The indicators -2 and -100 ask for data at execution, while -99 lies just outside the offset
    // form and is passed over like the plain length 4.
    const Case cases[] = {
        {"data at execution", -2, KELDOR_NEED_DATA, PreparedStatement::STATUS_PARAMDATA},
        {"offset form", -100, KELDOR_NEED_DATA, PreparedStatement::STATUS_PARAMDATA},
        {"-99 is no request for data", -99, KELDOR_NOT_OK, PreparedStatement::STATUS_OTHER},
        {"a plain length", 4, KELDOR_NOT_OK, PreparedStatement::STATUS_OTHER},
    };
    // Parameter 2 is an input/output parameter, so the cases also show that this mode can ask for
    // data at execution.
    prepareParameters({{3, In}, {3, InOut}, {3, In}});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        statement->clearParameters(true, true);
        // The statement keeps the addresses of the indicators and reads them during the check, so
        // both variables must live until then. The next round drops the bindings before it checks
        // again.
        KELDOR_Length first = 4, second = k.secondIndicator;
        ASSERT_EQ(KELDOR_OK, statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &v, &first, 4, 38, 64, false))
            << errorText();
        ASSERT_EQ(KELDOR_OK, statement->bindParameter(2, KELDOR_HOSTTYPE_INT4, &v, &second, 4, 38, 64, false))
            << errorText();
        bool haslobs = true;
        // Parameter 3 is not bound: reaching it fails with -10304.
        EXPECT_EQ(k.rc, statement->checkParametersSet(haslobs));
        EXPECT_EQ(k.status, PreparedStatementTesting::status(*statement));
        if (k.rc == KELDOR_NOT_OK) {
            EXPECT_EQ(-10304, error());
            EXPECT_EQ(std::string("Parameter/Column (3) not bound."), errorText());
        }
        // Ends the wait for data. Without it the status would stay at STATUS_PARAMDATA and
        // clearParameters would refuse at the start of the next round.
        statement->clearParamData();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    }
}

// A LOB host type alone is not enough: the flag depends on the mode of the parameter too.
// Parameter 2 is output and parameter 3 input, so the same kind of binding counts for 3 but not
// for 2.
TEST_F(PreparedStatementObjectTest, OnlyInputLOBBindingsMakeTheStatementOneWithLOBs) {
    constexpr int In = ParameterMode_input, Out = ParameterMode_output;
    char text[8] = "abc";
    KELDOR_Length indicator = 3;
    prepareParameters({{3, In}, {25, Out}, {25, In}});
    statement->bindParameter(1, KELDOR_HOSTTYPE_ASCII, text, &indicator, 8, 38, 64, false);
    statement->bindParameter(2, KELDOR_HOSTTYPE_ASCII_CLOB, text, &indicator, 8, 38, 64, false);
    statement->bindParameter(3, KELDOR_HOSTTYPE_ASCII, text, &indicator, 8, 38, 64, false);
    // Starts as true so that the first check shows that the call writes false and does not merely
    // leave the flag alone.
    bool haslobs = true;
    EXPECT_EQ(KELDOR_OK, statement->checkParametersSet(haslobs)) << errorText();
    EXPECT_FALSE(haslobs) << "a CLOB bound to an output parameter";
    // Now an input parameter is bound with a LOB host type, which turns the flag to true; the
    // binding of parameter 2 is unchanged.
    statement->bindParameter(3, KELDOR_HOSTTYPE_UTF8_CLOB, text, &indicator, 8, 38, 64, false);
    EXPECT_EQ(KELDOR_OK, statement->checkParametersSet(haslobs)) << errorText();
    EXPECT_TRUE(haslobs);
    // An entry that exists only because a higher index was bound counts as bound.
    statement->clearParameters(true, true);
    statement->bindParameter(3, KELDOR_HOSTTYPE_ASCII, text, &indicator, 8, 38, 64, false);
    // Entries 1 and 2 are default entries here, yet the check passes. It is a table that ends
    // before the parameter that leads to -10304.
    EXPECT_EQ(KELDOR_OK, statement->checkParametersSet(haslobs)) << errorText();
}

// While a dialogue for data is under way the bindings are in use, so clearing them must fail with
// -10200 and leave both the status and the binding as they were.
TEST_F(PreparedStatementObjectTest, ClearingBindingsIsRefusedWhileDataIsExpected) {
    int v = 1;
    statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &v, nullptr, 4, 38, 64, false);
    for (auto status : {PreparedStatement::STATUS_PARAMDATA, PreparedStatement::STATUS_PUTDATA,
                        PreparedStatement::STATUS_PARAMDATA_BATCH, PreparedStatement::STATUS_PUTDATA_BATCH}) {
        PreparedStatementTesting::status(*statement) = status;
        EXPECT_EQ(KELDOR_NOT_OK, statement->clearParameters(true, true));
        EXPECT_EQ(-10200, error());
        EXPECT_EQ(status, PreparedStatementTesting::status(*statement));
        EXPECT_EQ(1u, statement->getBoundParameterCount());
    }
    // These two states do not block clearing. The status returns to STATUS_OTHER and the offset
    // from 9 to its start value 1.
    for (auto status : {PreparedStatement::STATUS_KEEP, PreparedStatement::STATUS_LOBSCLOSED}) {
        PreparedStatementTesting::status(*statement) = status;
        PreparedStatementTesting::offset(*statement) = 9;
        EXPECT_EQ(KELDOR_OK, statement->clearParameters(false, false)) << errorText();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        EXPECT_EQ(1, PreparedStatementTesting::offset(*statement));
        EXPECT_EQ(1u, statement->getBoundParameterCount()) << "kept without unbind";
    }
    // The first argument decides whether the bindings go: with true the table is empty afterwards.
    EXPECT_EQ(KELDOR_OK, statement->clearParameters(true, false)) << errorText();
    EXPECT_EQ(0u, statement->getBoundParameterCount());
}

// Clearing the bindings needs no memory, nor does clearing the statement's
// error: with every allocation failing the bindings still go. Left in
// place they would point at buffers that the caller frees once it has
// asked for them to go.
TEST(PreparedStatementUnbinding, BindingsGoEvenWhenClearingTheErrorFindsNoMemory) {
    // Declared before the test bed and the statement, so it is destroyed after them and can still
    // take back their memory.
    keldor::test::FaultAllocator faults;
    // This test builds its own bed instead of using the fixture, because the connection must
    // allocate from the failing allocator from the start.
    struct Bed : keldor::test::ConnectingTestBed {
        explicit Bed(ubxc::allocator& allocator) : ConnectingTestBed(allocator) {}
    } bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    const auto made = keldor::test::constructOwned<PreparedStatement>(bed.connection.allocator(), bed.connection);
    PreparedStatement& statement = *made;
    const auto text = [&] {
        const char* t = statement.applicationCheckError().getErrorText();
        return std::string(t != nullptr ? t : "");
    };
    int value = 1;
    ASSERT_EQ(KELDOR_OK, statement.bindParameter(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4, 38, 64, false))
        << text();
    // A refused binding leaves an error on the statement.
    ASSERT_EQ(KELDOR_NOT_OK, statement.bindParameter(0, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4, 38, 64, false));
    ASSERT_NE(0, statement.applicationCheckError().getErrorCode());
    // The faults begin only now, when the connection, the binding and the error already exist, so
    // that clearing is the one step that finds no memory.
    faults.failFrom(1);
    const KELDOR_Retcode cleared = statement.clearParameters(true, true);
    // The result is kept and the faults are ended before the checks, so that reading the error
    // text is not disturbed by them.
    faults.failAt(0);
    EXPECT_EQ(KELDOR_OK, cleared) << text();
    EXPECT_EQ(0, statement.applicationCheckError().getErrorCode()) << text();
    EXPECT_EQ(0u, statement.getBoundParameterCount());
}

// Each field is first moved away from its idle value, so that the checks after clearParamData show
// a real reset and not a value that was there from the start.
TEST_F(PreparedStatementObjectTest, ClearingTheDataAtExecutionStateReturnsTheDescriptorToIdle) {
    using T = PreparedStatementTesting;
    PreparedStatement::DataAtExecuteDescriptor& d = T::paramData(*statement);
    // The LOB parameter is added first but must come last: the list becomes 2, 3, 4. The count of
    // 2 marks where the parameters sent as a whole end and the LOBs begin.
    d.addLOBParameter(4);
    d.addParameter(2);
    d.addParameter(3);
    EXPECT_EQ(2u, T::integralCount(d));
    ASSERT_EQ(3u, T::waitingParameters(d).size());
    EXPECT_EQ(2u, T::waitingParameters(d)[0]);
    EXPECT_EQ(3u, T::waitingParameters(d)[1]);
    EXPECT_EQ(4u, T::waitingParameters(d)[2]);
    d.next();
    T::dialogueStatus(d) = PreparedStatement::DataAtExecuteDescriptor::WRITELOB;
    T::inputCursor(d) = 5;
    T::clientConnectionID(d) = 3;
    T::integralFinished(d) = true;
    // The buffer comes from the connection's allocator because clearing the descriptor gives it
    // back there.
    T::requestPacket(d).attach(connection.allocator().allocate(1024), 1024);
    T::status(*statement) = PreparedStatement::STATUS_PUTDATA;
    statement->clearParamData();
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, T::status(*statement));
    EXPECT_EQ(-1, T::index(d));
    EXPECT_TRUE(T::waitingParameters(d).empty());
    EXPECT_EQ(0u, T::integralCount(d));
    EXPECT_EQ(PreparedStatement::DataAtExecuteDescriptor::EXECUTE, T::dialogueStatus(d));
    EXPECT_EQ(0, T::inputCursor(d));
    EXPECT_EQ(0, T::clientConnectionID(d));
    EXPECT_EQ(nullptr, T::requestPacket(d).getRawPacket()) << "the buffer went back";
    // Clearing does not touch this flag, so code that starts a new dialogue cannot rely on
    // clearParamData to have reset it.
    EXPECT_TRUE(T::integralFinished(d)) << "left as it was";
}

// A reply that was never received holds no parts, so it asks for neither a table write nor a
// stream. Writing a table parameter on this connection, which has no server behind it, is refused
// with -10808.
TEST_F(PreparedStatementObjectTest, AnEmptyReplyAsksForNothingAndTablesNeedTheServersSupport) {
    KELDOR::ReplyPacket reply;
    KELDOR::RequestPacket request(connection.allocator());
    RequestSegment segment;
    EXPECT_FALSE(statement->isItabWrite(reply));
    EXPECT_FALSE(statement->isQUIBStreamPacket(reply));
    EXPECT_EQ(KELDOR_NOT_OK, statement->writeItabParameter(request, segment, 0));
    EXPECT_EQ(-10808, error());
}

}  // namespace
