// The find-LOB exchange: one pattern search in a LOB value on the server,
// sent for a read-LOB and answered with the position of the first match.
#pragma once

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "ubx/iosfwd.hpp"

namespace KELDOR {

class Connection;
class ConnectionItem;
class Error;
namespace Conversion {
class ReadLOB;
}

// One search: the pattern in the LOB's data host type (binary for
// KELDOR_HOSTTYPE_BINARY, else text in that host type's encoding) and the
// 1-based start position. `size` is the caller's read size, carried into
// the request entry.
struct LOBSearch {
    KELDOR_HostType hosttype;
    const void* pattern;
    KELDOR_Length patternLength;
    KELDOR_Length start;
    KELDOR_Length size;
};

// Writes the pattern of `search` as the SQL trace shows it: hexadecimal
// digits for a binary LOB, else the text in its host type's encoding.
void traceSearchPattern(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os, const LOBSearch& search);

// How an error that the server leaves on the error object of a sent search
// is returned: the connection fails on any error, the row set returns that
// error's own return code. Warnings alone fail neither: they stay on the
// error object beside the position found.
enum class LOBSearchErrorReport { AnyErrorFails, ErrorReturnCode };

// Whether a search may copy the pattern into its request: a negative
// length (KELDOR_ERR_NEGATIVE_BUFFERLEN_II) and a null pattern with a length
// (KELDOR_ERR_NULL_PARAMETERADDR_I) are refused, naming column, on `error`
// for `item`.
bool acceptsSearchPattern(const void* pattern, KELDOR_Length patternLength, int column, ConnectionItem& item,
                          Error& error);

// Sends the search for `readlob` to the physical connection `target` of
// `connection`, with errors recorded on `error` for `item`. KELDOR_OK with
// the 1-based `position` of the match (the read-LOB then reads at absolute
// offsets), KELDOR_NO_DATA_FOUND when the pattern is not found, or the
// failure code.
KELDOR_Retcode findInLOB(Connection& connection, ConnectionItem& item, Error& error, Conversion::ReadLOB& readlob,
                         int target, const LOBSearch& search, LOBSearchErrorReport report, KELDOR_Length& position);

}  // namespace KELDOR
