// The LOB handles of the handle rows, made in every way the library hands
// one out: see HandleWorld.hpp.
#include "tests/exports/HandleWorld.hpp"

#include <string>

namespace keldor::exports {

namespace {

// The length of the values of sweep_lobs and of lob_out's outputs.
constexpr int kLobLength = 3000;

// The insert that writeLOB binds a LOB handle to, by column.
std::string lobInsert(int column) {
    // The column number is the index here, so entries 0 and 1 only fill the places below the first
    // LOB column and column must be 2, 3 or 4. Column 3 gives INSERT INTO sweep_lob_rows (k, c)
    // VALUES (1, ?).
    static const char* const names[] = {"", "", "b", "c", "d"};
    return std::string("INSERT INTO sweep_lob_rows (k, ") + names[column] + ") VALUES (1, ?)";
}

}  // namespace

std::string World::lobValue(int column) {
    std::string value;
    for (int i = 0; i < kLobLength; ++i) {
        const int at = i % 26;
        // The CLOB's digits follow at, not i, so they start again after every 26 characters: i =
        // 25 gives '5' and i = 26 gives '0'.
        value += column == 2 ? static_cast<char>('a' + at) : column == 3 ? static_cast<char>('A' + at) : static_cast<char>('0' + at % 10);
    }
    return value;
}

// lob_out(n): an NCLOB of n characters, every fourth U+1F600 and the others
// 'a' + i % 26 (read as UTF-8), and a BLOB of the bytes i % 251.
std::string World::outputValue(int parameter) {
    // A letter follows the character's index, which counts the U+1F600 places too: the first five
    // characters are a, b, c, U+1F600, e. With 750 of the 3000 characters at four bytes each,
    // parameter 2 yields 5250 bytes.
    std::string value;
    for (int i = 0; i < kLobLength; ++i) {
        if (parameter == 3) value += static_cast<char>(i % 251);
        else if (i % 4 == 3) value += "\xF0\x9F\x98\x80";
        else value += static_cast<char>('a' + i % 26);
    }
    return value;
}

KELDOR_HostType World::lobHostType(int column) {
    return column == 2 ? KELDOR_HOSTTYPE_BLOB : column == 3 ? KELDOR_HOSTTYPE_UTF8_CLOB : KELDOR_HOSTTYPE_ASCII_CLOB;
}

KELDOR_LOB* World::lob(int column, bool fromPosition, bool keptAlive, KELDOR_Connection* on) {
    KELDOR_ResultSet* rs = query(kLobsQuery, false, on);
    lobErrors = rs;
    auto* lob = hold(KELDOR_LOB());
    // A failure gives back the default-constructed handle, never null. lobErrors is set before the
    // fetch, so a failing next() can already be looked up there.
    if (rs == nullptr || rs->next() != KELDOR_OK) return lob;
    KELDOR_Length* indicator = length(keptAlive ? KELDOR_IND_KEEPALIVE : 0);
    // A kept-alive LOB reports through its connection instead of the result set. lobErrors takes
    // on as passed, so a caller who asks for keep-alive names the connection.
    if (keptAlive) lobErrors = on;
    if (fromPosition)
        rs->getObject(column, lobHostType(column), lob, indicator, sizeof *lob, length(1), false);
    else
        rs->getObject(column, lobHostType(column), lob, indicator, sizeof *lob, false);
    return lob;
}

KELDOR_LOB* World::lobOfRowSet(int column, bool fromPosition) {
    KELDOR_ResultSet* rs = query(kLobsQuery);
    auto* lob = hold(KELDOR_LOB());
    if (rs == nullptr || rs->next() != KELDOR_OK) return lob;
    KELDOR_RowSet* rows = rs->getRowSet();
    lobErrors = rows;
    if (rows == nullptr) return lob;
    if (fromPosition)
        rows->getObject(column, lobHostType(column), lob, length(), sizeof *lob, length(1), false);
    else
        rows->getObject(column, lobHostType(column), lob, length(), sizeof *lob, false);
    return lob;
}

KELDOR_LOB* World::boundColumnLOB(int column, bool withPosition) {
    KELDOR_ResultSet* rs = query(kLobsQuery);
    lobErrors = rs;
    auto* lob = hold(KELDOR_LOB());
    if (rs == nullptr) return lob;
    // The binding has to stand before the fetch below. The handle and the length cells belong to
    // the case because the fetch writes through their addresses after bindColumn has returned.
    const unsigned int index = static_cast<unsigned int>(column);
    if (withPosition)
        rs->bindColumn(index, lobHostType(column), lob, length(), length(1), sizeof *lob, false);
    else
        rs->bindColumn(index, lobHostType(column), lob, length(), sizeof *lob, false);
    // The row set's fetch fills the bound columns of the row.
    if (rs->next() == KELDOR_OK && rs->getRowSet() != nullptr) rs->getRowSet()->fetch();
    return lob;
}

KELDOR_LOB* World::keptAliveLOB(int column) {
    KELDOR_Connection* c = loggedOn();
    lastConnection = c;
    KELDOR_LOB* kept = lob(column, false, false, c);
    kept->setKeepAlive(true);
    // lob() left lobErrors at the result set, so it is moved to the connection only after that
    // call.
    lobErrors = c;
    return kept;
}

KELDOR_LOB* World::outputLOB(int parameter, KELDOR_Connection* on) {
    KELDOR_PreparedStatement* ps = prepared("CALL lob_out(?, ?, ?)", on);
    lobErrors = ps;
    auto* lob = hold(KELDOR_LOB());
    if (ps == nullptr) return lob;
    ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, hold(kLobLength), nullptr, 4, false);
    // Both outputs are bound with no buffer and size 0; the wanted one is read afterwards by
    // getObject.
    for (unsigned int out : {2u, 3u}) ps->bindParameter(out, KELDOR_HOSTTYPE_BINARY, nullptr, length(), 0, false);
    // The outputs bound without room arrive truncated.
    const KELDOR_Retcode executed = ps->execute();
    if (executed != KELDOR_OK && executed != KELDOR_DATA_TRUNC) return lob;
    ps->getObject(parameter, parameter == 3 ? KELDOR_HOSTTYPE_BLOB : KELDOR_HOSTTYPE_UTF8_CLOB, lob, length(), sizeof *lob,
                  false);
    return lob;
}

