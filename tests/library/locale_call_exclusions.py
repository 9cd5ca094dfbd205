"""The calls of locale-dependent C library routines that may follow the application's locale, each with its reason.

A row names the source file, the routine and the function that calls it
("" at file scope); check_locale_calls.py accepts every such call there and
refuses a row that names no call.
"""
import collections

Exclusion = collections.namedtuple("Exclusion", "path routine function reason")

_R_CASE = ("the R case functions map byte strings of the application's locale by their contract: a two-byte "
           "character of the locale stays, a byte from 0x80 maps through its tables; ASCII letters are mapped "
           "without the locale")
_MEMTR = ("memtr leaves a two-byte character of the application's locale as it is, by its contract; in the C "
          "locale every byte goes through the table")
_S_RFB = ("a bounds-checked vsnprintf for the application's own format: it prints as vsnprintf does, in the "
          "application's locale; the library's own call (the trace's saved location) prints no number the "
          "locale changes")
_U16_PRINTF = ("the UTF-16 printf family for applications prints a floating-point value as the C library's "
               "printf does, in the application's locale; no text of the library goes through it")
_DIGITS_ONLY = ("reads back only the digits and the exponent of the text it printed, skipping the point "
                "whatever the locale spells it (one byte or two)")

EXCLUSIONS = [
    # The runtime's locale-dependent byte strings and the application's own calls.
    Exclusion("crt/i18n/qevu16/nlsui_case.c", "MB_CUR_MAX", "nlsui_char_length", _R_CASE),
    Exclusion("crt/i18n/qevu16/nlsui_case.c", "mblen", "nlsui_char_length", _R_CASE),
    Exclusion("crt/i18n/qevu16/nlsui_case.c", "tolower", "nlsui_map_byte", _R_CASE),
    Exclusion("crt/i18n/qevu16/nlsui_case.c", "toupper", "nlsui_map_byte", _R_CASE),
    Exclusion("crt/krn/rscp/strf.c", "MB_CUR_MAX", "memtr", _MEMTR),
    Exclusion("crt/krn/rscp/strf.c", "mblen", "memtr", _MEMTR),
    Exclusion("crt/i18n/qevu16/nlsui_print.c", "vsnprintf", "vsnprintf_sRFB", _S_RFB),
    Exclusion("crt/i18n/qevu16/nlsui_print.c", "vsnprintf", "vsprintf_sRFB", _S_RFB),
    Exclusion("crt/i18n/qevu16/u16_OutCS.c", "snprintf", "u16_format_float", _U16_PRINTF),
    Exclusion("crt/i18n/qevu16/nlsui_wrap.c", "strftime", "strftimeU16",
              "the UTF-16 form of strftime for the application's own format, which names days and months in "
              "the application's locale as strftime does; the trace's dates are made in the C locale"),
    Exclusion("crt/i18n/qevu16/nlsui_wrap.c", "dlerror", "dlerrorU16",
              "the UTF-16 form of dlerror for the application: the text is the application's to show, in its "
              "locale as dlerror's own; the library's bindings take the loader's text in the C locale"),
    # The foundation's named locales: the application's request by contract.
    Exclusion("ubx/base/impl/locale/locale_binding.cpp", "catopen", "UbxLocale_catopen",
              "the messages facet of a named locale opens the catalog of the locale it was made for"),
    Exclusion("ubx/base/impl/locale/locale_binding.cpp", "catgets", "UbxLocale_catgets",
              "the messages facet of a named locale reads the catalog of the locale it was made for"),
    Exclusion("ubx/base/impl/locale/locale_impl.cpp", "setlocale", "locale::global",
              "locale::global of a named locale sets the C library's locale as well, as the application asks"),
    # Texts that read the same in every locale.
    Exclusion("crt/i18n/qevu16/nlsui_wrap.c", "snprintf", "nlsui_ecvt", _DIGITS_ONLY),
    Exclusion("Encoding/PackedDecimal.cpp", "snprintf", "floatingDigits", _DIGITS_ONLY),
    Exclusion("Encoding/legacy_vsp77_printf.cpp", "snprintf", "exactDecimal", _DIGITS_ONLY),
    Exclusion("Encoding/DecimalNumber.cpp", "strtod", "decimalToDouble",
              "the text holds a sign, digits and an exponent only, which strtod reads alike in every locale"),
    Exclusion("Interfaces/KELDOR/impl/transport/LocationManager.cpp", "isspace", "LocationManager::parseLocations",
              "the locales of the C library class no byte from 0x80 as a space, in UTF-8 and single-byte "
              "character sets alike, so the blanks skipped are the C locale's"),
]
