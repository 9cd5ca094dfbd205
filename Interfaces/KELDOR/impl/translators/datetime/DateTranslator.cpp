// The DATE translators: 4-byte values read through the TIMESTAMP readings,
// the date text forms and the date text inputs.
#include "Interfaces/KELDOR/impl/translators/datetime/DateTranslator.hpp"

namespace KELDOR::Conversion {

KELDOR_DEFINE_FOUR_BYTE_DATETIME_TRANSLATORS(DateTranslator, EvalTypeDateTranslator, /*value offset*/ 0,
                                             /*flag byte*/ 1, DateTimeWire::DateFlag, TextForm::Date)

} // namespace KELDOR::Conversion
