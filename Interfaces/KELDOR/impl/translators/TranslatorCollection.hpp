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

    // The translators are borrowed from another collection: they are not
    // destroyed with this one.
    bool isReference() const { return m_reference; }
    void setReference(bool reference) { m_reference = reference; }
    const ubxc::vector<Translator*>& translators() const { return m_translators; }
    // The wire type code of each column or parameter, in order.
    const ubxc::vector<Communication::Protocol::DataTypeCodeEnum>& dataTypes() const { return m_datatypes; }
    // The estimated bytes of one row: the sum of the column estimates.
    std::size_t rowSize() const { return m_rowsize; }
    void setRowSize(std::size_t rowsize) { m_rowsize = rowsize; }
    // Appends a column of type `type` read through `translator`, which may
    // be null (no conversion) and is not counted in the row size.
    void addColumnType(Translator* translator, Communication::Protocol::DataTypeCodeEnum type);
    // Destroys the owned translators and empties the collection; the
    // reference flag stays.
    void clear();
    // Takes the translators of `given` over: this one's are cleared, then it
    // holds given's entries and owns them when given did; given becomes a
    // reference to them.
    void takeOver(TranslatorCollection& given);
    // Trades translators, types, row size and ownership with `other`, which
    // must use the same allocator; cannot fail.
    void swap(TranslatorCollection& other) noexcept;

private:
    bool m_reference;
    ubxc::vector<Translator*> m_translators;
    ubxc::vector<Communication::Protocol::DataTypeCodeEnum> m_datatypes;
    std::size_t m_rowsize;
};

} // namespace KELDOR::Conversion
