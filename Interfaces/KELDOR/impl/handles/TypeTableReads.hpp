// How the type table generator reads one value: the host types classed by
// the library's own tables, the places a value is read from (a column of
// the current row, an output parameter), and the three forms of a read:
// whole, in pieces of one size, and once more after the value's end, with
// the checks that tie the pieces to the whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Retcode.hpp"
#include "tests/support/Hex.hpp"

namespace keldor::test::typetable {

// How a host type takes a value.
enum class HostClass {
    Text,       // text or bytes of the buffer's length: read whole and in pieces
    Sized,      // one value in as many bytes as the buffer gives (decimal floating
                // point, packed decimal, a stream): read whole
    Fixed,      // a value of `width` bytes, whatever the buffer length says: read whole
    LOBHandle,  // a LOB handle, whose data is read whole and in pieces
    Unsized,    // no value form the library gives a size: read into a scratch buffer
};

struct HostType {
    std::string name;  // its enumerator
    KELDOR_HostType code;
    HostClass kind;
    KELDOR_Length width;  // Fixed: bytes of one value
};

// Room of a whole read: more than the longest value of the generator in
// any host form.
constexpr KELDOR_Length WholeRoom = 8192;
// The buffer of a host type with no size of its own.
constexpr KELDOR_Length ScratchRoom = 64;

// The class of a host type, from the library's tables: the LOB handle host
// types, the element size a binding of the host type gets (the buffer
// length for text and bytes, a fixed size, or none), and the host types
// read in pieces.
inline HostType classify(const std::string& name, KELDOR_HostType code) {
    HostType host{name, code, HostClass::Unsized, 0};
    if (KELDOR::isLOBHandleHostType(code)) {
        host.kind = HostClass::LOBHandle;
        return host;
    }
    unsigned char scratch[8] = {};
    KELDOR_Length indicator = 0;
    const KELDOR_Length one = KELDOR::Parameter(code, false, scratch, &indicator, 1000).getBytesLength();
    const KELDOR_Length other = KELDOR::Parameter(code, false, scratch, &indicator, 2000).getBytesLength();
    if (one == 1000 && other == 2000) {
        host.kind = KELDOR::isReadInPiecesHostType(code) ? HostClass::Text : HostClass::Sized;
    } else if (one > 0 && one == other) {
        host.kind = HostClass::Fixed;
        host.width = one;
    }
    return host;
}

// The host type whose form the data read takes: the data host type of a
// LOB handle, the host type itself otherwise.
inline KELDOR_HostType textForm(const HostType& host) {
    return host.kind == HostClass::LOBHandle ? KELDOR::LOB::getDataHostType(host.code) : host.code;
}

// The host type whose reading the oracle judges a read by.
inline int judgedAs(const HostType& host) { return textForm(host); }

// The buffer of a whole read of a host type.
inline KELDOR_Length roomOf(const HostType& host) {
    return host.kind == HostClass::Fixed ? host.width : host.kind == HostClass::Unsized ? ScratchRoom : WholeRoom;
}

// One call's outcome: its result, the error code of a failure, the length
// indicator and what the buffer held.
struct Outcome {
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    KELDOR_Length indicator = 0;
    std::string bytes;

