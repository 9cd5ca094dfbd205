// Steps shared by the binary and character translators: host text sent as a
// STRING value less its trailing blanks, host bytes opening a parameter
// field, bytes read from a position, the refusal of output at a buffer
// position, and the data trace of a variable-length row field.
#pragma once

#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion::CharacterSupport {

// Bytes of a code unit of host encoding N.
template <int N>
constexpr unsigned unitOf() {
    return N == 2 || N == 3 ? 2 : N == 8 || N == 9 ? 4 : 1;
}

// The length (whole units) of the text without its trailing blanks
// (U+0020 in host encoding N).
template <int N>
KELDOR_Length withoutTrailingBlanks(const unsigned char* data, KELDOR_Length length) {
    if constexpr (unitOf<N>() == 2) return ucs2_padlength(data, length, ' ', N == 3);
    if constexpr (unitOf<N>() == 4) return ucs4_padlength(data, length, ' ', N == 9);
    while (length > 0 && data[length - 1] == ' ') --length;
    return length;
}

// Sends the host text at `data` in encoding N (1 ASCII, 2/3 UCS-2 BE/LE,
// 4 UTF-8, 8/9 UCS-4 BE/LE) as a committed STRING field through
// addCharacterData<N>, without its trailing blanks (U+0020 in the host
// encoding). Length: `*lengthindicator` when not negative; -3, or no
// indicator with `terminate`, up to the first zero code unit within
// `datalength` bytes (within 2^31-1 bytes when `datalength` is 0, failing
// when no terminator is there); without indicator and `terminate`,
// `datalength` bytes. A partial last code unit is left out. Any other
// negative indicator or a missing terminator: -10307 and KELDOR_NOT_OK.
template <int N>
KELDOR_Retcode sendTrimmed(Translator& t, Translator::ParametersPart& datapart, ConnectionItem& citem,
                           const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate);

// Opens a parameter field of type `datatype` holding the `length` bytes at
// `bytes` (with a four-byte length header when `longLength`, for a value
// that further pieces extend); the caller closes the field. When the part
// has no room or the length exceeds a field's (2^31-1 bytes): the field is
// reset and KELDOR_BUFFER_FULL.
KELDOR_Retcode openBytesField(Translator::ParametersPart& datapart, Communication::Protocol::DataTypeCodeType datatype,
                              const unsigned char* bytes, KELDOR_Length length, bool longLength);

// Copies the bytes of a value from the 1-based position `offset` (below 1
// counts as 1) into the host buffer, as many as fit; the indicator gets the
// bytes from the position to the end and `offset` grows by those copied.
// KELDOR_OK, KELDOR_DATA_TRUNC, or KELDOR_NO_DATA_FOUND when `offset` is
// not 1 and lies beyond the value.
KELDOR_Retcode copyBytesFrom(const unsigned char* bytes, KELDOR_Length length, char* data, KELDOR_Length datalength,
                             KELDOR_Length* lengthindicator, KELDOR_Length& offset);

// Reports that output at a non-zero host buffer position is not supported
// (-10808 naming `feature`, `module` and `line`); KELDOR_NOT_OK.
KELDOR_Retcode refuseHostOffset(ConnectionItem& citem, const char* feature, const char* module, int line);

// What a refused host buffer position is reported as (see refuseHostOffset):
// each translator names its own feature text, source and line.
struct HostOffsetRefusal {
    const char* feature;
    const char* module;
    int line;
};

// The binary output of a translator that hands the bytes of a value out
// unchanged: a non-zero `dataoffset` is refused as `refusal` says, else
// copyBytesFrom copies the value's `length` bytes from read position
// `offset`.
KELDOR_Retcode appendBytesOutput(ConnectionItem& citem, const unsigned char* bytes, KELDOR_Length length, char* data,
                                 KELDOR_Length datalength, KELDOR_Length* lengthindicator, KELDOR_Length dataoffset,
                                 KELDOR_Length& offset, const HostOffsetRefusal& refusal);

// The bytes of a variable-length row field including its length header
// (1 for NULL and any other first byte that starts no length).
std::size_t rowFieldSize(const unsigned char* readdata);

// Writes "SOURCE DATA: " and the hexadecimal dump of the whole row field
// (or "***EMPTY***") when the data trace is on.
void traceRowField(ConnectionItem& citem, const unsigned char* readdata);

} // namespace KELDOR::Conversion::CharacterSupport
