// The connection's LOB services: the host of the LOBs kept alive beyond
// their result set, which reads them with the read-LOB exchange, searches
// them, tells their lengths and closes them.
#pragma once

#include "Interfaces/KELDOR/impl/connection/KeptAliveLOBs.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"

namespace KELDOR {

class Error;
struct ResultSetID;

class ConnectionLOBServices : public KeptAliveLOBs, public ReadLOBHost {
public:
    // connection must outlive the object.
    explicit ConnectionLOBServices(Connection& connection);
    ~ConnectionLOBServices() override;

    // The services of connection.
    static ConnectionLOBServices& of(Connection& connection);

    // Takes readlob and lob into the host and counts a reference to their
    // result set; on failure (memory in error) takes nothing.
    KELDOR_Retcode registerKeepAliveLOB(Conversion::ReadLOB* readlob, LOB* lob, const ResultSetID& resultsetid,
                                        Error& error);

    void release() override;
    ReadLOBHost* readHost() override { return this; }

    KELDOR_Retcode setKeepAlive(bool keepalive, ConnectionItem** citem, LOB** lob, bool notrace) override;
    KELDOR_Length getLength(LOB* lob) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                           KELDOR_Length* posindicator, bool terminate, bool calledFromLOB) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                           KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                           KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) override;
    KELDOR_Retcode closeLOB(LOB* lob) override;

private:
    Connection& m_connection;
    Conversion::ReadLOB* m_lastreadlob = nullptr;
    KELDOR_Length m_offset = 1;
};

}  // namespace KELDOR
