// The routes by which the prepared statement handle takes one parameter
// value, each writing a case's value as the row of one key: given whole
// (bound by value or by address, as one row, as row 0 or row N of a batch,
// column-wise or row-wise, in the packet loop or the streamed insert), and
// given at execution in pieces (counted, terminated, with empty pieces,
// with the length announced, in a batch). Each route reports what its calls
// left as an Outcome; the generator compares them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RouteTablesTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"

namespace keldor::test::routes {

// How a case gives its value.
enum class Form {
    Counted,     // the byte length (or a packed decimal's descriptor)
    Terminated,  // KELDOR_IND_NTS and a terminator behind the value
    Indicator,   // an indicator constant of its own (NULL, DEFAULT, ...)
};

// One value of one column type in one host type, in one form.
struct ValueCase {
    const ColumnType* column = nullptr;
    Named host;
    HostValue value;
    int number = 0;  // the value's place in the module's list
    Form form = Form::Counted;
    Named indicatorConstant;  // Form::Indicator

    KELDOR_HostType hostType() const { return static_cast<KELDOR_HostType>(host.value); }
    // The buffer's bytes: the value, with its terminator when terminated.
    std::string buffer() const {
        return form == Form::Terminated ? value.bytes + std::string(static_cast<size_t>(value.terminator), '\0')
                                        : value.bytes;
    }
    KELDOR_Length indicator() const {
        switch (form) {
        case Form::Terminated: return KELDOR_IND_NTS;
        case Form::Indicator: return indicatorConstant.value;
        default: return value.indicator;
        }
    }
    KELDOR_Length bindSize() const {
        return form == Form::Terminated ? value.size + value.terminator : value.size;
    }
    // The bytes one value of the host type takes in a column-wise array, as
    // the library's parameter binding counts them; below 0 for a host type
    // without an element size, whose values lie the bound length apart.
    KELDOR_Length elementSize() const {
        unsigned char scratch[8] = {};
        KELDOR_Length unused = 0;
        return KELDOR::Parameter(hostType(), false, scratch, &unused, bindSize()).getBytesLength();
    }
    // The host types whose buffer holds a LOB handle the value is written through.
    bool throughLOBHandle() const { return KELDOR::isLOBHostType(hostType()); }
    // Whether data at execution continues the value piece by piece: the
    // LOB host types always, the text and binary host types that the
    // translators append for a column of text or bytes; every other value
    // is given whole in one piece.
    bool continuesInPieces() const {
        const KELDOR_HostType h = hostType();
        if (form == Form::Indicator) return false;
        if (KELDOR::isLOBHandleHostType(h) && h != KELDOR_HOSTTYPE_CESU8_CLOB) return true;
        const bool appended = h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII || h == KELDOR_HOSTTYPE_UTF8 ||
                              h == KELDOR_HOSTTYPE_UCS2 || h == KELDOR_HOSTTYPE_UCS2_SWAPPED;
        return appended && !column->takesWholeValues();
    }
    std::string describe() const {
        std::string text = column->declared + " from " + host.name + " value " + std::to_string(number) + " (" +
                           (value.bytes.empty() ? std::string("empty") : toHex(value.bytes)) + ") ";
        switch (form) {
        case Form::Counted: return text + "counted " + std::to_string(value.indicator);
        case Form::Terminated: return text + "terminated";
        default: return text + "indicator " + indicatorConstant.name;
        }
    }
};

// One piece handed to putData.
struct Piece {
    std::string bytes;
    KELDOR_Length indicator;
};

// How a route given at execution cuts the value.
enum class Cut {
    WholeCharacters,  // pieces of whole characters
    WithEmptyPieces,  // the same, with empty pieces before, between and behind
    AnyByte,          // pieces that may end inside a character
};

// The pieces of a case's value: one piece when the value is given whole;
// else cut at up to two places the hash chooses among those the cut
// allows (terminated pieces end at whole characters only).
inline std::vector<Piece> piecesOf(const ValueCase& c, Cut cut, std::uint64_t hash) {
    std::vector<Piece> pieces;
    if (!c.continuesInPieces()) {
        pieces.push_back({c.buffer(), c.indicator()});
        return pieces;
    }
    const std::string& v = c.value.bytes;
    std::vector<size_t> places;
    if (cut == Cut::AnyByte && c.form != Form::Terminated) {
        for (size_t at = 1; at < v.size(); ++at) places.push_back(at);
    } else {
        places = c.value.characterStarts;
    }
    const size_t unit = c.form == Form::Terminated ? static_cast<size_t>(std::max(c.value.terminator, 1)) : 1;
    std::vector<size_t> cuts = {0};
    for (size_t n = 1 + hash % 3; n > 1 && !places.empty(); --n) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        cuts.push_back(places[(hash >> 33) % places.size()]);
    }
    cuts.push_back(v.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.size() == 1) cuts.push_back(0);  // the empty value: one empty piece
    auto empty = [&] {
        if (cut == Cut::WithEmptyPieces) pieces.push_back({std::string(), 0});
    };
    empty();
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::string bytes = v.substr(cuts[i], cuts[i + 1] - cuts[i]);
        if (c.form == Form::Terminated) {
            pieces.push_back({bytes + std::string(unit, '\0'), KELDOR_IND_NTS});
        } else {
            const auto n = static_cast<KELDOR_Length>(bytes.size());
            pieces.push_back({bytes, n});
        }
        empty();
    }
    return pieces;
}

