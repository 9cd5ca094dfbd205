// Steps that every date and time translator shares: the refusal of a value
// with an error that names the parameter, the room check of the compact
// text forms, and the connection's leave to send decimal numbers as dates
// and times.
#pragma once

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Encoding/ClientRetcode.hpp"

namespace KELDOR::Conversion::DateTimeSupport {

// Records `error` with the 1-based parameter `index` on citem's error
// object; KELDOR_NOT_OK.
KELDOR_Retcode refuse(ConnectionItem& citem, ErrorCode error, unsigned index);

// The room check of a compact text output, whose form is written whole or
// not at all: `characters` characters of `unit` bytes (1 ASCII, 2 UCS-2, 4
// UCS-4; `littleendian` the byte order) and, with `terminate`, one unit
// more. A shorter buffer records KELDOR_ERR_OUTPUT_BUFFER_TOO_SHORT_ISSII
// with the 1-based `index`, the SQL type `datatype`, the host type, the
// bytes of the text without its terminator and the bytes supplied, so that
// the caller can size the buffer, and gives KELDOR_NOT_OK; KELDOR_OK when
// the text fits.
KELDOR_Retcode checkCompactRoom(ConnectionItem& citem, unsigned index, int datatype, unsigned characters,
                                unsigned unit, bool littleendian, KELDOR_Length datalength, bool terminate);

// True when the item's connection runs in the KELDOR_QEVK9 SQL mode, the
// one mode that accepts decimal input for date and time parameters.
bool acceptDecimalsOf(const ConnectionItem& citem);

}  // namespace KELDOR::Conversion::DateTimeSupport
