// Test helpers for the GSS-API binding: its texts, host name lists,
// objects built on the authentication allocator from test values, and the
// stand-in library's call counts.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <new>
#include <string>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"

namespace Authentication::GSS::testing {

inline ubxc::string text(const std::string& value) {
    return ubxc::string(value.data(), value.size(), getAllocator());
}

inline std::string str(const ubxc::string& value) { return std::string(value.data(), value.size()); }

// The rendered report of an error.
inline std::string str(Error& error) { return str(error.toText()); }

inline HostNames hostNames(std::initializer_list<const char*> names) {
    HostNames hosts;
    new (hosts, getAllocator()) ubxc::vector<ubxc::string>(getAllocator());
    for (const char* name : names) hosts->push_back(ubxc::string(name, getAllocator()));
    return hosts;
}

// The test set-up's objects below end the test with bad_alloc when they
// find no memory, rather than hand an empty object to the code under test.

// A name without text, type or library handle: the default credential's.
inline ubxc::smart_ptr<Name> noName() {
    ubxc::smart_ptr<Name> name;
    if (!createGssObject<Name>(name)) throw std::bad_alloc();
    return name;
}

// The set of the Kerberos 5 mechanism (createSet answers null, or keeps an
// empty identifier, when it finds no memory).
inline OidSet kerberosSet() {
    OidSet set = createSet(Oid(OID_KERBEROS5));
    if (!set || set->front().empty()) throw std::bad_alloc();
    return set;
}

// The display text of a name.
inline std::string nameText(const ubxc::smart_ptr<Name>& name) {
    ubxc::string value(getAllocator());
    name->toString(value);
    return str(value);
}

// Calls of one routine so far in the stand-in library that the manager
// loaded (-1 when the library loaded is another).
inline int libraryCalls(const char* routine) {
    Manager::getInstance();  // loads the library once for the process
    void* handle = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_NOLOAD);
    auto counter = reinterpret_cast<int (*)(const char*)>(handle != nullptr ? ::dlsym(handle, "fake_gss_calls") : nullptr);
    const int result = counter != nullptr ? counter(routine) : -1;
    if (handle != nullptr) ::dlclose(handle);
    return result;
}

} // namespace Authentication::GSS::testing
