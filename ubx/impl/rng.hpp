// Small, fast pseudo-random generators for reproducible, non-secret uses
// (picking a server location, spreading load). None of them may be used for
// keys, nonces or any other cryptographic material.
//
// Each generator belongs to one owner; concurrent draws on one object need
// the owner's lock.
#pragma once

#include <cstdint>

namespace ubxc {

// 48-bit multiplicative congruential generator returning doubles in [0, 1).
class rng_48 {
public:
    rng_48() = default;

    // Sets the state to the seed as it is; only its low 48 bits matter.
    void sRand(long seed) { current_ = seed; }

    // Advances the state and returns a double in [0, 1) with 31 random bits.
    double dRand();

private:
    std::int64_t current_ = 4711;
};

// The 32-bit Mersenne Twister MT19937 with this library's seeding: the 624
// state words are the odd seed word followed by its successive products with
// 69069. A generator that was never seeded seeds itself with 4357 on its
// first draw.
class rng_mt {
public:
    static constexpr int N_ = 624;

    rng_mt() = default;

    // Fills the state from the seed; the next draw regenerates the block.
    void sRand(long seed);

    // Next 32-bit output.
    std::uint32_t uRand0() {
        if (++index_ > N_ - 1) return reload_();
        return temper_(state_[index_]);
    }

private:
    static std::uint32_t temper_(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        return y ^ (y >> 18);
    }
    // Fills state_ from the seed word x and its products with 69069.
    void fill_(std::uint32_t x);
    // Regenerates all 624 words and returns the first output of the block.
    std::uint32_t reload_();

    std::uint32_t state_[N_ + 1] = {};
    // Word last delivered; N_ - 1 makes the next draw regenerate, anything
    // above N_ means not seeded yet.
    std::int32_t index_ = N_ + 1;
};

// State and seeding of the 64-bit tiny Mersenne Twister (TinyMT64) with its
// standard parameter set. The seeding never leaves both words zero.
struct rng_tmt {
    void seed(unsigned long s);

    std::uint64_t m_state[2] = {};
};

}  // namespace ubxc
