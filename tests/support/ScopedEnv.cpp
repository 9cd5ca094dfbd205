// Scoped environment variables.
#include "tests/support/ScopedEnv.hpp"

#include <cstdlib>
#include <ctime>

namespace keldor::test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    // Copied before set runs, since changing the variable may invalidate the text getenv returned.
    if (m_had) m_old = old;
    set(value);
}

// A variable that was absent is unset again, not left empty.
ScopedEnv::~ScopedEnv() { set(m_had ? m_old.c_str() : nullptr); }

void ScopedEnv::set(const char* value) {
    if (value != nullptr)
        ::setenv(m_name.c_str(), value, 1);
    else
        ::unsetenv(m_name.c_str());
    if (m_name == "TZ") ::tzset();
}

}  // namespace keldor::test
