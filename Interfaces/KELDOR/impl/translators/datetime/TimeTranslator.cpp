// The TIME translators: 4-byte values read through the TIMESTAMP readings,
// the time text forms and the time text inputs.
#include "Interfaces/KELDOR/impl/translators/datetime/TimeTranslator.hpp"

namespace KELDOR::Conversion {

KELDOR_DEFINE_FOUR_BYTE_DATETIME_TRANSLATORS(TimeTranslator, EvalTypeTimeTranslator, /*value offset*/ 4,
                                             /*flag byte*/ 0, DateTimeWire::TimeFlag, TextForm::Time)

} // namespace KELDOR::Conversion
