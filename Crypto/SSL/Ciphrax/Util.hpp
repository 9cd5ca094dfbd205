// Crypto::SSL::Ciphrax::Util: the Ciphrax library's pending TLS error as one
// line of text: "SSL error [code]: " the printed error lines joined by
// commas, ", General error: " and the binding's last error text.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "ubx/string.hpp"

namespace Crypto::SSL::Ciphrax {

class Util {
public:
    Util(ubxc::allocator& allocator, Provider::CiphraxLib& api) : m_Allocator(allocator), m_API(api) {}
    // Replaces text with the description; sslError gets the library's code.
    void getErrorDescription(ubxc::basic_string<char>& text, int& sslError);

private:
    ubxc::allocator& m_Allocator;
    Provider::CiphraxLib& m_API;
};

} // namespace Crypto::SSL::Ciphrax
