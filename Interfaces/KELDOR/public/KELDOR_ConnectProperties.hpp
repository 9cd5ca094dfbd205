// Connect properties the application builds and passes to connect, and the
// view of a connection's client info.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_StringEncodingType.hpp"

// Owns its property map. Keys are passed unchanged (the map compares them
// exactly). A call that fails inside the library leaves the map unchanged.
class KELDOR_API KELDOR_ConnectProperties {
public:
    KELDOR_ConnectProperties();
    KELDOR_ConnectProperties(const KELDOR_ConnectProperties& other);
    ~KELDOR_ConnectProperties();
    KELDOR_ConnectProperties& operator=(const KELDOR_ConnectProperties&) = delete;

    void setProperty(const char* key, const char* value);
    // defaultvalue when the key is absent (or the map could not be made).
    const char* getProperty(const char* key, const char* defaultvalue = 0) const;
    void eraseProperty(const char* key);

    KELDOR::ConnectProperties* m_prop;
};

// A view of the client info of one connection (sent to the server with the
// next request); valid while the connection is.
class KELDOR_API KELDOR_ClientInfo {
public:
    KELDOR_ClientInfo();
    explicit KELDOR_ClientInfo(KELDOR::ClientInfo* info);

    void setProperty(const char* key, const char* value);
    void setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding);
    void setProperty(const char* key, const char* value, long long length,
                     KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode getProperty(const char* key, char* buffer, long long* lengthindicator, long long size,
                               KELDOR_StringEncodingType::Encoding encoding, bool terminate);
    const char* getProperty(const char* key, const char* defaultvalue = 0);

    KELDOR::ClientInfo* m_prop;
};
