// What every public handle header shares: the mark that exports a handle
// class from libkeldor.so, and the library types a handle points at, which
// an application never sees whole.
#pragma once

#define KELDOR_API __attribute__((visibility("default")))

namespace KELDOR {
class Runtime;
class Environment;
class Connection;
class ConnectionItem;
class ConnectProperties;
class ClientInfo;
class Statement;
class Error;
class Profile;
}  // namespace KELDOR

class KELDOR_Connection;
class KELDOR_ConnectionItemStorage;
class KELDOR_EnvironmentItemStorage;
class KELDOR_Statement;
class KELDOR_StatementStorage;
class KELDOR_WorkloadReplayContext;
