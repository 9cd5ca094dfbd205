// The demangled names, the documented outcomes and the cases of the method
// rows: see Method.hpp.
#include "tests/exports/Method.hpp"

#include <algorithm>

namespace keldor::exports {

std::string demangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(type.name());
}

std::string parameterListOf(const std::type_info& memberPointerType) {
    // "KELDOR_Retcode (KELDOR_LOB::*)(void*, long long*) const"
    const std::string type = demangledName(memberPointerType);
    const std::size_t at = type.find("::*)");
    return at == std::string::npos ? type : type.substr(at + 4);
}

bool isSuccessCode(KELDOR_Retcode code) {
    switch (code) {
    case KELDOR_OK:
    case KELDOR_DATA_TRUNC:
    case KELDOR_SUCCESS_WITH_INFO:
    case KELDOR_NEED_DATA:
    case KELDOR_NO_DATA_FOUND:
        return true;
    default:
        return false;
    }
}

std::string documentedOutcome(KELDOR_Retcode result, KELDOR_ConnectionItem* errors,
                              const std::vector<KELDOR_Retcode>& allowed) {
    if (isSuccessCode(result)) return "";
    for (KELDOR_Retcode code : allowed)
        if (result == code) return "";
    if (result != KELDOR_NOT_OK && result != KELDOR_OVERFLOW && result != KELDOR_BUFFER_FULL)
        return "result code " + std::to_string(static_cast<int>(result));
    if (errors == nullptr) return "";
    const int code = errors->error().getErrorCode();
    if (code == 0) return "a failure (" + std::to_string(static_cast<int>(result)) + ") without an error";
    if (!isDocumentedError(code)) return "an undocumented error " + std::to_string(code);
    return "";
}

const std::string* MethodRules::stateExclusion(const std::string& name, StateKind kind) const {
    for (const auto& [skipped, reason] : skippedStates)
        if (skipped == name) return &reason;
    // A method that tests nothing of its handle cannot refuse one whose
    // object is gone either.
    if ((kind == StateKind::Null || kind == StateKind::GivenUp) && !noNullCheck.empty()) return &noNullCheck;
    return nullptr;
}

std::string MethodRules::judge(StateKind kind, bool answersAsNull, bool swept, const Outcome& outcome) const {
    if (outcome.judged) return *outcome.judged;
    const std::string& result = outcome.shown;
    KELDOR_ConnectionItem* errors = outcome.errors;
    switch (kind) {
    case StateKind::Null:
        return result == nullShown ? "" : "a null handle gave " + result + ", not " + nullShown;
    case StateKind::NoStorage:
        // A result or row set handle over no object answers as a null one.
        if (answersAsNull) {
            const std::string& expected = returnsCode ? nullShown : noStorageShown;
            return result == expected ? "" : "a handle over no object gave " + result + ", not " + expected;
        }
        if (returnsCode) {
            if (result != noStorageShown) return "a handle without storage gave " + result;
            if (outcome.code == KELDOR_NOT_OK && errors != nullptr && errors->error().getErrorCode() != -10760)
                return "a handle without storage reported " + std::to_string(errors->error().getErrorCode());
            return "";
        }
        return result == noStorageShown ? "" : "a handle without storage gave " + result;
    case StateKind::Live:
        // The valid call on the live handle succeeds.
        if (returnsCode && !swept && !isSuccessCode(outcome.code) &&
            std::find(allowed.begin(), allowed.end(), outcome.code) == allowed.end())
            return "the valid call gave " + result +
                   (errors != nullptr ? std::string(": ") + errors->error().getErrorText() : std::string());
        [[fallthrough]];
    case StateKind::Other:
        if (returnsCode) {
            // Outside the live state a handle may be no longer valid.
            if (kind == StateKind::Other && outcome.code == KELDOR_INVALID_OBJECT) return "";
            return documentedOutcome(outcome.code, errors, allowed);
        }
        return "";
    case StateKind::GivenUp:
        // Never the answer of the object now in its place: the documented
        // refusal, or what a handle without object reads.
        if (returnsCode) {
            if (isSuccessCode(outcome.code)) return "a handle given up gave " + result + ", as a live one";
            if (outcome.code == KELDOR_INVALID_OBJECT) return "";
            return documentedOutcome(outcome.code, errors, allowed);
        }
        return result == nullShown ? "" : "a handle given up gave " + result + ", not " + nullShown;
    case StateKind::Excluded:
        return "";
    }
    return "";
}

