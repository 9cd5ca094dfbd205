// Connect property evaluation: completing the properties every connect
// sends, reading the connection's settings from them, resolving a user
// store key and the list of server warnings to ignore.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/SecureStore/impl/LoginInformation.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using KELDOR_StringEncodingType::Encoding::Ascii;

// A property's text, or its default when it is absent or has no value:
// a present but empty number never reaches the conversions below.
const char* textOrDefault(const ConnectProperties& p, const char* key, const char* defaultValue) {
    // The lookup is asked with a null default, so an absent key and a key stored without a value
    // both come back as null and end at the same default.
    const char* text = p.getProperty(key, nullptr);
    return text != nullptr ? text : defaultValue;
}

// Decimal, as a signed 32-bit value; text without a number reads as 0.
int64_t readDecimal(const ConnectProperties& p, const char* key, const char* defaultValue) {
    // Base 10 stops at the first character that is no digit: "12abc" gives 12, and "0x10" gives 0
    // because the x ends the number.
    return static_cast<int32_t>(std::strtol(textOrDefault(p, key, defaultValue), nullptr, 10));
}

// With base prefix (0x hexadecimal, 0 octal), as an unsigned 32-bit value.
unsigned readBasePrefixed(const ConnectProperties& p, const char* key, const char* defaultValue) {
    // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. A leading
    // zero therefore changes the value of a time-out.
    return static_cast<uint32_t>(std::strtoul(textOrDefault(p, key, defaultValue), nullptr, 0));
}

// Presence decides, not content. A key given with an empty value is left as it is, so an empty
// DISTRIBUTION does not become STATEMENT but ends at the fallback mode.
void addIfAbsent(ConnectProperties& p, const char* key, const char* value) {
    if (!p.containsProperty(key)) p.setProperty(key, value, Ascii);
}

}  // namespace

// The comparison is exact, so "qevk9" in lower case does not select the mode. The default covers
// an absent key only; a key without a value still yields null, hence the test before strcmp.
bool Connection::isQevk9Mode() const {
    const char* mode = m_properties.getProperty(PropertyKey::SqlMode, "INTERNAL");
    return mode != nullptr && std::strcmp(mode, "QEVK9") == 0;
}

