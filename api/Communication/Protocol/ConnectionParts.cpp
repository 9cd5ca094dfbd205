// Connect options, connect info, contexts, topology and workload rows, profile, client info.
#include "api/Communication/Protocol/ConnectionParts.hpp"

#include <algorithm>

namespace Communication::Protocol {

int ConnectOptionsPart::getClientDistributionMode() {
    // The result code is not looked at: 0 is what the caller gets when the option supplies no
    // value.
    int value = 0;
    getIntOption(ConnectOption_ClientDistributionMode, value);
    return value;
}

int ConnectOptionsPart::getEngineDataFormat() {
    int value = 0;
    getIntOption(ConnectOption_EngineDataFormatVersion, value);
    return value;
}

int ConnectOptionsPart::getDataFormat() {
    // The newer option wins whenever it holds something other than 0, so 0 is treated like a
    // missing option. With 0 and 4 the result is 4; with 6 and 4 it is 6.
    int newer = 0;
    int older = 0;
    getIntOption(ConnectOption_DataFormatVersion2, newer);
    getIntOption(ConnectOption_DataFormatVersion, older);
    return newer != 0 ? newer : older;
}

int ConnectOptionsPart::getEndiannes() {
    int value = 0;
    // A peer that does not state its byte order is taken to be little-endian.
    if (getIntOption(ConnectOption_Endianness, value) != PI_OK) return Endianness_LittleEndian;
    return value;
}

// False means the option is absent, and `set` is then left as it was. When it is present, the old
// content is cleared first, so an option without a value gives an empty set.
bool ConnectOptionsPart::getTypeCodeSet(ConnectOptionsEnum key, TypeCodeSet& set) {
    OptionValue option;
    if (!findOption(key, 0, option)) return false;
    set.clear();
    // The copy is bounded by both sizes: a shorter value fills only the front of the cleared set,
    // and the surplus bytes of a longer one are ignored.
    if (option.value) std::memcpy(set.bytes(), option.value, std::min(option.length, TypeCodeSet::Size));
    return true;
}

PI_Retcode ConnectOptionsPart::addTypeCodeSet(ConnectOptionsEnum key, const TypeCodeSet& set) {
    return OptionsPartBase::addStringOption(key, reinterpret_cast<const char*>(set.bytes()), TypeCodeSet::Size,
                                            TypeCode_BSTRING);
}

// The engine's version matters only for clients above Level6, where the lower of the two is taken.
// Clients up to Level3 all get Level1, and those from there up to Level6 get their own version.
DataFormatVersionEnum ConnectOptionsPart::matchDataFormatVersion(DataFormatVersionEnum engineVersion,
                                                                 DataFormatVersionEnum clientVersion) {
    if (clientVersion <= DataFormatVersion_Level3) return DataFormatVersion_Level1;
    if (clientVersion <= DataFormatVersion_Level6) return clientVersion;
    return std::min(clientVersion, engineVersion);
}

// ---------------------------------------------------------------- connect info, contexts

namespace {

// Appends an option and counts it.
template <typename Write>
PI_Retcode counted(Part& part, Write write) {
    // The count goes up only after a successful write, so a failed option is not announced to the
    // reader of the part.
    const PI_Retcode rc = write();
    if (rc == PI_OK) part.AddArgumentCount();
    return rc;
}

}  // namespace

PI_Retcode DBConnectInfoPart::addDatabaseName(const char* name, unsigned long length) {
    // Checked before the cast below, which would otherwise cut a larger length down to a wrong but
    // plausible one.
    if (length > 2147483647ul) return PI_NOT_OK;
    return counted(*this, [&] {
        return OptionsPartBase::addStringOption(DBConnectInfo_DatabaseName, name, static_cast<unsigned>(length));
    });
}

PI_Retcode DBConnectInfoPart::addHost(const char* host, int length) {
    return counted(*this, [&] {
        return OptionsPartBase::addStringOption(DBConnectInfo_Host, host, static_cast<unsigned>(length));
    });
}

PI_Retcode DBConnectInfoPart::addPort(int port) {
    return counted(*this, [&] { return OptionsPartBase::addIntOption(DBConnectInfo_Port, port); });
}

PI_Retcode DBConnectInfoPart::addOnCorrectDatabase(bool onCorrectDatabase) {
    return counted(*this,
                   [&] { return OptionsPartBase::addBoolOption(DBConnectInfo_OnCorrectDatabase, onCorrectDatabase); });
}

// Writes three options in key order, stopping at the first that fails and returning its code. A
// null text is sent as an empty string, so the number of options does not depend on which texts
// the caller has.
PI_Retcode ClientContextPart::addClientContext(const char* version, const char* type,
                                               const char* applicationProgram) {
    const char* texts[3] = {version, type, applicationProgram};
    return whole([&] {
    // The key doubles as the index into `texts`, shifted by one. This holds only while the option
    // keys run from 1 to 3 without a gap and in the order of the array.
    for (unsigned char key = ClientContextOption_ClientVersion; key <= ClientContextOption_ClientApplicationProgramm;
         ++key) {
        const char* text = texts[key - 1] ? texts[key - 1] : "";
        const PI_Retcode rc = counted(*this, [&] {
            return OptionsPartBase::addStringOption(key, text, static_cast<unsigned>(std::strlen(text)));
        });
        if (rc != PI_OK) return rc;
    }
    return PI_OK;
    });
}

// RequestPacket::addSessionContext uses this to describe both connections: id, host and port of
// the primary, then the same for the anchor. Each step runs only if the one before it succeeded,
// so the first error code is the one returned. Every option counts itself, which gives 6 arguments
// when all are written.
PI_Retcode SessionContextPart::addPrimarySessionInfo(int primaryConnectionID, const char* primaryHostName,
                                                     unsigned primaryHostNameLength, int primaryPort,
                                                     int anchorConnectionID, const char* anchorHostName,
                                                     unsigned anchorHostNameLength, int anchorPort) {
    return whole([&] {
    PI_Retcode rc = counted(*this, [&] {
        return OptionsPartBase::addIntOption(SessionContext_PrimaryConnectionID, primaryConnectionID);
    });
    if (rc == PI_OK)
        rc = counted(*this, [&] {
            return OptionsPartBase::addStringOption(SessionContext_PrimaryHostName, primaryHostName,
                                                    primaryHostNameLength);
        });
    if (rc == PI_OK)
        rc = counted(*this, [&] { return OptionsPartBase::addIntOption(SessionContext_PrimaryHostPortNumber, primaryPort); });
    if (rc == PI_OK)
        rc = counted(*this, [&] {
            return OptionsPartBase::addIntOption(SessionContext_AnchorConnectionID, anchorConnectionID);
        });
    if (rc == PI_OK)
        rc = counted(*this, [&] {
            return OptionsPartBase::addStringOption(SessionContext_AnchorHostName, anchorHostName,
                                                    anchorHostNameLength);
        });
    if (rc == PI_OK)
        rc = counted(*this, [&] { return OptionsPartBase::addIntOption(SessionContext_AnchorHostPortNumber, anchorPort); });
    return rc;
    });
}

// ---------------------------------------------------------------- rows

PI_Retcode TopologyInformationPart::addHostInfo(int volumeID, const char* hostName, unsigned hostNameLength, int port,
                                                const char* tenantName, unsigned tenantNameLength, double loadFactor,
                                                bool isMaster, bool isStandby, bool isCurrentSession,
                                                int serviceType) {
    // A row states its number of options before the options themselves, so the number must be
    // worked out in advance. Six are written in every complete row, and each flag that is true
    // adds one: a master that is also the current session gives 8. A new option below has to be
    // added here as well.
    const short options = static_cast<short>(6 + isMaster + isStandby + isCurrentSession);
    return wholeRows([&] {
    PI_Retcode rc = beginLine(options);
    if (rc == PI_OK) rc = addIntOption(TopologyInformation_VolumeID, volumeID);
    if (rc == PI_OK) rc = addStringOption(TopologyInformation_HostName, hostName, hostNameLength);
    if (rc == PI_OK) rc = addIntOption(TopologyInformation_HostPortNumber, port);
    if (rc == PI_OK) rc = addStringOption(TopologyInformation_TenantName, tenantName, tenantNameLength);
    if (rc == PI_OK) rc = addDoubleOption(TopologyInformation_LoadFactor, loadFactor);
    // A false flag is left out altogether and not written as false, in step with the count above.
    if (rc == PI_OK && isMaster) rc = addBoolOption(TopologyInformation_IsMaster, true);
    if (rc == PI_OK && isStandby) rc = addBoolOption(TopologyInformation_IsStandby, true);
    if (rc == PI_OK && isCurrentSession) rc = addBoolOption(TopologyInformation_IsCurrentSession, true);
    if (rc == PI_OK) rc = addIntOption(TopologyInformation_ServiceType, serviceType);
    return rc;
    });
}

// A row that holds a single string option; the two hash methods and addTransactionInfo build on
// it.
PI_Retcode WorkloadReplayContextPart::addStringRow(WorkloadReplayContextEnum key, const char* text, unsigned length) {
    return wholeRows([&] {
        const PI_Retcode rc = beginLine(1);
        return rc == PI_OK ? addStringOption(key, text, length) : rc;
    });
}

PI_Retcode WorkloadReplayContextPart::addResultHash(const char* hash, unsigned length) {
    return addStringRow(WorkloadReplayContext_ResultHash, hash, length);
}

PI_Retcode WorkloadReplayContextPart::addOutputParameterHash(const char* hash, unsigned length) {
    return addStringRow(WorkloadReplayContext_OutputParameterHash, hash, length);
}

// Splits a long text over several rows with the same key, each holding at most 32767 bytes. A text
// of 70000 bytes becomes rows of 32767, 32767 and 4466, which a reader has to join in order.
PI_Retcode WorkloadReplayContextPart::addTransactionInfo(const char* info, unsigned length) {
    constexpr unsigned Piece = 32767;
    return wholeRows([&] {
    unsigned done = 0;
    // The test comes last so that an empty text still yields one row, with a string of length 0.
    do {
        const unsigned n = std::min(Piece, length - done);
        const PI_Retcode rc = addStringRow(WorkloadReplayContext_TransactionInfo, info + done, n);
        // A piece that fails ends the loop, and its code is returned through the wholeRows call
        // that encloses all the pieces.
        if (rc != PI_OK) return rc;
        done += n;
    } while (done < length);
    return PI_OK;
    });
}

PI_Retcode WorkloadReplayContextPart::addMeasurements(unsigned long cpuTime, unsigned long waitTime,
                                                      unsigned long memoryUsed, unsigned long networkSendingTime,
                                                      unsigned long networkReceivingTime,
                                                      unsigned long lockWaitDuration, unsigned long compileTime,
                                                      unsigned long statementDependencyWaitTime) {
    // The position in this array selects the key, counted from WorkloadReplayContext_CpuTime. The
    // order must therefore match the enum, whose eight keys have to be consecutive.
    const unsigned long values[8] = {cpuTime, waitTime, memoryUsed, networkSendingTime,
                                     networkReceivingTime, lockWaitDuration, compileTime, statementDependencyWaitTime};
    return wholeRows([&] {
    PI_Retcode rc = beginLine(8);
    // The loop bound, the array size and the number given to beginLine must stay equal. Values are
    // stored as signed, so one above the range of long would read back as negative.
    for (int i = 0; i < 8 && rc == PI_OK; ++i)
        rc = addBigIntOption(static_cast<WorkloadReplayContextEnum>(WorkloadReplayContext_CpuTime + i),
                             static_cast<long>(values[i]));
    return rc;
    });
}

// Gives no result and does not raise the argument count; the caller sets the count, as
// RequestPacket::addProfile does.
void ProfilePart::addBigIntOption(const ProfileElementEnum& key, long value) {
    if (AddInt1(key) != PI_OK || AddInt1(TypeCode_BIGINT) != PI_OK) return;
    AddInt8(value);
}

// ---------------------------------------------------------------- client info

int ClientInfoPart::nextProperty() {
    // The argument count, not the remaining bytes, marks the end; each argument is one name and
    // value pair.
    if (isEmpty() || m_currentArg >= getArgumentCount()) return PI_NO_DATA_FOUND;
    // Reading works on a local position, and the members change only after both fields were read.
    // When the pair is broken off, the previous property and offset therefore stay as they were.
    unsigned position = m_currentOffset;
    unsigned nameLength = 0;
    const unsigned char* name = getNextVariableLengthString(position, nameLength);
    if (!name) return PI_NO_DATA_FOUND;  // a property name is never NULL
    unsigned valueLength = 0;
    const unsigned before = position;
    const unsigned char* value = getNextVariableLengthString(position, valueLength);
    // A null pointer cannot signal the end here, because the value may be NULL. A NULL value still
    // moves the position past its field, whereas an unmoved position means that no field could be
    // read.
    if (position == before) return PI_NO_DATA_FOUND;
    m_currentProperty = name;
    m_currentPropertyLen = nameLength;
    m_currentValue = value;
    m_currentValueLen = valueLength;
    m_currentOffset = position;
    ++m_currentArg;
    return PI_OK;
}

}  // namespace Communication::Protocol
