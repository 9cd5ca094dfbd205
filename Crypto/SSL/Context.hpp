// The least of the TLS layer that the crypto configuration needs: the
// context and protocol enumerations and the abstract TLS context that a
// configuration builds. The TLS layer supplies the concrete contexts.
#pragma once

#include "ubx/base/refcounted.hpp"
#include "ubx/impl/memory.hpp"

namespace Crypto {
class Configuration;
}

namespace Crypto::SSL {

enum ContextType { EXTERNAL = 0, INTERNAL = 1, SMART_DATA_ACCESS = 2, DATABASE_REPLICATION = 3, HTTPS = 4 };
enum ProtocolVersion { SSL30 = 0, TLS10 = 1, TLS11 = 2, TLS12 = 3, HIGHEST_AVAILABLE = 4 };

class Context : public ubxc::allocated_refcounted {
public:
    Context(Crypto::Configuration* configuration, ContextType type, ubxc::allocator& allocator)
        : ubxc::allocated_refcounted(allocator), m_hConfiguration(configuration), m_ContextType(type) {}
    // Sets the context up from the configuration; throws when it cannot.
    virtual void initialize() = 0;

    // The configuration that made the context (no reference).
    Crypto::Configuration* m_hConfiguration;
    ContextType m_ContextType;
};
using ContextHndl = ubxc::smartptr_handle<Context>;

} // namespace Crypto::SSL
