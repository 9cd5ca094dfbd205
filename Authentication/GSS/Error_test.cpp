// GSS errors rendered: fixed texts without a mechanism, the library's own
// texts (MIT's gss_display_status, called from Python through ctypes) with
// one, and base16 of exported credentials.
#include "Authentication/GSS/Error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace Authentication::GSS {
namespace {

// The messages MIT's library gives for one status, joined with ", ".
std::string libraryText(unsigned int status, int type) {
    // Asks the library through a separate process, so the expected texts do not depend on the
    // binding under test. One status can have several messages: the call is repeated until the
    // message context returns to 0. A failing call ends the loop, which can leave the result
    // empty.
    return keldor::test::runPython(
        "import ctypes\n"
        "lib = ctypes.CDLL('libgssapi_krb5.so.2')\n"
        "class Buf(ctypes.Structure):\n"
        "    _fields_ = [('length', ctypes.c_size_t), ('value', ctypes.c_void_p)]\n"
        "class OidDesc(ctypes.Structure):\n"
        "    _fields_ = [('length', ctypes.c_uint32), ('elements', ctypes.c_char_p)]\n"
        "krb5 = OidDesc(9, bytes.fromhex('2a864886f712010202'))\n"
        "minor = ctypes.c_uint32(); ctx = ctypes.c_uint32(0); parts = []\n"
        "while True:\n"
        "    buf = Buf()\n"
        "    if lib.gss_display_status(ctypes.byref(minor), ctypes.c_uint32(" + std::to_string(status) + "), " +
        std::to_string(type) +
        ", ctypes.byref(krb5), ctypes.byref(ctx), ctypes.byref(buf)) != 0: break\n"
        "    parts.append(ctypes.string_at(buf.value, buf.length).decode())\n"
        "    lib.gss_release_buffer(ctypes.byref(minor), ctypes.byref(buf))\n"
        "    if ctx.value == 0: break\n"
        "print(', '.join(parts), end='')\n");
}

// The text starts as "before" so that a test can tell an untouched text from one that was
// rendered.
std::string render(Error& error) {
    ubxc::string text(getAllocator());
    text.assign("before");
    error.toString(text);
    return text.c_str();
}

TEST(GssError, RenderingWithoutMechanism) {
    struct Case {
        const char* what;
        void (*report)(Error&);
        const char* text;
    };
    // The numbers in brackets are whole major statuses: 851968 is 13 << 16 and 131072 is 2 << 16.
    // A minor status shows as unsigned and signed, so 4294967295 reads "4294967295/-1", and a
    // minor of 0 leaves the brackets empty. GSS_S_UNAVAILABLE is routine error 16, which has an
    // empty fixed text.
    const Case cases[] = {
        {"cleared", [](Error& e) { e.clear(); }, "before"},
        {"text", [](Error& e) { e.assign(nullptr, "No GSS Provider."); },
         "Kerberos error. Major: \"Miscellaneous failure [851968]\", minor: \"No GSS Provider. []\""},
        {"absent text", [](Error& e) { e.assign(nullptr, static_cast<const char*>(nullptr)); }, "before"},
        {"unavailable", [](Error& e) { e.assign(static_cast<const Oid*>(nullptr), GSS_S_UNAVAILABLE, 0); },
         "Kerberos error. Major: \" [1048576]\", minor: \" []\""},
        {"calling error only", [](Error& e) { e.assign(static_cast<const Oid*>(nullptr), 16777216, 0); },
         "Kerberos error. Major: \"Success [16777216]\", minor: \" []\""},
        {"negative minor", [](Error& e) { e.assign(static_cast<const Oid*>(nullptr), GSS_S_BAD_NAME, 4294967295u); },
         "Kerberos error. Major: \"An invalid name was supplied [131072]\", minor: \" [4294967295/-1]\""},
        {"empty mechanism", [](Error& e) {
             Oid empty;
             e.assign(&empty, GSS_S_FAILURE, 0);
         },
         "Kerberos error. Major: \"Miscellaneous failure [851968]\", minor: \" []\""},
        {"routine error above 18", [](Error& e) { e.assign(static_cast<const Oid*>(nullptr), 19u << 16, 0); },
         "Kerberos error. Major: \" [1245184]\", minor: \" []\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error(getAllocator());
        c.report(error);
        EXPECT_EQ(c.text, render(error));
        // Ties the two views together: an error leaves the text alone exactly when hasError() is
        // false.
        EXPECT_EQ(std::string(c.text) != "before", error.hasError());
    }
}

TEST(GssError, LibraryTextsWithTheKerberosMechanism) {
    // Without a provider the error would fall back to the fixed texts and the comparison with the
    // library's would mean nothing.
    ASSERT_TRUE(Manager::getInstance()->getProvider()) << "libgssapi_krb5.so.2 did not load";
    Oid kerberos(OID_KERBEROS5);
    const unsigned int principalUnknown = 2529638919u;  // KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN
    struct Case {
        unsigned int major, minor;
        std::string majorText, minorText;
    };
    // The first row tests a mechanism's own minor code, with a literal as the major text. The
    // other two have a minor of 0 and take the major text from the library.
    const Case cases[] = {
        {GSS_S_FAILURE, principalUnknown, "unspecified", libraryText(principalUnknown, GSS_C_MECH_CODE)},
        {1u << 16, 0, libraryText(1u << 16, GSS_C_GSS_CODE), ""},
        {GSS_S_BAD_NAME, 0, libraryText(GSS_S_BAD_NAME, GSS_C_GSS_CODE), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        // An empty expected text would mean that the separate library call failed, so the test
        // stops instead of comparing with nothing.
        ASSERT_FALSE(c.majorText.empty());
        Error error(getAllocator());
        error.assign(&kerberos, c.major, c.minor);
        // Builds the bracketed code as the rendering does: 2529638919 becomes
        // "2529638919/-1765328377", and 0 becomes nothing.
        std::string minorCode = c.minor ? std::to_string(c.minor) + "/" + std::to_string(int32_t(c.minor)) : "";
        EXPECT_EQ("Kerberos error. Major: \"" + c.majorText + " [" + std::to_string(c.major) + "]\", minor: \"" +
                      c.minorText + " [" + minorCode + "]\"",
                  render(error));
    }
}

TEST(GssBase16, EncodesUpperCaseAndDecodesEitherCase) {
    ubxc::allocator& a = getAllocator();
    // Covers both ends of the octet range and the two values around the sign bit, where a signed
    // char would go wrong. The leading zero octet is why the decoded result is compared by length
    // further down.
    const unsigned char octets[] = {0x00, 0x7F, 0x80, 0xFF};
    ubxc::string text("old", a);
    encodeBase16(text, octets, sizeof octets);
    EXPECT_STREQ("007F80FF", text.c_str());
    ubxc::string decoded(a);
    ASSERT_TRUE(decodeBase16(ubxc::string("007f80ff", a), decoded));
    EXPECT_EQ(std::string("\x00\x7f\x80\xff", 4), std::string(decoded.data(), decoded.size()));
    // A non-hex letter, an odd length and a non-hex punctuation mark, each of which must be
    // refused.
    for (const char* bad : {"0G", "ABC", "0-"}) {
        ubxc::string out(a);
        EXPECT_FALSE(decodeBase16(ubxc::string(bad, a), out)) << bad;
    }
    // An empty text is valid input and decodes to no octets, unlike the refused ones above.
    ubxc::string empty(a);
    EXPECT_TRUE(decodeBase16(ubxc::string(a), empty));
    EXPECT_TRUE(empty.empty());
}

// The base16 vectors of RFC 4648 (section 10) through the buffer form, which
// replaces what the text held; a buffer without octets gives the empty text.
TEST(GssBase16, BufferToStringFollowsRfc4648) {
    ubxc::allocator& a = getAllocator();
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "66"},         {"fo", "666F"},         {"foo", "666F6F"},
        {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"},
    };
    for (const auto& [octets, text] : vectors) {
        SCOPED_TRACE(octets);
        std::string bytes(octets);
        gss_buffer_desc buffer{bytes.size(), bytes.data()};
        ubxc::string result("old", a);
        gssBufferToString(result, &buffer);
        EXPECT_STREQ(text, result.c_str());
    }
    // Claims three octets but has no storage, so the conversion must look at the pointer and not
    // at the length alone.
    const gss_buffer_desc withoutOctets{3, nullptr};
    for (const gss_buffer_desc* none : {static_cast<const gss_buffer_desc*>(nullptr), &withoutOctets}) {
        ubxc::string result("old", a);
        gssBufferToString(result, none);
        EXPECT_TRUE(result.empty());
    }
}

// A length whose text would not fit the string's size type is refused
// before a single octet is read.
TEST(GssBase16, ATextLongerThanAStringIsRefused) {
    const unsigned char octet = 0xAB;
    ubxc::string text("old", getAllocator());
    // Half the maximum plus one is the smallest count whose doubled length is too long: with a
    // maximum of 10, 6 octets would need 12 characters. Only one octet exists, so the refusal has
    // to come before the input is walked.
    EXPECT_THROW(encodeBase16(text, &octet, ubxc::string::max_size() / 2 + 1), ubxc::overflow_error);
}

// The mechanism a report names is a copy: assigning an error its own
// mechanism keeps it, and a report without memory for the copy names none.
TEST(GssError, MechanismCopies) {
    Oid kerberos(OID_KERBEROS5);
    Error error(getAllocator());
    error.assign(&kerberos, GSS_S_FAILURE, 0);
    ASSERT_NE(nullptr, error.getMechanism());
    // The argument is the very object about to be replaced, so this works only if the copy is made
    // before the old one is released.
    error.assign(error.getMechanism(), GSS_S_BAD_NAME, 0);
    ASSERT_NE(nullptr, error.getMechanism());
    EXPECT_TRUE(error.getMechanism()->equals(kerberos));

    keldor::test::FaultAllocator fa;
    // Constructed before the failures are switched on, so that only the two assignments below meet
    // them.
    Error starved(fa);
    fa.failFrom(1);
    starved.assign(&kerberos, GSS_S_FAILURE, 0);
    starved.assign(&kerberos, "Bad token");
    fa.failAt(0);
    EXPECT_EQ(nullptr, starved.getMechanism());
    EXPECT_EQ(GSS_S_FAILURE, starved.getMajor());
    // Checked while the error is still alive, so neither a failed copy nor a failed text may have
    // left a block behind.
    EXPECT_EQ(0u, fa.liveBlocks());
}

} // namespace
} // namespace Authentication::GSS