KELDOR_LOB* World::writeLOB(int column, LOBBinding binding) {
    KELDOR_Connection* c = loggedOn();
    lastConnection = c;
    c->setAutoCommit(false);
    KELDOR_PreparedStatement* ps = prepared(lobInsert(column).c_str(), c);
    lastWrite = ps;
    lobErrors = ps;
    auto* lob = hold(KELDOR_LOB());
    if (ps == nullptr) return lob;
    const KELDOR_HostType type = lobHostType(column);
    // The Addr forms take the address of a pointer to the handle, one level more than
    // bindParameter. That pointer is held by the case, since a local one would be gone once this
    // method returns.
    void* address = hold(static_cast<void*>(lob));
    switch (binding) {
    case LOBBinding::Value: ps->bindParameter(1, type, lob, length(), sizeof *lob, false); break;
    case LOBBinding::ValueWithScale: ps->bindParameter(1, type, lob, length(), sizeof *lob, 0, 0, false); break;
    case LOBBinding::Address: ps->bindParameterAddr(1, type, address, length(), sizeof *lob, false); break;
    case LOBBinding::AddressForReplay:
        ps->bindParameterAddrWorkloadReplay(1, type, address, length(), sizeof *lob, false, true);
        break;
    }
    // The result is not passed on: a caller looks for a failure on lastWrite, which lobErrors also
    // names.
    ps->execute();
    return lob;
}

}  // namespace keldor::exports