template <class C>
Row MethodCore<C>::row() const {
    Row row{entry, {}, {}};
    const std::vector<HandleState<C>> states = statesOf<C>();
    const HandleState<C>* live = nullptr;
    for (const HandleState<C>& s : states) {
        if (s.kind == StateKind::Excluded) {
            row.exclusions.push_back({entry, "[" + s.name + "]", s.reason});
            continue;
        }
        if (primary.empty() ? s.kind == StateKind::Live && live == nullptr : s.name == primary) live = &s;
        if (const std::string* reason = stateExclusion(s.name, s.kind)) {
            row.exclusions.push_back({entry, "[" + s.name + "]", *reason});
            continue;
        }
    }
    const std::shared_ptr<const MethodCore> self = this->shared_from_this();
    for (const HandleState<C>& s : states) {
        if (s.kind == StateKind::Excluded || stateExclusion(s.name, s.kind) != nullptr) continue;
        const bool isPrimary = live != nullptr && s.name == live->name;
        row.cases.push_back({entry + " [" + s.name + "]", [self, s, isPrimary] { return self->run(s, nullptr, isPrimary); }});
    }
    if (live != nullptr && arity != 0) {
        // The edges of the arguments come from a valid call's values.
        World world;
        C* receiver = live->make(world);
        const ArgumentEdges edges = validEdges(world, receiver, live->name);
        addEdgeCases(row, entry, edges, rules, [&](const Change& change) -> std::function<std::string()> {
            return [self, live = *live, change] { return self->run(live, &change, true); };
        });
        // The states whose object is of another kind have the same edges
        // swept too, judged as the state's other calls are.
        for (const HandleState<C>& s : states) {
            if (!s.sweepsEdges || s.name == live->name || stateExclusion(s.name, s.kind) != nullptr) continue;
            addEdgeCases(
                row, entry, edges, rules,
                [&](const Change& change) -> std::function<std::string()> {
                    return [self, s, change] { return self->run(s, &change, false); };
                },
                s.name);
        }
    }
    // The secondary state's own valid call gives its edges.
    for (const HandleState<C>& s : states) {
        if (secondary.empty() || s.name != secondary || arity == 0) continue;
        World world;
        C* receiver = s.make(world);
        addEdgeCases(
            row, entry, validEdges(world, receiver, s.name), rules,
            [&](const Change& change) -> std::function<std::string()> {
                return [self, s, change] { return self->run(s, &change, false); };
            },
            s.name);
    }
    addCallTraceCases(row, states, live);
    return row;
}

template <class C>
void MethodCore<C>::addCallTraceCases(Row& row, const std::vector<HandleState<C>>& states,
                                      const HandleState<C>* live) const {
    if constexpr (kTracesCalls<C>) {
        const std::shared_ptr<const MethodCore> self = this->shared_from_this();
        // The state whose valid call reaches the traced operation: the
        // primary, or the one the row names where the primary's handle
        // answers before it (the other states' handles answer as the
        // primary's does).
        const HandleState<C>* traced = live;
        if (!tracedState.empty()) {
            traced = nullptr;
            for (const HandleState<C>& s : states)
                if (s.name == tracedState) traced = &s;
        }
        if (traced != nullptr)
            row.cases.push_back({entry + " " + kSqlTraceMark + "]", [self, s = *traced] { return self->runSqlTraced(s); }});
        if (!notTraced.empty()) {
            row.exclusions.push_back({entry, kCallTraceMark + std::string("]"), notTraced});
            return;
        }
        if (!tracedState.empty()) {
            const std::string name = entry + " " + kCallTraceMark + ": " + tracedState + "]";
            if (traced != nullptr)
                row.cases.push_back({name, [self, s = *traced] { return self->runTraced(s, true); }});
            else
                row.cases.push_back({name, [] { return std::string("no such receiver state"); }});
            return;
        }
        if (live == nullptr) return;
        row.cases.push_back({entry + " " + kCallTraceMark + "]", [self, live = *live] { return self->runTraced(live, true); }});
        for (const HandleState<C>& s : callTraceStates<C>())
            if (stateExclusion(s.name, s.kind) == nullptr)
                row.cases.push_back(
                    {entry + " " + kCallTraceMark + ": " + s.name + "]", [self, s] { return self->runTraced(s, false); }});
    }
}

