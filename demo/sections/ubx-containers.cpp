// Demo: the foundation library's containers: a vector that doubles its
// capacity, an ordered map over a red-black tree, and a hash map whose bucket
// count steps through a table of primes.
#include <cstdio>

#include "DemoSection.hpp"
#include "ubx/ext/hashtable.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace {

void run() {
    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();

    ubxc::vector<int> ids(a);
    std::printf("vector capacities while appending 9 statement ids:");
    for (int i = 0; i < 9; ++i) {
        ids.push_back(1000 + i);
        std::printf(" %zu", ids.capacity());
    }
    std::printf("\n");

    ubxc::map<ubxc::string, int> ports(a);
    const char* hosts[] = {"db-west", "db-east", "db-north", "db-south"};
    for (int i = 0; i < 4; ++i) ports.insert(ubxc::string(hosts[i], a), 30013 + 2 * i);
    bool inserted = ports.insert(ubxc::string("db-east", a), 1).second;
    std::printf("ordered map of %zu hosts (a second db-east %s):", ports.size(),
                inserted ? "was added" : "was refused");
    for (const auto& entry : ports) std::printf(" %s:%d", entry.first.c_str(), entry.second);
    std::printf("\n");

    ubxc::hash_map<int, int> rows(a);
    std::printf("hash map bucket counts after 1, 54 and 200 rows:");
    for (int i = 0; i < 200; ++i) {
        rows.insert(i, i * i);
        if (i == 0 || i == 53 || i == 199) std::printf(" %zu", rows.table().bucket_count());
    }
    std::printf("; row 150 holds %d\n", rows.find(150)->second);
}

keldor::demo::DemoSectionRegistration reg("Foundation containers", &run, 115);

}  // namespace
