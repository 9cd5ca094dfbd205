// The Ciphrax file-based certificate store: name resolution, loading the
// PSE, the own certificate, lookup, import, PKCS#12 import and export and
// self-signed creation.
#include "Crypto/X509/Ciphrax/CertificateStore.hpp"

#include <unistd.h>

#include <cstring>
#include <new>

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/X509/CiphraxCertificate.hpp"
#include "Grundix/Diagnose/TracedCall.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::X509::Ciphrax {

using Provider::ciphraxCall;
using Provider::CiphraxLib;
using RawCertificate = Provider::CiphraxRAW::Certificate;

namespace {

// The result points into name's own buffer, so it is good only while that string lives unchanged.
// An empty name becomes a null pointer rather than "".
const char* nameOrNull(const ubxc::basic_string<char>& name) { return name.empty() ? nullptr : name.c_str(); }

// A traced call of the store: its records name the store and its profile.
class StoreCall : public Diagnose::TracedCall {
public:
    // function and line come from the caller, while the file is fixed to this one. The pse value
    // is the one on entry: a call made in open on a closed store records null even if the PSE is
    // then loaded.
    StoreCall(const char* function, const CertificateStore* store, const void* pse, int line)
        : Diagnose::TracedCall(TRACE_CRYPTO, function, __FILE__, line) {
        arg("this", static_cast<const void*>(store));
        arg("this->m_PSE", pse);
    }
};

// The length of a DER SEQUENCE from its header; 0 when it is not one.
size_t derLength(const unsigned char* data) {
    // Worked examples: 30 0A is the short form and gives 10 + 2 = 12; 30 82 01 F4 has two length
    // octets, 0x01F4 = 500, and gives 500 + 2 + 2 = 504. The result counts the header as well as
    // the content.
    if (data[0] != 0x30) return 0;
    const unsigned char first = data[1];
    if (first < 0x80) return first + 2u;
    // 0x80 carries no length at all, and more than four octets would not fit the 32-bit size
    // passed on to the library, so both give 0.
    if (first < 0x81 || first > 0x84) return 0;
    const size_t octets = first - 0x80u;
    size_t length = 0;
    // Big-endian: each octet moves the earlier ones up by eight bits, so 01 F4 goes 1, then 0x1F4.
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | data[2 + i];
    return length + 2 + octets;
}

} // namespace

// The methods below run this before they call through the function pointers of m_API, which are of
// use only once the library is initialized.
void checkBinding() {
    CiphraxLib& api = CiphraxLib::getInstance();
    if (!api.isInitialized()) CiphraxLib::throwInitError();
}

// --- CertificateStoreImpl

CertificateStoreImpl::CertificateStoreImpl(ubxc::allocator& allocator)
    : m_API(CiphraxLib::getInstance()),
      m_verifyMutex("Crypto/X509/Ciphrax/VerifyCertificate", ubxc::vola_component_last), m_Allocator(allocator) {}

// Takes over the raw certificate on both paths: it goes into the new Certificate, or it is freed
// here before bad_alloc is thrown. A caller must therefore not free it after the call, whether
// wrap returns or throws.
CertificateHndl CertificateStoreImpl::wrap(RawCertificate* certificate) {
    void* block = m_Allocator.allocateNoThrow(sizeof(Certificate));
    if (block == nullptr) {
        ciphraxCall<void(RawCertificate**)>(m_API.SsfFreeCertificate, &certificate);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    }
    // The object is built in place in memory from m_Allocator, and the handle adopts the reference
    // the new object starts with.
    return adoptReference<Crypto::X509::Certificate>(new (block) Certificate(m_Allocator, certificate, m_API));
}

CertificateHndl CertificateStoreImpl::getOwnCertificate(void* pse) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "Getting own certificate");
    checkBinding();
    RawCertificate* certificate = nullptr;
    const int rc = ciphraxCall<int(void*, RawCertificate**)>(m_API.SsfGetOwnCertificate, pse, &certificate);
    // Both tests are needed before wrap, which does not check for null. A failed call is answered
    // with an empty handle instead of an exception, so callers have to test is_valid().
    if (rc == 0 && certificate != nullptr) {
        CertificateHndl own = wrap(certificate);
        CRYPTO_TRACE(Diagnose::Trace_Debug, "Got own certificate via X509::Ciphrax::Certificate");
        return own;
    }
    CRYPTO_TRACE(Diagnose::Trace_Info, "Failed to get own certificate via SsfGetOwnCertificate");
    return CertificateHndl();
}

