// The ordered translators of one statement's parameters or one result's
// columns, with their type codes and the estimated size of a row.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR::Conversion {

// Filled once while metadata is parsed, then only read. Owns its
// translators (destroyed through their virtual destructor, storage back to
// the allocator) unless m_reference is set.
class TranslatorCollection {
public:
    explicit TranslatorCollection(ubxc::allocator& allocator);
    ~TranslatorCollection();
    TranslatorCollection(const TranslatorCollection&) = delete;
    TranslatorCollection& operator=(const TranslatorCollection&) = delete;

    // Appends a translator (not null). On allocation failure the collection
    // is as before and the translator stays with the caller.
    void add(Translator* translator);

    std::size_t size() const { return m_translators.size(); }
    Translator* operator[](std::size_t i) const { return m_translators[i]; }

    bool m_reference;
    ubxc::vector<Translator*> m_translators;
    ubxc::vector<Communication::Protocol::DataTypeCodeEnum> m_datatypes;
    std::size_t m_rowsize;
};

} // namespace KELDOR::Conversion
