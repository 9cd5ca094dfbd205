// The Ciphrax back end's TLS context: one library context configured for
// one context type from the crypto configuration, with the key store (a
// PSE) that supplies the own certificate and the trusted certificates.
// Shared read-only by its engines once initialize() succeeded.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/SSL/Ciphrax/Util.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL::Ciphrax {

class Context : public Crypto::SSL::Context {
public:
    // An empty key store handle makes the context pick its own store.
    Context(Configuration* configuration, ContextType type, X509::CertificateStoreHndl certStore,
            ubxc::allocator& allocator);
    Context(Configuration* configuration, ContextType type, ubxc::allocator& allocator);
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void initialize() override;
    EngineHndl createEngine(Engine::Type type, ubxc::allocator& allocator) override;
    Provider::ProviderTypes::Type getProviderType() const override { return Provider::ProviderTypes::TypeCiphrax; }
    X509::CertificateStoreHndl getKeyStore() const override { return m_hKeyStore; }
    void getErrorDescription(ubxc::basic_string<char>& text) override;

    // The table; throws the binding's load error when it is not loaded.
    Provider::CiphraxLib& getAPI() const;
    // The protocol version flags for the library (type 2: blind CA response decides the base).
    uint32_t createVersionFlags(int type) const;
    void* getHandle() const { return m_Handle; }

private:
    void initCertStoreFromPSE(ContextType type, Configuration* configuration, ubxc::allocator& allocator);
    [[noreturn]] void fail(void* context, const char* prefix, bool warning);
    void traceCipherSuites(void* context);

    void* m_Handle;
    Provider::CiphraxLib& m_API;
    Util m_Util;
    X509::CertificateStoreHndl m_hKeyStore;
};

} // namespace Crypto::SSL::Ciphrax
