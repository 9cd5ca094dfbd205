// Connecting with a secure store key against the loopback test server: the
// store, written through the store engine in the profile directory of a
// wrapped password database, gives server address, user and password; the
// key is read in any case, also while another process converts the store
// to new keys, a key with other characters is refused, and the password
// shows up in no client trace, store trace or error text, nor, in any
// encoding, in a file or standard stream of a traced process that also
// gives it as a connect property and reconnects with its session cookie.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using KELDOR::ConnectProperties;
using keldor::test::Ascii;
constexpr const char* User = "KEYUSER";
constexpr const char* Password = "Store-Pw-5kR8q";

// The virtual host whose profile directory holds this process's store:
// programs that run at once share the wrapped home, each keeps to its own
// directory below it.
const char* virtualHost() {
    static const std::string host = "keyhost" + std::to_string(::getpid());
    return host.c_str();
}
std::string profileDirectory() { return keldor::test::nssWrappedHome() + "/.zrn/" + virtualHost(); }

std::string storeTrace;
void collectStoreTrace(unsigned, const char* text) { storeTrace += text; }

class StoreKeyConnect : public ::testing::Test {
protected:
    void SetUp() override {
        KELDOR_REQUIRE_NSS_WRAPPER();
        std::filesystem::remove_all(profileDirectory());
        server = std::make_unique<keldor::test::LoopbackServer>(1);
        ASSERT_TRUE(server->running());
        ASSERT_TRUE(bed.ok);
        keldor::test::addServerUser(*server, User, Password);
        writeStoreKey("MYKEY1", "localhost:" + std::to_string(server->ports[0]));
        bed.runtime.traceWriter().setFileName(trace.path("client.trc").c_str());
        bed.runtime.setTraceOptions("a");
        storeTrace.clear();
        KastelfsSetTraceCallback(collectStoreTrace, 3);
    }
    void TearDown() override {
        KastelfsSetTraceCallback(nullptr, 0);
        bed.runtime.setTraceOptions("");
        std::error_code ignored;
        if (!keldor::test::nssWrappedHome().empty()) std::filesystem::remove_all(profileDirectory(), ignored);
    }

    // The key's records in the store of the virtual host, written by the
    // store engine as the store's own tools do.
    static void writeStoreKey(const std::string& key, const std::string& environment) {
        using keldor::test::store::put;
        using keldor::test::store::text;
        const std::string profile = profileDirectory();
        std::filesystem::create_directories(profile);
        VOLA_KastelfsSetConfiguration("ZRN", profile.c_str(), profile.c_str());
        const std::string prefix = "ZRN/" + key + "/";
        ASSERT_EQ(0, put(prefix + "DB_CON_ENV", text(environment)).rc);
        ASSERT_EQ(0, put(prefix + "DB_USER", text(User)).rc);
        ASSERT_EQ(0, put(prefix + "DB_PASSWORD", text(Password)).rc);
    }

    // A connect that names no server, user or password: the key gives them.
    KELDOR_Retcode connectWithKey(const char* key) {
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("KEY", key, Ascii);
        p.setProperty("VIRTUALHOSTNAME", virtualHost(), Ascii);
        return bed.connection.connect(nullptr, 0, "KELDOR", -3, nullptr, 0, nullptr, 0, Ascii, p, nullptr);
    }
    std::string log() { return server->control("\"cmd\": \"log\""); }

    keldor::test::ScopedEnv noHostOverride{"QEVLOCALHOST", nullptr};
    keldor::test::ScratchDirectory trace{"keldor-keytrace-"};
    std::unique_ptr<keldor::test::LoopbackServer> server;  // started once the test is known to run
    keldor::test::ConnectingTestBed bed;
    KELDOR::Connection& c = bed.connection;
};