// The address a piece is handed over at: none for an empty piece of
// length 0, which needs none; a buffer of its own for every other.
inline void* pieceAddress(std::string& bytes, KELDOR_Length indicator) {
    if (bytes.empty() && indicator == 0) return nullptr;
    bytes.reserve(1);
    return bytes.data();
}

// A prepared INSERT of (key, value) into a case's table on one
// connection, released at the end of the route.
class Insert {
public:
    Insert(KELDOR_Connection& connection, const std::string& table) : m_connection(connection) {
        m_statement = connection.createPreparedStatement();
        if (m_statement == nullptr) return;
        m_rc = m_statement->prepare(("INSERT INTO " + table + " VALUES (?, ?)").c_str());
    }
    ~Insert() {
        if (m_statement != nullptr) m_connection.releaseStatement(m_statement);
    }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    bool ready() const { return m_statement != nullptr && m_rc == KELDOR_OK; }
    // Why it is not ready: the statement's error when it was made (its
    // prepare failed), else the connection's.
    KELDOR_ErrorHndl& error() { return m_statement != nullptr ? m_statement->error() : m_connection.error(); }
    KELDOR_PreparedStatement& operator*() { return *m_statement; }
    KELDOR_PreparedStatement* operator->() { return m_statement; }

    // The outcome of a route that ended with `rc`, for row `row` of its
    // array; `rows` rows in all, the rows before `row` fillers that must
    // have been stored.
    Outcome outcome(KELDOR_Retcode rc, size_t row = 0, size_t rows = 1) {
        Outcome o;
        o.rc = rc;
        firstError(m_statement->error(), o);
        const int* statuses = m_statement->getRowStatus();
        if (!KELDOR_Succeeded(rc)) {
            // Read, not assumed: a failed route's row must read as failed.
            o.rows = statuses != nullptr ? statuses[row] : KELDOR_EXECUTE_FAILED;
            return o;
        }
        o.rows = statuses != nullptr && rows > 1 ? statuses[row] : m_statement->getRowsAffected();
        for (size_t r = 0; statuses != nullptr && r < row; ++r)
            if (statuses[r] != 1) o.note = "row " + std::to_string(r) + " before it: status " + std::to_string(statuses[r]);
        return o;
    }

private:
    KELDOR_Connection& m_connection;
    KELDOR_PreparedStatement* m_statement = nullptr;
    KELDOR_Retcode m_rc = KELDOR_NOT_OK;
};

// An Outcome for a route that stopped at a call of its own set-up.
inline Outcome stoppedAt(const std::string& step, KELDOR_Retcode rc, KELDOR_ErrorHndl& error) {
    Outcome o;
    o.rc = rc;
    o.rows = KELDOR_EXECUTE_FAILED;
    o.note = step;
    firstError(error, o);
    return o;
}

// The routes run under auto-commit, which the packet loop of an array
// needs; a route that needs a transaction of its own (the streamed insert,
// writes through a LOB handle but on the route that writes them under
// auto-commit) switches it off for its calls and ends it as an
// application would: a commit when the route succeeded, else a rollback.
class OwnTransaction {
public:
    OwnTransaction(KELDOR_Connection& c, bool needed) : m_connection(c), m_needed(needed) {
        if (m_needed) m_connection.setAutoCommit(false);
    }
    ~OwnTransaction() {
        if (!m_needed) return;
        if (m_succeeded)
            m_connection.commit();
        else
            m_connection.rollback();
        m_connection.setAutoCommit(true);
    }
    OwnTransaction(const OwnTransaction&) = delete;
    OwnTransaction& operator=(const OwnTransaction&) = delete;

