// The authentication payload: a parameter count followed by length-prefixed
// parameters, the opaque argument of every logon message.
//
// Count: 2 bytes, written little-endian, read in either order (at most 255
// parameters; a write beyond 255 is refused). Length prefix as read: one
// byte 0x00..0xF5 or 0xF8..0xFE is the length; 0xFF is followed by a 16-bit
// big-endian length, 0xF6 by a 16-bit little-endian one, 0xF7 by a 32-bit
// little-endian one. As written: one byte for 0..245 and 248..250, 0xFF for
// 246, 247 and 251..65535, 0xF7 above.
//
// A codec made by create(allocator) owns its payload; one made over the
// caller's bytes borrows them (the caller keeps them alive) and refuses to
// change them. One thread per codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Authentication/Common/Buffer.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/string.hpp"

namespace Authentication {

class Codec {
public:
    static constexpr size_t MinPayloadLength = 3;
    static constexpr size_t MaxPayloadLength = 1048576;
    static constexpr unsigned int MaxParameterCount = 255;

    static ubxc::smart_ptr<Codec> create(ubxc::allocator& allocator);
    // Over the caller's bytes, unchecked; every read checks its bounds.
    static ubxc::smart_ptr<Codec> create(const void* data, size_t length, ubxc::allocator& allocator);

    virtual bool writeParameter(const void* data, size_t length) = 0;
    virtual bool writeParameter(const Common::Buffer& buffer) = 0;
    virtual bool writeParameter(const char* text) = 0;
    virtual bool writeParameter(const ubxc::string& text) = 0;
    // Length of the next parameter; the read position stays.
    virtual bool readParameter(size_t& length) = 0;
    // Copy into buffer (capacity in m_Length, delivered length out).
    virtual bool readParameter(Common::Buffer& buffer) = 0;
    virtual bool readParameter(ubxc::string& text) = 0;
    // View of the next parameter inside the payload.
    virtual bool getParameter(void*& data, size_t& length) = 0;
    virtual bool getParameter(Common::Buffer& buffer) = 0;
    virtual uint32_t getParameterCount() = 0;
    virtual bool assign(const Common::Buffer& buffer) = 0;
    // Replaces the payload by a validated copy.
    virtual bool assign(const void* data, size_t length) = 0;
    // Merges a validated payload's parameters behind this one's.
    virtual bool append(const void* data, size_t length) = 0;
    // Moves the next wanted parameters into a new codec.
    virtual ubxc::smart_ptr<Codec> splice(unsigned int wanted) = 0;
    virtual bool read(size_t& length) = 0;
    // The whole payload (no copy).
    virtual bool get(void*& data, size_t& length) = 0;
    virtual bool get(Common::Buffer& buffer) = 0;
    virtual bool clear() = 0;
    virtual ~Codec();

    // Whether data is a well-formed payload (count and fields agree).
    static bool validateInputData(const void* data, size_t length);

protected:
    Codec(ubxc::allocator& allocator, bool owns, unsigned char* data, size_t length)
        : m_Allocator(allocator), m_DeallocateOnDestroy(owns), m_Data(data), m_Length(length) {}
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    ubxc::allocator& m_Allocator;
    bool m_DeallocateOnDestroy;
    unsigned char* m_Data;
    size_t m_Length;
};

class CodecSQL : public Codec {
public:
    CodecSQL(ubxc::allocator& allocator, bool owns, unsigned char* data, size_t length)
        : Codec(allocator, owns, data, length), m_pReadPosition(nullptr) {}
    ~CodecSQL() override;

    bool writeParameter(const void* data, size_t length) override;
    bool writeParameter(const Common::Buffer& buffer) override;
    bool writeParameter(const char* text) override;
    bool writeParameter(const ubxc::string& text) override;
    bool readParameter(size_t& length) override;
    bool readParameter(Common::Buffer& buffer) override;
    bool readParameter(ubxc::string& text) override;
    bool getParameter(void*& data, size_t& length) override;
    bool getParameter(Common::Buffer& buffer) override;
    uint32_t getParameterCount() override;
    bool assign(const Common::Buffer& buffer) override;
    bool assign(const void* data, size_t length) override;
    bool append(const void* data, size_t length) override;
    ubxc::smart_ptr<Codec> splice(unsigned int wanted) override;
    bool read(size_t& length) override;
    bool get(void*& data, size_t& length) override;
    bool get(Common::Buffer& buffer) override;
    bool clear() override;

    // Writes count little-endian into bytes 0 and 1.
    bool updateParameterCount(unsigned int count);
    // Decodes the prefix at position (rest bytes to the end) and moves
    // position behind it.
    static bool extractLength(const unsigned char*& position, size_t rest, size_t& length);
    static bool decodeParameterCount(const unsigned char* data, unsigned int& count);

private:
    // Refuses a change of borrowed bytes.
    bool ownsOrEmpty() const;
    // Installs block as the owned payload, returning the previous one.
    void replacePayload(unsigned char* block, size_t length);
    // Start of the next parameter's prefix.
    const unsigned char* readPosition() const;
    // Decodes the next field: its data and length and the position behind
    // its prefix; which message a failure traces depends on the caller.
    enum class FieldFailure { None, AtEnd, BadLength, OutOfBounds };
    FieldFailure nextField(const unsigned char*& afterPrefix, size_t& length) const;

    const unsigned char* m_pReadPosition;
};

} // namespace Authentication
