// The SQL trace forms of a parse information: parameter and column lists,
// and the partitioning (hash assignment, ranges) or the location set.
#include <cstdio>

#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "ubx/sstream.hpp"

namespace KELDOR {

namespace {

// Left-aligned text padded with blanks to `width`.
void padded(ubxc::basic_ostream<char>& s, const char* text, std::size_t width) {
    // Pads but does not cut: a text longer than `width` is written whole and moves the rest of its
    // line to the right. For example, "123456" at width 5 yields six characters and no blank.
    std::size_t n = 0;
    for (; text[n] != 0; ++n) s << text[n];
    for (; n < width; ++n) s << ' ';
}

// Callers cast to exactly unsigned long long or long long. An unsigned long or 32-bit argument
// converts equally well to both number overloads, so the call would be ambiguous without the cast.
void padded(ubxc::basic_ostream<char>& s, unsigned long long number, std::size_t width) {
    // The longest value has 20 digits and the terminator makes 21, so snprintf does not truncate
    // here.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", number);
    padded(s, text, width);
}

void padded(ubxc::basic_ostream<char>& s, long long number, std::size_t width) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", number);
    padded(s, text, width);
}

// Index, wire type name, length and precision of one translator.
void translatorFields(ubxc::basic_ostream<char>& s, std::size_t index, const Conversion::Translator& t) {
    // The widths 5, 15, 6 and 5, with one blank between fields, line up with the INDEX, TYPE,
    // LENGTH and PREC headings written by both callers. Change the headings and these widths
    // together.
    padded(s, static_cast<unsigned long long>(index), 5);
    s << ' ';
    // The name comes from a table (or is formed in a local buffer): no
    // memory is needed for it, so the field is never left blank.
    char name[16];
    padded(s, typecode_tostr(static_cast<unsigned char>(t.datatype), name), 15);
    s << ' ';
    padded(s, static_cast<long long>(t.length), 6);
    s << ' ';
    // FloatingFraction is a marker, not a digit count, so it is shown as 0. Range routing maps it
    // to scale 0 in the same way.
    const unsigned precision = t.fraction == Conversion::ValueMetaData::FloatingFraction ? 0 : t.fraction;
    padded(s, static_cast<unsigned long long>(precision), 5);
}

} // namespace

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltraceparameter& v) {
    const auto n = static_cast<std::uint32_t>(v.info->m_parameters.size());
    // Without parameters nothing is written, not even the heading.
    if (n == 0) return s;
    s << "PARAMETERS:\n" << "INDEX TYPE            LENGTH PREC  I/O NULLABLE\n";
    // Parameter numbers start at 1, so the loop includes n.
    for (std::uint32_t i = 1; i <= n; ++i) {
        const Conversion::Translator& t = *v.info->getParameterTranslatorDirectly(i);
        translatorFields(s, i, t);
        s << ' ';
        // Each label is three characters wide, and a mode outside the three known ones shows as
        // asterisks.
        switch (t.mode()) {
        case Communication::Protocol::ParameterMode_input: s << "IN "; break;
        case Communication::Protocol::ParameterMode_inoutput: s << "I/O"; break;
        case Communication::Protocol::ParameterMode_output: s << "OUT"; break;
        default: s << "***"; break;
        }
        s << "\n";
    }
    return s;
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltracecolumn& v) {
    const std::size_t n = v.columns->getColumnCount();
    if (n == 0) return s;
    s << "COLUMNS:\n" << "INDEX TYPE            LENGTH PREC\n";
    for (std::size_t i = 1; i <= n; ++i) {
        translatorFields(s, i, *v.columns->getColumnTranslator(i));
        s << " \n";
    }
    return s;
}

// The partition method decides first: the location list appears only when the method is neither
// hash nor range, and only if it is not empty.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const sqltracelocation& v) {
    const ParseInfo& info = *v.info;
    if (info.m_partitionmethod == Communication::Protocol::PartitionMethod_Hash) {
        s << "HASH PARTITIONING\n" << "PARTITION ASSIGNMENT:\n" << "INDEX     VOLUME ID \n" << "--------------------\n";
        for (const auto& entry : info.m_hashpartitionassignment) {
            padded(s, static_cast<unsigned long long>(entry.first), 10);
            padded(s, static_cast<unsigned long long>(entry.second), 10);
            s << "\n";
        }
    } else if (info.m_partitionmethod == Communication::Protocol::PartitionMethod_Range) {
        s << "RANGE PARTITIONING\n" << "INDEX    VOLUME ID    RANGE\n" << "------------------------------------------------\n";
        // Counts from 0 in m_rangespec order, so a row's index matches the number in the "Voting
        // range[...]" trace lines of computeVolumeIDByRange.
        std::size_t count = 0;
        for (const ParseInfo::RangeSpec& range : info.m_rangespec) {
            padded(s, static_cast<unsigned long long>(count++), 9);
            padded(s, static_cast<unsigned long long>(range.volumeId), 13);
            // The rest range is tested first because it has no bounds to show. The brackets follow
            // contains_eq: "[10, 20)" includes 10 but not 20, and "{10}" matches 10 alone.
            if (range.isRestRange)
                s << "REST";
            else if (range.isMultiValueRange)
                s << "[" << range.floor.c_str() << ", " << range.ceiling.c_str() << ")";
            else
                s << "{" << range.floor.c_str() << "}";
            s << "\n";
        }
    } else if (info.getLocationCount() != 0) {
        s << "LOCATION: [";
        bool first = true;
        for (VolumeID id : info.getLocations()) {
            if (!first) s << ", ";
            s << static_cast<unsigned long>(id);
            first = false;
        }
        s << "]\n";
    }
    // Stands outside the method branches, so partitioning parameters are listed after any of them,
    // or alone.
    if (info.hasPartitioningParameter()) {
        s << "PARTITION PARAMETER INFORMATION:\n";
        for (const ParseInfo::PartitionParamInfo& p : info.m_partitionparaminfo)
            s << static_cast<const Communication::Protocol::PartitionParameterInfo&>(p) << "\n";
    }
    return s;
}

} // namespace KELDOR
