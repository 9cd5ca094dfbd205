// Storage of the demo's section list.
#include "DemoSection.hpp"

namespace keldor::demo {

std::vector<DemoSection>& sections() {
    static std::vector<DemoSection> list;
    return list;
}

}  // namespace keldor::demo
