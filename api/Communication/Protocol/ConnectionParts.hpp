// Typed parts about a connection: connect options, database connect info,
// client and session context, topology rows, workload replay, profile, client info.
#pragma once

#include "api/Communication/Protocol/OptionsPart.hpp"

namespace Communication::Protocol {

// A set of data type codes as a 32-byte bitmap: code c is bit (c mod 8) of byte c / 8.
class TypeCodeSet {
public:
    // The sizeof covers all 32 bytes because m_bits is a member array here; it would shrink to a
    // pointer's size if the storage became a pointer.
    void clear() { std::memset(m_bits, 0, sizeof m_bits); }
    // No range check is needed: an unsigned char ends at 255, which lands on bit 7 of byte 31, the
    // last one. Code 29, for example, sets bit 5 of byte 3, so that byte gains 0x20. Inserting a
    // code twice changes nothing.
    void insert(unsigned char code) { m_bits[code / 8] |= static_cast<unsigned char>(1u << (code % 8)); }
    bool contains(unsigned char code) const { return (m_bits[code / 8] >> (code % 8)) & 1; }
    const unsigned char* bytes() const { return m_bits; }
    // Writable access lets a caller fill the bitmap straight from raw bytes. Exactly Size bytes
    // may be written, and the bit order must be the one insert uses.
    unsigned char* bytes() { return m_bits; }
    static constexpr unsigned Size = 32;

private:
    // Zeroed at construction, so a new set is empty without a call to clear().
    unsigned char m_bits[Size] = {};
};

// Getters come in two styles. Those with an output argument report separately whether the option
// was found. Those that return the value itself have no room for a status, so a caller cannot tell
// from the result that the option was absent.
class ConnectOptionsPart : public OptionsPart<ConnectOptionsEnum> {
public:
    using OptionsPart::OptionsPart;

    // The return value is a status and the ID arrives in `id`, which is meaningful only after
    // PI_OK. A key that is not in the part gives PI_NO_DATA_FOUND.
    int getConnectionID(int& id) { return getIntOption(ConnectOption_ConnectionID, id); }
    int getAssociatedConnectionID(int& id) { return getIntOption(ConnectOption_AssociatedConnectionID, id); }
    // This getter and the three after it return the value itself, unlike the ID getters above, so
    // the result must not be compared with PI_OK.
    int getClientDistributionMode();
    int getEngineDataFormat();
    int getDataFormat();
    int getEndiannes();
    // The text is bounded by `length` and has no terminator in the part: a two-character string
    // option takes 6 bytes, namely key, type, a two-byte length and the characters. Treating the
    // pointer as a C string would run into the next option.
    const unsigned char* getClientLocale(unsigned& length) { return getStringOption(ConnectOption_ClientLocale, length); }
    const unsigned char* getOSUser(unsigned& length) { return getStringOption(ConnectOption_OSUser, length); }
    const unsigned char* getDatabaseName(unsigned& length) { return getStringOption(ConnectOption_DatabaseName, length); }
    // The three set getters share one helper and differ only in the key. Each uses the same key as
    // its adder further down, so what one side adds the other can read; change both together.
    bool getColumnWiseResultSetSupport(TypeCodeSet& set) { return getTypeCodeSet(ConnectOption_ColumnarResultSet, set); }
    bool getRowSlotImageResultSupport(TypeCodeSet& set) { return getTypeCodeSet(ConnectOption_RowSlotImageResultSet, set); }
    bool getRowSlotImageParameterSupport(TypeCodeSet& set) {
        return getTypeCodeSet(ConnectOption_RowSlotImageParameter, set);
    }
    // Public, so a flag without a named getter can be asked for by key. The named getters below
    // all go through here.
    bool getBooleanOption(ConnectOptionsEnum key) { return getBoolOption(key); }

    bool getCompleteArrayExecution() { return getBooleanOption(ConnectOption_CompleteArrayExecution); }
    bool getSupportsLargeBulkOperations() { return getBooleanOption(ConnectOption_SupportsLargeBulkOperations); }
    bool getQuibVarcharMode() { return getBooleanOption(ConnectOption_QuibVarcharMode); }
    bool getSelectForUpdateSupported() { return getBooleanOption(ConnectOption_SelectForUpdateSupported); }
    bool getSplitBatchCommands() { return getBooleanOption(ConnectOption_SplitBatchCommands); }
    bool getUseTransactionFlagsOnly() { return getBooleanOption(ConnectOption_UseTransactionFlagsOnly); }
    bool getIgnoreUnknownParts() { return getBooleanOption(ConnectOption_IgnoreUnknownParts); }
    bool getTableOutputParameterMetadatSupported() {
        return getBooleanOption(ConnectOption_TableOutputParameterMetadataSupport);
    }
    bool getItabParameterSupported() { return getBooleanOption(ConnectOption_ItabParameter); }
    bool getScrollableResultSetSupport() { return getBooleanOption(ConnectOption_ScrollableResultSet); }
    bool getClientInfoNullValueSupport() { return getBooleanOption(ConnectOption_ClientInfoNullValueSupported); }
    bool getNonTransactionalPrepareSupported() { return getBooleanOption(ConnectOption_NonTransactionalPrepare); }
    bool getFdaEnabled() { return getBooleanOption(ConnectOption_FdaEnabled); }
    bool getUpdateTopologyAnywhere() { return getBooleanOption(ConnectOption_UpdateTopologyAnwhere); }
    bool getImplicitLobStreamingSupport() { return getBooleanOption(ConnectOption_ImplicitLobStreaming); }
    bool getCachedViewProperty() { return getBooleanOption(ConnectOption_CachedViewProperty); }

