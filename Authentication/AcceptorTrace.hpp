// One trace record of the acceptor side on the "Authentication" topic.
#pragma once

#include "Grundix/Diagnose/TraceStream.hpp"

namespace Authentication {

extern Diagnose::TraceTopic TRACE_AUTHENTICATION;

// Writes one record of the parts at level, when the topic is at that level.
template <class... Parts>
void acceptorTrace(Diagnose::TraceLevel level, const char* file, int line, const Parts&... parts) {
    if (!TRACE_AUTHENTICATION.isTraceOn(level)) return;
    Diagnose::TraceStream stream(TRACE_AUTHENTICATION, level, file, line);
    (stream << ... << parts);
}

} // namespace Authentication

#define ACCEPTOR_TRACE(level, ...) ::Authentication::acceptorTrace(level, __FILE__, __LINE__, __VA_ARGS__)
