// The classic message catalog facets: no catalogs, every text the default.
#include "ubx/base/locale/messages.hpp"

namespace ubxc {

template <class Ch>
messages<Ch>::messages(size_t, allocator& a) : p_ma_(&a) {}

template <class Ch>
messages<Ch>::~messages() {}

template <class Ch>
messages_base::catalog messages<Ch>::do_open(const basic_string<char>&, const locale&) const {
    return -1;
}

template <class Ch>
void messages<Ch>::do_get(string_type& result, catalog, int, int, const string_type& dfault) const {
    result.assign(dfault);
}

template <class Ch>
void messages<Ch>::do_close(catalog) const {}

template class messages<char>;
template class messages<wchar_t>;

} // namespace ubxc
