// A minimal character sink: the target of exception printing, error-code
// output and exception serialisation. The stream library supplies a sink
// over an output stream; tests and callers may write into any buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ubxc::impl {

class text_sink {
public:
    virtual ~text_sink() = default;
    // Writes n characters; returns false (and the sink turns bad) when they
    // could not all be written.
    bool write(const char* s, size_t n) {
        if (bad_) return false;
        if (n == 0) return true;
        if (!write_(s, n)) bad_ = true;
        return !bad_;
    }
    bool put(char c) { return write(&c, 1); }
    // A null text writes nothing and turns the sink bad, as inserting a null
    // text into a stream does.
    bool text(const char* s);
    // Integers are written in decimal. The numbers of errors and their
    // texts are 32-bit: a sink over a stream writes them as it writes an
    // int (unsigned in their own 32 bits in octal and hexadecimal).
    bool number(int v) { return number_field(v, 0); }
    // v right-aligned in a field of at least width characters, filled with
    // blanks (a sink over a stream uses the stream's fill character).
    virtual bool number_field(int v, int width);
    virtual bool unsigned_number(unsigned long v);
    // A line end: line feed, then flush.
    bool endl() {
        bool ok = put('\n');
        flush();
        return ok;
    }
    virtual void flush() {}
    bool good() const { return !bad_; }
    void set_bad() { bad_ = true; }
    void clear() { bad_ = false; }

protected:
    virtual bool write_(const char* s, size_t n) = 0;

private:
    bool bad_ = false;
};

// A byte source: the input of exception deserialisation.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Reads up to n bytes into buffer; returns the number read (fewer at the end).
    virtual size_t read(char* buffer, size_t n) = 0;
};

} // namespace ubxc::impl
