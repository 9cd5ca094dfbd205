// Range partition routing: the canonical text of each routing value is
// compared with the bounds of every range, matching ranges collect votes,
// and the range with the most votes (alone: local only) is chosen.
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

bool isNumericLetter(unsigned char csType) {
    return csType == 'B' || csType == 'F' || csType == 'I' || csType == 'L' || csType == 'M' || csType == 'd';
}

// -1, 0, 1: numbers by length first, other texts lexicographically, both
// over unsigned bytes.
int compareTexts(const ubxc::string& lhs, const ubxc::string& rhs, unsigned char csType) {
    const std::size_t l = lhs.size(), r = rhs.size();
    if (isNumericLetter(csType) && l != r) return l < r ? -1 : 1;
    const int c = std::memcmp(lhs.data(), rhs.data(), l < r ? l : r);
    if (c != 0) return c < 0 ? -1 : 1;
    return l == r ? 0 : (l < r ? -1 : 1);
}

bool compare_gt(const ubxc::string& lhs, const ubxc::string& rhs, unsigned char csType) {
    return compareTexts(lhs, rhs, csType) > 0;
}
bool compare_le(const ubxc::string& lhs, const ubxc::string& rhs, unsigned char csType) {
    return compareTexts(lhs, rhs, csType) <= 0;
}
bool compare_lt(const ubxc::string& lhs, const ubxc::string& rhs, unsigned char csType) {
    return compareTexts(lhs, rhs, csType) < 0;
}

// The number a bound or value text begins with (after blanks and a plus
// sign); 0 when nothing can be read or it is out of range. Integers beyond
// 32 bits (long dates) are read as 64-bit so the comparison never overflows.
// Bounds are texts of the server: "." is their decimal point and they carry
// no grouping, whatever global locale the application has set; the reading
// takes no memory, so a shortage cannot turn a bound into 0.
template <class T>
T readNumber(const ubxc::string& text) {
    const char* first = text.data();
    const char* const last = first + text.size();
    while (first != last && *first != '\0' && std::strchr(" \t\n\v\f\r", *first) != nullptr) ++first;
    if (first != last && *first == '+') ++first;
    T value{};
    const std::from_chars_result read = std::from_chars(first, last, value);
    return read.ec == std::errc() ? value : T{};
}

// True for a number text the length-first order places right: digits
// without a sign and without leading zeros, with at most one point that
// has digits on both sides. Integer texts are kept as the application
// wrote them ("+15", "015", "1-2"), and those compare above bounds they
// are below. The empty text (a negative value) counts as plain.
bool isPlainNumberText(const ubxc::string& text) {
    const char* const t = text.data();
    const std::size_t n = text.size();
    if (n == 0) return true;
    std::size_t i = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == 0 || (t[0] == '0' && i > 1)) return false;
    if (i == n) return true;
    if (t[i] != '.') return false;
    const std::size_t point = i++;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i == n && i > point + 1;
}

std::size_t fractionDigits(const ubxc::string& text) {
    const void* point = std::memchr(text.data(), '.', text.size());
    if (point == nullptr) return 0;
    return text.size() - static_cast<std::size_t>(static_cast<const char*>(point) - text.data()) - 1;
}

// The digits of a plain number text with `scale` fraction digits, point
// and leading zeros left out, into `out`; false for any other text or one
// longer than the buffer.
template <std::size_t N>
bool scaledDigits(const ubxc::string& text, int scale, char (&out)[N], std::size_t& n) {
    if (text.size() == 0 || text.size() >= N || !isPlainNumberText(text) ||
        fractionDigits(text) != static_cast<std::size_t>(scale))
        return false;
    n = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text.data()[i] != '.' && (n != 0 || text.data()[i] != '0')) out[n++] = text.data()[i];
    if (n == 0) out[n++] = '0';
    return true;
}

// lhs > rhs + 10^-scale in exact decimal arithmetic: the texts as whole
// numbers of steps, rhs one step up, compared by length first. False in
// `decided` when a text is no plain number of that scale.
bool exceedsByMoreThanAStep(const ubxc::string& lhs, const ubxc::string& rhs, int scale, bool& decided) {
    char l[96], r[97];
    std::size_t nl = 0, nr = 0;
    decided = scaledDigits(lhs, scale, l, nl) && scaledDigits(rhs, scale, r, nr);
    if (!decided) return false;
    std::size_t k = nr;
    while (k > 0 && r[k - 1] == '9') r[--k] = '0';
    if (k > 0) {
        ++r[k - 1];
    } else {
        std::memmove(r + 1, r, nr++);
        r[0] = '1';
    }
    if (nl != nr) return nl > nr;
    return std::memcmp(l, r, nl) > 0;
}

