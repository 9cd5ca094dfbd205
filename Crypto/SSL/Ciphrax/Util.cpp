// The Ciphrax TLS error description.
#include "Crypto/SSL/Ciphrax/Util.hpp"

#include <cstdio>

#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"

namespace Crypto::SSL::Ciphrax {

namespace {
constexpr int kPrintBufferType = 1030;
constexpr int kPrintSize = 1024;
} // namespace

void Util::getErrorDescription(ubxc::basic_string<char>& text, int& sslError) {
    using Provider::ciphraxCall;
    ciphraxCall<int(int*)>(m_API.SSL_API_get_last_error, &sslError);
    char number[16];
    std::snprintf(number, sizeof number, "%d", sslError);
    text.assign("SSL error [");
    text.append(number);
    text.append("]: ");
    // The printout is taken out and the library's buffer freed before the
    // text grows, so running out of memory there leaks nothing.
    char printed[kPrintSize];
    int kept = 0;
    void* bio = nullptr;
    if (ciphraxCall<int(void**, int)>(m_API.BIO_new, &bio, kPrintBufferType) == 1) {
        ciphraxCall<int(void*, int)>(m_API.SSL_API_print_error, bio, 0);
        const int count = ciphraxCall<int(void*, void*, int)>(m_API.BIO_read, bio, printed, kPrintSize);
        ciphraxCall<int(void*)>(m_API.BIO_free_all, bio);
        // At most 1023 characters, each line feed a comma.
        if (count > 0) kept = count < kPrintSize - 1 ? count : kPrintSize - 1;
        for (int i = 0; i < kept; ++i) {
            if (printed[i] == '\n') printed[i] = ',';
        }
    }
    if (kept > 0) text.append(printed, static_cast<size_t>(kept));
    text.append(", General error: ");
    ubxc::basic_string<char> general(m_Allocator);
    m_API.getLastErrorText(general);
    text.append(general.c_str());
}

} // namespace Crypto::SSL::Ciphrax