    bool delivered() const { return rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC; }
    bool isNull() const { return delivered() && indicator == KELDOR_IND_NULL; }
    // What a caller can tell apart: the result, a failure's error, a
    // value's indicator and bytes.
    std::string describe() const {
        std::string text = "rc " + std::to_string(rc);
        if (!delivered()) return text + " error " + std::to_string(error);
        text += " indicator " + std::to_string(indicator);
        return text;
    }
};

inline bool sameRefusal(const Outcome& a, const Outcome& b) { return a.rc == b.rc && a.error == b.error; }

// Where a value is read from.
class Source {
public:
    virtual ~Source() = default;
    // The next read starts at the value's beginning.
    virtual void restart() = 0;
    // One read of the value, going on from where the last one stopped.
    virtual KELDOR_Retcode read(KELDOR_HostType host, void* buffer, KELDOR_Length size, KELDOR_Length* indicator,
                                bool terminate) = 0;
    // The error code of the last failed read.
    virtual int errorCode() = 0;
};

// The bytes a text host type's terminator takes.
inline KELDOR_Length terminatorWidth(KELDOR_HostType host) {
    switch (host) {
    case KELDOR_HOSTTYPE_BINARY: return 0;
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UTF16_BE:
    case KELDOR_HOSTTYPE_UTF16_LE: return 2;
    case KELDOR_HOSTTYPE_UCS4_BE: case KELDOR_HOSTTYPE_UCS4_LE: return 4;
    default: return 1;
    }
}

// The most bytes one character takes in a host type's form: a piece with
// less room than this and the terminator may deliver nothing.
inline KELDOR_Length widestCharacter(KELDOR_HostType host) {
    switch (host) {
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_ASCII: return 1;
    case KELDOR_HOSTTYPE_CESU8: return 6;
    default: return 4;  // UTF-8, a surrogate pair of UTF-16, UCS-4
    }
}

// A value read in pieces of one size: each call's outcome, and the call
// after the last piece.
struct PieceRun {
    std::vector<Outcome> pieces;
    Outcome after;
    // The buffer had room for less than the next character and the read
    // could not go on: not a fault, the caller must give more room.
    bool needsMoreRoom = false;
    // A piece delivered nothing into a buffer with room for a character.
    bool stuck = false;
};

// The reads of one value into one host type through one source.
// `unitWidth`: the characters of the host's text that one unit of the value
// takes (2 for bytes read as hexadecimal text, else 1).
class ValueRead {
public:
    ValueRead(Source& source, const HostType& host, KELDOR_Length unitWidth = 1)
        : m_source(source), m_host(host), m_unitWidth(unitWidth) {}

    // The value read whole into a buffer with room for it.
    Outcome whole(bool terminate) {
        m_source.restart();
        if (m_host.kind == HostClass::LOBHandle) return wholeThroughHandle(terminate);
        const KELDOR_Length room = roomOf(m_host);
        Outcome outcome = call(room, terminate);
        if (outcome.delivered() && m_host.kind != HostClass::Fixed)
            outcome.bytes.resize(static_cast<size_t>(std::clamp<KELDOR_Length>(outcome.indicator, 0, room)));
        return outcome;
    }

    // The same read again after the whole value: a text read has nothing
    // left; a fixed-size value is read whole again.
    Outcome again(bool terminate) {
        if (m_host.kind == HostClass::LOBHandle) return m_lob ? handleCall(WholeRoom, terminate, false) : openHandle();
        return call(roomOf(m_host), terminate);
    }

    // The value read in pieces of `size` bytes until a read delivers its
    // end, then once more; at most `limit` pieces. A read that hits the
    // limit with room for less than one character needed more room.
    PieceRun pieces(KELDOR_Length size, bool terminate, size_t limit) {
        PieceRun run;
        m_source.restart();
        if (m_host.kind == HostClass::LOBHandle) {
            const Outcome opened = openHandle();
            if (!opened.delivered() || opened.isNull()) {
                run.pieces.push_back(opened);
                return run;
            }
        }
        for (size_t n = 0; n < limit; ++n) {
            const KELDOR_Length before = m_lob ? m_lob->getPosition() : 0;
            const Outcome piece = m_host.kind == HostClass::LOBHandle ? handleCall(size, terminate, n == 0)
                                                                      : call(size, terminate);
            run.pieces.push_back(piece);
            if (piece.rc != KELDOR_DATA_TRUNC) break;
            // The piece moved nowhere: the handle's position stayed (from
            // the second piece on), or the same remainder came twice.
            const bool stayed = m_lob ? n > 0 && m_lob->getPosition() == before
                                      : n > 0 && run.pieces[n - 1].indicator == piece.indicator && piece.indicator >= 0;
            if (stayed) {
                run.needsMoreRoom = size < smallestRoom(terminate);
                run.stuck = !run.needsMoreRoom;
                run.pieces.pop_back();
                break;
            }
        }
        if (run.pieces.back().rc == KELDOR_DATA_TRUNC && size < smallestRoom(terminate)) run.needsMoreRoom = true;
        if (!run.needsMoreRoom && run.pieces.back().rc == KELDOR_OK)
            run.after = m_host.kind == HostClass::LOBHandle ? handleCall(size, terminate, false) : call(size, terminate);
        closeHandle();
        return run;
    }