// Works on m_properties in place, and must run before setFlagsFromConnectionProperties, which
// reads what is added here. RECONNECT shows why: the default there is false, and an empty connect
// reconnects only because "1" was stored here first.
void Connection::checkProperties() {
    TracedCall call(m_environment, "Connection::checkProperties");
    ConnectProperties& p = m_properties;
    const bool qevk9 = isQevk9Mode();
    // These two are set without looking, so a value the caller gave is replaced.
    p.setProperty(PropertyKey::CompleteArrayExecution, "1", Ascii);
    p.setProperty(PropertyKey::LargeNumberOfParameterSupport, "1", Ascii);
    // In QEVK9 mode the presence of DATAFORMATSUPPORT picks the companion property. Absent,
    // COMPATIBLEMETADATA is added; "4" adds DISABLEDATETOCHARACTER; "2" adds neither. Present
    // without a value it reads as 1, which also adds neither. A companion the caller gave is kept.
    if (p.containsProperty(PropertyKey::DataFormatSupport)) {
        if (qevk9 && readDecimal(p, PropertyKey::DataFormatSupport, "1") > 2)
            addIfAbsent(p, PropertyKey::DisableDateToCharacter, "1");
    } else if (qevk9) {
        addIfAbsent(p, PropertyKey::CompatibleMetadata, "1");
    }
    if (qevk9) {
        p.setProperty(PropertyKey::TableOutputParameterSupport, "1", Ascii);
        p.setProperty(PropertyKey::DescribeTableOutputParameter, "1", Ascii);
    }
    addIfAbsent(p, PropertyKey::Reconnect, "1");
    addIfAbsent(p, PropertyKey::Distribution, "STATEMENT");
    // Must follow the addIfAbsent above: an absent key then reads as STATEMENT, while an unknown
    // name or an empty value falls back to DistributionMode_Off.
    m_distributionmode = ConnectProperties::StringToDistributionMode(p.getProperty(PropertyKey::Distribution, nullptr),
                                                                     Communication::Protocol::DistributionMode_Off);
    addIfAbsent(p, PropertyKey::IsolationLevel, "1");
    m_splitbatchthreshold = readDecimal(p, PropertyKey::SplitBatchThreshold, "0");
    m_cachedviewts = p.getBooleanProperty(PropertyKey::CachedViewTs, true);
    // Written back in normal form, so the property set and the field agree: "no" becomes "0", and
    // an absent key becomes "1".
    p.setBooleanProperty(PropertyKey::CachedViewTs, m_cachedviewts);
    m_splitbatchcommands = p.getBooleanProperty(PropertyKey::SplitBatchCommands, true);
    m_ignoretopology = p.getBooleanProperty(PropertyKey::IgnoreTopology, false);
    m_emptyTimestampIsNull = p.getBooleanProperty(PropertyKey::EmptyTimestampIsNull, true);
    // An absent or empty strategy means ROUNDROBIN, but a name that is not recognised means
    // SELECTONE. The names are compared ignoring case.
    const char* strategy = textOrDefault(p, PropertyKey::PartitionSelectStrategy, "ROUNDROBIN");
    m_partitionselectionstrategy = Grundix::strcasecmp(strategy, "FIRSTFIT") == 0     ? STRATEGY_FIRSTFIT
                                   : Grundix::strcasecmp(strategy, "ROUNDROBIN") == 0 ? STRATEGY_ROUNDROBIN
                                                                             : STRATEGY_SELECTONE;
    m_connecttimeout = readBasePrefixed(p, PropertyKey::ConnectTimeout, "0");
    m_nodeconnecttimeout = readBasePrefixed(p, PropertyKey::NodeConnectTimeout, "0");
    m_communicationtimeout = readBasePrefixed(p, PropertyKey::CommunicationTimeout, "0");
    // A node connect never waits longer than the communication time-out.
    if (m_communicationtimeout != 0 && (m_nodeconnecttimeout == 0 || m_nodeconnecttimeout > m_communicationtimeout))
        m_nodeconnecttimeout = m_communicationtimeout.load();
    // Only the first character counts: ",;" gives a comma.
    m_decimalseparator = *textOrDefault(p, PropertyKey::DecimalPointSeparator, ".");
    // Tests for a value, not for the key: a key without a value leaves the connection
    // unassociated.
    m_isassociatedwithconnection = p.getProperty(PropertyKey::AssociatedConnectionId, nullptr) != nullptr;
    m_fetchsize = readDecimal(p, PropertyKey::FetchSize, "0");
    // The list is rebuilt or cleared on every evaluation, so codes from an earlier connect do not
    // outlive their property.
    if (p.containsProperty(PropertyKey::IgnoreServerWarnings)) setIgnoreServerWarnings();
    else m_ignored_server_warnings.clear();
    m_sendSqlInCESU8 = p.getBooleanProperty(PropertyKey::Cesu8Sql, false);
}

