// The method iterator's Kerberos check on the mechanism sets a GSS-API
// library can provide.
#include <gtest/gtest.h>

#include <initializer_list>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication {
namespace {

// A set of these mechanisms; bad_alloc when the set or an identifier found
// no memory (createSet answers null, an identifier stays empty).
GSS::OidSet setOf(std::initializer_list<const char*> mechanisms) {
    GSS::OidSet set = GSS::createSet();
    if (!set) throw std::bad_alloc();
    for (const char* mechanism : mechanisms) {
        set->push_back(GSS::Oid(mechanism));
        if (set->back().empty()) throw std::bad_alloc();
    }
    return set;
}

// Kerberos is offered only from a set that holds it; a set of other
// mechanisms is traced as the reason, no set or an empty one is silent.
TEST(MethodIterator, KerberosIsOfferedOnlyWhenTheLibraryProvidesIt) {
    const char* const reason = "Kerberos initialization failed - Kerberos 5 not provided by the lib!";
    struct Case {
        const char* what;
        GSS::OidSet mechanisms;
        bool offered;
        bool traced;
    };
    const Case cases[] = {
        {"SPNEGO and Kerberos 5", setOf({GSS::OID_SPNEGO, GSS::OID_KERBEROS5}), true, false},
        {"SPNEGO only", setOf({GSS::OID_SPNEGO}), false, true},
        {"an empty set", setOf({}), false, false},
        {"no set", GSS::OidSet(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Error);
        EXPECT_EQ(c.offered, offersKerberos5(c.mechanisms));
        EXPECT_EQ(c.traced, trace.contains(reason)) << trace.text();
    }
}

}  // namespace
}  // namespace Authentication
