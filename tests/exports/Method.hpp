// A row of the sweep for one exported method of a handle class. The row
// states one valid call (its arguments, made in a World) and what the
// documentation says beyond the common rules; the sweep then makes the
// cases from the method's declared type:
//
// - the valid call on the receiver in every state its class has
//   (HandleStates.hpp): a null handle gives the method's documented null
//   value; a handle without storage gives KELDOR_NOT_OK with the
//   out-of-memory error (-10760) or the null value; the live handle gives
//   the row's expected outcome; the others (never opened, closed, their
//   parent closed) a documented outcome; a handle whose object was given
//   up, another made in its place, a failure with a documented error, or
//   the null value, never a success;
// - each argument in turn at every edge of its type
//   (tests/support/SweepEdges.hpp) on the live receiver, with a documented
//   outcome.
//
// A documented outcome is a success code, or a failure whose error (on the
// item the state names) is an error the library documents; a failure
// without an error, an undocumented error, a crash or a sanitizer report
// fails the case.
//
//   Method(&KELDOR_Statement::getMaxRows, "getMaxRows").nullGives(0u)
#pragma once

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "tests/support/SweepEdges.hpp"
#include "tests/exports/HandleStates.hpp"
#include "tests/exports/HandleWorld.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

using keldor::test::Edge;
using keldor::test::edgesOf;
using keldor::test::pastTheBuffer;

// A type's name as the demangler writes it.
std::string demangledName(const std::type_info& type);

// The parameter list of a member function pointer type, as the symbol
// table writes it: "(char const*, long long) const".
std::string parameterListOf(const std::type_info& memberPointerType);

// The value a null handle returns where the documentation gives none of its
// own: KELDOR_INVALID_OBJECT, null, false or 0.
template <class R>
R nullValueOf() {
    if constexpr (std::is_same_v<R, KELDOR_Retcode>)
        return KELDOR_INVALID_OBJECT;
    else if constexpr (std::is_void_v<R>)
        return;
    else
        return R{};
}

struct NoResult;

// A handle method's result as text.
template <class R>
std::string shown(const R& value) {
    if constexpr (std::is_same_v<R, NoResult>)
        return "nothing";
    else if constexpr (std::is_pointer_v<R>)
        return value != nullptr ? "an object" : "null";
    else if constexpr (std::is_same_v<R, bool>)
        return value ? "true" : "false";
    else if constexpr (std::is_enum_v<R>)
        return std::to_string(static_cast<long long>(value));
    else if constexpr (std::is_arithmetic_v<R>)
        return std::to_string(value);
    else
        return "(reference)";
}

// The result codes that report success, or the end of data.
bool isSuccessCode(KELDOR_Retcode code);

// A documented outcome: a success code, or a failure whose error on
// `errors` is documented; `allowed` lists further codes the method's
// documentation gives.
std::string documentedOutcome(KELDOR_Retcode result, KELDOR_ConnectionItem* errors,
                              const std::vector<KELDOR_Retcode>& allowed);

template <class P>
struct MemberTraits;
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Result = R;
    using Class = C;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};

// What a method without result returns, for the rows' checks.
struct NoResult {
    bool operator==(const NoResult&) const { return true; }
};

template <class P>
class Method {
public:
    using Traits = MemberTraits<P>;
    using R = typename Traits::Result;
    using C = typename Traits::Class;
    using Args = typename Traits::Args;
    // A void method's result is NoResult; a reference result is checked by
    // the row's expectation only.
    using Returned = std::conditional_t<std::is_void_v<R>, NoResult,
                                        std::conditional_t<std::is_reference_v<R>, NoResult, R>>;
    using Valid = std::function<Args(World&, C*)>;
    using Expect = std::function<std::string(World&, C*, Args&, const Returned&)>;

    // The method `name` of the class, reached through pointer.
    Method(P pointer, std::string name) : m_state(std::make_shared<State>()) {
        m_state->pointer = pointer;
        m_state->entry = demangledName(typeid(C)) + "::" + name + parameterListOf(typeid(P));
        if constexpr (std::tuple_size_v<Args> == 0) m_state->valid = [](World&, C*) { return Args{}; };
        if constexpr (!std::is_void_v<R> && !std::is_reference_v<R>) m_state->nullValue = nullValueOf<R>();
        m_state->noStorageValue = m_state->nullValue;
        // An item handle without storage reports KELDOR_NOT_OK (with the
        // out-of-memory error); other handles give their null value.
        if constexpr (std::is_same_v<Returned, KELDOR_Retcode> && std::is_base_of_v<KELDOR_ConnectionItem, C>)
            m_state->noStorageValue = KELDOR_NOT_OK;
    }

