// Shared by the crypto layer's sweeps: how a call ended (it returned,
// raised an assertion under throwOnAssertions, threw a failure of the
// library, or threw something no interface documents), how a step around
// it ended, and the rows of both providers joined into one row per entry
// point.
//
//   const keldor::test::Ending ending = keldor::test::endingOf([&] { store->open(); });
//   if (ending.kind == keldor::test::Ending::Other) return "an undocumented exception";
//   Rows rows = keldor::test::bothProviders(rowsOf<OpenSSL>(), rowsOf<Ciphrax>());
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "Crypto/Provider/CipherTesting.hpp"
#include "tests/support/SweepRows.hpp"
#include "ubx/base/stdexcept.hpp"

namespace keldor::test {

struct Ending {
    enum Kind { Returned, Assertion, Failure, Other } kind = Returned;
    std::string text;
    bool refused() const { return kind == Assertion || kind == Failure; }
    // "" for a call that returned, else how it ended.
    std::string unlessReturned() const { return kind == Returned ? "" : "the call ended in " + shown(); }
    std::string shown() const {
        static const char* const names[] = {"returned", "assertion", "failure", "undocumented exception"};
        return std::string(names[kind]) + (text.empty() ? "" : ": " + text);
    }
};

template <class F>
Ending endingOf(F&& call) {
    try {
        call();
        return {};
    } catch (const RaisedAssertion& raised) {
        return {Ending::Assertion, raised.message};
    } catch (const ubxc::exception& failure) {
        return {Ending::Failure, failure.what()};
    } catch (const std::exception& other) {
        return {Ending::Other, other.what()};
    } catch (...) {
        return {Ending::Other, ""};
    }
}

// How a step ended that a case takes around the call it tests (making its
// state, checking a result): as endingOf says, except that a shortage of
// memory ends the case (std::bad_alloc, as every set-up of the sweeps
// ends it). For the call under test the foundation library's bad_alloc is
// its documented refusal; a state or a check that a shortage cut short is
// nothing to judge that call by.
template <class F>
Ending stepEndingOf(F&& step) {
    bool shortage = false;
    const Ending ending = endingOf([&] {
        try {
            step();
        } catch (const std::bad_alloc&) {
            shortage = true;
            throw;
        }
    });
    if (shortage) throw std::bad_alloc();
    return ending;
}

// One row per entry point holding the cases of both providers, each case
// named after its provider; the two lists hold the same entry points in
// the same order.
inline sweep::Rows bothProviders(sweep::Rows openssl, sweep::Rows ciphrax) {
    for (std::size_t i = 0; i < openssl.size(); ++i) {
        for (auto& c : openssl[i].cases) c.name = "OpenSSL: " + c.name;
        for (auto& c : ciphrax[i].cases) {
            c.name = "Ciphrax: " + c.name;
            openssl[i].cases.push_back(std::move(c));
        }
    }
    return openssl;
}

} // namespace keldor::test
