// Shared by the provider tests: AES-256-CBC through a provider in updates
// of chosen sizes, the same through OpenSSL's command line, and an
// assertion handler that turns the providers' assertions into exceptions.
#pragma once

#include <string>
#include <vector>

#include "Crypto/Provider/Provider.hpp"

namespace keldor::test {

// Thrown by the handler below in place of ending the process.
struct RaisedAssertion {
    std::string message;
    std::string was;
    std::string printed; // the printed form, which states an argument that found no memory
};

// Installs, for the calling thread, a handler that throws RaisedAssertion.
void throwOnAssertions();

struct CipherCase {
    size_t length;
    bool padding;
    std::vector<size_t> pieces; // update sizes; the rest goes into one last update
};

// The cases every provider runs: lengths around the block size, padding on
// and off, whole and split updates.
std::vector<CipherCase> cipherCases();

// The message bytes of a case: length bytes of a fixed pattern.
std::string cipherMessage(size_t length);

// Ciphertext of message from "openssl enc -aes-256-cbc" with the test key and IV.
std::string opensslEncrypt(const std::string& message, bool padding);

// Runs a whole encryption or decryption through provider, feeding input
// in the case's pieces; the output buffer is sized with one spare block.
std::string runCipher(Crypto::Provider::Provider& provider, bool encrypt, const std::string& input, bool padding,
                      const std::vector<size_t>& pieces);

extern const unsigned char kTestKey[32];
extern const unsigned char kTestIv[16];

} // namespace keldor::test
