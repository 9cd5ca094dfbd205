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
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/EdgeCases.hpp"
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
        if (!knob.empty()) return edgeCaseText(knob, edge);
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

// A type whose edges SweepEdges.hpp gives.
template <class T>
concept EdgesOfItsKind = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>;

// The edges of a value: the fixture's own for its types, else those of the
// type's kind; none for a type the sweep knows nothing of.
template <class T, class Fixture>
std::vector<Edge<T>> edgesFor(Fixture& fixture, const T& valid) {
    if constexpr (GivesEdges<Fixture, T>)
        return fixture.edges(valid);
    else if constexpr (EdgesOfItsKind<T>)
        return edgesOf<T>(valid);
    else
        return {};
}

// What a row is without its entry point's signature. Its cases and
// exclusions are built and run out of line (EntrySweep.cpp), compiled once
// for all signatures: instantiated for each signature, that machinery made
// the sweeps slow to compile. The fixture and the arguments pass through
// it as void*; each signature adds only how to make, reach and call them,
// each callable as a plain function over void* (a std::function would
// instantiate a class and its manager per callable).
namespace erased {

using Owned = std::unique_ptr<void, void (*)(void*)>;

template <class T>
void destroy(void* object) {
    delete static_cast<T*>(object);
}
template <class T>
Owned hold(T value) {
    return Owned(new T(std::move(value)), &destroy<T>);
}
template <class Fixture>
Owned makeFixture() {
    return Owned(new Fixture, &destroy<Fixture>);
}

// A callable of the row's held without its type (no object for a plain
// function): `invoke` calls it with the fixture and arguments cast back
// to their types.
template <class Signature>
struct Callable;
template <class R, class... P>
struct Callable<R(P...)> {
    Owned object{nullptr, nullptr};
    R (*invoke)(void* object, P...) = nullptr;
    explicit operator bool() const { return invoke != nullptr; }
    R operator()(P... p) const { return invoke(object.get(), p...); }
};

// A value the sweep sets to each of its edges: an argument, or a field
// the arguments reach. A value of a type without edges has no `edges`.
struct Knob {
    std::string label;
    Callable<void*(void* args)> locate;
    std::vector<ErasedEdge> (*edges)(void* fixture, const void* valid);
    bool (*set)(void* fixture, void* target, const std::string& edge);
};

struct NamedChange {
    std::string name;
    Callable<void(void* fixture, void* args)> make;
};

struct Core {
    std::string entry;
    Owned (*fixture)() = nullptr;
    // The valid call's arguments, made with the fixture.
    Callable<Owned(void* fixture)> valid;
    Callable<std::string(void* fixture, void* args, const Variant&)> call;
    std::vector<NamedChange> states;
    std::vector<Knob> knobs;
    EdgeRules rules;
    std::string notCalled;
    std::string overload;
    bool slow = false;
    bool ownProcess = false;
};

Row rowOf(const std::shared_ptr<const Core>& core);

// The edges of a value of type T, shared by every knob of that type.
template <class Fixture, class T>
std::vector<ErasedEdge> erasedEdges(void* fixture, const void* valid) {
    const T& value = *static_cast<const T*>(valid);
    std::vector<ErasedEdge> edges;
    for (const Edge<T>& e : edgesFor<T>(*static_cast<Fixture*>(fixture), value)) edges.push_back(erasedEdge(e, value));
    return edges;
}
template <class Fixture, class T>
bool setEdge(void* fixture, void* target, const std::string& edge) {
    T& value = *static_cast<T*>(target);
    for (Edge<T>& e : edgesFor<T>(*static_cast<Fixture*>(fixture), value))
        if (e.name == edge) {
            value = std::move(e.value);
            return true;
        }
    return false;
}
template <class Fixture, class T>
Knob knob(std::string label, Callable<void*(void*)> locate) {
    if constexpr (GivesEdges<Fixture, T> || EdgesOfItsKind<T>)
        return {std::move(label), std::move(locate), &erasedEdges<Fixture, T>, &setEdge<Fixture, T>};
    else
        return {std::move(label), std::move(locate), nullptr, nullptr};
}

template <class Args, std::size_t I>
void* argument(void*, void* args) {
    return std::addressof(std::get<I>(*static_cast<Args*>(args)));
}

}  // namespace erased

template <class Fixture, class... A>
class Entry {
public:
    using Args = std::tuple<Stored<std::remove_cvref_t<A>>...>;