TEST_F(StoreKeyConnect, TheKeyInAnyCaseLogsOnWithTheStoredData) {
    for (const char* key : {"mykey1", "MyKey1"}) {
        SCOPED_TRACE(key);
        server->control("\"cmd\": \"clear_log\"");
        ASSERT_EQ(KELDOR_OK, connectWithKey(key)) << bed.errorText();
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(server->ports[0], bed.anchorPort());
        EXPECT_STREQ(User, KELDOR::ConnectionTesting::properties(c).getProperty("CURRENTUSER"));
        EXPECT_NE(std::string::npos, log().find("\"message_type_name\": \"Connect\""));
        EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    }
    EXPECT_NE(std::string::npos, trace.read("client.trc").find(User)) << "the client trace was not written";
}

// Another process converts the store to a new key over and over: every
// logon with the key still finds the stored data and succeeds.
TEST_F(StoreKeyConnect, LogonsBesideLoopingKeyConversionsSucceed) {
    constexpr int kLogons = 40;
    std::string failures;
    keldor::test::store::ConversionLoop converter;  // converts the store writeStoreKey configured
    for (int i = 0; i < kLogons; ++i) {
        if (connectWithKey("MYKEY1") != KELDOR_OK)
            failures += "logon " + std::to_string(i) + ": " + std::to_string(bed.errorCode()) + " " + bed.errorText() +
                        "\n";
        else
            EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    }
    const keldor::test::store::ConversionLoop::Report report = converter.stop();
    EXPECT_EQ("", failures);
    EXPECT_EQ("", report.failures);
    EXPECT_LE(2, report.conversions) << "no conversion ran beside the logons";
}

TEST_F(StoreKeyConnect, AKeyWithOtherCharactersIsRefused) {
    // The store refuses the hyphen (91003); the lookup reports it as a
    // store error, the connect as an invalid key.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, c.evaluateKey("my-key"));
    EXPECT_EQ(-10757, bed.errorCode());
    const std::string storeError = bed.errorText();
    EXPECT_NE(std::string::npos, storeError.find("(91003) Invalid secure store key")) << storeError;

    EXPECT_EQ(KELDOR_NOT_OK, connectWithKey("my-key"));
    EXPECT_EQ(-10104, bed.errorCode());
    EXPECT_EQ("Invalid value for KEY", bed.errorText());
    EXPECT_FALSE(c.isConnected());
    // A key the store does not hold is refused the same way.
    EXPECT_EQ(KELDOR_NOT_OK, connectWithKey("otherkey"));
    EXPECT_EQ(-10104, bed.errorCode());
    EXPECT_EQ(std::string::npos, log().find("\"message_type_name\": \"Connect\""));
}

// A key whose records are not all in the store is refused, and the connect
// keeps the server, user and password its caller gave: "CURRENTUSER" still
// names the given user, not the one of the store.
TEST_F(StoreKeyConnect, AnIncompleteKeyLeavesTheGivenLogonData) {
    using keldor::test::store::put;
    using keldor::test::store::text;
    struct Case {
        const char* key;
        std::vector<const char*> records;
    };
    const Case cases[] = {
        {"ENVONLY", {"DB_CON_ENV"}},
        {"NOPASSWORD", {"DB_CON_ENV", "DB_USER"}},
        {"NOPASSWORDWITHDB", {"DB_CON_ENV", "DB_DATABASE_NAME", "DB_USER"}},
        {"NOUSER", {"DB_CON_ENV", "DB_DATABASE_NAME", "DB_PASSWORD"}},
        {"NOENV", {"DB_DATABASE_NAME", "DB_USER", "DB_PASSWORD"}},
    };
    const std::string profile = profileDirectory();
    VOLA_KastelfsSetConfiguration("ZRN", profile.c_str(), profile.c_str());
    for (const Case& k : cases)
        for (const char* record : k.records)
            ASSERT_EQ(0, put("ZRN/" + std::string(k.key) + "/" + record, text("stored")).rc) << k.key;
    const std::string node = "localhost:" + std::to_string(server->ports[0]);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("KEY", k.key, Ascii);
        p.setProperty("VIRTUALHOSTNAME", virtualHost(), Ascii);
        ASSERT_EQ(KELDOR_NOT_OK,
                  c.connect(node.c_str(), -3, "KELDOR", -3, "GIVEN", -3, "Given-Pw-1", -3, Ascii, p, nullptr));
        EXPECT_EQ(-10104, bed.errorCode()) << bed.errorText();
        EXPECT_STREQ("GIVEN", KELDOR::ConnectionTesting::properties(c).getProperty("CURRENTUSER"));
        const auto textOf = [](const KELDOR::EncodedString& s) {
            return std::string(s.buffer(), static_cast<std::size_t>(s.length()));
        };
        EXPECT_EQ(node, textOf(c.getHostname()));
        EXPECT_EQ("GIVEN", textOf(KELDOR::ConnectionTesting::username(c)));
        EXPECT_EQ("Given-Pw-1", textOf(KELDOR::ConnectionTesting::password(c)));
        EXPECT_TRUE(KELDOR::ConnectionTesting::databaseName(c).isEmpty());
    }
}

