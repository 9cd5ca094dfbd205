// The translators' view of their connection's settings. Until the
// connection carries its connect properties these are the properties'
// defaults: no spatial types, empty date-time values read as NULL.
#include "Interfaces/KELDOR/impl/TranslatorSettings.hpp"

namespace KELDOR::Conversion {

bool spatialSupportOf(const ConnectionItem&) { return false; }
bool emptyTimestampIsNullOf(const ConnectionItem&) { return true; }

} // namespace KELDOR::Conversion
