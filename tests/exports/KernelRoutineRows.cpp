// Rows of the kernel's exported routines: the MD5, SHA-1 and CRC-32 digests
// (peers: OpenSSL's digests and the CRC-32 written out from its
// definition), the clocks (their documented rules), the local-time routines
// (peer: the C library's localtime_r and ctime_r, which they equal outside a
// daylight-saving switch) and the print helpers, whose dumps must never
// show a masked secret nor change the caller's area.
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "crt/flat/contloct.h"
#include "crt/krn/dptrc/dptrc.h"
#include "crt/krn/ha/haxx.h"
#include "crt/krn/perf/pfclock.h"
#include "crt/krn/thr/qevthr.h"
#include "tests/exports/Contracts.hpp"
#include "tests/exports/RoutineRows.hpp"

namespace keldor::exports {

namespace {

using namespace contract;
constexpr const char* kOutParameters = "an out-parameter of the clock module, which the caller always passes";
// As a uint32_t, -1 is 4294967295 microseconds, about 71.6 minutes of spinning.
constexpr const char* kBusyWait =
    "delay_usec busy-waits the given microseconds: the largest values would spin for over an hour";
constexpr const char* kTimeBuffer = "ctime_r's buffer of at least 26 characters is the caller's to provide";

// A digest by OpenSSL, or of nothing for a null input.
std::string digestOf(const char* algorithm, const void* data, std::size_t length) {
    // Returns the raw digest bytes, 16 for MD5 and 20 for SHA1, so the result compares directly
    // with bytesOf. Null data is hashed as zero bytes whatever length says, which is what the
    // update rows expect of a null input; the address of nothing only gives OpenSSL a valid
    // pointer to go with length 0.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const unsigned char nothing = 0;
    EVP_Digest(data != nullptr ? data : &nothing, data != nullptr ? length : 0, out, &size,
               EVP_get_digestbyname(algorithm), nullptr);
    return std::string(reinterpret_cast<char*>(out), size);
}

std::string bytesOf(const void* p, std::size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// CRC-32 of IEEE 802.3, reflected, bit by bit.
uint32_t crc32Of(const void* data, std::size_t length) {
    // The register starts at all ones and is complemented at the end, so an empty or null input
    // gives 0. The nine characters 123456789 give 0xCBF43926, the usual check value of this CRC.
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; p != nullptr && i < length; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied only for a set bit, without a branch. A register of 1 becomes 0 ^ 0xEDB88320,
        // a register of 2 becomes 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

template <class F>
F* routine(const char* name) {
    // The function type comes from the header's declaration and the address from the name. The
    // compiler does not compare the two, so each call has to spell the same routine in both
    // places.
    return exported<F>(name);
}

haMD5_CTX* md5Context(Scene& s, const char* fed) {
    // Leaves the context just initialised when fed is null, otherwise with the text already hashed
    // into it. The length comes from strlen, so fed must end in a zero byte and cannot contain
    // one. The context belongs to the scene and must not be freed by the row.
    auto* context = s.filled<haMD5_CTX>(1);
    routine<decltype(haMD5Init)>("haMD5Init")(context);
    if (fed != nullptr)
        routine<decltype(haMD5Update)>("haMD5Update")(context, reinterpret_cast<const unsigned char*>(fed),
                                                     static_cast<uint32_t>(std::strlen(fed)));
    return context;
}

haSHA1Context* sha1Context(Scene& s, const char* fed) {
    // The SHA-1 counterpart of md5Context, with the same rules for fed. The results of reset and
    // input are dropped here; a failure in either shows up later as a wrong digest in the row's
    // check.
    auto* context = s.filled<haSHA1Context>(1);
    routine<decltype(haSHA1Reset)>("haSHA1Reset")(context);
    if (fed != nullptr)
        routine<decltype(haSHA1Input)>("haSHA1Input")(context, reinterpret_cast<const uint8_t*>(fed),
                                                     static_cast<uint32_t>(std::strlen(fed)));
    return context;
}

std::string md5Final(haMD5_CTX* context) {
    // Finalising uses the context up: the haMD5Final row requires it to be all zero afterwards. A
    // check can therefore call this only once per context, and after anything else it wants to
    // read from it.
    unsigned char digest[16];
    routine<decltype(haMD5Final)>("haMD5Final")(digest, context);
    return bytesOf(digest, 16);
}

std::string sha1Final(haSHA1Context* context) {
    uint8_t digest[20];
    routine<decltype(haSHA1Result)>("haSHA1Result")(context, digest);
    return bytesOf(digest, 20);
}

// The fields of two broken-down times (their padding is never written).
std::string differentTime(const struct tm* got, const struct tm& expected) {
    // Compared field by field because a memcmp would also compare the padding, which is not
    // written and may differ between equal times. The zone name pointer is left out of the
    // comparison; the offset tm_gmtoff is in it.
    const bool same = got->tm_sec == expected.tm_sec && got->tm_min == expected.tm_min && got->tm_hour == expected.tm_hour &&
                      got->tm_mday == expected.tm_mday && got->tm_mon == expected.tm_mon && got->tm_year == expected.tm_year &&
                      got->tm_wday == expected.tm_wday && got->tm_yday == expected.tm_yday && got->tm_isdst == expected.tm_isdst &&
                      got->tm_gmtoff == expected.tm_gmtoff;
    return same ? "" : "not the C library's local time";
}

bool allZero(const void* p, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The calibration the clock rows may change, put back after each of them.
struct Calibration {
    // Both values are in tenths, as pfget6_adjust10 returns them and pfset_adjust takes them, so
    // saving and restoring loses nothing to rounding. The zero in perMicrosecond10 doubles as the
    // mark that nothing has been saved yet.
    uint32_t perMicrosecond10 = 0, nullTime10 = 0;
};
// One copy for the whole process, shared by the rows' valid and check steps. A second save
// overwrites the first, so each save has to be followed by its restore before another row saves,
// or a changed calibration would be kept as the original.
Calibration& savedCalibration() {
    static Calibration saved;
    return saved;
}
void saveCalibration() {
    routine<decltype(pfget6_adjust10)>("pfget6_adjust10")(&savedCalibration().perMicrosecond10, &savedCalibration().nullTime10);
}
std::string restoreCalibration() {
    // Without a save both values are still 0, and writing them back would replace a working
    // calibration with zeros, so the call is left out. The empty string returned means no problem
    // found, which lets a check end with this call.
    if (savedCalibration().perMicrosecond10 != 0)
        routine<decltype(pfset_adjust)>("pfset_adjust")(savedCalibration().perMicrosecond10, savedCalibration().nullTime10);
    return "";
}

// For routines whose effect the rows do not compare with a peer: the case then shows only that the
// call returns.
constexpr auto noCheck = [](Scene&, const auto&, const auto&) { return std::string(); };

// A gateway area with a secret in each place the masking covers: a header
// of request type 0x11 with a password in its parameters, then a data record
// that begins with the EBCDIC letters CONN and holds a password at 27.
std::vector<unsigned char> gatewayArea() {
    // 0x40 is the EBCDIC blank. The first password lies at 48 to 55 inside the 80-byte header and
    // the second at 107 to 114, so a length of 119 covers both. dumpKeepsSecrets builds this area
    // again to compare against, so the content must be the same on every call.
    std::vector<unsigned char> area(120, 0x40);
    area[0] = 6;
    area[1] = 0x11;
    std::memcpy(area.data() + 48, "PASSWD01", 8);
    const unsigned char conn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
    std::memcpy(area.data() + 80, conn, 4);
    // The password's place is counted from the start of the data record at 80, not from the start
    // of the area: 80 + 27 = 107.
    std::memcpy(area.data() + 80 + 27, "PASSWD02", 8);
    return area;
}

std::string hexOf(const char* secret) {
    std::string hex;
    // Two lowercase digits for each byte up to the terminating zero, without separators: PASS
    // becomes 50415353. The cast keeps a byte of 0x80 or more from being sign-extended into a
    // longer number.
    for (const char* p = secret; *p != 0; ++p) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
        hex += two;
    }
    return hex;
}

// A dump: the stream holds no secret, the area is unchanged. A null stream
// stands for standard error, which the sweep does not read.
std::string dumpKeepsSecrets(FILE* file, const void* area, std::size_t length) {
    // With a null stream the search runs over an empty text and finds nothing, so only the
    // comparison of the area remains. The PrAppc2 row uses this on purpose for calls without a
    // header.
    const std::string dumped = file != nullptr ? Scene::written(file) : std::string();
    std::string problem;
    // Only the start of each secret is searched, four bytes in hex (50415353) or six as text
    // (PASSWD), so a partly masked password is caught too. Both secrets share these beginnings, so
    // one visible password is reported under both names.
    for (const char* secret : {"PASSWD01", "PASSWD02"})
        if (dumped.find(hexOf(secret).substr(0, 8)) != std::string::npos ||
            dumped.find(std::string(secret).substr(0, 6)) != std::string::npos)
            problem += std::string("the dump shows ") + secret + "; ";
    const std::vector<unsigned char> original = gatewayArea();
    // The area is compared with a fresh copy, and the smaller of the two sizes keeps a swept
    // length above 120 from reading past that copy. This holds only for rows that pass
    // gatewayArea() from its first byte.
    if (area != nullptr && std::memcmp(area, original.data(), std::min(length, original.size())) != 0)
        problem += "the caller's area changed";
    return problem;
}

}  // namespace

Rows digestRoutineRows() {
    // Each row pairs a routine with one valid argument tuple and a check that returns an empty
    // text for success or a description of the problem. The checks must also cope with changed
    // arguments, nulls among them, so they test the pointers first and derive what they expect
    // from args instead of from the valid values.
    return {
        Routine<decltype(haMD5Init)>("haMD5Init")
            .valid([](Scene& s) { return std::tuple{s.filled<haMD5_CTX>(1)}; })
            .check([](Scene&, auto& args, const auto&) {
                haMD5_CTX* c = std::get<0>(args);
                if (c == nullptr) return std::string();
                // The initialised state is not inspected directly. Finalising at once must give
                // the digest of the empty message, which a wrong starting value would change.
                return md5Final(c) == digestOf("MD5", "", 0) ? std::string() : "not the empty message's digest";
            }),
        Routine<decltype(haMD5Update)>("haMD5Update")
            .valid([](Scene& s) { return std::tuple{md5Context(s, nullptr), reinterpret_cast<const unsigned char*>(s.text("abcdefgh")), uint32_t{7}}; })
            .check([](Scene&, auto& args, const auto&) {
                haMD5_CTX* c = std::get<0>(args);
                if (c == nullptr) return std::string();
                // The expected digest is made from the arguments of the call, so it follows a
                // changed length or a null input. The valid call hashes seven of the eight
                // letters, abcdefg; null data must leave the context as it was, giving the empty
                // message's digest.
                const std::string expected = digestOf("MD5", std::get<1>(args), std::get<2>(args));
                return md5Final(c) == expected ? std::string() : "not the digest of the input";
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(haMD5Final)>("haMD5Final")
            .valid([](Scene& s) { return std::tuple{s.filled<unsigned char>(16), md5Context(s, "abc")}; })
            .check([](Scene&, auto& args, const auto&) {
                unsigned char* digest = std::get<0>(args);
                haMD5_CTX* c = std::get<1>(args);
                if (digest == nullptr || c == nullptr) return std::string();
                // The digest is judged before the context, so a wrong digest is the problem
                // reported when both fail. The second test looks at every byte of the context,
                // padding included, and requires finalising to have wiped it.
                if (bytesOf(digest, 16) != digestOf("MD5", "abc", 3)) return std::string("not the digest of abc");
                return allZero(c, sizeof *c) ? std::string() : "the context was not cleared";
            }),
        Routine<decltype(haMD5Transform)>("haMD5Transform")
            .valid([](Scene& s) { return std::tuple{s.array<uint32_t>({0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}), static_cast<const unsigned char*>(s.filled<unsigned char>(64, 'q'))}; })
            .check(noCheck)
            .nullUndefined(0, kCallersContext)
            .nullUndefined(1, kCallersContext),
        Routine<decltype(haSHA1Reset)>("haSHA1Reset")
            .valid([](Scene& s) { return std::tuple{s.filled<haSHA1Context>(1)}; })
            .check([](Scene&, auto& args, int result) {
                haSHA1Context* c = std::get<0>(args);
                if (c == nullptr) return result == 1 ? std::string() : "a null context is not refused with 1";
                // The result code is tested first: && stops at a nonzero result, so a context
                // whose reset failed is not finalised.
                return result == 0 && sha1Final(c) == digestOf("SHA1", "", 0) ? std::string() : "not the empty message's digest";
            }),
        Routine<decltype(haSHA1Input)>("haSHA1Input")
            .valid([](Scene& s) { return std::tuple{sha1Context(s, nullptr), reinterpret_cast<const uint8_t*>(s.text("abcdefgh")), uint32_t{7}}; })
            .check([](Scene&, auto& args, int result) {
                haSHA1Context* c = std::get<0>(args);
                const uint8_t* data = std::get<1>(args);
                const uint32_t length = std::get<2>(args);
                // The order of these two tests is part of the contract being checked: a length of
                // 0 gives 0 even with a null context or null data, and only a nonzero length makes
                // a null argument give 1. Swapping them would report the accepted empty call as a
                // failure.
                if (length == 0) return result == 0 ? std::string() : "a zero length is not 0";
                if (c == nullptr || data == nullptr) return result == 1 ? std::string() : "a null argument is not refused with 1";
                return result == 0 && sha1Final(c) == digestOf("SHA1", data, length) ? std::string() : "not the digest of the input";
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(haSHA1Result)>("haSHA1Result")
            .valid([](Scene& s) { return std::tuple{sha1Context(s, "abc"), s.filled<uint8_t>(20)}; })
            .check([](Scene&, auto& args, int result) {
                haSHA1Context* c = std::get<0>(args);
                uint8_t* digest = std::get<1>(args);
                if (c == nullptr || digest == nullptr) return result == 1 ? std::string() : "a null argument is not refused with 1";
                // The context was fed abc in valid, so the three-byte message is fixed here and
                // only the pointers can vary.
                return result == 0 && bytesOf(digest, 20) == digestOf("SHA1", "abc", 3) ? std::string() : "not the digest of abc";
            }),
        Routine<decltype(haSHA1ProcessMessageBlock)>("haSHA1ProcessMessageBlock")
            .valid([](Scene& s) { return std::tuple{sha1Context(s, "abc")}; })
            .check(noCheck)
            .nullUndefined(0, kCallersContext),
        Routine<decltype(haCRC32Init)>("haCRC32Init")
            .valid([](Scene& s) { return std::tuple{s.filled<haCRC32Context>(1)}; })
            .check([](Scene&, auto& args, const auto&) {
                haCRC32Context* c = std::get<0>(args);
                // A fresh context has a Hash of 0, which is also the CRC-32 of no bytes, so the
                // update row can compare Hash with crc32Of even when nothing was hashed.
                return c == nullptr || (c->Hash == 0 && c->Computed == 0) ? std::string() : "not initialised";
            }),
        Routine<decltype(haCRC32Update)>("haCRC32Update")
            .valid([](Scene& s) {
                auto* c = s.filled<haCRC32Context>(1);
                routine<decltype(haCRC32Init)>("haCRC32Init")(c);
                return std::tuple{c, reinterpret_cast<const uint8_t*>(s.text("123456789")), uint32_t{9}};
            })
            .check([](Scene&, auto& args, const auto&) {
                haCRC32Context* c = std::get<0>(args);
                if (c == nullptr) return std::string();
                const uint32_t expected = crc32Of(std::get<1>(args), std::get<2>(args));
                // Hash is read without finalising: after an update it already has to hold the
                // complemented CRC. For the valid call that is 0xCBF43926, for null data 0.
                return c->Hash == expected ? std::string() : "not the CRC-32 of the input";
            })
            .bounds(2, kPastTheBuffer),
        Routine<decltype(haCRC32Final)>("haCRC32Final")
            .valid([](Scene& s) {
                auto* c = s.filled<haCRC32Context>(1);
                routine<decltype(haCRC32Init)>("haCRC32Init")(c);
                // The update is part of the preparation, so the tested call only has to deliver
                // the result.
                routine<decltype(haCRC32Update)>("haCRC32Update")(c, reinterpret_cast<const uint8_t*>("123456789"), 9);
                return std::tuple{c, s.filled<uint8_t>(4)};
            })
            .check([](Scene&, auto& args, const auto&) {
                uint8_t* digest = std::get<1>(args);
                if (std::get<0>(args) == nullptr || digest == nullptr) return std::string();
                // The digest is expected with its most significant byte first: 0xCBF43926 is
                // stored as cb f4 39 26. None of the four bytes is zero, so comparing with a plain
                // string literal covers them all.
                return bytesOf(digest, 4) == "\xcb\xf4\x39\x26" ? std::string() : "not the check value CBF43926";
            }),
    };
}

Rows clockRoutineRows() {
    // Arguments for the routines that take none. The calibration is saved here, before the call,
    // because a clock routine may recalibrate; rows that use this pair it with a check that
    // restores.
    const auto none = [](Scene&) {
        saveCalibration();
        return std::tuple{};
    };
    // Gives the calibration back and accepts whatever value was returned. Rows with this check do
    // not judge the clock's reading, only that the call comes back.
    const auto calibrationKept = [](Scene&, const auto&, const auto&) { return restoreCalibration(); };
    return {
        Routine<decltype(pfclock)>("pfclock").valid(none).check(calibrationKept),
        Routine<decltype(PfStatisticClock)>("PfStatisticClock").valid(none).check(calibrationKept),
        Routine<decltype(PfRuntimeClock)>("PfRuntimeClock")
            .valid([](Scene&) { return std::tuple{int{PF_GETTIMEOFDAY}}; })
            .check([](Scene&, auto& args, uint32_t value) {
                const int type = std::get<0>(args);
                // Types 0 to 2 may read anything, since the time itself is not predictable; every
                // other type, a negative one included, has to read 0.
                if (type < 0 || type > 2) return value == 0 ? std::string() : "an unknown type does not read 0";
                return std::string();
            }),
        Routine<decltype(PfSetClock)>("PfSetClock")
            .valid([](Scene&) { return std::tuple{int{PF_QEV_CLOCK}}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "the result is not 0"; }),
        Routine<decltype(PfSetStatisticClock)>("PfSetStatisticClock")
            .valid([](Scene&) { return std::tuple{int{PF_QEV_CLOCK}}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "the result is not 0"; }),
        Routine<decltype(PfSetRuntimeClock)>("PfSetRuntimeClock")
            .valid([](Scene&) { return std::tuple{int{PF_QEV_CLOCK}}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "the result is not 0"; }),
        Routine<decltype(PfGetStatisticClock)>("PfGetStatisticClock")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, int type) { return type == 1 || type == 2 ? std::string() : "not clock 1 or 2"; }),
        Routine<decltype(PfGetRuntimeClock)>("PfGetRuntimeClock")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, int type) { return type == 1 || type == 2 ? std::string() : "not clock 1 or 2"; }),
        Routine<decltype(PfGetDefClockOrEnv)>("PfGetDefClockOrEnv")
            .valid([](Scene& s) { return std::tuple{static_cast<const char*>(s.text("KELDOR_EXPORT_SWEEP_UNSET")), int{PF_NORMAL_USAGE}}; })
            .check([](Scene&, auto&, PF_CLOCK_FUNC clock) {
                // Compares function addresses: the clock chosen must be the exported pfclock1
                // itself. The row depends on no variable of the name given above being set in the
                // environment of the test process.
                return clock == routine<decltype(pfclock1)>("pfclock1") ? std::string() : "an unset variable does not choose the fine clock";
            })
            .nullUndefined(0, kLikeTheCLibrary),
        Routine<decltype(pfclock1)>("pfclock1").valid(none).check(calibrationKept),
        Routine<decltype(pfclock2)>("pfclock2").valid(none).check(calibrationKept),
        Routine<decltype(pfclock3)>("pfclock3")
            .valid([](Scene& s) { return std::tuple{s.filled<uint32_t>(1), s.filled<uint32_t>(1)}; })
            .check([](Scene&, auto& args, const auto&) {
                // Only the second out-parameter has a fixed range, 0 to 999999. Both pointers are
                // dereferenced or written without a test, which is why null is declared undefined
                // for each of them.
                return *std::get<1>(args) < 1000000 ? std::string() : "microseconds of a second or more";
            })
            .nullUndefined(0, kOutParameters)
            .nullUndefined(1, kOutParameters),
        Routine<decltype(pfnanoclock)>("pfnanoclock").valid(none).check(calibrationKept),
        Routine<decltype(PfNanoClockResolution)>("PfNanoClockResolution").valid(none).check(calibrationKept),
        Routine<decltype(PfNanoClockInterval)>("PfNanoClockInterval")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, uint64_t seconds) { return seconds == 18446744073ull ? std::string() : "not 18446744073"; }),
        Routine<decltype(PfClock2Interval)>("PfClock2Interval")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, uint32_t seconds) { return seconds == 4294 ? std::string() : "not 4294"; }),
        Routine<decltype(PfClock1Interval)>("PfClock1Interval")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, uint32_t seconds) { return seconds >= 1 && seconds <= 4294 ? std::string() : "outside 1 to 4294"; }),
        Routine<decltype(PfIntervalSize)>("PfIntervalSize")
            .valid([](Scene&) { return std::tuple{int{PF_GETTIMEOFDAY}}; })
            .check([](Scene&, auto& args, uint32_t seconds) {
                const int type = std::get<0>(args);
                // 2^32 microseconds are 4294.97 seconds, cut to 4294. The other known clock
                // depends on the machine's tick rate, so only a range is fixed for it, and a type
                // that is neither must give 0.
                if (type == PF_GETTIMEOFDAY) return seconds == 4294 ? std::string() : "not 4294";
                if (type == PF_QEV_CLOCK) return seconds >= 1 && seconds <= 4294 ? std::string() : "outside 1 to 4294";
                return seconds == 0 ? std::string() : "an unknown type does not give 0";
            }),
        Routine<decltype(pfclock_diff)>("pfclock_diff")
            .valid([](Scene&) { return std::tuple{uint32_t{10}, uint32_t{5}}; })
            .model([](uint32_t earlier, uint32_t later) {
                const uint64_t maximum = max_pfclock_val;
                // A later reading below the earlier one means the counter passed its maximum, so
                // the distance runs through the maximum and one step on to 0. Earlier 5 and later
                // 10 give 5; the valid pair, earlier 10 and later 5, gives maximum - 4. The sum is
                // made in 64 bits because maximum is one, so it does not wrap at 2^32.
                const uint64_t d = later >= earlier ? later - earlier : later + maximum - earlier + 1;
                // 4293967296 is 2^32 - 1000000. A distance that large is taken as a clock that
                // stepped slightly back, not as a long wait, and counts as 0.
                return static_cast<uint32_t>(d >= 4293967296ull ? 0 : d);
            }),
        Routine<decltype(timeval_diff)>("timeval_diff")
            .valid([](Scene& s) {
                // The second value has fewer microseconds than the first, so the difference has to
                // borrow from the seconds: 7000001 - 5999999 = 1000002.
                return std::tuple{static_cast<const struct timeval*>(s.array(std::vector<timeval>{{5, 999999}})),
                                  static_cast<const struct timeval*>(s.array(std::vector<timeval>{{7, 1}}))};
            })
            .model([](const struct timeval* a, const struct timeval* b) {
                // Both times are turned into microseconds in 64 bits before subtracting. The cast
                // at the end keeps the low 32 bits, so a difference of 2^32 microseconds or more,
                // or a negative one, wraps.
                const uint64_t later = static_cast<uint64_t>(b->tv_sec) * 1000000u + static_cast<uint64_t>(b->tv_usec);
                const uint64_t earlier = static_cast<uint64_t>(a->tv_sec) * 1000000u + static_cast<uint64_t>(a->tv_usec);
                return static_cast<uint32_t>(later - earlier);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(PfTime2)>("PfTime2")
            .valid([](Scene& s) { return std::tuple{int{PF_GETTIMEOFDAY}, s.array<uint32_t>({0}), s.filled<uint32_t>(1)}; })
            .check([](Scene&, auto& args, int result) {
                // The counter may be null, and then only the result code is judged. A null elapsed
                // pointer is declared undefined below, so it can be read without a test.
                uint32_t* counter = std::get<1>(args);
                uint32_t* elapsed = std::get<2>(args);
                if (result != 0) return std::string("the result is not 0");
                // A counter at 0 has no earlier reading: nothing has elapsed.
                return counter == nullptr || *elapsed == 0 ? std::string() : "time elapsed since no reading";
            })
            .nullUndefined(2, kOutParameters),
        Routine<decltype(PfTime)>("PfTime")
            .valid([](Scene& s) { return std::tuple{int{PF_GETTIMEOFDAY}, s.filled<uint32_t>(1)}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "the result is not 0"; })
            .nullUndefined(1, kOutParameters),
        Routine<decltype(pfset_adjust)>("pfset_adjust")
            .valid([](Scene&) {
                // The save comes first because the tested call replaces the process-wide
                // calibration that the other clock rows work with.
                saveCalibration();
                return std::tuple{uint32_t{25}, uint32_t{7}};
            })
            .check([](Scene&, auto& args, int result) {
                uint32_t perMicrosecond10 = 0, nullTime10 = 0;
                // Both values are read back before the calibration is restored; after the restore
                // they would show the saved values instead of those just set. Restoring ahead of
                // the first return also keeps a failing case from leaving its values behind.
                routine<decltype(pfget6_adjust10)>("pfget6_adjust10")(&perMicrosecond10, &nullTime10);
                const uint32_t rounded = routine<decltype(pfget1_clks_per_mu)>("pfget1_clks_per_mu")();
                restoreCalibration();
                if (result != 0) return std::string("the result is not 0");
                if (perMicrosecond10 != std::get<0>(args) || nullTime10 != std::get<1>(args)) return std::string("not stored");
                // Rounded from tenths in whole numbers: (tenths + 5) / 10 does not wrap.
                const uint64_t expected = (uint64_t{std::get<0>(args)} + 5) / 10;
                // The valid 25 tenths have to round to 3, while 24 would round to 2. The largest
                // argument, 4294967295, has to give 429496730, where a sum in 32 bits would have
                // wrapped and given 0.
                return rounded == expected ? std::string() : "rounded to " + std::to_string(rounded) + ", expected " + std::to_string(expected);
            }),
        Routine<decltype(pfget1_clks_per_mu)>("pfget1_clks_per_mu")
            .valid([](Scene&) { return std::tuple{}; })
            .check([](Scene&, auto&, uint32_t ticks) { return ticks >= 1 ? std::string() : "below 1"; }),
        Routine<decltype(pfget2_clks_per_mu10)>("pfget2_clks_per_mu10").valid(none).check(calibrationKept),
        Routine<decltype(pfget3_clk_null_time)>("pfget3_clk_null_time").valid(none).check(calibrationKept),
        Routine<decltype(pfget4_clk_null_time10)>("pfget4_clk_null_time10").valid(none).check(calibrationKept),
        Routine<decltype(pfget5_adjust)>("pfget5_adjust")
            .valid([](Scene& s) { return std::tuple{s.filled<uint32_t>(1), s.filled<uint32_t>(1)}; })
            .check([](Scene&, auto& args, int result) {
                // Only the clock's ticks per microsecond must be at least 1; the second value may
                // be 0.
                return result == 0 && *std::get<0>(args) >= 1 ? std::string() : "not a calibration";
            })
            .nullUndefined(0, kOutParameters)
            .nullUndefined(1, kOutParameters),
        Routine<decltype(pfget6_adjust10)>("pfget6_adjust10")
            .valid([](Scene& s) { return std::tuple{s.filled<uint32_t>(1), s.filled<uint32_t>(1)}; })
            .check([](Scene&, auto&, int result) { return result == 0 ? std::string() : "the result is not 0"; })
            .nullUndefined(0, kOutParameters)
            .nullUndefined(1, kOutParameters),
        Routine<decltype(pfinit_clock)>("pfinit_clock")
            .valid([](Scene& s) {
                saveCalibration();
                return std::tuple{s.filled<uint32_t>(1), s.filled<uint32_t>(1)};
            })
            .check([](Scene&, auto&, int result) {
                // Restored whether or not the call succeeded, since it may have changed the
                // calibration before it failed.
                restoreCalibration();
                return result == 0 ? std::string() : "the result is not 0";
            })
            .nullUndefined(0, kOutParameters)
            .nullUndefined(1, kOutParameters)
            .slow(),
        Routine<decltype(init_globals)>("init_globals").valid(none).check(calibrationKept).slow(),
        Routine<decltype(adjust_clock)>("adjust_clock").valid(none).check(calibrationKept).slow(),
        Routine<decltype(clock_null_time)>("clock_null_time").valid(none).check(calibrationKept),
        Routine<decltype(delay_usec)>("delay_usec")
            .valid([](Scene&) { return std::tuple{uint32_t{3}}; })
            .check(noCheck)
            .skip(0, "-1", kBusyWait)
            .skip(0, "top bit", kBusyWait),
        Routine<decltype(get_posix_nanoseconds)>("get_posix_nanoseconds").valid(none).check(calibrationKept),
    };
}

