// The call trace of one handle method's call. The methods of the handles
// over the library's connection, statements, result sets, row sets and
// LOBs reach operations that write call-trace records: an entry record
// ">Class::operation", argument records "name=value", and either a return
// record "<=value" or an exit record "<". Each row of such a class gets a
// case that makes its valid call with the call trace on and reads the
// records the library hands to an external trace writer:
//
//   CallTraceCapture capture(world.environment());
//   ... the call ...
//   const std::string records = capture.stop();
//   judgeCallTrace(records, "KELDOR_OK", {"keepalive"});
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/exports/HandleStates.hpp"
#include "tests/exports/HandleWorld.hpp"

namespace keldor::exports {

template <class... C>
struct HandleClasses {};

// The handle classes whose methods write call-trace records; a row of any
// other class gets no call-trace case.
using TracedClasses = HandleClasses<KELDOR_Connection, KELDOR_Statement, KELDOR_PreparedStatement, KELDOR_ResultSet,
                                    KELDOR_RowSet, KELDOR_LOB>;

template <class C, class... T>
constexpr bool isOneOf(HandleClasses<T...>) {
    return (std::is_same_v<C, T> || ...);
}
template <class C>
inline constexpr bool kTracesCalls = isOneOf<C>(TracedClasses{});

// Their names, as the symbol table writes them ("KELDOR_LOB").
std::vector<std::string> tracedClassNames();

// The call-trace case of a row is named after its entry with this mark, and
// its exclusion carries it as what is left out.
inline constexpr const char* kCallTraceMark = "[call trace";

// States beside the row's primary one in which a method's call trace is
// checked too: a LOB kept alive beyond its result set, whose calls the
// connection's LOB services answer.
template <class C>
std::vector<HandleState<C>> callTraceStates() {
    return {};
}
template <>
std::vector<HandleState<KELDOR_LOB>> callTraceStates();

// The SQL-trace case of a row is named after its entry with this mark.
inline constexpr const char* kSqlTraceMark = "[sql trace";

// Switches a trace on for the process (the trace option `option`: "DEBUG"
// for the call trace, "SQL" for the SQL trace) and collects what the
// library hands to its external trace writer until stop(); one capture at
// a time.
class CallTraceCapture {
public:
    explicit CallTraceCapture(KELDOR_Environment& environment, const char* option = "DEBUG");
    ~CallTraceCapture();
    CallTraceCapture(const CallTraceCapture&) = delete;
    CallTraceCapture& operator=(const CallTraceCapture&) = delete;

    // Switches the trace off again and returns the records written.
    std::string stop();

private:
    KELDOR_Environment& m_environment;
    const char* m_option;
    bool m_stopped = false;
};

// A result as the return record writes it.
std::string tracedRetcode(KELDOR_Retcode code);

// "" when `records` are the call trace of one call: at least one entry
// record, every entry closed by an exit or a return record and nothing
// closed that was not entered; an outermost call (the handle may make
// several: a check, the operation, the error report) closed by the return
// record "<=" followed by `result` (any value when `result` is ""; either
// kind of record when there is no result); and an argument record
// "name=" for each of `arguments`. Otherwise what is wrong.
std::string judgeCallTrace(const std::string& records, const std::optional<std::string>& result,
                           const std::vector<std::string>& arguments);

// "" when every address an SQL trace prints in brackets (a block
// header's object, a physical connection) is "[0x<hex digits>]", the
// prefix once; otherwise what is wrong, with the records.
std::string judgeSqlTraceAddresses(const std::string& records);

}  // namespace keldor::exports
