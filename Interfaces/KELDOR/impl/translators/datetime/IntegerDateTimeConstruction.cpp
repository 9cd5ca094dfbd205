// Construction and read-data tracing of the integer date and time translators.
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"

namespace KELDOR::Conversion {

namespace TC = Communication::Protocol;

using DateTimeSupport::acceptDecimalsOf;

// Read once, in the constructors, and kept in the translator's m_quibtimeformat. A later change of
// the connection setting does not reach a translator that already exists, so it has to be built
// again. An item without a connection gets the ISO forms.
bool integerQuibTimeFormatOf(const ConnectionItem& citem) {
    const Connection* c = citem.getConnection();
    return c != nullptr && c->isQuibTimeFormat() && !c->isQuibTimeDisabled();
}

// The variable argument is pasted directly behind Base(...). With an empty first part it expands
// to ", m_x(...), m_y(...)", which continues the initialiser list; with nothing at all the list
// ends after the base. The trace call stands in the body, so it begins after the base constructor
// and its own trace call have finished.
#define KELDOR_DATETIME_CONSTRUCTORS(Class, Base, ...)                                                               \
    Class::Class(unsigned index, const TC::ResultSetMetaData& metadata, ConnectionItem& citem)                        \
        : Base(index, metadata, citem) __VA_ARGS__ {                                                                         \
        TranslatorCall call(citem, #Class "::" #Class "(ResultSetMetaData)");                                        \
    }                                                                                                                 \
    Class::Class(unsigned index, unsigned outputindex, const TC::ParameterMetaData& metadata, ConnectionItem& citem)  \
        : Base(index, outputindex, metadata, citem) __VA_ARGS__ {                                                            \
        TranslatorCall call(citem, #Class "::" #Class "(ParameterMetaData)");                                        \
    }                                                                                                                 \
    Class::~Class() = default;

// The member initialisers follow the base, after an empty argument.
KELDOR_DATETIME_CONSTRUCTORS(LongdateTranslator, Translator, , m_quibtimeformat(integerQuibTimeFormatOf(citem)),
                             m_acceptdecimals(acceptDecimalsOf(citem)))
KELDOR_DATETIME_CONSTRUCTORS(SeconddateTranslator, LongdateTranslator, )
KELDOR_DATETIME_CONSTRUCTORS(IntegerDateTimeTranslator, Translator, )
KELDOR_DATETIME_CONSTRUCTORS(DaydateTranslator, IntegerDateTimeTranslator,
                             , m_quibtimeformat(integerQuibTimeFormatOf(citem)))
KELDOR_DATETIME_CONSTRUCTORS(SecondtimeTranslator, IntegerDateTimeTranslator,
                             , m_quibtimeformat(integerQuibTimeFormatOf(citem)))

void LongdateTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    // SeconddateTranslator inherits this method, so SECONDDATE reads are traced under the LONGDATE
    // name as well.
    TranslatorCall call(citem, "LongdateTranslator::traceReadData");
    // Eight bytes is the width of both types that come through here.
    NumericSupport::traceSourceData(citem, readdata, 8);
}

void IntegerDateTimeTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    // Shared by DaydateTranslator and SecondtimeTranslator, which do not override it.
    TranslatorCall call(citem, "IntegerDateTimeTranslator::traceReadData");
    // Both derived types hold a 4-byte count; a longer length would trace bytes beyond the field.
    NumericSupport::traceSourceData(citem, readdata, 4);
}

} // namespace KELDOR::Conversion
