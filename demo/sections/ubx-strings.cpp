// Demo: the foundation library's strings: inline texts, shared buffers that
// are copied only when changed, one-allocation concatenation, and wide text
// written as UTF-8.
#include <cstdio>

#include "DemoSection.hpp"
#include "ubx/base/impl/string_output.hpp"
#include "ubx/string.hpp"

namespace {

void run() {
    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();
    ubxc::string shortText("host.example", a);
    std::printf("\"%s\": %zu characters, capacity %zu, kept inside the string object\n", shortText.c_str(),
                shortText.size(), shortText.capacity());

    ubxc::string longText("SELECT * FROM ORDERS WHERE CUSTOMER_ID = ? AND STATUS = 'OPEN'", a);
    ubxc::string copy(longText);
    // Compares the buffer addresses, not the characters, so only a shared buffer gives yes; it
    // must run before the replace below.
    std::printf("a copy of a %zu-character text shares its buffer: %s\n", longText.size(),
                copy.data() == longText.data() ? "yes" : "no");
    // Swaps the 8 characters "SELECT *" for the 9 of "SELECT ID", so the copy grows by one while
    // the original must print unchanged.
    copy.replace(0, 8, "SELECT ID");
    std::printf("after changing the copy:\n  original: %s\n  copy:     %s\n", longText.c_str(), copy.c_str());

    ubxc::string user("SYSTEM", a), host("db-primary.eu-central.example.com", a);
    // The parts have 9 + 6 + 1 + 33 + 6 = 55 characters; a printed capacity of 55 means no spare
    // room.
    ubxc::string url("keldor://" + user + '@' + host + ":30015", a);
    std::printf("concatenated with one allocation of exactly %zu characters: %s\n", url.capacity(), url.c_str());

    // In UTF-8 these characters need 1+1+2+2+1+1+3+1+4 = 16 bytes.
    ubxc::wstring wide(L"Gr\u00fc\u00dfe \u20ac \U0001F600", a);
    ubxc::string utf8(a);
    ubxc::impl::appendWideAsUtf8(utf8, wide.data(), wide.size());
    std::printf("wide text of %zu characters as %zu UTF-8 bytes: %s\n", wide.size(), utf8.size(), utf8.c_str());
}

keldor::demo::DemoSectionRegistration reg("Foundation strings", &run, 110);

}  // namespace
