// Every member of the TLS context and engine (Context.hpp) and of the
// certificate store interface (Certificate.hpp's CertificateStore), over
// both providers and in every state of the object called: the rows are in
// ContextSweepRows.cpp and X509/CertificateStoreSweepRows.cpp. A
// completeness check matches the rows with the members of the three
// classes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Crypto/SSL/TlsSweepTesting.hpp"
#include "tests/support/EntrySweep.hpp"

namespace keldor::test::tls {
namespace {

// The certificates are made before the cases, which a complete run starts
// in processes of their own.
TEST(TlsSweep, EveryContextAndEngineCallEndsInItsRefusalOrTheRightResult) {
    pki();
    sweep::run("tls_context_sweep", contextRows(), {400, {}, true});
}

TEST(TlsSweep, EveryStoreCallEndsInItsRefusalOrTheRightResult) {
    pki();
    // The cases that found a fault run in every run: a store named after
    // the secure directory itself.
    const std::set<std::string> fixed = {
        "Ciphrax: Crypto::X509::CertificateStore::getOwnCertificate/0 [without a name]",
        "Ciphrax: Crypto::X509::CertificateStore::open/0 [without a name]",
    };
    sweep::run("certificate_store_sweep", storeRows(), {400, fixed, true});
}

TEST(TlsSweep, EveryMemberHasARow) {
    sweep::Rows rows = contextRows();
    for (sweep::Row& row : storeRows()) rows.push_back(std::move(row));
    sweep::expectRowForEveryDeclaration(rows, KELDOR_DECLARED_ENTRIES);
}

}  // namespace
}  // namespace keldor::test::tls