TEST_F(StoreKeyConnect, ThePasswordIsInNoTrace) {
    ASSERT_EQ(KELDOR_OK, connectWithKey("MYKEY1")) << bed.errorText();
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    // A failing logon with the same key: its error carries no password.
    keldor::test::addServerUser(*server, User, "changed-Pw");
    EXPECT_EQ(KELDOR_NOT_OK, connectWithKey("MYKEY1"));
    const std::string failure = bed.errorText();
    bed.runtime.setTraceOptions("");
    const std::string clientTrace = trace.read("client.trc");
    EXPECT_NE(std::string::npos, clientTrace.find("CONNECT")) << "the client trace was not written";
    EXPECT_NE(std::string::npos, storeTrace.find("Kastelfs:")) << "the store trace was not called";
    for (const std::string& text : {clientTrace, storeTrace, failure})
        EXPECT_EQ(std::string::npos, text.find(Password)) << text;
}

using Bytes = std::string;

// Captures the standard streams until taken, and ends the capture also when
// an assertion ends the test first, so that the next test can capture.
class CapturedStreams {
public:
    CapturedStreams() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~CapturedStreams() {
        if (!taken) take();
    }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    // {stdout, stderr}
    std::pair<std::string, std::string> take() {
        taken = true;
        std::string out = testing::internal::GetCapturedStdout();
        return {std::move(out), testing::internal::GetCapturedStderr()};
    }

private:
    bool taken = false;
};

// Every form in which a secret's bytes could be written: UTF-8, UTF-16 in
// both byte orders and hex in both cases.
std::vector<std::string> encodingsOf(const std::string& secret) {
    std::string le, be, upper, lower;
    static const char upperDigits[] = "0123456789ABCDEF";
    static const char lowerDigits[] = "0123456789abcdef";
    for (unsigned char ch : secret) {  // ASCII secrets: one UTF-16 unit each
        le += static_cast<char>(ch), le += '\0';
        be += '\0', be += static_cast<char>(ch);
        upper += upperDigits[ch >> 4], upper += upperDigits[ch & 15];
        lower += lowerDigits[ch >> 4], lower += lowerDigits[ch & 15];
    }
    return {secret, le, be, upper, lower};
}

