// ubxc::system_error: a runtime error that also carries an error code of
// some category (an operating-system error number, say); its text is the
// caller's own description.
#pragma once

#include "ubx/base/stdexcept.hpp"
#include "ubx/string.hpp"

namespace ubxc {

class system_error : public runtime_error {
public:
    system_error();
    system_error(const char* file, int line, const error_code& ec, const string& what);
    system_error(const char* file, int line, int value, const error_category& cat, const string& what);
    const error_code& code() const { return code_; }
    UBXC_EXCEPTION_PATTERN_DECL(system_error)

private:
    error_code code_;
};

} // namespace ubxc
