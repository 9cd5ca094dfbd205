// The char and wchar_t instances of the input and input-output streams.
#include "ubx/istream.hpp"

namespace ubxc {

template class basic_istream<char>;
template class basic_istream<wchar_t>;
template class basic_iostream<char>;
template class basic_iostream<wchar_t>;

} // namespace ubxc
