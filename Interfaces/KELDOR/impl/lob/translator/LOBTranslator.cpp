// The LOB translator's construction, NULL test, read-LOB creation from a
// result row, LOB handles for reading and piecewise reads into host buffers.
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;
using Enc = KELDOR_StringEncodingType;

// All column data is stored by the Translator base. The trace object is created in the body, so it
// starts after the base has been built.
LOBTranslator::LOBTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                             ConnectionItem& citem)
    : Translator(index, metadata, citem) {
    TranslatorCall call(citem, "LOBTranslator::LOBTranslator(ResultSetMetaData)");
}

// A parameter has two positions: index() is its number among the parameters and outputIndex() its
// place in the returned row. createReadLOB walks the row by the second and labels the ReadLOB with
// the first.
LOBTranslator::LOBTranslator(unsigned index, unsigned outputindex,
                             const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "LOBTranslator::LOBTranslator(ParameterMetaData)");
}

LOBTranslator::~LOBTranslator() = default;

bool LOBTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "LOBTranslator::isNull");
    // The null flag is one bit in the second byte of the value, so other option bits set beside it
    // do not matter. A null pointer gives false, meaning "not NULL", so a false result does not
    // prove that there is data to read. The caller must make sure that a non-null pointer has at
    // least two readable bytes.
    return call.result(data != nullptr && (data[1] & LOBOptions_NullIndicator) != 0);
}

// Finds the column in the row, works out how many bytes may belong to it, and builds a ReadLOB in
// memory from the connection's allocator. The object is handed out only if construction added no
// error and isValid agrees; in all other cases the result is null and nothing stays allocated. The
// caller has to destroy the object and return its block to the same allocator. The arguments
// rowoffset and bindingtype serve the trace only.
ReadLOB* LOBTranslator::createReadLOB(const HeapResultSetPart& part, ConnectionItem& citem, long row, long rowoffset,
                                      KELDOR_Length bindingtype, bool) {
    TranslatorCall call(citem, "LOBTranslator::createReadLOB");
    if (auto* os = call.arguments()) {
        *os << "row=" << row << ubxc::endl << "rowoffset=" << rowoffset << ubxc::endl
            << "bindingtype=" << bindingtype << ubxc::endl;
    }
    // The walk stops on this column, so a later walk for a column further
    // right goes on from here and one further left restarts the row.
    const unsigned char* value = part.getColumnData(static_cast<int>(outputIndex()));
    if (value == nullptr) {
        // A row whose columns cannot be walked to this one is corrupt: the
        // read-LOB needs the value's descriptor, so no LOB is handed out.
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(static_cast<ReadLOB*>(nullptr));
    }
    // Read after getColumnData, whose result it is compared with: the value pointer must lie in
    // this iterator's data for the subtraction to mean anything.
    const ResultDataIterator& it = part.iterator();
    const std::size_t consumed = static_cast<std::size_t>(value - it.dataStart());
    // This is an upper bound, the bytes from the value to the end of the data, and may include
    // whatever follows the column. With 1000 bytes of data and a value starting at 300 it is 700.
    // The comparison comes first because the sizes are unsigned: a value at or behind the end
    // gives 0 instead of wrapping to a huge length.
    const uint64_t valueLength = consumed < it.dataSize() ? it.dataSize() - consumed : 0;

    ubxc::allocator& allocator = citem.getConnection()->allocator();
    void* block = allocator.allocateNoThrow(sizeof(ReadLOB));
    if (block == nullptr) {
        errorOf(citem).addMemoryAllocationFailed(1);
        return call.result(static_cast<ReadLOB*>(nullptr));
    }
    ReadLOB* readlob = nullptr;
    // Only an error the construction adds refuses the read-LOB: the item
    // may hold errors of other values (a column before this one in a row
    // set fill, say), which have nothing to do with this one.
    const uint64_t errorsBefore = errorOf(citem).getErrorCount();
    // Copying the included data may run out of memory. The block was allocated separately from the
    // construction, so the exception has to be caught here or the block would be lost.
    try {
        // The read-LOB keeps its own copy of the data included in the row.
        readlob = new (block) ReadLOB(static_cast<int32_t>(index()), row, datatype, value,
                                      part.getClientConnectionID(), true, citem, valueLength);
    } catch (const std::bad_alloc&) {
        // The constructor did not finish, so there is no object to destroy and only the raw block
        // goes back.
        allocator.deallocate(block);
        errorOf(citem).addMemoryAllocationFailed(1);
        return call.result(static_cast<ReadLOB*>(nullptr));
    }
    // Both tests are needed, since an object may report itself invalid without having added an
    // error. If the item held 2 errors before, a count of 2 passes and a count of 3 refuses the
    // read-LOB.
    if (errorOf(citem).getErrorCount() != errorsBefore || !readlob->isValid()) {
        // Unlike in the catch branch the object is complete here, so its destructor runs before
        // the memory is released.
        readlob->~ReadLOB();
        allocator.deallocate(readlob);
        return call.result(static_cast<ReadLOB*>(nullptr));
    }
    return call.result(readlob);
}

