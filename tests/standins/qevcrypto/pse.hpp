// The stand-in's personal security environment (PSE): a private key, the
// own certificate and the trusted certificates, kept in a file as a
// PKCS#12 bag with an empty password (the PSE carries no PIN), written
// 0600 through a temporary file.
#pragma once

#include <string>
#include <vector>

namespace qevstandin {

struct Profile {
    std::string path;
    void* key = nullptr;  // EVP_PKEY, may be null
    void* own = nullptr;  // X509, may be null
    std::vector<void*> trusted; // X509
};

// Codes of loading: 0, 4 no memory, 23 not found, 24 not usable, 25 needs a PIN.
constexpr int kPseOk = 0, kPseNoMemory = 4, kPseNotFound = 23, kPseNotUsable = 24, kPsePassword = 25;
constexpr int kFileWrite = 35, kFileExists = 2560;

// Parses PKCS#12 bytes with password into a new profile; code as above.
int parsePkcs12(const unsigned char* data, size_t length, const char* password, Profile*& profile);
int loadProfile(const char* path, Profile*& profile);
// Writes profile as a PKCS#12 file with password; 0 or kFileWrite.
int writePkcs12(const Profile& profile, const char* path, const char* password);
void freeProfile(Profile* profile);

} // namespace qevstandin