    // `call` makes the call and says what was wrong with its outcome (""
    // if nothing): std::string(Fixture&, Args&, const Variant&).
    template <class Call>
    Entry(std::string entry, Call call) : Entry(std::move(entry)) {
        const auto invoke = [](void* held, void* f, void* a, const Variant& v) -> std::string {
            return (*static_cast<Call*>(held))(*static_cast<Fixture*>(f), *static_cast<Args*>(a), v);
        };
        m->call = {erased::hold(std::move(call)), invoke};
        if constexpr ((GivesValid<Fixture, Stored<std::remove_cvref_t<A>>> && ...))
            valid([](Fixture& f) { return Args{f.valid(std::type_identity<Stored<std::remove_cvref_t<A>>>{})...}; });
        addArgumentKnobs(std::index_sequence_for<A...>{});
    }
    // An entry point that is not called (notCalled).
    explicit Entry(std::string entry) : m(std::make_shared<erased::Core>()) {
        m->entry = std::move(entry);
        m->fixture = &erased::makeFixture<Fixture>;
    }

    // The valid call's arguments: Args(Fixture&).
    template <class Valid>
    Entry& valid(Valid valid) {
        const auto invoke = [](void* held, void* f) {
            Args* args = new Args((*static_cast<Valid*>(held))(*static_cast<Fixture*>(f)));
            return erased::Owned(args, &erased::destroy<Args>);
        };
        m->valid = {erased::hold(std::move(valid)), invoke};
        return *this;
    }
    // A state of a handle among the arguments, made from the valid call's
    // arguments ("never opened", "closed", "parent closed"):
    // void(Fixture&, Args&).
    template <class Change>
    Entry& state(std::string name, Change make) {
        const auto invoke = [](void* held, void* f, void* a) {
            (*static_cast<Change*>(held))(*static_cast<Fixture*>(f), *static_cast<Args*>(a));
        };
        m->states.push_back({std::move(name), {erased::hold(std::move(make)), invoke}});
        return *this;
    }
    // A field of the call block that argument I points to, swept like an
    // argument ("#0.key").
    template <std::size_t I, class S, class T>
    Entry& field(const std::string& name, T S::*member) {
        static_assert(std::is_same_v<std::tuple_element_t<I, Args>, S*>, "argument I points to the block");
        const auto locate = [](void* held, void* a) -> void* {
            S& block = *std::get<I>(*static_cast<Args*>(a));
            return std::addressof(block.*(*static_cast<T S::**>(held)));
        };
        m->knobs.push_back(
            erased::knob<Fixture, T>(argumentLabel(I) + "." + name, {erased::hold(member), locate}));
        return *this;
    }
    // Any value the call reads that the valid call's arguments reach (a
    // field of a block's part), swept like an argument: T&(Args&).
    template <class T, class Access>
    Entry& knob(std::string label, Access access) {
        const auto locate = [](void* held, void* a) -> void* {
            T& value = (*static_cast<Access*>(held))(*static_cast<Args*>(a));
            return std::addressof(value);
        };
        m->knobs.push_back(erased::knob<Fixture, T>(std::move(label), {erased::hold(std::move(access)), locate}));
        return *this;
    }
    // Leaves out one edge of a knob ("" for every edge), for a reason the
    // documentation gives (a contract that makes the value undefined).
    Entry& exclude(std::string knob, std::string edge, std::string reason) {
        m->rules.exclude(std::move(knob), std::move(edge), std::move(reason));
        return *this;
    }
    // The knob sizes a buffer of the caller's: values past the valid one
    // plus one lie beyond it.
    Entry& bounds(std::string knob, std::string reason) {
        m->rules.bound(std::move(knob), std::move(reason));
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
    Row row() const { return erased::rowOf(m); }

private:
    template <std::size_t... I>
    void addArgumentKnobs(std::index_sequence<I...>) {
        (m->knobs.push_back(erased::knob<Fixture, std::tuple_element_t<I, Args>>(
             argumentLabel(I), {{nullptr, nullptr}, &erased::argument<Args, I>})),
         ...);
    }

    std::shared_ptr<erased::Core> m;
};

// The row of a function or method: its key from the qualified name and the
// number of parameters, its arguments of the parameters' types. The call
// makes the call (std::apply over the arguments, on a receiver of the
// fixture's) and judges it.
template <class Fixture, class Call, class R, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (*)(A...), Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}
template <class Fixture, class Call, class R, class C, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (C::*)(A...), Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}
template <class Fixture, class Call, class R, class C, class... A>
Entry<Fixture, A...> entry(const std::string& qualifiedName, R (C::*)(A...) const, Call call) {
    return Entry<Fixture, A...>(entryKey(qualifiedName, sizeof...(A)), std::move(call));
}

}  // namespace keldor::test::sweep
