// Data at execution: one piece of a parameter value written into the
// parameters part of the execute request, or appended to a write-LOB
// request part.
#include "Interfaces/KELDOR/impl/translators/InputDispatch.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/PackedDecimal.hpp"

namespace KELDOR::Conversion {

namespace {

// The LOB host types that data at execution sends in pieces.
bool isPieceLOBHostType(int h) {
    // The range test relies on the numeric order of the host type constants, so a constant moved
    // out of the run from BLOB to UCS2_SWAPPED_CLOB would no longer be handled as a LOB piece.
    // CESU8_CLOB is tested by itself: it counts as a LOB host type here, although both putData
    // variants then refuse it.
    return (h >= KELDOR_HOSTTYPE_BLOB && h <= KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB) || h == KELDOR_HOSTTYPE_CESU8_CLOB;
}

// Host types that a whole-value piece may have.
bool isWholeValueHostType(int h) {
    // These ranges also depend on the order of the constants. A host type outside the set may
    // still reach the end of putData, where it is refused as invalid without a call to
    // dispatchInput.
    return h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII ||
           (h >= KELDOR_HOSTTYPE_UTF8 && h <= KELDOR_HOSTTYPE_UCS2_SWAPPED) ||
           (h >= KELDOR_HOSTTYPE_DECIMAL && h <= KELDOR_HOSTTYPE_DECFLOAT_IBM) || h == KELDOR_HOSTTYPE_DECFLOAT_INTEL;
}

// A piece needs a bound host type, one its parameter takes, and an
// indicator; false with the error set.
bool pieceIsBound(Translator& t, int hosttype, const KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    // The unset host type is tested first, so a parameter that was not bound is reported as such
    // even when its indicator is missing too.
    if (hosttype == KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_PARAMETER_NOT_SET_I, int(t.index()));
        return false;
    }
    if (t.refusesTable(hosttype, citem)) return false;
    // Both putData variants read the indicator right after this check, so a null pointer has to
    // stop here.
    if (lengthindicator == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(t.index()));
        return false;
    }
    return true;
}

} // namespace

// Either condition alone refuses: a LOB host type on any column, or any host type on a LOB column.
// ASCII into an INT column passes, ASCII into a CLOB column does not.
bool Translator::takesNullOrDefaultPiece(int hosttype) const {
    return !isPieceLOBHostType(hosttype) && !m_islobtype;
}

