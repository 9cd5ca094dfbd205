// The call trace of one handle method's call: see CallTrace.hpp.
#include "tests/exports/CallTrace.hpp"

#include <regex>
#include <sstream>
#include <typeinfo>

#include "tests/exports/Method.hpp"

namespace keldor::exports {

namespace {

// What the external trace writer was handed; the writer is a plain
// function, so the text lives here.
std::string& written() {
    // Never freed, so the text is still there if the library writes a trace record while static
    // objects are being destroyed.
    static std::string* text = new std::string;
    return *text;
}

void collect(const char* text, unsigned long long length) {
    // Takes exactly the given number of characters, so the text needs no terminator, and a line
    // handed over in pieces is whole again.
    written().append(text, length);
}

// The trace of `option` ("DEBUG" sets the call trace with the debug
// trace), or nothing.
void setTrace(KELDOR_Environment& environment, const char* option, bool on) {
    KELDOR_ConnectProperties options;
    options.setProperty(option, on ? "1" : "0");
    environment.setTraceOptions(options);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare stops at the end of a shorter text, which then counts as different, so no length
    // test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

template <class... C>
std::vector<std::string> namesOf(HandleClasses<C...>) {
    return {demangledName(typeid(C))...};
}

}  // namespace

std::vector<std::string> tracedClassNames() {
    return namesOf(TracedClasses{});
}

template <>
std::vector<HandleState<KELDOR_LOB>> callTraceStates() {
    // Any step that fails gives nullptr instead of a state. The tests run left to right, so the
    // result set is not used when the query gave none.
    const auto keptAlive = [](World& w) -> KELDOR_LOB* {
        KELDOR_Connection* own = w.loggedOn();
        KELDOR_ResultSet* rs = w.query(kLobsQuery, false, own);
        auto* lob = w.hold(KELDOR_LOB());
        KELDOR_Length indicator = 0;
        if (rs == nullptr || rs->next() != KELDOR_OK ||
            rs->getObject(2, KELDOR_HOSTTYPE_BLOB, lob, &indicator, sizeof *lob, false) != KELDOR_OK ||
            lob->setKeepAlive(true) != KELDOR_OK)
            return nullptr;
        // The second function gets only the world and the LOB, so the connection is left here for
        // it to find.
        w.lastConnection = own;
        return lob;
    };
    const auto itsConnection = [](World& w, KELDOR_LOB*) -> KELDOR_ConnectionItem* { return w.lastConnection; };
    return {{"kept alive", StateKind::Live, keptAlive, itsConnection, ""}};
}

CallTraceCapture::CallTraceCapture(KELDOR_Environment& environment, const char* option)
    : m_environment(environment), m_option(option) {
    // The text is shared by the whole process: it is emptied first, and the writer is in place
    // before the trace goes on, so the first records are not missed.
    written().clear();
    m_environment.setTracewriter(&collect);
    setTrace(m_environment, m_option, true);
}

CallTraceCapture::~CallTraceCapture() {
    // Covers a case that leaves before its own stop(); after one, the flag makes this call do
    // nothing to the trace.
    stop();
}

std::string CallTraceCapture::stop() {
    // The trace goes off before its writer is removed. A second call skips both and returns the
    // same text, as long as no new capture has emptied it.
    if (!m_stopped) {
        setTrace(m_environment, m_option, false);
        m_environment.setTracewriter(nullptr);
        m_stopped = true;
    }
    return written();
}

std::string tracedRetcode(KELDOR_Retcode code) {
    switch (code) {
    case KELDOR_INVALID_OBJECT: return "KELDOR_INVALID_OBJECT";
    case KELDOR_OK: return "KELDOR_OK";
    case KELDOR_NOT_OK: return "KELDOR_NOT_OK";
    case KELDOR_DATA_TRUNC: return "KELDOR_DATA_TRUNC";
    case KELDOR_OVERFLOW: return "KELDOR_OVERFLOW";
    case KELDOR_SUCCESS_WITH_INFO: return "KELDOR_SUCCESS_WITH_INFO";
    case KELDOR_BUFFER_FULL: return "KELDOR_BUFFER_FULL";
    case KELDOR_NEED_DATA: return "KELDOR_NEED_DATA";
    case KELDOR_NO_DATA_FOUND: return "KELDOR_NO_DATA_FOUND";
    }
    // A code without a case above is written as its number.
    return std::to_string(static_cast<int>(code));
}

std::string judgeCallTrace(const std::string& records, const std::optional<std::string>& result,
                           const std::vector<std::string>& arguments) {
    // For ">A::f", "x=1", ">B::g", "<", "<=KELDOR_OK" the stack goes 1, 2, 1, 0 deep: the entries
    // are ">A::f", the outermost closing is "<=KELDOR_OK" and the named arguments are "x=". Names
    // count at any depth.
    std::istringstream lines(records);
    std::vector<std::string> open;
    std::string entries, problem;
    std::vector<std::string> outermostClosing;
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (startsWith(line, ">")) {
            if (open.empty()) entries += (entries.empty() ? "" : ", ") + line;
            open.push_back(line);
        } else if (line == "<" || startsWith(line, "<=")) {
            // Closing records are sorted out before the argument branch, since "<=value" contains
            // '=' too.
            if (open.empty()) {
                if (problem.empty()) problem = "the record " + line + " closes no call";
                continue;
            }
            open.pop_back();
            if (open.empty()) outermostClosing.push_back(line);
        } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // Cuts behind the first '=', so "sql=a=b" is kept as "sql=".
            named.push_back(line.substr(0, equals + 1));
        }
    }
    const std::string seen = "\nrecords:\n" + records;
    if (entries.empty()) return "no entry record" + seen;
    if (!problem.empty()) return problem + seen;
    // Names the innermost open call, the last one pushed.
    if (!open.empty()) return "no exit or return record closes " + open.back() + seen;
    if (result) {
        // One matching outermost call is enough. A plain "<" never matches an expected result, not
        // even an empty one.
        bool shown = false;
        for (const std::string& closing : outermostClosing)
            shown = shown || (result->empty() ? startsWith(closing, "<=") : closing == "<=" + *result);
        if (!shown)
            return "no outermost call of " + entries + " closes with <=" + (result->empty() ? "its result" : *result) +
                   seen;
    }
    for (const std::string& argument : arguments) {
        bool found = false;
        // Compares the whole name, so a record "buffersize=" does not stand for "size".
        for (const std::string& name : named) found = found || name == argument + "=";
        if (!found) return "no argument record " + argument + "=" + seen;
    }
    return "";
}

std::string judgeSqlTraceAddresses(const std::string& records) {
    // Finds a doubled prefix anywhere, or "[0x" not followed by hex digits and the bracket:
    // "[0x7f3a]" passes, "[0x]" and "[0x0x7f3a]" do not.
    static const std::regex misprinted(R"(0x0x|\[0x(?![0-9a-fA-F]+\]))");
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, misprinted))
            return "the line " + line + " does not print its address as [0x<hex digits>]\nrecords:\n" + records;
    return "";
}

}  // namespace keldor::exports
