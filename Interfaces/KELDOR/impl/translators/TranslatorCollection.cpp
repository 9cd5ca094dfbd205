// The translator collection: appending with an undo on allocation failure,
// and destroying the owned translators.
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"

#include <utility>

#include "ubx/base/new.hpp"

namespace KELDOR::Conversion {

TranslatorCollection::TranslatorCollection(ubxc::allocator& allocator)
    : m_reference(false), m_translators(allocator), m_datatypes(allocator), m_rowsize(0) {}

void TranslatorCollection::add(Translator* translator) {
    addColumnType(translator, static_cast<Communication::Protocol::DataTypeCodeEnum>(translator->datatype));
    m_rowsize += static_cast<std::size_t>(translator->getEstimatedColumnSize());
}

void TranslatorCollection::addColumnType(Translator* translator, Communication::Protocol::DataTypeCodeEnum type) {
    m_translators.push_back(translator);
    try {
        m_datatypes.push_back(type);
    } catch (const ubxc::bad_alloc&) {
        m_translators.pop_back();
        throw;
    }
}

void TranslatorCollection::clear() {
    if (!m_reference) {
        ubxc::allocator& allocator = m_translators.get_allocator();
        for (Translator*& translator : m_translators) {
            if (translator == nullptr) continue;
            translator->~Translator();
            allocator.deallocate(translator);
            translator = nullptr;
        }
    }
    m_datatypes.clear();
    m_translators.clear();
    m_rowsize = 0;
}

void TranslatorCollection::takeOver(TranslatorCollection& given) {
    // The copies are made, on this collection's allocator, before anything
    // changes: running out of memory half-way would leave the translators
    // owned by both collections. The swaps then cannot fail.
    ubxc::vector<Translator*> translators(given.m_translators, m_translators.get_allocator());
    ubxc::vector<Communication::Protocol::DataTypeCodeEnum> datatypes(given.m_datatypes,
                                                                     m_datatypes.get_allocator());
    clear();
    m_translators.swap(translators);
    m_datatypes.swap(datatypes);
    m_rowsize = given.m_rowsize;
    m_reference = given.m_reference;
    given.m_reference = true;
}

void TranslatorCollection::swap(TranslatorCollection& other) noexcept {
    m_translators.swap(other.m_translators);
    m_datatypes.swap(other.m_datatypes);
    std::swap(m_rowsize, other.m_rowsize);
    std::swap(m_reference, other.m_reference);
}

TranslatorCollection::~TranslatorCollection() { clear(); }

} // namespace KELDOR::Conversion
