// The locale catalog: per category a table from resolved locale name to the
// shared C-library handle and its user count, guarded by a spin lock word.
#include "ubx/base/impl/locale/locale_catalog.hpp"

#include <unistd.h>

#include <atomic>

#include "ubx/ext/hashtable.hpp"
#include "ubx/ext/pair.hpp"
#include "ubx/locale.hpp"
#include "ubx/string.hpp"

namespace ubxc::impl {

namespace {

struct LocStringHash {
    uint64_t operator()(const basic_string<char>& s) const {
        uint64_t h = 0;
        for (size_t i = 0; i < s.size(); ++i) h = h * 5 + static_cast<unsigned char>(s[i]);
        return h;
    }
};

using Entry = pair<void*, uint64_t>;
using Table = hash_map<basic_string<char>, Entry, LocStringHash>;

struct Registry {
    Table* table = nullptr;
    std::atomic<int64_t> lock{0};
};

// Holds a registry's lock word: 0 is exchanged for -1, retrying and giving
// up the processor before the first retry and after every 1024 more.
class ExclusiveLock {
public:
    explicit ExclusiveLock(std::atomic<int64_t>& word) : word_(word) {
        int64_t expected = 0;
        if (word_.compare_exchange_strong(expected, -1, std::memory_order_acquire)) return;
        for (unsigned failures = 0;; ++failures) {
            if (failures % 1024 == 0) sleep(0);
            expected = 0;
            if (word_.compare_exchange_weak(expected, -1, std::memory_order_acquire)) return;
        }
    }
    ~ExclusiveLock() { word_.store(0, std::memory_order_release); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    std::atomic<int64_t>& word_;
};

void destroyTable(Registry& r) {
    allocator& a = Locale::locale_allocator();
    r.table->~Table();
    a.deallocate(r.table);
    r.table = nullptr;
}

// The functions of the binding that serve one category.
struct CategoryOps {
    const char* (*extract)(const char*, char*, UbxLocale_name_hint*);
    const char* (*dflt)(char*);
    void* (*create)(const char*, UbxLocale_name_hint*, int*);
    void (*destroy)(void*);
    const char* (*name)(void*, char*);
};

// Inserts the key with an empty value; a table that finds no memory for
// the entry and holds no other is destroyed again before the failure goes
// on, as after a failed creation.
auto insertOrDestroyEmpty(Registry& r, const basic_string<char>& key) {
    try {
        return r.table->insert(key, Entry(nullptr, 0));
    } catch (...) {
        if (r.table->empty()) destroyTable(r);
        throw;
    }
}

void* acquire(Registry& r, const CategoryOps& ops, const char*& name, char* buffer, UbxLocale_name_hint* hint,
              int32_t* error) {
    *error = 0;
    const char* resolved = name;
    if (resolved != nullptr && *resolved != '\0') {
        resolved = ops.extract(resolved, buffer, hint);
        if (resolved == nullptr) return nullptr;
    } else {
        resolved = ops.dflt(buffer);
        if (resolved == nullptr || *resolved == '\0') resolved = "C";
    }
    name = resolved;

    allocator& a = Locale::locale_allocator();
    basic_string<char> key(resolved, a);
    ExclusiveLock lock(r.lock);
    if (r.table == nullptr) {
        void* mem = a.allocate(sizeof(Table));
        r.table = new (mem) Table(a);
    }
    auto [it, inserted] = insertOrDestroyEmpty(r, key);
    if (!inserted) {
        ++it->second.second;
        return it->second.first;
    }
    int code = 0;
    void* handle = ops.create(resolved, hint, &code);
    if (handle == nullptr) {
        *error = code;
        r.table->erase(it);
        if (r.table->empty()) destroyTable(r);
        return nullptr;
    }
    it->second.first = handle;
    it->second.second = 1;
    return handle;
}

void release(Registry& r, const CategoryOps& ops, void* handle) {
    // The table pointer is read only under the lock word below.
    if (handle == nullptr) return;
    char buffer[UBX_LOCALE_NAME_BUFFER];
    if (ops.name(handle, buffer) == nullptr) return;
    // The entry is found by its handle, not by the recorded name: the C
    // library may record another name than the one the handle was acquired
    // under ("POSIX" is recorded as "C"), whose entry belongs to another
    // handle and must not lose a user. Nor does a key string have to be
    // made: a release, called from destructors, must not fail for want of
    // memory. A table holds a handful of names.
    ExclusiveLock lock(r.lock);
    if (r.table == nullptr) return;
    auto it = r.table->begin();
    while (it != r.table->end() && it->second.first != handle) ++it;
    if (it == r.table->end()) return;
    if (--it->second.second != 0) return;
    ops.destroy(it->second.first);
    r.table->erase(it);
    if (r.table->empty()) destroyTable(r);
}

#define UBX_CATALOG_CATEGORY(Name, Handle, extractFn, defaultFn, createFn, destroyFn, nameFn)                \
    Registry& registry##Name() {                                                                              \
        static Registry r;                                                                                    \
        return r;                                                                                             \
    }                                                                                                         \
    const CategoryOps& ops##Name() {                                                                          \
        static const CategoryOps ops{                                                                         \
            extractFn, defaultFn,                                                                             \
            [](const char* n, UbxLocale_name_hint* h, int* e) -> void* { return createFn(n, h, e); },         \
            [](void* p) { destroyFn(static_cast<Handle*>(p)); },                                              \
            [](void* p, char* b) { return nameFn(static_cast<Handle*>(p), b); }};                             \
        return ops;                                                                                           \
    }

UBX_CATALOG_CATEGORY(Ctype, UbxLocale_ctype, UbxLocale_extract_ctype_name, UbxLocale_ctype_default,
                     UbxLocale_ctype_create, UbxLocale_ctype_destroy, UbxLocale_ctype_name)
UBX_CATALOG_CATEGORY(Codecvt, UbxLocale_codecvt, UbxLocale_extract_ctype_name, UbxLocale_ctype_default,
                     UbxLocale_codecvt_create, UbxLocale_codecvt_destroy, UbxLocale_codecvt_name)
UBX_CATALOG_CATEGORY(Numeric, UbxLocale_numeric, UbxLocale_extract_numeric_name, UbxLocale_numeric_default,
                     UbxLocale_numeric_create, UbxLocale_numeric_destroy, UbxLocale_numeric_name)
UBX_CATALOG_CATEGORY(Time, UbxLocale_time, UbxLocale_extract_time_name, UbxLocale_time_default,
                     UbxLocale_time_create, UbxLocale_time_destroy, UbxLocale_time_name)
UBX_CATALOG_CATEGORY(Collate, UbxLocale_collate, UbxLocale_extract_collate_name, UbxLocale_collate_default,
                     UbxLocale_collate_create, UbxLocale_collate_destroy, UbxLocale_collate_name)
UBX_CATALOG_CATEGORY(Monetary, UbxLocale_monetary, UbxLocale_extract_monetary_name, UbxLocale_monetary_default,
                     UbxLocale_monetary_create, UbxLocale_monetary_destroy, UbxLocale_monetary_name)
UBX_CATALOG_CATEGORY(Messages, UbxLocale_messages, UbxLocale_extract_messages_name, UbxLocale_messages_default,
                     UbxLocale_messages_create, UbxLocale_messages_destroy, UbxLocale_messages_name)
#undef UBX_CATALOG_CATEGORY

} // namespace

