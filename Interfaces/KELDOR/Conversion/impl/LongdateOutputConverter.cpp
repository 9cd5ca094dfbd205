// LONGDATE ticks split into an ODBC timestamp with the day-number
// arithmetic, as the column translator splits them.
#include "Interfaces/KELDOR/Conversion/LongdateOutputConverter.hpp"

#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"

namespace KELDOR::Conversion {

namespace {
constexpr std::int64_t TicksPerSecond = 10000000;
constexpr std::int64_t NullValue = std::int64_t(3652061) * 86400 * TicksPerSecond + 1;

// The ODBC timestamp structure as the application lays it out.
struct OdbcTimestamp {
    std::int16_t year;
    std::uint16_t month, day, hour, minute, second;
    std::uint32_t fraction;
};
static_assert(sizeof(OdbcTimestamp) == 16);
} // namespace

bool LongdateOutputConverter<61>::supports(KELDOR_HostType h) { return h == KELDOR_HOSTTYPE_ODBCTIMESTAMP; }

KELDOR_Retcode LongdateOutputConverter<61>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                       const DataConversion::DatabaseValue& value,
                                                                       DataConversion::HostValue& host,
                                                                       const DataConversion::ConversionOptions& options) {
    return convertBareValue(h, value, host, options);
}

KELDOR_Retcode LongdateOutputConverter<61>::convertBareValue(KELDOR_HostType, const DataConversion::DatabaseValue& value,
                                                             DataConversion::HostValue& host,
                                                             const DataConversion::ConversionOptions&) {
    const std::int64_t v = readValue<std::int64_t>(value.data);
    // The empty value would read as one tick before 0001-01-01: it is NULL
    // here as for the column translator.
    if (v == 0 || v == NullValue) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    // Every value the day-number arithmetic reads reads as the column
    // translator reads it, one before 0001-01-01 as an instant of a negative
    // year; only the days it cannot read are no timestamp.
    if (!DayNumber::isReadableInstant(v, TicksPerSecond)) KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
    const DayNumber::Instant at = DayNumber::instantOf(v, TicksPerSecond);
    const DayNumber::CalendarDate& d = at.date;
    const OdbcTimestamp ts{static_cast<std::int16_t>(d.year),   static_cast<std::uint16_t>(d.month),
                           static_cast<std::uint16_t>(d.day),    static_cast<std::uint16_t>(at.hour),
                           static_cast<std::uint16_t>(at.minute), static_cast<std::uint16_t>(at.second),
                           at.fraction};
    *host.indicator = sizeof ts;
    storeValue(host.data, ts);
    return KELDOR_OK;
}

} // namespace KELDOR::Conversion
