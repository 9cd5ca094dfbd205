// Hash partition routing: the canonical texts of the routing values are
// hashed, the hashes reduced and summed to a partition, and the partition
// looked up in the assignment.
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {

namespace {

// The unbound slot that stands for a parameter index naming no binding.
const Parameter& boundParameter(const ParseInfo::Bindings& input, int index) {
    static const Parameter unbound;
    // The test for less than 1 comes first, so a negative index never reaches the unsigned cast,
    // where it would turn into a huge number. With three bindings, 1 to 3 map to slots 0 to 2,
    // while 0 and 4 give the unbound slot.
    if (index < 1 || static_cast<std::size_t>(index) > input.count || input.parameters == nullptr) return unbound;
    return input.parameters[index - 1];
}

// Shared by normalize and computeVolumeIDByHash, so that both hand computeHash the same
// description of a value.
RoutingValue routingValue(const ParseInfo::PartitionParamInfo& entry, const Parameter& p, bool trimming,
                          KELDOR_Length row, std::size_t bindingtype) {
    return RoutingValue{p, row, bindingtype, entry.attributeType, entry.parameterFunction, entry.parameterTranslator,
                        trimming};
}

} // namespace

bool ParseInfo::PartitionParamInfo::normalize(ubxc::string& dest, const Parameter& p, bool trimming,
                                              KELDOR_Length row, std::size_t bindingtype) const {
    // computeHash requires a place for the hash; only the text in `dest` matters here.
    std::uint32_t unused = 0;
    return computeHash(unused, routingValue(*this, p, trimming, row, bindingtype), dest, RoutingTextMode::TextOnly);
}

int ParseInfo::computeVolumeIDByHash(unsigned& volumeid, const Bindings& input, KELDOR_Length row,
                                     std::size_t bindingtype, ubxc::string& ppbuf, bool& localonly) const {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::computeVolumeIDByHash");
    // Zero means that no volume was found, so it is set before the first return that can fail.
    volumeid = 0;
    const std::uint32_t numparts = static_cast<std::uint32_t>(m_hashpartitionassignment.size());
    // Without partitions the remainder below would divide by zero.
    if (m_partitionparaminfo.size() == 0 || numparts == 0) return call.result(KELDOR_NOT_OK);
    ubxc::basic_ostream<char>* trace = sqlTrace();
    std::uint32_t partindex = 0;
    for (const PartitionParamInfo& entry : m_partitionparaminfo) {
        std::uint32_t hashval = 0;
        const Parameter& p = boundParameter(input, entry.parameterIndex);
        // One value that cannot be hashed ends the attempt, since a sum over only some of the
        // routing values would point to an unrelated partition.
        if (!computeHash(hashval, routingValue(entry, p, m_chopblanks_input, row, bindingtype), ppbuf,
                         RoutingTextMode::Hash, trace))
            return call.result(KELDOR_NOT_OK);
        // Both terms are below numparts, so the sum stays below twice that. With 4 partitions and
        // hashes 7 and 6, the index becomes 3, then 3 + 2 = 5, reduced to 1.
        partindex += hashval % numparts;
        if (partindex >= numparts) partindex %= numparts;
    }
    // The assignment numbers its partitions from 1, so index 1 looks up partition 2.
    const auto found = m_hashpartitionassignment.find(partindex + 1);
    if (found != m_hashpartitionassignment.end()) volumeid = found->second;
    // The flag is only ever raised here; after an ignored further partition part the caller's
    // value stands.
    if (!m_ignoredexcessivepartitioninfo) localonly = true;
    if (ubxc::basic_ostream<char>* s = distributionTrace())
        *s << "VOLUME ID(DECIDED):" << volumeid << ", LOCAL ONLY:" << (localonly ? 1 : 0) << "\n";
    // A partition missing from the assignment and one assigned volume 0 both end as KELDOR_NOT_OK.
    return call.result(volumeid == 0 ? KELDOR_NOT_OK : KELDOR_OK);
}

// With no partition method set, the result is KELDOR_NOT_OK and `volumeid` and `localonly` keep
// the caller's values.
int ParseInfo::computeVolumeID(unsigned& volumeid, const Bindings& input, KELDOR_Length row, std::size_t bindingtype,
                               ubxc::string& ppbuf, bool& localonly) const {
    switch (m_partitionmethod) {
    case Communication::Protocol::PartitionMethod_Hash:
        return computeVolumeIDByHash(volumeid, input, row, bindingtype, ppbuf, localonly);
    case Communication::Protocol::PartitionMethod_Range:
        return computeVolumeIDByRange(volumeid, input, row, bindingtype, ppbuf, localonly);
    default: return KELDOR_NOT_OK;
    }
}

} // namespace KELDOR
