// Long random sequences of changes applied to the library's strings and to
// std::basic_string side by side; after every step all contents must agree.
// A pool of strings that copy, assign and swap among themselves keeps heap
// buffers shared, and the own-substring forms exercise aliasing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/string_testing.hpp"
#include "ubx/string.hpp"
#include "tests/support/ExceptionText.hpp"

namespace {

using keldor::test::FaultAllocator;

// Declared without a body, so a character type without its own alphabet fails to compile.
template <class C>
struct Alphabet;
template <>
struct Alphabet<char> {
    // Any index is valid because it wraps around. The size less one leaves out the terminating
    // NUL, and two characters have the high bit set.
    static char at(unsigned i) {
        static const char a[] = "abcdefghij\xe9\x80XYZ";
        return a[i % (sizeof a - 1)];
    }
};
template <>
struct Alphabet<wchar_t> {
    static wchar_t at(unsigned i) {
        static const wchar_t a[] = L"abcdefghij\u00e9\u20ac\U0001F600XY";
        // sizeof counts bytes, so it is divided by the element size before the terminator is taken
        // off.
        return a[i % (sizeof a / sizeof a[0] - 1)];
    }
};

// pool_[k] and mirror_[k] must hold the same text after each step, so every change is made to
// both.
template <class C>
class StringRandom : public ::testing::Test {
protected:
    using U = ubxc::basic_string<C>;
    using M = std::basic_string<C>;
    static constexpr size_t kPool = 5;

    void SetUp() override {
        for (size_t i = 0; i < kPool; ++i) {
            // Two allocators, so that copies and swaps also cross them.
            pool_.emplace_back(new U(i % 2 ? b_ : a_));
            mirror_.emplace_back();
        }
    }
    // The strings are deleted before the counts are read; a block still live then was leaked by
    // some step.
    void TearDown() override {
        for (U* u : pool_) delete u;
        EXPECT_EQ(a_.liveBlocks(), 0u);
        EXPECT_EQ(b_.liveBlocks(), 0u);
    }

    // Returns a number from 0 to n - 1. For n of 0 it gives 0 without drawing, as n - 1 would wrap
    // to a huge bound.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // A count that is sometimes larger than what is there, or npos.
    size_t count(size_t avail) {
        // One case in eight gives npos and one gives avail to avail + 4; the others stay within 0
        // to avail. Counts past the end test that the string cuts them off.
        switch (pick(8)) {
            case 0: return U::npos;
            case 1: return avail + pick(5);
            default: return pick(avail + 1);
        }
    }
    M randomText() {
        // About a quarter of the texts have up to 69 characters, the others at most 11, so short
        // and long contents both occur and strings change between them.
        const size_t len = pick(4) == 0 ? pick(70) : pick(12);
        M t;
        for (size_t i = 0; i < len; ++i) t += Alphabet<C>::at(static_cast<unsigned>(pick(64)));
        return t;
    }

