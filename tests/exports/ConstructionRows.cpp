// Rows of the exported constructors and destructors, the static member, the
// runtime getters, the runtime's teardown, and the whole-row read and
// scroll functions of the Python module (which take a result set by
// reference and are swept over its states).
#include <cstring>

#include "tests/exports/HandleRows.hpp"
#include "tests/exports/Routine.hpp"

#include <KELDOR/KELDOR.hpp>

// Exported for the module, declared in the library's internal headers.
KELDOR_API bool KELDOR_BeginRowRead(KELDOR_ResultSet& resultset);
// These declarations are written by hand and must agree with the library's definitions. Parameter
// types are part of a C++ function's linked name, so a changed parameter shows up as a link error;
// the entry texts in the rows below spell out the same types and have to follow.
KELDOR_API KELDOR_Retcode KELDOR_ReadRowValue(KELDOR_ResultSet& resultset, int column, KELDOR_HostType type, void* buffer,
                                              KELDOR_Length* lengthindicator, KELDOR_Length size);
KELDOR_API KELDOR_Retcode KELDOR_ReadRowText(KELDOR_ResultSet& resultset, int column, const char** text, KELDOR_Length* length);
KELDOR_API bool KELDOR_NextRowInMemory(KELDOR_ResultSet& resultset);
KELDOR_API KELDOR_Retcode KELDOR_ScrollAbsolute(KELDOR_ResultSet& resultset, long row);
KELDOR_API KELDOR_Retcode KELDOR_ScrollRelative(KELDOR_ResultSet& resultset, long offset);
namespace KELDOR {
KELDOR_API Runtime* GetSingleThreadClientRuntime(char* errorText, int errorTextSize);
}  // namespace KELDOR

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;
// An exclusion reason: such a row has no cases, yet its entry still appears with an explanation.
constexpr const char* kProtected =
    "protected: the base part of every item handle, made and destroyed only through their own constructors and destructors";

// "C::C(A...)" as the symbol table names a constructor.
template <class C, class... A>
std::string constructorOf() {
    // The class name is doubled as it stands, which gives the right symbol only for a class
    // outside any namespace.
    const std::string name = demangledName(typeid(C));
    // Lets the demangler write the argument list: the type void(A...) comes out as a return type
    // followed by the list in brackets, and the text from the first '(' on is kept. For
    // KELDOR_Connection and KELDOR::Connection* the result is
    // "KELDOR_Connection::KELDOR_Connection(KELDOR::Connection*)"; with no arguments it ends in
    // "()".
    const std::string function = demangledName(typeid(void(A...)));
    return name + "::" + name + function.substr(function.find('('));
}
template <class C>
std::string destructorOf() {
    const std::string name = demangledName(typeid(C));
    return name + "::~" + name + "()";
}

// A row of cases written out, each run in a World of its own.
Row written(std::string entry, std::vector<std::pair<std::string, std::function<std::string(World&)>>> cases) {
    // The entry must be the symbol's exact text, since each case name is built from it, as in
    // "entry [over no object]".
    Row row{entry, {}, {}};
    for (auto& [name, run] : cases)
        row.cases.push_back({entry + " [" + name + "]", [run = run] {
                                 // The world is made when the case runs, not when the row is
                                 // built, so listing the rows opens nothing. The function is
                                 // copied into the case because the vector it came from is gone by
                                 // then.
                                 World world;
                                 return run(world);
                             }});
    return row;
}

// A handle made by the application over no library object: every call
// reports that it has none.
template <class C, class... A>
Row overNothing(std::function<std::string(C&)> call, A... arguments) {
    // The argument types are given explicitly by the callers: a bare nullptr would otherwise be
    // deduced as its own type and yield a wrong constructor name. The function and the arguments
    // are captured by value, since the case runs after this call has returned.
    return written(constructorOf<C, A...>(), {{"over no object", [=](World&) {
                                                   // A local object, so the handle's destructor over
                                                   // nothing runs in this case too, after the call has
                                                   // been judged.
                                                   C handle(arguments...);
                                                   return call(handle);
                                               }}});
}
template <class C>
Row destroyedOverNothing(std::function<C*()> make) {
    return written(destructorOf<C>(), {{"over no object", [=](World&) {
                                           // There is no result to compare: the case passes if
                                           // making and deleting the handle comes back at all.
                                           delete make();
                                           return std::string();
                                       }}});
}