Bytes unhex(const std::string& hex) {
    const std::vector<std::uint8_t> bytes = keldor::test::fromHex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

// Every hex run of at least 16 digits in a quoted text of a JSON answer
// ("hex:" prefixes and a payload's 4-digit length header dropped).
std::vector<std::string> hexRunsOf(const std::string& json, const std::string& prefix) {
    std::vector<std::string> runs;
    for (size_t at = json.find("\"" + prefix); at != std::string::npos; at = json.find("\"" + prefix, at + 1)) {
        const size_t from = at + 1 + prefix.size();
        size_t end = from;
        while (end < json.size() && std::isxdigit(static_cast<unsigned char>(json[end]))) ++end;
        if (json[end] == '"' && end - from >= 16) runs.push_back(json.substr(from, end - from));
    }
    return runs;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A traced process gives the password as a connect property, reconnects
// with the session cookie and logs on with a store key: neither the password
// nor the SCRAM proof, the salts or any key derived from the password is in
// its trace, flag or store files or on its standard streams.
TEST_F(StoreKeyConnect, APasswordPropertyIsInNoFileOrStream) {
    // The server's answer names the values SCRAM derives from the password.
    const std::string derived = server->control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) +
                                                "\", \"password\": \"" + Password + "\"");
    std::vector<Bytes> secrets = {Password};
    const std::vector<std::string> salts = hexRunsOf(derived, "salt\": \"");
    for (const std::string& hex : hexRunsOf(derived, ""))
        if (std::find(salts.begin(), salts.end(), hex) == salts.end()) secrets.push_back(unhex(hex));
    ASSERT_EQ(9u, secrets.size()) << derived;  // the password and 4 secrets per method
    server->control("\"cmd\": \"clear_log\"");
    CapturedStreams streams;
    ConnectProperties p(bed.runtime.global_allocator());
    p.setProperty("PASSWORD", Password, Ascii);
    p.setProperty("pwd", Password, Ascii);
    const std::string node = "localhost:" + std::to_string(server->ports[0]);
    int id = 0;
    ASSERT_EQ(KELDOR_OK, c.connect(node.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, p, &id))
        << bed.errorText();
    // The client's proof, as the server received it (payload header 0100 and
    // its length): 32 bytes of SCRAMSHA256, or 16 of SCRAMMD5, which carries
    // the logon alone when the first method finds no memory for its data.
    std::vector<std::string> proofs = hexRunsOf(log(), "hex:010020");
    for (const std::string& proof : hexRunsOf(log(), "hex:010010")) proofs.push_back(proof);
    ASSERT_EQ(1u, proofs.size()) << log();
    secrets.push_back(unhex(proofs[0]));
    // The reconnect offers a cookie that the server knows.
    const char cookie[] = "c00k1e0123456789abcdef0123456789";
    std::memcpy(KELDOR::ConnectionTesting::sessionCookie(c).getCookie(), cookie, 32);
    utsname host;
    ::uname(&host);
    server->control(std::string("\"cmd\": \"register_cookie\", \"user\": \"") + User + "\", \"cookie\": \"" +
                    cookie + "\", \"host\": \"" + host.nodename + "\", \"pid\": " + std::to_string(::getpid()));
    server->fault("close_before_read", "\"session\": 1");
    int newId = 0;
    ASSERT_EQ(KELDOR_OK, c.reconnect(id, newId)) << bed.errorText();
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    ASSERT_EQ(KELDOR_OK, connectWithKey("MYKEY1")) << bed.errorText();
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    bed.runtime.setTraceOptions("");
    const auto [out, err] = streams.take();
    std::vector<std::pair<std::string, std::string>> places = {
        {"stdout", out}, {"stderr", err}, {"store trace", storeTrace}};
    for (const std::string& root : {trace.path(), keldor::test::nssWrappedHome()}) {
        // Another program's files may come and go meanwhile.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) places.emplace_back(it->path().string(), fileBytes(it->path()));
    }
    const std::string clientTrace = trace.read("client.trc");
    EXPECT_NE(std::string::npos, clientTrace.find("REQUESTED PROPERTIES:")) << "the properties were not traced";
    EXPECT_NE(std::string::npos, clientTrace.find("  PASSWORD: ***")) << clientTrace;
    EXPECT_NE(std::string::npos, clientTrace.find("  pwd: ***")) << clientTrace;
    for (const auto& [where, bytes] : places)
        for (const Bytes& secret : secrets)
            for (const std::string& form : encodingsOf(secret))
                EXPECT_EQ(std::string::npos, bytes.find(form)) << where << ": " << keldor::test::toHex(secret);
}

}  // namespace
