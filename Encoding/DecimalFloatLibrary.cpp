// Adapter over the decimal floating-point library's by-value interface (its
// default configuration: arguments by value, rounding mode and status word
// passed with each call). The library is linked statically and its names
// stay inside the client library.
#include "Encoding/DecimalFloatLibrary.hpp"

#include <bid_conf.h>
#include <bid_functions.h>

namespace KELDOR::DecimalFloatLibrary {
namespace {

// Passes decimal values between the client's two-word form and the library's own types, so that
// callers need none of the library's headers. Conversions that can round use this one mode,
// nearest with ties to even, and merge the library's status bits into the caller's flags.
constexpr _IDEC_round ROUND_HALF_EVEN = 0;

// The library's index macros pick the array slot for each half, as its word order depends on the
// platform's byte order.
BID_UINT128 toLibrary(Words128 value) {
    BID_UINT128 result;
    result.w[BID_LOW_128W] = value.lo;
    result.w[BID_HIGH_128W] = value.hi;
    return result;
}

Words128 fromLibrary(const BID_UINT128& value) { return Words128{value.w[BID_LOW_128W], value.w[BID_HIGH_128W]}; }

} // namespace

// Widening to decimal128 is exact, so the status is dropped.
Words128 bid64ToBid128(std::uint64_t value) {
    _IDEC_flags ignored = 0;
    return fromLibrary(__bid64_to_bid128(value, &ignored));
}

std::uint64_t bid128ToBid64(Words128 value, unsigned int& flags) {
    _IDEC_flags status = 0;
    const BID_UINT64 result = __bid128_to_bid64(toLibrary(value), ROUND_HALF_EVEN, &status);
    // Bits are added, not assigned: callers start from zero and can collect the status of several
    // calls, as the float constructor of Decimal does.
    flags |= status;
    return result;
}

std::uint64_t bidToDpd64(std::uint64_t value) { return __bid_to_dpd64(value); }

std::uint64_t dpdToBid64(std::uint64_t value) { return __bid_dpd_to_bid64(value); }

Words128 bidToDpd128(Words128 value) { return fromLibrary(__bid_to_dpd128(toLibrary(value))); }

Words128 dpdToBid128(Words128 value) { return fromLibrary(__bid_dpd_to_bid128(toLibrary(value))); }

Words128 binary32ToBid128(float value, unsigned int& flags) {
    _IDEC_flags status = 0;
    const BID_UINT128 result = __binary32_to_bid128(value, ROUND_HALF_EVEN, &status);
    flags |= status;
    return fromLibrary(result);
}

Words128 binary64ToBid128(double value, unsigned int& flags) {
    _IDEC_flags status = 0;
    const BID_UINT128 result = __binary64_to_bid128(value, ROUND_HALF_EVEN, &status);
    flags |= status;
    return fromLibrary(result);
}

// Gives value the exponent of quantum, rounding if digits fall away. A result needing more than 34
// digits comes back as NaN with the invalid flag.
Words128 quantize128(Words128 value, Words128 quantum, unsigned int& flags) {
    _IDEC_flags status = 0;
    const BID_UINT128 result = __bid128_quantize(toLibrary(value), toLibrary(quantum), ROUND_HALF_EVEN, &status);
    flags |= status;
    return fromLibrary(result);
}

} // namespace KELDOR::DecimalFloatLibrary
