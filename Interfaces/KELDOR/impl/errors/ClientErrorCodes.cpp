// Definitions of the connectivity layer's registered error codes.
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"

#include "Grundix/Diagnose/Errors.hpp"

// Ties numbers to message texts in two groups, Network from 89001 and KELDOR from 200001, which
// callers reach through accessor functions such as KELDOR__ERR_KELDOR_CONNECT_TIMEOUT(). Repeated
// calls of an accessor return the same registered entry, so entries can be compared by address. An
// entry's text keeps its $name$ placeholders: the connect timeout still reads "($timeout$ ms)"
// there, and values go in only when an exception's message is expanded. These numbers are separate
// from the mostly negative ones of the client error table; Error::setUnexpectedException brings
// the two together by formatting an exception's number and expanded message into a table row.
UBXC_DEFINE_ERROR(Network, NETWORK_HOSTNAME_LOOKUP_ERROR, 89001, "Cannot resolve host name '$host$' rc=$gairc$: $gaimsg$")
UBXC_DEFINE_ERROR(Network, NETWORK_HOSTNAME_LOOKUP_SYSTEM_ERROR, 89002, "Cannot resolve host name '$host$' rc=$gairc$: $gaimsg$, errno=$errno$: $errnomsg$")
UBXC_DEFINE_ERROR(Network, NETWORK_SOCKET_ALREADY_CONNECTED, 89004, "Socket already connected")
UBXC_DEFINE_ERROR(Network, NETWORK_INVALID_REMOTE_ADDRESS, 89005, "Invalid remote address")
UBXC_DEFINE_ERROR(Network, NETWORK_SYSTEM_CALL_FAILED, 89006, "System call '$call$' failed, rc=$sysrc$:$sysmsg$$host$")
UBXC_DEFINE_ERROR(Network, NETWORK_ADDRESS_FAMILY_NOT_FOUND, 89007, "Protocol not found for host name '$host$'")
UBXC_DEFINE_ERROR(Network, NETWORK_SOCKET_SHUTDOWN, 89008, "Socket closed by peer")
UBXC_DEFINE_ERROR(Network, NETWORK_CONNECT_TIMEOUT, 89009, "Socket connect timeout ($timeout$ ms)")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_INVALID_PROPKEY, 200001, "Invalid argument: key is NULL or empty")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_INVALID_COMMUNICATIONURI, 200100, "Invalid communication URI: $uri$")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_SESSION_ALREADY_CONNECTED, 200101, "Session already connected")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_SESSION_NOT_CONNECTED, 200102, "Session not connected")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_INVALID_SESSIONID, 200103, "Session ID $sessionid$ is not valid")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_PROTOCOL_ERROR, 200104, "Protocol error")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_TARGET_NOT_ONE_LANDSCAPE, 200105, "Connection targets are not in one landscape")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_PROTOCOL_ERROR_AUTHENTICATION, 200106, "Protocol error, invalid authentication packet")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_LOGON_CREDENTIAL_MISSING, 200107, "Missing logon credential")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_REPLY_TOO_LARGE, 200108, "Server reply too large")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_CONNECT_TIMEOUT, 200109, "Connect timeout")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_TRANSACTION_STARTED_ON_OTHER_CONNECTION, 200501, "Write transaction already started on other connection")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_NO_TRANSACTION_STARTED, 200502, "Expected started transaction")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_NO_PRIMARY_CONNECTION_SET, 200503, "No primary connection set")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_NO_XA_TRANSACTION_STARTED, 200504, "Expected started distributed transaction")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_CONNECTION_NOT_MEMBER_OF_TRANSACTION, 200505, "Connection $id$ is not member of distributed transaction")
