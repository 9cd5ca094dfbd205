// The client's connect options: what the CONNECT message tells the server
// about the client, read from the arguments of the communication URI.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"

namespace KELDOR {

namespace {

using namespace Communication::Protocol;

TypeCodeSet makeTypeCodeSet(std::initializer_list<unsigned char> codes) {
    TypeCodeSet set;
    for (unsigned char code : codes) set.insert(code);
    return set;
}

// Changing either list changes what the client announces, and ResultTypeSets in the test spells
// out both, so it has to change along with them. The row slot image list below is the shorter one,
// with 13 codes against 20: it leaves out CHAR, NCHAR, BINARY, QUIBSTRUCT, SHORTTEXT, ST_GEOMETRY
// and ST_POINT.
TypeCodeSet ColumnarResultTypes = makeTypeCodeSet(
    {TypeCode_SMALLINT, TypeCode_INT, TypeCode_DECIMAL, TypeCode_REAL, TypeCode_DOUBLE, TypeCode_CHAR, 9 /* VARCHAR1 */,
     TypeCode_NCHAR, TypeCode_NVARCHAR, TypeCode_BINARY, TypeCode_VARBINARY, TypeCode_STRING, TypeCode_NSTRING,
     TypeCode_BSTRING, 35 /* VARCHAR2 */, TypeCode_QUIBSTRUCT, TypeCode_SHORTTEXT, TypeCode_LONGDATE,
     74 /* ST_GEOMETRY */, 75 /* ST_POINT */});

TypeCodeSet RowSlotImageResultTypes = makeTypeCodeSet(
    {TypeCode_SMALLINT, TypeCode_INT, TypeCode_DECIMAL, TypeCode_REAL, TypeCode_DOUBLE, 9 /* VARCHAR1 */,
     TypeCode_NVARCHAR, TypeCode_VARBINARY, TypeCode_STRING, TypeCode_NSTRING, TypeCode_BSTRING, 35 /* VARCHAR2 */,
     TypeCode_LONGDATE});

// Writes one option only when key, type and value all fit: a half-written
// option would make the server misread every option after it.
class OptionWriter {
public:
    explicit OptionWriter(ConnectOptionsPart& part) : m_part(part) {}

    // False is written like true, so a caller that wants the option left out must not call this at
    // all.
    void addBool(ConnectOptionsEnum key, bool value) {
        if (fits(1)) counted(m_part.addBoolOption(key, value));
    }
    void addInt(ConnectOptionsEnum key, int value) {
        if (fits(4)) counted(m_part.addIntOption(key, value));
    }
    // The value is a two-byte length followed by the text, so "de_DE" takes 2 + 2 + 5 = 9 bytes
    // with its key and type. The limit on length also keeps 2 + length from wrapping before fits()
    // sees it.
    void addString(ConnectOptionsEnum key, const char* value, unsigned length) {
        if (length <= 0x7FFF && fits(2 + length)) counted(m_part.addStringOption(key, value, length));
    }
    // A set takes a length and a bitmap, 36 bytes with key and type. Every key other than
    // ColumnarResultSet goes to the row slot image call, so a third kind of set needs a branch of
    // its own.
    void addTypeCodeSet(ConnectOptionsEnum key, const TypeCodeSet& set) {
        if (!fits(2 + TypeCodeSet::Size)) return;
        counted(key == ConnectOption_ColumnarResultSet ? m_part.addColumnWiseResultSupport(set)
                                                       : m_part.addRowSlotImageResultSupport(set));
    }
    // Whether the last option was written.
    bool written() const { return m_written; }

private:
    // Key byte, type byte and the value's bytes.
    bool fits(unsigned valueSize) {
        // The sum is made in 64 bits so that it cannot wrap, and an exact fit is accepted: with 4
        // bytes used, an int option needs a part of 4 + 2 + 4 = 10 bytes, and 9 are refused.
        m_written = !m_part.isEmpty() &&
                    std::uint64_t(m_part.getBufferLength()) + 2 + valueSize <= m_part.getBufferSize();
        return m_written;
    }
    // The argument count rises only after a successful write, which keeps it equal to the number
    // of options the server will find in the part.
    void counted(PI_Retcode rc) {
        m_written = rc == PI_OK;
        if (m_written) m_part.AddArgumentCount();
    }