// Copies the completed properties into the fields the connection works with. It runs on a first
// connect and again on a reconnect, where the schema is the part left alone.
void Connection::setFlagsFromConnectionProperties(bool reconnect) {
    TracedCall call(m_environment, "Connection::setFlagsFromConnectionProperties");
    ConnectProperties& p = m_properties;
    if (isQevk9Mode()) {
        // Forced into the property set before the reads below, so the fields follow without a case
        // of their own. SIMULATENODATAFOUND, for one, would otherwise default to true.
        const char* forced[][2] = {{PropertyKey::ChopBlanksInput, "1"},
                                   {PropertyKey::SpaceOption, "0"},
                                   {PropertyKey::SimulateNoDataFound, "0"},
                                   {PropertyKey::QuibTimeFormat, "1"},
                                   {PropertyKey::ReportDecfloatScale, "1"},
                                   {PropertyKey::TableOutputParameterSupport, "1"},
                                   {PropertyKey::DescribeTableOutputParameter, "1"}};
        for (auto& kv : forced) p.setProperty(kv[0], kv[1], Ascii);
        // Outside QEVK9 mode this method leaves the field as it was; bringing it back to another
        // mode is up to whoever resets the connection before evaluating.
        m_client_sqlmode = KELDOR_QEVK9;
    }
    m_chopblanks_input = p.getBooleanProperty(PropertyKey::ChopBlanksInput, false);
    m_spaceoption = p.getBooleanProperty(PropertyKey::SpaceOption, false);
    m_simulate_nodatafound = p.getBooleanProperty(PropertyKey::SimulateNoDataFound, true);
    m_chopblanks = p.getBooleanProperty(PropertyKey::ChopBlanks, false);
    // The default is the current setting, so without the property a reconnect keeps the autocommit
    // state the connection already had.
    m_autocommit = p.getBooleanProperty(PropertyKey::Autocommit, m_autocommit);
    m_quibtimeformat = p.getBooleanProperty(PropertyKey::QuibTimeFormat, false);
    m_reconnect = p.getBooleanProperty(PropertyKey::Reconnect, false);
    m_decfloatscale = p.getBooleanProperty(PropertyKey::ReportDecfloatScale, false);
    m_mapdatatypes = p.getBooleanProperty(PropertyKey::CompatibleMetadata, false);
    m_disablequibtime = p.getBooleanProperty(PropertyKey::DisableDateToCharacter, false);
    m_splitbatchcommands = p.getBooleanProperty(PropertyKey::SplitBatchCommands, true);
    m_scrollableresultset = p.getBooleanProperty(PropertyKey::ScrollableResult, false);
    m_cachedviewts = p.getBooleanProperty(PropertyKey::CachedViewTs, true);
    if (reconnect) return;  // a reconnect keeps the schema it had
    const char* schema = p.getProperty(PropertyKey::CurrentSchema, nullptr);
    // The short key is also consulted when the long one is present without a value, since both
    // cases yield null.
    if (schema == nullptr) schema = p.getProperty(PropertyKey::CurrentSchemaShort, nullptr);
    // With neither key the schema is emptied, so that a first connect does not inherit the one of
    // an earlier connect.
    if (schema != nullptr) m_currentschema.set(schema, -3, Ascii);
    else m_currentschema.set("", 0, Ascii);
    m_currentschema_reported = false;
}

// Rebuilds the list from the property text. An empty list ignores no warning, a single 0 ignores
// all of them, and otherwise each entry is one code to ignore.
void Connection::setIgnoreServerWarnings() {
    TracedCall call(m_environment, "Connection::setIgnoreServerWarnings");
    m_ignored_server_warnings.clear();
    const char* value = m_properties.getProperty(PropertyKey::IgnoreServerWarnings, nullptr);
    if (value == nullptr || std::strcmp(value, "0") == 0) return;
    // The whole value is tried as a boolean before it is read as a list. A lone "1" therefore
    // means every warning, not code 1.
    if (m_properties.getBooleanProperty(PropertyKey::IgnoreServerWarnings, false)) {
        m_ignored_server_warnings.push_back(0);  // every warning
        return;
    }
    const char* item = value;
    // Each pass handles the text from item up to end, the next comma or the terminator. Blanks are
    // not skipped: in "1000, 2000" the second item starts with one and is rejected.
    while (true) {
        const char* end = std::strchr(item, ',');
        if (end == nullptr) end = item + std::strlen(item);
        // 64 bits wide because the range test computes the next value first: 2147483647 followed
        // by a 9 gives 21474836479, which a 32-bit integer could not hold.
        int64_t code = 0;
        const char* bad = nullptr;
        for (const char* c = item; c < end && bad == nullptr; ++c) {
            // A digit that takes the code beyond the 32-bit range is as
            // invalid as any other character: the code must not wrap round
            // to one that was never named.
            if (*c >= '0' && *c <= '9' && code * 10 + (*c - '0') <= INT32_MAX) code = code * 10 + (*c - '0');
            else bad = c;
        }
        if (bad != nullptr) {
            // The position counts from 1 over the whole value, not within the item: in "7,-3,7"
            // the minus sign is at position 3. Only this item is dropped; the loop goes on with
            // the next.
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
                *os << "INVALID SQLCODE FOUND NEAR POSITION " << (bad - value + 1)
                    << " IN THE IGNORESERVERWARNINGS CONNECTION OPTION VALUE. INVALID NUMBERS WILL BE SKIPPED"
                    << ubxc::endl;
            }
        } else if (code > 0) {
            // An empty item or a listed 0 leaves code at 0 and is dropped, because a stored 0
            // would match every warning. Duplicates are kept; they do not change the lookup.
            m_ignored_server_warnings.push_back(static_cast<int>(code));
            if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "sqlcode=" << code << ubxc::endl;
        }
        // Must come before the step to the next item, which would otherwise go beyond the
        // terminator.
        if (*end == '\0') break;
        item = end + 1;
    }
}

