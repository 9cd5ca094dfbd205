// The LOB translator's parameter side: plain inputs that leave the data to
// the write-LOB object, LOB handles for writing, the write-LOB object of a
// row with its descriptor, and data at execution fed piece by piece.
#include <new>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;

// ---- plain inputs ------------------------------------------------------------------------------

KELDOR_Retcode LOBTranslator::translateBinaryInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                   KELDOR_Length*, KELDOR_Length) {
    // Nothing is written to the parameters part and no error is raised. The data, length and
    // indicator arguments are unnamed because createWriteLOB resolves the bound address and the
    // indicator again from the Parameter and hands them to the row's WriteLOB. Returning KELDOR_OK
    // here therefore says nothing about whether the value is valid.
    TranslatorCall call(citem, "LOBTranslator::translateBinaryInput");
    return call.result(KELDOR_OK);
}

// The two flags are ignored like the data. Whether the text ends at a terminator reaches the
// write-LOB object through Parameter::isTerminated in createWriteLOB.
KELDOR_Retcode LOBTranslator::translateAsciiInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                  KELDOR_Length*, KELDOR_Length, bool, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateAsciiInput");
    return call.result(KELDOR_OK);
}

// The byte order plays no part at this stage: createWriteLOB passes the parameter's host type on,
// and that is where the write-LOB object learns the encoding. The same holds for the UCS2LE, UCS4
// and UTF8 members below.
KELDOR_Retcode LOBTranslator::translateUCS2BEInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                   KELDOR_Length*, KELDOR_Length, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateUCS2BEInput");
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LOBTranslator::translateUCS2LEInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                   KELDOR_Length*, KELDOR_Length, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateUCS2LEInput");
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LOBTranslator::translateUCS4LEInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                   KELDOR_Length*, KELDOR_Length, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateUCS4LEInput");
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LOBTranslator::translateUCS4BEInput(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                   KELDOR_Length*, KELDOR_Length, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateUCS4BEInput");
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LOBTranslator::translateUTF8Input(ParametersPart&, ConnectionItem& citem, const unsigned char*,
                                                 KELDOR_Length*, KELDOR_Length, bool) {
    TranslatorCall call(citem, "LOBTranslator::translateUTF8Input");
    return call.result(KELDOR_OK);
}

// ---- LOB handles for writing ---------------------------------------------------------------------

KELDOR_Retcode LOBTranslator::translateLOBInput(ParametersPart&, ConnectionItem& citem, KELDOR_HostType lobhosttype,
                                                LOBData& lob, KELDOR_Length* lengthindicator,
                                                KELDOR_Length arrayoffset) {
    TranslatorCall call(citem, "LOBTranslator::translateLOBInput");
    // The copy of another LOB is made by the row's write-LOB object.
    if (lengthindicator != nullptr && *lengthindicator == KELDOR_IND_LOB_COPY) return call.result(KELDOR_OK);
    // The reset must stay behind the copy test above. For a copy the LOBData is input and names
    // the source LOB, which createWriteLOB passes to WriteLOBCopy, so clearing it earlier would
    // lose that number. From here on the structure is output, and every early return below leaves
    // LOBNumber::none in it.
    lob.lobdata = LOBNumber::none;
    lob.connectionitem = &citem;
    // NULL and DEFAULT carry no data, so no handle is opened: the call succeeds and lobdata stays
    // none. A missing indicator, or one with another value, goes on to open a handle.
    if (lengthindicator != nullptr &&
        (*lengthindicator == KELDOR_IND_NULL || *lengthindicator == KELDOR_IND_DEFAULT)) {
        return call.result(KELDOR_OK);
    }
    WriteLOBHost* host = citem.getPutvalHost();
    if (host == nullptr) {
        // An item that cannot serve writes could never close the handle.
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    // The array offset counts from 0 and LOB rows from 1, so offset 0 becomes row 1 and offset 4
    // becomes row 5. createWriteLOB adds 1 in the same way, which keeps a handle and the write-LOB
    // object of its row on the same number. The flag false marks the handle as one for writing,
    // and the locator is a default one.
    LOB* handle = newRegisteredLOB(*host, arrayoffset + 1, lobhosttype, false, LocatorID(), citem);
    // newRegisteredLOB has already recorded the error, so only the return code is passed on.
    if (handle == nullptr) return call.result(KELDOR_NOT_OK);
    lob.lobdata = handle->getNumber();
    return call.result(KELDOR_OK);
}

// Each expansion is a wrapper that differs from the others only in its name and in the host type
// given to translateLOBInput. The name is also turned into the text for TranslatorCall, so it must
// be the exact member name.
#define KELDOR_LOB_INPUT(NAME, HOSTTYPE)                                                                        \
    KELDOR_Retcode LOBTranslator::NAME(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,           \
                                       KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) {             \
        TranslatorCall call(citem, "LOBTranslator::" #NAME);                                                    \
        return call.result(translateLOBInput(datapart, citem, HOSTTYPE, lob, lengthindicator, arrayoffset));    \
    }

// For UCS2 the big-endian member uses the plain host type and the little-endian member the swapped
// one, the same pairing that translateUCS2LOBOutput makes for reading. Exchanging the two would
// give the handle the wrong byte order.
KELDOR_LOB_INPUT(translateBinaryLOBInput, KELDOR_HOSTTYPE_BLOB)
KELDOR_LOB_INPUT(translateAsciiLOBInput, KELDOR_HOSTTYPE_ASCII_CLOB)
KELDOR_LOB_INPUT(translateUTF8LOBInput, KELDOR_HOSTTYPE_UTF8_CLOB)
KELDOR_LOB_INPUT(translateUCS2BELOBInput, KELDOR_HOSTTYPE_UCS2_CLOB)
KELDOR_LOB_INPUT(translateUCS2LELOBInput, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB)
KELDOR_LOB_INPUT(translateUTF16BELOBInput, KELDOR_HOSTTYPE_UTF16_BE_CLOB)
KELDOR_LOB_INPUT(translateUTF16LELOBInput, KELDOR_HOSTTYPE_UTF16_LE_CLOB)
KELDOR_LOB_INPUT(translateCESU8LOBInput, KELDOR_HOSTTYPE_CESU8_CLOB)

#undef KELDOR_LOB_INPUT

// ---- the write-LOB object of a row ------------------------------------------------------------------

unsigned char LOBTranslator::descriptorTypeCode(unsigned char datatype, KELDOR_HostType hosttype) {
    // A LOB code with a descriptor of its own keeps it; the other LOB
    // codes but the binary locator send an NCLOB descriptor.
    if (hasLOBDescriptorParameter(datatype)) return datatype;
    // TypeCode_LOCATOR is not the only code that gets past this line: a type code that is no LOB
    // code at all is also decided by the host type below.
    if (isLOBTypeCode(datatype) && datatype != TypeCode_LOCATOR) return TypeCode_NCLOB;
    // A locator takes its kind from what the application binds.
    switch (static_cast<int>(hosttype)) {
    // The switch runs on int because the labels and the limit in the default branch mix
    // enumerators with bare numbers.
    case KELDOR_HOSTTYPE_PARAMETER_NOTSET: case KELDOR_HOSTTYPE_BINARY: case 3: case KELDOR_HOSTTYPE_GUID:
    case KELDOR_HOSTTYPE_BLOB: case KELDOR_HOSTTYPE_STREAM: case KELDOR_HOSTTYPE_OMS_ASCII:
        return TypeCode_BLOB;
    // Host types not listed above are split by number: 43 gives TypeCode_BLOB, while 42 and lower
    // give TypeCode_CLOB. A new host type falls on one side by its value alone, so a binary one
    // numbered 42 or lower has to be added to the labels.
    default: return static_cast<int>(hosttype) > 42 ? TypeCode_BLOB : TypeCode_CLOB;
    }
}

namespace {

// Row `rowoffset` of a bound array: `rowsize` bytes apart under row-wise
// binding, `stride` bytes apart under column-wise binding (rowsize 0). An
// array that is not bound (data given at execution) has no rows.
template <class T>
T* lobBoundRow(void* base, KELDOR_Length rowoffset, KELDOR_Length rowsize, KELDOR_Length stride) {
    // The test comes before the arithmetic, since an offset added to a null base would give a
    // non-null address for every row after the first, and callers could no longer recognize an
    // unbound array.
    if (base == nullptr) return nullptr;
    // With rowsize 0 and a stride of 8, row 3 lies 24 bytes after the base. With rowsize 40 the
    // stride is ignored and the same row lies at 120. The offset is in bytes, hence the cast to
    // unsigned char* before adding.
    return reinterpret_cast<T*>(static_cast<unsigned char*>(base) + (rowsize != 0 ? rowsize : stride) * rowoffset);
}

// The address stored in row `rowoffset` of an array of addresses.
template <class T>
T* lobBoundAddress(void* base, KELDOR_Length rowoffset, KELDOR_Length rowsize) {
    // The array holds pointers, so under column-wise binding the step is the size of a pointer,
    // whatever the size of the values they point to. With 8-byte pointers the slot of row 2 is at
    // byte 16.
    T** slot = lobBoundRow<T*>(base, rowoffset, rowsize, sizeof(void*));
    // A null result means either that no array is bound or that the application stored a null
    // address in this row. The caller cannot tell the two apart.
    return slot != nullptr ? *slot : nullptr;
}

} // namespace

// Builds the write-LOB object for one row and puts its descriptor into the parameters part. A
// non-null result means that both steps succeeded. Null with bufferfull set means the part had no
// room for the descriptor, and null with bufferfull false means another failure. The object lives
// in memory from the connection's allocator, so whoever disposes of it must run its destructor and
// give the block back to that allocator, not use delete.
WriteLOB* LOBTranslator::createWriteLOB(ParametersPart& datapart, Parameter& parameter, ConnectionItem& citem,
                                        Error& err, KELDOR_Length arrayoffset, KELDOR_Length rowsize,
                                        bool& bufferfull, bool hasDataOutside) {
    TranslatorCall call(citem, "LOBTranslator::createWriteLOB");
    // Cleared before the first return, so that a wrong host type or a failed allocation is not
    // mistaken for a full part.
    bufferfull = false;
    // Row-wise binding uses the same rowsize for indicators and for data. Under column-wise
    // binding the indicators are a dense array of KELDOR_Length. The pointer stays null when the
    // application bound no indicator, and each use below has to allow for that.
    KELDOR_Length* indicator =
        parameter.getLengthIndicator() != nullptr
            ? lobBoundRow<KELDOR_Length>(parameter.getLengthIndicator(), arrayoffset, rowsize, sizeof(KELDOR_Length))
            : nullptr;
    // The descriptor's type code is settled once for both kinds of object. A TypeCode_LOCATOR
    // column bound as KELDOR_HOSTTYPE_BLOB, for example, is sent as TypeCode_BLOB.
    const unsigned char typecode = descriptorTypeCode(datatype, parameter.getHostType());
    ubxc::allocator& allocator = citem.getConnection()->allocator();
    const auto column = static_cast<uint32_t>(index());
    WriteLOB* writelob = nullptr;
    if (indicator != nullptr && *indicator == KELDOR_IND_LOB_COPY) {
        // Only a LOB host type binds the LOBData that names the LOB to copy;
        // the bytes of any other host variable are never taken for one.
        if (!isLOBHandleHostType(parameter.getHostType())) {
            // Errors of this method go into the Error object the caller passed, not through
            // errorOf(citem) as in the other methods here. Nothing has been allocated yet, so
            // there is nothing to undo.
            err.setRuntimeError(citem, KELDOR_ERR_LOB_COPY_WRONG_TYPE_I, int(column));
            return call.result(writelob);
        }
        // With address binding the array holds pointers to LOBData structures. Otherwise it holds
        // the structures themselves, sizeof(LOBData) apart under column-wise binding.
        LOBData* source = parameter.isAddrBound()
                              ? lobBoundAddress<LOBData>(parameter.getBoundData(), arrayoffset, rowsize)
                              : lobBoundRow<LOBData>(parameter.getBoundData(), arrayoffset, rowsize, sizeof(LOBData));
        void* block = allocator.allocateNoThrow(sizeof(WriteLOBCopy));
        // The no-throw allocation turns lack of memory into an entry in err and a null result, so
        // no exception leaves on this path.
        if (block == nullptr) {
            err.addMemoryAllocationFailed(1);
            return call.result(writelob);
        }
        writelob = new (block)
            WriteLOBCopy(column, arrayoffset + 1, typecode, parameter.getHostType(), source, citem, hasDataOutside);
    } else {
        // Under column-wise binding the step between values is the bound buffer length: with 100
        // bytes per value, row 2 starts at byte 200. For data at execution nothing is bound, the
        // value is null, and the bytes arrive later through appendPiece and setData.
        const unsigned char* value =
            parameter.isAddrBound()
                ? lobBoundAddress<unsigned char>(parameter.getBoundData(), arrayoffset, rowsize)
                : lobBoundRow<unsigned char>(parameter.getBoundData(), arrayoffset, rowsize,
                                             parameter.getBytesLength());
        void* block = allocator.allocateNoThrow(sizeof(WriteLOB));
        if (block == nullptr) {
            err.addMemoryAllocationFailed(1);
            return call.result(writelob);
        }
        // The object gets the address of the indicator, not its value, and that address may be
        // null.
        writelob = new (block) WriteLOB(column, arrayoffset + 1, typecode, parameter.getHostType(), value,
                                        parameter.getBytesLength(), indicator, parameter.isTerminated(), citem,
                                        hasDataOutside);
    }
    // The descriptor can only be written by the finished object, so a full part is noticed after
    // construction and the object has to be taken down again.
    const KELDOR_Retcode rc = writelob->putExecuteDescriptor(datapart, citem);
    // Every code other than KELDOR_OK undoes the construction, and only KELDOR_BUFFER_FULL is
    // reported through bufferfull.
    if (rc != KELDOR_OK) {
        bufferfull = rc == KELDOR_BUFFER_FULL;
        // The object was made with placement new, so its destructor is called by hand before the
        // block returns to the allocator it came from. The pointer is then cleared, because it is
        // also the return value.
        writelob->~WriteLOB();
        allocator.deallocate(writelob);
        writelob = nullptr;
    }
    return call.result(writelob);
}

// ---- data at execution ----------------------------------------------------------------------------

namespace {

// The bytes of the piece that the write-LOB object has taken so far.
void recordConsumed(KELDOR_Retcode rc, const WriteLOB& writelob, KELDOR_Length& offset) {
    // After any other code the caller's offset stays as it was, so it must not be read as progress
    // of this piece.
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return;
    // The offset is relative to the current piece, not to the whole LOB: if 600 bytes of a
    // 1000-byte piece were taken, it is 600. Without a data end there is no range to measure, and
    // 0 is reported.
    offset = writelob.getDataEnd() != nullptr ? writelob.getDataPosition() - writelob.getData() : 0;
}

// A piece's indicator is its byte length or KELDOR_IND_NTS. Any other
// value is refused before the write-LOB object sees it, which would read
// a data-at-execution indicator as "the data comes later" and take the
// piece as no data.
bool lobPieceIndicatorIsValid(const Translator& t, const KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    // Zero is a valid length and stands for an empty piece. A missing indicator also passes, and
    // setData then gets the null pointer together with datalength.
    if (lengthindicator == nullptr || *lengthindicator >= 0 || *lengthindicator == KELDOR_IND_NTS) return true;
    // The translator is passed in only for its index, which tells the application which parameter
    // had the bad indicator.
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
    return false;
}

// Feeds one piece into an execute request. The order is fixed: the indicator is checked, setData
// makes the piece current, transferStream moves it into the part, and only then can the consumed
// bytes be measured. If an earlier step fails, offset is left untouched.
KELDOR_Retcode appendPiece(const Translator& t, Translator::ParametersPart& datapart, ConnectionItem& citem,
                           const unsigned char* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate, KELDOR_Length& offset, WriteLOB* writelob) {
    if (writelob == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return KELDOR_NOT_OK;
    }
    if (!lobPieceIndicatorIsValid(t, lengthindicator, citem)) return KELDOR_NOT_OK;
    KELDOR_Retcode rc = writelob->setData(data, lengthindicator, datalength, terminate, citem);
    // When the piece was not accepted there is nothing to transfer, and a transfer now would not
    // work on this piece.
    if (rc != KELDOR_OK) return rc;
    rc = writelob->transferStream(datapart, citem, false, true, false);
    // The transfer's own code is still returned afterwards, so a caller that sees
    // KELDOR_DATA_TRUNC also learns from offset how far the piece got.
    recordConsumed(rc, *writelob, offset);
    return rc;
}

// The same steps for a write-LOB request. Only the part type and the trailing arguments of
// transferStream differ, so a change to the checks or their order belongs in both overloads.
KELDOR_Retcode appendPiece(const Translator& t, Translator::WriteLOBRequestPart& datapart, ConnectionItem& citem,
                           const unsigned char* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate, KELDOR_Length& offset, WriteLOB* writelob) {
    if (writelob == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LOB);
        return KELDOR_NOT_OK;
    }
    if (!lobPieceIndicatorIsValid(t, lengthindicator, citem)) return KELDOR_NOT_OK;
    KELDOR_Retcode rc = writelob->setData(data, lengthindicator, datalength, terminate, citem);
    if (rc != KELDOR_OK) return rc;
    rc = writelob->transferStream(datapart, citem, false, false, nullptr);
    recordConsumed(rc, *writelob, offset);
    return rc;
}

} // namespace

// Binary data has no terminator to search for, so terminate is passed as false. The trailing
// unnamed flag has no effect here.
KELDOR_Retcode LOBTranslator::appendBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, KELDOR_Length& offset, WriteLOB* writelob,
                                                bool) {
    TranslatorCall call(citem, "LOBTranslator::appendBinaryInput");
    return call.result(appendPiece(*this, datapart, citem, data, lengthindicator, datalength, false, offset, writelob));
}

KELDOR_Retcode LOBTranslator::appendBinaryInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, KELDOR_Length& offset,
                                                WriteLOB* writelob) {
    TranslatorCall call(citem, "LOBTranslator::appendBinaryInput");
    return call.result(appendPiece(*this, datapart, citem, data, lengthindicator, datalength, false, offset, writelob));
}

