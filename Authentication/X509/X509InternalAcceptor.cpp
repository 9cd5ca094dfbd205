// Validating and mapping the peer's certificate chain.
#include "Authentication/X509/X509InternalAcceptor.hpp"

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/Common/Trace.hpp"
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Provider/Provider.hpp"

namespace Authentication {

namespace {

// The request's second field: its content is not read, only its length is
// kept as the wire format has it.
constexpr size_t kChainFieldLength = 8;

}  // namespace

// The flag starts as false, so a request that arrives before the host has handed over a chain is
// refused.
MethodX509Internal::Acceptor::Acceptor(ubxc::allocator& allocator)
    : MethodX509Internal(allocator), m_peerChain(allocator), m_hasPeerChain(false) {}

MethodX509Internal::Acceptor::~Acceptor() {
    if (m_pInfo != nullptr) {
        // Deallocation needs the start of the whole object, which a dynamic_cast to void* yields
        // even if m_pInfo points at a base part inside it. The cast must come before the
        // destructor call, because the dynamic type is gone afterwards.
        void* block = dynamic_cast<void*>(m_pInfo);
        m_pInfo->~MethodInfo();
        m_Allocator.deallocate(block);
        // The member is inherited and the base class destructor still runs after this one, so it
        // must not be left pointing at freed memory.
        m_pInfo = nullptr;
    }
}

// Replaces the chain of an earlier call. An empty chain sets the flag as well, which is why
// handleFirstRequest also tests the size.
void MethodX509Internal::Acceptor::setPeerCertificateChain(const Chain& chain) {
    m_peerChain.clear();
    for (const Crypto::X509::CertificateHndl& certificate : chain)
        m_peerChain.push_back(certificate);
    m_hasPeerChain = true;
}

// In state Initialized a good first request logs on and moves to Authenticated, where each later
// non-empty request just gets the same reply again. Empty input, a refused request or a failed
// write moves to Completed, and from there no request succeeds.
bool MethodX509Internal::Acceptor::evaluate(const void* inputData, size_t inputLength,
                                            void*& outputData, size_t& outputLength,
                                            Manager::Status& out_status) {
    outputData = nullptr;
    outputLength = 0;
    bool ok = false;
    if (inputData != nullptr && inputLength != 0) {
        if (m_status == Initialized) {
            ok = handleFirstRequest(inputData, inputLength) && writeReply();
            if (ok) m_status = Authenticated;
        } else if (m_status == Authenticated) {
            ok = writeReply();
        }
    }
    // The order of this test matters: ok is true only after writeReply has created m_outCodec.
    if (ok && m_outCodec->get(outputData, outputLength)) {
        out_status = Manager::StatusComplete;
        return true;
    }
    // Cleared a second time because get may have been called in between; a failed step hands out
    // no output.
    outputData = nullptr;
    outputLength = 0;
    m_status = Completed;
    out_status = Manager::StatusError;
    return false;
}

// Requires exactly two parameters and reads them in order. The method name followed by "12345678"
// passes, "1234567" fails for being one byte short, and a third field already fails on the count.
bool MethodX509Internal::Acceptor::isFirstRequest(const void* inputData, size_t inputLength) {
    ubxc::smart_ptr<Codec> request = Codec::create(m_Allocator);
    if (!request->assign(inputData, inputLength) || request->getParameterCount() != 2) return false;
    Common::Buffer name;
    if (!request->getParameter(name) || !name.equals(MethodNameX509Internal)) return false;
    Common::Buffer chainField;
    return request->getParameter(chainField) && chainField.m_Length >= kChainFieldLength;
}

// The result can still be invalid when neither source has a store, so the caller has to check it.
Crypto::X509::CertificateStoreHndl MethodX509Internal::Acceptor::findTrustStore(
    Crypto::Provider::Provider& provider) {
    Crypto::X509::CertificateStoreHndl store;
    ubxc::smart_ptr<Crypto::CertAdm::AbstractPSEStoreManager>& pseManager =
        Crypto::CertAdm::AbstractPSEStoreManager::getInstance();
    // The manager is optional: without one, store stays invalid and the file-based store is tried
    // below.
    if (pseManager) {
        AUTH_TRACE(Trace_Info, "PSE Store Manager initialized, try to obtain PSE store for X509");
        store = Crypto::X509::CertificateStoreHndl(pseManager->getInMemCertStoreForPurpose(Crypto::CertAdm::X509).get());
    }
    if (!store.is_valid()) {
        AUTH_TRACE(Trace_Info, "No DB PSE store found for X509, use file-based");
        store = provider.getFileBasedTrustStore();
        if (store.is_valid())
            AUTH_TRACE(Trace_Debug, "Using file-based PSE store ", store->getName());
    }
    return store;
}

// Relies on handleFirstRequest having checked that a catalog is present. The first lookup that
// succeeds decides the user.
bool MethodX509Internal::Acceptor::mapUser(Crypto::X509::Certificate& leaf,
                                           ubxc::basic_string<char>& user) {
    Catalog::AbstractCatalogInfo* catalog = Catalog::AbstractCatalogInfo::getInstance();
    ubxc::basic_string<char> subject(m_Allocator);
    ubxc::basic_string<char> issuer(m_Allocator);
    Crypto::X509::PrincipalHndl subjectName = leaf.getSubject();
    Crypto::X509::PrincipalHndl issuerName = leaf.getIssuer();
    // The mapping is keyed by subject and issuer together, so a leaf lacking either cannot be
    // looked up.
    if (!subjectName.is_valid() || !issuerName.is_valid()) return false;
    subjectName->getName(subject);
    issuerName->getName(issuer);
    AUTH_TRACE(Trace_Debug, "subject=", subject.c_str(), ", issuer=", issuer.c_str());
    if (catalog->getX509UserMapping(subject, issuer, user)) return true;
    AUTH_TRACE(Trace_Debug, "getX509UserMapping with Utf8 NOT successful retrying with Latin1");
    // Both names change form together; a UTF-8 subject is not tried with a Latin-1 issuer.
    subjectName->getName_Latin1(subject);
    issuerName->getName_Latin1(issuer);
    return catalog->getX509UserMapping(subject, issuer, user);
}

// Runs the checks from the request's form through the chain, the trust store and the catalog to
// the user. The logon name is set last, once everything else has passed, and a false result makes
// evaluate end the conversation.
bool MethodX509Internal::Acceptor::handleFirstRequest(const void* inputData, size_t inputLength) {
    if (!isFirstRequest(inputData, inputLength)) return false;
    if (!m_hasPeerChain || m_peerChain.size() == 0) {
        AUTH_TRACE(Trace_Warning, "could not validate x509! No peer certificate chain!");
        return false;
    }
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
    if (provider == nullptr) {
        AUTH_TRACE(Trace_Warning, "could not validate x509! No crypto provider!");
        return false;
    }
    Crypto::X509::CertificateStoreHndl store = findTrustStore(*provider);
    if (!store.is_valid()) {
        AUTH_TRACE(Trace_Info, "could not validate x509! No truststore!");
        return false;
    }
    // The provider picks the leaf out of the chain, so the code does not depend on the leaf coming
    // first.
    Crypto::X509::CertificateHndl leaf = provider->getCertificateLeafFromChain(m_peerChain);
    const bool valid = leaf.is_valid() && store->validateCertificate(leaf, m_peerChain);
    if (!valid)
        AUTH_TRACE(Trace_Info,
                   "unsuccessful login attempt via X509Internal! (could not validate certificate)");

    // An invalid chain does not return yet. If the catalog is missing too, the trace then shows
    // both reasons in this order; the return for the invalid chain still comes before any mapping.
    Catalog::AbstractCatalogInfo* catalog = Catalog::AbstractCatalogInfo::getInstance();
    if (catalog == nullptr) {
        AUTH_TRACE(Trace_Warning, "unsuccessful login attempt via X509Internal! (no catalog)");
        return false;
    }
    if (!valid) return false;

    ubxc::basic_string<char> user(m_Allocator);
    const bool mapped = mapUser(*leaf, user);
    AUTH_TRACE(Trace_Debug, "logonName=", user.c_str());
    // A mapping alone is not enough: the catalog must also accept the mapped user as valid, and
    // this is asked before the X.509 activation.
    if (!mapped || !catalog->isUserValid(user)) return false;
    if (!catalog->isX509Activated(user)) {
        AUTH_TRACE(Trace_Info,
                   "unsuccessful login attempt via X509Internal! (user not activated for x509)");
        return false;
    }
    // The certificate's user is the logon: it must be the claimed one, or
    // take the place of an empty claim.
    if (user.size() == 0 || !setLogonName(user)) {
        AUTH_TRACE(Trace_Info,
                   "unsuccessful login attempt via X509Internal! (certificate user is not the "
                   "logon name: ",
                   user.c_str(), " / ", m_LogonName.c_str(), ")");
        return false;
    }
    return true;
}

// Starts a new codec for each reply, so a repeated answer is not appended to the one before. The
// second field is written with length 0.
bool MethodX509Internal::Acceptor::writeReply() {
    m_outCodec = Codec::create(m_Allocator);
    return m_outCodec->writeParameter(MethodNameX509Internal) && m_outCodec->writeParameter("", 0);
}

}  // namespace Authentication
