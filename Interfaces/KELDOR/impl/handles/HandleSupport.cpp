// The shared steps of the exported handle methods.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"

namespace KELDOR::handles {

// Takes down the record behind a handle and turns an exception in flight into an error of the
// called item.
bool isNull(const void* handle) { return handle == nullptr; }

void destroyStorage(KELDOR_ConnectionItem& handle) {
    KELDOR_ConnectionItemStorage* record = handle.m_citem;
    if (record == nullptr) return;
    // Cleared first, so a repeated call finds null and returns.
    handle.m_citem = nullptr;
    // Fetched before the destructor runs, because it is reached through the record's item.
    ubxc::allocator* allocator = record->item() != nullptr ? record->item()->getAllocator() : nullptr;
    record->~KELDOR_ConnectionItemStorage();
    if (allocator != nullptr) allocator->deallocate(record);
}

void recordException(ConnectionItem& item) noexcept {
    Error* error = nullptr;
    try {
        error = &item.applicationCheckError();
        try {
            // Rethrows the exception in flight to sort it by type, so this must run inside a catch
            // handler; elsewhere the bare throw would end the process.
            throw;
        } catch (const std::bad_alloc&) {
            error->addMemoryAllocationFailed(1);
        } catch (const ubxc::exception& e) {
            error->setUnexpectedException(item, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        } catch (const std::exception& e) {
            error->setRuntimeError(item, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS, "unknown", 0, 0, e.what());
        } catch (...) {
            error->setRuntimeError(item, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS, "unknown", 0, 0, "unknown");
        }
    } catch (...) {
        // Even the record could not be made: the error is still counted.
        if (error != nullptr) error->addMemoryAllocationFailed(1);
    }
}

} // namespace KELDOR::handles
