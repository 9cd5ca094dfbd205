// Regular expressions for the tests, compiled in the test kit so that a test
// source need not include <regex>: its templates cost seconds of compile time
// in every file that instantiates them. Patterns use std::regex's default
// (ECMAScript) grammar; an invalid one throws std::regex_error.
//
//   std::string text = keldor::test::replaceAll(trace, R"(\d{2}:\d{2})", "TIME");
//   std::vector<std::string> groups;
//   if (keldor::test::matchWhole(line, R"(call (\d) (\d+))", groups)) use(groups[2]);
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace keldor::test {

// One match within a text: where it starts and how long it is, with the
// matched text in groups[0] and each capture group's text in groups[n]
// (empty for a group that took no part in the match).
struct RegexMatch {
    size_t position = 0;
    size_t length = 0;
    std::vector<std::string> groups;
};

// A pattern compiled once, for a loop that applies it to many texts. Its
// methods may be called concurrently.
class Regex {
public:
    explicit Regex(const std::string& pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // text with every match replaced by replacement, in which $& and $n
    // stand for the match and its n-th group.
    std::string replaceAll(const std::string& text, const std::string& replacement) const;
    // Whether the whole of text matches; if so, groups holds the text in [0]
    // and the n-th group in [n].
    bool matchWhole(const std::string& text, std::vector<std::string>& groups) const;
    // Whether some part of text matches.
    bool containsMatch(const std::string& text) const;
    // The matches that do not overlap, from left to right.
    std::vector<RegexMatch> allMatches(const std::string& text) const;

private:
    // Holds the std::regex, which this header keeps out of the tests.
    struct Compiled;
    std::unique_ptr<const Compiled> m_compiled;
};

// The same for a pattern used once, compiled on each call.
std::string replaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement);
bool matchWhole(const std::string& text, const std::string& pattern,
                std::vector<std::string>& groups);
bool containsMatch(const std::string& text, const std::string& pattern);

}  // namespace keldor::test
