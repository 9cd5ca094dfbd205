// The random generators: the HMAC_DRBG generator against a NIST CAVP vector
// and an independent Python rendering of SP 800-90A, the arithmetic
// generator, the device reader, and the entropy pool's refusal to run
// without a secure source.
#include "Crypto/Primitive/RNG.hpp"

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {
// While set, the kernel's random source reports failure (see getrandom below).
std::atomic<bool> g_NoRandomSource{false};
} // namespace

// Stands in for the C library's getrandom inside this test program, so that
// a missing secure source can be shown.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (g_NoRandomSource.load()) {
        errno = ENOSYS;
        return -1;
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

using Crypto::Primitive::EntropyPool;
using Crypto::Primitive::RNG;
using Crypto::Primitive::SHA1PRNG;
using Crypto::Primitive::SimplePRNG;
using keldor::test::textFromHex;
using keldor::test::toHex;

struct RngHolder {
    explicit RngHolder(RNG::Type type) : rng(RNG::create(type, Crypto::getAllocator())) {}
    ~RngHolder() { RNG::destroy(rng); }
    std::string read(size_t n) {
        std::string out(n, '\0');
        EXPECT_TRUE(rng->read(out.data(), n));
        return out;
    }
    RNG* rng;
};

// Runs first in this program: the pool has not been used yet.
TEST(EntropyPoolTest, UnseededGeneratorsFailWithoutASecureSourceAndRecoverLater) {
    g_NoRandomSource = true;
    for (RNG::Type type : {RNG::TypeSHA1PRNG, RNG::TypeSimplePRNG}) {
        RngHolder holder(type);
        std::string out(32, '\x5a');
        EXPECT_FALSE(holder.rng->read(out.data(), out.size()));
        EXPECT_EQ(out, std::string(32, '\x5a'));
    }
    EXPECT_FALSE(EntropyPool::getInstance()->initialize());
    g_NoRandomSource = false;
    // The one-time start is tried again once a source exists.
    EXPECT_TRUE(EntropyPool::getInstance()->initialize());
    RngHolder a(RNG::TypeSHA1PRNG), b(RNG::TypeSHA1PRNG);
    EXPECT_NE(a.read(20), b.read(20));
}

// NIST CAVP HMAC_DRBG.rsp (drbgvectors_pr_false), [SHA-1], first count:
// instantiate with EntropyInput || Nonce, reseed with EntropyInputReseed
// (no additional input), generate 80 bytes twice; the second output is
// ReturnedBits.
TEST(Sha1PrngTest, MatchesNistCavpVector) {
    const std::string seed = textFromHex("79349bbf7cdda5799557866621c91383" "1146733abf8c35c8");
    const std::string reseed = textFromHex("c7215b5b96c48e9b338c74e3e99dfedf");
    SHA1PRNG prng(Crypto::getAllocator());
    ASSERT_TRUE(prng.setSeed(seed.data(), seed.size()));
    prng.addEntropy(reseed.data(), reseed.size());
    std::string out(80, '\0');
    ASSERT_TRUE(prng.read(out.data(), out.size()));
    ASSERT_TRUE(prng.read(out.data(), out.size()));
    EXPECT_EQ(toHex(out),
              "c6a16ab8d420706f0f34ab7fec5adca9d8ca3a133e159ca6ac43c6f8a2be22834a4c0a0affb10d7194f1c1a5cf7322ec1ae0"
              "964ed4bf122746e087fdb5b3e91b3493d5bb98faed49e85f130fc8a459b7");
}

