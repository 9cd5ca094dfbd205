// A text value that carries its own character encoding.
//
// The string owns one buffer from the allocator given at construction that
// always holds the text followed by the encoding's terminator (2 zero bytes
// for UCS-2 and UTF-16, 4 for UCS-4, 1 otherwise). It converts into caller
// buffers and foundation strings, appends across encodings and compares
// code point by code point. It is not synchronised: even the reading
// operations fill the character-count cache, so a string shared between
// threads must be guarded by its owner. Copies need an allocator.
#pragma once

#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class CodePage;

class EncodedString {
public:
    using Encoding = KELDOR_StringEncodingType::Encoding;

    // No value: ASCII (or the given encoding), no buffer, empty.
    explicit EncodedString(ubxc::allocator& allocator);
    EncodedString(Encoding encoding, ubxc::allocator& allocator);
    // Text ended by the encoding's terminator.
    EncodedString(const char* text, Encoding encoding, ubxc::allocator& allocator);
    // length bytes of text; -3 for text ended by the terminator.
    EncodedString(const char* text, long long length, Encoding encoding, ubxc::allocator& allocator);
    EncodedString(const EncodedString& other, ubxc::allocator& allocator);
    // ASCII text of a foundation string; UCS-4 little-endian of a wide one.
    EncodedString(const ubxc::basic_string<char>& text, ubxc::allocator& allocator);
    EncodedString(const ubxc::basic_string<wchar_t>& text, ubxc::allocator& allocator);
    ~EncodedString();

    EncodedString(const EncodedString&) = delete;
    EncodedString& operator=(const EncodedString&) = delete;

    // Replaces text and encoding; length -3 means terminated text. Throws
    // ubxc::invalid_argument for text above 0x3FFFFFFF bytes or another
    // negative length; the string is then unchanged.
    void set(const char* buffer, long long length, Encoding encoding);
    // The empty text in the given encoding, without value.
    void clear(Encoding encoding);
    // Exchanges text, encoding and buffer with other, which must take its
    // buffer from the same allocator; allocates nothing and never throws.
    void swap(EncodedString& other) noexcept;
    // True on success; a failed conversion leaves the text unchanged.
    bool append(const EncodedString& other);
    bool append(const char* text, Encoding encoding, long long length);
    bool append(const char* text, long long length);
    // Capacity of at least newsize bytes, grown by doubling from 32.
    void expand(long long newsize);
    void shrink(long long length);

    const char* buffer() const;
    long long length() const { return m_length_in_bytes; }
    Encoding encoding() const { return m_encoding_type; }
    bool isEmpty() const { return m_isEmpty; }
    ubxc::allocator& getAllocator() const { return m_allocator; }
    long long capacity() const { return m_bufsize; }
    // True when the text holds a NUL character (a zero code unit of the
    // encoding), which a receiver of terminated texts would take for its end.
    bool containsNul() const;

    // Characters (a CESU-8 surrogate pair is one); 0 for encodings without
    // character support.
    long long strlen() const;
    // Bytes of the text in target without terminator; -4 when not known.
    long long byteLengthInEncoding(Encoding target) const;
    KELDOR_Retcode copy(char* targetbuffer, Encoding& encoding, long long buffersize, long long* bufferlength) const;
    KELDOR_Retcode convert(char* buffer, Encoding target, long long buffersize, long long* bufferlength,
                           CodePage* codepage, bool terminate) const;
    void convert(ubxc::basic_string<char>& target, Encoding targetEncoding) const;

    // Negative, zero or positive. Served for ASCII, UCS-2 and UTF-8; any other
    // encoding throws support::UC::invalid_character_encoding.
    static int compare(const EncodedString& a, const EncodedString& b);
    // The argument's bytes are code points 0-255. Served for ASCII, UCS-2,
    // UTF-8 and CESU-8, else invalid_character_encoding is thrown.
    bool startsWith(const char* prefix) const;
    bool endsWith(const char* suffix) const;
    // ASCII strings only (false for others); A-Z taken as a-z.
    bool endsWithAsciiCaseInsensitive(const char* suffix) const;

    bool operator<(const EncodedString& other) const { return compare(*this, other) < 0; }
    bool operator==(const EncodedString& other) const { return compare(*this, other) == 0; }

private:
    unsigned terminatorWidth() const;
    void measure(const char* buffer, long long length, Encoding encoding, long long& bytes, long long& characters) const;

    ubxc::allocator& m_allocator;
    char* m_buffer;
    long long m_length_in_bytes;
    long long m_bufsize;
    Encoding m_encoding_type;
    mutable long long m_strlen;  // 0: not counted yet
    bool m_isEmpty;
};

// The text as UTF-8.
ubxc::basic_ostream<char, ubxc::char_traits<char>>& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os,
                                                               const EncodedString& s);
} // namespace KELDOR

// The encoding's name ("UTF8", "UCS2 (LE) (native)", "(unknown 7)"). Beside
// the enumeration, so that argument-dependent lookup finds it.
ubxc::basic_ostream<char, ubxc::char_traits<char>>& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os,
                                                               KELDOR_StringEncodingType::Encoding encoding);
