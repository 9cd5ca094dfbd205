// Certificates, principals and public keys over OpenSSL objects.
#include "Crypto/X509/OpenSSL/Certificate.hpp"

#include <new>

#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::X509::OpenSSL {

namespace {

using Provider::OpenSSLRAW::X509_NAME;

// Puts OpenSSL certificates, distinguished names and public keys behind the library-neutral X509
// interface. A certificate hands out principals and keys that hold their own copy or reference, so
// they stay usable after the certificate is gone. Wrappers keep the binding by reference, so it
// must outlive them. A signature check runs as verifyInit, verifyUpdate for each piece of data,
// verifyFinal and verifyFree, with the digest context kept by the caller in between. Memory taken
// from OpenSSL is released by hand, which is why code that may throw while holding some sits in a
// try block.
constexpr int kNidCommonName = 13;
constexpr int kNidSubjectAltName = 85;
constexpr int kMbstringAsc = 0x1001;
constexpr int kRsaKeyType = 6;
constexpr int kDsaKeyType = 116;
// RFC 2253 escaping, UTF-8 output, unknown fields dumped as DER, ", "
// between entries, most specific entry first.
constexpr unsigned long kNamePrintFlags = 0x12031B;
// The size of the pieces in which a name's printed text is read.
constexpr int kCommonNameStep = 11;

// One entry of the subject alternative names as OpenSSL lays it out
// (GENERAL_NAME): its kind, then the entry; a DNS name is an IA5String, an
// IP address an OCTET STRING of its bytes in network order.
struct GeneralName {
    int type;
    Provider::OpenSSLRAW::ASN1_STRING* value;
};
constexpr int kGeneralNameDns = 2;
constexpr int kGeneralNameIPAddress = 7;

// A block of the allocator that goes back when the scope ends.
struct ScopedBlock {
    ScopedBlock(ubxc::allocator& allocator, size_t size)
        : m_Allocator(allocator), m_Block(static_cast<char*>(allocator.allocate(size))) {}
    // Runs on early returns and exceptions alike, so buildFromText can leave at a bad pair without
    // releasing its copy itself.
    ~ScopedBlock() { m_Allocator.deallocate(m_Block); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    ubxc::allocator& m_Allocator;
    char* m_Block;
};

} // namespace

// --- Principal

Principal::Principal(ubxc::allocator& allocator, X509_NAME* name, Provider::OpenSSL& lib)
    : Crypto::X509::Principal(allocator), m_API(lib), m_Handle(name) {}

// The empty name must be in m_Handle before buildFromText runs, because that method adds its
// entries there. If OpenSSL has no memory or the text is unusable, the object still comes into
// being with a null handle, so callers test getHandle() instead of expecting an exception.
Principal::Principal(const char* text, Provider::OpenSSL& lib, ubxc::allocator& allocator)
    : Crypto::X509::Principal(allocator), m_API(lib), m_Handle(nullptr) {
    X509_NAME* name = m_API.X509_NAME_new();
    if (name == nullptr) return;
    m_Handle = name;
    bool built = false;
    try {
        built = buildFromText(text);
    } catch (...) {
        // No destructor runs for an object whose constructor throws.
        m_API.X509_NAME_free(name);
        throw;
    }
    if (!built) {
        // Some entries may already be in the name when a later one is refused. The half-built name
        // is dropped whole, so a principal never stands for only part of its text.
        m_API.X509_NAME_free(name);
        m_Handle = nullptr;
    }
}

// Cuts the text into key and value pairs, then adds them to m_Handle from last to first. "CN=host,
// O=org" gives the pairs (CN, host) and (O, org); O=org is added first and CN=host second, the
// order in which certificates normally store a name. getName prints in reverse and so gives the
// text order back. False means that the name may be incomplete and must not be used.
bool Principal::buildFromText(const char* text) {
    if (text == nullptr) return false;
    size_t length = 0;
    while (text[length] != '\0') ++length;
    // The scan writes zeros into the text, so it needs a copy of its own. The pairs point into
    // this block, which therefore has to live until the last entry is added. The extra byte takes
    // the terminator that ends the last value.
    ScopedBlock copy(getAllocator(), length + 1);
    for (size_t i = 0; i <= length; ++i) copy.m_Block[i] = text[i];

    // (key, value) pairs in text order; keys and values end where the scan
    // wrote a terminating zero over "=" or ",".
    struct Pair {
        const char* key;
        const char* value;
    };
    ubxc::vector<Pair> pairs(getAllocator());
    const char* key = nullptr;
    const char* value = nullptr;
    bool inValue = false;
    for (size_t i = 0; i < length; ++i) {
        char& c = copy.m_Block[i];
        if (c == ' ') {
            // The space after a comma is dropped this way, while "O=My Org" keeps its inner space
            // because value already points at the "M".
            continue; // never starts a key or value; kept inside one that started
        }
        if (c == '=') {
            c = '\0';
            inValue = true;
            if (i + 1 == length) break;
        } else if (c == ',') {
            c = '\0';
            pairs.push_back(Pair{key, value});
            key = value = nullptr;
            inValue = false;
        } else if (!inValue && key == nullptr) {
            key = &c;
        } else if (inValue && value == nullptr) {
            value = &c;
        }
    }
    // No comma follows the last pair, so it is stored here. Empty text or a trailing comma leaves
    // both pointers null, and the loop below then rejects the whole name.
    pairs.push_back(Pair{key, value});

    // The last part of the text is the least specific: it goes in first.
    for (size_t i = pairs.size(); i-- > 0;) {
        const Pair& pair = pairs[i];
        if (pair.key == nullptr || pair.value == nullptr) return false;
        // Length -1 makes OpenSSL measure the zero-terminated value. Position -1 with set 0
        // appends the entry behind the earlier ones as a name part of its own.
        if (m_API.X509_NAME_add_entry_by_txt(m_Handle, pair.key, kMbstringAsc,
                                             reinterpret_cast<const unsigned char*>(pair.value), -1, -1, 0) != 1) {
            return false;
        }
    }
    return true;
}

Principal::~Principal() {
    if (m_Handle != nullptr) m_API.X509_NAME_free(m_Handle);
}

// Prints the name into a memory BIO and copies the text out piece by piece. An empty result
// therefore means a null handle or a name without entries, while a failure to print throws.
void Principal::getName(ubxc::basic_string<char>& name) const {
    name.clear();
    if (m_Handle == nullptr) return;
    // A name that could not be printed is reported, never given as empty.
    Provider::OpenSSLRAW::BIO* bio = m_API.BIO_new(m_API.BIO_s_mem());
    if (bio == nullptr) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "name text", false));
    if (m_API.X509_NAME_print_ex(bio, m_Handle, 0, kNamePrintFlags) < 0) {
        m_API.BIO_free(bio);
        ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "X509_NAME_print_ex failed"));
    }
    // BIO_read adds no terminator, so each piece is appended by its count. A text of 25 characters
    // arrives as 11, 11 and 3, and the next read returns no more than 0 and ends the loop.
    char piece[kCommonNameStep + 1];
    int n = 0;
    try {
        while ((n = m_API.BIO_read(bio, piece, kCommonNameStep)) > 0) name.append(piece, static_cast<size_t>(n));
    } catch (...) {
        m_API.BIO_free(bio);
        throw;
    }
    m_API.BIO_free(bio);
}