// Found certificates are appended to certList; entries already in it stay. If an exception comes
// in the middle of the walk, those added so far stay too.
bool CertificateStoreImpl::getCertificateList(void* pse, ubxc::vector<CertificateHndl>& certList) {
    checkBinding();
    void* list = nullptr;
    int rc = ciphraxCall<int(void*, void**)>(m_API.SsfGetCertificateList, pse, &list);
    if (rc == kNoMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "SsfGetCertificateList", false));
    if (rc != 0) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "getCertificateList: got rc=", rc);
        return true;
    }
    RawCertificate* certificate = nullptr;
    try {
        // The walk ends at the first nonzero rc, which is also how the ordinary end of the list
        // shows. A shortage is told apart from that end only after the list has been freed.
        while ((rc = ciphraxCall<int(void*, RawCertificate**)>(m_API.SsfEnumCertificateList, list, &certificate)) ==
               0) {
            // wrap owns the certificate from here on. Clearing the variable first means the next
            // enumeration call does not start with a pointer that has already been given away.
            RawCertificate* current = certificate;
            certificate = nullptr;
            certList.push_back(wrap(current));
        }
    } catch (...) {
        // Reached when wrap or push_back throws. Only the list is left to free here, since wrap
        // has already dealt with its raw certificate.
        ciphraxCall<void(void*)>(m_API.SsfFreeCertificateList, list);
        throw;
    }
    // Must come before the kNoMemory check below, whose throw would otherwise leak the list.
    ciphraxCall<void(void*)>(m_API.SsfFreeCertificateList, list);
    if (rc == kNoMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "SsfEnumCertificateList", false));
    CRYPTO_TRACE(Diagnose::Trace_Warning, "getCertificateList SsfEnumCertificateList: got rc=", rc);
    return true;
}

CertificateHndl CertificateStoreImpl::findCertificate(void* pse, const char* subjectName) {
    checkBinding();
    // The parsed name is used only as a gate: a subject that does not parse is never looked up.
    // The search itself gets the original text through id.
    Provider::CiphraxRAW::DName* name =
        ciphraxCall<Provider::CiphraxRAW::DName*(const char*)>(m_API.aux_Name2DName, subjectName);
    CertificateHndl found;
    // A shortage is thrown, never answered as "not found": the caller would
    // take a certificate that is there for one that is missing.
    bool noMemory = false;
    // A null pse, as in a store that is not open, skips the search and ends in an empty handle.
    if (name != nullptr && pse != nullptr) {
        Provider::CiphraxRAW::CertificateIdentification id = {subjectName, {}};
        RawCertificate* certificate = nullptr;
        const int rc = ciphraxCall<int(void*, const Provider::CiphraxRAW::CertificateIdentification*,
                                       RawCertificate**, int)>(m_API.SsfGetCertificate, pse, &id, &certificate, 0);
        if (rc == 0) {
            // Does the work of wrap without its throw: an exception at this point would skip the
            // release of name below. The shortage is noted in noMemory and thrown once name is
            // freed.
            void* block = m_Allocator.allocateNoThrow(sizeof(Certificate));
            if (block == nullptr) {
                CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
                ciphraxCall<void(RawCertificate**)>(m_API.SsfFreeCertificate, &certificate);
                noMemory = true;
            } else {
                found = adoptReference<Crypto::X509::Certificate>(new (block)
                                                                      Certificate(m_Allocator, certificate, m_API));
            }
        } else if (rc == kNoMemory) {
            noMemory = true;
        }
    }
    // Every path through the search comes by here, so name is released before either the throw or
    // the return.
    if (name != nullptr) m_API.aux_free_DName(&name);
    if (noMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    if (!found.is_valid()) CRYPTO_TRACE(Diagnose::Trace_Info, "could not find certificate!");
    return found;
}

bool CertificateStoreImpl::validateCertificate(void* pse, CertificateHndl& cert,
                                               const ubxc::vector<CertificateHndl>& chain) {
    checkBinding();
    // The validator lives for this one call, but the mutex it is given is the member, so all
    // validations through the same object share one mutex.
    CertificateValidator validator(pse, m_API, m_verifyMutex, m_Allocator);
    return validator.validate(cert, chain);
}

// Gives -1 when the input does not decode, otherwise the rc of SsfPutCertificate, 0 being success.
// A shortage in either step is thrown and never returned as a code.
int CertificateStoreImpl::importCert(void* pse, const void* input, size_t length) {
    checkBinding();
    RawCertificate* certificate = nullptr;
    int rc = m_API.qevsecu_decode_cert(static_cast<const unsigned char*>(input), static_cast<uint32_t>(length),
                                       &certificate);
    if (rc == kNoMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "qevsecu_decode_cert", false));
    if (rc != 0) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "importCert qevsecu_decode_cert: got rc=", rc);
        return -1;
    }
    rc = ciphraxCall<int(void*, RawCertificate*)>(m_API.SsfPutCertificate, pse, certificate);
    // Freed whether or not the put worked, and before rc is examined, so that the throw below
    // cannot leak the decoded certificate.
    ciphraxCall<void(RawCertificate**)>(m_API.SsfFreeCertificate, &certificate);
    if (rc == kNoMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "SsfPutCertificate", false));
    return rc;
}

