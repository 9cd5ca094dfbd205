// The QUIBSTREAM parameter translator: the handle as the parameter value,
// stream data parts filled by the read procedure and emptied by the write
// procedure.
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamTranslator.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamDescriptor.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamHandle.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "api/Communication/Protocol/StreamDataPart.hpp"

namespace KELDOR::Conversion {

using Communication::Protocol::ParameterMetaData;

namespace {

// Offsets in the stream parameter record, read as bytes.
constexpr std::size_t kStreamRecordRowSize = 8;
// The 8-byte pointer and the 2-byte row size come first, so the count starts at 10. The
// static_asserts beside the record types pin these offsets, and both kinds of handle share them.
constexpr std::size_t kStreamRecordColCount = 10;
// Bytes 12 to 15 hold the table handle's row count, or the filler of a stream handle, and the id
// follows them.
constexpr std::size_t kStreamRecordTableId = 16;

// Copying bytes makes it irrelevant whether the application filled the table or the stream member
// of the union. The value is taken in host byte order.
std::uint16_t streamRecordU16(const SQLStreamParam* record, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(record) + at, sizeof v);
    return v;
}

std::int32_t streamRecordTableId(const SQLStreamParam* record) {
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(record) + kStreamRecordTableId, sizeof v);
    return v;
}

// The server's column mask of a request, or null when it sent none.
void* streamRequestMask(const QUIBStreamHandle& handle) {
    // The procedure types take a plain void pointer, hence the const_cast. The pointer leads into
    // the handle's own array, so it lasts only as long as the handle, and the mask's length is not
    // passed along with it.
    return handle.maskLength() != 0 ? const_cast<unsigned char*>(handle.mask()) : nullptr;
}

// The trace word of a procedure's result.
void traceStreamCallbackResult(ubxc::basic_ostream<char>& os, int rc, const char* unknown) {
    os << "CALLBACK RETURNED: ";
    switch (rc) {
    case 0: os << "OK"; break;
    case 100: os << "NO MORE DATA"; break;
    case -2: os << "ERROR"; break;
    // The caller supplies the wording for other codes: 7 reads "UNKNOWN ERROR(7)" after a read and
    // "UNKNOWN RESULT(7)" after a write.
    default: os << unknown << "(" << rc << ")"; break;
    }
    os << ubxc::endl;
}

// Returns null while no trace is enabled, so callers must test the result before writing to it.
ubxc::basic_ostream<char>* streamDataTrace(ConnectionItem& citem) {
    return anyTraceEnabled() ? get_tracestream(&citem, TRACE_SQL) : nullptr;
}

} // namespace

// A row size of 0 stands for "not sent yet"; getAlignedStreamRowSize then gives 8.
QUIBStreamTranslator::QUIBStreamTranslator(unsigned index, unsigned outputindex, const ParameterMetaData& metadata,
                                           ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem), m_streamrowsize(0) {
    TranslatorCall call(citem, "QUIBStreamTranslator::QUIBStreamTranslator(ParameterMetaData)");
}

QUIBStreamTranslator::~QUIBStreamTranslator() = default;

const _SQLStreamDesc* QUIBStreamTranslator::boundDescriptor(const Parameter& parameter) {
    // Parameter::data dereferences the address once for address binding.
    return static_cast<const _SQLStreamDesc*>(parameter.data(0, 0));
}