    Method& valid(Valid valid) {
        m_state->valid = std::move(valid);
        return *this;
    }
    // The outcome of the valid call on the live receiver ("" when right).
    Method& expect(Expect expect) {
        m_state->expect = std::move(expect);
        return *this;
    }
    // The documented result of a null handle, where it is not the default
    // (for a handle that is no item, also its result without an object).
    Method& nullGives(Returned value) {
        m_state->nullValue = value;
        if constexpr (!std::is_same_v<Returned, KELDOR_Retcode> || !std::is_base_of_v<KELDOR_ConnectionItem, C>)
            m_state->noStorageValue = value;
        return *this;
    }
    // The documented result of a handle without storage or object.
    Method& noStorageGives(Returned value) {
        m_state->noStorageValue = value;
        return *this;
    }
    // The method does not test its handle: a null one is the caller's fault.
    Method& noNullCheck(std::string reason) {
        m_state->noNullCheck = std::move(reason);
        return *this;
    }
    // A further result code the method's documentation gives.
    Method& mayGive(KELDOR_Retcode code) {
        m_state->allowed.push_back(code);
        return *this;
    }
    Method& nullUndefined(std::size_t i, std::string reason) {
        m_state->excluded.push_back({i, "null", std::move(reason)});
        return *this;
    }
    Method& bounds(std::size_t i, std::string reason) {
        m_state->bounded.push_back({i, "", std::move(reason)});
        return *this;
    }
    Method& skip(std::size_t i, std::string edge, std::string reason) {
        m_state->excluded.push_back({i, std::move(edge), std::move(reason)});
        return *this;
    }
    // The state whose valid call the expectation judges and on which the
    // arguments' edges are swept (the class's first live state by default),
    // for a method whose valid call needs another state (connect needs a
    // connection never opened).
    Method& primary(std::string name) {
        m_state->primary = std::move(name);
        return *this;
    }
    // Gives back what a call made (a connection, a batch statement), in
    // every state.
    Method& release(std::function<void(World&, C*, Args&, const Returned&)> release) {
        m_state->release = std::move(release);
        return *this;
    }
    // Leaves out the receiver state `name`.
    Method& skipState(std::string name, std::string reason) {
        m_state->skippedStates.push_back({0, std::move(name), std::move(reason)});
        return *this;
    }

    operator Row() const { return row(); }

    Row row() const {
        Row row{m_state->entry, {}, {}};
        const std::vector<HandleState<C>> states = statesOf<C>();
        const HandleState<C>* live = nullptr;
        for (const HandleState<C>& s : states) {
            if (s.kind == StateKind::Excluded) {
                row.exclusions.push_back({m_state->entry, "[" + s.name + "]", s.reason});
                continue;
            }
            if (m_state->primary.empty() ? s.kind == StateKind::Live && live == nullptr : s.name == m_state->primary) live = &s;
            if (const std::string* reason = stateExclusion(s)) {
                row.exclusions.push_back({m_state->entry, "[" + s.name + "]", *reason});
                continue;
            }
        }
        for (const HandleState<C>& s : states) {
            if (s.kind == StateKind::Excluded || stateExclusion(s) != nullptr) continue;
            const bool isPrimary = live != nullptr && s.name == live->name;
            row.cases.push_back({m_state->entry + " [" + s.name + "]",
                                 [st = m_state, s, isPrimary] { return st->run(s, nullptr, isPrimary); }});
        }
        if (live != nullptr && std::tuple_size_v<Args> != 0) {
            // The edges of the arguments come from a valid call's values.
            World world;
            C* receiver = live->make(world);
            const Args valid = m_state->valid(world, receiver);
            addEdgeCases(row, *live, valid, std::make_index_sequence<std::tuple_size_v<Args>>{});
        }
        return row;
    }

private:
    struct Rule {
        std::size_t argument;
        std::string edge;
        std::string reason;
    };

    struct State {
        P pointer{};
        std::string entry;
        Valid valid;
        Expect expect;
        std::function<void(World&, C*, Args&, const Returned&)> release;
        Returned nullValue{};
        Returned noStorageValue{};
        std::string noNullCheck;
        std::string primary;
        std::vector<KELDOR_Retcode> allowed;
        std::vector<Rule> excluded, bounded, skippedStates;

        Returned call(C* receiver, Args& args) const {
            return std::apply(
                [&](auto&... a) -> Returned {
                    if constexpr (std::is_void_v<R> || std::is_reference_v<R>) {
                        (receiver->*pointer)(a...);
                        return NoResult{};
                    } else {
                        return (receiver->*pointer)(a...);
                    }
                },
                args);
        }