    ~ValueRead() { closeHandle(); }

private:
    KELDOR_Length terminatorRoom(bool terminate) const { return terminate ? terminatorWidth(textForm(m_host)) : 0; }
    // The room below which a piece may hold no character at all.
    KELDOR_Length smallestRoom(bool terminate) const {
        return terminatorRoom(terminate) + m_unitWidth * widestCharacter(textForm(m_host));
    }

    Outcome call(KELDOR_Length size, bool terminate) {
        std::vector<unsigned char> buffer(static_cast<size_t>(size), 0);
        Outcome outcome;
        outcome.indicator = -99;
        outcome.rc = m_source.read(m_host.code, size == 0 ? nullptr : buffer.data(), size, &outcome.indicator,
                                   terminate);
        if (!outcome.delivered() && outcome.rc != KELDOR_NO_DATA_FOUND) outcome.error = m_source.errorCode();
        outcome.bytes.assign(buffer.begin(), buffer.end());
        return outcome;
    }

    // getObject into a LOB handle of the host type.
    Outcome openHandle() {
        closeHandle();
        m_lob = std::make_unique<KELDOR_LOB>();
        Outcome outcome;
        outcome.indicator = -99;
        outcome.rc = m_source.read(m_host.code, m_lob.get(), sizeof(KELDOR_LOB), &outcome.indicator, false);
        if (!outcome.delivered()) {
            outcome.error = m_source.errorCode();
            m_lob.reset();
        } else if (outcome.isNull()) {
            m_lob.reset();
        }
        return outcome;
    }

    Outcome wholeThroughHandle(bool terminate) {
        const Outcome opened = openHandle();
        if (!opened.delivered() || opened.isNull()) return opened;
        Outcome outcome = handleCall(WholeRoom, terminate, true);
        if (outcome.delivered())
            outcome.bytes.resize(static_cast<size_t>(std::clamp<KELDOR_Length>(outcome.indicator, 0, WholeRoom)));
        return outcome;
    }

    // One getData on the open handle: from position 1, or going on.
    Outcome handleCall(KELDOR_Length size, bool terminate, bool fromStart) {
        std::vector<unsigned char> buffer(static_cast<size_t>(size), 0);
        Outcome outcome;
        outcome.indicator = -99;
        void* data = size == 0 ? nullptr : buffer.data();
        outcome.rc = fromStart ? m_lob->getData(data, &outcome.indicator, size, 1, terminate)
                               : m_lob->getData(data, &outcome.indicator, size, terminate);
        if (!outcome.delivered() && outcome.rc != KELDOR_NO_DATA_FOUND)
            outcome.error = m_lob->m_citem != nullptr ? m_lob->m_citem->applicationCheckError().getErrorCode() : 0;
        outcome.bytes.assign(buffer.begin(), buffer.end());
        return outcome;
    }

    void closeHandle() {
        if (m_lob) m_lob->close();
        m_lob.reset();
    }

    Source& m_source;
    const HostType& m_host;
    const KELDOR_Length m_unitWidth;
    std::unique_ptr<KELDOR_LOB> m_lob;
};

// The bytes of the whole characters of `text` (in the form of host type
// `form`: UTF-8, ASCII or UCS-4) from `at` on that fit into `room` bytes.
inline KELDOR_Length charactersThatFit(const std::string& text, size_t at, KELDOR_Length room,
                                       KELDOR_HostType form) {
    size_t end = at;
    while (end < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[end]);
        const size_t width = form == KELDOR_HOSTTYPE_ASCII  ? 1
                             : form != KELDOR_HOSTTYPE_UTF8 ? 4
                             : lead < 0x80                  ? 1
                             : lead < 0xE0                  ? 2
                             : lead < 0xF0                  ? 3
                                                            : 4;
        if (static_cast<KELDOR_Length>(end + width - at) > room) break;
        end += width;
    }
    return static_cast<KELDOR_Length>(end - at);
}

// Whether the length indicator of a piece of a LOB read into a host type's
// form tells only a bound: UTF-8 tells the bytes a read wrote, then no
// total; ASCII and UCS-4 the UTF-16 code units left (a surrogate pair is
// one character there) unless the chunk at hand holds the value's end.
inline bool indicatorBoundsLOBPieces(KELDOR_HostType form) {
    return form == KELDOR_HOSTTYPE_UTF8 || form == KELDOR_HOSTTYPE_ASCII || form == KELDOR_HOSTTYPE_UCS4_BE ||
           form == KELDOR_HOSTTYPE_UCS4_LE;
}

