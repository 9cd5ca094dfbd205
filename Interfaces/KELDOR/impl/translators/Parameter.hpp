// The application's binding of one host variable (a statement parameter or
// a bound result column): where the values, lengths and indicators of each
// row lie, the length rules of text values and the two SQL trace lines.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// One binding. It only points to application memory and owns nothing; the
// application keeps the buffers alive while the binding is used. Used by
// one thread at a time (the element size cache is written without a lock).
class Parameter {
public:
    static constexpr unsigned DEFAULT_SCALE = 64;

    // An unbound slot.
    Parameter();
    Parameter(KELDOR_HostType hosttype, bool terminate, void* data, KELDOR_Length* lengthindicator,
              KELDOR_Length byteslength, unsigned scale = DEFAULT_SCALE, KELDOR_Length* posindicator = nullptr,
              bool boundbyaddr = false, bool isLastRowLob = false);
    // Both keep the bound scale, so a binding table that grows by copying
    // its entries keeps the scale of every ODBC numeric binding.
    Parameter(const Parameter& other);
    Parameter& operator=(const Parameter& other);

    // Element size of one value for column-wise arrays; -1 when the host
    // type has none. Computed once per binding.
    KELDOR_Length getBytesLength() const;
    // Address of the value of row `offset` (0-based); rowsize 0 means
    // column-wise. `address`, when given, replaces m_data as the base.
    void* data(KELDOR_Length offset, KELDOR_Length rowsize, void* address = nullptr) const;
    // Length in bytes of the value of row `offset` (used by the data trace).
    KELDOR_Length datalength(KELDOR_Length offset, KELDOR_Length rowsize, KELDOR_Length* lengthindicator = nullptr,
                             void* address = nullptr) const;
    bool isQUIBTable(int quibtabid) const;

    KELDOR_HostType getHostType() const { return m_hosttype; }
    const char* getHostTypeName() const;
    KELDOR_Length* getLengthIndicator() const { return m_lengthindicator; }
    // The indicator of one row, or null without an indicator array.
    KELDOR_Length* getLengthIndicator(KELDOR_Length offset, KELDOR_Length rowsize) const;
    KELDOR_Length* getPosIndicator() const { return m_posindicator; }
    bool isAddrBound() const { return m_addrbound; }
    bool isTerminated() const { return m_terminate; }
    static bool isLOBType(KELDOR_HostType hosttype) { return isLOBHostType(hosttype); }
    bool isLOBType() const { return isLOBHostType(m_hosttype); }
    static bool isDataAtExecute(KELDOR_Length indicator) { return isDataAtExecIndicator(indicator); }
    bool isDataAtExecute(KELDOR_Length offset, KELDOR_Length rowsize) const;
    // Whether row `offset` opens a LOB handle for writing: a LOB handle host
    // type whose indicator is none of NULL, DEFAULT, a LOB copy or data at
    // execution.
    bool opensLOBHandle(KELDOR_Length offset, KELDOR_Length rowsize) const;
    // The bound buffer: the values of all rows, or with an address binding
    // the array of their addresses.
    unsigned char* getBoundData() const { return m_data; }
    // The buffer length the application bound for one value.
    KELDOR_Length getBufferLength() const { return m_byteslength; }
    unsigned getScale() const { return m_scale; }
    void setScale(unsigned scale) { m_scale = scale; }
    // The element size is known without computing it (getBytesLength does
    // not write).
    bool hasCachedBytesLength() const { return m_cachedBytesLengthIsValid; }
    KELDOR_Length cachedBytesLength() const { return m_cachedBytesLength; }
    // The value went to the server during data at execution.
    bool isProcessed() const { return m_isProcessed; }
    void setProcessed(bool processed) { m_isProcessed = processed; }
    // The last row of the array holds a LOB value.
    bool isLastRowLob() const { return m_isLastRowLob; }

private:
    KELDOR_HostType m_hosttype;
    unsigned char* m_data;
    KELDOR_Length* m_lengthindicator;
    KELDOR_Length m_byteslength;
    unsigned m_scale;
    mutable KELDOR_Length m_cachedBytesLength;
    mutable bool m_cachedBytesLengthIsValid;
    KELDOR_Length* m_posindicator;
    bool m_addrbound;
    bool m_terminate;
    bool m_isProcessed;
    bool m_isLastRowLob;
};

// Stack records of the two SQL trace lines.
struct TraceParameterBinding {
    int index;
    const Parameter* parameter;
};

struct TraceParameterData {
    int index;
    const Parameter* parameter;
    int rc;                          // KELDOR_Retcode of the conversion
    bool input;                      // the value goes to the server
    KELDOR_Length* lengthindicator;  // null: the parameter's own indicator array
    void* data;                      // null: the parameter's own buffer
    KELDOR_Length offset;
    KELDOR_Length rowsize;
};

// Column headings of the two lines.
extern const char* const TraceParameterBindingHeading;
extern const char* const TraceParameterDataHeading;

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const TraceParameterBinding& b);
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const TraceParameterData& d);

namespace Conversion {

// Byte length of a one-byte-per-character value for routing; false for a
// negative indicator other than NTS. With `padded` trailing blanks go.
bool ascii_datalength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                      KELDOR_Length& byteslength, bool terminated, bool padded);
// The same for UCS-2 text. A terminated value without a buffer length
// whose terminator is not found within 2^31-1 bytes is refused (false)
// rather than measured as that whole range.
bool ucs2_datalength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                     KELDOR_Length& byteslength, bool terminated, bool padded, bool littleendian);

} // namespace Conversion
} // namespace KELDOR