    // The route's outcome, passed through.
    const Outcome& end(const Outcome& outcome) {
        m_succeeded = KELDOR_Succeeded(outcome.rc);
        return outcome;
    }

private:
    KELDOR_Connection& m_connection;
    bool m_needed;
    bool m_succeeded = false;
};

// ---- given whole, one row

// The value in a buffer of its own (a LOB handle for the LOB host types),
// written by the route after execute when it is a LOB handle.
class WholeValue {
public:
    explicit WholeValue(const ValueCase& c) : m_case(c), m_bytes(c.buffer()), m_indicator(c.indicator()) {
        if (m_bytes.empty()) m_bytes.push_back('\0');  // an address, even for the empty value
    }
    void* address() { return m_case.throughLOBHandle() ? static_cast<void*>(&m_lob) : m_bytes.data(); }
    KELDOR_Length* indicator() { return &m_indicator; }
    KELDOR_Length size() const {
        return m_case.throughLOBHandle() ? KELDOR_Length(sizeof m_lob) : m_case.bindSize();
    }
    // The LOB handle's data in `pieces`, then its close; KELDOR_OK when the
    // value needs no handle or the bind made none (NULL, DEFAULT).
    KELDOR_Retcode writeThroughHandle(const std::vector<Piece>& pieces) {
        if (!m_case.throughLOBHandle() || m_lob.m_lobdata == nullptr) return KELDOR_OK;
        for (const Piece& p : pieces) {
            std::string bytes = p.bytes;
            KELDOR_Length n = p.indicator;
            const KELDOR_Retcode rc = m_lob.putData(pieceAddress(bytes, n), &n);
            if (rc != KELDOR_OK) return rc;
        }
        return m_lob.close();
    }
    KELDOR_LOB& lob() { return m_lob; }

private:
    const ValueCase& m_case;
    std::string m_bytes;
    KELDOR_Length m_indicator;
    KELDOR_LOB m_lob;
};

// Binds the key as INT4 and runs `bindValue`; KELDOR_OK or the failed call's result.
template <class BindValue>
KELDOR_Retcode bindRow(KELDOR_PreparedStatement& s, std::int32_t& key, KELDOR_Length& keyLength,
                       BindValue bindValue) {
    keyLength = sizeof key;
    const KELDOR_Retcode rc = s.bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false);
    return rc != KELDOR_OK ? rc : bindValue();
}

// Where the data written through a LOB handle commits: in a transaction
// of the route's own, or with the handle's last write under auto-commit.
enum class HandleCommit { OwnTransaction, Autocommit };

// Given whole, bound by value: the reference every other route is held against.
inline Outcome wholeByValue(KELDOR_Connection& c, const ValueCase& vc, const std::string& table, std::int32_t key,
                            const std::vector<Piece>& handlePieces,
                            HandleCommit commit = HandleCommit::OwnTransaction) {
    OwnTransaction transaction(c, vc.throughLOBHandle() && commit == HandleCommit::OwnTransaction);
    Insert insert(c, table);
    if (!insert.ready()) return stoppedAt("prepare", KELDOR_NOT_OK, insert.error());
    WholeValue value(vc);
    KELDOR_Length keyLength;
    KELDOR_Retcode rc = bindRow(*insert, key, keyLength, [&] {
        return insert->bindParameter(2, vc.hostType(), value.address(), value.indicator(), value.size(), false);
    });
    if (rc != KELDOR_OK) return insert.outcome(rc);
    rc = insert->execute();
    if (rc == KELDOR_OK) rc = value.writeThroughHandle(handlePieces);
    return transaction.end(insert.outcome(rc));
}

// Given whole, bound by address.
inline Outcome wholeByAddress(KELDOR_Connection& c, const ValueCase& vc, const std::string& table,
                              std::int32_t key, const std::vector<Piece>& handlePieces) {
    OwnTransaction transaction(c, vc.throughLOBHandle());
    Insert insert(c, table);
    if (!insert.ready()) return stoppedAt("prepare", KELDOR_NOT_OK, insert.error());
    WholeValue value(vc);
    void* addresses[1] = {value.address()};
    KELDOR_Length keyLength;
    KELDOR_Retcode rc = bindRow(*insert, key, keyLength, [&] {
        return insert->bindParameterAddr(2, vc.hostType(), addresses, value.indicator(), value.size(), false);
    });
    if (rc != KELDOR_OK) return insert.outcome(rc);
    rc = insert->execute();
    if (rc == KELDOR_OK) rc = value.writeThroughHandle(handlePieces);
    return transaction.end(insert.outcome(rc));
}

