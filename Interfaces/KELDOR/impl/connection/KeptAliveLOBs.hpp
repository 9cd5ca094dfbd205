// What the connection needs of the LOBs kept alive beyond their result set:
// the LOB layer holds them and reads them (ConnectionLOBServices); the
// connection ends them at commit, rollback and its destruction and hands
// out the host their handles read through.
#pragma once

namespace KELDOR {

class Connection;
class ReadLOBHost;

class KeptAliveLOBs {
public:
    virtual ~KeptAliveLOBs() = default;
    // Ends every kept-alive LOB: their handles and read states go.
    virtual void release() = 0;
    // The host that the connection's LOB handles read through.
    virtual ReadLOBHost* readHost() = 0;
};

// The kept-alive LOBs of connection, from its allocator (defined by the LOB
// layer); null when memory runs out. Destroy them with destroyKeptAliveLOBs.
KeptAliveLOBs* newKeptAliveLOBs(Connection& connection);
void destroyKeptAliveLOBs(Connection& connection, KeptAliveLOBs* lobs);

}  // namespace KELDOR
