// The error number and first message of what a call throws (0 and empty
// when it throws nothing).
//
//   keldor::test::Refusal r = keldor::test::refusalOf([&] { channel.open(10000); });
#pragma once

#include <string>

#include "tests/support/ExceptionText.hpp"

namespace keldor::test {

struct Refusal {
    int number = 0;
    std::string text;
};

template <class Call>
Refusal refusalOf(Call call) {
    Refusal refusal;
    try {
        call();
    } catch (const ubxc::exception& e) {
        refusal.number = e.error_no();
        refusal.text = firstMessage(e);
    }
    return refusal;
}

} // namespace keldor::test