bool CertificateStoreImpl::importPKCS12(CertificateStore& store, const void* data, size_t length,
                                        const ubxc::basic_string<char>& passphrase) {
    Diagnose::TracedCall call(TRACE_CRYPTO, "Crypto::X509::Ciphrax::CertificateStoreImpl::importPKCS12", __FILE__,
                              __LINE__);
    call.arg("this", static_cast<const void*>(this));
    call.arg("data", data);
    call.arg("length", length);
    // A length of 0 asks for the size to be read from the data itself: a container starting with
    // 30 82 01 F4 is taken as 504 bytes. It stays 0 if the data does not start with a DER SEQUENCE
    // header.
    if (length == 0 && data != nullptr) length = derLength(static_cast<const unsigned char*>(data));
    CRYPTO_TRACE(Diagnose::Trace_Debug, "length: ", length);
    checkBinding();
    // Seven entries are filled; the slots from index 7 are kept for the options a retry adds. The
    // count passed with argv has to match: 7 at first, then 8 or 9. The strings are borrowed from
    // store and passphrase for the length of the calls.
    const char* argv[10] = {"-p", store.getName()[0] != '\0' ? store.getName() : nullptr, "-z", passphrase.c_str(),
                            "-x", "", "-S", nullptr, nullptr, nullptr};
    using Import = int(int, const char**, const void*, uint32_t);
    const auto bytes = static_cast<uint32_t>(length);
    int rc = ciphraxCall<Import>(m_API.qevcr_import_p12, 7, argv, data, bytes);
    if (rc == 0) return true;
    // Both bits of the mask must be set: 0xC00 and 0xC27 match, 0x400 alone does not. This test
    // comes first, so a code that fits both masks, such as 0xC27, is retried with "-a" only.
    if ((rc & 0xC00) == 0xC00) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "importing invalid certificate (or chain)!");
        argv[7] = "-a";
        // The second attempt is final: its result is returned, and the other retry is not tried
        // after it.
        return ciphraxCall<Import>(m_API.qevcr_import_p12, 8, argv, data, bytes) == 0;
    }
    // Again all bits of the mask must be present: 0x27 and 0x2F match, 0x23 does not.
    if ((rc & 0x27) == 0x27) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "importing certificate without private key!");
        // The option and its value take slots 7 and 8, which makes nine arguments and leaves the
        // last slot null.
        argv[7] = "-n";
        argv[8] = "0";
        return ciphraxCall<Import>(m_API.qevcr_import_p12, 9, argv, data, bytes) == 0;
    }
    CRYPTO_TRACE(Diagnose::Trace_Warning, "import certificate failed: ", rc);
    return false;
}

