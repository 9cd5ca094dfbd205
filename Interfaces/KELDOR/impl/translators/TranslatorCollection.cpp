// The translator collection: appending with an undo on allocation failure,
// and destroying the owned translators.
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"

#include "ubx/base/new.hpp"

namespace KELDOR::Conversion {

TranslatorCollection::TranslatorCollection(ubxc::allocator& allocator)
    : m_reference(false), m_translators(allocator), m_datatypes(allocator), m_rowsize(0) {}

void TranslatorCollection::add(Translator* translator) {
    m_translators.push_back(translator);
    const auto estimate = static_cast<std::size_t>(translator->getEstimatedColumnSize());
    m_rowsize += estimate;
    try {
        m_datatypes.push_back(static_cast<Communication::Protocol::DataTypeCodeEnum>(translator->datatype));
    } catch (const ubxc::bad_alloc&) {
        m_translators.pop_back();
        m_rowsize -= estimate;
        throw;
    }
}

TranslatorCollection::~TranslatorCollection() {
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

} // namespace KELDOR::Conversion
