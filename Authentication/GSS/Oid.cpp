// Object identifier conversions, comparison, the name table and mechanism sets.
#include "Authentication/GSS/Oid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"

namespace Authentication::GSS {

// Converts object identifiers between dotted text, the encoded octets that GSS calls take, and
// display names, and gathers them into sets. The same helpers read and encode arcs when an Oid is
// built from text and when one is compared with text, so both accept the same input. An Oid owns
// one block from its allocator, and a shortage of memory leaves it empty instead of throwing. That
// is why the set builders check a copied member for emptiness. GssMechSet finally lays a set out
// as the C descriptor the library expects, without copying the octets.
const char OID_KERBEROS5[] = "1.2.840.113554.1.2.2";
const char OID_SPNEGO[] = "1.3.6.1.5.5.2";
const char OID_NT_HOSTBASED_SERVICE[] = "1.2.840.113554.1.2.1.4";
const char OID_KRB5_NT_PRINCIPAL_NAME[] = "1.2.840.113554.1.2.2.1";

namespace {

struct OidName {
    const char* dotted;
    const char* name;
};

// Well-known identifiers with display names; rows 10 and 30 sit under this
// system's own private enterprise arc.
const OidName kOidNames[] = {
    {"1.3.6.1.5.6.2", "GSS_C_NT_HOSTBASED_SERVICE_X (deprecated)"},
    {"1.3.6.1.5.6.3", "GSS_C_NT_ANONYMOUS"},
    {"1.3.6.1.5.6.4", "GSS_C_NT_EXPORTED_NAME"},
    {"1.2.840.113554.1.2.1.1", "GSS_C_NT_USER_NAME"},
    {"1.2.840.113554.1.2.1.2", "GSS_C_NT_MACHINE_UID_NAME"},
    {"1.2.840.113554.1.2.1.3", "GSS_C_NT_STRING_UID_NAME"},
    {"1.2.840.113554.1.2.1.4", "GSS_C_NT_HOSTBASED_SERVICE"},
    {"1.2.840.113554.1.2.2.1", "GSS_KRB5_NT_PRINCIPAL_NAME"},
    {"1.2.840.113554.1.2.2.2", "(GSS_KRB5_NT_PRINCIPAL_NAME pre RFC 1964)"},
    {"1.3.6.1.4.1.59999.1.1", "GSS_QEV_NT_DOMAIN_USER"},
    {"1.3.36.3.1.38.1", "GSS_SECUDE_NT_X500_NAME"},
    {"1.3.6.1.4.1.250.2.1", "GSS_ENTRUST_NT_X500_NAME"},
    {"1.2.826.0.1.1467493.5.1", "Baltimore ECS Desktop X.500 DN"},
    {"1.2.840.113549.5.4.2", "SecurityDynamics Keon Agent Name"},
    {"1.2.392.200003.2.2.2.1", "NEC SecureWare X.500 DN"},
    {"1.3.6.1.4.1.2937.4810.2", "secunet T-Secure X.500 DN"},
    {"1.3.6.1.4.1.4710.2.2.3", "Safelayer KeyOne X.500 DN"},
    {"1.3.6.1.4.1.7651.2.2", "Unisecurity SecuTrust X.500 DN"},
    {"1.3.5.1.5.2", "Kerberos 5 (pre RFC 1964) "},
    {"1.2.840.113554.1.2.2", "Kerberos 5"},
    {"1.3.6.1.5.5.1.1", "SPKM-1"},
    {"1.3.6.1.5.5.1.2", "SPKM-2"},
    {"1.3.6.1.5.5.1.3", "SPKM-3"},
    {"1.2.12.2.1011.7.5", "DEC DASS"},
    {"1.3.12.1.46.1.3", "SESAME v3"},
    {"1.3.12.1.46.1.4", "SESAME v4"},
    {"1.3.12.1.46.1.5", "SESAME v5"},
    {"1.3.6.1.5.5.2", "SPNEGO"},
    {"1.3.36.3.1.37.1", "SECUDE"},
    {"1.3.6.1.4.1.59999.1.2", "QEV NTLM"},
    {"1.3.12.1.46.1.50.1", "AccessMaster GSS-Light"},
    {"1.3.12.1.46.1.50.2", "AccessMaster DCE"},
    {"1.2.826.0.1.1467493.3.2", "Baltimore ECS Desktop IDUP"},
    {"1.2.840.113549.5.4.1", "SecurityDynamics Keon Agent"},
    {"1.2.840.113549.5.4.3", "RSA Keon Agent"},
    {"1.2.392.200003.2.2.2", "NEC SecureWare"},
    {"1.3.6.1.4.1.2937.4810.1", "secunet T-Secure"},
    {"1.3.6.1.4.1.4710.2.1.1", "Safelayer KeyOne Toolkit"},
    {"1.3.24.9.9", "GSSDCE_C_OID_DCENAME"},
    {"1.3.24.9.8", "GSSDCE_C_OID_DCE_KRBV5_DES"},
    {"1.2.456.113554.1.2.2", "GSSDCE_C_OID_KRBV5_DES_RFC"},
};

// Reads one arc as strtol does (base 10, sign and leading blanks allowed,
// a negative value taken modulo 2^64); next is the character after it,
// "." when another arc follows.
unsigned long long readOidArc(const char* p, const char*& next) {
    // Without digits strtol sets end back to p and gives 0, so next is never null and the callers
    // can test it straight away.
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    next = end;
    // Widening through long long first extends the sign, so a negative arc becomes a huge value
    // whatever the width of long, and the range checks on the first two arcs refuse it.
    return static_cast<unsigned long long>(static_cast<long long>(value));
}

// The octets of one arc in base 128.
size_t oidArcLength(unsigned long long arc) {
    // Starts at one because arc 0 still takes an octet; 840 needs two, as 840 >> 7 is 6.
    size_t n = 1;
    while ((arc >>= 7) != 0) ++n;
    return n;
}

// Writes the arc's base-128 digits, most significant first, bit 0x80 on all
// but the last; returns the position after them.
unsigned char* writeOidArc(unsigned char* out, unsigned long long arc) {
    const size_t n = oidArcLength(arc);
    // Fills from the last octet backwards, since the low seven bits come off first. For 840 the
    // last octet is 0x48 (72), then the remaining 6 gets the continuation bit and becomes 0x86.
    for (size_t i = n; i-- > 0; arc >>= 7) out[i] = static_cast<unsigned char>((arc & 0x7F) | (i + 1 < n ? 0x80 : 0));
    return out + n;
}

} // namespace

// Every early return leaves the identifier empty, so callers detect bad text and missing memory
// alike with empty(). Kerberos 5, 1.2.840.113554.1.2.2, becomes the nine octets 2A 86 48 86 F7 12
// 01 02 02.
Oid::Oid(const char* text, ubxc::allocator& allocator) : m_Allocator(&allocator) {
    if (text == nullptr || *text == '\0') return;
    // First pass: validity and size; the first two arcs share one octet.
    const char* next = nullptr;
    const unsigned long long first = readOidArc(text, next);
    if (first > 1 || *next != '.') return;
    const unsigned long long second = readOidArc(next + 1, next);
    if (second > 39) return;
    // Both passes walk the arcs from here in the same way, so the second writes exactly the number
    // of octets the first counted.
    const char* rest = next;
    size_t count = 1;
    while (*next == '.') count += oidArcLength(readOidArc(next + 1, next));
    // The descriptor stores its length as an OM_uint32, so a larger count would be cut short
    // there.
    if (count > 0xFFFFFFFFu) return;
    // Second pass: the encoding, into a block of exactly that size.
    auto* octets = static_cast<unsigned char*>(m_Allocator->allocateNoThrow(count));
    if (octets == nullptr) return;
    // For 1.2 this is 40 * 1 + 2 = 42. With the limits checked above the largest value is 79,
    // which fits the octet.
    octets[0] = static_cast<unsigned char>(40 * first + second);
    unsigned char* out = octets + 1;
    for (next = rest; *next == '.';) out = writeOidArc(out, readOidArc(next + 1, next));
    m_OidDesc = {static_cast<OM_uint32>(count), octets};
}

Oid::Oid(const gss_OID_desc* desc, ubxc::allocator& allocator) : m_Allocator(&allocator) {
    if (desc != nullptr && desc->elements != nullptr)
        assignOctets(static_cast<const unsigned char*>(desc->elements), desc->length);
}

// Keeps this object's own allocator and copies only the octets. The self check also matters
// without memory: a failed copy onto itself would empty the identifier.
Oid& Oid::operator=(const Oid& other) {
    if (this != &other) assignOctets(other.data(), other.length());
    return *this;
}

// The allocator moves along with the block, because the block must go back to the allocator it
// came from. The source is left empty, so its destructor frees nothing.
Oid& Oid::operator=(Oid&& other) noexcept {
    if (this != &other) {
        releaseOctets();
        m_Allocator = other.m_Allocator;
        m_OidDesc = other.m_OidDesc;
        other.m_OidDesc = {0, nullptr};
    }
    return *this;
}

Oid::~Oid() { releaseOctets(); }

// Copies before releasing the old block, so octets may point into the block being replaced. When
// the input is empty or too long, or no memory is found, the old value is still dropped and the
// identifier ends empty; callers must check for that.
void Oid::assignOctets(const unsigned char* octets, size_t length) {
    void* block = nullptr;
    if (octets != nullptr && length != 0 && length <= 0xFFFFFFFFu) {
        block = m_Allocator->allocateNoThrow(length);
        if (block != nullptr) std::memcpy(block, octets, length);
    }
    releaseOctets();
    if (block != nullptr) m_OidDesc = {static_cast<OM_uint32>(length), block};
}

void Oid::releaseOctets() {
    if (m_OidDesc.elements != nullptr) m_Allocator->deallocate(m_OidDesc.elements);
    // Clearing the descriptor makes a second call harmless and keeps the destructor from freeing a
    // block twice.
    m_OidDesc = {0, nullptr};
}

// An empty identifier equals nothing, not even another empty one. Lengths are compared first, so
// memcmp stays within both blocks.
bool Oid::equals(const gss_OID_desc* other) const {
    if (other == nullptr || empty() || other->elements == nullptr) return false;
    return other->length == length() && std::memcmp(other->elements, data(), length()) == 0;
}

bool Oid::equals(const Oid& other) const { return !other.empty() && equals(other.desc()); }

bool Oid::equals(const char* text) const {
    // Compared arc by arc, so that a shortage of memory cannot make a
    // well-known identifier look different.
    if (empty() || text == nullptr || *text == '\0') return false;
    const char* next = nullptr;
    const unsigned long long first = readOidArc(text, next);
    if (first > 1 || *next != '.') return false;
    const unsigned long long second = readOidArc(next + 1, next);
    if (second > 39) return false;
    const unsigned char* octets = data();
    // Octet 0 holds the first two arcs and is checked on its own, so the remaining arcs start at
    // 1.
    size_t at = 1;
    if (octets[0] != 40 * first + second) return false;
    while (*next == '.') {
        const unsigned long long arc = readOidArc(next + 1, next);
        // A 64-bit arc takes at most ten base-128 octets, so this buffer holds any value
        // readOidArc returns.
        unsigned char encoded[16];
        const size_t n = static_cast<size_t>(writeOidArc(encoded, arc) - encoded);
        // The length check comes first, so memcmp never reads past the identifier's octets.
        if (at + n > length() || std::memcmp(octets + at, encoded, n) != 0) return false;
        at += n;
    }
    // Octets left over mean the text is only a prefix: 1.2.840.113554.1.2.2 does not match the
    // Kerberos principal name type, which has one more arc.
    return at == length();
}

bool Oid::containedIn(const OidSet& set) const {
    if (!set) return false;
    for (const Oid& oid : *set)
        if (equals(oid)) return true;
    return false;
}

// Looks for the Kerberos 5 mechanism itself; a set that holds only SPNEGO gives false.
bool holdsKerberos5(const OidSet& mechs) {
    if (!mechs) return false;
    // Compared with the dotted text: an identifier built for the comparison
    // could find no memory and hide Kerberos in a set that holds it.
    for (const Oid& mech : *mechs)
        if (mech.equals(OID_KERBEROS5)) return true;
    return false;
}

// When no row matches, text keeps what it held before, so toString clears it first. A shortage
// gives empty text, which sends toString on to the dotted form.
void Oid::toName(ubxc::string& text) const {
    if (empty()) {
        text.clear();
        return;
    }
    for (const OidName& row : kOidNames) {
        if (equals(row.dotted)) {
            try {
                text.assign(row.name);
            } catch (const std::bad_alloc&) {
                text.clear();
            }
            return;
        }
    }
}

namespace {

void appendOidArc(ubxc::string& out, unsigned long long arc) {
    // The largest 64-bit value has 20 digits, so the number and its terminator fit.
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%llu", arc);
    out.append(digits, static_cast<size_t>(n));
}

} // namespace

void Oid::toASN1(ubxc::string& text) const {
    text.clear();
    if (empty()) return;
    const unsigned char* octets = data();
    unsigned char first = octets[0];
    // The largest first octet that splits into two arcs here is 2 * 40 + 39 = 119.
    if (first >= 120) return;
    try {
        appendOidArc(text, first / 40);
        text += '.';
        appendOidArc(text, first % 40);
        unsigned long long accumulator = 0;
        for (size_t i = 1; i < length(); ++i) {
            // Each octet adds seven bits, and one without bit 0x80 ends the arc: 0x86 gives 6,
            // then 0x48 gives 6 * 128 + 72 = 840.
            accumulator = (accumulator << 7) | (octets[i] & 0x7F);
            if ((octets[i] & 0x80) == 0) {
                text += '.';
                appendOidArc(text, accumulator);
                accumulator = 0;
            }
        }
    } catch (const std::bad_alloc&) {
        // No partial text.
        text.clear();
    }
}

void Oid::toString(ubxc::string& text) const {
    text.clear();
    toName(text);
    if (text.empty()) toASN1(text);
}

ubxc::string Oid::toString() const {
    ubxc::string text(getAllocator());
    toString(text);
    return text;
}

// Gives a null handle without memory, whereas the overload that copies a library set lets the
// exception out; callers must be ready for the one they use.
OidSet createSet(ubxc::allocator& allocator) {
    OidSet result;
    try {
        new (result, allocator) ubxc::vector<Oid>(allocator);
    } catch (const std::bad_alloc&) {
        result.reset();
    }
    return result;
}

OidSet createSet(const gss_OID_set_desc* set, ubxc::allocator& allocator) {
    OidSet result;
    new (result, allocator) ubxc::vector<Oid>(allocator);
    // Read once before the loop, so that the name lookup for each member is spared unless full
    // debug is on.
    const bool fullDebug = TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug;
    // Room for every member first: growing would copy the members taken.
    if (set != nullptr) result->reserve(set->count);
    // A null set gives an empty set, not a null handle.
    for (size_t i = 0; set != nullptr && i < set->count; ++i) {
        const gss_OID_desc& member = set->elements[i];
        result->push_back(Oid(&member, allocator));
        // A member whose octets got no memory is reported, not copied as empty.
        if (result->back().empty() && member.elements != nullptr && member.length != 0)
            ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, false));
        if (fullDebug) AUTH_TRACE(Trace_Debug, "createSet: mechanism=", result->back().toString().c_str());
    }
    return result;
}