// The result always points to a string, which is empty when there is no name, no common name or no
// conversion to UTF-8. Callers test for an empty string, not for a null pointer.
ubxc::smart_ptr<ubxc::basic_string<char>> Principal::getCommonName(ubxc::allocator& allocator) const {
    ubxc::smart_ptr<ubxc::basic_string<char>> result;
    new (result, allocator) ubxc::basic_string<char>(allocator);
    if (m_Handle == nullptr) return result;
    // The first common name as UTF-8 text: the bytes of a BMPString or
    // UniversalString are UTF-16 or UTF-32, not the name, and may spell
    // another one ("db.zone.test" in six CJK characters).
    const int index = m_API.X509_NAME_get_index_by_NID(m_Handle, kNidCommonName, -1);
    if (index < 0) return result;
    unsigned char* text = nullptr;
    // OpenSSL allocates the converted text and reports failure as a negative length. The buffer
    // has to go back through CRYPTO_free on each way out, the throwing one included.
    const int length =
        m_API.ASN1_STRING_to_UTF8(&text, m_API.X509_NAME_ENTRY_get_data(m_API.X509_NAME_get_entry(m_Handle, index)));
    if (length <= 0) {
        if (text != nullptr) m_API.CRYPTO_free(text, __FILE__, __LINE__);
        return result;
    }
    try {
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(text[i]);
            // Only ASCII letters are lowered: "DB.Zone.test" becomes "db.zone.test". The bytes of
            // a multi-byte UTF-8 character lie outside A to Z and pass unchanged, whatever the
            // locale.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            result->append(&c, 1);
        }
    } catch (...) {
        m_API.CRYPTO_free(text, __FILE__, __LINE__);
        throw;
    }
    m_API.CRYPTO_free(text, __FILE__, __LINE__);
    return result;
}

bool Principal::operator==(const Crypto::X509::Principal& other) const {
    const auto* peer = static_cast<X509_NAME*>(other.getHandle());
    // A principal without a name equals nothing, not even another one without a name, so two
    // failed parses never count as a match.
    if (m_Handle == nullptr || peer == nullptr) return false;
    return m_API.X509_NAME_cmp(m_Handle, peer) == 0;
}

