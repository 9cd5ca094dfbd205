// GSS status reports and their rendering.
#include "Authentication/GSS/Error.hpp"

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Provider.hpp"

namespace Authentication::GSS {

namespace {

// Routine errors 0 to 18 of RFC 2744; 16 has no text.
const char* const kMajorErrorText[] = {
    "Success",
    "An unsupported mechanism was requested",
    "An invalid name was supplied",
    "A supplied name was of an unsupported type",
    "Incorrect channel bindings were supplied",
    "An invalid status code was supplied",
    "A token had an invalid MIC",
    "No credentials were supplied",
    "No context has been established",
    "A token was invalid",
    "A credential was invalid",
    "The referenced credentials have expired",
    "The context has expired",
    "Miscellaneous failure",
    "The quality-of-protection requested could not be provided",
    "The operation is forbidden by local security policy",
    "",
    "The requested credential element already exists",
    "The provided name was not a Mechanism Name",
};

} // namespace

Error::Error(ubxc::allocator& allocator)
    : Authentication::Error(allocator),
      m_MessageType(NullMessage),
      m_Text(allocator),
      m_HasText(false),
      m_MajorString(allocator),
      m_MinorString(allocator) {
    m_Prefix.assign("Kerberos error. ");
}

Error::~Error() = default;

// The routine error sits in bits 16 to 23. So 851968 (13 << 16) gives "Miscellaneous failure",
// while 16777216 has only a calling error and gives "Success". Routine error 16 gives an empty
// text, not nullptr; 19 and above give nullptr.
const char* Error::majorErrorText(uint32_t major) {
    uint32_t routine = (major >> 16) & 0xFF;
    return routine <= 18 ? kMajorErrorText[routine] : nullptr;
}

void Error::assignMechanism(const Oid* mechanism) {
    // The copy is made before the held one goes: mechanism may be it. It
    // takes its octets without throwing; an empty copy stands for none.
    Oid* copy = nullptr;
    if (mechanism != nullptr && !mechanism->empty()) {
        // The block comes from the same allocator that is handed to reset below, so that the copy
        // is later freed where it was allocated.
        void* block = m_Allocator.allocateNoThrow(sizeof(Oid));
        if (block != nullptr) {
            copy = ::new (block) Oid(*mechanism);
            if (copy->empty()) {
                copy->~Oid();
                m_Allocator.deallocate(block);
                copy = nullptr;
            }
        }
    }
    m_Mechanism.reset(copy, m_Allocator);
}

void Error::assign(const Oid* mechanism, uint32_t major, uint32_t minor) {
    m_MessageType = GSSAPIMessage;
    assignMechanism(mechanism);
    m_Major = major;
    m_Minor = minor;
    m_Text.clear();
    m_HasText = false;
}

void Error::assign(const Oid* mechanism, const char* text) {
    m_MessageType = TextMessage;
    m_Major = 0;
    m_Minor = 0;
    assignMechanism(mechanism);
    m_Text.clear();
    m_HasText = false;
    if (text != nullptr) {
        // Set only when there is a text, so a null text leaves both codes at 0 and hasError()
        // false, although the message type is already TextMessage.
        m_Major = GSS_S_FAILURE;
        // Without memory for the text the report keeps its status alone.
        try {
            m_Text.assign(text);
            m_HasText = true;
        } catch (const std::bad_alloc&) {
            m_Text.clear();
        }
    }
}

void Error::reportShortage() { assign(static_cast<const Oid*>(nullptr), GSS_S_FAILURE, 0); }

// A GSS_S_FAILURE with minor 0 whose mechanism could not be copied for want of memory also
// matches, since it ends up without a mechanism.
bool Error::reportsShortage() const {
    return m_MessageType == GSSAPIMessage && getMajor() == GSS_S_FAILURE && getMinor() == 0 && !m_Mechanism;
}

void Error::clear() {
    assign(static_cast<const Oid*>(nullptr), 0, 0);
    // Has to follow assign, which sets the type to GSSAPIMessage.
    m_MessageType = NullMessage;
}

void Error::initMajorTextFromErrorCode() {
    const char* text = majorErrorText(m_Major);
    if (text != nullptr) m_MajorString.assign(text);
}

void Error::initMajorTextFromGssLib() {
    ubxc::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    // The library's texts are asked for per mechanism, so without one, or without a provider, the
    // fixed table serves instead.
    if (!provider || !m_Mechanism) {
        initMajorTextFromErrorCode();
        return;
    }
    provider->getDisplayStatusMajor(m_Mechanism.get(), m_Major, m_MajorString);
}

void Error::initMinorTextFromGssLib() {
    ubxc::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    if (provider && m_Mechanism && m_Major != 0)
        provider->getDisplayStatusMinor(m_Mechanism.get(), m_Minor, m_MinorString);
}

// Hands out what toString prepared: the stored text is filled during rendering, so on an error not
// yet rendered this gives an empty text.
void Error::getMajorString(ubxc::string& text) {
    text.clear();
    if (getMajor() != 0) text.assign(m_MajorString);
}

void Error::getMinorString(ubxc::string& text) {
    text.clear();
    // A text report has a minor status of 0, so its type is tested as well. This is how the plain
    // text gets into the minor part of the message.
    if (getMinor() != 0 || m_MessageType == TextMessage) text.assign(m_MinorString);
}

// The two stored strings must be filled before the base class renders. A text report puts its own
// text in the place of the minor message and takes the major one from the fixed table.
void Error::toString(ubxc::string& text) {
    if (m_MessageType == GSSAPIMessage) {
        initMajorTextFromGssLib();
        initMinorTextFromGssLib();
    } else {
        initMajorTextFromErrorCode();
        if (m_MessageType == TextMessage && m_HasText) m_MinorString = m_Text;
    }
    Authentication::Error::toString(text);
}

// Only a shortage of memory is absorbed here, by returning an empty text; other exceptions pass
// through.
ubxc::string Error::toText() {
    ubxc::string text(m_Allocator);
    try {
        toString(text);
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    return text;
}

} // namespace Authentication::GSS