    PI_Retcode addColumnWiseResultSupport(const TypeCodeSet& set) { return addTypeCodeSet(ConnectOption_ColumnarResultSet, set); }
    PI_Retcode addRowSlotImageParameterSupport(const TypeCodeSet& set) {
        return addTypeCodeSet(ConnectOption_RowSlotImageParameter, set);
    }
    PI_Retcode addRowSlotImageResultSupport(const TypeCodeSet& set) {
        return addTypeCodeSet(ConnectOption_RowSlotImageResultSet, set);
    }

    // Static because the result depends on the two versions alone; it can be called before there
    // is any part to read.
    static DataFormatVersionEnum matchDataFormatVersion(DataFormatVersionEnum engineVersion,
                                                        DataFormatVersionEnum clientVersion);

private:
    bool getTypeCodeSet(ConnectOptionsEnum key, TypeCodeSet& set);
    PI_Retcode addTypeCodeSet(ConnectOptionsEnum key, const TypeCodeSet& set);
};

// The adders return a PI_Retcode that callers must check, since an option is written into a buffer
// of fixed size and may not fit.
class DBConnectInfoPart : public OptionsPart<DBConnectInfoEnum> {
public:
    using OptionsPart::OptionsPart;
    PI_Retcode addDatabaseName(const char* name, unsigned long length);
    PI_Retcode addHost(const char* host, int length);
    PI_Retcode addPort(int port);
    PI_Retcode addOnCorrectDatabase(bool onCorrectDatabase);
};

class ClientContextPart : public OptionsPart<ClientContextOptionsEnum> {
public:
    using OptionsPart::OptionsPart;
    // No lengths are passed, so all three texts must be null-terminated strings.
    PI_Retcode addClientContext(const char* version, const char* type, const char* applicationProgram);
};

class SessionContextPart : public OptionsPart<SessionContextEnum> {
public:
    using OptionsPart::OptionsPart;
    // The arguments form two groups of connection ID, host name, name length and port, first the
    // primary, then the anchor. The groups have identical types, so the compiler accepts them
    // swapped.
    PI_Retcode addPrimarySessionInfo(int primaryConnectionID, const char* primaryHostName,
                                     unsigned primaryHostNameLength, int primaryPort, int anchorConnectionID,
                                     const char* anchorHostName, unsigned anchorHostNameLength, int anchorPort);
};

// In a multi-line part each row begins with a two-byte count of its options, and the part's
// argument count is the number of rows rather than of options. An option added to a row must
// therefore be included in that row's count.
class TopologyInformationPart : public MultiLineOptionsPart<TopologyInformationEnum> {
public:
    using MultiLineOptionsPart::MultiLineOptionsPart;
    // The three flags are adjacent and of one type, so their order at the call, master, standby,
    // current session, is checked by nobody but the caller.
    PI_Retcode addHostInfo(int volumeID, const char* hostName, unsigned hostNameLength, int port,
                           const char* tenantName, unsigned tenantNameLength, double loadFactor, bool isMaster,
                           bool isStandby, bool isCurrentSession, int serviceType);
};

class WorkloadReplayContextPart : public MultiLineOptionsPart<WorkloadReplayContextEnum> {
public:
    using MultiLineOptionsPart::MultiLineOptionsPart;
    PI_Retcode addResultHash(const char* hash, unsigned length);
    PI_Retcode addOutputParameterHash(const char* hash, unsigned length);
    PI_Retcode addTransactionInfo(const char* info, unsigned length);
    // Eight values of the same type in a row: a swapped pair compiles and simply reports the wrong
    // measurement.
    PI_Retcode addMeasurements(unsigned long cpuTime, unsigned long waitTime, unsigned long memoryUsed,
                               unsigned long networkSendingTime, unsigned long networkReceivingTime,
                               unsigned long lockWaitDuration, unsigned long compileTime,
                               unsigned long statementDependencyWaitTime);

private:
    PI_Retcode addStringRow(WorkloadReplayContextEnum key, const char* text, unsigned length);
};

// The adder here gives no status. Because an option that did not fit is not counted, a caller who
// needs to know can compare the argument count before and after the call.
class ProfilePart : public OptionsPart<ProfileElementEnum> {
public:
    using OptionsPart::OptionsPart;
    // Writes key, type and value; stops silently at the first byte that does
    // not fit and does not count the option.
    void addBigIntOption(const ProfileElementEnum& key, long value);
};

// Client info: each argument is a property name and its value, both
// variable-length fields.
class ClientInfoPart : public Part {
public:
    ClientInfoPart() = default;
    // The cursor fields keep their initial values whatever part is passed, so a new object reads
    // again from the first property.
    explicit ClientInfoPart(const Part& part) : Part(part) {}
    // Reads the next property: 0, or 100 at the end or on a malformed field.
    int nextProperty();
    // Meaningful after nextProperty() has returned 0. Before the first call the result is null
    // with length 0.
    const unsigned char* property(unsigned& length) const {
        length = m_currentPropertyLen;
        return m_currentProperty;
    }
    // The value's bytes; null with length all ones for a NULL value.
    const unsigned char* value(unsigned& length) const {
        // Test the pointer before using the length: a NULL value has length 0xFFFFFFFF, while an
        // empty value has length 0.
        length = m_currentValueLen;
        return m_currentValue;
    }

    unsigned m_currentOffset = 0;
    unsigned m_currentPropertyLen = 0;
    unsigned m_currentValueLen = 0;
    const unsigned char* m_currentProperty = nullptr;
    const unsigned char* m_currentValue = nullptr;
    // Counts properties, not fields: with 3 arguments the part holds 6 variable-length fields, a
    // name and a value for each.
    int m_currentArg = 0;
};

}  // namespace Communication::Protocol