// Creates a LOB handle and registers it with the host, for writing in translateLOBInput and for
// reading in translateLOBOutput. On success the host knows the handle, and the callers use the
// returned pointer for its number without freeing it. On failure the error is already recorded and
// the result is null.
LOB* LOBTranslator::newRegisteredLOB(LOBHost& host, int64_t row, KELDOR_HostType lobhosttype, bool forReading,
                                     const LocatorID& locator, ConnectionItem& citem) {
    // Handles come from the item's allocator, whereas read-LOB and write-LOB objects use the
    // connection's. Whatever releases a handle has to use the matching one.
    ubxc::allocator& allocator = *citem.getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(LOB));
    if (block == nullptr) {
        errorOf(citem).addMemoryAllocationFailed(1);
        return nullptr;
    }
    LOB* handle = new (block) LOB(static_cast<int32_t>(index()), row, lobhosttype, forReading, locator, citem);
    // Registering may need memory of its own. If that fails, the handle is destroyed again,
    // because a handle that no host knows could not be found by its number.
    try {
        host.addLOB(handle);
    } catch (const std::bad_alloc&) {
        handle->~LOB();
        allocator.deallocate(handle);
        errorOf(citem).addMemoryAllocationFailed(1);
        return nullptr;
    }
    return handle;
}

KELDOR_Retcode LOBTranslator::translateLOBOutput(KELDOR_HostType lobhosttype, LOBData& lob,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                 KELDOR_Length dataoffset, ReadLOB* readlob) {
    // Both fields are set before anything can fail, so an error return leaves a LOBData that names
    // no LOB instead of old contents.
    lob.connectionitem = &citem;
    lob.lobdata = LOBNumber::none;
    ReadLOBHost* host = citem.getGetvalHost();
    if (host == nullptr) {
        // An item that cannot serve reads could never close the handle.
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return KELDOR_NOT_OK;
    }
    // The read-LOB knows its row. Without one the row comes from the offset, which counts from 0,
    // so offset 0 becomes row 1. The locator on the next line follows the same split and is a
    // default one when there is no read-LOB.
    const int64_t row = readlob != nullptr ? readlob->getRow() : dataoffset + 1;
    const LocatorID locator = readlob != nullptr ? readlob->getLocatorID() : LocatorID();
    LOB* handle = newRegisteredLOB(*host, row, lobhosttype, true, locator, citem);
    // The error was recorded by newRegisteredLOB, and lobdata is still none.
    if (handle == nullptr) return KELDOR_NOT_OK;
    KELDOR_Retcode rc = KELDOR_OK;
    // Here the indicator is input: the application sets it before the call to ask for a LOB that
    // is kept alive. The connection item and the handle are passed by address, so the host can
    // replace both. That is why the number is taken from handle only after this call.
    if (lengthindicator != nullptr && *lengthindicator == KELDOR_IND_KEEPALIVE) {
        rc = host->setKeepAlive(true, &lob.connectionitem, &handle, true);
    }
    // The handle names what the host answered with: the keep-alive clone.
    lob.lobdata = handle != nullptr ? handle->getNumber() : LOBNumber::none;
    // The code of setKeepAlive is returned after lobdata has been filled, so lobdata may name a
    // LOB even when the code is not KELDOR_OK.
    return rc;
}

