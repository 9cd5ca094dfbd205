// Registration of the demo's sections.
#pragma once

#include <vector>

namespace keldor::demo {

struct DemoSection {
    const char* title;
    void (*run)();
    int order;  // sections run in ascending order
};

// Every section file defines one static DemoSectionRegistration.
std::vector<DemoSection>& sections();

struct DemoSectionRegistration {
    DemoSectionRegistration(const char* title, void (*run)(), int order) {
        sections().push_back({title, run, order});
    }
};

}  // namespace keldor::demo