// What is wrong with the pieces of a value against its whole read (both
// with the same terminator setting); empty when they agree. The bytes a
// piece delivered are the fall of the indicator, which tells the length of
// what is left from the piece's start: the indicator of the next piece
// less, or all of it for the last piece. A UTF-8 piece whose indicator
// tells no total (KELDOR_IND_NO_TOTAL) delivered the whole characters that
// fit; so did every piece of a LOB whose indicator tells a bound only.
inline std::string piecesProblem(const Outcome& whole, const PieceRun& run, KELDOR_Length size,
                                 KELDOR_Length terminator, KELDOR_HostType form, bool lob) {
    const Outcome& first = run.pieces.front();
    if (whole.isNull()) {
        for (const Outcome& piece : run.pieces)
            if (!piece.isNull()) return "a piece gives " + piece.describe() + ", the whole read NULL";
        return "";
    }
    if (run.needsMoreRoom) return "";
    if (!whole.delivered()) {
        // A value that fails to convert fails in the piece that reaches
        // the fault; the pieces before it deliver what lies before.
        const Outcome& last = run.pieces.back();
        if (!sameRefusal(last, whole))
            return "the pieces end with " + last.describe() + ", the whole read " + whole.describe();
        for (size_t k = 0; k + 1 < run.pieces.size(); ++k)
            if (run.pieces[k].rc != KELDOR_DATA_TRUNC)
                return "piece " + std::to_string(k + 1) + " gives " + run.pieces[k].describe() +
                       " before the failure of the whole read";
        return "";
    }
    if (run.stuck) return "piece " + std::to_string(run.pieces.size() + 1) + " delivers nothing";
    const Outcome& last = run.pieces.back();
    if (last.rc != KELDOR_OK) return "piece " + std::to_string(run.pieces.size()) + " gives " + last.describe();
    // A bound never tells less than the whole length (UTF-8's tells the
    // bytes of the piece instead).
    const bool bounded = lob && indicatorBoundsLOBPieces(form);
    const bool firstAgrees = bounded ? form == KELDOR_HOSTTYPE_UTF8 || first.indicator >= whole.indicator
                                     : first.indicator == whole.indicator;
    if (!firstAgrees && first.indicator != KELDOR_IND_NO_TOTAL)
        return "the first piece's indicator is " + std::to_string(first.indicator) + ", the whole read's " +
               std::to_string(whole.indicator);
    std::string joined;
    for (size_t k = 0; k < run.pieces.size(); ++k) {
        const Outcome& piece = run.pieces[k];
        const bool last = k + 1 == run.pieces.size();
        const bool noTotal = (bounded && !last) || piece.indicator == KELDOR_IND_NO_TOTAL ||
                             (!last && run.pieces[k + 1].indicator == KELDOR_IND_NO_TOTAL);
        if (noTotal && !indicatorBoundsLOBPieces(form))
            return "piece " + std::to_string(k + 1) + " tells no total length";
        const KELDOR_Length delivered = noTotal ? charactersThatFit(whole.bytes, joined.size(), size - terminator, form)
                                        : last  ? piece.indicator
                                                : piece.indicator - run.pieces[k + 1].indicator;
        if (delivered < 0 || delivered > std::max<KELDOR_Length>(0, size - terminator))
            return "piece " + std::to_string(k + 1) + " delivers " + std::to_string(delivered) + " bytes into " +
                   std::to_string(size);
        joined.append(piece.bytes, 0, static_cast<size_t>(delivered));
        if (terminator > 0 && delivered + terminator <= size &&
            piece.bytes.compare(static_cast<size_t>(delivered), static_cast<size_t>(terminator),
                                std::string(static_cast<size_t>(terminator), '\0')) != 0)
            return "piece " + std::to_string(k + 1) + " has no terminator behind its " + std::to_string(delivered) +
                   " bytes";
    }
    if (joined != whole.bytes)
        return "the " + std::to_string(run.pieces.size()) + " pieces join to " + keldor::test::toHex(joined) + ", the whole is " +
               keldor::test::toHex(whole.bytes);
    if (run.after.rc != KELDOR_NO_DATA_FOUND)
        return "the read after the end gives " + run.after.describe() + ", not KELDOR_NO_DATA_FOUND";
    return "";
}

}  // namespace keldor::test::typetable
