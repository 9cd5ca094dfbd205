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
//   outcome; so is each field a caller fills in a record the method takes
//   by reference or, where the row names it (pointsTo), through an untyped
//   pointer (RecordFields.hpp).
//
// A documented outcome is a success code, or a failure whose error (on the
// item the state names) is an error the library documents; a failure
// without an error, an undocumented error, a crash or a sanitizer report
// fails the case.
//
//   Method(&KELDOR_Statement::getMaxRows, "getMaxRows").nullGives(0u)
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tests/support/SweepEdges.hpp"
#include "tests/exports/CallTrace.hpp"
#include "tests/exports/HandleStates.hpp"
#include "tests/exports/HandleWorld.hpp"
#include "tests/exports/Row.hpp"
#include "tests/exports/SweptArguments.hpp"

namespace keldor::exports {

using keldor::test::Edge;
using keldor::test::edgesOf;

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

// A result as the call trace's return record writes it: a result code by
// its name, a flag as "true" or "false", a number in decimal; none for a
// method without result and for a pointer, which the library's operation
// returns as an object of its own that only some operations trace.
template <class R>
std::optional<std::string> tracedResult(const R& value) {
    if constexpr (std::is_same_v<R, NoResult>)
        return std::nullopt;
    else if constexpr (std::is_same_v<R, KELDOR_Retcode>)
        return tracedRetcode(value);
    else if constexpr (std::is_pointer_v<R>)
        return std::nullopt;
    else
        return shown(value);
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

// How a method's row judges a call in a receiver state, with what the row
// states: nothing of it depends on the method's type or class, so it is
// compiled once, out of line (Method.cpp), rather than for each method in
// every row file, for compile time.
class MethodRules {
public:
    std::string entry;
    std::size_t arity = 0;
    // The method returns a result code.
    bool returnsCode = false;
    // The documented results of a null handle and of one without storage,
    // as text.
    std::string nullShown;
    std::string noStorageShown;
    std::string noNullCheck;
    std::string primary;
    std::vector<KELDOR_Retcode> allowed;
    EdgeRules rules;
    // The untyped pointer arguments that point to a record of a table,
    // whose fields are swept as those of a record taken by reference.
    std::vector<std::pair<std::size_t, const RecordTable*>> pointees;
    // A second state whose valid call is its own, with the arguments'
    // edges swept there too, and the records its untyped pointers point to
    // (a method that takes another record in another state).
    std::string secondary;
    std::vector<std::pair<std::size_t, const RecordTable*>> secondaryPointees;
    // The receiver states left out, each with its reason.
    std::vector<std::pair<std::string, std::string>> skippedStates;
    // Why a method of a traced class writes no call trace of its own.
    std::string notTraced;
    // The receiver state whose valid call reaches the traced operation,
    // where the primary state's handle answers before it.
    std::string tracedState;
    // The argument records its call trace holds.
    std::vector<std::string> tracedArguments;

protected:
    // A call of the method, with its outcome.
    struct Outcome {
        std::string shown;
        // The result, for a method that returns a result code.
        KELDOR_Retcode code{};
        KELDOR_ConnectionItem* errors = nullptr;
        // The row's expectation of the valid call on the live receiver.
        std::optional<std::string> judged;
        // The result as the call trace writes it (tracedResult).
        std::optional<std::string> traced;
    };

    // Why the row leaves out the receiver state, or null.
    const std::string* stateExclusion(const std::string& name, StateKind kind) const;
    // "" when the call's outcome is the documented one for a receiver judged
    // as `kind`, else what is wrong; `swept` for a call with an argument at
    // an edge.
    std::string judge(StateKind kind, bool answersAsNull, bool swept, const Outcome& outcome) const;
};

// The cases of a method's row in its class's receiver states; compiled once
// per class in Method.cpp. Method<P> below adds the typed call.
template <class C>
class MethodCore : public MethodRules, public std::enable_shared_from_this<MethodCore<C>> {
public:
    virtual ~MethodCore() = default;

    Row row() const;

protected:
    virtual bool givesValidCall() const = 0;
    // Calls the method on the receiver with the valid arguments made in the
    // world, the swept one set by `change` (none for the valid call); the
    // row's expectation judges it where `expected`.
    virtual Outcome call(World& world, C* receiver, const HandleState<C>& state, const Change* change, bool expected) const = 0;
    // The edges of the valid call's arguments in the state (the primary
    // one's, or the secondary state's own).
    virtual ArgumentEdges validEdges(World& world, C* receiver, const std::string& state) const = 0;

    // The item whose error reports the call's failure in this state, its
    // error cleared on the live handle; the call takes it after making its
    // arguments.
    KELDOR_ConnectionItem* errorsOf(World& world, C* receiver, const HandleState<C>& state) const;

private:
    std::string run(const HandleState<C>& state, const Change* change, bool isPrimary) const;
    // The valid call in `state` with the call trace on, judged by its
    // records (CallTrace.hpp); the argument records are those of the
    // primary state's operation.
    std::string runTraced(const HandleState<C>& state, bool isPrimary) const;
    // The valid call's SQL trace, judged by judgeSqlTraceAddresses.
    std::string runSqlTraced(const HandleState<C>& state) const;
    void addCallTraceCases(Row& row, const std::vector<HandleState<C>>& states, const HandleState<C>* live) const;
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
    using Release = std::function<void(World&, C*, Args&, const Returned&)>;

    // The method `name` of the class, reached through pointer.
    Method(P pointer, std::string name) : m_state(new State), m_owner(static_cast<MethodCore<C>*>(m_state)) {
        m_state->pointer = pointer;
        m_state->entry = demangledName(typeid(C)) + "::" + name + parameterListOf(typeid(P));
        m_state->arity = std::tuple_size_v<Args>;
        m_state->returnsCode = std::is_same_v<Returned, KELDOR_Retcode>;
        if constexpr (std::tuple_size_v<Args> == 0) m_state->valid = [](World&, C*) { return Args{}; };
        Returned nullValue{};
        if constexpr (!std::is_void_v<R> && !std::is_reference_v<R>) nullValue = nullValueOf<R>();
        m_state->nullShown = shown(nullValue);
        m_state->noStorageShown = m_state->nullShown;
        if constexpr (noStorageIsNotOk) m_state->noStorageShown = shown(KELDOR_NOT_OK);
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
        m_state->nullShown = shown(value);
        if constexpr (!noStorageIsNotOk) m_state->noStorageShown = shown(value);
        return *this;
    }
    // The documented result of a handle without storage or object.
    Method& noStorageGives(Returned value) {
        m_state->noStorageShown = shown(value);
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
        m_state->rules.exclude(keldor::test::sweep::argumentLabel(i), "null", std::move(reason));
        return *this;
    }
    Method& bounds(std::size_t i, std::string reason) {
        m_state->rules.bound(keldor::test::sweep::argumentLabel(i), std::move(reason));
        return *this;
    }
    Method& skip(std::size_t i, std::string edge, std::string reason) {
        m_state->rules.exclude(keldor::test::sweep::argumentLabel(i), std::move(edge), std::move(reason));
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
    Method& release(Release release) {
        m_state->release = std::move(release);
        return *this;
    }
    // Argument i, an untyped pointer, points to a record R: its fields are
    // swept too.
    template <class R>
    Method& pointsTo(std::size_t i) {
        m_state->pointees.emplace_back(i, recordTableOf(typeid(R)));
        return *this;
    }
    // The method writes no call trace of its own, for `reason` (the
    // library's operation is documented as untraced, or the handle answers
    // without reaching it).
    Method& notTraced(std::string reason) {
        m_state->notTraced = std::move(reason);
        return *this;
    }
    // The call trace is that of the valid call in the receiver state
    // `name`: the primary state's handle answers before the traced
    // operation (a LOB read from a result refuses a write).
    Method& tracedIn(std::string name) {
        m_state->tracedState = std::move(name);
        return *this;
    }
    // Argument records "name=value" that the call trace of the valid call
    // holds in the primary state (the operation another state reaches, as
    // the connection's for a LOB kept alive, may trace other arguments).
    Method& tracesArguments(std::vector<std::string> names) {
        m_state->tracedArguments = std::move(names);
        return *this;
    }
    // In the state `name` the valid call is `valid` there, argument i (an
    // untyped pointer) points to a record R, and the arguments' edges are
    // swept there too.
    template <class R>
    Method& alsoSweptIn(std::string name, Valid valid, std::size_t i) {
        m_state->secondary = std::move(name);
        m_state->secondaryValid = std::move(valid);
        m_state->secondaryPointees.emplace_back(i, recordTableOf(typeid(R)));
        return *this;
    }
    // Leaves out the receiver state `name`.
    Method& skipState(std::string name, std::string reason) {
        m_state->skippedStates.emplace_back(std::move(name), std::move(reason));
        return *this;
    }

    operator Row() const { return row(); }

    Row row() const { return m_state->row(); }

private:
    // An item handle without storage reports KELDOR_NOT_OK (with the
    // out-of-memory error); other handles give their null value.
    static constexpr bool noStorageIsNotOk =
        std::is_same_v<Returned, KELDOR_Retcode> && std::is_base_of_v<KELDOR_ConnectionItem, C>;

    struct State final : MethodCore<C> {
        using Outcome = typename MethodCore<C>::Outcome;

        P pointer{};
        Valid valid;
        Valid secondaryValid;
        Expect expect;
        Release release;

        bool givesValidCall() const override { return static_cast<bool>(valid); }

        const Valid& validIn(const std::string& state) const {
            return !this->secondary.empty() && state == this->secondary ? secondaryValid : valid;
        }

        Outcome call(World& world, C* receiver, const HandleState<C>& state, const Change* change, bool expected) const override {
            Args args = validIn(state.name)(world, receiver);
            if (change != nullptr) applyChange(args, *change);
            world.guardTableArea();
            Outcome outcome;
            outcome.errors = this->errorsOf(world, receiver, state);
            const auto method = [&](auto&... a) -> Returned {
                if constexpr (std::is_void_v<R> || std::is_reference_v<R>) {
                    (receiver->*pointer)(a...);
                    return NoResult{};
                } else {
                    return (receiver->*pointer)(a...);
                }
            };
            const Returned result = callWith<Returned>(method, args, std::make_index_sequence<std::tuple_size_v<Args>>{});
            if (release) release(world, receiver, args, result);
            if (expected && expect) outcome.judged = expect(world, receiver, args, result);
            outcome.shown = shown(result);
            outcome.traced = tracedResult(result);
            if constexpr (std::is_same_v<Returned, KELDOR_Retcode>) outcome.code = result;
            return outcome;
        }

        ArgumentEdges validEdges(World& world, C* receiver, const std::string& state) const override {
            const Args args = validIn(state)(world, receiver);
            ArgumentEdges edges = edgesOfArguments(args);
            const bool secondary = !this->secondary.empty() && state == this->secondary;
            for (const auto& [argument, table] : secondary ? this->secondaryPointees : this->pointees)
                if (const void* record = pointerArgument(args, argument); record != nullptr && table != nullptr)
                    addRecordEdges(edges[argument], argument, *table, static_cast<const unsigned char*>(record));
            return edges;
        }
    };

    // The state is owned as its core: one shared_ptr type for every
    // signature, where make_shared<State> would instantiate its own.
    State* m_state;
    std::shared_ptr<MethodCore<C>> m_owner;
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
