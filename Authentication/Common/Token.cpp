// Typed parameters of the Kerberos exchange's token over the payload codec.
#include "Authentication/Common/Token.hpp"

#include <cstring>

namespace Authentication {

Token::Token(ubxc::allocator& allocator) : m_Allocator(allocator), m_pCodec(Codec::create(allocator)) {}

Token::Token(const void* data, size_t length, ubxc::allocator& allocator)
    : m_Allocator(allocator), m_pCodec(Codec::create(data, length, allocator)) {}

ubxc::smart_ptr<Token> Token::create(ubxc::allocator& allocator) {
    ubxc::smart_ptr<Token> token;
    new (token, allocator) Token(allocator);
    return token;
}

ubxc::smart_ptr<Token> Token::create(const void* data, size_t length, ubxc::allocator& allocator) {
    ubxc::smart_ptr<Token> token;
    new (token, allocator) Token(data, length, allocator);
    return token;
}

bool Token::assign(const void* data, size_t length) {
    // Checked before the codec is replaced, so a call without data leaves earlier content and the
    // read position as they were.
    if (data == nullptr || length == 0) return false;
    // From here on the old codec is gone: parameters written before are dropped, even if the new
    // codec then refuses the bytes and the result is false.
    m_pCodec = Codec::create(m_Allocator);
    return m_pCodec->assign(data, length);
}

bool Token::assign(const Common::Buffer& buffer) { return assign(buffer.m_pData, buffer.m_Length); }

bool Token::writeType(Type type) {
    unsigned char byte = type;
    return m_pCodec->writeParameter(&byte, 1);
}

bool Token::writeName(const ubxc::string& name) {
    // Refused before the codec is reached, so no zero-length parameter enters the payload.
    if (name.size() == 0) return false;
    return m_pCodec->writeParameter(name);
}

bool Token::writeOidText(const char* dottedText) {
    if (dottedText == nullptr || *dottedText == '\0') return false;
    return m_pCodec->writeParameter(dottedText);
}

bool Token::writeParameter(const void* data, size_t length) { return m_pCodec->writeParameter(data, length); }

bool Token::writeParameter(const Common::Buffer& buffer) { return m_pCodec->writeParameter(buffer); }

bool Token::readType(Type& type) {
    // Set first so that each failing return below leaves TypeReject in the caller's variable.
    type = TypeReject;
    size_t length = 0;
    // Asking for the length does not move the read position. After a parameter of another size,
    // say two bytes, the caller can still read or skip it.
    if (!m_pCodec->readParameter(length) || length != 1) return false;
    unsigned char byte = 0;
    // The buffer wraps the single local byte, which is why the length must be known to be 1 before
    // the codec fills it.
    Common::Buffer into(&byte, 1);
    if (!m_pCodec->readParameter(into)) return false;
    // The value is not checked against the enumerators: byte 42 comes back as Type 42 with true. A
    // byte of 0 also gives true with TypeReject, so only the result tells it from a failure.
    type = static_cast<Type>(byte);
    return true;
}

bool Token::readName(ubxc::string& name) { return m_pCodec->readParameter(name); }

bool Token::readOidText(ubxc::string& dottedText) { return m_pCodec->readParameter(dottedText); }

bool Token::readParameter(size_t& length) { return m_pCodec->readParameter(length); }

bool Token::readParameter(Common::Buffer& buffer) { return m_pCodec->readParameter(buffer); }

bool Token::getParameter(void*& data, size_t& length) { return m_pCodec->getParameter(data, length); }

bool Token::getParameter(Common::Buffer& buffer) { return m_pCodec->getParameter(buffer); }

bool Token::read(void*& data, size_t& length) { return m_pCodec->get(data, length); }

bool Token::read(Common::Buffer& buffer) { return m_pCodec->get(buffer); }

} // namespace Authentication
