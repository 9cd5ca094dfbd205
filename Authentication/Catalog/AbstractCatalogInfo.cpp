// The process-wide catalog slot.
#include "Authentication/Catalog/AbstractCatalogInfo.hpp"

namespace Authentication::Catalog {

namespace {

// The installed catalog and the allocator that frees it. No lock: the host
// installs and resets the catalog while no logon runs.
struct CatalogSlot {
    AbstractCatalogInfo* object = nullptr;
    ubxc::allocator* allocator = nullptr;

    // The catalog still held at process exit is destroyed.
    ~CatalogSlot() { destroy(take(), allocator); }

    AbstractCatalogInfo* take() {
        AbstractCatalogInfo* held = object;
        object = nullptr;
        return held;
    }
    static void destroy(AbstractCatalogInfo* held, ubxc::allocator* alloc) {
        if (held == nullptr) return;
        void* block = dynamic_cast<void*>(held);
        held->~AbstractCatalogInfo();
        alloc->deallocate(block);
    }
};

CatalogSlot s_Slot;

} // namespace

AbstractCatalogInfo::~AbstractCatalogInfo() = default;

AbstractCatalogInfo* AbstractCatalogInfo::getInstance() { return s_Slot.object; }

void AbstractCatalogInfo::setCatalogInfoHandle(AbstractCatalogInfo* handle, ubxc::allocator& alloc) {
    if (handle == s_Slot.object) return;
    ubxc::allocator* previousAllocator = s_Slot.allocator;
    AbstractCatalogInfo* previous = s_Slot.take();
    s_Slot.object = handle;
    s_Slot.allocator = &alloc;
    CatalogSlot::destroy(previous, previousAllocator);
}

void AbstractCatalogInfo::resetCatalogInfoHandle() { CatalogSlot::destroy(s_Slot.take(), s_Slot.allocator); }

} // namespace Authentication::Catalog
