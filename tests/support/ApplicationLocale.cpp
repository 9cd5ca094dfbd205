// Every test program takes the locale of its environment, as an application
// does, when the test command asks for it (KELDOR_TEST_LOCALE=1, set by
// tests/support/hostile_locale.sh): no text of the library nor any of its
// decisions may change with it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>

namespace {

class ApplicationLocale : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            std::locale::global(std::locale(""));
        } catch (const std::runtime_error& e) {
            FAIL() << "KELDOR_TEST_LOCALE is set, but the environment's locale cannot be made: " << e.what();
        }
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
        // A locale without a decimal comma would let the run pass for the
        // wrong reason.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",")
            << "KELDOR_TEST_LOCALE is set, but the environment's locale has no decimal comma";
    }
};

bool wanted() {
    const char* value = std::getenv("KELDOR_TEST_LOCALE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Registered before main: the environment runs ahead of the first test.
[[maybe_unused]] const ::testing::Environment* const registered =
    wanted() ? ::testing::AddGlobalTestEnvironment(new ApplicationLocale) : nullptr;

}  // namespace
