// Class layouts read with gdb from debug information: see ClassLayout.hpp.
#include "tests/support/ClassLayout.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace keldor::test {

namespace {

// Runs gdb over a compiled file and turns its ptype listing into one layout per class. Reading
// goes in two stages: the whole output is collected first, then parsed line by line, with a marker
// echoed before each ptype telling the parser which class the following lines belong to. Header
// lines yield the bases and member lines go through two patterns. A result is returned only if
// every requested class was seen with a body.
constexpr const char* kMarker = "@@class ";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Makes text one single-quoted shell word. A quote inside closes the word, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The bases of a "type = class X : public A, virtual public B {" line.
std::vector<std::string> basesOf(const std::string& header) {
    // From "type = class X : public A, virtual public B {" the list is "public A, virtual public B
    // ", which gives A and B. Without " : " or a brace after it there are no bases.
    std::vector<std::string> bases;
    const size_t colon = header.find(" : ");
    const size_t brace = header.rfind('{');
    if (colon == std::string::npos || brace == std::string::npos || brace < colon) return bases;
    std::stringstream list(header.substr(colon + 3, brace - colon - 3));
    for (std::string base; std::getline(list, base, ',');) {
        std::string name;
        std::stringstream words(base);
        for (std::string word; words >> word;)
            if (word != "public" && word != "protected" && word != "private" && word != "virtual") name = word;
        if (!name.empty()) bases.push_back(name);
    }
    return bases;
}

// A member declaration ("bool m_x;", "int m_a[4];", "void (*m_f)(int);"),
// or false for a method, a static member, an access label or a typedef.
bool memberOf(const std::string& line, ClassMember& member) {
    static const std::regex functionPointer(R"(^(.*\(\s*\*\s*)(\w+)(\).*);$)");
    static const std::regex plain(R"(^(.*[^\w])(\w+)(\s*\[[^\]]*\])*(\s*:\s*\d+)?;$)");
    const std::string text = trimmed(line);
    if (text.empty() || text.back() != ';' || text.rfind("static ", 0) == 0 || text.rfind("typedef ", 0) == 0)
        return false;
    std::smatch m;
    // Tried before the parenthesis test below, which would take a function pointer for a method.
    // "void (*m_f)(int);" gives the name m_f and the type "void (*)(int)".
    if (std::regex_match(text, m, functionPointer)) {
        member = {m[2], trimmed(m[1].str() + m[3].str())};
        return true;
    }
    if (text.find('(') != std::string::npos) return false;  // a method
    if (!std::regex_match(text, m, plain)) return false;
    // The array bounds are matched outside both groups and so dropped: "int m_a[4];" gives m_a
    // with type "int".
    member = {m[2], trimmed(m[1])};
    return true;
}

}  // namespace

std::map<std::string, ClassLayout> readClassLayouts(const std::string& file, const std::vector<std::string>& classes,
                                                    std::string& error) {
    std::map<std::string, ClassLayout> layouts;
    std::string command = "gdb -batch -nx";
    for (const std::string& name : classes)
        command += " -ex " + quoted("echo " + std::string(kMarker) + name + "\\n") + " -ex " + quoted("ptype " + name);
    // Standard error joins the same pipe, so gdb's complaint about a class can be read among the
    // output lines.
    command += " " + quoted(file) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        error = "gdb could not be started";
        return {};
    }
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    // 127 is the shell's status for a command it cannot find. Other exit codes pass, since the
    // parse below decides whether each class was described.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        error = "gdb did not run: " + output.substr(0, 400);
        return {};
    }
    ClassLayout* current = nullptr;
    std::set<std::string> described;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kMarker, 0) == 0) {
            const std::string name = line.substr(std::string(kMarker).size());
            // The pointer stays valid as later classes are added, because a std::map does not move
            // its elements.
            current = &layouts[name];
            current->name = name;
            continue;
        }
        if (current == nullptr) continue;
        if (line.rfind("type = ", 0) == 0) {
            current->bases = basesOf(line);
            // Only a header with an opening brace counts as a full description; a type printed
            // without a body is reported after the loop.
            if (line.find('{') != std::string::npos) described.insert(current->name);
            continue;
        }
        if (line.find("<incomplete type>") != std::string::npos || line.find("No symbol") == 0) {
            error = "the debug information of " + file + " does not describe " + current->name;
            return {};
        }
        // Members sit four columns in; nested lines do not occur in ptype.
        if (line.rfind("    ", 0) != 0 || line.rfind("     ", 0) == 0) continue;
        ClassMember member;
        if (memberOf(line, member)) current->members.push_back(member);
    }
    // Catches classes for which gdb printed something the loop did not recognise as a failure, and
    // quotes the start of its output.
    for (const std::string& name : classes) {
        if (described.count(name) == 0) {
            error = "the debug information of " + file + " does not describe " + name + ": " + output.substr(0, 400);
            return {};
        }
    }
    return layouts;
}

std::string embeddedClass(const std::string& type) {
    for (const char* tag : {"class ", "struct "}) {
        if (type.rfind(tag, 0) != 0) continue;
        const std::string name = type.substr(std::string(tag).size());
        // The whole rest is searched, so "class X *const" is also refused as a pointer.
        if (name.find_first_of("*&") != std::string::npos) return "";
        return name;
    }
    return "";
}

}  // namespace keldor::test
