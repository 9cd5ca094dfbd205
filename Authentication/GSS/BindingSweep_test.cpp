// Every entry point of the GSS-API binding's interface (Manager.hpp,
// Context.hpp, Provider.hpp, Credential.hpp, Name.hpp, Oid.hpp and
// Error.hpp), swept by its parameter types over the stand-in library: each
// pointer null, each text empty, holding a NUL and very long, each count
// and length at its edges, each identifier, mechanism set, name,
// credential, handle and provider absent or empty, each allocator
// exhausted and each object in its states; every call reports through its
// error object or gives its result, never both, never a crash and never an
// exception, and results are held against known values and round trips.
// A completeness check matches the rows with the headers. The rows of each
// header are in BindingSweep*Rows.cpp.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Authentication/GSS/BindingSweepFixture.hpp"

namespace Authentication::GSS::sweep {
namespace {

Rows gssRows() {
    Rows rows;
    for (Rows (*part)() : {managerRows, identifierRows, credentialRows, providerRows})
        for (auto& row : part()) rows.push_back(std::move(row));
    return rows;
}

TEST(GssBindingSweep, EveryEntryPointReportsOrGivesItsResult) {
    // The cases that found a fault run in every run.
    const std::set<std::string> fixed = {
        "Authentication::GSS::Manager::releaseDelegation/1 [no handle, no delegation]",
        "Authentication::GSS::ProviderGSSAPI::loadLibrary/1 valid",
        "Authentication::GSS::ProviderGSSAPI::loadLibrary/1 [without a library]",
    };
    // Every case, unless the rows outgrow this: the whole sweep takes a
    // fraction of a second in one process.
    keldor::test::sweep::run("gss_binding_sweep", gssRows(), {1000, fixed, true});
}

TEST(GssBindingSweep, EveryDeclaredEntryPointHasARow) {
    keldor::test::sweep::expectRowForEveryDeclaration(gssRows(), KELDOR_DECLARED_ENTRIES);
}

}  // namespace
}  // namespace Authentication::GSS::sweep