std::string refused(KELDOR_Retcode r) {
    // Only KELDOR_NOT_OK passes. A handle that answers KELDOR_INVALID_OBJECT instead, such as a
    // result set, needs its own check.
    return r == KELDOR_NOT_OK ? "" : "not refused: " + std::to_string(static_cast<int>(r));
}
std::string outOfMemory(KELDOR_ConnectionItem& item, KELDOR_Retcode r) {
    // Takes the common base of the item handles, so connections and statements share it. The
    // result code is judged first; the error code is read only after a real refusal, when the
    // handle has an error to show.
    if (r != KELDOR_NOT_OK) return "not refused: " + std::to_string(static_cast<int>(r));
    return item.error().getErrorCode() == -10760 ? "" : "not the out-of-memory error";
}

// A function of the module's whole-row read or scroll, called on the result
// set in each of its states and with each argument at its edges.
// The reads of a row's values come after KELDOR_BeginRowRead (beginFirst).
template <class R, class... A>
Row onResultSet(std::string entry, R (*function)(KELDOR_ResultSet&, A...),
                std::type_identity_t<std::function<std::tuple<A...>(World&)>> valid, const char* primary, std::vector<std::size_t> bounded = {},
                bool beginFirst = false) {
    // The null handle is excluded at once, because a reference cannot be bound to nothing; the
    // loop over the states then passes over the null state without a second entry.
    Row row{entry, {}, {{entry, "[null handle]", "the function takes the result set by reference"}}};
    // One runner for all cases of the row. It captures by value because the cases outlive this
    // function, and takes an optional change that sets one argument to an edge value.
    const auto run = [function, valid, beginFirst](const HandleState<KELDOR_ResultSet>& state,
                                                   std::function<void(std::tuple<A...>&)> change) {
        // Each case gets a fresh world: these functions move or read the result set, so a shared
        // one would make the outcome depend on the order of the cases.
        World world;
        KELDOR_ResultSet* rs = state.make(world);
        if (rs == nullptr) return std::string("the state could not be made");
        // The arguments are built in the same world as the result set, so the buffers they point
        // to live through the call; only then may a change replace one of them.
        std::tuple<A...> arguments = valid(world);
        if (change) change(arguments);
        // The answer is dropped on purpose: the read is also called in states where no row read
        // could begin, and has to cope with that.
        if (beginFirst) (void)KELDOR_BeginRowRead(*rs);
        const R result = std::apply([&](auto&... a) { return function(*rs, a...); }, arguments);
        // A failure is read again through getObject, which reports it; a
        // result set over no object is no longer valid.
        if constexpr (std::is_same_v<R, KELDOR_Retcode>)
            return isSuccessCode(result) || result == KELDOR_NOT_OK || (state.kind != StateKind::Live && result == KELDOR_INVALID_OBJECT)
                       ? std::string()
                       : "result code " + std::to_string(static_cast<int>(result));
        // Reached for the functions that return bool. Either answer is accepted, so these cases
        // check only that the call returns.
        return std::string();
    };
    // Points into the vector declared next, which is const and therefore never moves its elements
    // while the pointer is in use.
    const HandleState<KELDOR_ResultSet>* live = nullptr;
    const std::vector<HandleState<KELDOR_ResultSet>> states = statesOf<KELDOR_ResultSet>();
    for (const HandleState<KELDOR_ResultSet>& s : states) {
        if (s.kind == StateKind::Null) continue;
        // A state that cannot be made is passed on as an exclusion with its own reason instead of
        // as a case.
        if (s.kind == StateKind::Excluded) {
            row.exclusions.push_back({entry, "[" + s.name + "]", s.reason});
            continue;
        }
        // Remembers the state for the edge cases below; it still gets a plain case of its own like
        // the others.
        if (s.name == primary) live = &s;
        row.cases.push_back({entry + " [" + s.name + "]", [run, s] { return run(s, {}); }});
    }
    // Without a state of that name the row ends here with its state cases and no edge cases, so
    // the primary must match a name from statesOf exactly.
    if (live == nullptr) return row;
    // The result set is argument #0.
    EdgeRules rules;
    // The given positions count the arguments after the result set, hence the + 1: the 4 for
    // KELDOR_ReadRowValue is the size argument, labelled as #5.
    for (std::size_t i : bounded) rules.bound(keldor::test::sweep::argumentLabel(i + 1), kBufferSize);
    // This world only supplies the valid values from which the edges are derived; the cases run in
    // worlds of their own.
    World world;
    const std::tuple<A...> validValues = valid(world);
    // Runs the inner function once per argument index, so that T can be a different type each
    // time. For a function that takes only the result set the sequence is empty and no edge case
    // is added.
    const auto addEdges = [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using T = std::tuple_element_t<I, std::tuple<A...>>;
                const std::string label = keldor::test::sweep::argumentLabel(I + 1);
                for (const Edge<T>& edge : edgesOf<T>(std::get<I>(validValues))) {
                    const std::string what = keldor::test::sweep::edgeCaseText(label, edge.name);
                    const ErasedEdge erased = keldor::test::sweep::erasedEdge(edge, std::get<I>(validValues));
                    // An edge that a rule covers, such as a size beyond the buffer, is recorded
                    // with its reason and never run.
                    if (const std::string* reason = rules.exclusionOf(label, erased)) {
                        row.exclusions.push_back({entry, what, *reason});
                        continue;
                    }
                    const T value = edge.value;
                    row.cases.push_back({entry + " " + what, [run, state = *live, value] {
                                             return run(state, [value](std::tuple<A...>& a) { std::get<I>(a) = value; });
                                         }});
                }
            }(),
            ...);
    };
    addEdges(std::index_sequence_for<A...>{});
    return row;
}

