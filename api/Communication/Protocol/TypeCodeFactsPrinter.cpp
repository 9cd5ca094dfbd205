// Prints the table of type code facts, one code a line, for the test that
// compares it with the test server's table (tests/server/typecodes.py).
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

#include <cstdio>

namespace {

using namespace Communication::Protocol;

const char* nameOf(TypeFamily f) {
    static const char* const names[] = {"None",      "Integer",   "Numeric",      "Boolean",
                                        "Character", "Alphanumeric", "Binary",    "Structure",
                                        "DateTime",  "CharacterLOB", "BinaryLOB", "Table"};
    return names[static_cast<int>(f)];
}

const char* nameOf(ParameterForm f) {
    static const char* const names[] = {"None", "Fixed", "LengthHeader"};
    return names[static_cast<int>(f)];
}

const char* nameOf(ResultForm f) {
    static const char* const names[] = {"Unsized", "Indicated", "Fixed", "LengthPrefixed", "LOBDescriptor"};
    return names[static_cast<int>(f)];
}

} // namespace

int main() {
    // code name family parameter-form parameter-width result-form result-width classic-code
    for (const TypeCodeFacts& f : typecode_table::Table)
        std::printf("%d %s %s %s %u %s %u %d\n", f.code, f.name, nameOf(f.family), nameOf(f.parameterForm),
                    unsigned(f.parameterWidth), nameOf(f.resultForm), unsigned(f.resultWidth),
                    f.classicCode);
    return 0;
}