template <class C>
std::string MethodCore<C>::runSqlTraced(const HandleState<C>& state) const {
    World world;
    C* receiver = state.make(world);
    if (receiver == nullptr) return "the state " + state.name + " could not be made";
    if (!givesValidCall()) return "";
    CallTraceCapture capture(world.environment(), "SQL");
    call(world, receiver, state, nullptr, false);
    const std::string wrong = judgeSqlTraceAddresses(capture.stop());
    return wrong.empty() ? "" : "in the state " + state.name + ": " + wrong;
}

template <class C>
std::string MethodCore<C>::runTraced(const HandleState<C>& state, bool isPrimary) const {
    World world;
    C* receiver = state.make(world);
    if (receiver == nullptr) return "the state " + state.name + " could not be made";
    if (!givesValidCall()) return "the row gives no valid call";
    CallTraceCapture capture(world.environment());
    const Outcome outcome = call(world, receiver, state, nullptr, false);
    const std::string records = capture.stop();
    const std::string wrong = judgeCallTrace(records, outcome.traced, isPrimary ? tracedArguments : std::vector<std::string>{});
    return wrong.empty() ? "" : "in the state " + state.name + ": " + wrong;
}

template <class C>
KELDOR_ConnectionItem* MethodCore<C>::errorsOf(World& world, C* receiver, const HandleState<C>& state) const {
    KELDOR_ConnectionItem* errors = state.errors ? state.errors(world, receiver) : nullptr;
    if (errors != nullptr && state.kind == StateKind::Live) errors->clearError();
    return errors;
}

template <class C>
std::string MethodCore<C>::run(const HandleState<C>& state, const Change* change, bool isPrimary) const {
    World world;
    C* receiver = state.make(world);
    if (state.kind != StateKind::Null && receiver == nullptr) return "the state " + state.name + " could not be made";
    if (!givesValidCall()) return "the row gives no valid call";
    // The primary state's calls are judged as the live handle's.
    const StateKind kind = isPrimary ? StateKind::Live : state.kind == StateKind::Live ? StateKind::Other : state.kind;
    const Outcome outcome = call(world, receiver, state, change, kind == StateKind::Live && change == nullptr);
    return judge(kind, state.answersAsNull, change != nullptr, outcome);
}

// The handle classes of HandleStates.hpp.
template class MethodCore<KELDOR_Environment>;
template class MethodCore<KELDOR_Profile>;
template class MethodCore<KELDOR_ConnectProperties>;
template class MethodCore<KELDOR_ClientInfo>;
template class MethodCore<KELDOR_ErrorHndl>;
template class MethodCore<KELDOR_ConnectionItem>;
template class MethodCore<KELDOR_Connection>;
template class MethodCore<KELDOR_Statement>;
template class MethodCore<KELDOR_PreparedStatement>;
template class MethodCore<KELDOR_BatchPreparedStatement>;
template class MethodCore<KELDOR_ResultSet>;
template class MethodCore<KELDOR_RowSet>;
template class MethodCore<KELDOR_UpdatableRowSet>;
template class MethodCore<KELDOR_ResultSetMetaData>;
template class MethodCore<KELDOR_ParameterMetaData>;
template class MethodCore<KELDOR_LOB>;
template class MethodCore<KELDOR_ItabReader>;
template class MethodCore<KELDOR_ItabWriter>;
template class MethodCore<KELDOR_ResultSetShm>;
template class MethodCore<KELDOR_WorkloadReplayContext>;

}  // namespace keldor::exports
