// A row of the sweep for one exported C routine. The row states one valid
// call (the arguments, built in a Scene) and the routine's contract, as a
// model that computes what the call must do (a peer from the C library where
// there is one, else the documented rule written out plainly) or as a check
// of the outcome. The sweep then makes the cases from the routine's declared
// type: the valid call, and each argument in turn at every edge of its type
// (tests/support/SweepEdges.hpp). Each case runs the routine on one scene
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

namespace keldor::exports {

using keldor::test::Edge;
using keldor::test::edgesOf;
using keldor::test::pastTheBuffer;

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
    explicit Routine(std::string entry, std::function<R(A...)> callee = {})
        : m_state(std::make_shared<State>()) {
        m_state->entry = std::move(entry);
        if (callee) {
            m_state->callee = std::move(callee);
        } else {
            auto* address = exported<R(A...)>(m_state->entry.c_str());
            m_state->callee = [address](A... a) { return address(a...); };
        }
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
        m_state->excluded.push_back({i, "null", std::move(reason)});
        return *this;
    }
    // Argument i sizes a buffer of the call: values past the valid one plus
    // one (the buffer's end) run beyond it, which the contract leaves to the
    // caller.
    Routine& bounds(std::size_t i, std::string reason) {
        m_state->bounded.push_back({i, "", std::move(reason)});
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
    // Leaves out the case of argument i at one edge.
    Routine& skip(std::size_t i, std::string edge, std::string reason) {
        m_state->excluded.push_back({i, std::move(edge), std::move(reason)});
        return *this;
    }

    operator Row() const { return row(); }

    Row row() const {
        Row row{m_state->entry, {}, {}};
        row.cases.push_back({m_state->entry + " valid", [s = m_state] { return s->run(nullptr); }});
        Scene probe;
        const Args valid = m_state->setup(probe);
        addEdgeCases(row, valid, std::index_sequence_for<A...>{});
        for (SweepCase& c : row.cases) {
            c.slow = m_state->slow;
            c.ownProcess = m_state->ownProcess;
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
        std::string entry;
        std::function<R(A...)> callee;
        Setup setup;
        Model model;
        Check check;
        bool compareErrno = false;
        bool slow = false;
        bool ownProcess = false;
        std::vector<Rule> excluded;
        std::vector<Rule> bounded;

        // Runs one case: `change` sets the swept argument in a fresh set of
        // valid arguments (none for the valid call).
        std::string run(const std::function<void(Args&)>* change) const {
            Scene scene;
            Args args = setup(scene);
            if (change) (*change)(args);
            errno = 0;
            const Returned result = call(callee, args);
            const int error = errno;
            if (check) return check(scene, args, result);
            Scene expectedScene;
            Args expectedArgs = setup(expectedScene);
            if (change) (*change)(expectedArgs);
            errno = 0;
            const Returned expected = call(model, expectedArgs);
            const int expectedError = errno;
            std::string problem;
            if (render(result, scene) != render(expected, expectedScene))
                problem += "result " + render(result, scene) + ", expected " + render(expected, expectedScene) + "; ";
            if (compareErrno && error != expectedError)
                problem += "errno " + errnoName(error) + ", expected " + errnoName(expectedError) + "; ";
            problem += memoryDifference(scene, expectedScene);
            return problem;
        }
    };

    template <class Callee>
    static Returned call(const Callee& callee, Args& args) {
        if constexpr (std::is_void_v<R>) {
            std::apply(callee, args);
            return Nothing{};
        } else {
            return std::apply(callee, args);
        }
    }

    template <std::size_t... I>
    void addEdgeCases(Row& row, const Args& valid, std::index_sequence<I...>) const {
        (addEdgeCasesOf<I>(row, std::get<I>(valid)), ...);
    }

    template <std::size_t I>
    void addEdgeCasesOf(Row& row, std::tuple_element_t<I, Args> valid) const {
        using T = std::tuple_element_t<I, Args>;
        for (const Edge<T>& edge : edgesOf<T>(valid)) {
            const std::string name = m_state->entry + " #" + std::to_string(I) + "=" + edge.name;
            if (const std::string* reason = exclusionOf(I, edge, valid)) {
                row.exclusions.push_back({m_state->entry, "#" + std::to_string(I) + "=" + edge.name, *reason});
                continue;
            }
            const T value = edge.value;
            row.cases.push_back({name, [s = m_state, value] {
                                     const std::function<void(Args&)> change = [value](Args& a) {
                                         std::get<I>(a) = value;
                                     };
                                     return s->run(&change);
                                 }});
        }
    }

    template <class T>
    const std::string* exclusionOf(std::size_t i, const Edge<T>& edge, T valid) const {
        for (const Rule& rule : m_state->excluded)
            if (rule.argument == i && rule.edge == edge.name) return &rule.reason;
        for (const Rule& rule : m_state->bounded)
            if (rule.argument == i && pastTheBuffer(edge.value, valid)) return &rule.reason;
        return nullptr;
    }

    std::shared_ptr<State> m_state;
};

// The C library's routines, whose C++ declarations are noexcept.
template <class R, class... A>
class Routine<R(A...) noexcept> : public Routine<R(A...)> {
public:
    using Routine<R(A...)>::Routine;
};

}  // namespace keldor::exports