bool CertificateStoreImpl::createSelfSignedCertificate(CertificateStore& store, const char* subjectName) {
    checkBinding();
    // The store is closed while the library creates the profile under its name, and opened again
    // afterwards.
    store.close();
    const char* argv[8] = {"-noreq", "-s2048", "-p", store.getName()[0] != '\0' ? store.getName() : nullptr,
                           "-x", "", subjectName, nullptr};
    const int rc = ciphraxCall<int(int, const char**, int, int)>(m_API.qevcr_get_pse, 7, argv, 0, 0);
    CRYPTO_TRACE(Diagnose::Trace_Debug, "createSelfSignedCertificate: ret=", rc);
    // Runs whatever rc is. If open throws, the caller gets that exception and not the return value
    // below.
    store.open();
    return rc == 0;
}

// Works on the two profiles by name, not through open handles. toSignStore is closed first and
// opened again only after success, so a false result leaves it closed.
bool CertificateStoreImpl::signCertificate(CertificateStore& signer, CertificateStore& toSignStore) {
    checkBinding();
    toSignStore.close();
    const char* toSign = toSignStore.getName();
    const char* signerName = signer.getName();
    // Each string is followed by its length, and a null pointer by 0. The lengths of the literals
    // are written by hand (6, 15 and 6), so a changed literal needs its number changed too.
    const int rc = ciphraxCall<int(const char*, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*,
                                   uint32_t, const char*, uint32_t, const char*, uint32_t, const char*, uint32_t, int,
                                   int)>(
        m_API.SsfSignProfile, toSign, static_cast<uint32_t>(std::strlen(toSign)), nullptr, 0u, signerName,
        static_cast<uint32_t>(std::strlen(signerName)), nullptr, 0u, "SERVER", 6u, "20380101020001Z", 15u, "SHA256",
        6u, 0, 0);
    if (rc != 0) return false;
    // Has to come before the import below, which for a file-based store works on the handle that
    // open sets.
    toSignStore.open();
    // The signer's own certificate is added to the newly signed store. It travels as DER bytes
    // because importCert takes encoded input and decodes it again.
    CertificateHndl own = signer.getOwnCertificate();
    if (own.is_valid()) {
        Crypto::Buffer der;
        own->getASN1Encoded(der);
        toSignStore.importCert(der.get(), der.size_used());
    }
    return true;
}

// --- FileBasedCertificateStore

FileBasedCertificateStore::FileBasedCertificateStore(const char* storeName, ubxc::allocator& allocator)
    : CertificateStore(storeName, allocator), m_API(CiphraxLib::getInstance()), m_PSE(nullptr),
      m_rwlock("Crypto::X509::Ciphrax::FileBasedCertificateStore", ubxc::vola_component(7)),
      m_CertificateStoreImpl(allocator) {
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::FileBasedCertificateStore", this, m_PSE,
                   __LINE__);
    // Names starting with '/' or '#' are kept. Others are placed under the library's directory:
    // with "/sec" as the directory, "a.pse" becomes "/sec/a.pse". An empty name also takes this
    // path and becomes "/sec/"; it stays empty only if no directory is known, and open then
    // throws. The library is needed here only for names that must be resolved.
    if (m_StoreName.empty() || (m_StoreName.c_str()[0] != '/' && m_StoreName.c_str()[0] != '#')) {
        checkBinding();
        const char* secudir = m_API.getSecudirName();
        if (secudir != nullptr) {
            ubxc::basic_string<char> resolved(secudir, allocator);
            resolved.append("/");
            resolved.append(m_StoreName.c_str());
            m_StoreName.assign(resolved.c_str());
        }
    }
}

FileBasedCertificateStore::~FileBasedCertificateStore() { close(); }

