// Every call of the store's interfaces that the layers above call besides
// the engine's: the logon data lookup (LoginInformation.hpp) and the
// user's profile directory (UserProfilePath.hpp), swept by their parameter
// types in the home directory of a wrapped password database: null and
// unusual texts (empty, with a NUL inside, very long, a dot), both values
// of each flag, a store key, virtual host and profile directory in each
// state. Every call ends in a code of the store's error registry or the
// right result, held against the records written, the password database
// and the node name. A completeness check matches the rows with the
// headers.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/SecureStore/impl/LoginInformation.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "tests/support/EntrySweep.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "ubx/base/exception.hpp"

namespace {

using keldor::test::Edge;
using keldor::test::sweep::entry;
using keldor::test::sweep::Held;
using keldor::test::sweep::Rows;
using keldor::test::sweep::Variant;
using KELDOR::EncodedString;
using keldor::test::store::isDirectory;
using keldor::test::store::nodeName;

const char* const kKey = "SWEEPKEY";
const char* const kEnvironment = "localhost:30015";
const char* const kUser = "SWEEP_USER";
const char* const kPassword = "Sweep-Pw1";
const char* const kDatabase = "SWEEPDB";
const char* const kIdent = "sweep-ident";
const char* const kVirtualHost = "sweep-vhost";

ubxc::allocator& allocator() { return ubxc::allocator::internal_global_allocator(); }
ubxc::string text(const std::string& s) { return ubxc::string(s.data(), s.size(), allocator()); }
std::string str(const ubxc::string& s) { return std::string(s.data(), s.size()); }
std::string str(const EncodedString& s) { return std::string(s.buffer(), static_cast<std::size_t>(s.length())); }



// A host part longer than a file name may be cannot be made.
bool tooLong(const std::string& hostPart) { return hostPart.size() > NAME_MAX; }

// The host part the rules give: the ident when the environment may
// override and no host option was given, else a valid virtual host, else
// the node name.
bool validHostPart(const std::string& host) {
    if (host.empty() || host == "." || host == "..") return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// The wrapped home with the store key's records in the node's profile
// directory, "ZRN_USE_IDENT" unset, and a scratch directory as the working
// directory; the outputs of a lookup.
class ProfileFixture {
public:
    ProfileFixture() {
        // Unwrapped, the home directory is the real one: the test skips
        // itself and its fixture makes nothing.
        if (keldor::test::nssWrappedHome().empty()) return;
        keldor::test::clearNssWrappedHome();
        const std::string dir = profile(nodeName());
        std::filesystem::create_directories(dir);
        VOLA_KastelfsSetConfiguration("ZRN", dir.c_str(), dir.c_str());
        const std::string prefix = std::string("ZRN/") + kKey + "/";
        using keldor::test::store::put;
        using keldor::test::store::text;
        const std::pair<const char*, const char*> records[] = {
            {"DB_CON_ENV", kEnvironment}, {"DB_USER", kUser}, {"DB_PASSWORD", kPassword}, {"DB_DATABASE_NAME", kDatabase}};
        for (const auto& [name, value] : records) {
            m_setupCode = put(prefix + name, text(value)).rc;
            if (m_setupCode != 0) break;
        }
        m_ready = m_setupCode == 0;
        m_workingDirectory = std::filesystem::current_path();
        std::filesystem::current_path(m_scratch.path());
    }
    ~ProfileFixture() {
        if (!m_workingDirectory.empty()) std::filesystem::current_path(m_workingDirectory);
    }
    ProfileFixture(const ProfileFixture&) = delete;
    ProfileFixture& operator=(const ProfileFixture&) = delete;

    bool ready() const { return m_ready; }
    // Why the store could not be made: the code of the write that failed.
    std::string unmade() const {
        return "the store could not be made: " + keldor::test::store::returnCodeName(m_setupCode);
    }
    static std::string profile(const std::string& hostPart) { return keldor::test::nssWrappedHome() + "/.zrn/" + hostPart; }
    std::string scratch(const std::string& name) const { return m_scratch.path(name); }
    // What the case made in the working directory.
    bool workingDirectoryEmpty() const { return std::filesystem::is_empty(m_scratch.path()); }
    void setIdent() { m_ident = std::make_shared<keldor::test::ScopedEnv>("ZRN_USE_IDENT", kIdent); }
    bool identSet() const { return m_ident != nullptr; }
    // The processing info of a read that failed (a store not configured),
    // held until the case ends.
    const KstlProcessingInfo* failedRead() {
        VOLA_KastelfsSetConfiguration("", "", "");
        m_read.reset(VOLA_KastelfsGetRecordAPIGet());
        if (!m_read) return nullptr; // no memory for the call block: as no processing info
        m_read->key = "SWEEP/ABSENT";
        VOLA_KastelfsGetRecord(m_read.get());
        return m_read->processingInfo;
    }

    Held<EncodedString> valid(std::type_identity<Held<EncodedString>>) {
        return {std::make_shared<EncodedString>("before", EncodedString::Encoding::Ascii, allocator())};
    }
    // The edges of texts: none, empty, with a dot, very long.
    std::vector<Edge<const char*>> edges(const char* const&) {
        return {{"null", nullptr}, {"empty", ""}, {"with a dot", "db.1"}, {"long", m_long.c_str()}};
    }
    std::vector<Edge<ubxc::string>> edges(const ubxc::string&) {
        return {{"empty", text("")}, {"with a NUL", text(std::string("host\0@server", 12))}, {"long", text(m_long)}};
    }

private:
    keldor::test::ScopedEnv m_noIdent{"ZRN_USE_IDENT", nullptr};
    std::shared_ptr<keldor::test::ScopedEnv> m_ident;
    keldor::test::ScratchDirectory m_scratch{"keldor-profile-sweep-"};
    std::filesystem::path m_workingDirectory;
    std::string m_long = std::string(5000, 'a');
    bool m_ready = false;
    int m_setupCode = 0;
    struct ReleaseRead {
        void operator()(VOLA_KastelfsGetRecordAPI* block) const { VOLA_KastelfsGetRecordAPIRelease(block); }
    };
    std::unique_ptr<VOLA_KastelfsGetRecordAPI, ReleaseRead> m_read;
};

// The store's documented failures: a code of its error registry.
bool isRegistered(const ubxc::exception& e) {
    for (const auto* code :
         {&SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED(), &SecureStore__ERR_SECSTORE_DIRECTORY_UNAVAILABLE(),
          &SecureStore__ERR_SECSTORE_INVALID_KEY(), &SecureStore__ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED(),
          &SecureStore__ERR_SECSTORE_SECURESTORE_CALL_FAILED(), &SecureStore__ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION(),
          &SecureStore__ERR_SECSTORE_RNG_FAILED()})
        if (e.is_identified_by(*code)) return true;
    return false;
}

// How a call ended: "" when it returned, the registered code's name when
// it raised one, "undocumented" for any other exception.
template <class Call>
std::string endingOf(Call&& call) {
    try {
        call();
        return "";
    } catch (const ubxc::exception& e) {
        return isRegistered(e) ? std::to_string(e.error_no()) : "undocumented exception " + std::to_string(e.error_no());
    } catch (...) {
        return "undocumented exception";
    }
}

std::string codeOf(const ubxc::impl::ErrorCodeImpl& code) { return std::to_string(code.error_no()); }

// The refusal of another user's profile: ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION
// and nothing made.
template <auto call, class Args>
std::string judgeRefused(ProfileFixture& f, Args& a) {
    const std::string ending = endingOf([&] { std::apply(call, a); });
    if (ending != codeOf(SecureStore__ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION())) return "ended in " + ending;
    return f.workingDirectoryEmpty() ? "" : "something was made";
}

void addProfileRows(Rows& rows) {
    using namespace SecureStore::UserProfile;
    rows.push_back(entry<ProfileFixture>("SecureStore::UserProfile::ident_is_valid", &ident_is_valid,
                                         [](ProfileFixture&, std::tuple<const char*>& a, const Variant&) -> std::string {
                                             const char* ident = std::get<0>(a);
                                             bool wanted = ident != nullptr && *ident != '\0';
                                             for (const char* p = ident; wanted && *p != '\0'; ++p)
                                                 wanted = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-';
                                             return ident_is_valid(ident) == wanted ? "" : "another answer";
                                         })
                       .valid([](ProfileFixture&) { return std::tuple<const char*>{"db-1_a"}; }));

    // The path: home, ".zrn" and the host part, made as directories; a
    // ".zrn" that is a file is ERR_SECSTORE_DIRECTORY_UNAVAILABLE.
    using Path = std::tuple<ubxc::string, ubxc::string, bool, bool>;
    rows.push_back(entry<ProfileFixture>(
                       "SecureStore::UserProfile::getUserProfilePath", &getUserProfilePath,
                       [](ProfileFixture& f, Path& a, const Variant& v) -> std::string {
                           const auto& [path, vhost, allowOverride, optionGiven] = a;
                           const std::string ending = endingOf([&] { std::apply(getUserProfilePath, a); });
                           if (v.state == ".zrn a file")
                               return ending == codeOf(SecureStore__ERR_SECSTORE_DIRECTORY_UNAVAILABLE()) ? "" : "ended in " + ending;
                           const std::string host = f.identSet() && allowOverride && !optionGiven ? kIdent
                                                    : validHostPart(str(vhost))                 ? str(vhost)
                                                                                                 : nodeName();
                           if (tooLong(host)) return ending == codeOf(SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED()) ? "" : "ended in " + ending;
                           if (!ending.empty()) return "ended in " + ending;
                           const std::string wanted = ProfileFixture::profile(host);
                           if (str(path) != wanted) return "the path is " + str(path).substr(0, 80);
                           return isDirectory(wanted) ? "" : "the directory was not made";
                       })
                       .valid([](ProfileFixture&) { return Path{text("old content"), text(kVirtualHost), true, false}; })
                       .state("ZRN_USE_IDENT set", [](ProfileFixture& f, Path&) { f.setIdent(); })
                       .state(".zrn a file", [](ProfileFixture&, Path&) {
                           keldor::test::clearNssWrappedHome();
                           std::ofstream(keldor::test::nssWrappedHome() + "/.zrn") << "no directory";
                       }));

    // A directory is made owner-only, an existing one kept; anything else
    // ends in a registered code, and nothing is made under another name.
    using Directory = std::tuple<ubxc::string>;
    rows.push_back(entry<ProfileFixture>(
                       "SecureStore::UserProfile::checkDirectory", &checkDirectory,
                       [](ProfileFixture& f, Directory& a, const Variant& v) -> std::string {
                           const std::string path = str(std::get<0>(a));
                           testing::internal::CaptureStdout();
                           const std::string ending = endingOf([&] { checkDirectory(std::get<0>(a)); });
                           testing::internal::GetCapturedStdout();
                           if (v.state == "a file")
                               return ending == codeOf(SecureStore__ERR_SECSTORE_DIRECTORY_UNAVAILABLE()) ? "" : "ended in " + ending;
                           if (!ending.empty()) {
                               if (v.isValidCall() || v.state == "existing") return "ended in " + ending;
                               return f.workingDirectoryEmpty() ? "" : "a directory of another name was made";
                           }
                           if (path.find('\0') != std::string::npos || !isDirectory(path)) return "no directory " + path.substr(0, 80);
                           return "";
                       })
                       .valid([](ProfileFixture& f) { return Directory{text(f.scratch("made"))}; })
                       .state("existing", [](ProfileFixture& f, Directory&) { std::filesystem::create_directory(f.scratch("made")); })
                       .state("a file", [](ProfileFixture& f, Directory&) { std::ofstream(f.scratch("made")) << "no directory"; }));

    using Open = std::tuple<ubxc::string, ubxc::string, ubxc::string, bool>;
    rows.push_back(entry<ProfileFixture>("SecureStore::UserProfile::openUserProfilePath", &openUserProfilePath,
                                         [](ProfileFixture& f, Open& a, const Variant&) {
                                             const std::string before = str(std::get<0>(a));
                                             const std::string fault = judgeRefused<&openUserProfilePath>(f, a);
                                             if (!fault.empty()) return fault;
                                             return str(std::get<0>(a)) == before ? std::string() : "the path was changed";
                                         })
                       .valid([](ProfileFixture&) { return Open{text("old content"), text("root"), text(kVirtualHost), true}; }));
    using Close = std::tuple<ubxc::string, ubxc::string, bool>;
    rows.push_back(entry<ProfileFixture>("SecureStore::UserProfile::closeUserProfilePath", &closeUserProfilePath,
                                         [](ProfileFixture& f, Close& a, const Variant&) {
                                             return judgeRefused<&closeUserProfilePath>(f, a);
                                         })
                       .valid([](ProfileFixture&) { return Close{text("root"), text(kVirtualHost), true}; }));
    using Owner = std::tuple<ubxc::string, ubxc::string>;
    rows.push_back(entry<ProfileFixture>("SecureStore::UserProfile::setOwner", &setOwner,
                                         [](ProfileFixture& f, Owner& a, const Variant&) {
                                             return judgeRefused<&setOwner>(f, a);
                                         })
                       .valid([](ProfileFixture& f) { return Owner{text(f.scratch("")), text("root")}; }));
}

// A lookup found the records when the key reads as the stored one (in any
// case) and the virtual host leads to the node's profile directory; a key
// of other than letters and digits is ERR_SECSTORE_INVALID_KEY.
struct LookupWanted {
    std::string ending;
    bool found = false;
};
LookupWanted lookupWanted(const char* key, const char* virtualHost) {
    if (key == nullptr) return {codeOf(SecureStore__ERR_SECSTORE_INVALID_KEY())};
    std::string upper;
    for (const char* p = key; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p))) return {codeOf(SecureStore__ERR_SECSTORE_INVALID_KEY())};
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    const std::string host = virtualHost != nullptr && validHostPart(virtualHost) ? virtualHost : nodeName();
    if (tooLong(host)) return {codeOf(SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED())};
    return {"", upper == kKey && host == nodeName()};
}

