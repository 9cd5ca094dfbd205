// A client application of the C++ handle API's bulk capabilities, built
// against the installed library only: values given at execution in pieces,
// a table written and read back in chunks through the table writer and
// reader, a table bound as a procedure parameter whose callback refills the
// chunks, and the refusal of data at execution behind a LOB handle. Every
// step checks its outcome; the program ends with status 1 when one fails or
// the logon is refused, 2 on a usage error. Each value read back is also
// shown on a line of its own ("  value ..."; long ones by length and digest),
// so that two runs can be compared value for value.
//
//   keldor_api_bulk_demo HOST:PORT USER [NAME=VALUE ...]
//                     (password in KELDOR_DEMO_PASSWORD; further connect
//                     properties, e.g. COMMUNICATIONTIMEOUT=3000)
//
// The server must announce table parameters for the third step.
#include <KELDOR/KELDOR.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

// Reports one check; a failed one is counted.
bool check(bool ok, const char* what) {
    std::printf("  %-68s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
    return ok;
}

// A short fingerprint of a long value (64-bit FNV-1a).
std::string digestOf(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void showValue(const char* what, const std::string& value) {
    if (value.size() > 64)
        std::printf("  value %s: %zu bytes, digest %s\n", what, value.size(), digestOf(value).c_str());
    else
        std::printf("  value %s: \"%s\"\n", what, value.c_str());
}

void showValue(const char* what, long long value) { showValue(what, std::to_string(value)); }

void showErrors(KELDOR_ErrorHndl& error) {
    do {
        if (error.getErrorCode() != 0)
            std::printf("    error %d, SQLSTATE %s: %s\n", error.getErrorCode(), error.getSQLState(),
                        error.getErrorText());
    } while (error.nextError() == KELDOR_OK);
}

// A statement's outcome as a check; its errors are shown when it fails.
bool expect(KELDOR_Statement* statement, KELDOR_Retcode rc, KELDOR_Retcode wanted, const char* what) {
    const bool ok = check(rc == wanted, what);
    if (!ok) {
        std::printf("    returned %d, wanted %d\n", static_cast<int>(rc), static_cast<int>(wanted));
        showErrors(statement->error());
    }
    return ok;
}

// Runs a text whose failure does not matter (a DROP of a table that may be
// absent) or must not happen.
void run(KELDOR_Connection* connection, const char* sql, bool mayFail = false) {
    KELDOR_Statement* statement = connection->createStatement();
    const KELDOR_Retcode rc = statement->execute(sql);
    if (!mayFail) expect(statement, rc, KELDOR_OK, sql);
    connection->releaseStatement(statement);
}

// Every row of a query, each column read as the host type asks; each
// value is shown.
std::vector<std::vector<std::string>> rowsOf(KELDOR_Connection* connection, const char* sql, int columns,
                                             KELDOR_HostType type) {
    std::vector<std::vector<std::string>> rows;
    KELDOR_Statement* statement = connection->createStatement();
    if (expect(statement, statement->execute(sql), KELDOR_OK, sql)) {
        KELDOR_ResultSet* result = statement->getResultSet();
        std::vector<char> buffer(1 << 20);
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        bool read = true;
        while (read && result != nullptr && (rc = result->next()) == KELDOR_OK) {
            std::vector<std::string> row;
            for (int column = 1; read && column <= columns; ++column) {
                KELDOR_Length length = 0;
                read = expect(statement,
                              result->getObject(column, type, buffer.data(), &length,
                                                static_cast<KELDOR_Length>(buffer.size()), false),
                              KELDOR_OK, "getObject() reads the column");
                row.emplace_back(buffer.data(), length < 0 ? 0 : static_cast<size_t>(length));
                if (read) showValue("column read", row.back());
            }
            rows.push_back(row);
        }
        if (read && result != nullptr) expect(statement, rc, KELDOR_NO_DATA_FOUND, "next() ends after the last row");
        showValue("rows read", static_cast<long long>(rows.size()));
    }
    connection->releaseStatement(statement);
    return rows;
}

// (a) A prepared INSERT whose VARCHAR and BLOB values are given at
// execution, each in several putData pieces, then read back.
void dataAtExecution(KELDOR_Connection* connection) {
    std::printf("-- data at execution: a VARCHAR and a BLOB in pieces\n");
    run(connection, "DROP TABLE bulk_pieces", true);
    run(connection, "CREATE TABLE bulk_pieces (k INTEGER, v VARCHAR(200), b BLOB)");
    const std::vector<std::string> textPieces = {"given ", "at ", "execution ", "in four pieces"};
    std::vector<std::string> blobPieces;
    for (int piece = 0; piece < 5; ++piece) {
        std::string bytes(40000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + piece * 7) & 0xFF);
        blobPieces.push_back(bytes);
    }

    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    expect(insert, insert->prepare("INSERT INTO bulk_pieces VALUES (?, ?, ?)"), KELDOR_OK, "prepare the INSERT");
    int key = 1;
    KELDOR_Length keyLength = sizeof key;
    KELDOR_Length textAtExecution = KELDOR_IND_DATA_AT_EXEC;
    KELDOR_Length blobAtExecution = KELDOR_IND_DATA_AT_EXEC;
    insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false);
    insert->bindParameter(2, KELDOR_HOSTTYPE_ASCII, nullptr, &textAtExecution, 200, false);
    insert->bindParameter(3, KELDOR_HOSTTYPE_BINARY, nullptr, &blobAtExecution, 0, false);
    KELDOR_Retcode rc = insert->execute();
    expect(insert, rc, KELDOR_NEED_DATA, "execute() asks for the values (KELDOR_NEED_DATA)");

    // Each named parameter receives its pieces; the last nextParameter
    // sends the row.
    short index = 0;
    void* bound = nullptr;
    int named = 0;
    while (rc == KELDOR_NEED_DATA && (rc = insert->nextParameter(index, bound)) == KELDOR_NEED_DATA) {
        ++named;
        const std::vector<std::string>& pieces = index == 2 ? textPieces : blobPieces;
        std::printf("  nextParameter() names parameter %d: %zu pieces\n", index, pieces.size());
        for (const std::string& piece : pieces) {
            KELDOR_Length length = static_cast<KELDOR_Length>(piece.size());
            if (!expect(insert, insert->putData(const_cast<char*>(piece.data()), &length), KELDOR_OK, "putData"))
                break;
        }
    }
    expect(insert, rc, KELDOR_OK, "the last nextParameter() executes the row");
    check(named == 2, "both parameters were named");
    connection->releaseStatement(insert);

    std::string text, blob;
    for (const std::string& piece : textPieces) text += piece;
    for (const std::string& piece : blobPieces) blob += piece;
    const auto rows = rowsOf(connection, "SELECT v, b FROM bulk_pieces WHERE k = 1", 2, KELDOR_HOSTTYPE_BINARY);
    check(rows.size() == 1 && rows[0][0] == text, "the VARCHAR reads back equal");
    check(rows.size() == 1 && rows[0][1] == blob, "the 200000-byte BLOB reads back equal");
}

