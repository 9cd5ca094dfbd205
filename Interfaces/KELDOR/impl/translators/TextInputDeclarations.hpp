// The six text input overrides (ASCII, UCS-2 in both byte orders, UCS-4 in
// both byte orders, UTF-8) of a translator that takes parameters from host
// text in every encoding, inside its class body.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

// Expands inside a class body to six override declarations, one for each host text encoding, that
// match the whole-value text inputs of Translator. It declares without defining, so a class that
// uses it has to supply all six bodies. Because each line says override, a change to a base
// signature stops such a class from compiling until the macro follows. ASCII alone has the extra
// force7bit flag. The last declaration brings its own semicolon, so none is needed after the macro
// name, and the methods get the access level in force where it is expanded. The piecewise append
// operations are not part of it.
#define KELDOR_TEXT_INPUT_DECLARATIONS                                                                                 \
    KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,     \
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,       \
                                       bool force7bit) override;                                                       \
    KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,    \
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate)      \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,    \
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate)      \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,    \
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate)      \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,    \
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate)      \
        override;                                                                                                      \
    KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,      \
                                      KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate)        \
        override;