// The texts of a lookup's outputs: environment, user, password, database.
using LookupOutputs = std::array<std::string, 4>;
LookupOutputs outputsOf(const EncodedString& environment, const EncodedString& user, const EncodedString* password,
                        const EncodedString& database) {
    return {str(environment), str(user), password != nullptr ? str(*password) : "", str(database)};
}

// A lookup that ends in an error or finds nothing leaves every output as
// it was before the call (`before`).
std::string judgeLookup(const LookupWanted& wanted, const std::string& ending, bool found, const LookupOutputs& before,
                        const EncodedString& environment, const EncodedString& user, const EncodedString* password,
                        const EncodedString& database) {
    if (ending != wanted.ending) return "ended in \"" + ending + "\", not \"" + wanted.ending + "\"";
    const bool unchanged = outputsOf(environment, user, password, database) == before;
    if (!ending.empty()) return unchanged ? "" : "a lookup that ended in an error changed its outputs";
    if (found != wanted.found) return found ? "records were found" : "the records were not found";
    if (!found) return unchanged ? "" : "a lookup that found nothing changed its outputs";
    if (str(environment) != kEnvironment || str(user) != kUser || str(database) != kDatabase ||
        (password != nullptr && str(*password) != kPassword))
        return "other logon data";
    return "";
}

