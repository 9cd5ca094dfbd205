// Rows of the process-state sweep for the logon framework: its allocator,
// the acceptor side's method configuration and registered factory, the
// slots that a hosting server fills, the GSS-API manager and the
// session-cookie clock.
#include <atomic>
#include <string>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/Common/Trace.hpp"
#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/JWT/JWTAuthenticator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/QEVLogon/QEVLogonManager.hpp"
#include "Authentication/SAML/SAMLAuthenticator.hpp"
#include "Authentication/SessionCookie/CookieClock.hpp"
#include "ProcessStateRows.hpp"

namespace keldor::test::state {

namespace {

using namespace Authentication;

std::string str(int n) { return std::to_string(n); }

// The method configuration read by acceptors while another thread changes
// the active methods; SCRAM-SHA256 is active in both sets, SAML in one.
void methodConfiguration(RowRun& run) {
    auto activate = [](bool saml) {
        DefaultConfigurationHndl configuration = DefaultConfiguration::getConfiguration();
        DefaultConfiguration::MethodSet methods(getAllocator().smallSizeAllocator());
        methods.insert(TypeSCRAMSHA256);
        if (saml) methods.insert(TypeSAML);
        configuration->setAuthenticationMethodsActive(methods);
    };
    activate(false);
    run.add("reconfigure", [activate](int round) {
        activate(round % 2 != 0);
        return std::string();
    });
    for (int t = 0; t < 2; ++t) {
        run.add("acceptor " + str(t), [](int) {
            DefaultConfigurationHndl configuration = DefaultConfiguration::getConfiguration();
            if (!configuration->isAuthenticationMethodActive(TypeSCRAMSHA256)) return std::string("SCRAM-SHA256 is off");
            if (configuration->isAuthenticationMethodActive(TypeX509Internal)) return std::string("X.509 is on");
            if (Method::isActiveOnServerSide(TypeSCRAMSHA256) != true) return std::string("not active on the server side");
            return std::string();
        });
    }
    run.go();
}

// Method acceptors made through the factory registered at load time, by
// several threads at once.
void serverSideFactory(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("maker " + str(t), [t](int round) {
            const MethodType type = (t + round) % 2 ? TypeSCRAMSHA256 : TypeSessionCookie;
            Method* method = Method::create(type, getAllocator(), false);
            if (method == nullptr) return "no acceptor for type " + str(type);
            const bool right = method->getType() == type;
            method->~Method();
            getAllocator().deallocate(method);
            return right ? std::string() : std::string("an acceptor of another type");
        });
    }
    run.go();
}

// The slots that a hosting server fills before logons run, read by
// acceptors on several threads: empty in the client.
void hostSlots(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [](int) {
            if (JWT::getAuthenticator() != nullptr || SAML::getAuthenticator() != nullptr)
                return std::string("a checker is installed");
            if (Catalog::AbstractCatalogInfo::getInstance() != nullptr) return std::string("a catalog is installed");
            if (QEVLogon::AbstractQEVLogonManager::getQEVLogonManager() != nullptr)
                return std::string("a logon ticket manager is installed");
            return std::string();
        });
    }
    run.go();
}

// The GSS-API manager made on first use by several threads: one manager,
// whose mechanisms every thread reads alike.
void gssManager(RowRun& run) {
    static std::atomic<GSS::Manager*> first{nullptr};
    static std::atomic<long> mechanisms{0};  // the count plus one
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [](int) {
            GSS::Manager* manager = GSS::Manager::getInstance();
            if (manager == nullptr || !sameForEveryThread(first, manager)) return std::string("two managers");
            GSS::OidSet provided = manager->getProvidedMechanisms();
            const long count = provided.get() != nullptr ? static_cast<long>(provided->size()) : 0;
            if (!sameForEveryThread(mechanisms, count + 1)) return std::string("another set of mechanisms");
            return std::string();
        });
    }
    run.go();
}

// The session cookies' clock of the system, asked for by several threads.
void cookieClock(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [](int) {
            const SessionCookie::CookieClock& clock = SessionCookie::CookieClock::system();
            const uint64_t a = clock.nowSeconds(), b = SessionCookie::CookieClock::system().nowSeconds();
            if (&clock != &SessionCookie::CookieClock::system() || b < a) return std::string("another clock");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

void addAuthenticationRows(std::vector<Row>& rows) {
    rows.push_back({"logon method configuration",
                    {"Authentication::(anonymous namespace)::s_Statics", "Authentication::(anonymous namespace)::s_Allocator"},
                    methodConfiguration});
    rows.push_back({"method acceptor factory",
                    {"Authentication::(anonymous namespace)::s_ServerSide",
                     "Authentication::(anonymous namespace)::s_Registered",
                     "Authentication::(anonymous namespace)::s_RegisterAtLoad"},
                    serverSideFactory});
    rows.push_back({"slots of the hosting server",
                    {"Authentication::JWT::(anonymous namespace)::s_jwtAuthenticator",
                     "Authentication::SAML::(anonymous namespace)::s_samlAuthenticator",
                     "Authentication::Catalog::(anonymous namespace)::s_Slot",
                     "Authentication::QEVLogon::(anonymous namespace)::s_Manager"},
                    hostSlots});
    rows.push_back({"GSS-API manager", {"Authentication::GSS::Manager::getInstance()::instance"}, gssManager});
    rows.push_back({"session cookie clock", {"Authentication::SessionCookie::CookieClock::system()::clock"}, cookieClock});
}

}  // namespace keldor::test::state
