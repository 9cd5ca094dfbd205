// The demo program: runs every section that this build contains.
#include "DemoSection.hpp"

#include <algorithm>
#include <cstdio>

int main() {
    auto& sections = keldor::demo::sections();
    // Sections are registered by static objects in separate source files, whose construction order
    // across files is not fixed. Sorting by the order number, such as 220 before 230, makes the
    // sequence predictable.
    std::sort(sections.begin(), sections.end(),
              [](const auto& a, const auto& b) { return a.order < b.order; });
    std::printf("KELDOR client demo\n");
    if (sections.empty()) {
        std::printf("\nThis build contains no client features yet.\n");
        return 0;
    }
    for (const auto& section : sections) {
        std::printf("\n== %s\n", section.title);
        section.run();
    }
    return 0;
}
