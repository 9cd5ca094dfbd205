// The seed and depth of a sweep's run: see SweepPlan.hpp.
#include "tests/support/SweepPlan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <set>

namespace keldor::test {

namespace {

// One step of SplitMix64. The caller's state moves on by a fixed step and only a copy is mixed, so
// repeated calls on one state give a sequence.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a in 64 bits. Passing an earlier result as hash continues it over a second text, as
// chosen() does with the sweep's name and the item's.
uint64_t fnv1a(const std::string& text, uint64_t hash = 0xCBF29CE484222325ull) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

} // namespace

SweepPlan::SweepPlan(std::string name) : m_name(std::move(name)) {
    const char* seed = std::getenv("KELDOR_SWEEP_SEED");
    m_seed = seed && *seed ? std::strtoull(seed, nullptr, 10) : static_cast<uint64_t>(std::time(nullptr) / 86400);
    const char* depth = std::getenv("KELDOR_SWEEP_DEPTH");
    m_deep = depth && std::strcmp(depth, "deep") == 0;
    // Mixing in the name gives sweeps that share a seed different draws.
    m_state = m_seed ^ fnv1a(m_name);
    std::fprintf(stderr, "sweep %s: %s run, seed %llu (replay: KELDOR_SWEEP_SEED=%llu)\n", m_name.c_str(),
                 m_deep ? "complete" : "slice", static_cast<unsigned long long>(m_seed),
                 static_cast<unsigned long long>(m_seed));
}

std::vector<size_t> SweepPlan::slice(size_t total, size_t count) const {
    // The state is local, so equal arguments give the same slice each time and next() is not
    // disturbed.
    uint64_t state = m_seed ^ fnv1a(m_name) ^ (total * 0x2545F4914F6CDD1Dull);
    if (!m_deep && total > count && total / 64 > count) {
        // A small slice of a long list: Floyd's draw of count distinct
        // indexes, without a list of all of them.
        std::set<size_t> drawn;
        // If t is already drawn, j is taken instead. Earlier rounds drew only below j, so each
        // round adds exactly one index.
        for (size_t j = total - count; j < total; ++j) {
            const size_t t = splitmix(state) % (j + 1);
            drawn.insert(drawn.count(t) != 0 ? j : t);
        }
        return std::vector<size_t>(drawn.begin(), drawn.end());
    }
    std::vector<size_t> all(total);
    std::iota(all.begin(), all.end(), size_t{0});
    if (m_deep || total <= count) return all;
    // A shuffle stopped after count steps: position i swaps with one from i to total - 1, so no
    // index is drawn twice.
    for (size_t i = 0; i < count; ++i) std::swap(all[i], all[i + splitmix(state) % (total - i)]);
    all.resize(count);
    std::sort(all.begin(), all.end());
    return all;
}

bool SweepPlan::chosen(const std::string& itemName, double fraction) const {
    if (m_deep || fraction >= 1.0) return true;
    uint64_t state = m_seed ^ fnv1a(itemName, fnv1a(m_name));
    // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, exact in a
    // double.
    return static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53 < fraction;
}

uint64_t SweepPlan::next() { return splitmix(m_state); }

} // namespace keldor::test
