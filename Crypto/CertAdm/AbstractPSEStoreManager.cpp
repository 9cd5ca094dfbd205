// The empty slots of the PSE store manager, the trust storage and the
// trust-store accessor, created once per process and never destroyed.
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"

#include <atomic>
#include <new>

#include "Grundix/Execution/RunOnce.hpp"

namespace Crypto {

namespace {

// Hands out one smart pointer per interface by reference, so what one caller stores through
// getInstance the next caller finds. The first get builds an empty pointer inside the slot's raw
// bytes, with the once flag guarding the creation. Later calls need a single atomic load.
template <class Interface>
struct Slot {
    alignas(ubxc::smart_ptr<Interface>) unsigned char space[sizeof(ubxc::smart_ptr<Interface>)];
    std::atomic<ubxc::smart_ptr<Interface>*> published{nullptr};
    bool once = false;

    static void create(void* argument) {
        auto* slot = static_cast<Slot*>(argument);
        auto* empty = new (slot->space) ubxc::smart_ptr<Interface>();
        // The release store pairs with the acquire loads in get: a thread that sees this address
        // also sees the finished smart pointer behind it.
        slot->published.store(empty, std::memory_order_release);
    }

    ubxc::smart_ptr<Interface>& get() {
        ubxc::smart_ptr<Interface>* slot = published.load(std::memory_order_acquire);
        if (slot != nullptr) return *slot;
        Execution::runOnceUnchecked(&Slot::create, this, once);
        return *published.load(std::memory_order_acquire);
    }
};

Slot<CertAdm::AbstractPSEStoreManager> s_Manager;
Slot<X509::TrustStorage> s_TrustStorage;
Slot<X509::TrustStoreAccessor> s_Accessor;

} // namespace

ubxc::smart_ptr<CertAdm::AbstractPSEStoreManager>& CertAdm::AbstractPSEStoreManager::getInstance() {
    return s_Manager.get();
}

ubxc::smart_ptr<X509::TrustStorage>& X509::TrustStorage::getInstance() { return s_TrustStorage.get(); }

ubxc::smart_ptr<X509::TrustStoreAccessor>& X509::TrustStoreAccessor::getInstance() { return s_Accessor.get(); }

} // namespace Crypto
