// Reading the partition information part into the routing model of the
// parse information, and the scale fix of decimal range bounds.
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Turns the partition information part into the volumes, hash assignments, ranges and routing
// parameters that ParseInfo keeps. setPartitionInformation clears the old data and hands the part
// to readPartitionInformation, which branches on the method. Ranges are read before the routing
// parameters, because readRoutingParameters rescales their bounds, and the bounds are summarized
// after that. The statement's parameters must have been added earlier, since routing entries are
// checked against their count and linked to their translators.
constexpr unsigned NullValueLength = 0xFFFFFFFFu;

} // namespace

// Cuts or pads the digits after the point and never rounds: at scale 2, "1.239" becomes "1.23" and
// "10.5" becomes "10.50".
void ensureScale(ubxc::string& value, int scale) {
    if (value.size() == 0) return;  // no number to scale
    bool afterPoint = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (afterPoint) {
            if (scale > 0) {
                --scale;
            } else {
                value.resize(i);
                return;
            }
        } else if (value.data()[i] == '.') {
            afterPoint = true;
        }
    }
    // A bound without a point gets one before its zeros ("10" -> "10.00"),
    // matching the canonical text of bound values.
    if (!afterPoint && scale > 0) value.push_back('.');
    // The loop has counted scale down for each digit found, so it now holds the number of zeros
    // still missing.
    if (scale > 0) value.resize(value.size() + static_cast<std::size_t>(scale), '0');
}

void ParseInfo::setPartitionInformation(PartitionInformationPart& part, bool isfirsttime) {
    // A later part changes none of the stored routing data; only the flag and the trace show that
    // it came.
    if (!isfirsttime) {
        m_ignoredexcessivepartitioninfo = true;
        if (ubxc::basic_ostream<char>* s = sqlTrace()) *s << "IGNORING EXCESSIVE PARTITIONING INFORMATION\n";
        return;
    }
    clearLocation();
    // Tested after the clearing, so a part too short to read leaves no older routing data behind.
    if (part.isEmpty() || part.getBufferLength() < 16) return;
    try {
        readPartitionInformation(part);
    } catch (...) {
        // Half of the routing data would route rows by some of their
        // routing values, or over some of the ranges: none is kept.
        clearLocation();
        throw;
    }
}

void ParseInfo::readPartitionInformation(PartitionInformationPart& part) {
    m_partitionmethod = static_cast<PartitionMethodEnum>(part.getPartitionMethod());
    const bool listsPartitions =
        m_partitionmethod == PartitionMethod_RoundRobin || m_partitionmethod == PartitionMethod_Hash;
    if (listsPartitions && !part.holdsPartitions()) return invalidPartitionInformation();
    switch (m_partitionmethod) {
    case PartitionMethod_RoundRobin:
        for (unsigned i = 0, n = part.getNumPartitions(); i < n; ++i)
            m_location.insert(static_cast<VolumeID>(part.getPartition(i).volumeid));
        if (ubxc::basic_ostream<char>* s = sqlTrace()) *s << "ROUNDROBIN PARTITIONING\n";
        return;
    case PartitionMethod_Hash:
        for (unsigned i = 0, n = part.getNumPartitions(); i < n; ++i) {
            const PartitionAssignmentInfo entry = part.getPartition(i);
            if (entry.volumeid == 0) return invalidPartitionInformation();
            // The first entry for a partition number wins. With 0 on volume 2 and then 0 on volume
            // 3, partition 0 stays on 2, while both volumes enter m_location.
            if (m_hashpartitionassignment.count(static_cast<std::uint32_t>(entry.partitionNumber)) == 0)
                m_hashpartitionassignment.insert(static_cast<std::uint32_t>(entry.partitionNumber),
                                                 static_cast<std::uint32_t>(entry.volumeid));
            m_location.insert(static_cast<VolumeID>(entry.volumeid));
        }
        if (ubxc::basic_ostream<char>* s = sqlTrace()) *s << "HASH PARTITIONING\n";
        readRoutingParameters(part);
        return;
    case PartitionMethod_Range:
        if (!readRanges(part)) return invalidPartitionInformation();
        if (ubxc::basic_ostream<char>* s = sqlTrace()) *s << "RANGE PARTITIONING\n";
        readRoutingParameters(part);
        summarizeRangeBounds();
        return;
    default:
        // Nothing has been stored yet at this point, so resetting the method is enough.
        m_partitionmethod = PartitionMethod_None;
        return;
    }
}