// SP 800-90A HMAC_DRBG written independently in Python: instantiate, then
// generate 45, 0 and 33 bytes in a row.
TEST(Sha1PrngTest, AgreesWithPythonHmacDrbg) {
    const std::string program = R"(
import hmac, hashlib
def H(k, d): return hmac.new(k, d, hashlib.sha1).digest()
def update(K, V, data):
    K = H(K, V + b'\x00' + data); V = H(K, V)
    if data:
        K = H(K, V + b'\x01' + data); V = H(K, V)
    return K, V
def generate(K, V, n):
    out = b''
    while len(out) < n:
        V = H(K, V); out += V
    K, V = update(K, V, b'')
    return K, V, out[:n]
for seed in [bytes(range(20)), bytes(range(100, 155))]:
    K, V = update(b'\x00' * 20, b'\x01' * 20, seed)
    outs = []
    for n in (45, 0, 33):
        K, V, out = generate(K, V, n)
        outs.append(out.hex() or '-')
    print(*outs)
)";
    std::istringstream expected(keldor::test::runPython(program));
    for (const std::string& seedText : {std::string("000102030405060708090a0b0c0d0e0f10111213"),
                                        std::string(toHex(std::string([] {
                                            std::string s;
                                            for (int i = 100; i < 155; ++i) s.push_back(static_cast<char>(i));
                                            return s;
                                        }())))}) {
        const std::string seed = textFromHex(seedText);
        SHA1PRNG prng(Crypto::getAllocator());
        prng.setSeed(seed.data(), seed.size());
        for (size_t n : {45, 0, 33}) {
            std::string out(n, '\0');
            ASSERT_TRUE(prng.read(out.data(), n));
            std::string want;
            expected >> want;
            EXPECT_EQ(n == 0 ? std::string("-") : toHex(out), want) << "read of " << n;
        }
    }
}

TEST(Sha1PrngTest, StreamSplitsAndStateAdvance) {
    auto seeded = [](const char* seed) {
        auto* p = new SHA1PRNG(Crypto::getAllocator());
        p->setSeed(seed, std::strlen(seed));
        return std::unique_ptr<SHA1PRNG>(p);
    };
    auto read = [](SHA1PRNG& p, size_t n) {
        std::string out(n, '\0');
        p.read(out.data(), n);
        return out;
    };
    auto a = seeded("seed"), b = seeded("seed");
    EXPECT_EQ(read(*a, 45), read(*b, 60).substr(0, 45));
    auto c = seeded("seed"), d = seeded("seed");
    const std::string whole = read(*c, 40);
    const std::string first = read(*d, 20), second = read(*d, 20);
    EXPECT_EQ(first, whole.substr(0, 20));
    EXPECT_NE(second, whole.substr(20));
    // A read of nothing still moves K and V on.
    auto e = seeded("seed"), f = seeded("seed");
    read(*e, 0);
    EXPECT_NE(read(*e, 20), read(*f, 20));
}

TEST(SimplePrngTest, SeedsAndSequence) {
    SimplePRNG prng(Crypto::getAllocator());
    const uint32_t words[2] = {0x40000005u, 7u};
    prng.setSeed(words, sizeof words);
    // Seed1 = 0x40000005 mod 0x3FFFFFFF = 6, Seed2 = 7.
    uint32_t s1 = 6, s2 = 7;
    const uint32_t m = 0x3FFFFFFF;
    s1 = (3 * s1 + s2) % m;
    s2 = (s1 + s2 + 33) % m;
    const uint32_t first = s1;
    s1 = (3 * s1 + s2) % m;
    const uint32_t second = s1;
    unsigned char out[6];
    ASSERT_TRUE(prng.read(out, sizeof out));
    EXPECT_EQ(std::memcmp(out, &first, 4), 0);
    EXPECT_EQ(std::memcmp(out + 4, &second, 2), 0);
}

TEST(SysRngTest, ReadsTheDeviceAndTakesNoSeed) {
    RngHolder holder(RNG::TypeSysRNG);
    const std::string a = holder.read(64), b = holder.read(64);
    EXPECT_NE(a, b);
    EXPECT_FALSE(holder.rng->setSeed("x", 1));
}

// Generators on several threads seed themselves from the one pool at
// once: the pool starts once and each reader gets its own stream.
TEST(EntropyPoolTest, ConcurrentFirstReads) {
    constexpr int kThreads = 8;
    std::string outputs[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&outputs, i] {
            RngHolder holder(RNG::TypeSHA1PRNG);
            outputs[i] = holder.read(32);
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> distinct(std::begin(outputs), std::end(outputs));
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

TEST(RngFactoryTest, UnknownTypesAndDestroy) {
    EXPECT_EQ(RNG::create(static_cast<RNG::Type>(0), Crypto::getAllocator()), nullptr);
    EXPECT_EQ(RNG::create(static_cast<RNG::Type>(4), Crypto::getAllocator()), nullptr);
    RNG* none = nullptr;
    RNG::destroy(none);
    RNG* rng = RNG::create(RNG::TypeSHA1PRNG, Crypto::getAllocator());
    RNG::destroy(rng);
    EXPECT_EQ(rng, nullptr);
}

} // namespace