// ---- given at execution

// The dialogue of one value given at execution, once execute asked for
// data: the value's parameter named, its pieces, the closing call.
inline KELDOR_Retcode giveAtExecution(KELDOR_PreparedStatement& s, const std::vector<Piece>& pieces, bool byIndex,
                                      std::string& note) {
    void* data = nullptr;
    KELDOR_Retcode rc;
    if (byIndex) {
        int index = 2;
        rc = s.nextParameterByIndex(index, data);
        if (rc == KELDOR_NEED_DATA && index != 2) note = "named parameter " + std::to_string(index);
    } else {
        short index = 0;
        rc = s.nextParameter(index, data);
        if (rc == KELDOR_NEED_DATA && index != 2) note = "named parameter " + std::to_string(index);
    }
    if (rc != KELDOR_NEED_DATA) return rc;
    for (const Piece& p : pieces) {
        std::string bytes = p.bytes;
        KELDOR_Length n = p.indicator;
        rc = s.putData(pieceAddress(bytes, n), &n);
        if (rc != KELDOR_OK) return rc;
    }
    short index = 0;
    rc = s.nextParameter(index, data);
    if (rc == KELDOR_NEED_DATA) note = "asked for parameter " + std::to_string(index) + " again";
    return rc;
}

// Given at execution in one row: the data-at-execution indicator, or the
// length announced (-100 - length) and the parameter named by number.
inline Outcome atExecution(KELDOR_Connection& c, const ValueCase& vc, const std::string& table, std::int32_t key,
                           const std::vector<Piece>& pieces, bool announced) {
    Insert insert(c, table);
    if (!insert.ready()) return stoppedAt("prepare", KELDOR_NOT_OK, insert.error());
    KELDOR_Length total = 0;
    for (const Piece& p : pieces) total += static_cast<KELDOR_Length>(p.bytes.size());
    KELDOR_Length indicator = announced ? KELDOR_IND_DATA_AT_EXEC_OFFSET - total : KELDOR_IND_DATA_AT_EXEC;
    // The address nextParameter hands back; no bytes are read from it.
    char bound[8] = {};
    KELDOR_Length keyLength;
    KELDOR_Retcode rc = bindRow(*insert, key, keyLength, [&] {
        return insert->bindParameter(2, vc.hostType(), bound, &indicator, vc.bindSize(), false);
    });
    if (rc != KELDOR_OK) return insert.outcome(rc);
    rc = insert->execute();
    if (rc != KELDOR_NEED_DATA) {
        Outcome o = insert.outcome(rc);
        if (KELDOR_Succeeded(rc)) o.note = "execute asked for no data";
        return o;
    }
    std::string note;
    rc = giveAtExecution(*insert, pieces, announced, note);
    Outcome o = insert.outcome(rc);
    if (!note.empty()) o.note = note;
    return o;
}

// ---- row arrays

// How a route lays out a row array.
enum class Layout { ColumnWise, RowWise };

// The rows of an array: `row` holds the case's value, every other row is
// a NULL filler with a key of its own (negative); `atExecution` gives the
// case's value at execution instead. Column-wise, each field is an array
// of its own, the values `elementSize` bytes apart as the library steps
// through them; row-wise, one buffer of rows.
class RowArray {
public:
    RowArray(const ValueCase& vc, std::int32_t key, size_t rows, size_t row, Layout layout, bool atExecution)
        : m_rows(rows), m_layout(layout) {
        const std::string value = vc.buffer();
        m_slot = static_cast<size_t>(std::max<KELDOR_Length>(elementSize(vc), 1));
        m_slot = std::max(m_slot, value.size());
        const size_t stride = (m_slot + 7) / 8 * 8;
        // Row-wise: key, its indicator, the value, its indicator.
        m_rowSize = 8 + 8 + stride + 8;
        if (layout == Layout::RowWise) {
            m_row.assign(rows * m_rowSize / 8, 0);
        } else {
            m_keys.assign(rows, 0);
            m_keyLengths.assign(rows, 0);
            m_values.assign(rows * stride / 8, 0);
            m_valueLengths.assign(rows, 0);
        }
        for (size_t r = 0; r < rows; ++r) {
            const std::int32_t k = r == row ? key : -(key * 8 + static_cast<std::int32_t>(r)) - 1;
            std::memcpy(keyAt(r), &k, sizeof k);
            *keyLengthAt(r) = sizeof k;
            if (r == row) {
                std::memcpy(valueAt(r), value.data(), value.size());
                *valueLengthAt(r) = atExecution ? KELDOR_IND_DATA_AT_EXEC : vc.indicator();
            } else {
                *valueLengthAt(r) = KELDOR_IND_NULL;
            }
        }
    }