Rows timeRoutineRows() {
    return {
        Routine<decltype(localtime_cont)>("localtime_cont")
            .valid([](Scene&) { return std::tuple{time_t{1000000000}}; })
            .check([](Scene&, auto& args, struct tm* local) {
                const time_t t = std::get<0>(args);
                // Taken before anything else is called, because the localtime_r below may set
                // errno and would hide what the tested routine left there.
                const int error = errno;
                struct tm expected {};
                // Cleared so that the errno compared below comes from the C library's own
                // conversion and not from an earlier call.
                errno = 0;
                // A time the C library refuses: null, with ERANGE from the
                // interval search or the C library's own errno for a time
                // converted as by the C library.
                if (localtime_r(&t, &expected) == nullptr)
                    return local == nullptr && (error == ERANGE || error == errno) ? std::string()
                                                               : "no ERANGE for a time the C library refuses (errno " + std::to_string(error) +
                                                                     (local == nullptr ? ", null)" : ", a result)");
                if (local == nullptr) return std::string("null for a valid time");
                return differentTime(local, expected);
            }),
        Routine<decltype(ThrLocaltime)>("ThrLocaltime")
            .valid([](Scene& s) { return std::tuple{static_cast<const time_t*>(s.array<time_t>({1000000000})), s.filled<struct tm>(1)}; })
            .check([](Scene&, auto& args, struct tm* local) {
                struct tm expected {};
                // The C library decides first whether the time can be converted at all. If it
                // cannot, expected is not filled and only a null result is right.
                const bool valid = localtime_r(std::get<0>(args), &expected) != nullptr;
                if (!valid) return local == nullptr ? std::string() : "a result for a time the C library refuses";
                // The result must be the structure passed in, not one of the routine's own: a
                // private one could hold the right fields and still leave the caller's untouched.
                if (local != std::get<1>(args)) return std::string("not the caller's structure");
                return differentTime(local, expected);
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kLikeTheCLibrary),
        Routine<decltype(ThrCtime)>("ThrCtime")
            .valid([](Scene& s) { return std::tuple{static_cast<const time_t*>(s.array<time_t>({1000000000})), s.filled<char>(26)}; })
            .check([](Scene&, auto& args, char* text) {
                // The 26 bytes are the classic ctime layout with its newline and ending zero, the
                // same size the row gives the tested routine.
                char expected[26];
                if (ctime_r(std::get<0>(args), expected) == nullptr) return text == nullptr ? std::string() : "a text for a time the C library refuses";
                // The pointer is compared before the text, so text is known to be the caller's
                // non-null buffer when the string is built from it.
                return text == std::get<1>(args) && std::string(text) == expected ? std::string() : "not the C library's text";
            })
            .nullUndefined(0, kLikeTheCLibrary)
            .nullUndefined(1, kTimeBuffer),
    };
}

Rows printHelperRows() {
    // Each call puts a new copy of the gateway area into the scene, so one case cannot pass a
    // changed area on to the next.
    const auto area = [](Scene& s) { return static_cast<const void*>(s.array(gatewayArea())); };
    return {
        Routine<decltype(PrEcho)>("PrEcho").valid([](Scene&) { return std::tuple{static_cast<unsigned char>(0xC1)}; }).model([](unsigned char b) { return b; }),
        Routine<decltype(PrToAscii)>("PrToAscii")
            .valid([](Scene&) { return std::tuple{static_cast<unsigned char>(0xC1)}; })
            .check([](Scene&, auto& args, unsigned char c) {
                const unsigned char b = std::get<0>(args);
                if (b == 0xC1) return c == 'A' ? std::string() : "0xC1 is not A";
                // Bytes below 0x40 are EBCDIC controls and must become a blank. The tab 0x05 and
                // the line feed 0x25 are left open, as is every byte from 0x40 up except 0xC1.
                return (b < 0x40 && b != 0x05 && b != 0x25) ? (c == 0x20 ? std::string() : "a control byte is not a blank") : std::string();
            }),
        Routine<decltype(PrToEbcdic)>("PrToEbcdic")
            .valid([](Scene&) { return std::tuple{static_cast<unsigned char>('A')}; })
            .check([](Scene&, auto& args, unsigned char c) {
                const unsigned char b = std::get<0>(args);
                // Only this one letter is pinned; for other values the row shows no more than that
                // the call returns.
                if (b == 'A') return c == 0xC1 ? std::string() : "A is not 0xC1";
                return std::string();
            }),
        Routine<decltype(PrPtrToStr)>("PrPtrToStr")
            .valid([](Scene& s) { return std::tuple{static_cast<const void*>(s.bytes(1))}; })
            .check([](Scene&, auto& args, char* text) {
                char expected[64];
                // The C library formats the same pointer, so the expected text follows its own
                // spelling, for a null pointer too.
                std::snprintf(expected, sizeof expected, "%p", std::get<0>(args));
                return text != nullptr && std::string(text) == expected ? std::string() : "not the pointer's %p text";
            }),
        Routine<decltype(DpPrintBin)>("DpPrintBin")
            .valid([](Scene& s) {
                // The text is 26 characters long, so the whole of it is handed over, with the
                // identifier SECRETID at 9 to 16 behind the prefix SID:ANON:.
                return std::tuple{s.file(), static_cast<const char*>(s.text("title")),
                                  static_cast<const void*>(s.text("SID:ANON:SECRETID-ATT more")), std::size_t{26},
                                  static_cast<unsigned char>(0), true, std::size_t{0}};
            })
            .check([](Scene&, auto& args, const auto&) {
                // An anonymous logon identifier is never shown.
                FILE* file = std::get<0>(args);
                const std::string dumped = file != nullptr ? Scene::written(file) : std::string();
                // Four characters are enough to fail, as text or as the hex 53454352, so an
                // identifier that is only partly hidden is caught.
                return dumped.find(hexOf("SECR")) == std::string::npos && dumped.find("SECR") == std::string::npos
                           ? std::string()
                           : "the dump shows the anonymous identifier";
            })
            .bounds(3, kPastTheBuffer),
        Routine<decltype(PrBinAll)>("PrBinAll")
            .valid([=](Scene& s) { return std::tuple{s.file(), static_cast<const char*>(s.text("title")), area(s), std::size_t{8}, static_cast<unsigned char>(0)}; })
            .check([](Scene&, auto& args, const auto&) {
                // The first eight bytes hold no secret; the dump shows them.
                FILE* file = std::get<0>(args);
                const std::string dumped = file != nullptr ? Scene::written(file) : std::string();
                // Output is demanded only when there is something to dump: a stream that can be
                // read back, an area, a length above 0 and a fifth argument of at most 2. In the
                // other cases an empty dump is accepted.
                const bool shown = file == nullptr || std::get<2>(args) == nullptr || std::get<3>(args) == 0 || std::get<4>(args) > 2 || !dumped.empty();
                return shown ? std::string() : "nothing was dumped";
            })
            .bounds(3, kPastTheBuffer),
        Routine<decltype(PrAppc2)>("PrAppc2")
            .valid([=](Scene& s) { return std::tuple{s.file(), static_cast<const char*>(s.text("title")), area(s), std::size_t{119}, static_cast<unsigned char>(0), true, true}; })
            .check([](Scene&, auto& args, const auto&) {
                // Without a header the area is one data record, which here
                // does not begin with CONN: nothing is a password field.
                if (!std::get<6>(args)) return dumpKeepsSecrets(nullptr, std::get<2>(args), std::get<3>(args));
                return dumpKeepsSecrets(std::get<0>(args), std::get<2>(args), std::get<3>(args));
            })
            .bounds(3, kPastTheBuffer),
        Routine<decltype(PrAppcAll)>("PrAppcAll")
            .valid([=](Scene& s) { return std::tuple{s.file(), static_cast<const char*>(s.text("title")), area(s), std::size_t{119}, static_cast<unsigned char>(1)}; })
            .check([](Scene&, auto& args, const auto&) { return dumpKeepsSecrets(std::get<0>(args), std::get<2>(args), std::get<3>(args)); })
            .bounds(3, kPastTheBuffer),
        Routine<decltype(PrAppc2All)>("PrAppc2All")
            .valid([=](Scene& s) {
                // Without a header the whole area is data: the CONN record comes first.
                const std::vector<unsigned char> whole = gatewayArea();
                // Starting at 80 puts the CONN record at the front, with its password at 27 to 34
                // of the remaining 40 bytes; the length of 39 covers it.
                const std::vector<unsigned char> data(whole.begin() + 80, whole.end());
                return std::tuple{s.file(), static_cast<const char*>(s.text("title")), static_cast<const void*>(s.array(data)), std::size_t{39},
                                  static_cast<unsigned char>(2)};
            })
            .check([](Scene&, auto& args, const auto&) {
                FILE* file = std::get<0>(args);
                const std::string dumped = file != nullptr ? Scene::written(file) : std::string();
                // dumpKeepsSecrets does not fit here, because it compares the area with
                // gatewayArea() from byte 0 while this data starts at byte 80. Only the hex form
                // of the password's first four bytes is searched.
                return dumped.find(hexOf("PASSWD02").substr(0, 8)) == std::string::npos ? std::string() : "the dump shows PASSWD02";
            })
            .bounds(3, kPastTheBuffer),
    };
}

Rows classRoutineRows() {
    // The classes of a unit: the Unicode 3.1 tables agree with the C
    // library's classification in the C locale for ASCII; elsewhere only
    // the explicit ranges are fixed, and no value may read outside a table.
    const auto classifier = [](const char* name, int (*ascii)(int)) -> Row {
        return Routine<int(int)>(name)
            .valid([](Scene&) { return std::tuple{int{'A'}}; })
            .check([ascii](Scene&, auto& args, int result) {
                const int c = std::get<0>(args);
                // The exported routines must answer exactly 0 or 1, while the C library may return
                // any nonzero value for yes. That is why its answer is reduced to a truth value
                // before the two are compared.
                if (result != 0 && result != 1) return "result " + std::to_string(result);
                // The range test has to come before the call of ascii: the C library's functions
                // are defined only for values of an unsigned char and EOF, and the swept values go
                // far beyond these.
                if (c >= 0 && c < 0x80) return (ascii(c) != 0) == (result == 1) ? std::string() : "not the ASCII class";
                return std::string();
            });
    };
    const auto ranges = [](const char* name, std::vector<std::pair<int, int>> members) -> Row {
        return Routine<int(int)>(name)
            .valid([](Scene&) { return std::tuple{int{' '}}; })
            .model([members](int c) {
                // Both ends of a range belong to it, so a single unit is written as a pair of
                // equal values, such as 0x85 to 0x85. This is a full model: any value outside the
                // ranges, negative ones included, must give 0.
                for (const auto& [first, last] : members)
                    if (c >= first && c <= last) return 1;
                return 0;
            });
    };
    const auto mapping = [](const char* name, int from, int to) -> Row {
        return Routine<int(int)>(name)
            .valid([from](Scene&) { return std::tuple{from}; })
            .check([from, to](Scene&, auto& args, int result) {
                const int c = std::get<0>(args);
                // Values that are no 16-bit unit must come back unchanged, so the routine cannot
                // use them as an index into its table.
                if (c < 0 || c > 0xFFFF) return result == c ? std::string() : "a value outside the BMP changed";
                if (c < 0x80) {
                    // The 26 letters from from are shifted by to - from, the rest of ASCII stays.
                    // For tolowerU16 the shift is 32, so Q (81) becomes q (113) and q stays; for
                    // toupperU16 it is -32.
                    const int expected = c >= from && c < from + 26 ? c + (to - from) : c;
                    return result == expected ? std::string() : "not the ASCII mapping";
                }
                // From 0x80 up the mapping itself is not compared, only that the result is still a
                // 16-bit unit.
                return result >= 0 && result <= 0xFFFF ? std::string() : "mapped outside the BMP";
            });
    };
    // isxdigitU16, isspaceU16 and iscntrlU16 are fixed for every value by their ranges, the others
    // only for ASCII. The classes may overlap: 0x2028 and 0x2029 count both as space and as
    // control, and so do 0x09 to 0x0D.
    return {
        classifier("isupperU16", isupper),
        classifier("islowerU16", islower),
        classifier("isalphaU16", isalpha),
        classifier("isalnumU16", isalnum),
        classifier("isprintU16", isprint),
        classifier("isgraphU16", isgraph),
        classifier("ispunctU16", ispunct),
        ranges("isxdigitU16", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}),
        ranges("isspaceU16", {{0x09, 0x0D}, {0x1C, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200B},
                              {0x2028, 0x2029}, {0x202F, 0x202F}, {0x3000, 0x3000}}),
        ranges("iscntrlU16", {{0x00, 0x1F}, {0x7F, 0x9F}, {0x070F, 0x070F}, {0x180B, 0x180E}, {0x200C, 0x200F},
                              {0x2028, 0x202E}, {0x206A, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}}),
        mapping("tolowerU16", 'A', 'a'),
        mapping("toupperU16", 'a', 'A'),
    };
}

}  // namespace keldor::exports