#define UBX_CATALOG_ENTRY(Name, Handle)                                                                        \
    Handle* acquire##Name(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error) {        \
        return static_cast<Handle*>(acquire(registry##Name(), ops##Name(), name, buffer, hint, error));        \
    }                                                                                                          \
    void release##Name(Handle* handle) { release(registry##Name(), ops##Name(), handle); }

UBX_CATALOG_ENTRY(Ctype, UbxLocale_ctype)
UBX_CATALOG_ENTRY(Codecvt, UbxLocale_codecvt)
UBX_CATALOG_ENTRY(Numeric, UbxLocale_numeric)
UBX_CATALOG_ENTRY(Time, UbxLocale_time)
UBX_CATALOG_ENTRY(Collate, UbxLocale_collate)
UBX_CATALOG_ENTRY(Monetary, UbxLocale_monetary)
UBX_CATALOG_ENTRY(Messages, UbxLocale_messages)
#undef UBX_CATALOG_ENTRY

namespace {

uint64_t countOf(Registry& r, const char* name) {
    ExclusiveLock lock(r.lock);
    if (r.table == nullptr) return 0;
    auto it = r.table->find(basic_string<char>(name, Locale::locale_allocator()));
    return it == r.table->end() ? 0 : it->second.second;
}

} // namespace

uint64_t catalogCountNumeric(const char* name) { return countOf(registryNumeric(), name); }

uint64_t catalogCountCtype(const char* name) { return countOf(registryCtype(), name); }

uint64_t catalogCountTime(const char* name) { return countOf(registryTime(), name); }

bool catalogHasTableNumeric() {
    Registry& r = registryNumeric();
    ExclusiveLock lock(r.lock);
    return r.table != nullptr;
}

} // namespace ubxc::impl