    KELDOR_Retcode bind(KELDOR_PreparedStatement& s, const ValueCase& vc) {
        KELDOR_Retcode rc = KELDOR_OK;
        if (m_layout == Layout::RowWise) rc = s.setBindingType(m_rowSize);
        if (rc == KELDOR_OK) rc = s.bindParameter(1, KELDOR_HOSTTYPE_INT4, keyAt(0), keyLengthAt(0), 4, false);
        if (rc == KELDOR_OK)
            rc = s.bindParameter(2, vc.hostType(), valueAt(0), valueLengthAt(0), elementBindSize(vc), false);
        if (rc == KELDOR_OK) rc = s.setBatchSize(static_cast<KELDOR_Length>(m_rows));
        return rc;
    }

private:
    static KELDOR_Length elementSize(const ValueCase& vc) { return vc.elementSize(); }
    // Column-wise the bind size is the element size for the text and
    // binary host types, whose elements are as long as the bind says.
    KELDOR_Length elementBindSize(const ValueCase& vc) const {
        return elementSize(vc) == vc.bindSize() ? static_cast<KELDOR_Length>(m_slot) : vc.bindSize();
    }
    unsigned char* rowAt(size_t r) { return reinterpret_cast<unsigned char*>(m_row.data()) + r * m_rowSize; }
    unsigned char* keyAt(size_t r) {
        return m_layout == Layout::RowWise ? rowAt(r) : reinterpret_cast<unsigned char*>(&m_keys[r]);
    }
    KELDOR_Length* keyLengthAt(size_t r) {
        return m_layout == Layout::RowWise ? reinterpret_cast<KELDOR_Length*>(rowAt(r) + 8) : &m_keyLengths[r];
    }
    unsigned char* valueAt(size_t r) {
        return m_layout == Layout::RowWise ? rowAt(r) + 16
                                           : reinterpret_cast<unsigned char*>(m_values.data()) + r * m_slot;
    }
    KELDOR_Length* valueLengthAt(size_t r) {
        return m_layout == Layout::RowWise ? reinterpret_cast<KELDOR_Length*>(rowAt(r) + m_rowSize - 8)
                                           : &m_valueLengths[r];
    }

    size_t m_rows;
    Layout m_layout;
    size_t m_slot = 1;
    size_t m_rowSize = 0;
    // 8-byte words, so that every indicator is aligned where it is read.
    std::vector<std::uint64_t> m_row;
    std::vector<std::int32_t> m_keys;
    std::vector<KELDOR_Length> m_keyLengths;
    std::vector<std::uint64_t> m_values;
    std::vector<KELDOR_Length> m_valueLengths;
};

// How an array is executed: the packet loop (auto-commit on) or the
// streamed insert (auto-commit off, committed after).
enum class ArrayExecution { PacketLoop, Streamed };

// The value as row `row` of `rows`.
inline Outcome inArray(KELDOR_Connection& c, const ValueCase& vc, const std::string& table, std::int32_t key,
                       size_t rows, size_t row, Layout layout, ArrayExecution execution,
                       const std::vector<Piece>* atExecutionPieces = nullptr) {
    OwnTransaction transaction(c, execution == ArrayExecution::Streamed);
    Outcome o;
    {
        Insert insert(c, table);
        if (!insert.ready()) {
            o = stoppedAt("prepare", KELDOR_NOT_OK, insert.error());
        } else {
            RowArray array(vc, key, rows, row, layout, atExecutionPieces != nullptr);
            KELDOR_Retcode rc = array.bind(*insert, vc);
            if (rc == KELDOR_OK) rc = insert->execute();
            std::string note;
            if (atExecutionPieces != nullptr) {
                if (rc == KELDOR_NEED_DATA)
                    rc = giveAtExecution(*insert, *atExecutionPieces, false, note);
                else if (KELDOR_Succeeded(rc))
                    note = "execute asked for no data";
            }
            o = insert.outcome(rc, row, rows);
            if (!note.empty()) o.note = note;
        }
    }
    return transaction.end(o);
}

} // namespace keldor::test::routes
