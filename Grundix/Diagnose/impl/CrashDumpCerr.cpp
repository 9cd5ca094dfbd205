// Standard-error writer of the crash facility.
#include "Grundix/Diagnose/CrashDumpCerr.hpp"

namespace Diagnose {

CrashDumpCerr::CrashDumpCerr() : m_cerrBuf(ubxc::std_streambuf::std_err), m_cerr(&m_cerrBuf, ubxc::ios_base::goodbit) {}

CrashDumpCerr::~CrashDumpCerr() { m_cerr.flush(); }

} // namespace Diagnose