// False for an entry of volume 0, one that runs past the part, or a NULL
// single value or ceiling: none of these can route.
bool ParseInfo::readRanges(PartitionInformationPart& part) {
    for (unsigned j = 0, n = part.getNumRanges(); j < n; ++j) {
        const PartitionRangeInfo entry = part.getNextPartitionRangeInfo();
        if (entry.isEmpty() || entry.volumeid() == 0) return false;
        RangeSpec range(m_allocator);
        range.volumeId = static_cast<VolumeID>(entry.volumeid());
        range.isMultiValueRange = entry.multiValueRange() == 1;
        unsigned lowerLength = 0;
        unsigned upperLength = 0;
        const unsigned char* lower = entry.lowerValue(lowerLength);
        const unsigned char* upper = entry.upperValue(upperLength);
        // NULL is tested before any assign, which would take the marker for a byte count. A
        // multi-value range without a floor is the rest range, and both its bounds stay empty.
        if (range.isMultiValueRange && lowerLength == NullValueLength) {
            range.isRestRange = true;
        } else {
            // A single-value range keeps its value in floor and leaves ceiling empty; its upper
            // value is never looked at.
            if (lowerLength == NullValueLength) return false;
            if (lower != nullptr) range.floor.assign(reinterpret_cast<const char*>(lower), lowerLength);
            if (range.isMultiValueRange) {
                if (upperLength == NullValueLength) return false;
                if (upper != nullptr) range.ceiling.assign(reinterpret_cast<const char*>(upper), upperLength);
            }
        }
        m_rangespec.push_back(range);
        m_location.insert(range.volumeId);
    }
    return true;
}

bool ParseInfo::readRoutingParameters(PartitionInformationPart& part) {
    for (unsigned i = 0, n = part.getNumParameters(); i < n; ++i) {
        const PartitionParameterInfo entry = part.getParameter(i);
        // Indexes count from 1. One bad index drops all routing data, since routing by the
        // remaining parameters alone would be wrong.
        if (entry.parameterIndex < 1 || static_cast<std::uint32_t>(entry.parameterIndex) > getParameterCount()) {
            if (ubxc::basic_ostream<char>* s = sqlTrace())
                *s << "*** INVALID PARAMETER INDEX FOUND: " << entry.parameterIndex << "\n";
            clearLocation();
            return false;
        }
        PartitionParamInfo info;
        // Copies the fields read from the part into the base of info; the translator pointer is
        // added separately.
        static_cast<PartitionParameterInfo&>(info) = entry;
        info.parameterTranslator = getParameterTranslator(static_cast<std::uint32_t>(entry.parameterIndex));
        m_partitionparaminfo.push_back(info);
        // Range bounds of a fixed-point column carry the column's scale, as
        // the canonical texts of bound values do.
        if (i == 0 && m_partitionmethod == PartitionMethod_Range && entry.attributeType == 'B') {
            const std::uint16_t fraction = info.parameterTranslator->fraction;
            // FloatingFraction is a marker and not a digit count, so it must not reach ensureScale
            // as a scale.
            const int scale = fraction == Conversion::ValueMetaData::FloatingFraction ? 0 : fraction;
            for (RangeSpec& range : m_rangespec) {
                if (range.isRestRange) continue;
                ensureScale(range.floor, scale);
                if (range.isMultiValueRange) ensureScale(range.ceiling, scale);
            }
        }
    }
    return true;
}

// Common end of the refusals in readPartitionInformation; clearing also removes the volumes and
// ranges stored before the bad entry was met.
void ParseInfo::invalidPartitionInformation() {
    if (ubxc::basic_ostream<char>* s = sqlTrace()) *s << "*** INVALID VOLUME ID 0 FOUND\n";
    clearLocation();
}

} // namespace KELDOR