// Of the flags only terminate is used. The unnamed one after it and the one at the end are
// accepted for the signature alone.
KELDOR_Retcode LOBTranslator::appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                               const unsigned char* data, KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, bool terminate, bool, KELDOR_Length& offset,
                                               WriteLOB* writelob, bool) {
    TranslatorCall call(citem, "LOBTranslator::appendAsciiInput");
    return call.result(
        appendPiece(*this, datapart, citem, data, lengthindicator, datalength, terminate, offset, writelob));
}

KELDOR_Retcode LOBTranslator::appendAsciiInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                               const unsigned char* data, KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, bool terminate, bool, KELDOR_Length& offset,
                                               WriteLOB* writelob) {
    TranslatorCall call(citem, "LOBTranslator::appendAsciiInput");
    return call.result(
        appendPiece(*this, datapart, citem, data, lengthindicator, datalength, terminate, offset, writelob));
}

// The text members differ only in their names: the write-LOB object takes
// the encoding of the piece from its host type.
#define KELDOR_LOB_APPEND_TEXT(NAME)                                                                             \
    KELDOR_Retcode LOBTranslator::NAME(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data, \
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,   \
                                       KELDOR_Length& offset, WriteLOB* writelob KELDOR_LOB_APPEND_EXTRA) {        \
        TranslatorCall call(citem, "LOBTranslator::" #NAME);                                                      \
        return call.result(                                                                                       \
            appendPiece(*this, datapart, citem, data, lengthindicator, datalength, terminate, offset, writelob)); \
    }                                                                                                             \
    KELDOR_Retcode LOBTranslator::NAME(WriteLOBRequestPart& datapart, ConnectionItem& citem,                     \
                                       const unsigned char* data, KELDOR_Length* lengthindicator,                \
                                       KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,          \
                                       WriteLOB* writelob) {                                                      \
        TranslatorCall call(citem, "LOBTranslator::" #NAME);                                                      \
        return call.result(                                                                                       \
            appendPiece(*this, datapart, citem, data, lengthindicator, datalength, terminate, offset, writelob)); \
    }

// The macro adds the trailing unnamed flag to the ParametersPart overload only. It is looked up
// where KELDOR_LOB_APPEND_TEXT is used, not where that is defined, so redefining it as empty
// further down affects just the UCS4LE pair. Each setting has to match the declarations in the
// class, or the definitions do not compile.
#define KELDOR_LOB_APPEND_EXTRA , bool
KELDOR_LOB_APPEND_TEXT(appendUTF8Input)
KELDOR_LOB_APPEND_TEXT(appendUCS2BEInput)
KELDOR_LOB_APPEND_TEXT(appendUCS2LEInput)
#undef KELDOR_LOB_APPEND_EXTRA
#define KELDOR_LOB_APPEND_EXTRA
KELDOR_LOB_APPEND_TEXT(appendUCS4LEInput)
#undef KELDOR_LOB_APPEND_EXTRA
#undef KELDOR_LOB_APPEND_TEXT

} // namespace KELDOR::Conversion
