// Object identifiers of the GSS-API binding: DER content octets, converted
// from and to dotted-decimal text (the form the Kerberos logon tokens carry),
// with the table of well-known identifiers and the borrowed library set.
#pragma once

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/GssApiTypes.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace Authentication::GSS {

class Oid;
// A mechanism set: shared, its identifiers copied in by the Oid copy constructor.
using OidSet = ubxc::smart_ptr<ubxc::vector<Oid>>;

class Oid {
public:
    Oid() = default;
    // Dotted-decimal text; invalid text gives the empty identifier.
    explicit Oid(const char* text, ubxc::allocator& allocator = getAllocator());
    // A copy of the library descriptor's octets (none for null).
    explicit Oid(const gss_OID_desc* desc, ubxc::allocator& allocator = getAllocator());
    Oid(const unsigned char* octets, size_t length, ubxc::allocator& allocator = getAllocator())
        : m_Allocator(&allocator) {
        assignOctets(octets, length);
    }
    Oid(const Oid& other) : m_Allocator(other.m_Allocator) { assignOctets(other.data(), other.length()); }
    Oid(Oid&& other) noexcept : m_Allocator(other.m_Allocator), m_OidDesc(other.m_OidDesc) {
        other.m_OidDesc = {0, nullptr};
    }
    Oid& operator=(const Oid& other);
    Oid& operator=(Oid&& other) noexcept;
    virtual ~Oid();

    bool empty() const { return m_OidDesc.length == 0; }
    // The DER content octets (none for the empty identifier).
    const unsigned char* data() const { return static_cast<const unsigned char*>(m_OidDesc.elements); }
    size_t length() const { return m_OidDesc.length; }
    // The descriptor handed to the library; it points at this object's octets.
    gss_OID desc() const { return const_cast<gss_OID>(&m_OidDesc); }

    // Equal octets; two empty identifiers are not equal.
    bool equals(const gss_OID_desc* desc) const;
    bool equals(const Oid& other) const;
    bool equals(const char* text) const;
    bool containedIn(const OidSet& set) const;

    // The texts are built on text's allocator; when it has no memory for
    // them, text is left empty.
    // The table name when known, unchanged text otherwise, empty for the empty identifier.
    void toName(ubxc::string& text) const;
    // Dotted-decimal text; empty for the empty identifier or a first octet above 119.
    void toASN1(ubxc::string& text) const;
    // The table name, else the dotted form (text is replaced).
    void toString(ubxc::string& text) const;
    // The same on the authentication allocator, for traces.
    ubxc::string toString() const;

private:
    // Replaces the octets with a copy of these; the identifier stays empty
    // when the allocator has no memory for them.
    void assignOctets(const unsigned char* octets, size_t length);
    void releaseOctets();

    // The octets come from this allocator and go back to it.
    ubxc::allocator* m_Allocator = &getAllocator();
    gss_OID_desc m_OidDesc{0, nullptr};
};

// The set's first mechanism, or null for no set or an empty one: the
// mechanism an error about the set names.
inline const Oid* firstOf(const OidSet& mechs) { return mechs && !mechs->empty() ? &mechs->front() : nullptr; }

// Whether the set (none counts as empty) holds Kerberos 5.
bool holdsKerberos5(const OidSet& mechs);

// A new empty set; empty (null) when the allocator has no memory for it.
OidSet createSet(ubxc::allocator& allocator = getAllocator());
// A deep copy of the library's set, in order; ubxc::bad_alloc propagates.
OidSet createSet(const gss_OID_set_desc* set, ubxc::allocator& allocator = getAllocator());
// A set of one copy of single; empty (null) when there is no memory for it.
OidSet createSet(const Oid& single, ubxc::allocator& allocator = getAllocator());

// A library set over an OidSet's octets, valid while the OidSet lives
// unchanged; an empty OidSet gives no set (the library's default).
class GssMechSet {
public:
    explicit GssMechSet(const OidSet& set);
    ~GssMechSet();
    GssMechSet(const GssMechSet&) = delete;
    GssMechSet& operator=(const GssMechSet&) = delete;
    // None for an empty OidSet or when no memory was to be had.
    gss_OID_set get() { return m_MechSet; }

private:
    ubxc::allocator& m_Allocator = getAllocator();
    gss_OID_set m_MechSet = nullptr;
};

// Dotted text of well-known identifiers.
extern const char OID_KERBEROS5[];
extern const char OID_SPNEGO[];
extern const char OID_NT_HOSTBASED_SERVICE[];
extern const char OID_KRB5_NT_PRINCIPAL_NAME[];

// Writes val as "0" followed by its base-2 digits (trace form of flags and octets).
void conv_bin(unsigned int val, ubxc::basic_ostringstream<char>& strm);

} // namespace Authentication::GSS
