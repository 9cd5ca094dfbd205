// Every connect property key the library reads or writes, declared once.
// docs/connect-properties.md says what each one does.
//
// The TLS keys of the communication URL ("ENCRYPT" and the keys beginning
// with "ssl") are the TLS configuration's own names
// (Crypto::Configuration::cSsl*); the transport and the connection use
// those. This header includes nothing, so any part of the library, the
// transport included, may read it.
#pragma once

namespace KELDOR::PropertyKey {

// Keys the connection evaluates when it connects (the catalogue).
inline constexpr char AssociatedConnectionId[] = "ASSOCIATEDCONNECTIONID";
inline constexpr char Autocommit[] = "AUTOCOMMIT";
inline constexpr char CachedViewTs[] = "CACHEDVIEWTS";
inline constexpr char Cesu8Sql[] = "CESU8SQL";
inline constexpr char ChopBlanks[] = "CHOPBLANKS";
inline constexpr char ChopBlanksInput[] = "CHOPBLANKSINPUT";
inline constexpr char CommunicationTimeout[] = "COMMUNICATIONTIMEOUT";
inline constexpr char CompatibleMetadata[] = "COMPATIBLEMETADATA";
inline constexpr char CompleteArrayExecution[] = "COMPLETEARRAYEXECUTION";
inline constexpr char ConnectTimeout[] = "CONNECTTIMEOUT";
inline constexpr char CurrentSchemaShort[] = "CS";
inline constexpr char CurrentSchema[] = "CURRENTSCHEMA";
inline constexpr char DatabaseName[] = "DATABASENAME";
inline constexpr char DataFormatSupport[] = "DATAFORMATSUPPORT";
inline constexpr char DecimalPointSeparator[] = "DECIMALPOINTSEPARATOR";
inline constexpr char DescribeTableOutputParameter[] = "DESCRIBETABLEOUTPUTPARAMETER";
inline constexpr char DisableDateToCharacter[] = "DISABLEDATETOCHARACTER";
inline constexpr char Distribution[] = "DISTRIBUTION";
inline constexpr char EmptyTimestampIsNull[] = "EMPTYTIMESTAMPISNULL";
inline constexpr char FetchSize[] = "FETCHSIZE";
inline constexpr char IgnoreServerWarnings[] = "IGNORESERVERWARNINGS";
inline constexpr char IgnoreTopology[] = "IGNORETOPOLOGY";
inline constexpr char IsolationLevel[] = "ISOLATIONLEVEL";
inline constexpr char Key[] = "KEY";
inline constexpr char LargeNumberOfParameterSupport[] = "LARGENUMBEROFPARAMETERSUPPORT";
inline constexpr char NodeConnectTimeout[] = "NODECONNECTTIMEOUT";
inline constexpr char PartitionSelectStrategy[] = "PARTITIONSELECTSTRATEGY";
inline constexpr char QuibTimeFormat[] = "QUIBTIMEFORMAT";
inline constexpr char Reconnect[] = "RECONNECT";
inline constexpr char ReplayContextInfo[] = "REPLAYCONTEXTINFO";
inline constexpr char ReportDecfloatScale[] = "REPORTDECFLOATSCALE";
inline constexpr char ScrollableResult[] = "SCROLLABLERESULT";
inline constexpr char SimulateNoDataFound[] = "SIMULATE_NODATAFOUND";
inline constexpr char SpaceOption[] = "SPACEOPTION";
inline constexpr char SpatialTypes[] = "SPATIALTYPES";
inline constexpr char SplitBatchCommands[] = "SPLITBATCHCOMMANDS";
inline constexpr char SplitBatchThreshold[] = "SPLITBATCHTHRESHOLD";
inline constexpr char SqlMode[] = "SQLMODE";
inline constexpr char TableOutputParameterSupport[] = "TABLEOUTPUTPARAMETERSUPPORT";
inline constexpr char VirtualHostName[] = "VIRTUALHOSTNAME";

// Keys the connect sequence reads for the logon.
inline constexpr char KerberosServicePrincipal[] = "KERBEROSSERVICEPRINCIPAL";
inline constexpr char KerberosDelegation[] = "KERBEROSDELEGATION";

// Keys read from the communication URL only: the connect options and the
// transport.
inline constexpr char Locale[] = "LOCALE";
inline constexpr char VarcharMode[] = "VARCHARMODE";
inline constexpr char NonTransactionalPrepare[] = "NONTRANSACTIONALPREPARE";
inline constexpr char ColumnarResult[] = "COLUMNARRESULT";
inline constexpr char RowSlotImageResult[] = "ROWSLOTIMAGERESULT";
inline constexpr char PacketSize[] = "PACKETSIZE";

// Session variables: a key with this prefix names a client info entry.
inline constexpr char SessionVariablePrefix[] = "SESSIONVARIABLE:";
inline constexpr char SessionVariableApplication[] = "SESSIONVARIABLE:APPLICATION";
inline constexpr char SessionVariableApplicationUser[] = "SESSIONVARIABLE:APPLICATIONUSER";

// Keys the connection writes: into its own map at connect, or into the
// properties it reports to the application.
inline constexpr char CurrentUser[] = "CURRENTUSER";
inline constexpr char ConnectionId[] = "CONNECTIONID";
inline constexpr char CurrentlyConnectedServer[] = "CURRENTLYCONNECTEDSERVER";
inline constexpr char DecimalPrecisionAsLength[] = "DECIMALPRECISIONASLENGTH";
inline constexpr char DistributionNoServerSupport[] = "DISTRIBUTION_NO_SERVER_SUPPORT";
inline constexpr char ExternalTrace[] = "EXTERNALTRACE";
inline constexpr char FdaEnabled[] = "FDAENABLED";
inline constexpr char QuibItabParameter[] = "QUIBITABPARAMETER";
inline constexpr char QuibVarcharMode[] = "QUIBVARCHARMODE";

// Client info entry the prepared statement reads.
inline constexpr char DeferredLobWriting[] = "DEFERRED_LOB_WRITING";

}  // namespace KELDOR::PropertyKey
