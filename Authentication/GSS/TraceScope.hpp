// Entry and exit records of a traced GSS operation on the "Authentication"
// topic, with its arguments as records of their own.
#pragma once

#include "Authentication/Common/Trace.hpp"
#include "Grundix/Diagnose/TracedCall.hpp"

namespace Authentication::GSS {

class GssTraceScope : public Diagnose::TracedCall {
public:
    GssTraceScope(const char* function, const char* file, int line)
        : Diagnose::TracedCall(TRACE_AUTHENTICATION, function, file, line) {}
};

} // namespace Authentication::GSS