// Takes one of three routes. NULL and DEFAULT are translated at once; text, binary and LOB pieces
// go to the append method of their encoding, which gets the caller's offset; everything else is
// translated whole through dispatchInput. The flags nullordefault and integral are only ever set
// to true here, so the caller must clear them before a parameter's first piece. Either may be true
// although the call fails, so the return code has to be looked at first.
KELDOR_Retcode Translator::putData(ParametersPart& datapart, void* data, KELDOR_Length* lengthindicator,
                                   Parameter& parameter, KELDOR_Length& offset, bool& nullordefault, bool& integral,
                                   ConnectionItem& citem, unsigned int scale, WriteLOB* writelob,
                                   bool isDataAtExecute) {
    TranslatorCall call(citem, "Translator::putData");
    if (auto* s = call.arguments()) {
        *s << "lengthindicator" << "=" << static_cast<const void*>(lengthindicator) << ubxc::endl;
        *s << "offset" << "=" << offset << ubxc::endl;
        *s << "nullordefault" << "=" << (nullordefault ? "true" : "false") << ubxc::endl;
        *s << "integral" << "=" << (integral ? "true" : "false") << ubxc::endl;
    }
    const int h = parameter.getHostType();
    if (!pieceIsBound(*this, h, lengthindicator, citem)) return call.result(KELDOR_NOT_OK);
    const KELDOR_Length ind = *lengthindicator;
    // NULL and DEFAULT are handled before the address check below, since they need no data.
    if (ind == KELDOR_IND_NULL || ind == KELDOR_IND_DEFAULT) {
        if (!takesNullOrDefaultPiece(h)) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_LOB_NULLDEFAULT_I, int(m_index));
            return call.result(KELDOR_NOT_OK);
        }
        // Offsets 0 and -1 both count as nothing appended yet. With an offset of 5, part of the
        // value is already in the row and can no longer become NULL.
        if (offset != 0 && offset != -1) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NONULLDATAAPPEND_I, int(m_index));
            return call.result(KELDOR_NOT_OK);
        }
        // Set before the translation, so it stays true even when the column's translator refuses
        // the DEFAULT.
        nullordefault = true;
        return call.result(ind == KELDOR_IND_NULL ? translateNullInput(datapart, parameter, citem)
                                                  : translateDefaultInput(datapart, parameter, citem));
    }
    // A null address is acceptable only with indicator 0, an empty piece. Any other indicator,
    // negative ones included, would make the code below read from it.
    if (data == nullptr && ind != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool term = parameter.isTerminated();
    if (isPieceLOBHostType(h)) {
        // A LOB host type's pieces go to the write-LOB of a LOB column; a
        // column of another type refuses them as it refuses the value
        // given whole, whose translator takes no LOB host type.
        if (h == KELDOR_HOSTTYPE_CESU8_CLOB || !m_islobtype)
            return call.result(refuseInput(citem, h, "Translator::putData"));
        // Comes after the refusal above, so an empty LOB piece for a column of another type is
        // still an error. On a LOB column it ends here without an append.
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        // Only BLOB hands on isDataAtExecute; the character LOB types pass false. The default
        // branch serves UCS2_SWAPPED_CLOB, and would also take any further constant placed inside
        // the range of isPieceLOBHostType.
        switch (h) {
        case KELDOR_HOSTTYPE_BLOB:
            return call.result(
                appendBinaryInput(datapart, citem, bytes, lengthindicator, 0, offset, writelob, isDataAtExecute));
        case KELDOR_HOSTTYPE_ASCII_CLOB:
            return call.result(appendAsciiInput(datapart, citem, bytes, lengthindicator, 0, term, false, offset,
                                                writelob, false));
        case KELDOR_HOSTTYPE_UTF8_CLOB:
            return call.result(
                appendUTF8Input(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob, false));
        case KELDOR_HOSTTYPE_UCS2_CLOB:
            return call.result(
                appendUCS2BEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob, false));
        default:
            return call.result(
                appendUCS2LEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob, false));
        }
    }
    // An integral column takes even text as one whole value and skips the append methods: "42" as
    // ASCII goes to dispatchInput below.
    if (isIntegralType()) {
        integral = true;
    } else {
        // Other columns append binary and text pieces and return from inside the switch. Indicator
        // 0 is not filtered here, so an empty piece still reaches its append method. Only the
        // branches that set integral go on to the whole-value code.
        switch (h) {
        case KELDOR_HOSTTYPE_BINARY:
            return call.result(
                appendBinaryInput(datapart, citem, bytes, lengthindicator, 0, offset, writelob, isDataAtExecute));
        case KELDOR_HOSTTYPE_ASCII:
            return call.result(appendAsciiInput(datapart, citem, bytes, lengthindicator, 0, term, false, offset,
                                                writelob, isDataAtExecute));
        case KELDOR_HOSTTYPE_UTF8:
            return call.result(
                appendUTF8Input(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob, isDataAtExecute));
        case KELDOR_HOSTTYPE_UCS2:
            return call.result(appendUCS2BEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob,
                                                 isDataAtExecute));
        case KELDOR_HOSTTYPE_UCS2_SWAPPED:
            return call.result(appendUCS2LEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob,
                                                 isDataAtExecute));
        case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UTF16_LE: case KELDOR_HOSTTYPE_CESU8:
            return call.result(refuseInput(citem, h, "Translator::putData"));
        case KELDOR_HOSTTYPE_OMS_ASCII:
            // A LOB column's text inputs leave the value to its write-LOB,
            // which takes no 7-bit text: the value given whole is refused so.
            if (m_islobtype) {
                errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_index),
                                               hosttype_tostr(h), sqltype_tostr(datatype));
                return call.result(KELDOR_NOT_OK);
            }
            integral = true;
            break;
        // Host types that are not valid at all also pass through here, so integral is already true
        // when they are refused further down.
        default:
            integral = true;
            break;
        }
    }
    // A null address implies indicator 0 at this point, because other indicators were refused
    // above. The test of isWholeValueHostType lets an unknown host type go on to the more fitting
    // invalid host type error.
    if (data == nullptr && isWholeValueHostType(h) && !acceptsEmptyAddress(h)) {
        // Only text and binary values may be empty; any other whole value
        // is read at its address.
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    // A piece brings no buffer length: text and binary pieces are measured
    // by their indicator, a packed decimal has the bytes its descriptor names.
    KELDOR_Length datalength = 0;
    // For DECIMAL the indicator is a descriptor of precision and scale, not a length. 0x40000301
    // names DECIMAL(3,1), which gives (3 + 2) / 2 = 2 bytes. If the descriptor can't be decoded,
    // the length stays 0 and the value is left for the translation to refuse.
    if (h == KELDOR_HOSTTYPE_DECIMAL) {
        if (const auto format = PackedDecimal::decodeDescriptor(ind))
            datalength = KELDOR_Length(PackedDecimal::byteLength(format->precision));
    }
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    const InputValue input{data, lengthindicator, datalength, term, scale, 0};
    // The result in rc counts only when dispatchInput returns true; false means that it has no
    // input for the host type.
    if (!isWholeValueHostType(h) || !dispatchInput(*this, datapart, citem, h, input, rc)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_HOSTTYPE_SI, hosttype_tostr(h), int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(rc);
}

// The write-LOB variant chooses by host type alone and doesn't test the column type. Plain and LOB
// host types of one encoding share a branch, and there is no whole-value route, hence no integral
// flag.
KELDOR_Retcode Translator::putData(WriteLOBRequestPart& datapart, void* data, KELDOR_Length* lengthindicator,
                                   Parameter& parameter, KELDOR_Length& offset, ConnectionItem& citem,
                                   WriteLOB* writelob) {
    TranslatorCall call(citem, "Translator::putData");
    const int h = parameter.getHostType();
    if (!pieceIsBound(*this, h, lengthindicator, citem)) return call.result(KELDOR_NOT_OK);
    const KELDOR_Length ind = *lengthindicator;
    // Refused whatever the offset or column, unlike in the parameters-part variant.
    if (ind == KELDOR_IND_NULL || ind == KELDOR_IND_DEFAULT) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_LOB_NULLDEFAULT_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    if (data == nullptr && ind != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool term = parameter.isTerminated();
    switch (h) {
    // The flag after term is true only for OMS_ASCII and marks 7-bit text, which this variant
    // accepts.
    case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_ASCII_CLOB: case KELDOR_HOSTTYPE_OMS_ASCII:
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        return call.result(appendAsciiInput(datapart, citem, bytes, lengthindicator, 0, term,
                                            h == KELDOR_HOSTTYPE_OMS_ASCII, offset, writelob));
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_BLOB:
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        return call.result(appendBinaryInput(datapart, citem, bytes, lengthindicator, 0, offset, writelob));
    case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_UTF8_CLOB:
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        return call.result(appendUTF8Input(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob));
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_CLOB:
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        return call.result(appendUCS2BEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob));
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB:
        if (ind == 0) return call.result(KELDOR_NO_DATA_FOUND);
        return call.result(appendUCS2LEInput(datapart, citem, bytes, lengthindicator, 0, term, offset, writelob));
    // The test for an empty piece sits inside the accepted branches, so an unsupported host type
    // such as INT4 or CESU8_CLOB is refused even with indicator 0.
    default:
        return call.result(refuseInput(citem, h, "Translator::putData"));
    }
}

} // namespace KELDOR::Conversion
