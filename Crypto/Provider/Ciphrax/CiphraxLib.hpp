// Crypto::Provider::CiphraxLib: the process-wide binding to the Ciphrax
// library ("libqevcrypto.so"), loaded at run time: first through the
// dynamic loader's search path, then from the installation directory named
// by "VOLA_INSTALLATION_PATH", "SID" and "INSTANCE_NUMBER". It needs a
// secure directory ("SECUDIR"), switches the library's FIPS kernel as the
// crypto configuration says, refuses versions without the "Ciphrax"
// prefix, resolves the entry points into the table below, starts the
// library's TLS layer and registers the trace callbacks.
//
// Loading and retrying run under the init mutex "Crypto/Ciphrax_init"; a
// loaded binding is returned without it and stays loaded for the life of
// the process. Lock order: this init mutex, then the configuration mutex.
#pragma once

#include <atomic>

#include "Crypto/Provider/Ciphrax/CiphraxRAW.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"
#include "ubx/string.hpp"

namespace Crypto::Provider {

class CiphraxLib {
public:
    // The binding, created and loaded on first use; a binding that is not
    // loaded tries both places again. Passes on CryptoLibInvalidException
    // (outdated library on the loader path) and the configuration's
    // exception when the FIPS setting cannot be read.
    static CiphraxLib& getInstance();
    bool isInitialized() const { return m_IsInitialized.load(std::memory_order_acquire); }
    // Throws 300005 with "not initialized", the error text or "unknown error".
    [[noreturn]] static void throwInitError();
    bool uninitialize();

    const char* getLibraryName() const { return textOrNull(m_LibraryName); }
    const char* getSecudirName() const { return textOrNull(m_SecudirName); }
    const char* getErrorText() const { return textOrNull(m_ErrorText); }
    const char* getFipsVersion() const { return textOrNull(m_FipsVersion); }
    // The library's printable version when loaded, else null.
    const char* getVersion() const;
    // The calling thread's last library error, "Unknown error" without one.
    void getLastErrorText(ubxc::basic_string<char>& text);

    void setRYTTraceLevel(Diagnose::TraceLevel level);
    static int convertTraceLevel(Diagnose::TraceLevel level);
    // The callbacks registered with the library.
    static int getTraceLevel();
    static int trace(int level, const char* module, const char* position, const char* text);

    using qevcr_version_info = CiphraxRAW::qevcr_version_info;
    using QEVCRYPTOLIB_BitString = CiphraxRAW::QEVCRYPTOLIB_BitString;
    using QEVCRYPTOLIB_OctetString = CiphraxRAW::QEVCRYPTOLIB_OctetString;
    using CRYPTOLIB_F_LIST = CiphraxRAW::CRYPTOLIB_F_LIST;
    using Certificate = CiphraxRAW::Certificate;
    using DName = CiphraxRAW::DName;
    using LevelCallback = CiphraxRAW::LevelCallback;
    using TraceCallback = CiphraxRAW::TraceCallback;
#define CIPHRAX_DECLARE_MEMBER(ret, name, args, optional) ret(*name) args;
#define CIPHRAX_DECLARE_TLS_MEMBER(name) CiphraxRAW::TLSEntryPoint name;
    CIPHRAX_ENTRY_POINTS(CIPHRAX_DECLARE_MEMBER, CIPHRAX_DECLARE_TLS_MEMBER)
#undef CIPHRAX_DECLARE_MEMBER
#undef CIPHRAX_DECLARE_TLS_MEMBER

    CRYPTOLIB_F_LIST* cryptolib_f_list;

protected:
    explicit CiphraxLib(ubxc::allocator& allocator);
    static void initialize();
    bool load(const char* secudirName);
    bool isSecudir(const char* name);
    bool tryload();
    void checkIfOtherLibInPath() {}

private:
    CiphraxLib(const CiphraxLib&) = delete;
    CiphraxLib& operator=(const CiphraxLib&) = delete;
    static const char* textOrNull(const ubxc::basic_string<char>& text) {
        return text.empty() ? nullptr : text.c_str();
    }
    // Sets m_ErrorText and writes it as an Error record.
    void fail(const char* text, int line);
    // Steps of load: start the library and check its version; read the FIPS
    // kernel state; resolve the rest; hand over the secure directory and
    // start the TLS layer.
    bool startLibrary(bool& success);
    void readFipsState(bool& success, int fips, int rc);
    void resolveRemaining(bool& success);
    bool finishLoad(bool success);

    void* m_hLib;
    std::atomic<bool> m_IsInitialized;
    ubxc::allocator& m_Allocator;
    ubxc::basic_string<char> m_LibraryName;
    ubxc::basic_string<char> m_FipsVersion;
    ubxc::basic_string<char> m_SecudirName;
    ubxc::basic_string<char> m_ErrorText;
    qevcr_version_info* m_pVersionInfo;

    static std::atomic<CiphraxLib*> s_pCryptoLib;
};

// Resolves one required entry point: every name is looked up and each
// missing one reported, but after the first miss the result is null.
void* getProcAddress(void* handle, const char* name, bool& success);

} // namespace Crypto::Provider
