// One entry point's row of an argument sweep, made from its parameter
// types: the valid call, the valid call with each handle in each of its
// states, and the valid call with each argument (and each field a caller
// fills in a call block) at each edge of its type (SweepEdges.hpp). A
// fixture, made afresh for every case, provides the valid values: by type
// through `T valid(std::type_identity<T>)`, or the row's own valid(); and
// the edges of its own types through `std::vector<Edge<T>> edges(const T&)`.
// The row's call makes the call and judges the outcome against the
// interface's documentation; it learns which variant it made.
//
//   entry<StoreFixture>("VOLA_KastelfsGetRecord", &VOLA_KastelfsGetRecord,
//                       [](StoreFixture& f, auto& args, const Variant& v) {
//                           std::apply(VOLA_KastelfsGetRecord, args);
//                           return f.judge(std::get<0>(args), v);
//                       })
//       .field<0>("key", &VOLA_KastelfsGetRecordAPI::key)
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/SweepEdges.hpp"
#include "tests/support/SweepRows.hpp"

namespace keldor::test::sweep {

// Which call a case makes.
struct Variant {
    std::string state;  // a handle state, or ""
    std::string knob;   // "#2" (an argument) or "#0.key" (a field), or ""
    std::string edge;   // the knob's edge
    bool isValidCall() const { return state.empty() && knob.empty(); }
    std::string text() const {
        if (!state.empty()) return "[" + state + "]";
        if (!knob.empty()) return knob + "=" + edge;
        return "valid";
    }
};

// A parameter whose type cannot be copied (an error object the call fills
// in) is held through a pointer, and given to the entry point as the
// reference it takes.
template <class T>
struct Held {
    std::shared_ptr<T> value;
    operator T&() const { return *value; }
};
template <class T>
using Stored = std::conditional_t<std::is_copy_constructible_v<T>, T, Held<T>>;

// A fixture that gives valid values, or edges, of type T.
template <class Fixture, class T>
concept GivesValid = requires(Fixture& f) {
    { f.valid(std::type_identity<T>{}) } -> std::same_as<T>;
};
template <class Fixture, class T>
concept GivesEdges = requires(Fixture& f, const T& value) {
    { f.edges(value) } -> std::same_as<std::vector<Edge<T>>>;
};

// The edges of a value: the fixture's own for its types, else those of the
// type's kind; none for a type the sweep knows nothing of.
template <class T, class Fixture>
std::vector<Edge<T>> edgesFor(Fixture& fixture, const T& valid) {
    if constexpr (GivesEdges<Fixture, T>)
        return fixture.edges(valid);
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
        return edgesOf<T>(valid);
    else
        return {};
}

template <class Fixture, class... A>
class Entry {
public:
    using Args = std::tuple<Stored<std::remove_cvref_t<A>>...>;
    using Valid = std::function<Args(Fixture&)>;
    // Makes the call and says what was wrong with its outcome ("" if nothing).
    using Call = std::function<std::string(Fixture&, Args&, const Variant&)>;
    using Change = std::function<void(Fixture&, Args&)>;

    Entry(std::string entry, Call call) : m(std::make_shared<State>()) {
        m->entry = std::move(entry);
        m->call = std::move(call);
        if constexpr ((GivesValid<Fixture, Stored<std::remove_cvref_t<A>>> && ...))
            m->valid = [](Fixture& f) { return Args{f.valid(std::type_identity<Stored<std::remove_cvref_t<A>>>{})...}; };
        addArgumentKnobs(std::index_sequence_for<A...>{});
    }

    Entry& valid(Valid valid) {
        m->valid = std::move(valid);
        return *this;
    }
    // A state of a handle among the arguments, made from the valid call's
    // arguments ("never opened", "closed", "parent closed").
    Entry& state(std::string name, Change make) {
        m->states.push_back({std::move(name), std::move(make)});
        return *this;
    }
    // A field of the call block that argument I points to, swept like an
    // argument ("#0.key").
    template <std::size_t I, class S, class T>
    Entry& field(const std::string& name, T S::*member) {
        static_assert(std::is_same_v<std::tuple_element_t<I, Args>, S*>, "argument I points to the block");
        return knob<T>("#" + std::to_string(I) + "." + name, [member](Args& a) -> T& { return std::get<I>(a)->*member; });
    }
    // Any value the call reads that the valid call's arguments reach (a
    // field of a block's part), swept like an argument.
    template <class T>
    Entry& knob(std::string label, std::function<T&(Args&)> access) {
        m->knobs.push_back({std::move(label),
                            [access](Fixture& f, Args& a) { return namesOf<T>(f, access(a)); },
                            [access](Fixture& f, Args& a, const std::string& edge) {
                                return setEdge<T>(f, access(a), edge);
                            }});
        return *this;
    }
    // Leaves out one edge of a knob ("" for every edge), for a reason the
    // documentation gives (a contract that makes the value undefined).
    Entry& exclude(std::string knob, std::string edge, std::string reason) {
        m->rules.push_back({std::move(knob), std::move(edge), std::move(reason), false});
        return *this;
    }
    // The knob sizes a buffer of the caller's: values past the valid one
    // plus one lie beyond it.
    Entry& bounds(std::string knob, std::string reason) {
        m->rules.push_back({std::move(knob), "", std::move(reason), true});
        return *this;
    }
    // The entry point is not called at all.
    Entry& notCalled(std::string reason) {
        m->notCalled = std::move(reason);
        return *this;
    }
    // One of several overloads with the entry point's key: the label names
    // this one's cases apart from the others'.
    Entry& overload(std::string label) {
        m->overload = std::move(label);
        return *this;
    }
    // Every case takes seconds (left to the complete run), or changes the
    // whole process (runs in a process of its own).
    Entry& slow() {
        m->slow = true;
        return *this;
    }
    Entry& ownProcess() {
        m->ownProcess = true;
        return *this;
    }