// --- PublicKey

PublicKey::PublicKey(Provider::OpenSSLRAW::EVP_PKEY* key, Provider::OpenSSL& lib, ubxc::allocator& allocator)
    : Crypto::X509::PublicKey(allocator), m_API(lib), m_Handle(key) {}

PublicKey::~PublicKey() {
    if (m_Handle != nullptr) m_API.EVP_PKEY_free(m_Handle);
}

Key::CryptoType PublicKey::getCryptoType() const {
    // Without EVP_PKEY_get_id in the binding the id stays 0, which is neither key type and leads
    // to the exception below.
    const int id = m_API.EVP_PKEY_get_id != nullptr ? m_API.EVP_PKEY_get_id(m_Handle) : 0;
    // EVP_PKEY_type maps the alternative ids of a key type to its base id, so one comparison per
    // type is enough.
    const int type = m_API.EVP_PKEY_type(id);
    if (type == kRsaKeyType) return RSA;
    if (type == kDsaKeyType) return DSA;
    ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "Crypto Type Not Known!"));
}

size_t PublicKey::getSize() const { return static_cast<size_t>(m_API.EVP_PKEY_bits(m_Handle)); }

// Hands the caller a digest context to pass to the other verify methods and at last to verifyFree.
// It is null until everything has succeeded, so a null context is the only sign of failure;
// verifyUpdate and verifyFinal refuse it.
void PublicKey::verifyInit(VerifyCtx& context, HashType hash) const {
    context = nullptr;
    const Provider::OpenSSLRAW::EVP_MD* digest = nullptr;
    switch (hash) {
    case Provider::ProviderTypes::MD5: digest = m_API.EVP_md5(); break;
    case Provider::ProviderTypes::SHA1: digest = m_API.EVP_sha1(); break;
    case Provider::ProviderTypes::SHA256: digest = m_API.EVP_sha256(); break;
    case Provider::ProviderTypes::DSS1: digest = m_API.EVP_dss1(); break;
    default:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Unknown Hash Type!");
        return;
    }
    Provider::OpenSSLRAW::EVP_MD_CTX* ctx = m_API.EVP_MD_CTX_create();
    if (ctx == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX creation!");
        return;
    }
    if (m_API.EVP_DigestInit_ex(ctx, digest, nullptr) != 1) {
        // The caller has not seen this context yet, so nobody else could free it.
        m_API.EVP_MD_CTX_destroy(ctx);
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX initialization!");
        return;
    }
    context = ctx;
}

void PublicKey::verifyUpdate(VerifyCtx context, const void* input, size_t length) const {
    // An empty piece is only traced and leaves the digest as it was, so it does not disturb a
    // verification in progress.
    if (context == nullptr || input == nullptr || length == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Wrong Parameters!");
        return;
    }
    if (m_API.EVP_DigestUpdate(static_cast<Provider::OpenSSLRAW::EVP_MD_CTX*>(context), input, length) != 1) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during Update!");
    }
}

// True only if the signature fits the data hashed so far and this key. The context is not freed
// here; verifyFree is still due whatever the result.
bool PublicKey::verifyFinal(VerifyCtx context, const void* signature, uint32_t length) const {
    if (context == nullptr || signature == nullptr || length == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Wrong Parameters!");
        return false;
    }
    const int rc = m_API.EVP_VerifyFinal(static_cast<Provider::OpenSSLRAW::EVP_MD_CTX*>(context),
                                         static_cast<const unsigned char*>(signature), length, m_Handle);
    if (rc < 0) CRYPTO_TRACE(Diagnose::Trace_Error, "Error during validation of signature!");
    // OpenSSL answers 1 for a match, 0 for a mismatch and a negative value for an error. Testing
    // for anything but 0 would accept the error case.
    return rc == 1;
}

// Resets the caller's pointer, so a second call does nothing. A null context left by a failed
// verifyInit is accepted too.
void PublicKey::verifyFree(VerifyCtx& context) const {
    if (context != nullptr) m_API.EVP_MD_CTX_destroy(static_cast<Provider::OpenSSLRAW::EVP_MD_CTX*>(context));
    context = nullptr;
}

// --- Certificate

Certificate::Certificate(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509* certificate, Provider::OpenSSL& lib)
    : Crypto::X509::Certificate(allocator), m_Certificate(certificate), m_Lib(lib) {}

Certificate::~Certificate() {
    if (m_Certificate != nullptr) m_Lib.X509_free(m_Certificate);
}