// The pointer to the row's data is not used: the handle gets its row and locator from the
// read-LOB, and no value bytes are moved at this point. The other LOB output members work the same
// way and differ only in the host type.
KELDOR_Retcode LOBTranslator::translateBinaryLOBOutput(const unsigned char*, LOBData& lob,
                                                       KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                       KELDOR_Length dataoffset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::translateBinaryLOBOutput");
    return call.result(translateLOBOutput(KELDOR_HOSTTYPE_BLOB, lob, lengthindicator, citem, dataoffset, readlob));
}

KELDOR_Retcode LOBTranslator::translateAsciiLOBOutput(const unsigned char*, LOBData& lob,
                                                      KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                      KELDOR_Length dataoffset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::translateAsciiLOBOutput");
    return call.result(
        translateLOBOutput(KELDOR_HOSTTYPE_ASCII_CLOB, lob, lengthindicator, citem, dataoffset, readlob));
}

KELDOR_Retcode LOBTranslator::translateUTF8LOBOutput(const unsigned char*, LOBData& lob,
                                                     KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                     KELDOR_Length dataoffset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::translateUTF8LOBOutput");
    return call.result(
        translateLOBOutput(KELDOR_HOSTTYPE_UTF8_CLOB, lob, lengthindicator, citem, dataoffset, readlob));
}

KELDOR_Retcode LOBTranslator::translateUCS2LOBOutput(const unsigned char*, LOBData& lob, bool littleendian,
                                                     KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                     KELDOR_Length dataoffset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::translateUCS2LOBOutput");
    // Little-endian is the swapped type, matching translateUCS2LELOBInput on the writing side.
    const KELDOR_HostType h = littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB : KELDOR_HOSTTYPE_UCS2_CLOB;
    return call.result(translateLOBOutput(h, lob, lengthindicator, citem, dataoffset, readlob));
}

namespace {

// The read position after a transfer: where the next read goes on, or the
// value's start after a failure.
void keepReadPosition(KELDOR_Retcode rc, const ReadLOB& readlob, KELDOR_Length& offset) {
    // Truncation, a request for more data and the end of the value are normal stops in a piecewise
    // read, so the position reached is kept for them as it is for success.
    const bool kept = rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC || rc == KELDOR_NEED_DATA ||
                      rc == KELDOR_NO_DATA_FOUND;
    // Positions count from 1, so 1 makes the next call start over. It must not be 0, which the
    // callers take as "no position given" and which would leave the read-LOB wherever the failed
    // transfer stopped.
    offset = kept ? readlob.getReadOffset() : 1;
}

void tracePiecewiseArguments(TranslatorCall& call, KELDOR_Length datalength, const KELDOR_Length* lengthindicator,
                             KELDOR_Length dataoffset, KELDOR_Length offset) {
    // Without an argument trace the stream pointer is null and no formatting is done. The callers
    // trace before the transfer, so the offsets shown are those passed in, not the results.
    if (auto* os = call.arguments()) {
        *os << "datalength=" << datalength << ubxc::endl << "lengthindicator=";
        // The indicator is optional and must be tested before it is printed.
        if (lengthindicator != nullptr) *os << *lengthindicator;
        else *os << "(null)";
        *os << ubxc::endl << "dataoffset=" << dataoffset << ubxc::endl << "offset=" << offset << ubxc::endl;
    }
}

} // namespace

// Common path of the text reads, whose callers add the trace and choose the encoding. The offset
// goes in as the position to read from and comes out as the position for the next piece, so a
// caller that passes the same variable again walks through the value. For example, if a read stops
// at position 501, offset becomes 501 and the next call sets the read-LOB to it.
KELDOR_Retcode LOBTranslator::transferText(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                           KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                           Enc::Encoding encoding, ConnectionItem& citem, KELDOR_Length& dataoffset,
                                           KELDOR_Length& offset, ReadLOB* readlob, unsigned int* mappedchars) {
    // This has to come first, as everything below uses the read-LOB.
    if (readlob == nullptr) return refusePiecewise(citem, "LOBTranslator");
    // An offset of 0 leaves the read-LOB at its own current position, while any other value moves
    // it there.
    if (offset != 0) readlob->setReadOffset(offset);
    const KELDOR_Retcode rc = readlob->transferStream(readdata, data, datalength, lengthindicator, dataoffset,
                                                      encoding, terminate, ascii7bit, citem, mappedchars);
    // Runs after failures too, so offset never keeps the incoming position once a transfer has
    // failed.
    keepReadPosition(rc, *readlob, offset);
    return rc;
}

