// Small building blocks of the foundation library: copy switches, the
// integral constant tag and the boolean-test base of the handles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ubxc {

// A class derived from this cannot be copy-constructed.
class non_copyconstructible {
protected:
    non_copyconstructible() = default;
    ~non_copyconstructible() = default;
    non_copyconstructible(const non_copyconstructible&) = delete;
};

// A class derived from this can be neither copy-constructed nor copy-assigned.
class non_copyable : public non_copyconstructible {
protected:
    non_copyable() = default;
    ~non_copyable() = default;
    non_copyable& operator=(const non_copyable&) = delete;
};

template <class T, T v>
struct integral_constant {
    static constexpr T value = v;
    using value_type = T;
    using type = integral_constant;
    constexpr operator value_type() const noexcept { return value; }
};

using true_type = integral_constant<bool, true>;
using false_type = integral_constant<bool, false>;

namespace impl {

// Base of the handles and streams: makes H usable in a condition (true when
// H::is_valid() holds) without giving it a number that could be compared or
// added. The conversion yields a pointer to a member function, never an int.
template <class H>
class boolean_check {
public:
    using bool_type = void (boolean_check::*)() const;
    void prevent_comparison() const {}
    operator bool_type() const {
        return static_cast<const H*>(this)->is_valid() ? &boolean_check::prevent_comparison : nullptr;
    }
    bool operator!() const { return !static_cast<const H*>(this)->is_valid(); }

protected:
    boolean_check() = default;
    ~boolean_check() = default;
};

// Two conditions must not be compared with each other.
template <class H, class K>
bool operator==(const boolean_check<H>&, const boolean_check<K>&) = delete;
template <class H, class K>
bool operator!=(const boolean_check<H>&, const boolean_check<K>&) = delete;

} // namespace impl
} // namespace ubxc
