// A row of the sweep for one exported C routine. The row states one valid
// call (the arguments, built in a Scene) and the routine's contract, as a
// model that computes what the call must do (a peer from the C library where
// there is one, else the documented rule written out plainly) or as a check
// of the outcome. The sweep then makes the cases from the routine's declared
// type: the valid call, and each argument in turn at every edge of its type
// (tests/support/SweepEdges.hpp), and each named state the row adds
// (state()). Each case runs the routine on one scene
// and the model on a second one built alike, and compares the results, the
// memory of the two scenes and, where the contract sets it, errno.
//
//   Routine<decltype(strnlenU16)>("strnlenU16")
//       .valid([](Scene& s) { return std::tuple{s.units(u"abc"), size_t{3}}; })
//       .model([](const CHAR_T* s, size_t n) { ... })
//       .nullUndefined(0, "as for the C library's strnlen");
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/SweepEdges.hpp"
#include "tests/exports/Library.hpp"
#include "tests/exports/Row.hpp"
#include "tests/exports/Scene.hpp"
#include "tests/exports/SweptArguments.hpp"

namespace keldor::exports {

using keldor::test::Edge;
using keldor::test::edgesOf;

// An errno value by its name (ENOMEM, ERANGE, ...), as the sweeps' shortage
// texts know it; the number where it has none.
inline std::string errnoName(int error) {
    if (error == 0) return "0";
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// A routine's result as text, pointers by where they point in the scene.
template <class R>
std::string render(const R& value, const Scene& scene) {
    if constexpr (std::is_pointer_v<R>) {
        return scene.where(reinterpret_cast<const void*>(value));
    } else if constexpr (std::is_same_v<R, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<R>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<R>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        (void)value;
        (void)scene;
        return "(value)";
    }
}

// What a routine without result returns, for the rows' checks.
struct Nothing {};

// What a routine's row does that its type does not change: the cases it
// makes and how a case judges its call. It is compiled once, out of line
// (Routine.cpp), rather than for each signature in every row file, for
// compile time; Routine<R(A...)> below adds the typed calls.
class RoutineCore : public std::enable_shared_from_this<RoutineCore> {
public:
    virtual ~RoutineCore() = default;

    Row row() const;

    std::string entry;
    bool compareErrno = false;
    bool slow = false;
    bool ownProcess = false;
    EdgeRules rules;
    // The names of the row's states (Routine::state), in order.
    std::vector<std::string> states;

protected:
    // A call, of the routine or its model, with its outcome as text.
    struct Outcome {
        std::string result;
        int error = 0;
        // The row's check of the routine's call, where it has one.
        std::optional<std::string> judged;
    };

    // Calls the routine (or the model) with the valid arguments made in the
    // scene, the swept one set by `change` (none for the valid call), or
    // changed by the row's state number `state` (-1 for none).
    virtual Outcome call(Scene& scene, const Change* change, int state, bool model) const = 0;
    // The edges of the valid call's arguments.
    virtual ArgumentEdges validEdges(Scene& probe) const = 0;

private:
    // Runs one case: the routine on one scene, the model on a second one
    // built alike, and compares the results and the scenes.
    std::string run(const Change* change, int state) const;
};

template <class F>
class Routine;

template <class R, class... A>
class Routine<R(A...)> {
public:
    using Args = std::tuple<A...>;
    using Returned = std::conditional_t<std::is_void_v<R>, Nothing, R>;
    // Makes the valid call's arguments in the scene.
    using Setup = std::function<Args(Scene&)>;
    // What the routine must do, on the model's scene.
    using Model = std::function<R(A...)>;
    // Judges a call by its outcome: "" or what is wrong.
    using Check = std::function<std::string(Scene&, Args&, const Returned&)>;

    // The routine exported under `entry`; callee, when given, reaches it (for
    // routines whose own type the sweep cannot call, such as those taking a
    // va_list).
    explicit Routine(std::string entry, Model callee = {}) : m_state(new State), m_owner(static_cast<RoutineCore*>(m_state)) {
        m_state->entry = std::move(entry);
        if (callee)
            m_state->callee = std::move(callee);
        else
            m_state->callee = exported<R(A...)>(m_state->entry.c_str());
    }

    Routine& valid(Setup setup) {
        m_state->setup = std::move(setup);
        return *this;
    }
    Routine& model(Model model) {
        m_state->model = std::move(model);
        return *this;
    }
    Routine& check(Check check) {
        m_state->check = std::move(check);
        return *this;
    }
    // errno after the call is part of the outcome.
    Routine& withErrno() {
        m_state->compareErrno = true;
        return *this;
    }
    // The contract leaves a null pointer in argument i undefined.
    Routine& nullUndefined(std::size_t i, std::string reason) {
        m_state->rules.exclude(keldor::test::sweep::argumentLabel(i), "null", std::move(reason));
        return *this;
    }
    // Argument i sizes a buffer of the call: values past the valid one plus
    // one (the buffer's end) run beyond it, which the contract leaves to the
    // caller.
    Routine& bounds(std::size_t i, std::string reason) {
        m_state->rules.bound(keldor::test::sweep::argumentLabel(i), std::move(reason));
        return *this;
    }
    // The routine takes seconds (a calibration): its cases run in the
    // complete run only.
    Routine& slow() {
        m_state->slow = true;
        return *this;
    }
    // The routine changes the whole process (it tears the runtimes down):
    // its cases run in a process of their own.
    Routine& ownProcess() {
        m_state->ownProcess = true;
        return *this;
    }
    // A case of its own: the valid arguments, made in the scene, then
    // changed by `apply` (a handle never opened, closed, stale or foreign),
    // named "<entry> [<name>]".
    Routine& state(std::string name, std::function<void(Scene&, Args&)> apply) {
        m_state->states.push_back(std::move(name));
        m_state->stateChanges.push_back(std::move(apply));
        return *this;
    }
    // Leaves out the case of argument i at one edge.
    Routine& skip(std::size_t i, std::string edge, std::string reason) {
        m_state->rules.exclude(keldor::test::sweep::argumentLabel(i), std::move(edge), std::move(reason));
        return *this;
    }

    operator Row() const { return row(); }

    Row row() const { return m_state->row(); }

private:
    struct State final : RoutineCore {
        Model callee;
        Setup setup;
        Model model;
        Check check;
        std::vector<std::function<void(Scene&, Args&)>> stateChanges;

        Outcome call(Scene& scene, const Change* change, int state, bool useModel) const override {
            Args args = setup(scene);
            if (change != nullptr) applyChange(args, *change);
            if (state >= 0) stateChanges[static_cast<std::size_t>(state)](scene, args);
            errno = 0;
            const Returned result = callWith<Returned>(useModel ? model : callee, args, std::index_sequence_for<A...>{});
            Outcome outcome;
            outcome.error = errno;
            if (!useModel && check)
                outcome.judged = check(scene, args, result);
            else
                outcome.result = render(result, scene);
            return outcome;
        }

        ArgumentEdges validEdges(Scene& probe) const override { return edgesOfArguments(setup(probe)); }
    };

    // The state is owned as its core: one shared_ptr type for every
    // signature, where make_shared<State> would instantiate its own.
    State* m_state;
    std::shared_ptr<RoutineCore> m_owner;
};

// The C library's routines, whose C++ declarations are noexcept.
template <class R, class... A>
class Routine<R(A...) noexcept> : public Routine<R(A...)> {
public:
    using Routine<R(A...)>::Routine;
};

}  // namespace keldor::exports
