// Demo: the foundation library's streams: a string stream that grows, a
// number field with fill and width, and an inline buffer that cuts off.
#include <cstdio>

#include "DemoSection.hpp"
#include "ubx/ext/buffer_stream.hpp"
#include "ubx/iomanip.hpp"
#include "ubx/sstream.hpp"

namespace {

void run() {
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    ubxc::basic_ostringstream<char> os(heap);
    os << "volume " << 7 << ", id 0x" << ubxc::hex << ubxc::setfill('0') << ubxc::setw(8) << 48879u << ubxc::dec
       << ", ratio " << 0.25 << ", ok " << ubxc::boolalpha << true;
    std::printf("string stream: %s\n", os.c_str());

    ubxc::buffer_stream<16> path(ubxc::ios_base::goodbit);
    path << "/usr/lib/" << "a-rather-long-name.so";
    std::printf("inline buffer of 16: \"%s\" (%zu characters, cut off: %s)\n", path.c_str(), path.size(),
                path.truncated() ? "yes" : "no");
}

keldor::demo::DemoSectionRegistration reg("Foundation streams", &run, 130);

} // namespace
