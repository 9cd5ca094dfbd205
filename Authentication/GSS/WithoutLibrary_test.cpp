// The binding in a process where no GSS-API library loads (the program runs
// with unloadable files of the library's names first on the search path):
// the operations that need the library report its absence or give an empty
// result instead of calling through a missing function table.
#include <gtest/gtest.h>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"

namespace Authentication::GSS {
namespace {

std::string text(Error& error) {
    ubxc::string rendered(getAllocator());
    error.toString(rendered);
    return rendered.c_str();
}

// How a report of this message without a mechanism reads.
std::string reportOf(const char* message) {
    Error error(getAllocator());
    error.assign(nullptr, message);
    return text(error);
}

class GssWithoutLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Manager::getInstance()->getProvider()) << "a GSS-API library loaded"; }
};

TEST_F(GssWithoutLibrary, ACredentialWithoutAHandleAnswersWithoutTheLibrary) {
    OidSet mechs = createSet(Oid(OID_KERBEROS5));
    Error error(getAllocator());
    CredentialGSSAPI credential(ubxc::smart_ptr<Name>(), -1, mechs, 2, error);
    EXPECT_EQ(credential.handle(), nullptr);

    // getName leaves the report as it was.
    error.assign(nullptr, "earlier report");
    EXPECT_FALSE(credential.getName(error));
    EXPECT_EQ(text(error), reportOf("earlier report"));

    ubxc::string exported("kept", getAllocator());
    credential.exportCredential(exported, error);
    EXPECT_EQ(text(error), reportOf("No GSS provider."));
    EXPECT_STREQ(exported.c_str(), "kept");
}

} // namespace
} // namespace Authentication::GSS
