// The LOB handle: a LOB value of a result row (read) or of a parameter
// (written). The application holds it by value; a getObject or a
// parameter binding with a LOB host type fills it.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_HostType.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_StringEncodingType.hpp"

namespace KELDOR {
class LOB;
}  // namespace KELDOR

// Valid while its row set (or, kept alive, its connection) holds the LOB.
// A LOB the row set has given up (the cursor moved on) fails with "Invalid
// LOB object"; once its result set is gone (the statement's next execution)
// the handle must not be used. A null handle returns KELDOR_INVALID_OBJECT,
// -1 or 0.
class KELDOR_API KELDOR_LOB {
public:
    KELDOR_LOB() : m_lobdata(0), m_citem(0) {}

    // Reads from the 1-based position (bytes of a BLOB, UTF-16 code units of
    // text, as getLength counts them); KELDOR_DATA_TRUNC while more follows.
    // A read delivers whole characters: a surrogate pair that does not fit
    // whole waits for the next read, so a truncated piece of text may end
    // short of the buffer's end, and a buffer with room for less than the
    // next character delivers nothing. How far getPosition() moved is what
    // the read wrote.
    KELDOR_Retcode getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size, KELDOR_Length position,
                           bool terminate);
    // Continues where the last read stopped.
    KELDOR_Retcode getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate);
    // Reads from the first place at or after position where pattern occurs;
    // *patternPosition receives that place.
    KELDOR_Retcode getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size, KELDOR_Length position,
                           void* pattern, KELDOR_Length patternLength, KELDOR_Length* patternPosition,
                           bool terminate);
    KELDOR_Length getLength();
    KELDOR_Length getPosition();
    KELDOR_Retcode putData(void* buffer, KELDOR_Length* lengthindicator);
    KELDOR_Retcode putData(void* buffer, KELDOR_Length* lengthindicator,
                           KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode close();
    // Keeps the LOB readable after its result set is gone.
    KELDOR_Retcode setKeepAlive(bool keepalive);
    // The size of piece the connection reads best.
    KELDOR_Length getPreferredDataSize();

    KELDOR::LOB* m_lobdata;
    KELDOR::ConnectionItem* m_citem;
};