// The row image of the tables below, as the application describes it:
// a 4-byte integer at 0 and 10 UTF-16 characters at 4.
constexpr std::int8_t TypeCharacters = 0, TypeInteger = 8;
const KELDOR_FieldDescriptor rowFields[] = {
    {false, TypeInteger, 0, 4, 0, 0},      // column or parameter 0
    {false, TypeCharacters, 0, 20, 4, 1},  // column or parameter 1
};
constexpr std::uint32_t rowSize = 24;
constexpr std::uint64_t headerSize = sizeof(KELDOR_ItabChunkMetadata);

KELDOR_ItabDescriptor tableDescriptor() {
    KELDOR_ItabDescriptor table{};
    table.lsize = rowSize;
    table.flist = rowFields;
    table.fcnt = 2;
    return table;
}

std::string labelOf(int a) { return "row " + std::to_string(a); }

// Lays rows first .. first + count - 1 into a chunk: the header, then the
// row segment.
void fillChunk(std::vector<unsigned char>& chunk, int first, std::uint32_t count, bool last) {
    chunk.assign(headerSize + count * rowSize, 0);
    KELDOR_ItabChunkMetadata header{};
    header.row_cnt = count;
    header.box_complete = header.string_complete = last;
    header.table_seg_offset = headerSize;
    header.table_seg_size = count * rowSize;
    std::memcpy(chunk.data(), &header, sizeof header);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char* row = chunk.data() + headerSize + i * rowSize;
        const std::int32_t a = first + static_cast<std::int32_t>(i);
        std::memcpy(row, &a, 4);
        const std::string label = labelOf(a);
        for (size_t k = 0; k < 10; ++k) {
            const char16_t unit = k < label.size() ? static_cast<char16_t>(label[k]) : u' ';
            std::memcpy(row + 4 + 2 * k, &unit, 2);
        }
    }
}

