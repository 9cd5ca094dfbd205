// The method iterator's Kerberos check on the mechanism sets a GSS-API
// library can provide.
#include <gtest/gtest.h>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication {
namespace {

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
    GSS::OidSet both = GSS::createSet(GSS::Oid(GSS::OID_SPNEGO));
    both->push_back(GSS::Oid(GSS::OID_KERBEROS5));
    const Case cases[] = {
        {"SPNEGO and Kerberos 5", both, true, false},
        {"SPNEGO only", GSS::createSet(GSS::Oid(GSS::OID_SPNEGO)), false, true},
        {"an empty set", GSS::createSet(), false, false},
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
