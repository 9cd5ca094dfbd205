// The edge values a sweep gives a parameter, chosen by the parameter's
// type: null for a pointer; 0, 1, -1, the smallest and largest values and
// the top bit alone for an integer, and one past the valid value (a sweep's
// buffers leave room for it, so it is the buffer's exact end); the
// extremes, infinity and NaN for a floating-point value. Values equal to
// the valid one or to an earlier edge are dropped.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace keldor::test {

template <class T>
struct Edge {
    std::string name;
    T value;
};

template <class T>
std::vector<Edge<T>> edgesOf(T valid) {
    std::vector<Edge<T>> edges;
    const auto add = [&](const char* name, T value) {
        const auto same = [&](T other) {
            if constexpr (std::is_floating_point_v<T>)
                return std::isnan(value) ? std::isnan(other) : (!std::isnan(other) && other == value);
            else
                return other == value;
        };
        if (same(valid)) return;
        for (const Edge<T>& e : edges)
            if (same(e.value)) return;
        edges.push_back({name, value});
    };
    if constexpr (std::is_pointer_v<T>) {
        add("null", nullptr);
    } else if constexpr (std::is_same_v<T, bool>) {
        add("false", false);
        add("true", true);
    } else if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        add("0", T(0));
        add("1", T(1));
        add("-1", static_cast<T>(-1));
        add("min", std::numeric_limits<T>::min());
        add("max", std::numeric_limits<T>::max());
        add("top bit", static_cast<T>(U(1) << (std::numeric_limits<U>::digits - 1)));
        add("one past", static_cast<T>(static_cast<U>(valid) + 1));
    } else if constexpr (std::is_enum_v<T>) {
        using N = std::underlying_type_t<T>;
        for (const Edge<N>& e : edgesOf<N>(static_cast<N>(valid))) add(e.name.c_str(), static_cast<T>(e.value));
    } else if constexpr (std::is_floating_point_v<T>) {
        add("0", T(0));
        add("-1", T(-1));
        add("max", std::numeric_limits<T>::max());
        add("lowest", std::numeric_limits<T>::lowest());
        add("inf", std::numeric_limits<T>::infinity());
        add("nan", std::numeric_limits<T>::quiet_NaN());
    }
    return edges;
}

// Whether an integer edge lies past the valid value plus one: beyond the
// scene's buffer for a parameter that sizes one.
template <class T>
bool pastTheBuffer(T value, T valid) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (value < T(0)) return false;  // negative sizes are an edge of their own
        return static_cast<std::make_unsigned_t<T>>(value) > static_cast<std::make_unsigned_t<T>>(valid) + 1;
    } else {
        (void)value;
        (void)valid;
        return false;
    }
}

}  // namespace keldor::test
