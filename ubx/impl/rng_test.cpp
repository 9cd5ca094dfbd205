// The generators against libstdc++'s MT19937, Python's integers and the
// fixed points of their seeding.
#include "ubx/impl/rng.hpp"

#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A std::mt19937 whose 624 state words are the seed word and its products
// with 69069; loaded through the stream form, its next draw regenerates the
// block, just like the library's generator after seeding.
std::mt19937 peerLoadedWith(std::uint32_t seedWord) {
    std::ostringstream words;
    std::uint32_t w = seedWord;
    for (int i = 0; i < 624; ++i) {
        words << w << ' ';
        w *= 69069u;
    }
    words << 624;  // position: the whole block is used up
    std::mt19937 peer;
    std::istringstream in(words.str());
    in >> peer;
    EXPECT_FALSE(in.fail());
    return peer;
}

TEST(RngMtTest, SeededStreamMatchesLibstdcxxMt19937) {
    struct Case {
        long seed;
        std::uint32_t seedWord;  // the odd word the seed folds into
    } cases[] = {
        {1, 1},
        {2, 3},
        {4357, 4357},
        {-1, 1},
        {0, 1},
        {0x123456789AB, 0x45678889},
        {LONG_MIN, 0x80000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        ubxc::rng_mt rng;
        rng.sRand(c.seed);
        std::mt19937 peer = peerLoadedWith(c.seedWord);
        // Three regenerations and a bit.
        for (int i = 0; i < 3 * 624 + 5; ++i) ASSERT_EQ(rng.uRand0(), peer()) << "draw " << i;
    }
}

TEST(RngMtTest, UnseededGeneratorUsesSeed4357) {
    ubxc::rng_mt unseeded;
    ubxc::rng_mt seeded;
    seeded.sRand(4357);
    std::mt19937 peer = peerLoadedWith(4357);
    for (int i = 0; i < 1300; ++i) {
        const std::uint32_t v = unseeded.uRand0();
        ASSERT_EQ(v, seeded.uRand0());
        ASSERT_EQ(v, peer());
    }
}

TEST(RngMtTest, ReseedingRestartsTheStream) {
    ubxc::rng_mt rng;
    rng.sRand(99);
    std::vector<std::uint32_t> first;
    for (int i = 0; i < 700; ++i) first.push_back(rng.uRand0());
    rng.sRand(99);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(rng.uRand0(), first[i]);
}

// Python's Mersenne Twister loaded with the same words gives the same stream.
TEST(RngMtTest, MatchesPythonRandomSetstate) {
    const std::string out = keldor::test::runPython(
        "import random\n"
        "w = [12345]\n"
        "for i in range(623): w.append(w[-1] * 69069 % 2**32)\n"
        "r = random.Random()\n"
        "r.setstate((3, tuple(w + [624]), None))\n"
        "print(' '.join(str(r.getrandbits(32)) for _ in range(1000)))\n");
    std::istringstream in(out);
    ubxc::rng_mt rng;
    rng.sRand(12345);
    int n = 0;
    for (std::uint32_t expected; in >> expected; ++n) ASSERT_EQ(rng.uRand0(), expected) << n;
    EXPECT_EQ(n, 1000);
}

TEST(Rng48Test, StreamMatchesTheRecurrence) {
    // Python's exact integers compute the recurrence for a few seeds,
    // including the zero state the generator must step out of.
    const std::string out = keldor::test::runPython(
        "for seed in (4711, 0, 2**48, 1, -5, 2**47 + 12345):\n"
        "    s = seed % 2**48\n"
        "    vals = []\n"
        "    for _ in range(50):\n"
        "        s = s * 0x2875A2E7B175 % 2**48\n"
        "        if s == 0: s = 0x12875A2E7B174\n"
        "        vals.append((s >> 4) & 0x7FFFFFFF)\n"
        "    print(' '.join(map(str, vals)))\n");
    std::istringstream in(out);
    const long seeds[] = {4711, 0, 1L << 48, 1, -5, (1L << 47) + 12345};
    for (long seed : seeds) {
        SCOPED_TRACE(seed);
        ubxc::rng_48 rng;
        if (seed != 4711) rng.sRand(seed);  // 4711: the default state
        for (int i = 0; i < 50; ++i) {
            std::uint64_t bits = 0;
            ASSERT_TRUE(in >> bits);
            const double v = rng.dRand();
            ASSERT_EQ(v, static_cast<double>(bits) / 2147483648.0);
            ASSERT_GE(v, 0.0);
            ASSERT_LT(v, 1.0);
        }
    }
}

TEST(Rng48Test, ZeroStateIsReplaced) {
    for (long seed : {0L, 1L << 48}) {
        ubxc::rng_48 rng;
        rng.sRand(seed);
        EXPECT_EQ(rng.dRand(), 0x5A2E7B17 / 2147483648.0);
    }
}

TEST(RngTmtTest, SeedingFollowsTheTinyMt64Initialisation) {
    // The reference initialisation, written out in Python for a few seeds.
    const std::string out = keldor::test::runPython(
        "M = 2**64\n"
        "for seed in (0, 1, 4357, 2**64 - 1, 0xFA051F4000000000):\n"
        "    st = [seed ^ (0xfa051f40 << 32), 0xffd0fff4 ^ 0x58d02ffeffbfffbc]\n"
        "    for i in range(1, 8):\n"
        "        w = st[(i - 1) & 1]\n"
        "        st[i & 1] ^= (i + 6364136223846793005 * (w ^ (w >> 62))) % M\n"
        "    print(st[0], st[1])\n");
    std::istringstream in(out);
    for (unsigned long seed : {0UL, 1UL, 4357UL, ~0UL, 0xFA051F4000000000UL}) {
        SCOPED_TRACE(seed);
        ubxc::rng_tmt tmt;
        tmt.seed(seed);
        std::uint64_t s0 = 0, s1 = 0;
        ASSERT_TRUE(in >> s0 >> s1);
        EXPECT_EQ(tmt.m_state[0], s0);
        EXPECT_EQ(tmt.m_state[1], s1);
        EXPECT_FALSE(tmt.m_state[0] == 0 && tmt.m_state[1] == 0);
    }
}

}  // namespace
