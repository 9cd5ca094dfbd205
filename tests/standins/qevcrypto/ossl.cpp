// The stand-in's table of OpenSSL calls for TLS, certificates and PSEs.
#include "tests/standins/qevcrypto/ossl.hpp"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace qevstandin {

namespace {
SslTable g_Table;
// Stays null unless load finds every function, so a partly filled table is never handed out.
SslTable* g_Loaded = nullptr;
std::once_flag g_Once;

void load() {
    void* handle = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    bool ok = true;
    auto take = [&](auto& member, const char* name) {
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(::dlsym(handle, name));
        ok = ok && member != nullptr;
    };
#define QEV_OSSL(ret, name, args) take(g_Table.name, #name);
#include "tests/standins/qevcrypto/ossl_functions.inc"
#undef QEV_OSSL
    if (ok) g_Loaded = &g_Table;
}
} // namespace

// Concurrent first callers wait for a single load. A failed load is not repeated, so the answer
// stays the same for the whole process.
SslTable* ossl() {
    std::call_once(g_Once, load);
    return g_Loaded;
}

} // namespace qevstandin
