// Test stand-ins of an embedding server's certificate administration: the
// server's types, an in-memory store, a PSE store manager keeping its stores
// in a map, and a trust storage; tests install them in the process-wide
// slots and reach them through the interfaces, as the crypto layer does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"

namespace Crypto::CertAdm {

// The embedding server's types, as a test server defines them.
class Transaction {
public:
    int steps = 0;  // administration steps done inside it
};
class PSEStoreEntryId {
public:
    uint64_t value = 0;  // 0: no store
    bool operator==(const PSEStoreEntryId&) const = default;
};
class CertificateStoreEntryId {
public:
    uint64_t value = 0;
};

} // namespace Crypto::CertAdm

namespace Crypto::test {

// An in-memory store that holds nothing of its own; a test names it after
// the PSE that a reader of the store loads by name.
class TestInMemStore : public X509::InMemCertificateStore {
public:
    explicit TestInMemStore(const char* name) : InMemCertificateStore(name, Crypto::getAllocator()) {}
    bool createSelfSignedCertificate(const char*) override { return false; }
    bool importPKCS12(const void*, size_t) override { return false; }
    bool importPKCS12(const void*, size_t, const ubxc::basic_string<char>&) override { return false; }
    bool exportPKCS12(const char*, const char*, const char*) override { return false; }
    bool getCertificateChain(ubxc::vector<X509::CertificateHndl>& chain) override {
        chain.clear();
        return false;
    }
    bool getCertificateList(ubxc::vector<X509::CertificateHndl>& certificates) override {
        certificates.clear();
        return true;
    }
};

// A new counted store of type Store, held as a Handled.
template <class Handled, class Store, class... Args>
ubxc::smartptr_handle<Handled> newStore(Args&&... args) {
    return X509::adoptReference<Handled>(new (getAllocator().allocate(sizeof(Store)))
                                             Store(std::forward<Args>(args)...));
}

// A PSE store manager whose stores live in a map by name; the in-memory
// store of a purpose is a TestInMemStore named like the store assigned to it.
class TestPSEStoreManager : public CertAdm::AbstractPSEStoreManager {
public:
    using Transaction = CertAdm::Transaction;
    using PSEStoreEntryId = CertAdm::PSEStoreEntryId;
    using CertificateStoreEntryId = CertAdm::CertificateStoreEntryId;
    struct Store {
        uint64_t id = 0;
        uint64_t number = 0;
        CertAdm::Purpose purpose = CertAdm::NIL;
        std::set<uint64_t> certificates;
        uint64_t own = 0;
    };

    X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(const String& purpose) override {
        static const char* const names[] = {"NIL", "SSL", "SAML", "QEVLOGON", "X509", "DATABASE_REPLICATION",
                                            "JWT", "SOLACE"};
        for (int p = CertAdm::SSL; p <= CertAdm::SOLACE; ++p)
            if (purpose == names[p]) return getInMemCertStoreForPurpose(CertAdm::Purpose(p));
        return X509::InMemCertificateStoreHndl();
    }
    X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(CertAdm::Purpose purpose) override {
        asked.push_back(purpose);
        for (const auto& [name, store] : stores)
            if (store.purpose == purpose && purpose != CertAdm::NIL) return newStore<X509::InMemCertificateStore, TestInMemStore>(name.c_str());
        return X509::InMemCertificateStoreHndl();
    }
    PSEStoreEntryId createPSEStore(Transaction& t, const String& name, uint64_t number) override {
        ++t.steps;
        Store& store = stores[name.c_str()];
        if (store.id == 0) store.id = ++m_lastId;
        store.number = number;
        return PSEStoreEntryId{store.id};
    }
    void dropPSEStore(Transaction& t, const String& name) override {
        ++t.steps;
        stores.erase(name.c_str());
    }
    void dropAllPSEStoresForUser(Transaction& t, uint64_t userNumber) override {
        ++t.steps;
        std::erase_if(stores, [&](const auto& entry) { return entry.second.number == userNumber; });
    }
    void assignPurposeToPSEStore(Transaction& t, const String& name, CertAdm::Purpose purpose) override {
        ++t.steps;
        if (Store* store = find(name)) store->purpose = purpose;
    }
    void unassignPurposeFromPSEStore(Transaction& t, const String& name) override {
        ++t.steps;
        if (Store* store = find(name)) store->purpose = CertAdm::NIL;
    }
    void addCertificateToPSEStore(Transaction& t, const CertificateStoreEntryId& certificate,
                                  const String& name) override {
        ++t.steps;
        if (Store* store = find(name)) store->certificates.insert(certificate.value);
    }
    void removeCertificateFromPSEStore(Transaction& t, const CertificateStoreEntryId& certificate,
                                       const String& name) override {
        ++t.steps;
        if (Store* store = find(name)) store->certificates.erase(certificate.value);
    }
    PSEStoreEntryId getPSEStoreId(Transaction& t, const String& name) override {
        ++t.steps;
        const Store* store = find(name);
        return PSEStoreEntryId{store != nullptr ? store->id : 0};
    }
    CertificateStoreEntryId setOwnCertificateForPSEStore(Transaction& t, const String& storeName,
                                                         const String& certificateName) override {
        ++t.steps;
        Store* store = find(storeName);
        if (store == nullptr) return CertificateStoreEntryId{};
        store->own = 1000 + std::hash<std::string>()(certificateName.c_str()) % 1000;
        store->certificates.insert(store->own);
        return CertificateStoreEntryId{store->own};
    }
    void unsetOwnCertificateForPSEStore(Transaction& t, const String& name) override {
        ++t.steps;
        if (Store* store = find(name)) store->own = 0;
    }

    std::map<std::string, Store> stores;
    std::vector<CertAdm::Purpose> asked;  // purposes asked for, in order

private:
    Store* find(const String& name) {
        auto it = stores.find(name.c_str());
        return it != stores.end() ? &it->second : nullptr;
    }
    uint64_t m_lastId = 0;
};

// A trust storage of named stores, created on demand.
class TestTrustStorage : public X509::TrustStorage {
public:
    X509::CertificateStoreHndl getCertificateStore(const ubxc::basic_string<char>& storeName, bool create) override {
        auto it = m_stores.find(storeName.c_str());
        if (it != m_stores.end()) return it->second;
        if (!create) return X509::CertificateStoreHndl();
        X509::CertificateStoreHndl store = newStore<X509::CertificateStore, TestInMemStore>(storeName.c_str());
        m_stores.emplace(storeName.c_str(), store);
        return store;
    }
    void getStoreList(ubxc::vector<ubxc::basic_string<char>>& names) override {
        names.clear();
        for (const auto& entry : m_stores) names.push_back(ubxc::basic_string<char>(entry.first.c_str(), getAllocator()));
    }
    bool deleteStore(const ubxc::basic_string<char>& storeName) override {
        return m_stores.erase(storeName.c_str()) == 1;
    }

private:
    std::map<std::string, X509::CertificateStoreHndl> m_stores;
};

} // namespace Crypto::test
