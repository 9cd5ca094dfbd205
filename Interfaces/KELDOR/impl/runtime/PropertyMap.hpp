// A map of text properties (key to value), as connect and trace options are
// passed between the application and the runtime. Keys are compared as they
// are; callers upper-case them. Not synchronised.
#pragma once

#include <cstddef>

#include "ubx/ext/map.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class PropertyMap {
public:
    using Map = ubxc::map<ubxc::string, ubxc::string>;

    explicit PropertyMap(ubxc::allocator& allocator) : m_map(allocator) {}
    PropertyMap(const PropertyMap&) = delete;
    PropertyMap& operator=(const PropertyMap&) = delete;

    // The value of key, or null when the key is absent.
    const char* getProperty(const char* key) const {
        auto it = m_map.find(ubxc::string(key, m_map.get_allocator()));
        return it == m_map.end() ? nullptr : it->second.c_str();
    }
    // Sets (or replaces) the value of key.
    void setProperty(const char* key, const char* value) {
        ubxc::string k(key, m_map.get_allocator());
        auto it = m_map.find(k);
        if (it != m_map.end()) {
            it->second.assign(value);
            return;
        }
        m_map.insert(k, ubxc::string(value, m_map.get_allocator()));
    }
    void erase(const char* key) { m_map.erase(ubxc::string(key, m_map.get_allocator())); }
    void clear() { m_map.clear(); }
    std::size_t size() const { return m_map.size(); }
    Map::const_iterator begin() const { return m_map.begin(); }
    Map::const_iterator end() const { return m_map.end(); }

private:
    Map m_map;
};

} // namespace KELDOR
