// Helpers of the provider tests: cipher runs, the command-line peer and
// the assertion handler.
#include "Crypto/Provider/CipherTesting.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "Grundix/Diagnose/Assert.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

// Gives the provider tests their inputs, their reference ciphertext and a driver for a provider's
// cipher calls. cipherCases lists the runs, cipherMessage builds the plaintext, opensslEncrypt
// obtains the expected bytes and runCipher produces the provider's own. Both encryption paths use
// this key and the IV below, without which their outputs could not be compared.
const unsigned char kTestKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kTestIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

namespace {
// Copies the texts into the exception, so they outlive the assertion object. An assertion without
// a "was" argument gives an empty string.
void raise(const Diagnose::AssertError& error) {
    const char* was = error.get_msgarg_by_name("was");
    throw RaisedAssertion{error.what(), was != nullptr ? was : "", printed(error)};
}
} // namespace

void throwOnAssertions() { Diagnose::AssertError::setAssertErrorHandler(&raise); }

std::vector<CipherCase> cipherCases() {
    std::vector<CipherCase> cases;
    for (size_t length : {0, 1, 15, 16, 17, 32, 40, 48}) {
        for (bool padding : {true, false}) {
            // Without padding CBC takes whole blocks only, so 1, 15, 17 and 40 are left out. That
            // makes 12 length and padding pairs with five splits each, 60 cases.
            if (!padding && length % 16 != 0) continue;
            cases.push_back({length, padding, {}});
            cases.push_back({length, padding, {5, 5}});
            cases.push_back({length, padding, {5}});
            cases.push_back({length, padding, {16}});
            // One byte per update; runCipher then adds an empty last update.
            cases.push_back({length, padding, std::vector<size_t>(length, 1)});
        }
    }
    return cases;
}

std::string cipherMessage(size_t length) {
    std::string message;
    // The pattern repeats after 26 letters, so i = 27 gives 'B' again.
    for (size_t i = 0; i < length; ++i) message.push_back(static_cast<char>('A' + i % 26));
    return message;
}

std::string opensslEncrypt(const std::string& message, bool padding) {
    // The command line is slow; each message is asked for once per process.
    static std::map<std::pair<std::string, bool>, std::string> s_Known;
    const auto known = s_Known.find({message, padding});
    if (known != s_Known.end()) return known->second;
    char path[] = "/tmp/keldor-cipher-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return {};
    }
    ::close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(path, std::ios::binary) << message;
    // od and tr turn the binary ciphertext into one unbroken line of hex digits, which textFromHex
    // converts back.
    const std::string command = std::string("openssl enc -aes-256-cbc -nosalt -K ") + toHex(kTestKey, 32) + " -iv " +
                                toHex(kTestIv, 16) + (padding ? "" : " -nopad") + " -in " + path +
                                " | od -An -v -tx1 | tr -d ' \\n'";
    const std::string hex = runCommand(command);
    ::unlink(path);
    return s_Known[{message, padding}] = textFromHex(hex);
}

std::string runCipher(Crypto::Provider::Provider& provider, bool encrypt, const std::string& input, bool padding,
                      const std::vector<size_t>& pieces) {
    void* ctx = nullptr;
    provider.initCipher(ctx);
    if (encrypt) {
        provider.encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, padding);
    } else {
        provider.decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, padding);
    }
    std::string output(input.size() + 32, '\0');
    size_t at = 0, produced = 0;
    std::vector<size_t> sizes;
    for (size_t piece : pieces) {
        // Stops at the first piece that would run past the input. With length 1 and pieces {5, 5},
        // both are dropped and the whole byte goes into the last update.
        if (at + piece > input.size()) break;
        sizes.push_back(piece);
        at += piece;
    }
    sizes.push_back(input.size() - at);
    at = 0;
    for (size_t size : sizes) {
        // Goes in as the space left in output and comes back as the number of bytes written, which
        // moves produced forward.
        int written = static_cast<int>(output.size() - produced);
        if (encrypt) {
            provider.encryptUpdate(ctx, input.data() + at, static_cast<int>(size), output.data() + produced, written);
        } else {
            provider.decryptUpdate(ctx, input.data() + at, static_cast<int>(size), output.data() + produced, written);
        }
        at += size;
        produced += static_cast<size_t>(written);
    }
    int written = static_cast<int>(output.size() - produced);
    // The final call can throw, for example through throwOnAssertions; the context is released
    // before the exception travels on.
    try {
        if (encrypt) {
            provider.encryptFinal(ctx, output.data() + produced, written);
        } else {
            provider.decryptFinal(ctx, output.data() + produced, written);
        }
    } catch (...) {
        provider.cleanupCipher(ctx);
        throw;
    }
    produced += static_cast<size_t>(written);
    provider.cleanupCipher(ctx);
    output.resize(produced);
    return output;
}

} // namespace keldor::test
