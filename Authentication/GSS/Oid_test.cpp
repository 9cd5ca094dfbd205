// Object identifiers: the well-known vectors against python3-gssapi's OID
// (octets and dotted text), text that must be refused, octets that must not
// decode, names, and the trace form of numbers.
#include "Authentication/GSS/Oid.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Provider.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/sstream.hpp"

namespace Authentication::GSS {
namespace {

std::string hex(const std::vector<unsigned char>& octets) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : octets) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(GssOid, VectorsAgreeWithTheGssapiModule) {
    struct Case {
        const char* dotted;
        const char* octets;
        const char* name;
    };
    const Case cases[] = {
        {"1.2.840.113554.1.2.2", "2a864886f712010202", "Kerberos 5"},
        {"1.3.6.1.5.5.2", "2b0601050502", "SPNEGO"},
        {"1.2.840.113554.1.2.1.4", "2a864886f71201020104", "GSS_C_NT_HOSTBASED_SERVICE"},
        {"1.2.840.113554.1.2.2.1", "2a864886f71201020201", "GSS_KRB5_NT_PRINCIPAL_NAME"},
        {"1.3.5.1.5.2", "2b05010502", "Kerberos 5 (pre RFC 1964) "},
        {"1.2.826.0.1.1467493.5.1", "2a863a0001d9c8650501", "Baltimore ECS Desktop X.500 DN"},
        {"1.3.6.1.4.1.2937.4810.2", "2b060104019679a54a02", "secunet T-Secure X.500 DN"},
        {"1.2.12.2.1011.7.5", "2a0c0287730705", "DEC DASS"},
        {"1.3.24.9.8", "2b180908", "GSSDCE_C_OID_DCE_KRBV5_DES"},
        {"0.39.0", "2700", ""},
        {"1.0.9223372036854775807", "28ffffffffffffffff7f", ""},
    };
    std::string program = "import gssapi\n";
    for (const Case& c : cases)
        program += std::string("o = gssapi.OID.from_int_seq('") + c.dotted + "'); print(bytes(o).hex(), o.dotted_form)\n";
    std::istringstream oracle(keldor::test::runPython(program));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dotted);
        std::string octets, dotted;
        oracle >> octets >> dotted;
        Oid oid(c.dotted);
        EXPECT_EQ(c.octets, octets);
        EXPECT_EQ(octets, hex(std::vector<unsigned char>(oid.data(), oid.data() + oid.length())));
        ubxc::string text(getAllocator());
        oid.toASN1(text);
        EXPECT_EQ(dotted, text.c_str());
        EXPECT_EQ(std::string(c.name).empty() ? dotted : std::string(c.name), oid.toString().c_str());
        EXPECT_TRUE(oid.equals(c.dotted));
        EXPECT_TRUE(oid.equals(Oid(oid.desc())));
    }
}

TEST(GssOid, InvalidTextGivesTheEmptyIdentifier) {
    for (const char* text : {"", "1", "2.5", "-1.2", "1.40", "0.40.1", "x"}) {
        SCOPED_TRACE(text);
        Oid oid(text);
        EXPECT_TRUE(oid.empty());
        EXPECT_FALSE(oid.equals(Oid(text)));
        EXPECT_STREQ("", oid.toString().c_str());
    }
    EXPECT_TRUE(Oid(static_cast<const char*>(nullptr)).empty());
    // A field without digits reads as 0; the first character after an arc
    // that is not "." ends the list.
    EXPECT_TRUE(Oid("1..2").equals("1.0.2"));
    EXPECT_TRUE(Oid("1.2 trailing").equals("1.2"));
}

TEST(GssOid, OctetsThatDoNotDecode) {
    const unsigned char high[] = {120, 1};
    ubxc::string text("unchanged", getAllocator());
    Oid(high, sizeof high).toASN1(text);
    EXPECT_STREQ("", text.c_str());
    // An unfinished last arc is dropped.
    const unsigned char cut[] = {0x2b, 0x06, 0x81};
    Oid(cut, sizeof cut).toASN1(text);
    EXPECT_STREQ("1.3.6", text.c_str());
    const unsigned char unknown[] = {0x2b, 0x07};
    ubxc::string name("kept", getAllocator());
    Oid(unknown, sizeof unknown).toName(name);
    EXPECT_STREQ("kept", name.c_str());
}

// A new empty set: createSet answers null when it finds no memory.
OidSet newSet() {
    OidSet set = createSet();
    if (!set) throw std::bad_alloc();
    return set;
}