bool compare_gt_by_more_than_smallest_increment(const ubxc::string& lhs, const ubxc::string& rhs,
                                                unsigned char csType, int scale) {
    if (csType == '@' || csType == 'D' || csType == 'I' || csType == 's') {
        // Nothing exceeds the largest value by a step; the step up from it
        // must not wrap to the smallest.
        const long long l = readNumber<long long>(lhs), r = readNumber<long long>(rhs);
        return r < std::numeric_limits<long long>::max() && l > r + 1;
    }
    if (csType == 'B') {
        // A double keeps 15 to 17 digits: bounds of wider columns are
        // compared in decimal.
        bool decided = false;
        const bool exceeds = exceedsByMoreThanAStep(lhs, rhs, scale, decided);
        if (decided) return exceeds;
        double step = 1;
        for (int k = 0; k < scale; ++k) step *= 0.1;
        return readNumber<double>(lhs) > readNumber<double>(rhs) + step;
    }
    return compare_gt(lhs, rhs, csType);
}

// Votes per range of one routing call.
class VoteCenter {
public:
    explicit VoteCenter(ubxc::allocator& allocator) : m_votes(allocator) {}
    void vote(std::size_t i) {
        const std::uint32_t count = ++m_votes[i];
        if (count > m_topVoteCount) {
            m_top = i;
            m_topVoteCount = count;
            m_tied = false;
        } else if (count == m_topVoteCount) {
            m_tied = true;
        }
    }
    std::size_t top() const { return m_top; }
    bool tied() const { return m_tied; }

private:
    ubxc::map<std::size_t, std::uint32_t> m_votes;
    std::uint32_t m_topVoteCount = 0;
    std::size_t m_top = 0;
    bool m_tied = true;
};

} // namespace

void ParseInfo::summarizeRangeBounds() {
    m_rangebounds = RangeBoundsSummary();
    bool first = true;
    auto note = [&](const ubxc::string& bound) {
        if (bound.size() == 0) return;
        if (bound.data()[0] == '-') m_rangebounds.negative = true;
        const int digits = static_cast<int>(fractionDigits(bound));
        if (first) m_rangebounds.fractionDigits = digits;
        else if (digits != m_rangebounds.fractionDigits) m_rangebounds.fractionDigits = -1;
        first = false;
    };
    for (const RangeSpec& range : m_rangespec) {
        if (range.isRestRange) continue;
        note(range.floor);
        if (range.isMultiValueRange) note(range.ceiling);
    }
}

// Numbers compare by length first, an order that holds only for plain
// non-negative number texts of one scale: "-100" would sort above "5",
// "015" and "+15" above "20", "15.000" above "20" and "12.5" above "100".
// Where it does not hold the range of a value cannot be told, and a guess
// would send the request, marked local-only, to a volume that does not hold
// the row. A negative value has the empty text, below every bound.
bool ParseInfo::rangeOrderPlaces(const ubxc::string& value) const {
    if (m_rangebounds.negative || !isPlainNumberText(value)) return false;
    return value.size() == 0 || static_cast<int>(fractionDigits(value)) == m_rangebounds.fractionDigits;
}

bool ParseInfo::RangeSpec::contains_gt(const ubxc::string& v, unsigned char csType, int scale) const {
    if (v.size() == 0 || isRestRange) return true;
    if (isMultiValueRange) return compare_gt_by_more_than_smallest_increment(ceiling, v, csType, scale);
    return compare_gt(floor, v, csType);
}

bool ParseInfo::RangeSpec::contains_ge(const ubxc::string& v, unsigned char csType) const {
    if (isRestRange) return true;
    if (isMultiValueRange) return compare_gt(ceiling, v, csType);
    return !compare_lt(floor, v, csType);
}

bool ParseInfo::RangeSpec::contains_eq(const ubxc::string& v, unsigned char csType) const {
    if (isRestRange) return true;
    if (isMultiValueRange) return compare_le(floor, v, csType) && compare_lt(v, ceiling, csType);
    return floor.size() == v.size() && std::memcmp(floor.data(), v.data(), v.size()) == 0;
}

bool ParseInfo::RangeSpec::contains_le(const ubxc::string& v, unsigned char csType) const {
    return isRestRange || compare_le(floor, v, csType);
}

