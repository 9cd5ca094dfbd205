// Creation of the binding's shared objects: a derived object held through
// its base is destroyed whole and its block returned; a failed allocation
// gives an empty handle (and GSS_S_FAILURE where a status is reported); a
// constructor's own failure report empties the result.
#include "Authentication/GSS/ObjectCreation.hpp"

#include <gtest/gtest.h>

#include "Authentication/GSS/Name.hpp"
#include "tests/support/FaultAllocator.hpp"

namespace Authentication::GSS {
namespace {

using keldor::test::FaultAllocator;

// A name held through its base, as the binding holds NameGSSAPI.
class CountedName : public Name {
public:
    CountedName(int* destroyed, const char* text, Error& gssError) : Name(text, 4), m_destroyed(destroyed) {
        if (text[0] == '!') gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_BAD_NAME, 0);
    }
    ~CountedName() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(GssObjectCreation, ADerivedObjectHeldThroughItsBaseGoesWhole) {
    FaultAllocator fa;
    int destroyed = 0;
    {
        Error error(getAllocator());
        ubxc::smart_ptr<Name> name = createCheckedIn<CountedName, Name>(fa, error, &destroyed, "abcd");
        ASSERT_TRUE(name);
        EXPECT_EQ(0u, error.getMajor());
        ubxc::string text(getAllocator());
        name->toString(text);
        EXPECT_STREQ("abcd", text.c_str());
        ubxc::smart_ptr<Name> copy = name;
        EXPECT_EQ(2u, name.use_count());
    }
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0u, fa.liveBlocks());
    EXPECT_EQ(0u, fa.foreignFrees());
}

TEST(GssObjectCreation, FailuresGiveAnEmptyHandle) {
    FaultAllocator fa;
    int destroyed = 0;
    Error error(getAllocator());
    ubxc::smart_ptr<Name> name;
    ASSERT_TRUE(createGssObjectIn<Name>(name, fa));
    // No memory: the held object is released first, the handle stays empty.
    fa.failFrom(1);
    EXPECT_FALSE(createGssObjectIn<Name>(name, fa, "text", 4));
    EXPECT_FALSE(name);
    name = createCheckedIn<CountedName, Name>(fa, error, &destroyed, "abcd");
    fa.failAt(0);
    EXPECT_FALSE(name);
    EXPECT_EQ(GSS_S_FAILURE, error.getMajor());
    EXPECT_EQ(0u, error.getMinor());
    EXPECT_EQ(0, destroyed);
    // The constructor's own report: the object goes, the report stays.
    name = createCheckedIn<CountedName, Name>(fa, error, &destroyed, "!bad");
    EXPECT_FALSE(name);
    EXPECT_EQ(GSS_S_BAD_NAME, error.getMajor());
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0u, fa.liveBlocks());
}

} // namespace
} // namespace Authentication::GSS
