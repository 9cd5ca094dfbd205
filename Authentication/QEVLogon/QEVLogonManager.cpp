// The process-wide logon-ticket manager slot.
#include "Authentication/QEVLogon/QEVLogonManager.hpp"

namespace Authentication::QEVLogon {

namespace {

// The installed manager and the allocator that frees it.
struct ManagerSlot {
    AbstractQEVLogonManager* object = nullptr;
    ubxc::allocator* allocator = nullptr;

    // The manager still held at process exit is destroyed.
    ~ManagerSlot() { destroy(take(), allocator); }

    // Empties the slot before the caller destroys the manager, so a lookup during its destructor
    // finds null. The allocator stays, as it is still needed to free the block.
    AbstractQEVLogonManager* take() {
        AbstractQEVLogonManager* held = object;
        object = nullptr;
        return held;
    }
    static void destroy(AbstractQEVLogonManager* held, ubxc::allocator* alloc) {
        if (held == nullptr) return;
        // The cast yields the start of the complete object, which may differ from held. It needs a
        // live object, so it comes before the destructor call.
        void* block = dynamic_cast<void*>(held);
        held->~AbstractQEVLogonManager();
        alloc->deallocate(block);
    }
};

ManagerSlot s_Manager;

}  // namespace

AbstractQEVLogonManager::~AbstractQEVLogonManager() = default;

AbstractQEVLogonManager* AbstractQEVLogonManager::getQEVLogonManager() {
    return s_Manager.object;
}

void AbstractQEVLogonManager::setQEVLogonManager(AbstractQEVLogonManager* manager,
                                                 ubxc::allocator& allocator) {
    // Installing the held manager again must not go on, since the code below would destroy the
    // very object it had just installed.
    if (manager == s_Manager.object) return;
    // Saved before being overwritten: the old manager has to go back to the allocator it was
    // installed with.
    ubxc::allocator* previousAllocator = s_Manager.allocator;
    AbstractQEVLogonManager* previous = s_Manager.take();
    s_Manager.object = manager;
    s_Manager.allocator = &allocator;
    ManagerSlot::destroy(previous, previousAllocator);
}

void AbstractQEVLogonManager::resetQEVLogonManager() {
    ManagerSlot::destroy(s_Manager.take(), s_Manager.allocator);
}

}  // namespace Authentication::QEVLogon