// An entry of 0 matches whatever code is asked for; with an empty list the loop does not run and
// the answer is false.
bool Connection::isIgnoredServerWarning(int code) const {
    TracedCall call(m_environment, "Connection::isIgnoredServerWarning");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "sqlcode=" << code << ubxc::endl;
    for (size_t i = 0; i < m_ignored_server_warnings.size(); ++i)
        if (m_ignored_server_warnings[i] == 0 || m_ignored_server_warnings[i] == code) return call.result(true);
    return call.result(false);
}

// The connection's own logon fields are passed for the store to fill, so evaluateKey calls this
// with the status lock held. Overridable, and the store takes the key before the host.
bool Connection::getLoginInformation(const char* host, const char* key) {
    return SecureStore::getLoginInformation(key, host, m_hostname, m_username, m_password, m_databasename);
}

// KELDOR_OK means the key was found. KELDOR_NO_DATA_FOUND covers an unknown key and a library
// exception from the store, KELDOR_NOT_OK a refused key or a memory shortage.
KELDOR_Retcode Connection::evaluateKey(const char* key) {
    if (key != nullptr && std::strcmp(key, "SQLOPT") == 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_XUSERKEY);
        return KELDOR_NOT_OK;
    }
    // The store lock serialises every connection of the process.
    SecureStoreScope storeLock(m_runtime);
    bool found = false;
    try {
        // The environment wins over the property, and the property over the runtime's name. A
        // VIRTUALHOSTNAME without a value counts as not given.
        const char* host = std::getenv("QEVLOCALHOST");
        if (host == nullptr) host = m_properties.getProperty(PropertyKey::VirtualHostName, nullptr);
        if (host == nullptr) host = m_runtime.getVirtualHostName();
        // The logon data change under the status lock, where a cancel on
        // another thread copies them.
        MutexScope status(m_runtime, m_status_lock);
        found = getLoginInformation(host, key);
        // Done whether or not the key was found: an unknown key leaves the user name given before,
        // and CURRENTUSER follows it. An empty name is stored as a key without a value.
        m_properties.setProperty(PropertyKey::CurrentUser, m_username.isEmpty() ? nullptr : m_username.buffer(),
                                 m_username.length(), m_username.encoding());
    } catch (const ubxc::bad_alloc&) {
        // A lookup that found no memory says nothing about the key.
        storeLock.release();
        m_error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    } catch (const ubxc::exception& e) {
        // The store lock is given back before the error is built, and the status lock already went
        // with the try block. A std::bad_alloc matches neither handler and leaves the method; the
        // scope then unlocks during unwinding.
        storeLock.release();
        m_error.setUnexpectedException(*this, e, KELDOR_ERR_SECURE_STORE_ERROR_SIIS);
        return KELDOR_NO_DATA_FOUND;
    }
    return found ? KELDOR_OK : KELDOR_NO_DATA_FOUND;
}

}  // namespace KELDOR
