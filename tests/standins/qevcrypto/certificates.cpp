// The stand-in's certificate calls beyond decoding: decoded name lists
// (subject, issuer, DNS names and IP addresses of the subject alternative
// names), name texts, DER encoding, attributes, digests and signature
// checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/standins/qevcrypto/ossl.hpp"
#include "tests/standins/qevcrypto/standin.hpp"

using namespace Crypto::Provider::CiphraxRAW;
using namespace qevstandin;

namespace {

// A list with the storage of its entries behind the public record.
struct OwnedList : CertEntryList {
    std::vector<CertEntry> entries;
    // For a subject or issuer this holds the attribute's object identifier as its DER content
    // bytes, for an alternative name the single kind byte; oids[i] belongs to values[i].
    std::vector<std::string> oids;
    std::vector<std::string> values;
    void* name = nullptr; // X509_NAME copy for printing; null for DNS names
};

// Grows oids and values together so their indexes keep matching; the public entries stay unset
// until link runs.
void add(OwnedList& list, std::string oid, std::string value) {
    list.oids.push_back(std::move(oid));
    list.values.push_back(std::move(value));
}

// Builds the public chain over the stored strings. It must run after the last add: a growing
// vector moves its strings, and a short string keeps its characters inside the object, so pointers
// taken earlier would dangle.
void link(OwnedList& list) {
    list.entries.resize(list.values.size());
    for (size_t i = 0; i < list.entries.size(); ++i) {
        CertEntry& entry = list.entries[i];
        // The resize above fixed the array, so the address of the neighbour holds; three entries
        // chain as 0 to 1 to 2 to null.
        entry.next = i + 1 < list.entries.size() ? &list.entries[i + 1] : nullptr;
        entry.oid_ptr = reinterpret_cast<const unsigned char*>(list.oids[i].data());
        entry.oid_len = static_cast<uint32_t>(list.oids[i].size());
        entry.value_ptr = list.values[i].c_str();
        // Counts the bytes without the closing NUL. A reader of an address needs it, since the
        // bytes 10, 0, 0, 1 contain zeros that would end a C string.
        entry.value_len = static_cast<uint32_t>(list.values[i].size());
    }
    list.size = static_cast<uint32_t>(list.entries.size());
    // An empty list is a valid result with size 0, for example when the alternative names hold
    // only kinds that were skipped.
    list.firstentry = list.entries.empty() ? nullptr : &list.entries[0];
}

// Copies text with its NUL into memory from newText; null when there is none, which callers turn
// into a code or pass on.
char* copyOut(const std::string& text) {
    char* copy = qevstandin::newText(text.size() + 1);
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The name in the library's one-line form: "CN=..., O=..., C=...".
// Throws std::bad_alloc when the text cannot be made.
std::string printName(const void* name) {
    SslTable* t = ossl();
    void* bio = t->BIO_new(t->BIO_s_mem());
    if (bio == nullptr) throw std::bad_alloc();
    // A negative result is a failed print; the BIO is a plain C object, so it has to be freed by
    // hand before the throw.
    if (t->X509_NAME_print_ex(bio, name, 0, kNameFlags) < 0) {
        t->BIO_free_all(bio);
        throw std::bad_alloc();
    }
    std::string text;
    char buffer[1024];
    // A memory BIO returns zero or less once it is empty, which ends the loop; a text of 1500
    // bytes arrives as 1024 and then 476.
    for (int n; (n = t->BIO_read(bio, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    t->BIO_free_all(bio);
    return text;
}

// Copies bytes into a buffer that the caller gives back through SsfDELSsfOctetstring. The extra
// byte keeps the request above zero for empty input and is not counted in length; without memory
// the result is 4 and length stays as it was.
int octets(const std::string& bytes, unsigned char** out, uint32_t* length) {
    *out = qevstandin::newOctets(bytes.size() + 1);
    if (*out == nullptr) return 4;
    std::memcpy(*out, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    return 0;
}

// Writes two digits a byte, high half first, with the separator only between bytes: 0x0A, 0xFF
// with ":" gives "0A:FF".
std::string hex(const unsigned char* bytes, size_t length, const char* separator) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) text += separator;
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The alternative-name list passes OpenSSL's type number on unchanged as the kind byte, so the two
// constants must agree or readers would misjudge addresses.
static_assert(kGenIPAddress == ALT_NAME_IP_ADDRESS);

} // namespace

namespace {

// The library's code for memory it could not get: its entry points are C
// and let no exception out.
constexpr int kOutOfMemory = 4;

// Does the work of qevsecu_create_CertEntryList and may throw std::bad_alloc, which that wrapper
// turns into a code. The caller's out is written only on success; 26 means that there are no
// alternative names to read.
int createCertEntryList(const Certificate* certificate, int kind, CertEntryList** out) {
    SslTable* t = ossl();
    if (t == nullptr || certificate == nullptr || out == nullptr) return 2;
    // Owns the list until release at the end, so an early return or an exception frees what was
    // gathered.
    std::unique_ptr<OwnedList> list(new OwnedList());
    if (kind == CERT_SUBJECT_ALT_NAME) {
        // Returns a decoded copy that this function must free, hence the catch below: an exception
        // from add would otherwise leak it.
        void* names = t->X509_get_ext_d2i(certificate->x509, kNidSubjectAltName, nullptr, nullptr);
        if (names == nullptr) return 26;
        try {
            const int n = t->OPENSSL_sk_num(names);
            for (int i = 0; i < n; ++i) {
                // GENERAL_NAME: { int type; union { ASN1_IA5STRING* dNSName; ASN1_OCTET_STRING* iPAddress; ... } }
                struct GeneralName {
                    int type;
                    void* value;
                };
                const auto* general = static_cast<const GeneralName*>(t->OPENSSL_sk_value(names, i));
                // Other kinds, such as mail addresses or URIs, are passed over, so the list can be
                // shorter than n.
                if (general->type != kGenDns && general->type != kGenIPAddress) continue;
                // The kind byte (OpenSSL's GENERAL_NAME type is the library's),
                // then the name's text or the address's bytes.
                const unsigned char* data = t->ASN1_STRING_get0_data(general->value);
                // A DNS name is stored with kind byte 2 and its text, an IPv4 address with kind
                // byte 7 and its four raw bytes.
                add(*list, std::string(1, static_cast<char>(general->type)),
                    std::string(reinterpret_cast<const char*>(data),
                                static_cast<size_t>(t->ASN1_STRING_length(general->value))));
            }
        } catch (...) {
            t->GENERAL_NAMES_free(names);
            throw;
        }
        t->GENERAL_NAMES_free(names);
    } else {
        // The name belongs to the certificate and must not be freed here. A kind that is neither
        // subject nor alternative name reads the issuer.
        const void* name = kind == CERT_SUBJECT ? t->X509_get_subject_name(certificate->x509)
                                                : t->X509_get_issuer_name(certificate->x509);
        const int n = t->X509_NAME_entry_count(name);
        for (int i = 0; i < n; ++i) {
            void* entry = t->X509_NAME_get_entry(name, i);
            const void* object = t->X509_NAME_ENTRY_get_object(entry);
            unsigned char* utf8 = nullptr;
            // Converts whatever string type the certificate uses to UTF-8 in a new buffer, which
            // has to be freed on both the normal and the throwing path below.
            const int length = t->ASN1_STRING_to_UTF8(&utf8, t->X509_NAME_ENTRY_get_data(entry));
            if (length < 0) throw std::bad_alloc();
            try {
                add(*list,
                    std::string(reinterpret_cast<const char*>(t->OBJ_get0_data(object)), t->OBJ_length(object)),
                    std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
            } catch (...) {
                t->CRYPTO_free(utf8, __FILE__, __LINE__);
                throw;
            }
            t->CRYPTO_free(utf8, __FILE__, __LINE__);
        }
    }
    // Every entry has been added by now, and the list stays at its heap address when it is
    // released, so the pointers set here hold until it is freed.
    link(*list);
    if (kind != CERT_SUBJECT_ALT_NAME) {
        // A copy of its own lets the list be printed after the certificate is gone. It also marks
        // the list as a subject or issuer for qevsecu_sprint_CertEntryList.
        list->name = t->X509_NAME_dup(kind == CERT_SUBJECT ? t->X509_get_subject_name(certificate->x509)
                                                           : t->X509_get_issuer_name(certificate->x509));
        if (list->name == nullptr) throw std::bad_alloc();
    }
    *out = list.release();
    return 0;
}

} // namespace

QEV_EXPORT int qevsecu_create_CertEntryList(const Certificate* certificate, int kind, int, CertEntryList** out) {
    try {
        return createCertEntryList(certificate, kind, out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

QEV_EXPORT void qevsecu_free_CertEntryList(CertEntryList** list) {
    if (list == nullptr || *list == nullptr) return;
    // The public record is the base of an OwnedList, so only lists made by
    // qevsecu_create_CertEntryList may come here; deleting through the full type also releases the
    // strings and entries.
    auto* owned = static_cast<OwnedList*>(*list);
    if (owned->name != nullptr) ossl()->X509_NAME_free(owned->name);
    delete owned;
    *list = nullptr;
}

QEV_EXPORT int qevsecu_sprint_CertEntryList(const CertEntryList* list, int, char** text, uint32_t* length) {
    if (list == nullptr || text == nullptr) return 2;
    const auto* owned = static_cast<const OwnedList*>(list);
    std::string line;
    try {
        // A kept name means subject or issuer and is printed by OpenSSL; otherwise the values are
        // joined, so "a" and "b" become "a, b" and an empty list an empty text.
        if (owned->name != nullptr) {
            line = printName(owned->name);
        } else {
            for (const std::string& value : owned->values) line += (line.empty() ? "" : ", ") + value;
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    *text = copyOut(line);
    if (*text == nullptr) return kOutOfMemory;
    // The length leaves out the closing NUL, and a caller that doesn't need it may pass null.
    if (length != nullptr) *length = static_cast<uint32_t>(line.size());
    return 0;
}

// Returns a new text in the form that printName makes; null stands both for a null name and for a
// shortage of memory.
QEV_EXPORT char* aux_DName2Name(const DName* name) {
    try {
        return name != nullptr ? copyOut(printName(name->name)) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Parses the one-line form ("CN=a, O=b"; the first attribute is the most
// specific) into a name; null when it is not one.
QEV_EXPORT DName* aux_Name2DName(const char* text) {
    SslTable* t = ossl();
    if (t == nullptr || text == nullptr || *text == '\0') return nullptr;
    void* name = t->X509_NAME_new();
    std::string rest(text);
    bool ok = true;
    while (ok && !rest.empty()) {
        // Cuts one attribute off the front in each round: "CN=a, O=b" gives "CN=a" and leaves "
        // O=b", whose leading space is stripped below. Without a comma, npos makes substr take all
        // that is left.
        const size_t comma = rest.find(',');
        std::string part = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const size_t start = part.find_first_not_of(' ');
        part = start == std::string::npos ? "" : part.substr(start);
        const size_t equals = part.find('=');
        // An attribute needs a field name before the equals sign, so "abc" and "=abc" both make
        // the whole text invalid.
        if (equals == std::string::npos || equals == 0) {
            ok = false;
            break;
        }
        const std::string field = part.substr(0, equals);
        const std::string value = part.substr(equals + 1);
        constexpr int kUtf8 = 0x1000;
        // Position 0 puts each attribute in front of the earlier ones, so "CN=a, O=b" is stored as
        // O, CN: the most general first, as certificates usually hold it. Length -1 makes OpenSSL
        // measure the value up to its NUL.
        ok = t->X509_NAME_add_entry_by_txt(name, field.c_str(), kUtf8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, 0, 0) == 1;
    }
    // Drops the partly built name and empties OpenSSL's error queue, so that a later call doesn't
    // find this failure there.
    if (!ok) {
        t->X509_NAME_free(name);
        t->ERR_clear_error();
        return nullptr;
    }
    auto* created = static_cast<DName*>(std::malloc(sizeof(DName)));
    created->name = name;
    return created;
}

QEV_EXPORT int SsfCerttoASN1(const Certificate* certificate, unsigned char** der, uint32_t* length) {
    if (certificate == nullptr || der == nullptr || length == nullptr) return 2;
    unsigned char* encoded = nullptr;
    // With a null pointer to start from, i2d_X509 allocates the buffer itself; it is copied into
    // the library's own kind of buffer and then freed with OpenSSL's call.
    const int n = ossl()->i2d_X509(certificate->x509, &encoded);
    if (n <= 0) return 2;
    const int code = octets(std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)), der, length);
    ossl()->CRYPTO_free(encoded, __FILE__, __LINE__);
    return code;
}

QEV_EXPORT void SsfDELSsfOctetstring(unsigned char** bytes, uint32_t* length) {
    if (bytes == nullptr) return;
    qevstandin::freeOctets(*bytes);
    *bytes = nullptr;
    if (length != nullptr) *length = 0;
}

// "SERIALNO" (hex), "FINGERPRINT" (SHA-256, colon-separated hex).
QEV_EXPORT int SsfParseCertificate(const Certificate* certificate, const char* name, uint32_t nameLength,
                                   unsigned char** value, uint32_t* valueLength) {
    if (certificate == nullptr || name == nullptr || value == nullptr || valueLength == nullptr) return 2;
    SslTable* t = ossl();
    // The name comes with a length and need not end in NUL.
    const std::string attribute(name, nameLength);
    unsigned char* der = nullptr;
    // The encoding is made for either attribute though only the fingerprint hashes it, so a
    // certificate that can't be encoded gives 2 in both cases.
    const int n = t->i2d_X509(certificate->x509, &der);
    if (n <= 0) return 2;
    std::string text;
    int code = 0;
    if (attribute == "FINGERPRINT") {
        // OpenSSL digests have at most 64 bytes. SHA-256 fills 32, which makes a text of 64 digits
        // and 31 colons.
        unsigned char digest[64];
        unsigned int size = 0;
        t->EVP_Digest(der, static_cast<size_t>(n), digest, &size, t->EVP_sha256(), nullptr);
        text = hex(digest, size, ":");
    } else if (attribute == "SERIALNO") {
        const void* serial = t->X509_get_serialNumber(certificate->x509);
        // Prints the bytes of the number without separators, so serial number 1 reads "01".
        text = hex(t->ASN1_STRING_get0_data(serial), static_cast<size_t>(t->ASN1_STRING_length(serial)), "");
    } else {
        code = 2;
    }
    t->CRYPTO_free(der, __FILE__, __LINE__);
    return code == 0 ? octets(text, value, valueLength) : code;
}

namespace {

// Format "RAWHASH": the digest of data with the named algorithm.
int digestOf(const char* format, uint32_t formatLength, const unsigned char* data, uint32_t length,
             const char* algorithm, uint32_t algorithmLength, unsigned char** digest, uint32_t* digestLength) {
    if (format == nullptr || std::string(format, formatLength) != "RAWHASH") return 2;
    if (algorithm == nullptr || algorithmLength == 0) return 10;
    SslTable* t = ossl();
    // The string copy adds the NUL that OpenSSL needs, as the algorithm comes with a length only.
    const void* md = t->EVP_get_digestbyname(std::string(algorithm, algorithmLength).c_str());
    if (md == nullptr) return 10;
    unsigned char out[64];
    unsigned int size = 0;
    // The result goes to a local buffer first, so the caller's digest is touched only after
    // hashing has worked.
    if (t->EVP_Digest(data, length, out, &size, md, nullptr) != 1) return 10;
    return octets(std::string(reinterpret_cast<char*>(out), size), digest, digestLength);
}

// Format "RAWSIG": a PKCS#1 v1.5 signature over a digest, checked with the
// certificate's key: 0 valid, 27 invalid, 10 unknown algorithm, 2 format.
int signatureCheckOf(const char* format, uint32_t formatLength, const char* algorithm, uint32_t algorithmLength,
                     const unsigned char* digest, uint32_t digestLength, const unsigned char* signature,
                     uint32_t signatureLength, const Certificate* certificate) {
    if (format == nullptr || std::string(format, formatLength) != "RAWSIG") return 2;
    if (algorithm == nullptr || algorithmLength == 0 || certificate == nullptr) return 10;
    SslTable* t = ossl();
    const void* md = t->EVP_get_digestbyname(std::string(algorithm, algorithmLength).c_str());
    if (md == nullptr) return 10;
    // The key is borrowed from the certificate, so only the context is freed below.
    void* ctx = t->EVP_PKEY_CTX_new(t->X509_get0_pubkey(certificate->x509), nullptr);
    // The order matters: the digest can be set only on a context already initialised for
    // verifying. Setting it also ties the check to that algorithm, so a digest of another length
    // fails.
    const bool valid = ctx != nullptr && t->EVP_PKEY_verify_init(ctx) == 1 &&
                       t->EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                       t->EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
    if (ctx != nullptr) t->EVP_PKEY_CTX_free(ctx);
    // A signature that doesn't match leaves entries in OpenSSL's error queue, which later calls on
    // this thread would otherwise find.
    t->ERR_clear_error();
    // Every failed step counts as invalid, also a missing key or a context that could not be made.
    return valid ? 0 : 27;
}

} // namespace

// Both report a shortage as a code, as a C library does, never as an
// exception.
QEV_EXPORT int SsfDigest(const char* format, uint32_t formatLength, int, const unsigned char* data, uint32_t length,
                         const char* algorithm, uint32_t algorithmLength, unsigned char** digest,
                         uint32_t* digestLength) {
    try {
        return digestOf(format, formatLength, data, length, algorithm, algorithmLength, digest, digestLength);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

QEV_EXPORT int SsfCheckSignature(const char* format, uint32_t formatLength, const char* algorithm,
                                 uint32_t algorithmLength, const unsigned char* digest, uint32_t digestLength,
                                 const unsigned char* signature, uint32_t signatureLength,
                                 const Certificate* certificate) {
    try {
        return signatureCheckOf(format, formatLength, algorithm, algorithmLength, digest, digestLength, signature,
                                signatureLength, certificate);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}
