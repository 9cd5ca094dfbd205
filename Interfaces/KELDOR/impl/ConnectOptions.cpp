// The client's connect options: what the CONNECT message tells the server
// about the client, read from the arguments of the communication URI.
#include "Interfaces/KELDOR/impl/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/ClientRuntime.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"

namespace KELDOR {

void ClientRuntime::setConnectOptions(const ConnectionURI&, Communication::Protocol::ConnectOptionsPart&) {}

void ClientRuntime::setConnectOptions(const SessionHandle& session,
                                      Communication::Protocol::ConnectOptionsPart& connectoptions) {
    if (!session) return;
    setConnectOptions(session->getConnectionURI(), connectoptions);
}

}  // namespace KELDOR
