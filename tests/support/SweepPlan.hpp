// How a sweep or generator chooses its cases: the whole list in a complete
// run, a bounded slice of it in the test command. The slice is drawn from a
// seed that changes with the date, so that successive runs cover different
// rows; the seed is printed, and KELDOR_SWEEP_SEED=<seed> replays a slice.
//
//   const keldor::test::SweepPlan plan("export_sweep");   // prints the seed once
//   for (size_t i : plan.slice(rows.size(), 40)) run(rows[i]);
//
// KELDOR_SWEEP_DEPTH=deep (set by `scripts/test.sh --deep`) makes slice()
// return every index. The Python twin is tests/support/sweep_plan.py.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keldor::test {

class SweepPlan {
public:
    // Reads KELDOR_SWEEP_SEED (default: the number of days since 1970-01-01,
    // UTC) and KELDOR_SWEEP_DEPTH, and prints both with the sweep's name.
    explicit SweepPlan(std::string name);

    uint64_t seed() const { return m_seed; }
    bool deep() const { return m_deep; }
    const std::string& name() const { return m_name; }

    // Indexes of the cases to run, ascending: all of 0 .. total-1 in a deep
    // run or when total <= count; else count of them, drawn from the seed.
    std::vector<size_t> slice(size_t total, size_t count) const;
    // Calls visit(index) for the indexes of slice(total, count), without a
    // list of every index in a complete run (for lists of many millions).
    template <class Visit>
    void visit(size_t total, size_t count, Visit visit) const {
        this->visit(total, {}, count, visit);
    }
    // The same with the cases that run in every run (a range's edges, its
    // known hard cases) added to the slice: each index once, ascending.
    template <class Visit>
    void visit(size_t total, std::vector<size_t> always, size_t count, Visit visit) const {
        if (m_deep || total <= count) {
            for (size_t i = 0; i < total; ++i) visit(i);
            return;
        }
        std::vector<size_t> chosen = slice(total, count);
        for (size_t i : always)
            if (i < total) chosen.push_back(i);
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        for (size_t i : chosen) visit(i);
    }
    // The same for a list whose items have stable names: the draw depends on
    // the seed and the name, so adding an item does not move the others.
    bool chosen(const std::string& itemName, double fraction) const;

    // A deterministic generator for the values a case draws.
    uint64_t next();

private:
    std::string m_name;
    uint64_t m_seed;
    bool m_deep;
    uint64_t m_state;
};

} // namespace keldor::test
