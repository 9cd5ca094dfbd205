// The members of a logical connection and of the objects it owns, walked
// over the class layouts by the rule of ConnectionStateRows.hpp.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ConnectionStateRows.hpp"
#include "tests/support/ClassLayout.hpp"

namespace keldor::test::state {

namespace {

// Classes of the library whose objects are one value, read and written as
// a whole: the walk does not go into them.
const std::set<std::string> kValueTypes = {
    "KELDOR::EncodedString",                // a text and its encoding
    "KELDOR::internal::trace_ts",           // a time stamp of the trace
    "KELDOR::TransactionToken",             // the bytes of a distributed transaction's token
    "KELDOR::ReadLOBHost::ReadLOBKey",      // the column and row of the last read-LOB found
};

// Objects the connection owns through a pointer: the member, and the class
// of what it points to (for a container of pointers, of each element).
struct OwnedPointee {
    const char* member;
    const char* pointee;
    const char* step;  // how the path goes on: "->" or "[]->"
};
const OwnedPointee kOwnedPointees[] = {
    {"Connection.m_keptAliveLOBs", "KELDOR::ConnectionLOBServices", "->"},
    {"Connection.m_physical_connections.m_connections", "KELDOR::PhysicalConnection", "[]->"},
};

// "KELDOR::ConnectionItem" -> "ConnectionItem".
std::string shortName(const std::string& qualified) {
    const size_t template_ = qualified.find('<');
    const size_t colon = qualified.rfind("::", template_);
    return colon == std::string::npos ? qualified : qualified.substr(colon + 2);
}

struct Visit {
    std::string className;
    std::string path;       // "Connection", "Connection.m_clientInfo", "Connection.m_keptAliveLOBs->"
    std::string qualifier;  // "" for the object's own class, "ConnectionItem::" for a base
};

std::string separated(const std::string& path) {
    return path.size() >= 2 && path.compare(path.size() - 2, 2, "->") == 0 ? path : path + ".";
}

}  // namespace

std::vector<std::string> connectionMembers(const std::string& layoutFile, std::string& error) {
    std::map<std::string, ClassLayout> layouts;
    std::vector<Visit> pending = {{"KELDOR::Connection", "Connection", ""}};
    std::vector<std::string> members;
    std::set<std::string> seen;
    while (!pending.empty()) {
        // The layouts of the classes this round needs, read in one run of gdb.
        std::vector<std::string> wanted;
        for (const Visit& v : pending)
            if (layouts.count(v.className) == 0) wanted.push_back(v.className);
        if (!wanted.empty()) {
            std::map<std::string, ClassLayout> read = readClassLayouts(layoutFile, wanted, error);
            if (!error.empty()) return {};
            layouts.insert(read.begin(), read.end());
        }
        std::vector<Visit> next;
        for (const Visit& v : pending) {
            const ClassLayout& layout = layouts[v.className];
            for (const std::string& base : layout.bases) next.push_back({base, v.path, shortName(base) + "::"});
            for (const ClassMember& m : layout.members) {
                const std::string name = separated(v.path) + v.qualifier + m.name;
                if (!seen.insert(name).second) continue;
                // An object walked into stands for itself by its members.
                const std::string embedded = embeddedClass(m.type);
                if (embedded.rfind("KELDOR::", 0) == 0 && kValueTypes.count(embedded) == 0)
                    next.push_back({embedded, name, ""});
                else
                    members.push_back(name);
                for (const OwnedPointee& owned : kOwnedPointees)
                    if (name == owned.member) next.push_back({owned.pointee, name + owned.step, ""});
            }
        }
        pending = next;
    }
    for (const OwnedPointee& owned : kOwnedPointees)
        if (!seen.count(owned.member)) error = std::string("the connection has no member ") + owned.member;
    return error.empty() ? members : std::vector<std::string>{};
}

}  // namespace keldor::test::state
