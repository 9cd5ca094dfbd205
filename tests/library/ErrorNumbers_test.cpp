// The error numbers of all layers: every code a layer defines registers on
// its first call, carries a number of its own, and that number lies inside
// the range given to its layer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ubx/base/error_code.hpp"

// The definition functions, declared from the list made of the sources.
#define KELDOR_ERROR(layer, prefix, name) UBXC_DECLARE_ERROR(prefix, name);
#define KELDOR_ERROR_FUNCTION(layer, function) const ::ubxc::impl::ErrorCodeImpl& function();
#include "error_definitions.inc"
#undef KELDOR_ERROR
#undef KELDOR_ERROR_FUNCTION

namespace {

struct Definition {
    const char* layer;
    const char* function;
    const ubxc::impl::ErrorCodeImpl& (*code)();
};

const Definition kDefinitions[] = {
#define KELDOR_ERROR(layer, prefix, name) {#layer, #prefix "__ERR_" #name, &prefix##__ERR_##name},
#define KELDOR_ERROR_FUNCTION(layer, function) {#layer, #function, &function},
#include "error_definitions.inc"
#undef KELDOR_ERROR
#undef KELDOR_ERROR_FUNCTION
};

// The numbers each layer may use, inclusive. A layer that defines codes
// and is missing here fails the test until its range is added.
const std::map<std::string, std::vector<std::pair<int, int>>> kLayerRanges = {
    // The foundation library: its million, and 0 for the empty "no error" code.
    {"ubx", {{0, 0}, {1000000, 1999999}}},
    {"grundix", {{2000001, 2120006}}},
    {"encoding", {{200901, 200901}}},
    // The connectivity layer: the registered client codes and the network codes.
    {"crypto", {{300001, 300015}, {301100, 301152}}},
    // The secure user store, its maintenance utility's options and commands,
    // and the password prompt.
    {"securestore", {{91001, 91008}, {91101, 91113}, {91201, 91201}}},
    {"keldorimpl", {{200001, 200505}, {89001, 89009}}},
    // The output conversion's registered codes.
    {"conversionerrors", {{200400, 200415}}},
};

bool inside(int number, const std::vector<std::pair<int, int>>& ranges) {
    for (const auto& [low, high] : ranges)
        if (number >= low && number <= high) return true;
    return false;
}

TEST(ErrorNumbers, EveryCodeIsUniqueAndInsideItsLayersRange) {
    ASSERT_GT(std::size(kDefinitions), 0u) << "no error code found in the layers' sources";
    std::map<int, std::string> owners;
    for (const Definition& d : kDefinitions) {
        SCOPED_TRACE(d.function);
        const ubxc::impl::ErrorCodeImpl& code = d.code();
        const int number = code.error_no();
        auto range = kLayerRanges.find(d.layer);
        if (range == kLayerRanges.end()) {
            ADD_FAILURE() << "layer " << d.layer << " defines codes but has no number range here";
        } else {
            EXPECT_TRUE(inside(number, range->second)) << number << " lies outside the range of " << d.layer;
        }
        auto [it, fresh] = owners.emplace(number, d.function);
        EXPECT_TRUE(fresh) << number << " is also the number of " << it->second;
        // Looking the number up finds this code's own template.
        EXPECT_STREQ(ubxc::error_code::error_no_to_text(number), code.text());
    }

    // The registry holds each code once and no number twice, whatever else
    // registered itself while the program started.
    std::map<int, int> seen;
    for (const ubxc::impl::ErrorCodeImpl& entry : ubxc::error_registry::instance()) ++seen[entry.error_no()];
    for (const auto& [number, count] : seen) EXPECT_EQ(count, 1) << "number " << number << " registered " << count << " times";
    for (const auto& [number, function] : owners) EXPECT_EQ(seen.count(number), 1u) << function << " is not registered";
}

}  // namespace