void addLookupRows(Rows& rows) {
    using Login = std::tuple<const char*, const char*, Held<EncodedString>, Held<EncodedString>, Held<EncodedString>,
                             Held<EncodedString>>;
    rows.push_back(entry<ProfileFixture>("SecureStore::getLoginInformation", &SecureStore::getLoginInformation,
                                         [](ProfileFixture& f, Login& a, const Variant&) -> std::string {
                                             if (!f.ready()) return f.unmade();
                                             bool found = false;
                                             const EncodedString& password = std::get<4>(a);
                                             const LookupOutputs before =
                                                 outputsOf(std::get<2>(a), std::get<3>(a), &password, std::get<5>(a));
                                             const std::string ending = endingOf([&] { found = std::apply(SecureStore::getLoginInformation, a); });
                                             return judgeLookup(lookupWanted(std::get<0>(a), std::get<1>(a)), ending, found,
                                                                before, std::get<2>(a), std::get<3>(a), &password,
                                                                std::get<5>(a));
                                         })
                       .valid([](ProfileFixture& f) {
                           const auto out = [&f] { return f.valid(std::type_identity<Held<EncodedString>>{}); };
                           return Login{"sweepkey", nullptr, out(), out(), out(), out()};
                       }));

    // Without the password; another user's profile is refused.
    using Key = std::tuple<const char*, const char*, const char*, Held<EncodedString>, Held<EncodedString>,
                           Held<EncodedString>>;
    rows.push_back(entry<ProfileFixture>("SecureStore::getKeyInformation", &SecureStore::getKeyInformation,
                                         [](ProfileFixture& f, Key& a, const Variant&) -> std::string {
                                             if (!f.ready()) return f.unmade();
                                             bool found = false;
                                             const LookupOutputs before =
                                                 outputsOf(std::get<3>(a), std::get<4>(a), nullptr, std::get<5>(a));
                                             const std::string ending = endingOf([&] { found = std::apply(SecureStore::getKeyInformation, a); });
                                             LookupWanted wanted = lookupWanted(std::get<0>(a), std::get<1>(a));
                                             const char* systemUser = std::get<2>(a);
                                             if (wanted.ending.empty() && systemUser != nullptr && *systemUser != '\0')
                                                 wanted = {codeOf(SecureStore__ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION())};
                                             return judgeLookup(wanted, ending, found, before, std::get<3>(a), std::get<4>(a),
                                                                nullptr, std::get<5>(a));
                                         })
                       .valid([](ProfileFixture& f) {
                           const auto out = [&f] { return f.valid(std::type_identity<Held<EncodedString>>{}); };
                           return Key{"sweepkey", nullptr, nullptr, out(), out(), out()};
                       }));

    // A change of key re-encrypts the store: the records read back the
    // same; a store not configured is left alone.
    rows.push_back(entry<ProfileFixture>("SecureStore::changeKey", &SecureStore::changeKey,
                                         [](ProfileFixture& f, std::tuple<>&, const Variant& v) -> std::string {
                                             if (!f.ready()) return f.unmade();
                                             int encrypted = -1;
                                             const std::string ending = endingOf([&] { encrypted = SecureStore::changeKey(); });
                                             if (v.isValidCall() && (!ending.empty() || encrypted != 4))
                                                 return "ended in \"" + ending + "\" with " + std::to_string(encrypted) + " records";
                                             EncodedString environment(allocator()), user(allocator()), password(allocator()),
                                                 database(allocator());
                                             const bool found = SecureStore::getLoginInformation(kKey, nullptr, environment, user,
                                                                                                 password, database);
                                             return judgeLookup({"", true}, "", found, {}, environment, user, &password, database);
                                         })
                       .valid([](ProfileFixture&) { return std::tuple<>{}; })
                       .state("unconfigured", [](ProfileFixture&, std::tuple<>&) { VOLA_KastelfsSetConfiguration("", "", ""); }));

    // The engine's failure as ERR_SECSTORE_SECURESTORE_CALL_FAILED with its text.
    using Failure = std::tuple<const KstlProcessingInfo*>;
    rows.push_back(entry<ProfileFixture>("SecureStore::handle_kstl_error", &SecureStore::handle_kstl_error,
                                         [](ProfileFixture& f, Failure& a, const Variant&) -> std::string {
                                             const std::string ending = endingOf([&] { SecureStore::handle_kstl_error(std::get<0>(a)); });
                                             (void)f;
                                             return ending == codeOf(SecureStore__ERR_SECSTORE_SECURESTORE_CALL_FAILED()) ? "" : "ended in " + ending;
                                         })
                       .valid([](ProfileFixture& f) { return Failure{f.failedRead()}; }));
}

Rows profileRows() {
    Rows rows;
    addProfileRows(rows);
    addLookupRows(rows);
    return rows;
}

TEST(LogonDataCallSweep, EveryCallEndsInARegisteredCodeOrTheRightValue) {
    KELDOR_REQUIRE_NSS_WRAPPER();
    // The cases that found a fault run in every run.
    const std::set<std::string> fixed = {
        "SecureStore::UserProfile::getUserProfilePath/4 #1=with a NUL",
        "SecureStore::UserProfile::checkDirectory/1 #0=with a NUL",
    };
    // Every case: the whole sweep takes about a second.
    keldor::test::sweep::run("logon_data_call_sweep", profileRows(), {200, fixed, true});
}

TEST(LogonDataCallSweep, EveryDeclaredCallHasARow) {
    keldor::test::sweep::expectRowForEveryDeclaration(profileRows(), KELDOR_DECLARED_ENTRIES);
}

}  // namespace