    operator Row() const { return row(); }

    Row row() const {
        Row row{m->entry, {}, {}};
        if (!m->notCalled.empty()) {
            row.exclusions.push_back({m->entry + (m->overload.empty() ? "" : " " + labelled("")), "", m->notCalled});
            return row;
        }
        addCase(row, Variant{});
        for (const NamedChange& s : m->states) addCase(row, Variant{s.name, "", ""});
        if (m->knobs.empty() || !m->valid) return row;
        // The edges' names come from one valid call's values.
        Fixture fixture;
        Args args = m->valid(fixture);
        for (const Knob& knob : m->knobs) {
            for (const auto& [edge, pastTheBuffer] : knob.edges(fixture, args)) {
                const Variant variant{"", knob.label, edge};
                if (const std::string* reason = exclusionOf(knob.label, edge, pastTheBuffer)) {
                    row.exclusions.push_back({m->entry, labelled(variant.text()), *reason});
                    continue;
                }
                addCase(row, variant);
            }
        }
        return row;
    }

private:
    struct NamedChange {
        std::string name;
        Change make;
    };
    struct EdgeName {
        std::string name;
        bool pastTheBuffer;
    };
    struct Knob {
        std::string label;
        std::function<std::vector<EdgeName>(Fixture&, Args&)> edges;
        std::function<bool(Fixture&, Args&, const std::string&)> set;
    };
    struct Rule {
        std::string knob;
        std::string edge;
        std::string reason;
        bool bounds;
    };
    struct State {
        std::string entry;
        Call call;
        Valid valid;
        std::vector<NamedChange> states;
        std::vector<Knob> knobs;
        std::vector<Rule> rules;
        std::string notCalled;
        std::string overload;
        bool slow = false;
        bool ownProcess = false;
    };

    template <class T>
    static std::vector<EdgeName> namesOf(Fixture& f, const T& valid) {
        std::vector<EdgeName> names;
        for (const Edge<T>& e : edgesFor<T>(f, valid)) names.push_back({e.name, pastTheBuffer(e.value, valid)});
        return names;
    }
    template <class T>
    static bool setEdge(Fixture& f, T& target, const std::string& edge) {
        for (Edge<T>& e : edgesFor<T>(f, target))
            if (e.name == edge) {
                target = std::move(e.value);
                return true;
            }
        return false;
    }

    template <std::size_t... I>
    void addArgumentKnobs(std::index_sequence<I...>) {
        (m->knobs.push_back({"#" + std::to_string(I),
                             [](Fixture& f, Args& a) { return namesOf<std::tuple_element_t<I, Args>>(f, std::get<I>(a)); },
                             [](Fixture& f, Args& a, const std::string& edge) {
                                 return setEdge<std::tuple_element_t<I, Args>>(f, std::get<I>(a), edge);
                             }}),
         ...);
    }

    const std::string* exclusionOf(const std::string& knob, const std::string& edge, bool pastTheBuffer) const {
        for (const Rule& rule : m->rules)
            if (rule.knob == knob && (rule.bounds ? pastTheBuffer : rule.edge.empty() || rule.edge == edge))
                return &rule.reason;
        return nullptr;
    }

    // A case's or exclusion's text, with the overload's label first.
    std::string labelled(const std::string& text) const {
        if (m->overload.empty()) return text;
        return "(" + m->overload + ")" + (text.empty() ? "" : " " + text);
    }

    void addCase(Row& row, const Variant& variant) const {
        row.cases.push_back({m->entry + " " + labelled(variant.text()),
                             [st = m, variant]() -> std::string {
                                 if (!st->valid) return "the row gives no valid call";
                                 Fixture fixture;
                                 Args args = st->valid(fixture);
                                 for (const NamedChange& s : st->states)
                                     if (s.name == variant.state) s.make(fixture, args);
                                 for (const Knob& knob : st->knobs)
                                     if (knob.label == variant.knob && !knob.set(fixture, args, variant.edge))
                                         return "the edge " + variant.edge + " could not be made";
                                 return st->call(fixture, args, variant);
                             },
                             m->slow, m->ownProcess});
    }

    std::shared_ptr<State> m;
};

// The row of a function or method: its key from the qualified name and the
// number of parameters, its arguments of the parameters' types. The call
// makes the call (std::apply over the arguments, on a receiver of the
// fixture's) and judges it.
template <class Fixture, class R, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (*)(A...), typename Entry<Fixture, A...>::Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}
template <class Fixture, class R, class C, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (C::*)(A...), typename Entry<Fixture, A...>::Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}
template <class Fixture, class R, class C, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (C::*)(A...) const,
                           typename Entry<Fixture, A...>::Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}

}  // namespace keldor::test::sweep