// After the runtimes are torn down the next getter makes a new runtime, and
// an environment over it logs on.
std::string runtimeRenewed() {
    // Has to run after the teardown, which the check of the KELDOR_DetachDynamicLibrary row
    // ensures. It goes as far as a real logon, since a new runtime pointer alone would not show
    // that the runtime works.
    char text[64];
    KELDOR::Runtime* runtime = KELDOR::GetClientRuntime(text, sizeof text);
    if (runtime == nullptr) return "no runtime after the teardown";
    KELDOR_Environment environment(runtime);
    KELDOR_Connection* c = environment.createConnection();
    if (c == nullptr) return "no connection after the teardown";
    const KELDOR_Retcode r = c->connect(World::host().c_str(), "KELDOR", World::user(), World::password());
    // The message copies the error text out of the handle, so it must be built before the
    // connection is released on the next line.
    const std::string outcome = r == KELDOR_OK ? "" : "no logon after the teardown: " + std::string(c->error().getErrorText());
    environment.releaseConnection(c);
    return outcome;
}

}  // namespace

// Three kinds of rows: cases written out for constructors and destructors, Routine rows for the
// free functions, and onResultSet rows for the row functions. In the last kind the named primary
// state must suit the function: a current row for the reads, a scrollable result set for the
// scrolls.
Rows constructionRows() {
    Rows rows = {
        written(constructorOf<KELDOR_Environment, KELDOR::Runtime*>(),
                {{"over the runtime",
                  [](World& w) {
                      // Creating and releasing a connection shows that the environment really uses
                      // the given runtime; no logon is needed for that.
                      KELDOR_Environment environment(w.runtime());
                      KELDOR_Connection* c = environment.createConnection();
                      if (c == nullptr) return std::string("no connection");
                      environment.releaseConnection(c);
                      return std::string();
                  }}}),
        written(destructorOf<KELDOR_Environment>(),
                {{"with a connection left",
                  [](World& w) {
                      // The connection's handle stays with the application, without storage.
                      KELDOR_Connection* c = w.orphaned();
                      // The handle has outlived its environment, so the call must be refused with
                      // the out-of-memory error rather than reach storage that is gone.
                      return outOfMemory(*c, c->commit());
                  }}}),
        overNothing<KELDOR_ErrorHndl>([](KELDOR_ErrorHndl& e) {
            // An empty error has to look empty in all three ways it can be asked: code 0, no SQL
            // state, and false in a condition.
            return e.getErrorCode() == 0 && std::string(e.getSQLState()).empty() && !e ? "" : "not an empty error";
        }),
        overNothing<KELDOR_ErrorHndl, KELDOR::Error*>(
            [](KELDOR_ErrorHndl& e) { return e.nextError() == KELDOR_NO_DATA_FOUND ? "" : "an error without one"; }, nullptr),
        overNothing<KELDOR_ConnectProperties>(
            [](KELDOR_ConnectProperties& p) { return std::string(p.getProperty("A", "d")) == "d" ? "" : "not empty"; }),
        written(constructorOf<KELDOR_ConnectProperties, const KELDOR_ConnectProperties&>(),
                {{"a copy", [](World&) {
                      KELDOR_ConnectProperties original;
                      original.setProperty("A", "1");
                      KELDOR_ConnectProperties copy(original);
                      // The original is changed after the copy was made: if both shared their
                      // storage, the copy would now answer "2" instead of "1".
                      original.setProperty("A", "2");
                      return std::string(copy.getProperty("A", "")) == "1" ? "" : "not a copy";
                  }}}),
        destroyedOverNothing<KELDOR_ConnectProperties>([] { return new KELDOR_ConnectProperties; }),
        overNothing<KELDOR_ClientInfo>([](KELDOR_ClientInfo& i) { return std::string(i.getProperty("A", "d")) == "d" ? "" : "not empty"; }),
        overNothing<KELDOR_ClientInfo, KELDOR::ClientInfo*>(
            [](KELDOR_ClientInfo& i) { return std::string(i.getProperty("A", "d")) == "d" ? "" : "not empty"; }, nullptr),
        overNothing<KELDOR_Connection, KELDOR::Connection*>([](KELDOR_Connection& c) { return outOfMemory(c, c.commit()); }, nullptr),
        destroyedOverNothing<KELDOR_Connection>([] { return new KELDOR_Connection(nullptr); }),
        Row{constructorOf<KELDOR_ConnectionItem, KELDOR::ConnectionItem*, bool, KELDOR_Connection*>(), {},
            {{constructorOf<KELDOR_ConnectionItem, KELDOR::ConnectionItem*, bool, KELDOR_Connection*>(), "", kProtected}}},
        Row{destructorOf<KELDOR_ConnectionItem>(), {}, {{destructorOf<KELDOR_ConnectionItem>(), "", kProtected}}},
        overNothing<KELDOR_Statement, KELDOR::Statement*>([](KELDOR_Statement& s) { return outOfMemory(s, s.execute("SELECT 1")); }, nullptr),
        Row{constructorOf<KELDOR_Statement, KELDOR::Statement*, bool>(), {},
            {{constructorOf<KELDOR_Statement, KELDOR::Statement*, bool>(), "", "protected: the statement part of a prepared statement handle"}}},
        destroyedOverNothing<KELDOR_Statement>([] { return new KELDOR_Statement(nullptr); }),
        overNothing<KELDOR_PreparedStatement, KELDOR::PreparedStatement*>(
            [](KELDOR_PreparedStatement& s) { return outOfMemory(s, s.prepare("SELECT 1")); }, nullptr),
        destroyedOverNothing<KELDOR_PreparedStatement>([] { return new KELDOR_PreparedStatement(nullptr); }),
        overNothing<KELDOR_BatchPreparedStatement, KELDOR::BatchPreparedStatement*, KELDOR_Connection*>(
            [](KELDOR_BatchPreparedStatement&) { return std::string(); }, nullptr, nullptr),
        destroyedOverNothing<KELDOR_BatchPreparedStatement>([] { return new KELDOR_BatchPreparedStatement(nullptr, nullptr); }),
        overNothing<KELDOR_ResultSet, KELDOR_Statement*, KELDOR::ResultSet*>(
            [](KELDOR_ResultSet& rs) { return rs.next() == KELDOR_INVALID_OBJECT ? "" : "not refused as no object"; }, nullptr, nullptr),
        destroyedOverNothing<KELDOR_ResultSet>([] { return new KELDOR_ResultSet(nullptr, nullptr); }),
        overNothing<KELDOR_RowSet, KELDOR::ResultSet*>(
            [](KELDOR_RowSet& r) { return r.fetch() == KELDOR_INVALID_OBJECT ? "" : "not refused as no object"; }, nullptr),
        destroyedOverNothing<KELDOR_RowSet>([] { return new KELDOR_RowSet(nullptr); }),
        overNothing<KELDOR_UpdatableRowSet, KELDOR::ResultSet*>(
            [](KELDOR_UpdatableRowSet& r) { return r.fetch() == KELDOR_INVALID_OBJECT ? "" : "not refused as no object"; }, nullptr),
        destroyedOverNothing<KELDOR_UpdatableRowSet>([] { return new KELDOR_UpdatableRowSet(nullptr); }),
        overNothing<KELDOR_ItabReader, KELDOR::ItabReader*>([](KELDOR_ItabReader& r) { return refused(r.read(2)); }, nullptr),
        destroyedOverNothing<KELDOR_ItabReader>([] { return new KELDOR_ItabReader(nullptr); }),
        overNothing<KELDOR_ItabWriter, KELDOR::ItabWriter*>([](KELDOR_ItabWriter& r) { return refused(r.write()); }, nullptr),
        destroyedOverNothing<KELDOR_ItabWriter>([] { return new KELDOR_ItabWriter(nullptr); }),
        overNothing<KELDOR_ResultSetShm, KELDOR::ResultSetShm*>(
            [](KELDOR_ResultSetShm& r) { return r.getResultMetadata() == nullptr ? "" : "metadata of nothing"; }, nullptr),
        destroyedOverNothing<KELDOR_ResultSetShm>([] { return new KELDOR_ResultSetShm(nullptr); }),

        Routine<const char*()>("KELDOR_Environment::getLibraryVersion()", [] { return KELDOR_Environment::getLibraryVersion(); })
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, const char* version) {
                // Compares the whole version string, so this text has to be updated together with
                // the library. The null test comes first because a string cannot be built from a
                // null pointer.
                return version != nullptr && std::string(version) == "libKELDORZRN 1.00.120.112.1538422909" ? "" : "not the version";
            }),
        // The error text arguments are accepted and never written.
        Routine<KELDOR::Runtime*(char*, int)>("KELDOR::GetClientRuntime(char*, int)",
                                             [](char* text, int size) { return KELDOR::GetClientRuntime(text, size); })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(16), 16}; })
            .check([](Scene&, auto&, KELDOR::Runtime* runtime) {
                char none[1];
                // A second call must return the same pointer as the first. It passes a size of 0
                // to show that the getter works without room for an error text.
                return runtime != nullptr && runtime == KELDOR::GetClientRuntime(none, 0) ? "" : "not the one runtime";
            }),
        Routine<KELDOR::Runtime*(char*, int)>("KELDOR::GetSingleThreadClientRuntime(char*, int)",
                                             [](char* text, int size) { return KELDOR::GetSingleThreadClientRuntime(text, size); })
            .valid([](Scene& s) { return std::tuple{s.filled<char>(16), 16}; })
            .check([](Scene&, auto&, KELDOR::Runtime* runtime) {
                char none[1];
                // Compared with a second call of the same getter, not with the runtime of
                // GetClientRuntime, so the row makes no claim about how the two relate.
                return runtime != nullptr && runtime == KELDOR::GetSingleThreadClientRuntime(none, 0) ? "" : "not the one runtime";
            }),
        // The teardown ends every runtime of the process: its case runs in a
        // process of its own.
        Routine<void(void*)>("KELDOR_DetachDynamicLibrary")
            .valid([](Scene&) { return std::tuple{static_cast<void*>(nullptr)}; })
            .check([](Scene&, auto&, const auto&) { return runtimeRenewed(); })
            .ownProcess(),

        onResultSet<bool>("KELDOR_BeginRowRead(KELDOR_ResultSet&)", &KELDOR_BeginRowRead, [](World&) { return std::tuple<>{}; },
                          "on its first row"),
        onResultSet<KELDOR_Retcode>(
            "KELDOR_ReadRowValue(KELDOR_ResultSet&, int, KELDOR_HostType, void*, long long*, long long)", &KELDOR_ReadRowValue,
            [](World& w) { return std::tuple{1, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.buffer(8)), w.length(), KELDOR_Length{4}}; },
            "on its first row", {4}, true),
        onResultSet<KELDOR_Retcode>(
            "KELDOR_ReadRowText(KELDOR_ResultSet&, int, char const**, long long*)", &KELDOR_ReadRowText,
            [](World& w) { return std::tuple{2, w.hold(static_cast<const char*>(nullptr)), w.length()}; }, "on its first row", {}, true),
        onResultSet<bool>("KELDOR_NextRowInMemory(KELDOR_ResultSet&)", &KELDOR_NextRowInMemory, [](World&) { return std::tuple<>{}; },
                          "open"),
        onResultSet<KELDOR_Retcode>("KELDOR_ScrollAbsolute(KELDOR_ResultSet&, long)", &KELDOR_ScrollAbsolute,
                                    [](World&) { return std::tuple{2L}; }, "scrollable"),
        onResultSet<KELDOR_Retcode>("KELDOR_ScrollRelative(KELDOR_ResultSet&, long)", &KELDOR_ScrollRelative,
                                    [](World&) { return std::tuple{1L}; }, "scrollable"),
    };
    return rows;
}

}  // namespace keldor::exports