OidSet createSet(const Oid& single, ubxc::allocator& allocator) {
    OidSet result = createSet(allocator);
    if (!result) return result;
    try {
        result->push_back(single);
        // A copy whose octets got no memory would be an empty identifier,
        // which no gate recognises: the set is refused as a whole.
        if (result->back().empty() && !single.empty()) result.reset();
    } catch (const std::bad_alloc&) {
        result.reset();
    }
    return result;
}

GssMechSet::GssMechSet(const OidSet& set) {
    if (!set || set->empty()) return;
    void* descriptor = m_Allocator.allocateNoThrow(sizeof(gss_OID_set_desc));
    if (descriptor == nullptr) return;
    void* elements = m_Allocator.allocateNoThrow(set->size() * sizeof(gss_OID_desc));
    if (elements == nullptr) {
        // The destructor frees only what m_MechSet points to, so the descriptor must be returned
        // here.
        m_Allocator.deallocate(descriptor);
        return;
    }
    // The members borrow the identifiers' octets.
    auto* members = static_cast<gss_OID_desc*>(elements);
    // The identifiers in set must therefore stay alive and unchanged for as long as the descriptor
    // is in use.
    for (size_t i = 0; i < set->size(); ++i) members[i] = *(*set)[i].desc();
    m_MechSet = new (descriptor) gss_OID_set_desc{set->size(), members};
}

GssMechSet::~GssMechSet() {
    if (m_MechSet == nullptr) return;
    // The members go first, because the pointer to them is stored in the descriptor.
    m_Allocator.deallocate(m_MechSet->elements);
    m_Allocator.deallocate(m_MechSet);
}

// Recursing before writing puts the highest bit first. The final call with 0 writes a digit too,
// so a nonzero value has one leading zero: 5 gives 0101, and 0 gives 0.
void conv_bin(unsigned int val, ubxc::basic_ostringstream<char>& strm) {
    if (val != 0) {
        conv_bin(val / 2, strm);
        strm << static_cast<char>('0' + val % 2);
    } else {
        strm << '0';
    }
}

} // namespace Authentication::GSS
