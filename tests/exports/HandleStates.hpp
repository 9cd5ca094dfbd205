// The states in which the sweep calls a handle class's methods, one list
// per class: a null handle, a handle without storage (made over no library
// object, or left behind by its environment), the live handle of a case,
// the others the class can be in (never opened, closed, after its parent
// closed), and given up: the library let go of the object behind the
// handle and made another object of its kind, which the heap may have put
// in the same block. Each state makes a fresh receiver in the case's World
// and names the item whose error() reports its failures.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/exports/HandleWorld.hpp"

namespace keldor::exports {

enum class StateKind {
    Null,       // the handle pointer is null: the documented null value
    NoStorage,  // no storage or library object: KELDOR_NOT_OK (-10760) or the null value
    Live,       // the live handle: the row's expected outcome
    Other,      // never opened, closed, after its parent closed: a documented outcome
    GivenUp,    // its object given up, another made in its place: refused as a handle without object
    Excluded,   // a state the class's contract leaves to the caller
};

// The state of a prepared statement whose execution asks for a value, which
// putData takes; the putData row expects its call traced in that state.
inline constexpr const char* kAskingForAValueAtExecution = "asking for a value at execution";

template <class C>
struct HandleState {
    std::string name;
    StateKind kind;
    std::function<C*(World&)> make;
    // The item whose error() holds the failure of a call (null: none).
    std::function<KELDOR_ConnectionItem*(World&, C*)> errors;
    // Why the state is left out (Excluded only).
    std::string reason;
    // A NoStorage state whose calls answer as a null handle's.
    bool answersAsNull = false;
    // The exported function that handed the object out (a LOB's source),
    // for the check that every way to a LOB has a state.
    std::string handedOutBy = "";
    // The arguments' edges are swept in this state too, not only in the
    // primary one: an object of another kind behind the same class.
    bool sweepsEdges = false;
    // For a state whose object holds a known value: what is wrong with what
    // the handle reads or writes of it ("" when right).
    std::function<std::string(World&, C*)> holds{};
};

template <class C>
std::vector<HandleState<C>> statesOf();

// The names of the given-up states begin with this, so that the cases made
// in them can be run apart, where the heap hands a freed block out again
// at once.
inline constexpr const char* kGivenUpPrefix = "given up: ";

template <> std::vector<HandleState<KELDOR_Environment>> statesOf();
template <> std::vector<HandleState<KELDOR_Profile>> statesOf();
template <> std::vector<HandleState<KELDOR_ConnectProperties>> statesOf();
template <> std::vector<HandleState<KELDOR_ClientInfo>> statesOf();
template <> std::vector<HandleState<KELDOR_ErrorHndl>> statesOf();
template <> std::vector<HandleState<KELDOR_ConnectionItem>> statesOf();
template <> std::vector<HandleState<KELDOR_Connection>> statesOf();
template <> std::vector<HandleState<KELDOR_Statement>> statesOf();
template <> std::vector<HandleState<KELDOR_PreparedStatement>> statesOf();
template <> std::vector<HandleState<KELDOR_BatchPreparedStatement>> statesOf();
template <> std::vector<HandleState<KELDOR_ResultSet>> statesOf();
template <> std::vector<HandleState<KELDOR_RowSet>> statesOf();
template <> std::vector<HandleState<KELDOR_UpdatableRowSet>> statesOf();
template <> std::vector<HandleState<KELDOR_ResultSetMetaData>> statesOf();
template <> std::vector<HandleState<KELDOR_ParameterMetaData>> statesOf();
template <> std::vector<HandleState<KELDOR_LOB>> statesOf();
// The exported functions that take a host type and a buffer, where a LOB
// host type hands out a LOB handle, but that make no LOB state, each with
// why.
const std::vector<std::pair<std::string, std::string>>& lobSourcesWithoutState();
template <> std::vector<HandleState<KELDOR_ItabReader>> statesOf();
template <> std::vector<HandleState<KELDOR_ItabWriter>> statesOf();
template <> std::vector<HandleState<KELDOR_ResultSetShm>> statesOf();
template <> std::vector<HandleState<KELDOR_WorkloadReplayContext>> statesOf();

}  // namespace keldor::exports
