// Data with static storage read from archives' symbol tables: see StaticData.hpp.
#include "tests/support/StaticData.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/wait.h>

namespace keldor::test {

namespace {

// compare clamps the length to what text holds, so a text shorter than the prefix is just unequal
// and needs no length check of its own.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Drops the numbering a compiler gives a local static or a clone
// ("empty.0", "_ZN...E.0"), which changes with the code around it.
std::string withoutNumbering(std::string symbol) {
    // Strips one suffix per turn, so "x.1.2" becomes "x.1" and then "x". A trailing dot or a
    // suffix with a non-digit in it ends the loop: "f.5.cold" stays whole.
    for (;;) {
        const size_t dot = symbol.rfind('.');
        if (dot == std::string::npos || dot + 1 == symbol.size()) return symbol;
        if (symbol.find_first_not_of("0123456789", dot + 1) != std::string::npos) return symbol;
        symbol.erase(dot);
    }
}

std::string demangled(const std::string& symbol) {
    if (!startsWith(symbol, "_Z")) return symbol;
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, or null on failure, hence std::free as the
    // deleter.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : symbol;
}

// Sections whose data a running program may change.
bool writable(const std::string& section) {
    // This has to come before the ".data" test below, which would match ".data.rel.ro" as well.
    // Matching by prefix also covers sections with a longer name, such as ".bss.name".
    if (startsWith(section, ".data.rel.ro")) return false;
    return startsWith(section, ".bss") || startsWith(section, ".data") || startsWith(section, ".tbss") ||
           startsWith(section, ".tdata");
}

// Takes the raw symbol, since these prefixes are gone after demangling. Guards that start with
// "_ZGV" are let through on purpose: staticDataName turns them into the variable they guard.
bool compilerMade(const std::string& symbol) {
    return startsWith(symbol, "DW.ref.") || startsWith(symbol, ".L") || symbol == "__tls_guard" ||
           startsWith(symbol, "_ZTH") || startsWith(symbol, "_ZTW");
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One "archive:member:name|value|class|type|size|line|section" line of nm.
bool readLine(const std::string& line, std::string& symbol, std::string& section) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // Six bars give seven fields, empty ones included. A blank line or a heading without bars
    // gives one field and is passed over.
    if (fields.size() != 7) return false;
    auto trimmed = [](std::string text) {
        const size_t first = text.find_first_not_of(' ');
        const size_t last = text.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    if (trimmed(fields[3]) != "OBJECT" && trimmed(fields[3]) != "TLS") return false;
    symbol = trimmed(fields[0]);
    // With -A the name follows the archive and the member, so everything up to the last colon
    // goes: "liba.a:b.o:_ZN1c1dE" leaves "_ZN1c1dE".
    const size_t colon = symbol.rfind(':');
    if (colon != std::string::npos) symbol.erase(0, colon + 1);
    section = trimmed(fields[6]);
    return true;
}

}  // namespace

// The numbering goes first, so that the demangler gets a plain mangled name. A guard "_ZGVZ1fvE1x"
// becomes "_ZZ1fvE1x" and then "f()::x", the same name the variable itself gets.
std::string staticDataName(const std::string& symbol) {
    std::string name = withoutNumbering(symbol);
    // The guard of a variable built on first use stands for the variable.
    if (startsWith(name, "_ZGV")) name = "_Z" + name.substr(4);
    return demangled(name);
}

// The map is keyed by the demangled name, which merges a variable with its guard and orders the
// result by name. An empty result can also mean that the archives hold no writable data; error is
// written only on failure and is not cleared on success.
std::vector<StaticDatum> readStaticData(const std::vector<std::string>& archives, std::string& error) {
    std::map<std::string, StaticDatum> found;
    for (const std::string& archive : archives) {
        // Sending stderr into the pipe lets the failure message below quote what nm complained
        // about.
        const std::string command = "nm -A -f sysv --defined-only '" + archive + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            error = "cannot run nm on " + archive;
            return {};
        }
        std::string output;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        const int status = pclose(pipe);
        // A failure on one archive also discards what the earlier ones gave, so a caller does not
        // get a partial list.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "nm failed on " + archive + ": " + output.substr(0, 400);
            return {};
        }
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            std::string symbol, section;
            if (readLine(output.substr(start, end - start), symbol, section) && writable(section) &&
                !compilerMade(symbol)) {
                StaticDatum datum;
                datum.name = staticDataName(symbol);
                datum.archive = fileName(archive);
                datum.section = section;
                datum.threadLocal = startsWith(section, ".tbss") || startsWith(section, ".tdata");
                // emplace leaves an existing entry alone: a name found in several archives keeps
                // the archive and section seen first.
                found.emplace(datum.name, datum);
            }
            start = end + 1;
        }
    }
    std::vector<StaticDatum> data;
    for (auto& entry : found) data.push_back(std::move(entry.second));
    return data;
}

}  // namespace keldor::test
