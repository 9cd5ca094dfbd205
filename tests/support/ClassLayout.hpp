// The data members of classes as the debugger reads them from the debug
// information of a compiled file (gdb's ptype): each class's own non-static
// members with their declared types, and its base classes. Tests that must
// cover every member of an object take their list from here, so that a new
// member shows up without being listed by hand. The file must hold the
// classes' full descriptions (g++ -g -femit-class-debug-always).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace keldor::test {

struct ClassMember {
    std::string name;  // without array bounds
    std::string type;  // as gdb writes it: "bool", "class KELDOR::EncodedString", "void *"
};

struct ClassLayout {
    std::string name;                 // qualified: "KELDOR::Connection"
    std::vector<std::string> bases;   // qualified, in declaration order
    std::vector<ClassMember> members; // non-static, in declaration order
};

// The layouts of the classes named, read from file with gdb in one run. A
// class the file does not describe in full fails the read: on failure
// returns nothing and says why in error.
std::map<std::string, ClassLayout> readClassLayouts(const std::string& file, const std::vector<std::string>& classes,
                                                    std::string& error);

// The class a member's type embeds by value ("KELDOR::Transaction" for
// "class KELDOR::Transaction"); "" for a pointer, a reference, a scalar or
// a type named through a typedef.
std::string embeddedClass(const std::string& type);

}  // namespace keldor::test