// The rows of the chunk whose header lies at chunk, as (a, label).
void appendRows(const unsigned char* chunk, std::vector<std::pair<int, std::string>>& rows) {
    KELDOR_ItabChunkMetadata header;
    std::memcpy(&header, chunk, sizeof header);
    for (std::uint32_t i = 0; i < header.row_cnt; ++i) {
        const unsigned char* row = chunk + header.table_seg_offset + i * rowSize;
        std::int32_t a;
        std::memcpy(&a, row, 4);
        std::string label;
        for (size_t k = 0; k < 10; ++k) {
            char16_t unit;
            std::memcpy(&unit, row + 4 + 2 * k, 2);
            label += static_cast<char>(unit);
        }
        label.erase(label.find_last_not_of(' ') + 1);
        rows.emplace_back(a, label);
    }
}

// (b) A table written with executeInsertItab and the writer in chunks,
// read back with executeItab into the application's memory through the
// reader, and compared row by row.
void tableTransfer(KELDOR_Connection* connection) {
    std::printf("-- table transfer: written and read back in chunks\n");
    run(connection, "DROP TABLE bulk_table", true);
    run(connection, "CREATE TABLE bulk_table (a INTEGER, label NVARCHAR(10))");
    KELDOR_ItabDescriptor table = tableDescriptor();
    constexpr int rowCount = 1000;
    constexpr std::uint32_t writeChunkRows = 300;

    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    expect(insert, insert->prepare("INSERT INTO bulk_table VALUES (?, ?)"), KELDOR_OK, "prepare the INSERT");
    expect(insert, insert->executeInsertItab(table, false), KELDOR_OK, "executeInsertItab(descriptor)");
    KELDOR_ItabWriter* writer = insert->getItabWriter();
    if (check(writer != nullptr, "getItabWriter() gives the writer")) {
        std::vector<unsigned char> chunk;
        for (int first = 0; first < rowCount; first += static_cast<int>(writeChunkRows)) {
            const std::uint32_t count = std::min<std::uint32_t>(writeChunkRows, rowCount - first);
            fillChunk(chunk, first, count, first + static_cast<int>(count) == rowCount);
            KELDOR_ShmDescriptor memory{-1, chunk.data(), 0, chunk.size(), 0};
            if (!expect(insert, writer->write(memory), KELDOR_OK, "write(chunk)")) break;
        }
        writer->close();
    }
    showValue("rows written", static_cast<long long>(insert->getRowsAffected()));
    check(insert->getRowsAffected() == rowCount, "the writer reports 1000 rows");
    connection->releaseStatement(insert);
    check(connection->commit() == KELDOR_OK, "commit()");

    constexpr unsigned readChunkRows = 128;
    std::vector<unsigned char> area(128 + readChunkRows * rowSize);  // header room, then the rows
    KELDOR_ShmDescriptor memory{-1, area.data(), 0, area.size(), 0};
    ExecuteReadParamData_v0_0 parameters{};
    parameters.itab_descr = &table;
    parameters.shm_descr = &memory;
    KELDOR_PreparedStatement* query = connection->createPreparedStatement();
    expect(query, query->prepare("SELECT a, label FROM bulk_table ORDER BY a"), KELDOR_OK, "prepare the SELECT");
    expect(query, query->executeItab(&parameters, false), KELDOR_OK, "executeItab(read parameter data)");
    KELDOR_ItabReader* reader = query->getItabReader();
    std::vector<std::pair<int, std::string>> read;
    int chunks = 0;
    if (check(reader != nullptr, "getItabReader() gives the reader")) {
        KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
        while (rc == KELDOR_DATA_TRUNC && chunks < 100) {
            rc = reader->read(readChunkRows);
            if (rc != KELDOR_DATA_TRUNC && rc != KELDOR_OK) {
                expect(query, rc, KELDOR_OK, "read(128 rows)");
                break;
            }
            ++chunks;
            appendRows(area.data(), read);  // each chunk lands at the start of the memory, header first
        }
        reader->close();
    }
    std::printf("  %d chunks of up to %u rows read\n", chunks, readChunkRows);
    std::string image;
    for (const auto& [a, label] : read) image += std::to_string(a) + " " + label + "\n";
    showValue("rows of the reader", image);
    bool equal = read.size() == static_cast<size_t>(rowCount);
    for (int a = 0; equal && a < rowCount; ++a) equal = read[a].first == a && read[a].second == labelOf(a);
    check(equal, "every row read back equals the row written");
    connection->releaseStatement(query);
}