    ConnectOptionsPart& m_part;
    bool m_written = false;
};

// The login name of the effective user, or false when the password
// database has no entry for it.
bool loginName(char* buffer, size_t size, const char*& name) {
    // On success the name points into the caller's buffer, which must outlive its use. A missing
    // entry is reported as a zero return with a null result, hence both checks; on failure the
    // name stays as it was.
    struct passwd entry;
    struct passwd* found = nullptr;
    errno = 0;
    if (::getpwuid_r(::geteuid(), &entry, buffer, size, &found) != 0 || found == nullptr) return false;
    name = found->pw_name;
    return true;
}

} // namespace

// These names make the file's own sets reachable from elsewhere. They are not const: a change made
// through them alters what later connects announce.
Communication::Protocol::TypeCodeSet& SupportedColumnarResultTypes = ColumnarResultTypes;
Communication::Protocol::TypeCodeSet& SupportedRowSlotImageResultTypes = RowSlotImageResultTypes;

// Options go out in the order of these calls, and each is tried on its own, so a short part may
// skip one and still take a later, smaller one. With 8 bytes and no arguments, the first flag
// takes 3, the data format version would reach 9 and is skipped, and the next flag ends at 6.
void ClientRuntime::setConnectOptions(const ConnectionURI& uri, ConnectOptionsPart& connectoptions) {
    OptionWriter options(connectoptions);
    auto flag = [&uri](const char* key) { return uri.getBooleanArgument(key, false); };

    options.addBool(ConnectOption_CompleteArrayExecution, flag(PropertyKey::CompleteArrayExecution));
    const char* dataformat = uri.getArgument(PropertyKey::DataFormatSupport);
    // Only the low byte counts, so 259 is read as 3. Text without a leading number gives 0, and a
    // missing argument gives 6.
    const int version = dataformat != nullptr ? static_cast<int>(std::strtol(dataformat, nullptr, 10) & 0xFF) : 6;
    // This option carries just 1 or 3; versions 4 to 7 go out as 1 here and by their own number in
    // the second option. So 7 sends 1 and then 7, while 8 sends 1 alone. The second is not sent
    // when the first did not fit.
    options.addInt(ConnectOption_DataFormatVersion, version == 1 || version == 3 ? version : 1);
    if (options.written() && version >= 4 && version <= 7)
        options.addInt(ConnectOption_DataFormatVersion2, version);
    options.addBool(ConnectOption_LargeNumberOfParametersSupport, flag(PropertyKey::LargeNumberOfParameterSupport));
    if (const char* locale = uri.getArgument(PropertyKey::Locale))
        options.addString(ConnectOption_ClientLocale, locale, static_cast<unsigned>(std::strlen(locale)));
    const int distribution =
        ConnectProperties::StringToDistributionMode(uri.getArgument(PropertyKey::Distribution), DistributionMode_Off);
    if (distribution != 0) {
        options.addBool(ConnectOption_DistributionEnabled, true);
        options.addInt(ConnectOption_ClientDistributionMode, distribution);
    }
    // The whole word is compared without regard to case: "quib" switches the option on, "quibx"
    // does not.
    const char* varcharmode = uri.getArgument(PropertyKey::VarcharMode);
    if (varcharmode != nullptr && Grundix::strcasecmp(varcharmode, "QUIB") == 0)
        options.addBool(ConnectOption_QuibVarcharMode, true);
    // From here on, a flag that is off is mostly expressed by leaving its option out, unlike the
    // flags that are sent with either value.
    if (flag(PropertyKey::CachedViewTs)) options.addBool(ConnectOption_CachedViewProperty, true);
    options.addBool(ConnectOption_SelectForUpdateSupported, true);
    options.addBool(ConnectOption_NonTransactionalPrepare, flag(PropertyKey::NonTransactionalPrepare));
    options.addInt(ConnectOption_DistributionProtocolVersion, 4);
    if (flag(PropertyKey::TableOutputParameterSupport))
        options.addBool(ConnectOption_TableOutputParameterMetadataSupport, true);
    if (flag(PropertyKey::DescribeTableOutputParameter))
        options.addBool(ConnectOption_DescribeTableOutputParameter, true);
    if (flag(PropertyKey::ColumnarResult))
        options.addTypeCodeSet(ConnectOption_ColumnarResultSet, SupportedColumnarResultTypes);
    if (flag(PropertyKey::RowSlotImageResult))
        options.addTypeCodeSet(ConnectOption_RowSlotImageResultSet, SupportedRowSlotImageResultTypes);
    if (flag(PropertyKey::ScrollableResult)) options.addBool(ConnectOption_ScrollableResultSet, true);
    if (const char* associated = uri.getArgument(PropertyKey::AssociatedConnectionId))
        options.addInt(ConnectOption_AssociatedConnectionID, static_cast<int>(std::strtol(associated, nullptr, 10)));
    // A user given in the URI wins even when it is empty, and then an empty name is sent. The
    // login name is looked up only without that argument, and the option is left out if there is
    // none.
    const char* osuser = uri.getArgument(PropertyKey::SessionVariableApplicationUser);
    // Declared at this level because osuser may point into it until the option has been written.
    char pwbuffer[4096];
    if (osuser != nullptr || loginName(pwbuffer, sizeof pwbuffer, osuser))
        options.addString(ConnectOption_OSUser, osuser, static_cast<unsigned>(std::strlen(osuser)));
    options.addBool(ConnectOption_UpdateTopologyAnwhere, true);
}

// A null session leaves the part untouched. The CONNECT builder of the logon conversation comes in
// this way, whereas the tests pass a URI directly.
void ClientRuntime::setConnectOptions(const SessionHandle& session, ConnectOptionsPart& connectoptions) {
    if (!session) return;
    setConnectOptions(session->getConnectionURI(), connectoptions);
}

} // namespace KELDOR
