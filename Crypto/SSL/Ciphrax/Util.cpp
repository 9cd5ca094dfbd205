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
    void* bio = nullptr;
    if (ciphraxCall<int(void**, int)>(m_API.BIO_new, &bio, kPrintBufferType) == 1) {
        ciphraxCall<int(void*, int)>(m_API.SSL_API_print_error, bio, 0);
        char printed[kPrintSize];
        const int count = ciphraxCall<int(void*, void*, int)>(m_API.BIO_read, bio, printed, kPrintSize);
        if (count > 0) {
            // At most 1023 characters, each line feed a comma.
            const int kept = count < kPrintSize - 1 ? count : kPrintSize - 1;
            for (int i = 0; i < kept; ++i) {
                if (printed[i] == '\n') printed[i] = ',';
            }
            text.append(printed, static_cast<size_t>(kept));
        }
        ciphraxCall<int(void*)>(m_API.BIO_free_all, bio);
    }
    text.append(", General error: ");
    ubxc::basic_string<char> general(m_Allocator);
    m_API.getLastErrorText(general);
    text.append(general.c_str());
}

} // namespace Crypto::SSL::Ciphrax