// The application side of a table parameter: the rows still to send and
// the memory each chunk is laid into.
struct ChunkSource {
    int nextRow = 0;
    int rowCount = 0;
    std::uint32_t chunkRows = 0;
    int refills = 0;
    std::vector<unsigned char> chunk;
    KELDOR_ShmDescriptor memory{};
    KELDOR_ItabDescriptor table{};
    KELDOR_QUIB_ITAB parameter{};

    void fillNext() {
        const std::uint32_t count = std::min<std::uint32_t>(chunkRows, rowCount - nextRow);
        const bool last = nextRow + static_cast<int>(count) == rowCount;
        fillChunk(chunk, nextRow, count, last);
        nextRow += static_cast<int>(count);
        memory = KELDOR_ShmDescriptor{-1, chunk.data(), 0, chunk.size(), 0};
        parameter.tableComplete = last;
    }

    // Called by the library each time the server asks for the next chunk.
    static KELDOR_Retcode refill(int32_t, KELDOR_QUIB_ITAB* parameter, char* errorText, uint64_t errorTextSize) {
        ChunkSource& source = *static_cast<ChunkSource*>(parameter->userData);
        if (source.nextRow >= source.rowCount) {
            std::snprintf(errorText, errorTextSize, "no rows left");
            return KELDOR_NOT_OK;
        }
        ++source.refills;
        source.fillNext();
        return KELDOR_OK;
    }
};

// (c) A table bound as a procedure's parameter (KELDOR_HOSTTYPE_QUIB_ITAB);
// the server asks for each further chunk, which the callback refills.
void tableParameter(KELDOR_Connection* connection) {
    std::printf("-- a table parameter whose callback refills the chunks\n");
    run(connection, "DROP TABLE bulk_param", true);
    run(connection, "CREATE TABLE bulk_param (a INTEGER, label NVARCHAR(10))");
    ChunkSource source;
    source.rowCount = 250;
    source.chunkRows = 100;
    source.table = tableDescriptor();
    source.parameter.major = source.parameter.minor = 0;
    source.parameter.itabDescriptor = &source.table;
    source.parameter.memoryDescriptor = &source.memory;
    source.parameter.userData = &source;
    source.parameter.callback.writeChunk = &ChunkSource::refill;
    source.fillNext();

    KELDOR_PreparedStatement* call = connection->createPreparedStatement();
    expect(call, call->prepare("CALL table_in(?, 'bulk_param', ?)"), KELDOR_OK, "prepare CALL table_in");
    long long stored = -1;
    KELDOR_Length storedLength = 0;
    call->bindParameter(1, KELDOR_HOSTTYPE_QUIB_ITAB, &source.parameter, nullptr, sizeof source.parameter, false);
    call->bindParameter(2, KELDOR_HOSTTYPE_INT8, &stored, &storedLength, sizeof stored, false);
    expect(call, call->execute(), KELDOR_OK, "execute() with the table bound");
    connection->releaseStatement(call);
    std::printf("  the callback refilled %d chunks; the procedure stored %lld rows\n", source.refills, stored);
    showValue("output parameter", stored);
    check(source.refills == 2 && stored == 250, "three chunks of 100, 100 and 50 rows");
    const auto rows = rowsOf(connection, "SELECT a, label FROM bulk_param ORDER BY a", 2, KELDOR_HOSTTYPE_UTF8);
    bool equal = rows.size() == 250;
    for (int a = 0; equal && a < 250; ++a) equal = rows[a][0] == std::to_string(a) && rows[a][1] == labelOf(a);
    check(equal, "every row stored equals the row sent");
}

