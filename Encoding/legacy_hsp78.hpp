// Converter matrix of the legacy encoding layer: converts a counted text
// between any two of the seven descriptor encodings into a caller buffer,
// optionally terminated. Pure functions over caller buffers and constant
// tables; the process-wide code page is read by sp78convertString.
#pragma once

#include <cstdint>

#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/legacy_hsp81.hpp"

namespace support::legacy {

enum t_sp78ConversionResult {
    sp78_Ok = 0,
    sp78_SourceExhausted = 1,
    sp78_SourceCorrupted = 2,
    sp78_TargetExhausted = 3,
    sp78_TargetNotTerminated = 4,
    sp78_BadSourceEncoding = 5,
    sp78_BadTargetEncoding = 6,
    sp78_NullArgument = 7,
};

using tsp78ConvertFunc = t_sp78ConversionResult (*)(const tsp77encoding* srcEncoding, const void* srcBuffer,
                                                    std::uint64_t srcLengthInBytes, std::uint64_t* srcBytesParsed,
                                                    const tsp77encoding* destEncoding, void* destBuffer,
                                                    std::uint64_t destLengthInBytes,
                                                    std::uint64_t* destBytesWritten,
                                                    const tsp81_CodePage* codePage);

// Row = source index, column = target index (sp78getConvertFuncIndex).
extern const tsp78ConvertFunc sp78Converter[49];

// Both counts are set (0 first); on a stop they cover the whole characters
// converted before it.
t_sp78ConversionResult sp78convertStringCp(const tsp77encoding* destEncoding, void* destBuffer,
                                           std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                           bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                           const void* srcBuffer, std::uint64_t srcBufferLengthInBytes,
                                           std::uint64_t* srcBytesParsed, const tsp81_CodePage* codePage);
t_sp78ConversionResult sp78convertString(const tsp77encoding* destEncoding, void* destBuffer,
                                         std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                         bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                         const void* srcBuffer, std::uint64_t srcBufferLengthInBytes,
                                         std::uint64_t* srcBytesParsed);
t_sp78ConversionResult sp78convertBuffer(const tsp77encoding* destEncoding, void* destBuffer,
                                         std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                         const tsp77encoding* srcEncoding, const void* srcBuffer,
                                         std::uint64_t srcBufferLengthInBytes, std::uint64_t* srcBytesParsed);
t_sp78ConversionResult sp78convertBufferCp(const tsp77encoding* destEncoding, void* destBuffer,
                                           std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                           const tsp77encoding* srcEncoding, const void* srcBuffer,
                                           std::uint64_t srcBufferLengthInBytes, std::uint64_t* srcBytesParsed,
                                           const tsp81_CodePage* codePage);

// Matrix index of a descriptor (0 ASCII ... 6 CESU-8), -1 for any other.
int sp78getConvertFuncIndex(const tsp77encoding* encoding);
// Name of a result (0 to 7).
const char* sp78errString(t_sp78ConversionResult result);

} // namespace support::legacy