void FileBasedCertificateStore::open() {
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::open", this, m_PSE, __LINE__);
    checkBinding();
    if (m_StoreName.empty()) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorX509StoreNameUnknown()));
    // Makes repeated calls harmless: the handle already held is kept, and the profile is not
    // loaded a second time.
    if (m_PSE != nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "PSE already loaded");
        return;
    }
    CRYPTO_TRACE(Diagnose::Trace_Debug, "open: Loading PSE ", m_StoreName.c_str());
    const int rc = ciphraxCall<int(const char*, uint32_t, const char*, uint32_t, int, int, void**)>(
        m_API.SsfOpenProfile, m_StoreName.c_str(), static_cast<uint32_t>(m_StoreName.size()), nullptr, 0u, 0, 0,
        &m_PSE);
    CRYPTO_TRACE(Diagnose::Trace_Debug, "open: ret=", rc);
    if (rc == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "open: successfully loaded PSE ", m_StoreName.c_str());
        return;
    }
    // A non-null m_PSE is how the other methods recognise an open store, so nothing the failed
    // call may have written can stay in it.
    m_PSE = nullptr;
    ubxc::basic_string<char> message("Could not load PSE File ", m_Allocator);
    message.append(m_StoreName.c_str());
    // The text is joined to the name without a space, for example "/sec/a.pse(security profile not
    // found)" for 23. For "(unknown)" the number itself appears only in the trace written after
    // the call.
    message.append(rc == 4    ? "(no memory)"
                   : rc == 23 ? "(security profile not found)"
                   : rc == 24 ? "(security profile not usable)"
                   : rc == 25 ? "(invalid password - VOLA does not support PSE with password)"
                              : "(unknown)");
    CRYPTO_TRACE(Diagnose::Trace_Info, message.c_str());
    ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, message.c_str()));
}

void FileBasedCertificateStore::close() {
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::close", this, m_PSE, __LINE__);
    // Closing a store that is not open does nothing, so the destructor and
    // createSelfSignedCertificate can call this without asking first.
    if (m_PSE == nullptr) return;
    checkBinding();
    ciphraxCall<int(void**)>(m_API.SsfCloseProfile, &m_PSE);
    // Cleared whatever the library returned, so a later close cannot hand over the same handle
    // twice and a later open loads the profile anew.
    m_PSE = nullptr;
}

bool FileBasedCertificateStore::signCertificate(CertificateStore& toSignStore) {
    // This store is the signer; the argument is the store whose certificate gets signed.
    return m_CertificateStoreImpl.signCertificate(*this, toSignStore);
}

bool FileBasedCertificateStore::cleanup() {
    // The file is removed by its resolved name. m_PSE is not touched, so a handle that is open
    // stays open until close.
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::cleanup", this, m_PSE, __LINE__);
    ::unlink(nameOrNull(m_StoreName));
    return true;
}

// The certificate is fetched once and kept in m_hOwnCertificate. Later calls need just the shared
// lock; the exclusive one is taken only while the member is still empty.
CertificateHndl FileBasedCertificateStore::getOwnCertificate() {
    m_rwlock.lockShared();
    if (m_hOwnCertificate.is_valid()) {
        // The handle is copied while the lock is held, because another thread may assign the
        // member as soon as it is released.
        CertificateHndl own = m_hOwnCertificate;
        m_rwlock.unlockShared();
        return own;
    }
    m_rwlock.unlockShared();
    m_rwlock.lockExclusive();
    try {
        // Asked again because the lock was given up between the two modes: another thread may have
        // filled the member in that gap.
        if (!m_hOwnCertificate.is_valid()) {
            CRYPTO_TRACE(Diagnose::Trace_Debug, "Getting own certificate");
            bool opened = true;
            try {
                open();
            } catch (const ubxc::exception&) {
                // A store that cannot be opened counts as having no own certificate. The member
                // stays empty, so the next call tries again.
                opened = false;
            }
            if (opened) m_hOwnCertificate = m_CertificateStoreImpl.getOwnCertificate(m_PSE);
        }
    } catch (...) {
        // The lock is released by hand, so each way out of the exclusive section needs its own
        // unlock, including exceptions such as a shortage thrown by wrap.
        m_rwlock.unlockExclusive();
        throw;
    }
    CertificateHndl own = m_hOwnCertificate;
    m_rwlock.unlockExclusive();
    return own;
}

