// Numeric parameters given as text: the text goes to the server as a STRING
// value (type code 29) for the server to convert, less its leading
// white space and with the connection's decimal separator made a point.
#pragma once

#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputDeclarations.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion::NumericTextInput {

// Code unit width and host type of the character encoding N of the
// translators' text inputs.
template <int N>
constexpr unsigned unitOf() {
    return N == 2 || N == 3 ? 2 : N == 8 || N == 9 ? 4 : 1;
}

template <int N>
constexpr int hostTypeOf() {
    switch (N) {
    case 1: return KELDOR_HOSTTYPE_ASCII;
    case 2: return KELDOR_HOSTTYPE_UCS2;
    case 3: return KELDOR_HOSTTYPE_UCS2_SWAPPED;
    case 4: return KELDOR_HOSTTYPE_UTF8;
    case 8: return KELDOR_HOSTTYPE_UCS4_BE;
    default: return KELDOR_HOSTTYPE_UCS4_LE;
    }
}

// The leading white space that a translator's text inputs pass over.
enum class LeadingSpace {
    CLocale,               // the C locale's white space, in every encoding
    CLocaleInOneByteText,  // the C locale's in ASCII and UTF-8; blank, tab and line ends in UCS-2 and UCS-4
    BlankTabAndLineEnds,   // blank, tab, carriage return and line feed, in every encoding
};

// Sends the host text at `data` in encoding N (1 ASCII, 2/3 UCS-2 BE/LE,
// 4 UTF-8, 8/9 UCS-4 BE/LE) through the translator's addCharacterData.
// Length: `*lengthindicator` when not negative; -3 (or no indicator with
// `terminate`) up to the first zero code unit within `datalength` bytes,
// or within 2^31-1 bytes when `datalength` is 0 (-10307 when none is
// there); without indicator and `terminate`, `datalength` bytes; any other
// negative indicator: -10307. A partial last code unit is left out.
// Leading code units that are white space by `space` are skipped; the
// first character whose code point is the byte value of `separator` (when
// it is not '.') is sent as '.'.
// UTF-8 text must be well-formed (-10427 otherwise). Returns KELDOR_OK,
// KELDOR_BUFFER_FULL (part unchanged) or KELDOR_NOT_OK with the error.
template <int N>
KELDOR_Retcode send(Translator& t, Translator::ParametersPart& datapart, ConnectionItem& citem,
                    const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                    bool terminate, char separator, LeadingSpace space);

// The byte length of host text of `unit`-byte code units (the rules of
// textInputLength, with a terminated one-byte text without buffer length
// looked for within 2^31-1 bytes as well); false for an invalid indicator or
// a missing terminator.
bool hostTextLength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                    bool terminate, unsigned unit, KELDOR_Length& length);

// The connection's decimal separator ("DECIMALPOINTSEPARATOR"), '.' by
// default.
char connectionSeparator(ConnectionItem& citem);

} // namespace KELDOR::Conversion::NumericTextInput

// The definitions of a numeric translator's six text input overrides
// (declared in its class body by KELDOR_TEXT_INPUT_DECLARATIONS).
#define KELDOR_NUMERIC_TEXT_INPUT(Class, Operation, N, Separator, Space)                                               \
    KELDOR_Retcode Class::Operation(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,        \
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate) {        \
        TranslatorCall call(citem, #Class "::" #Operation);                                                            \
        return call.result(NumericTextInput::send<N>(*this, datapart, citem, data, lengthindicator, datalength,        \
                                                     terminate, Separator, Space));                                    \
    }

// Their definitions for Class; `Separator` is an expression of the
// character sent as '.' (evaluated with `citem` in scope), `Space` the
// LeadingSpace rule of Class.
#define KELDOR_DEFINE_NUMERIC_TEXT_INPUTS(Class, Separator, Space)                                                     \
    KELDOR_Retcode Class::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,                         \
                                              const unsigned char* data, KELDOR_Length* lengthindicator,               \
                                              KELDOR_Length datalength, bool terminate, bool) {                        \
        TranslatorCall call(citem, #Class "::translateAsciiInput");                                                    \
        return call.result(NumericTextInput::send<1>(*this, datapart, citem, data, lengthindicator, datalength,        \
                                                     terminate, Separator, Space));                                    \
    }                                                                                                                  \
    KELDOR_NUMERIC_TEXT_INPUT(Class, translateUCS2BEInput, 2, Separator, Space)                                        \
    KELDOR_NUMERIC_TEXT_INPUT(Class, translateUCS2LEInput, 3, Separator, Space)                                        \
    KELDOR_NUMERIC_TEXT_INPUT(Class, translateUCS4LEInput, 9, Separator, Space)                                        \
    KELDOR_NUMERIC_TEXT_INPUT(Class, translateUCS4BEInput, 8, Separator, Space)                                        \
    KELDOR_NUMERIC_TEXT_INPUT(Class, translateUTF8Input, 4, Separator, Space)