bool ParseInfo::RangeSpec::contains_lt(const ubxc::string& v, unsigned char csType) const {
    return isRestRange || compare_lt(floor, v, csType);
}

int ParseInfo::computeVolumeIDByRange(unsigned& volumeid, const Bindings& input, KELDOR_Length row,
                                      std::size_t bindingtype, ubxc::string& ppbuf, bool& localonly) const {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::computeVolumeIDByRange");
    VoteCenter votes(m_allocator);
    volumeid = 0;
    const std::size_t nranges = m_rangespec.size();
    if (m_partitionparaminfo.size() == 0 || nranges == 0) return call.result(KELDOR_NOT_OK);
    ubxc::basic_ostream<char>* trace = distributionTrace();
    const bool lastIsRest = m_rangespec[nranges - 1].isRestRange;
    static const Parameter unbound;
    for (const PartitionParamInfo& entry : m_partitionparaminfo) {
        const bool bound = entry.parameterIndex >= 1 && static_cast<std::size_t>(entry.parameterIndex) <= input.count &&
                           input.parameters != nullptr;
        const Parameter p = bound ? input.parameters[entry.parameterIndex - 1] : unbound;
        const KELDOR_Length* ind = p.getLengthIndicator(row, static_cast<KELDOR_Length>(bindingtype));
        if (ind != nullptr && *ind == KELDOR_IND_NULL) {
            if (lastIsRest) votes.vote(nranges - 1);
            continue;
        }
        if (!entry.normalize(ppbuf, p, m_chopblanks_input, row, bindingtype)) return call.result(KELDOR_NOT_OK);
        if (trace != nullptr) {
            // Every byte that is compared: a raw value may hold zero bytes.
            *trace << "Normalized parameter value for range searching:\"";
            trace->write(ppbuf.data(), static_cast<ubxc::streamsize>(ppbuf.size()));
            *trace << "\"\n";
        }
        if (isNumericLetter(entry.attributeType) && !rangeOrderPlaces(ppbuf)) return call.result(KELDOR_NOT_OK);
        const unsigned char cs = entry.attributeType;
        const std::uint16_t fraction = entry.parameterTranslator != nullptr ? entry.parameterTranslator->fraction : 0;
        const int scale = fraction == Conversion::ValueMetaData::FloatingFraction ? 0 : fraction;
        auto vote = [&](std::size_t j) {
            votes.vote(j);
            if (trace != nullptr) *trace << "Voting range[" << static_cast<unsigned long>(j) << "]\n";
        };
        bool voteAll = false;
        for (std::size_t j = 0; j < nranges; ++j) {
            if (voteAll) {
                vote(j);
                continue;
            }
            const RangeSpec& range = m_rangespec[j];
            bool endScan = false;
            switch (entry.comparisonFunction) {
            case RangeComparisonFunction_GT:
                if (range.contains_gt(ppbuf, cs, scale)) {
                    vote(j);
                    voteAll = true;
                }
                break;
            case RangeComparisonFunction_GE:
                if (range.contains_ge(ppbuf, cs)) {
                    vote(j);
                    voteAll = true;
                }
                break;
            case RangeComparisonFunction_EQ:
                if (range.contains_eq(ppbuf, cs)) {
                    vote(j);
                    endScan = true;
                }
                break;
            case RangeComparisonFunction_NE:
                if (range.contains_lt(ppbuf, cs) || range.contains_gt(ppbuf, cs, scale)) {
                    vote(j);
                    if (range.contains_eq(ppbuf, cs)) voteAll = true;
                } else {
                    voteAll = true;
                }
                break;
            case RangeComparisonFunction_LE:
            case RangeComparisonFunction_LT: {
                const bool holds = entry.comparisonFunction == RangeComparisonFunction_LE
                                       ? range.contains_le(ppbuf, cs)
                                       : range.contains_lt(ppbuf, cs);
                if (holds) {
                    vote(j);
                } else {
                    if (lastIsRest) vote(nranges - 1);
                    endScan = true;
                }
                break;
            }
            default: endScan = true; break;
            }
            if (endScan) break;
        }
    }
    localonly = !votes.tied();
    volumeid = m_rangespec[votes.top()].volumeId;
    if (trace != nullptr)
        *trace << "VOLUME ID(DECIDED):" << volumeid << " containing range[" << static_cast<unsigned long>(votes.top())
               << "], LOCAL ONLY:" << (localonly ? 1 : 0) << "\n";
    return call.result(volumeid == 0 ? KELDOR_NOT_OK : KELDOR_OK);
}

} // namespace KELDOR
