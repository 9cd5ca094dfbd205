// Identifier assignment and facet use from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"

namespace {

using ubxc::locale;

// Each thread numbers a vector of ids that no other thread touches, so the counter inside getIndex
// is the one thing they contend for. The sorted result must then show no number given twice and
// none skipped.
TEST(LocaleConcurrency, EveryIdentifierGetsItsOwnNumber) {
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::vector<locale::id>> ids(kThreads);
    for (auto& v : ids) v = std::vector<locale::id>(kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            for (locale::id& i : ids[t]) i.getIndex();
        });
    for (auto& th : threads) th.join();
    std::vector<size_t> all;
    for (auto& v : ids)
        for (auto& i : v) all.push_back(i.index_);
    std::sort(all.begin(), all.end());
    EXPECT_GE(all.front(), 28u);
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
    // 8 threads with 500 ids each draw 4000 numbers, so the last minus the first plus one must be
    // 4000. This holds because nothing else draws numbers while the threads run.
    EXPECT_EQ(all.back() - all.front() + 1, all.size());
}

TEST(LocaleConcurrency, TheClassicFacetsServeManyStreamsAtOnce) {
    constexpr int kThreads = 6;
    // One string per thread, read only after the joins, so the results need no lock.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&failures, t] {
            // Thread 2 takes 2, 8, 14 and so on, so together the threads cover 0 to 2999 without
            // overlap.
            for (long v = t; v < 3000; v += kThreads) {
                keldor::test::TestIos out;
                // Seventeen significant digits are enough to bring a double back exactly, which
                // the comparison with == below relies on.
                out.set(ubxc::ios_base::dec, 0, 17);
                keldor::test::CollectBuf<char> buf;
                const double d = static_cast<double>(v) / 7;
                ubxc::use_facet<ubxc::num_put<char>>(locale()).put(ubxc::ostreambuf_iterator<char>(&buf), out, ' ',
                                                                   d);
                keldor::test::SourceBuf<char> src(buf.text);
                keldor::test::TestIos in;
                ubxc::impl::IosIostate err = ubxc::ios_base::goodbit;
                double back = 0;
                const ubxc::istreambuf_iterator<char> b(&src), e;
                ubxc::use_facet<ubxc::num_get<char>>(locale::classic()).get(b, e, in, err, back);
                if (back != d) failures[t] += buf.text + " ";
            }
        });
    for (auto& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
}

} // namespace
