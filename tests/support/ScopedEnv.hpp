// Sets an environment variable for one scope and puts the old value back.
#pragma once

#include <string>

namespace keldor::test {

// value null unsets the variable. Setting or restoring "TZ" also resets the
// C library's time zone (tzset), so local-time routines see the change.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again; the destructor still restores the original.
    void set(const char* value);

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace keldor::test