    // Applies one operation to string i, with string j as the source where one is needed. i and j
    // may be equal, which makes it act on itself. pos lies within 0 to the size, so no position is
    // out of range.
    void step(size_t op) {
        const size_t i = pick(kPool), j = pick(kPool);
        U& u = *pool_[i];
        M& m = mirror_[i];
        U& uo = *pool_[j];
        const M mo = mirror_[j];  // a copy: the mirror of j may be m itself
        const size_t sz = m.size();
        const size_t pos = pick(sz + 1);
        switch (op) {
            case 0: u = uo; m = mo; break;
            case 1: {
                const M t = randomText();
                u.assign(t.data(), t.size());
                m = t;
                break;
            }
            case 2: {  // assign an own substring
                const size_t n = pick(sz - pos + 1);
                // The source lies inside the string being overwritten. The mirror avoids the
                // overlap, because substr builds a new string first.
                u.assign(u.data() + pos, n);
                m = m.substr(pos, n);
                break;
            }
            case 3: {
                const M t = randomText();
                u.append(t.data(), t.size());
                m.append(t);
                break;
            }
            case 4: {  // append an own substring, with a count that may be too large
                if (sz == pos) break;
                const size_t n = count(sz - pos);
                // The count may reach past the end of the own text. The mirror's substring
                // constructor stops at the end of m, and u has to do the same.
                u.append(u.data() + pos, n);
                m.append(M(m, pos, n));
                break;
            }
            case 5: {
                const size_t p2 = pick(mo.size() + 1);
                size_t n = count(mo.size() - p2);
                if (sz == 0 && n == U::npos) n = mo.size();  // the negative count underflows an empty string
                u.append(uo, p2, n);
                m.append(mo, p2, n);
                break;
            }
            case 6: u.append(uo); m.append(mo); break;
            case 7: {
                const M t = randomText();
                u.insert(pos, t.data(), t.size());
                m.insert(pos, t);
                break;
            }
            case 8: {  // insert an own substring
                const size_t p2 = pick(sz + 1), n = pick(sz - p2 + 1);
                u.insert(pos, u.data() + p2, n);
                // The mirror inserts from a separate copy, so its result does not depend on how
                // overlapping ranges are handled.
                m.insert(pos, M(m, p2, n));
                break;
            }
            case 9: {
                const size_t p2 = pick(mo.size() + 1), n = count(mo.size() - p2);
                u.insert(pos, uo, p2, n);
                m.insert(pos, mo, p2, n);
                break;
            }
            case 10: {
                const size_t n = count(sz - pos);
                u.erase(pos, n);
                m.erase(pos, n);
                break;
            }
            case 11: {
                const size_t n = count(sz - pos);
                const M t = randomText();
                u.replace(pos, n, t.data(), t.size());
                m.replace(pos, n, t);
                break;
            }
            case 12: {  // replace by a part of another string, or of itself
                const size_t n = count(sz - pos), p2 = pick(mo.size() + 1), k = count(mo.size() - p2);
                // uo may be u itself, so both the replaced range and the source may lie in one
                // string. The mirror reads from the copy mo.
                u.replace(pos, n, uo, p2, k);
                m.replace(pos, n, mo, p2, k);
                break;
            }
            case 13: {
                const size_t n = count(sz - pos), k = pick(50);
                const C c = Alphabet<C>::at(static_cast<unsigned>(pick(64)));
                u.replace(pos, n, k, c);
                m.replace(pos, n, k, c);
                break;
            }
            case 14: {  // substring into u (u itself when i == j)
                const size_t p = pick(mo.size() + 1), n = count(mo.size() - p);
                // The result is written to the first argument, so u changes and uo is only the
                // source.
                uo.substr(u, p, n);
                m = mo.substr(p, n);
                break;
            }
            case 15: {
                const size_t n = pick(80);
                const C c = Alphabet<C>::at(static_cast<unsigned>(pick(64)));
                u.resize(n, c);
                m.resize(n, c);
                break;
            }
            case 16: u.swap(uo); std::swap(mirror_[i], mirror_[j]); break;
            case 17: {  // a fresh copy on the same allocator (shares long texts)
                // The copy is made before the old string is deleted, because uo is that very
                // string when i equals j.
                U* copy = new U(uo);
                delete pool_[i];
                pool_[i] = copy;
                m = mo;
                break;
            }
            case 18:
                if (pick(2))
                    u.push_back(C('p'));
                else
                    u += C('p');
                m.push_back(C('p'));
                break;
            case 19: {  // write through the pointers that erase and insert return
                if (sz == 0) break;
                const size_t o = pick(sz);
                // p points to the character that followed the erased one, or to the end if the
                // last one was erased.
                C* p = u.erase(u.data() + o);
                m.erase(o, 1);
                // Copied after p was handed out. If the two strings shared a buffer now, the write
                // through p would change keep as well; the comparison with kept below detects
                // that.
                U keep(u);
                const M kept = m;
                // When the last character was erased, p stands on the terminator, which must not
                // be overwritten.
                if (o < m.size()) {
                    *p = C('W');
                    m[o] = C('W');
                }
                C* q = u.insert(u.data() + pick(m.size() + 1), C('I'));
                // The position is worked out from the returned pointer, so the mirror also checks
                // that q points to the inserted character.
                m.insert(static_cast<size_t>(q - u.data()), 1, C('I'));
                *q = C('J');
                m[static_cast<size_t>(q - u.data())] = C('J');
                ASSERT_EQ(M(keep.data(), keep.size()), kept);
                break;
            }
            case 20: {
                const size_t k = pick(45);
                u.append(k, C('n'));
                m.append(k, C('n'));
                break;
            }
            // The flag is drawn at random; with either value the string must be empty afterwards.
            case 21: u.clear(pick(2) == 0); m.clear(); break;
            case 22: {  // own replacement through iterators
                const size_t n = pick(sz - pos + 1), p2 = pick(sz + 1), k = pick(sz - p2 + 1);
                // Copied before the mirror changes, since the source range may overlap the one
                // being replaced.
                const M src(m, p2, k);
                u.replace(u.data() + pos, u.data() + pos + n, u.data() + p2, u.data() + p2 + k);
                m.replace(pos, n, src);
                break;
            }
            case 23: {
                const size_t n = pick(90);
                // Must not change the text, so the mirror has no counterpart. n is often smaller
                // than the current size.
                u.reserve(n);
                break;
            }
        }
    }

    // Compares all strings, not only the one just changed: a write into a buffer that is still
    // shared would show up in another string of the pool.
    void check(size_t stepNo) {
        for (size_t k = 0; k < kPool; ++k) {
            const U& u = *pool_[k];
            ASSERT_EQ(M(u.data(), u.size()), mirror_[k]) << "step " << stepNo << " string " << k;
            // c_str() must end with a NUL right behind the text, also after the operations that
            // shorten it.
            ASSERT_EQ(u.c_str()[u.size()], C()) << "step " << stepNo;
            ASSERT_GE(u.capacity(), u.size());
        }
    }

    FaultAllocator a_, b_;
    std::vector<U*> pool_;
    std::vector<M> mirror_;
    // The fixed seed gives the same sequence on each run with the same standard library, so a
    // reported step number can be reached again.
    std::mt19937_64 rng_{20261212};
};

using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(StringRandom, CharTypes);

TYPED_TEST(StringRandom, AgreesWithStdStringAfterEveryStep) {
    for (size_t s = 0; s < 100000; ++s) {
        // 24 is the number of cases in step, 0 to 23. A case added there is only reached if this
        // bound grows with it.
        const size_t op = this->pick(24);
        try {
            this->step(op);
        } catch (const ubxc::exception& e) {
            // None of the operations is expected to throw, so an exception of the library ends the
            // test and names the step and the operation.
            FAIL() << "step " << s << " op " << op << ": " << keldor::test::printedShort(e);
        }
        // An ASSERT inside check only leaves check itself. This wrapper ends the test at the first
        // difference, before later steps build on it.
        ASSERT_NO_FATAL_FAILURE(this->check(s));
    }
}

}  // namespace
