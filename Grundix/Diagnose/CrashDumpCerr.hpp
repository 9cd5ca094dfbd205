// The crash facility's writer to standard error: an output stream over the
// foundation library's standard-error buffer, which holds at most two
// characters, writes whole lines behind the registered prefix and repeats a
// write that a signal interrupted. Nothing allocates, so it serves a
// crashing thread; several threads serialise their messages themselves.
#pragma once

#include "ubx/ostream.hpp"
#include "ubx/std_streambuf.hpp"

namespace Diagnose {

class CrashDumpCerr {
public:
    CrashDumpCerr();
    // Writes what is still pending.
    ~CrashDumpCerr();
    CrashDumpCerr(const CrashDumpCerr&) = delete;
    CrashDumpCerr& operator=(const CrashDumpCerr&) = delete;

    ubxc::ostream& stream() { return m_cerr; }
    operator ubxc::ostream&() { return m_cerr; }

private:
    ubxc::std_streambuf m_cerrBuf;
    ubxc::ostream m_cerr;
};

} // namespace Diagnose
