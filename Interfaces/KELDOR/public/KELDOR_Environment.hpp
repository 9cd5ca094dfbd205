// The environment handle: the application's root object, which creates and
// releases connections; and the process-wide profile counters.
#pragma once

#include <stdint.h>

#include "KELDOR_Api.hpp"
#include "KELDOR_ProfileCountValues.hpp"
#include "KELDOR_Retcode.hpp"

class KELDOR_Connection;
class KELDOR_ConnectProperties;

// The process-wide counters; does not own them.
class KELDOR_API KELDOR_Profile {
public:
    KELDOR_Profile() : m_profile(0) {}
    uint64_t getCounter(KELDOR_ProfileCountValues index);
    // Adds the counters of all environments, connections and statements in.
    void collectCounters();
    void resetCounters();

    KELDOR::Profile* m_profile;
};

struct KELDOR_VersionIdRange {
    int16_t major;
    int16_t minorMin;
    int16_t minorMax;
};

struct VersionIdRanges {
    KELDOR_VersionIdRange* versionIdRanges;
    uint32_t count;
};

// Owns its environment and, until they are released, the connections it
// created. Destroying it releases those connections; a connection handle
// still held afterwards reports "Memory allocation failed." on every call.
// Creation and release of connections may run on several threads.
class KELDOR_API KELDOR_Environment {
public:
    // runtime: KELDOR::GetClientRuntime (or its single-threaded form).
    explicit KELDOR_Environment(KELDOR::Runtime* runtime);
    ~KELDOR_Environment();
    KELDOR_Environment(const KELDOR_Environment&) = delete;
    KELDOR_Environment& operator=(const KELDOR_Environment&) = delete;

    // Null on any failure.
    KELDOR_Connection* createConnection();
    // Closes the connection and frees its handle.
    void releaseConnection(KELDOR_Connection* connection);
    static const char* getLibraryVersion();
    void setTracewriter(void (*callback)(const char* text, unsigned long long length));
    void getTraceOptions(KELDOR_ConnectProperties& options);
    void setTraceOptions(const KELDOR_ConnectProperties& options);
    void getSupportedFdaVersions(VersionIdRanges*& ranges);
    KELDOR_Profile* getProfile();

    KELDOR_EnvironmentItemStorage* m_eitem;
};
