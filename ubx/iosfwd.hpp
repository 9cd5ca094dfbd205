// Forward declarations of the stream classes, their common instantiations
// and the scalar types of stream counts and offsets.
#pragma once

#include <cstdint>

#include "ubx/base/char_traits.hpp"

namespace ubxc {

// Character counts, field widths and precisions.
using streamsize = long;
// Offsets within a stream.
using streamoff = long;

class ios_base;
class allocator;

template <class Char, class Traits = char_traits<Char>>
class basic_ios;
template <class Char, class Traits = char_traits<Char>>
class basic_streambuf;
template <class Char, class Traits = char_traits<Char>>
class basic_ostream;
template <class Char, class Traits = char_traits<Char>>
class basic_istream;
template <class Char, class Traits = char_traits<Char>>
class basic_iostream;
template <class Char, class Traits = char_traits<Char>>
class ostreambuf_iterator;
template <class Char, class Traits = char_traits<Char>>
class istreambuf_iterator;

template <class Char>
class basic_stringbuf;
template <class Char>
class basic_ostringstream;
template <class Char>
class basic_stringstream;

class strstreambuf;
class ostrstream;
class msgarg_stream;

using ios = basic_ios<char>;
using wios = basic_ios<wchar_t>;
using streambuf = basic_streambuf<char>;
using wstreambuf = basic_streambuf<wchar_t>;
using ostream = basic_ostream<char, char_traits<char>>;
using wostream = basic_ostream<wchar_t, char_traits<wchar_t>>;
using istream = basic_istream<char>;
using wistream = basic_istream<wchar_t>;
using iostream = basic_iostream<char>;
using stringbuf = basic_stringbuf<char>;
using ostringstream = basic_ostringstream<char>;
using stringstream = basic_stringstream<char>;

} // namespace ubxc