bool FileBasedCertificateStore::createSelfSignedCertificate(const char* subjectName) {
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::createSelfSignedCertificate", this, m_PSE,
                   __LINE__);
    call.arg("subjectName", subjectName != nullptr ? subjectName : "");
    if (m_PSE != nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "createSelfSignedCertificate: store already opened");
        return false;
    }
    // Must be tested before the probe below: open also throws ubxc::exception for an empty name,
    // and the catch would take that for a store that does not exist yet.
    if (m_StoreName.empty()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "createSelfSignedCertificate: no PSE store name!");
        ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorX509StoreNameUnknown()));
    }
    try {
        // open serves as the test for existence. If it returns, the PSE is there and nothing is
        // created; the store is then left open although the answer is false. A ubxc::exception
        // leads on to the creation.
        open();
        CRYPTO_TRACE(Diagnose::Trace_Warning, "createSelfSignedCertificate: PSE store ", m_StoreName.c_str(),
                     " already exists!");
        return false;
    } catch (const ubxc::exception&) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "createSelfSignedCertificate: PSE store ", m_StoreName.c_str(),
                     " doesn't exist, yet");
    }
    CRYPTO_TRACE(Diagnose::Trace_Info, "createSelfSignedCertificate: creating PSE ", m_StoreName.c_str(),
                 " with subject name ", subjectName != nullptr ? subjectName : "");
    return m_CertificateStoreImpl.createSelfSignedCertificate(*this, subjectName);
}

bool FileBasedCertificateStore::importPKCS12(const void* data, size_t length,
                                             const ubxc::basic_string<char>& passphrase) {
    return m_CertificateStoreImpl.importPKCS12(*this, data, length, passphrase);
}

// The library reads the PSE from its file path, so the store need not be open. The two paths are
// traced, the two pins are not.
bool FileBasedCertificateStore::exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "PSE file path: ", m_StoreName.c_str());
    CRYPTO_TRACE(Diagnose::Trace_Debug, "PKCS12 file path: ", pkcs12StoreName != nullptr ? pkcs12StoreName : "");
    checkBinding();
    // Four option and value pairs make the count of 8 in the call; the ninth entry is the closing
    // null.
    const char* argv[9] = {"-p", nameOrNull(m_StoreName), "-x", psePin, "-z", p12Pin, "-S", pkcs12StoreName,
                           nullptr};
    const int rc = ciphraxCall<int(int, const char**, int, int, int)>(m_API.qevcr_export_p12, 8, argv, 0, 0, 0);
    // The cases differ only in what they trace; 0 is the one code that gives true.
    switch (rc) {
    case 0:
        CRYPTO_TRACE(Diagnose::Trace_Info, "Successfully exported PKCS12 store.");
        return true;
    case 35:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Export PKCS12 failed (FILE_WRITE)");
        return false;
    case 2560:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Export PKCS12 failed (FILE_ALREADY_EXISTS)");
        return false;
    default:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Export PKCS12 failed with ret: ", rc);
        return false;
    }
}

bool FileBasedCertificateStore::importCert(const void* input, size_t length) {
    StoreCall call("Crypto::X509::Ciphrax::FileBasedCertificateStore::importCert", this, m_PSE, __LINE__);
    call.arg("length", length);
    // m_PSE is passed as it stands and the store is not opened here, so the caller has to call
    // open first.
    const int rc = m_CertificateStoreImpl.importCert(m_PSE, input, length);
    // 27 counts as success just like 0. The -1 for input that does not decode ends in false, while
    // a shortage leaves as an exception.
    if (rc == 0 || rc == 27) return true;
    CRYPTO_TRACE(Diagnose::Trace_Info, "could not import certificate! (rc=", rc, ")");
    return false;
}

bool FileBasedCertificateStore::validateCertificate(CertificateHndl& cert,
                                                    const ubxc::vector<CertificateHndl>& chain) {
    return m_CertificateStoreImpl.validateCertificate(m_PSE, cert, chain);
}

CertificateHndl FileBasedCertificateStore::findCertificate(const char* subjectName) {
    // Needs an open store: with m_PSE still null the lookup is skipped, and the empty handle looks
    // the same as for a subject that is not there.
    return m_CertificateStoreImpl.findCertificate(m_PSE, subjectName);
}

} // namespace Crypto::X509::Ciphrax
