// SHA-256 of a value as the client holds it and of the values a column of
// the loopback test server holds (its "digests" control command), so that a
// test or benchmark checks a large stored value without reading it back.
// Header-only; the program links OpenSSL's libcrypto.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ServerLog.hpp"

namespace keldor::test {

// Lower-case hex SHA-256 of `size` bytes; empty when OpenSSL fails.
inline std::string sha256Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "";
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// One stored value: its length in bytes and SHA-256 (-1 and empty for NULL
// and for values that are neither BLOB nor text).
struct StoredDigest {
    long rowid = 0;
    long length = -1;
    std::string sha256;
};

// The values of `table`.`column` in rowid order; empty when the server
// refused (no such table or column).
inline std::vector<StoredDigest> storedDigests(LoopbackServer& server, const std::string& table,
                                               const std::string& column) {
    const std::string answer = server.control("\"cmd\": \"digests\", \"table\": \"" + table +
                                              "\", \"column\": \"" + column + "\"");
    std::vector<StoredDigest> values;
    const std::string key = "{\"rowid\": ";
    for (size_t at = answer.find(key); at != std::string::npos;) {
        const size_t next = answer.find(key, at + 1);
        const std::string entry = answer.substr(at, next == std::string::npos ? std::string::npos : next - at);
        StoredDigest value;
        value.rowid = memberValue(entry, "rowid");
        const std::string lengthKey = "\"length\": ";
        const size_t length = entry.find(lengthKey);
        if (length != std::string::npos && entry.compare(length + lengthKey.size(), 4, "null") != 0)
            value.length = std::stol(entry.substr(length + lengthKey.size()));
        const std::string shaKey = "\"sha256\": \"";
        const size_t sha = entry.find(shaKey);
        if (sha != std::string::npos) value.sha256 = entry.substr(sha + shaKey.size(), 64);
        values.push_back(value);
        at = next;
    }
    return values;
}

}  // namespace keldor::test
