// Algorithm templates of the library: a find-if over a contiguous range
// that tests four elements per pass.
#pragma once

#include <iterator>

namespace ubxc::impl {

// Returns the first position whose element satisfies pred, or last when none does. find_if selects
// this overload through the unnamed tag argument; last must be reachable from first, because the
// distance sets the number of passes.
template <class RandomIt, class Predicate>
RandomIt findIfAux(RandomIt first, RandomIt last, Predicate pred, std::random_access_iterator_tag) {
    for (auto trips = (last - first) / 4; trips > 0; --trips) {
        if (pred(*first)) return first;
        ++first;
        if (pred(*first)) return first;
        ++first;
        if (pred(*first)) return first;
        ++first;
        if (pred(*first)) return first;
        ++first;
    }
    // Fewer than four elements remain here: a range of 7 makes one pass, then enters at case 3 and
    // falls through the rest. An empty range goes straight to default.
    switch (last - first) {
        case 3:
            if (pred(*first)) return first;
            ++first;
            [[fallthrough]];
        case 2:
            if (pred(*first)) return first;
            ++first;
            [[fallthrough]];
        case 1:
            if (pred(*first)) return first;
            ++first;
            [[fallthrough]];
        default:
            return last;
    }
}

template <class RandomIt, class Predicate>
RandomIt find_if(RandomIt first, RandomIt last, Predicate pred) {
    return findIfAux(first, last, pred, typename std::iterator_traits<RandomIt>::iterator_category());
}

}  // namespace ubxc::impl