// All checks of the descriptor, the column count and the part come before addParameter, so a
// refused binding adds nothing to the part. The length indicator and data length are not used; the
// field's length follows from the column count alone.
KELDOR_Retcode QUIBStreamTranslator::translateQUIBStreamInput(ParametersPart& datapart, ConnectionItem& citem,
                                                              void* data, KELDOR_Length*, KELDOR_Length) {
    TranslatorCall call(citem, "QUIBStreamTranslator::translateQUIBStreamInput");
    const auto* desc = static_cast<const _SQLStreamDesc*>(data);
    if (desc == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_STREAMHANDLE_I, int(index()));
        // Only a null descriptor resets the remembered row size. The two refusals below keep the
        // value of the last handle sent.
        m_streamrowsize = 0;
        return call.result(KELDOR_NOT_OK);
    }
    if (desc->StreamParam == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_STREAMPARAM_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // One procedure is enough here, because the direction is not known yet. putQUIBStream and
    // getQUIBStream each refuse a binding that lacks the one they need.
    if (desc->ReadProc == nullptr && desc->WriteProc == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAM_NO_FUNCTION_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    const unsigned colCount = streamRecordU16(desc->StreamParam, kStreamRecordColCount);
    // The record holds 256 column descriptors; a larger count would send
    // bytes from beyond it.
    if (colCount <= QUIBStreamMaxColumns) m_streamrowsize = streamRecordU16(desc->StreamParam, kStreamRecordRowSize);
    // A non-zero field size means another field of the part is still open. The row size has
    // already been stored at this point if the column count was acceptable, so it changes even
    // though the field is refused.
    if (datapart.m_fieldsize != 0 || colCount > QUIBStreamMaxColumns) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(index()),
                                       hosttype_tostr(KELDOR_HOSTTYPE_STREAM), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    // 28 columns give 20 + 8 * 28 = 244 bytes. The largest accepted count, 256, gives 2068, which
    // stays within the 2072-byte record the copy below reads from.
    const auto length = static_cast<unsigned>(QUIBStreamFieldLength(colCount));
    // The header takes 1, 3 or 5 bytes after the type code by the length.
    if (datapart.addParameter(Communication::Protocol::TypeCode_QUIBSTREAM, length, false, false) !=
        Communication::Protocol::PI_OK) {
        // A full part is reported by the return code alone; unlike the refusals above, no runtime
        // error is recorded.
        return call.result(KELDOR_BUFFER_FULL);
    }
    // The order matters: addParameter has to make room for the field before getFieldData can point
    // into it, and finishField closes it after the copy.
    std::memcpy(datapart.getFieldData(), desc->StreamParam, length);
    datapart.finishField();
    return call.result(KELDOR_OK);
}

// The result is a multiple of 8 and greater than the row size: 7 gives 15 and then 8, 8 gives 16,
// 40 gives 48. The sum is formed in 32 bits, so 65535 gives 65536 instead of wrapping.
std::uint32_t QUIBStreamTranslator::getAlignedStreamRowSize() { return (m_streamrowsize + 8) & ~std::uint32_t(7); }

// The read procedure writes straight into the part's free area. Length, row count and attributes
// are set only after its answer has passed both checks, so on failure the part keeps its old
// length and count even if bytes beyond them were written.
KELDOR_Retcode QUIBStreamTranslator::putQUIBStream(StreamDataPart& datapart, const Parameter& parameter,
                                                   ConnectionItem& citem, const QUIBStreamHandle& streamhandle,
                                                   std::size_t reserved_size) {
    TranslatorCall call(citem, "QUIBStreamTranslator::putQUIBStream");
    if (auto* os = call.arguments()) *os << "reserved_size" << "=" << reserved_size << ubxc::endl;
    const _SQLStreamDesc* desc = boundDescriptor(parameter);
    if (desc == nullptr || desc->ReadProc == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAMHANDLE_NOTINPUT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // The room left after the reserve of the other streams of the request;
    // a reserve above the free space leaves none (never a negative size).
    const long long free = datapart.freeSpace();
    // The subtraction is done in signed 64 bits: 1000 free with 200 reserved leaves 800, and 100
    // free with 101 reserved gives -1, clamped to 0. The upper bound is there because the
    // procedure takes an int. With no room left the procedure is still called.
    const long long room = std::clamp<long long>(free - static_cast<long long>(reserved_size), 0,
                                                 std::numeric_limits<std::int32_t>::max());
    int bytes = 0;
    // The variable serves both ways: the procedure finds the rows asked for in it and replaces
    // them with the rows delivered.
    int rows = streamhandle.requestedRows();
    const int rc = desc->ReadProc(desc->StreamParam, datapart.freeArea(), static_cast<int>(room), &bytes, &rows,
                                  streamRequestMask(streamhandle));
    // Traced before the checks, so that the sizes and codes of refused answers appear too.
    if (auto* os = streamDataTrace(citem)) {
        *os << "STREAM LENGTH: " << bytes << ubxc::endl << "STREAM ROWS: " << rows << ubxc::endl;
        traceStreamCallbackResult(*os, rc, "UNKNOWN ERROR");
    }
    // The size is judged before the result code, so an oversized answer counts as an overflow
    // whatever the procedure returned.
    if (bytes > room || bytes < 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAM_OVERFLOW_III,
                                       int(desc->StreamParam == nullptr ? 0 : streamRecordTableId(desc->StreamParam)),
                                       int(room), bytes);
        return call.result(KELDOR_NOT_OK);
    }
    if (rc != 0 && rc != 100) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAM_ERROR_INPUT_II, int(index()), rc);
        return call.result(KELDOR_NOT_OK);
    }
    // 100 may come with rows, so the count and length below are set for it as well.
    if (rc == 100) datapart.setAttributes(Communication::Protocol::PartAttr_LastPacket);
    datapart.setArgumentCount(rows);
    // The bytes are already in place; only the part's length has to grow over them.
    datapart.addLength(static_cast<unsigned>(bytes));
    return call.result(KELDOR_OK);
}

// When the write procedure is missing, quib_rc is left untouched; on the other paths it is set.
KELDOR_Retcode QUIBStreamTranslator::getQUIBStream(StreamDataPart& datapart, const Parameter& parameter,
                                                   ConnectionItem& citem, const QUIBStreamHandle& streamhandle,
                                                   int& quib_rc) {
    TranslatorCall call(citem, "QUIBStreamTranslator::getQUIBStream");
    const _SQLStreamDesc* desc = boundDescriptor(parameter);
    if (desc == nullptr || desc->WriteProc == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAMHANDLE_NOTOUTPUT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    const int rows = datapart.getArgumentCount();
    const int length = static_cast<int>(datapart.rowLength());
    ubxc::basic_ostream<char>* os = streamDataTrace(citem);
    // A count of -2 is handed to the write procedure unchanged. Zero and the other negative counts
    // end the call successfully with 100.
    if (rows <= 0 && rows != -2) {
        if (os != nullptr) *os << "NO CALL TO WRITE PROC: (NO MORE DATA)" << ubxc::endl;
        quib_rc = 100;
        return call.result(KELDOR_OK);
    }
    if (os != nullptr) *os << "STREAM ROWS   : " << rows << ubxc::endl << "STREAM LENGTH : " << length << ubxc::endl;
    quib_rc = desc->WriteProc(desc->StreamParam, datapart.rowData(), rows, length, streamRequestMask(streamhandle));
    if (os != nullptr) traceStreamCallbackResult(*os, quib_rc, "UNKNOWN RESULT");
    // Unlike in the read direction, 100 is a failure here. The caller still finds the procedure's
    // own code in quib_rc.
    if (quib_rc != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_STREAM_ERROR_OUTPUT_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

void QUIBStreamTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "QUIBStreamTranslator::traceReadData");
    CharacterSupport::traceRowField(citem, readdata);
}

} // namespace KELDOR::Conversion
