// Trace form of the numeric structure.
#include "Interfaces/KELDOR/impl/translators/NumericStructPrinter.hpp"

#include "ubx/ostream.hpp"

namespace KELDOR {

// Prints the numeric structure field by field; the char fields pass through unsigned char so that
// 0xFF shows as 255, not as a character or -1.
Ostream& operator<<(Ostream& s, const SQL_NUMERIC_STRUCT& v) {
    s << "SQL_NUMERIC_STRUCT(precision=" << unsigned(static_cast<unsigned char>(v.precision));
    s << ", scale=" << unsigned(static_cast<unsigned char>(v.scale));
    s << ", sign=" << unsigned(static_cast<unsigned char>(v.sign));
    return s << ", val=" << tracehex{v.val, sizeof v.val} << ")";
}

} // namespace KELDOR