TEST(GssOid, SetsAndMembership) {
    OidSet set = newSet();
    set->push_back(Oid(OID_SPNEGO));
    set->push_back(Oid(OID_KERBEROS5));
    EXPECT_TRUE(Oid(OID_KERBEROS5).containedIn(set));
    EXPECT_FALSE(Oid("1.3.6.1.5.5.1.1").containedIn(set));
    EXPECT_FALSE(Oid(OID_KERBEROS5).containedIn(OidSet()));
    EXPECT_FALSE(Oid(OID_KERBEROS5).containedIn(createSet()));
    GssMechSet borrowed(set);
    ASSERT_NE(nullptr, borrowed.get());
    ASSERT_EQ(2u, borrowed.get()->count);
    EXPECT_TRUE(Oid(OID_KERBEROS5).equals(&borrowed.get()->elements[1]));
    EXPECT_EQ(nullptr, GssMechSet(createSet()).get());
    gss_OID_set_desc library{2, borrowed.get()->elements};
    OidSet copy = createSet(&library);
    ASSERT_EQ(2u, copy->size());
    EXPECT_TRUE((*copy)[0].equals(OID_SPNEGO));
    EXPECT_EQ(&getAllocator(), &copy->get_allocator());
}

// Sets, identifiers and their texts on an allocator that runs dry: every
// failure gives a null set, the empty identifier or an empty text, never an
// exception (the copy of a library set alone reports it by ubxc::bad_alloc).
TEST(GssOid, AllocationFailuresGiveEmptyResults) {
    keldor::test::FaultAllocator fa;
    Oid kerberos(OID_KERBEROS5);
    Oid spnego(OID_SPNEGO);
    gss_OID_set_desc library{1, kerberos.desc()};
    keldor::test::sweepAllocationFailures(fa, [&] {
        OidSet single = createSet(kerberos, fa);
        if (single) {
            ASSERT_EQ(1u, single->size());
            EXPECT_TRUE((*single)[0].equals(kerberos));
        }
        Oid parsed(OID_SPNEGO, fa);
        EXPECT_TRUE(parsed.empty() || parsed.equals(spnego));
        // Comparing with a text needs no memory: a shortage never makes a
        // well-known identifier look like another.
        if (!parsed.empty()) {
            EXPECT_TRUE(parsed.equals(OID_SPNEGO));
            EXPECT_FALSE(parsed.equals(OID_KERBEROS5));
            EXPECT_FALSE(parsed.equals("1.3.6.1.5.5.2.0"));
            EXPECT_FALSE(parsed.equals("1.3.6.1.5.5"));
        }
        ubxc::string text(fa);
        Oid("1.2.840.113554.1.2.2.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15", fa).toASN1(text);
        EXPECT_TRUE(text.empty() || text.size() > 39);
        try {
            OidSet copy = createSet(&library, fa);
            EXPECT_EQ(1u, copy->size());
        } catch (const std::bad_alloc&) {
        }
    });
}

// The copy of a library set either holds every identifier of the set or
// throws: an identifier that got no memory is never handed on as empty.
TEST(GssOid, CopyOfALibrarySetIsWholeOrThrows) {
    keldor::test::FaultAllocator fa;
    Oid spnego(OID_SPNEGO);
    Oid kerberos(OID_KERBEROS5);
    gss_OID_desc members[] = {*spnego.desc(), *kerberos.desc()};
    gss_OID_set_desc library{2, members};
    size_t thrown = 0;
    const size_t runs = keldor::test::sweepAllocationFailures(fa, [&] {
        OidSet copy;
        try {
            copy = createSet(&library, fa);
        } catch (const std::bad_alloc&) {
            ++thrown;
            return;
        }
        ASSERT_TRUE(copy);
        ASSERT_EQ(2u, copy->size());
        EXPECT_TRUE((*copy)[0].equals(spnego));
        EXPECT_TRUE((*copy)[1].equals(kerberos));
    });
    EXPECT_EQ(runs, thrown);
}

TEST(GssOid, BinaryTraceForm) {
    struct Case {
        unsigned int value;
        const char* text;
    };
    for (const Case& c : {Case{0, "0"}, Case{1, "01"}, Case{5, "0101"}, Case{12, "01100"}, Case{43, "0101011"}}) {
        ubxc::basic_ostringstream<char> text(getAllocator());
        conv_bin(c.value, text);
        EXPECT_STREQ(c.text, text.c_str()) << c.value;
    }
}

TEST(GssOid, DescriptorTraceForm) {
    Oid spnego(OID_SPNEGO);
    Oid kerberos(OID_KERBEROS5);
    gss_OID_desc members[] = {*spnego.desc(), *kerberos.desc()};
    gss_OID_set_desc set{2, members};
    ubxc::string text("earlier", getAllocator());
    EXPECT_STREQ("lgth:6 0101011 0110 01 0101 0101 010 ",
                 ProviderGSSAPI::printOIDDesc(spnego.desc(), text, getAllocator()).c_str());
    EXPECT_STREQ("NULL", ProviderGSSAPI::printOIDDesc(nullptr, text, getAllocator()).c_str());
    EXPECT_STREQ("set lgth:2 (lgth:6 0101011 0110 01 0101 0101 010 lgth:9 0101010 010000110 01001000 010000110 "
                 "011110111 010010 01 010 010 )",
                 ProviderGSSAPI::printOIDSetDesc(&set, text, getAllocator()).c_str());
}

} // namespace
} // namespace Authentication::GSS
