// Regular expressions for the tests, over std::regex.
#include "tests/support/Regex.hpp"

#include <regex>

namespace keldor::test {

namespace {

// The text of the whole match and of each group.
std::vector<std::string> groupsOf(const std::smatch& match) {
    // A group that took no part still gets its empty entry, so an index remains the group's number
    // in the pattern.
    std::vector<std::string> groups;
    groups.reserve(match.size());
    for (const std::ssub_match& group : match) groups.push_back(group.str());
    return groups;
}

}  // namespace

struct Regex::Compiled {
    std::regex regex;
};

Regex::Regex(const std::string& pattern) : m_compiled(new Compiled{std::regex(pattern)}) {}

// Defined here, where Compiled is complete, because the unique_ptr's deleter needs the whole type.
Regex::~Regex() = default;

std::string Regex::replaceAll(const std::string& text, const std::string& replacement) const {
    return std::regex_replace(text, m_compiled->regex, replacement);
}

bool Regex::matchWhole(const std::string& text, std::vector<std::string>& groups) const {
    std::smatch match;
    // On a mismatch the caller's groups keep their old content. The match only points into text,
    // hence the copies made by groupsOf.
    if (!std::regex_match(text, match, m_compiled->regex)) return false;
    groups = groupsOf(match);
    return true;
}

bool Regex::containsMatch(const std::string& text) const {
    return std::regex_search(text, m_compiled->regex);
}

std::vector<RegexMatch> Regex::allMatches(const std::string& text) const {
    std::vector<RegexMatch> matches;
    // Empty matches count too: a* over "baa" gives position 0 length 0, position 1 length 2 and
    // position 3 length 0. Positions count from the start of text, not from the previous match.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), m_compiled->regex);
         it != std::sregex_iterator(); ++it)
        matches.push_back({static_cast<size_t>(it->position()), static_cast<size_t>(it->length()),
                           groupsOf(*it)});
    return matches;
}

std::string replaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement) {
    return Regex(pattern).replaceAll(text, replacement);
}

bool matchWhole(const std::string& text, const std::string& pattern,
                std::vector<std::string>& groups) {
    return Regex(pattern).matchWhole(text, groups);
}

bool containsMatch(const std::string& text, const std::string& pattern) {
    return Regex(pattern).containsMatch(text);
}

}  // namespace keldor::test