        std::string run(const HandleState<C>& state, const std::function<void(Args&)>* change, bool isPrimary) const {
            World world;
            C* receiver = state.make(world);
            if (state.kind != StateKind::Null && receiver == nullptr) return "the state " + state.name + " could not be made";
            if (!valid) return "the row gives no valid call";
            Args args = valid(world, receiver);
            if (change != nullptr) (*change)(args);
            KELDOR_ConnectionItem* errors = state.errors ? state.errors(world, receiver) : nullptr;
            if (errors != nullptr && state.kind == StateKind::Live) errors->clearError();
            const Returned result = call(receiver, args);
            if (release) release(world, receiver, args, result);
            // The primary state's calls are judged as the live handle's.
            const StateKind kind = isPrimary ? StateKind::Live : state.kind == StateKind::Live ? StateKind::Other : state.kind;
            switch (kind) {
            case StateKind::Null:
                return shown(result) == shown(nullValue) ? "" : "a null handle gave " + shown(result) + ", not " + shown(nullValue);
            case StateKind::NoStorage:
                // A result or row set handle over no object answers as a null one.
                if (state.answersAsNull) {
                    const Returned expected = std::is_same_v<Returned, KELDOR_Retcode> ? nullValue : noStorageValue;
                    return shown(result) == shown(expected) ? "" : "a handle over no object gave " + shown(result) + ", not " + shown(expected);
                }
                if constexpr (std::is_same_v<Returned, KELDOR_Retcode>) {
                    if (result != noStorageValue) return "a handle without storage gave " + shown(result);
                    if (result == KELDOR_NOT_OK && errors != nullptr && errors->error().getErrorCode() != -10760)
                        return "a handle without storage reported " + std::to_string(errors->error().getErrorCode());
                    return "";
                } else {
                    return shown(result) == shown(noStorageValue) ? "" : "a handle without storage gave " + shown(result);
                }
            case StateKind::Live:
                if (change == nullptr && expect) return expect(world, receiver, args, result);
                // The valid call on the live handle succeeds.
                if constexpr (std::is_same_v<Returned, KELDOR_Retcode>) {
                    if (change == nullptr && !isSuccessCode(result) &&
                        std::find(allowed.begin(), allowed.end(), result) == allowed.end())
                        return "the valid call gave " + shown(result) +
                               (errors != nullptr ? std::string(": ") + errors->error().getErrorText() : std::string());
                }
                [[fallthrough]];
            case StateKind::Other:
                if constexpr (std::is_same_v<Returned, KELDOR_Retcode>) {
                    // Outside the live state a handle may be no longer valid.
                    if (kind == StateKind::Other && result == KELDOR_INVALID_OBJECT) return "";
                    return documentedOutcome(result, errors, allowed);
                }
                return "";
            case StateKind::GivenUp:
                // Never the answer of the object now in its place: the
                // documented refusal, or what a handle without object reads.
                if constexpr (std::is_same_v<Returned, KELDOR_Retcode>) {
                    if (isSuccessCode(result)) return "a handle given up gave " + shown(result) + ", as a live one";
                    if (result == KELDOR_INVALID_OBJECT) return "";
                    return documentedOutcome(result, errors, allowed);
                } else {
                    return shown(result) == shown(nullValue)
                               ? ""
                               : "a handle given up gave " + shown(result) + ", not " + shown(nullValue);
                }
            case StateKind::Excluded:
                return "";
            }
            return "";
        }
    };

    const std::string* stateExclusion(const HandleState<C>& s) const {
        for (const Rule& rule : m_state->skippedStates)
            if (rule.edge == s.name) return &rule.reason;
        // A method that tests nothing of its handle cannot refuse one whose
        // object is gone either.
        if ((s.kind == StateKind::Null || s.kind == StateKind::GivenUp) && !m_state->noNullCheck.empty())
            return &m_state->noNullCheck;
        return nullptr;
    }

    template <std::size_t... I>
    void addEdgeCases(Row& row, const HandleState<C>& live, const Args& valid, std::index_sequence<I...>) const {
        (addEdgeCasesOf<I>(row, live, std::get<I>(valid)), ...);
    }

    template <std::size_t I>
    void addEdgeCasesOf(Row& row, const HandleState<C>& live, std::tuple_element_t<I, Args> valid) const {
        using T = std::tuple_element_t<I, Args>;
        if constexpr (std::is_reference_v<T>) {
            (void)row, (void)live, (void)valid;  // a reference has no edge of its type
        } else {
            for (const Edge<T>& edge : edgesOf<T>(valid)) {
                const std::string what = "#" + std::to_string(I) + "=" + edge.name;
                if (const std::string* reason = edgeExclusion(I, edge, valid)) {
                    row.exclusions.push_back({m_state->entry, what, *reason});
                    continue;
                }
                const T value = edge.value;
                row.cases.push_back({m_state->entry + " " + what, [st = m_state, live, value] {
                                         const std::function<void(Args&)> change = [value](Args& a) { std::get<I>(a) = value; };
                                         return st->run(live, &change, true);
                                     }});
            }
        }
    }

    template <class T>
    const std::string* edgeExclusion(std::size_t i, const Edge<T>& edge, T valid) const {
        for (const Rule& rule : m_state->excluded)
            if (rule.argument == i && rule.edge == edge.name) return &rule.reason;
        for (const Rule& rule : m_state->bounded)
            if (rule.argument == i && pastTheBuffer(edge.value, valid)) return &rule.reason;
        return nullptr;
    }

    std::shared_ptr<State> m_state;
};

template <class P>
Method(P, std::string) -> Method<P>;

// Picks one of a method's overloads by its parameter types:
// overload<const char*>(&KELDOR_Statement::execute); overload<>(...) picks
// the one without parameters.
template <class... A>
struct Overload {
    template <class R, class C>
    constexpr auto operator()(R (C::*pointer)(A...)) const {
        return pointer;
    }
    template <class R, class C>
    constexpr auto operator()(R (C::*pointer)(A...) const) const {
        return pointer;
    }
};
template <class... A>
inline constexpr Overload<A...> overload{};

}  // namespace keldor::exports
