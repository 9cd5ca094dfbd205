// The foundation library's pseudo-random generators.
#include "ubx/impl/rng.hpp"

namespace ubxc {

namespace {

constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kMultiplier48 = 0x2875A2E7B175;  // 44485709377909
// Taken instead of a zero state, which the multiplication would never leave.
constexpr std::uint64_t kZeroReplacement48 = 0x12875A2E7B174;

constexpr std::uint32_t kDefaultMtSeed = 4357;
constexpr int kMtM = 397;
constexpr std::uint32_t kMtTwist = 0x9908B0DF;

constexpr std::uint64_t kTinyMat1 = 0xFA051F40;
constexpr std::uint64_t kTinyMat2XorTmat = 0x58D02FFE006F0048;
constexpr std::uint64_t kTinyInitMultiplier = 6364136223846793005u;

}  // namespace

double rng_48::dRand() {
    // Unsigned arithmetic: the product is taken modulo 2^64 before the mask.
    std::uint64_t next = (static_cast<std::uint64_t>(current_) * kMultiplier48) & kMask48;
    // The multiplier is odd, so the product is zero only when the low 48 bits of the state are, as
    // after seeding with 0 or 2^48.
    if (next == 0) next = kZeroReplacement48;
    current_ = static_cast<std::int64_t>(next);
    // Bits 4 to 34 become the fraction, so the largest result is (2^31 - 1) / 2^31, just below 1.
    return static_cast<double>((next >> 4) & 0x7FFFFFFF) * (1.0 / 2147483648.0);
}

void rng_mt::fill_(std::uint32_t x) {
    state_[0] = x;
    for (int i = 1; i < N_; ++i) state_[i] = state_[i - 1] * 69069u;
}

void rng_mt::sRand(long seed) {
    const std::uint64_t s = static_cast<std::uint64_t>(seed);
    const std::uint64_t high = static_cast<std::uint64_t>(seed >> 32);  // arithmetic shift
    // Seed -1 folds to 0 and becomes 1; 2 and 3 share a stream. An odd word keeps every product in
    // fill_ odd, hence non-zero.
    fill_(static_cast<std::uint32_t>(high ^ s) | 1u);
    index_ = N_ - 1;
}

std::uint32_t rng_mt::reload_() {
    // uRand0 has already incremented index_: 626 here if never seeded, 624 otherwise.
    if (index_ > N_) fill_(kDefaultMtSeed);
    index_ = 0;
    for (int i = 0; i < N_; ++i) {
        const std::uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % N_] & 0x7FFFFFFFu);
        // Works in place and in ascending order: from i = 227 on, the word kMtM ahead wraps round
        // to one already regenerated.
        state_[i] = state_[(i + kMtM) % N_] ^ (y >> 1) ^ ((y & 1u) != 0 ? kMtTwist : 0u);
    }
    return temper_(state_[0]);
}

void rng_tmt::seed(unsigned long s) {
    m_state[0] = static_cast<std::uint64_t>(s) ^ (kTinyMat1 << 32);
    m_state[1] = kTinyMat2XorTmat;
    for (unsigned i = 1; i < 8; ++i) {
        const std::uint64_t w = m_state[(i - 1) & 1];
        // Odd steps change word 1 from word 0, even steps the reverse.
        m_state[i & 1] ^= i + kTinyInitMultiplier * (w ^ (w >> 62));
    }
    // A zero state would stay zero for ever.
    if ((m_state[0] & 0x7FFFFFFFFFFFFFFFu) == 0 && m_state[1] == 0) {
        // The test ignores the top bit of word 0.
        m_state[0] = 'T';
        m_state[1] = 'M';
    }
}

}  // namespace ubxc
