// The loaded libkeldor.so and its dynamic symbol table: see Library.hpp.
#include "tests/exports/Library.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <KELDOR/KELDOR_Environment.hpp>

namespace keldor::exports {

namespace {

void* libraryHandle() {
    static void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) throw std::runtime_error("libkeldor.so is not loaded: " + libraryPath());
    return handle;
}

std::string demangled(const char* name) {
    // Only mangled names: the demangler would read a C name such as
    // "u16_trace_to_stderr" as a type.
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

template <class T>
T readAt(const std::vector<char>& image, std::size_t offset) {
    if (offset + sizeof(T) > image.size()) throw std::runtime_error("libkeldor.so: truncated ELF image");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

}  // namespace

const std::string& libraryPath() {
    static const std::string path = [] {
        Dl_info info{};
        const auto probe = &KELDOR_Environment::getLibraryVersion;
        if (dladdr(reinterpret_cast<void*>(probe), &info) == 0 || info.dli_fname == nullptr)
            throw std::runtime_error("libkeldor.so: dladdr found no file");
        return std::string(info.dli_fname);
    }();
    return path;
}

void* exportedAddress(const char* name) {
    void* address = dlsym(libraryHandle(), name);
    if (address == nullptr) throw std::runtime_error(std::string("libkeldor.so does not export ") + name);
    Dl_info info{};
    // dlsym on a library handle also finds the library's dependencies;
    // the sweep wants the library's own definition.
    if (dladdr(address, &info) == 0 || libraryPath() != info.dli_fname)
        throw std::runtime_error(std::string(name) + " resolves outside libkeldor.so");
    return address;
}

std::set<std::string> exportedFunctions() {
    std::ifstream in(libraryPath(), std::ios::binary | std::ios::ate);
    std::vector<char> image(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(image.data(), static_cast<std::streamsize>(image.size()));
    if (!in) throw std::runtime_error("libkeldor.so: cannot read " + libraryPath());
    const auto header = readAt<Elf64_Ehdr>(image, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("libkeldor.so: not a 64-bit ELF file");
    std::set<std::string> functions;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = readAt<Elf64_Shdr>(image, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM) continue;
        const auto strings = readAt<Elf64_Shdr>(image, header.e_shoff + section.sh_link * header.e_shentsize);
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = readAt<Elf64_Sym>(image, section.sh_offset + at);
            const int type = ELF64_ST_TYPE(symbol.st_info);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC) ||
                (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            if (strings.sh_offset + symbol.st_name >= image.size())
                throw std::runtime_error("libkeldor.so: symbol name outside its table");
            functions.insert(demangled(image.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return functions;
}

}  // namespace keldor::exports
