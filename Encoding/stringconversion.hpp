// Entry points of the encoding support library by encoding number: string
// information, UTF-8 and CESU-8 byte lengths, terminators, conversion into a
// caller buffer and formatted printing into any encoding. All functions are
// reentrant; they work on the caller's buffers and constant descriptors.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Encoding/char_encoding.hpp"
#include "Encoding/legacy_hsp77.hpp"
#include "ubx/impl/unicode.hpp"

namespace support::legacy {
// The descriptor of an encoding, null for 0, 6, 7 and values above 9.
inline const tsp77encoding* get_legacy_encoding(UC::char_encoding e) { return get_legacy_encoding(static_cast<int>(e)); }
} // namespace support::legacy

namespace support::UC {

using ubxc::UC::ConversionResult;

// Measures text through the encoding's descriptor. For an encoding without
// one (0, 6, 7, above 9) every output is 0 or false, except corrupted.
void stringInfo(char_encoding e, const void* buffer, std::uint64_t bufferlength, bool bufferLengthInBytes,
                std::uint64_t& characters, std::uint64_t& bytes, bool& terminated, bool& corrupted,
                bool& incomplete);

// Bytes the text of length bytes needs in UTF-8 / CESU-8. Served for
// ASCII, UCS-2 (both orders), UTF-8 and CESU-8; any other encoding throws
// invalid_character_encoding. A trailing odd byte of UCS-2 text is not
// counted.
std::uint64_t utf8ByteLength(char_encoding e, const void* buffer, std::uint64_t length);
std::uint64_t cesu8ByteLength(char_encoding e, const void* buffer, std::uint64_t length);

// Writes the encoding's terminator at destBuf.
ConversionResult terminateString(char_encoding destEncoding, void* destBuf);

// Converts srcbufferlength bytes into destbuffer, terminated when asked.
// Both counts are always set (when given); on TargetExhausted the target
// holds the converted prefix (terminated when asked and there is room for
// the terminator) and srcbytesparsed says how much source it covers.
// Malformed source and encodings without converter give SourceCorrupted.
ConversionResult convertString(char_encoding destencoding, void* destbuffer, std::uint64_t destbufferlength,
                               std::uint64_t* byteswritten, bool terminate, char_encoding srcencoding,
                               const void* srcbuffer, std::uint64_t srcbufferlength, std::uint64_t* srcbytesparsed);

// Formatted printing of an ASCII format into target_size bytes of target
// in encoding e (always terminated); the bytes written before the
// terminator, -1 on failure, 0 when the engine raised an exception.
int vsnprintf_unicode(char_encoding e, void* target, std::uint64_t target_size, const char* format, va_list ap);
int snprintf_unicode(char_encoding e, void* target, std::uint64_t target_size, const char* format, ...);

} // namespace support::UC
