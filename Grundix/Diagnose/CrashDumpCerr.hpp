// The crash facility's writer to standard error: unbuffered, straight to
// file descriptor 2, repeating a write that a signal interrupted. Safe to
// use on a crashing thread; several threads serialise their messages
// themselves.
#pragma once

#include "ubx/base/text_sink.hpp"

namespace Diagnose {

class CrashDumpCerr : public ubxc::impl::text_sink {
public:
    CrashDumpCerr() = default;
    CrashDumpCerr(const CrashDumpCerr&) = delete;
    CrashDumpCerr& operator=(const CrashDumpCerr&) = delete;

protected:
    bool write_(const char* s, size_t n) override;
};

} // namespace Diagnose