// (d) A LOB handle bound ahead of a value given at execution: the row is
// refused with KELDOR_EXECUTE_FAILED and error -10316 naming parameter 2,
// since the handle's LOB writing and the dialogue cannot share the row.
void lobHandleBeforeDataAtExecution(KELDOR_Connection* connection) {
    std::printf("-- a LOB handle before a value at execution is refused\n");
    run(connection, "DROP TABLE bulk_conflict", true);
    run(connection, "CREATE TABLE bulk_conflict (b BLOB, v VARCHAR(20))");
    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    expect(insert, insert->prepare("INSERT INTO bulk_conflict VALUES (?, ?)"), KELDOR_OK, "prepare the INSERT");
    KELDOR_LOB lob;
    KELDOR_Length lobLength = sizeof lob;
    KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
    insert->bindParameter(1, KELDOR_HOSTTYPE_BLOB, &lob, &lobLength, sizeof lob, false);
    insert->bindParameter(2, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 20, false);
    // The row is filled when the data-at-execution dialogue starts: the
    // execution asks for data, and the first nextParameter() fails the row.
    KELDOR_Retcode rc = insert->execute();
    if (rc == KELDOR_NEED_DATA) {
        short index = 0;
        void* bound = nullptr;
        rc = insert->nextParameter(index, bound);
    }
    expect(insert, rc, KELDOR_NOT_OK, "the execution ends failed, nothing named");
    const int32_t* status = insert->getRowStatus();
    if (status != nullptr) showValue("row status", status[0]);
    check(status != nullptr && status[0] == KELDOR_EXECUTE_FAILED, "row status KELDOR_EXECUTE_FAILED");
    KELDOR_ErrorHndl& error = insert->error();
    std::printf("    error %d: %s\n", error.getErrorCode(), error.getErrorText());
    check(error.getErrorCode() == -10316, "error -10316 (KELDOR_ERR_DATA_AT_EXECUTE_NOT_ALLOWED_I)");
    check(std::strstr(error.getErrorText(), "parameter (2)") != nullptr, "the error names parameter 2");
    connection->releaseStatement(insert);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::getenv("KELDOR_DEMO_PASSWORD") == nullptr) {
        std::fprintf(stderr, "usage: KELDOR_DEMO_PASSWORD=... %s HOST:PORT USER [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    KELDOR_ConnectProperties properties;
    properties.setProperty("CURRENTSCHEMA", argv[2]);
    for (int i = 3; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (equals == nullptr || equals == argv[i]) {
            std::fprintf(stderr, "a connect property is NAME=VALUE, not \"%s\"\n", argv[i]);
            return 2;
        }
        const std::string name(argv[i], static_cast<size_t>(equals - argv[i]));
        properties.setProperty(name.c_str(), equals + 1);
    }
    KELDOR_Environment environment(KELDOR::GetClientRuntime(nullptr, 0));
    KELDOR_Connection* connection = environment.createConnection();
    if (connection == nullptr) {
        std::printf("no connection handle\n");
        return 1;
    }
    std::printf("== KELDOR C++ handle API: bulk capabilities (%s)\n", KELDOR_Environment::getLibraryVersion());
    if (connection->connect(argv[1], "KELDOR", argv[2], std::getenv("KELDOR_DEMO_PASSWORD"), properties) !=
        KELDOR_OK) {
        std::printf("connect failed\n");
        showErrors(connection->error());
        environment.releaseConnection(connection);
        return 1;
    }
    connection->setAutoCommit(true);
    dataAtExecution(connection);
    tableTransfer(connection);
    tableParameter(connection);
    lobHandleBeforeDataAtExecution(connection);
    environment.releaseConnection(connection);
    std::printf("== %s\n", failures == 0 ? "done, every check held" : "done, some checks FAILED");
    return failures == 0 ? 0 : 1;
}
