// The classic and the named collation facets.
#include "ubx/base/locale/collate.hpp"

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc {

namespace {

// Elements as the classic facet compares and hashes them: bytes unsigned,
// wide characters signed 32-bit.
int64_t valueOf(char c) { return static_cast<unsigned char>(c); }
int64_t valueOf(wchar_t c) { return static_cast<int32_t>(c); }

int transformFailure() { return 4; }

// These overloads let the collate_byname template reach the narrow or the wide C-level call
// through one name, picked by the character type. Lengths are passed explicitly, so the ranges
// need no terminator.
size_t countedTransform(UbxLocale_collate* h, char* to, size_t size, const char* from, size_t n) {
    return UbxLocale_strxfrm(h, to, size, from, n);
}
size_t countedTransform(UbxLocale_collate* h, wchar_t* to, size_t size, const wchar_t* from, size_t n) {
    return UbxWLocale_strxfrm(h, to, size, from, n);
}
int countedCompare(UbxLocale_collate* h, const char* s1, size_t n1, const char* s2, size_t n2) {
    return UbxLocale_strcmp(h, s1, n1, s2, n2);
}
int countedCompare(UbxLocale_collate* h, const wchar_t* s1, size_t n1, const wchar_t* s2, size_t n2) {
    return UbxWLocale_strcmp(h, s1, n1, s2, n2);
}

} // namespace

template <class Char>
collate<Char>::collate(size_t) {}

template <class Char>
collate<Char>::~collate() {}

template <class Char>
int32_t collate<Char>::do_compare(const Char* low1, const Char* high1, const Char* low2, const Char* high2) const {
    // The first differing pair decides. If the loop runs out of one range, the longer range is the
    // greater: "ab" against "abc" matches twice, then only the second has characters left, which
    // gives -1.
    for (; low1 != high1 && low2 != high2; ++low1, ++low2) {
        const int64_t a = valueOf(*low1);
        const int64_t b = valueOf(*low2);
        if (a != b) return a < b ? -1 : 1;
    }
    if (low1 != high1) return 1;
    if (low2 != high2) return -1;
    return 0;
}

template <class Char>
void collate<Char>::do_transform(string_type& result, const Char* low, const Char* high) const {
    result.assign(low, high);
}

template <class Char>
int64_t collate<Char>::do_hash(const Char* low, const Char* high) const {
    // The sum is kept unsigned so that overflow on long input wraps instead of being undefined;
    // the cast back to signed comes last. An empty range hashes to 0.
    uint64_t h = 0;
    for (; low != high; ++low) h = h * 5 + static_cast<uint64_t>(valueOf(*low));
    return static_cast<int64_t>(h);
}

template <class Char>
collate_byname<Char>::collate_byname(const char* name, size_t refs, allocator& a)
    : collate<Char>(refs), p_ma_(&a), collate_(nullptr) {
    // The name is checked before anything is acquired, so this throw leaves nothing to release.
    if (name == nullptr) locale::throwOnNullName(__FILE__, __LINE__);
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    // A null result signals failure, with the reason in error. The destructor doesn't run when the
    // constructor throws, which is fine here because no category is held at that point.
    collate_ = impl::acquireCollate(name, buffer, nullptr, &error);
    if (collate_ == nullptr) locale::throwOnCreationFailure(__FILE__, __LINE__, error, name, "collate");
}

// Takes over the handle: the destructor releases it just as it does one acquired by name.
template <class Char>
collate_byname<Char>::collate_byname(UbxLocale_collate* handle, allocator& a)
    : collate<Char>(0), p_ma_(&a), collate_(handle) {}

template <class Char>
collate_byname<Char>::~collate_byname() {
    impl::releaseCollate(collate_);
}

template <class Char>
int32_t collate_byname<Char>::do_compare(const Char* low1, const Char* high1, const Char* low2,
                                         const Char* high2) const {
    return countedCompare(collate_, low1, static_cast<size_t>(high1 - low1), low2,
                          static_cast<size_t>(high2 - low2));
}

template <class Char>
void collate_byname<Char>::do_transform(string_type& result, const Char* low, const Char* high) const {
    // An empty range yields an empty key without asking the C library, and replaces whatever
    // result held before.
    if (low == high) {
        result.assign(low, size_t(0));
        return;
    }
    const size_t n = static_cast<size_t>(high - low);
    // The first call passes no buffer and size 0 and only measures the key. The value ~0 is the
    // failure mark, and it has to be caught before 1 is added, since the sum would wrap to 0.
    const size_t measured = countedTransform(collate_, nullptr, 0, low, n);
    if (measured == ~size_t(0)) locale::throwOnCreationFailure(__FILE__, __LINE__, transformFailure(), "", "collate");
    // One element more than the measured length leaves room for the terminator that the second
    // call writes.
    string_type key(measured + 1, Char(), *p_ma_);
    if (countedTransform(collate_, &key[0], measured + 1, low, n) == ~size_t(0))
        locale::throwOnCreationFailure(__FILE__, __LINE__, transformFailure(), "", "collate");
    // Drops the terminator's element, so the size of the key is the measured length. The result is
    // assigned only after both calls have succeeded, so a failed transform leaves it as it was.
    key.resize(measured);
    result.assign(key);
}

// The member templates are defined in this source file, so other translation units rely on these
// instantiations to link.
template class collate<char>;
template class collate<wchar_t>;
template class collate_byname<char>;
template class collate_byname<wchar_t>;

} // namespace ubxc