// Copies the name, because the pointer OpenSSL returns belongs to the certificate while a
// principal frees its own. The result is an empty handle when there is no name or the copy fails.
PrincipalHndl Certificate::makePrincipal(const X509_NAME* name) const {
    if (name == nullptr) return PrincipalHndl();
    X509_NAME* copy = m_Lib.X509_NAME_dup(name);
    if (copy == nullptr) return PrincipalHndl();
    ubxc::allocator& allocator = getAllocator();
    // The non-throwing allocation gives the chance to free the copied name before bad_alloc is
    // thrown.
    void* block = allocator.allocateNoThrow(sizeof(Principal));
    if (block == nullptr) {
        m_Lib.X509_NAME_free(copy);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "principal", false));
    }
    return adoptReference<Crypto::X509::Principal>(new (block) Principal(allocator, copy, m_Lib));
}

PrincipalHndl Certificate::getSubject() const {
    if (m_Certificate == nullptr) return PrincipalHndl();
    return makePrincipal(m_Lib.X509_get_subject_name(m_Certificate));
}

PrincipalHndl Certificate::getIssuer() const {
    if (m_Certificate == nullptr) return PrincipalHndl();
    return makePrincipal(m_Lib.X509_get_issuer_name(m_Certificate));
}

PublicKeyHndl Certificate::getPublicKey() const {
    if (m_Certificate == nullptr) return PublicKeyHndl();
    // X509_get_pubkey returns a reference of its own, which the PublicKey takes over and its
    // destructor drops. It must be freed here if no wrapper can be built.
    Provider::OpenSSLRAW::EVP_PKEY* key = m_Lib.X509_get_pubkey(m_Certificate);
    if (key == nullptr) return PublicKeyHndl();
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(PublicKey));
    if (block == nullptr) {
        m_Lib.EVP_PKEY_free(key);
        CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
        // Running out of memory gives an empty handle here, unlike makePrincipal, which throws.
        return PublicKeyHndl();
    }
    return adoptReference<Crypto::X509::PublicKey>(new (block) PublicKey(key, m_Lib, allocator));
}

void Certificate::getSerialNo(ubxc::basic_string<char>&) const {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}
void Certificate::getValidity(ubxc::basic_string<char>&) const {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}
// The methods with a result have no return statement, so they depend on the assertion call not
// coming back.
uint64_t Certificate::getValidFrom() const { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }
uint64_t Certificate::getValidTo() const { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }
void Certificate::getAlgorithm(ubxc::basic_string<char>&) const {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}
void Certificate::getFingerprint(ubxc::basic_string<char>&) const {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

void Certificate::getDNSNames(ubxc::vector<ubxc::basic_string<char>>& names) const {
    getAltNames(kGeneralNameDns, names);
}

void Certificate::getIPAddresses(ubxc::vector<ubxc::basic_string<char>>& addresses) const {
    getAltNames(kGeneralNameIPAddress, addresses);
}

// Decodes the extension anew on each call and copies the matching entries. An empty list can mean
// no certificate, no such extension, one that cannot be decoded, or no entry of this kind.
void Certificate::getAltNames(int kind, ubxc::vector<ubxc::basic_string<char>>& values) const {
    values.clear();
    if (m_Certificate == nullptr) return;
    auto* decoded = static_cast<Provider::OpenSSLRAW::GENERAL_NAMES*>(
        m_Lib.X509_get_ext_d2i(m_Certificate, kNidSubjectAltName, nullptr, nullptr));
    if (decoded == nullptr) return;
    auto freeDecoded = [&] {
        if (m_Lib.GENERAL_NAMES_free != nullptr) m_Lib.GENERAL_NAMES_free(decoded);
    };
    // Each value is read with its full length: OpenSSL's text form of the
    // names fails on a name with a NUL inside and loses all of them, a name
    // cut at a NUL would match a host it does not name, and an address is
    // bytes, not text.
    const auto* list = reinterpret_cast<const Provider::OpenSSLRAW::OPENSSL_STACK*>(decoded);
    try {
        const int count = m_Lib.sk_num(list);
        for (int i = 0; i < count; ++i) {
            const auto* general = static_cast<const GeneralName*>(m_Lib.sk_value(list, i));
            // The kind must be checked before the value is read: other kinds, such as a directory
            // name, keep a different object behind the same pointer.
            if (general == nullptr || general->type != kind) continue;
            ubxc::basic_string<char> value(getAllocator());
            if (general->value != nullptr) {
                const unsigned char* bytes = m_Lib.ASN1_STRING_data(general->value);
                const int length = m_Lib.ASN1_STRING_length(general->value);
                if (bytes != nullptr && length > 0) {
                    value.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
                }
            }
            // An entry without content is still added, as an empty string, so the list has one
            // element for each entry of the kind.
            values.push_back(value);
        }
    } catch (...) {
        freeDecoded();
        throw;
    }
    freeDecoded();
}

} // namespace Crypto::X509::OpenSSL
