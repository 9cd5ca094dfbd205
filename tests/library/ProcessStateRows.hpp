// The rows of the process-state sweep: each names a public operation, the
// items of process-wide state it reaches (as tests/support/StaticData.hpp
// names them) and the threads that use them at once, each checking what it
// reads. Items no thread must share sit in the exclusions, with the reason.
// The sweep (ProcessStateSweep_test.cpp) fails on any item of the library's
// archives that neither lists.
#pragma once

#include <atomic>
#include <chrono>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Race.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test::state {

// What a row runs with, in a process of its own: the threads it adds, a
// scratch directory, and the home directory that the wrapped password
// database gives the process (every row's process runs under nss_wrapper).
class RowRun {
public:
    RowRun(std::chrono::milliseconds duration, std::string home) : m_duration(duration), m_home(std::move(home)) {}

    // Adds a thread that repeats step; an exception of the library out of a
    // step fails it with its text.
    void add(std::string name, Race::Step step);
    size_t threads() const { return race.size(); }

    ScratchDirectory scratch{"keldor-state-"};
    const std::string& home() const { return m_home; }

    // Runs the threads added so far for the sweep's time; their failures
    // fail the test. A row calls it once, after its set-up and before its
    // final checks.
    void go();
    bool ran() const { return m_ran; }
    uint64_t rounds() const { return m_rounds; }

private:
    Race race;
    std::chrono::milliseconds m_duration;
    std::string m_home;
    bool m_ran = false;
    uint64_t m_rounds = 0;
};

struct Row {
    std::string name;                 // the operation, unique among the rows
    std::vector<std::string> items;   // every item the operation reaches
    std::function<void(RowRun&)> run; // set-up, run.go(), final checks
    bool needsHome = false;           // uses the home directory (the secure store's rows)
};

struct Exclusion {
    std::string item;
    std::string reason;
};

// Whether seen is what the first thread to come here saw (which it
// records): for accessors that must give every thread the same object.
template <class T>
bool sameForEveryThread(std::atomic<T>& first, T seen) {
    T none{};
    first.compare_exchange_strong(none, seen);
    return first.load() == seen;
}

// Whether no value occurs twice in the lists that the threads filled.
template <class List, size_t N>
bool allDistinct(const List (&lists)[N]) {
    std::set<typename List::value_type> all;
    size_t count = 0;
    for (const List& list : lists) {
        all.insert(list.begin(), list.end());
        count += list.size();
    }
    return all.size() == count;
}

// The rows, by the layer that holds their state.
void addRuntimeRows(std::vector<Row>& rows);          // crt
void addFoundationRows(std::vector<Row>& rows);       // ubx
void addLocaleRows(std::vector<Row>& rows);           // ubx locales and streams
void addErrorRows(std::vector<Row>& rows);            // registered codes and exceptions, all layers
void addSystemRows(std::vector<Row>& rows);           // grundix
void addCryptoRows(std::vector<Row>& rows);           // vornutils, crypto
void addAuthenticationRows(std::vector<Row>& rows);   // authentication
void addStoreRows(std::vector<Row>& rows);            // securestore, clienttools
void addConnectivityRows(std::vector<Row>& rows);     // encoding, protocol, conversion, keldorimpl

std::vector<Row> allRows();
std::vector<Exclusion> exclusions();

}  // namespace keldor::test::state
