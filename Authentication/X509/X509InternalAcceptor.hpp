// Authentication::MethodX509Internal::Acceptor: logs a connection on by the
// client certificate that the server's TLS layer received. The peer's chain
// is validated against the trust store (the host's PSE store for X.509, else
// the crypto provider's file-based one), the leaf's subject and issuer are
// mapped to a database user through the catalog, and that user must be
// valid and activated for X.509.
//
// The host hands the chain over with setPeerCertificateChain before the
// step; the request's second field is never read as a reference to it, so
// nothing a client sends can point the acceptor at memory. The mapped user
// must be the logon name the client claimed, or fill an empty one.
//
// One acceptor serves one conversation on one thread; no lock.
#pragma once

#include "Authentication/X509/MethodX509Internal.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "ubx/ext/vector.hpp"

namespace Crypto::Provider {
class Provider;
}

namespace Authentication {

class MethodX509Internal::Acceptor : public MethodX509Internal {
public:
    using Chain = ubxc::vector<Crypto::X509::CertificateHndl>;

    explicit Acceptor(ubxc::allocator& allocator);
    ~Acceptor() override;

    // The certificate chain the TLS layer received from the peer of the
    // connection being logged on (counted references are kept).
    void setPeerCertificateChain(const Chain& chain);

    bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength, Manager::Status& out_status) override;

private:
    bool handleFirstRequest(const void* inputData, size_t inputLength);
    bool isFirstRequest(const void* inputData, size_t inputLength);
    Crypto::X509::CertificateStoreHndl findTrustStore(Crypto::Provider::Provider& provider);
    // The catalog's user for the leaf, tried with the UTF-8 and then the
    // Latin-1 rendering of its names.
    bool mapUser(Crypto::X509::Certificate& leaf, ubxc::basic_string<char>& user);
    bool writeReply();

    Chain m_peerChain;
    bool m_hasPeerChain;
};

}  // namespace Authentication
