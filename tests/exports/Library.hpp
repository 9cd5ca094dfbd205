// The library under sweep as the dynamic linker loaded it into this program:
// its file, its exported routines by name, and the defined functions of its
// dynamic symbol table (C names as they are, C++ names demangled).
#pragma once

#include <set>
#include <stdexcept>
#include <string>

namespace keldor::exports {

// The file of the loaded libkeldor.so.
const std::string& libraryPath();

// The address of the exported routine `name` in libkeldor.so (not the C
// library's routine of the same name); throws when it is not exported.
void* exportedAddress(const char* name);

template <class F>
F* exported(const char* name) {
    return reinterpret_cast<F*>(exportedAddress(name));
}

// Every function that the library's dynamic symbol table defines, as
// `nm -DC --defined-only` names it ("strlenU16",
// "KELDOR_LOB::getLength()"); a constructor or destructor is listed once.
std::set<std::string> exportedFunctions();

}  // namespace keldor::exports