// Follows the same steps as transferText but cannot share it: the binary transfer has no encoding,
// terminator, 7-bit flag or count of mapped characters.
KELDOR_Retcode LOBTranslator::appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                 KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                                 ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::appendBinaryOutput");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    if (readlob == nullptr) return call.result(refusePiecewise(citem, "LOBTranslator"));
    // As in transferText, 0 means go on from the current position.
    if (offset != 0) readlob->setReadOffset(offset);
    const KELDOR_Retcode rc =
        readlob->transferBinaryStream(readdata, data, datalength, lengthindicator, dataoffset, citem);
    keepReadPosition(rc, *readlob, offset);
    return call.result(rc);
}

// The only text read that passes on the caller's ascii7bit and mappedchars. The others give false
// and a null pointer for them.
KELDOR_Retcode LOBTranslator::appendAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                                ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                KELDOR_Length& offset, ReadLOB* readlob, unsigned int* mappedchars) {
    TranslatorCall call(citem, "LOBTranslator::appendAsciiOutput");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    return call.result(transferText(readdata, data, datalength, lengthindicator, terminate, ascii7bit, Enc::Ascii,
                                    citem, dataoffset, offset, readlob, mappedchars));
}

KELDOR_Retcode LOBTranslator::appendUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                               KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                               KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::appendUTF8Output");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    // A null read-LOB needs no test here, because transferText refuses it for all text reads.
    return call.result(transferText(readdata, data, datalength, lengthindicator, terminate, false, Enc::UTF8, citem,
                                    dataoffset, offset, readlob, nullptr));
}

KELDOR_Retcode LOBTranslator::appendUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                 KELDOR_Length& offset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::appendUCS4LEOutput");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    return call.result(transferText(readdata, data, datalength, lengthindicator, terminate, false, Enc::UCS4LE,
                                    citem, dataoffset, offset, readlob, nullptr));
}

// Differs from the little-endian member only in the encoding, which alone decides the byte order
// of the output.
KELDOR_Retcode LOBTranslator::appendUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem, KELDOR_Length& dataoffset,
                                                 KELDOR_Length& offset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::appendUCS4BEOutput");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    return call.result(transferText(readdata, data, datalength, lengthindicator, terminate, false, Enc::UCS4BE,
                                    citem, dataoffset, offset, readlob, nullptr));
}

KELDOR_Retcode LOBTranslator::appendUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                               KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                               bool terminate, ConnectionItem& citem, KELDOR_Length& dataoffset,
                                               KELDOR_Length& offset, ReadLOB* readlob) {
    TranslatorCall call(citem, "LOBTranslator::appendUCS2Output");
    tracePiecewiseArguments(call, datalength, lengthindicator, dataoffset, offset);
    // Written separately because the shared trace helper does not know this flag, which no other
    // piecewise read has.
    if (auto* os = call.arguments()) *os << "littleendian=" << (littleendian ? "true" : "false") << ubxc::endl;
    // The flag selects the encoding just as it selects the host type in translateUCS2LOBOutput:
    // true gives the swapped form.
    return call.result(transferText(readdata, data, datalength, lengthindicator, terminate, false,
                                    littleendian ? Enc::UCS2Swapped : Enc::UCS2, citem, dataoffset, offset, readlob,
                                    nullptr));
}

// The data pointer is unnamed so that it cannot be printed by accident. A fixed text takes its
// place, and only if the item has a stream for the SQL trace.
void LOBTranslator::traceReadData(const unsigned char*, ConnectionItem& citem) {
    TranslatorCall call(citem, "LOBTranslator::traceReadData");
    // LOB values are never printed: they may be large and hold anything.
    if (ubxc::basic_ostream<char>* os = get_tracestream(&citem, TRACE_SQL)) {
        *os << "SOURCE DATA: ***NOT IMPLEMENTED***" << ubxc::endl;
    }
}

} // namespace KELDOR::Conversion
