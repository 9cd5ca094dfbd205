// Bucket counts of the hash tables: a fixed ascending table of primes.
#include "ubx/ext/hashtable.hpp"

#include <algorithm>
#include <iterator>

namespace ubxc {

namespace {
// Maps a wished bucket count to a neighbouring prime by binary search, which needs the table
// ascending.
constexpr std::uint64_t kPrimes[28] = {
    53ULL,         97ULL,         193ULL,        389ULL,        769ULL,        1543ULL,
    3079ULL,       6151ULL,       12289ULL,      24593ULL,      49157ULL,      98317ULL,
    196613ULL,     393241ULL,     786433ULL,     1572869ULL,    3145739ULL,    6291469ULL,
    12582917ULL,   25165843ULL,   50331653ULL,   100663319ULL,  201326611ULL,  402653189ULL,
    805306457ULL,  1610612741ULL, 3221225473ULL, 4294967291ULL};
}  // namespace

// A prime maps to itself, 54 gives 97, and requests above the last entry get that entry.
std::uint64_t next_hash_size(std::uint64_t n) {
    const auto* p = std::lower_bound(std::begin(kPrimes), std::end(kPrimes), n);
    return p == std::end(kPrimes) ? kPrimes[27] : *p;
}

// Strictly below n: 97 gives 53; n up to 53 also gives 53.
std::uint64_t lower_hash_size(std::uint64_t n) {
    const auto* p = std::lower_bound(std::begin(kPrimes), std::end(kPrimes), n);
    return p == std::begin(kPrimes) ? kPrimes[0] : *(p - 1);
}

}  // namespace ubxc
