// The typed token of the Kerberos exchange: one payload whose parameters
// carry a one-byte type, names, object identifiers (dotted-decimal text)
// and opaque data. It adds no bytes of its own to the payload format.
#pragma once

#include "Authentication/Common/Codec.hpp"

namespace Authentication {

class Token {
public:
    enum Type : unsigned char {
        TypeReject = 0,
        TypeServicePrincipalNameRequest = 1,
        TypeServicePrincipalNameReply = 2,
        TypeUnestablishedRequest = 3,
        TypeUnestablishedReply = 4,
        TypeEstablishedRequest = 5,
        TypeEstablishedReply = 6,
        TypeConnectReply = 7
    };

    // An empty token to be written.
    explicit Token(ubxc::allocator& allocator);
    // Reads the caller's bytes in place, unvalidated; they must outlive the token.
    Token(const void* data, size_t length, ubxc::allocator& allocator);

    static ubxc::smart_ptr<Token> create(ubxc::allocator& allocator);
    static ubxc::smart_ptr<Token> create(const void* data, size_t length, ubxc::allocator& allocator);

    // A validated copy; false (token unchanged) for no data.
    bool assign(const void* data, size_t length);
    bool assign(const Common::Buffer& buffer);

    bool writeType(Type type);
    // An empty name is not written (false).
    bool writeName(const ubxc::string& name);
    // The identifier's dotted-decimal text; an empty text is not written.
    bool writeOidText(const char* dottedText);
    bool writeParameter(const void* data, size_t length);
    bool writeParameter(const Common::Buffer& buffer);

    // type is TypeReject unless the next parameter is exactly one byte.
    bool readType(Type& type);
    bool readName(ubxc::string& name);
    bool readOidText(ubxc::string& dottedText);
    bool readParameter(size_t& length);
    bool readParameter(Common::Buffer& buffer);
    bool getParameter(void*& data, size_t& length);
    bool getParameter(Common::Buffer& buffer);
    // The whole payload, for nesting into a method's output.
    bool read(void*& data, size_t& length);
    bool read(Common::Buffer& buffer);

private:
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    ubxc::allocator& m_Allocator;
    ubxc::smart_ptr<Codec> m_pCodec;
};

} // namespace Authentication
