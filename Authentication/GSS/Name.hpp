// GSS names: a principal's display text and name type, and for names that
// came from the library, the library handle they own.
#pragma once

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Error.hpp"
#include "ubx/string.hpp"

namespace Authentication::GSS {

class Name {
public:
    Name() = default;
    Name(const void* data, size_t length);
    // Text and type only: a copy never owns a library handle. A copy is
    // whole or not made: std::bad_alloc when a part finds no memory.
    Name(const Name& other);
    Name& operator=(const Name&) = delete;
    virtual ~Name();

    virtual void toString(ubxc::string& text) const { text.assign(m_text); }
    // A copy of the name's type; empty when the name has none. A copy that
    // finds no memory raises ubxc::bad_alloc.
    virtual void getNameType(ubxc::smart_ptr<Oid>& nameType) const;
    gss_name_t handle() const { return m_NameHandle; }

protected:
    gss_name_t m_NameHandle = nullptr;
    // The display text, on the authentication allocator.
    ubxc::string m_text{getAllocator()};
    Oid m_type;
};

class NameGSSAPI : public Name {
public:
    // The name of a library credential. Without memory for its text or type
    // it reports the shortage and holds no handle.
    NameGSSAPI(gss_cred_id_t credential, Error& gssError);
    // A principal imported from text of the given name type; the shortage
    // reported, and no handle, without memory for either.
    NameGSSAPI(const char* spn, const Oid& type, const Oid& mechanism, Error& gssError);
    ~NameGSSAPI() override;
};

} // namespace Authentication::GSS
