// Message catalog facets of the classic locale, which has no catalogs.
#pragma once

#include <cstdint>

#include "ubx/locale.hpp"

namespace ubxc {

class messages_base {
public:
    // A catalog identifier; negative when there is no catalog.
    using catalog = int32_t;
};

// The classic facet: open yields -1 for every name, get yields the default
// text, close does nothing. Immutable.
template <class Ch>
class messages : public locale::facet, public messages_base {
public:
    using char_type = Ch;
    using string_type = basic_string<Ch>;

    // a must outlive the facet.
    messages(size_t refs, allocator& a);
    ~messages() override;

    catalog open(const basic_string<char>& name, const locale& loc) const { return do_open(name, loc); }
    void get(string_type& result, catalog c, int set, int msgid, const string_type& dfault) const {
        do_get(result, c, set, msgid, dfault);
    }
    void close(catalog c) const { do_close(c); }

    static inline locale::id id{sizeof(Ch) == 1 ? 7 : 20};

protected:
    virtual catalog do_open(const basic_string<char>& name, const locale& loc) const;
    virtual void do_get(string_type& result, catalog c, int set, int msgid, const string_type& dfault) const;
    virtual void do_close(catalog c) const;

    allocator* const p_ma_;
};

extern template class messages<char>;
extern template class messages<wchar_t>;

} // namespace ubxc
