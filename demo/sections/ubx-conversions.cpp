// Demo: the foundation library's conversions: time stamps in their six
// layouts, integers in any radix, floating point to text and back, UTF-8
// and UTF-16, and the reproducible random generators.
#include <cstdio>

#include "DemoSection.hpp"
#include "ubx/ext/itoa.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/impl/dtoa.hpp"
#include "ubx/impl/rng.hpp"
#include "ubx/impl/strtod.hpp"
#include "ubx/impl/unicode.hpp"

namespace {

void showTime() {
    ubxc::time_stamp t("2024-03-05 06:07:08");
    // Half a second makes the layouts differ in how much of the fraction they show.
    t.add_micros(500000);
    const struct {
        const char* name;
        ubxc::time_formats format;
    } layouts[] = {{"ISO", ubxc::ISO}, {"USA", ubxc::USA}, {"EUR", ubxc::EUR},
                   {"JIS", ubxc::JIS}, {"WEUR", ubxc::WEUR}, {"QUIB", ubxc::QUIB}};
    char buf[40];
    for (const auto& l : layouts) std::printf("  %-4s  %s\n", l.name, t.c_str(buf, sizeof buf, l.format));
    std::printf("  (WEUR opens with the German two-letter weekday: Di for Dienstag, Tuesday)\n");
    // 90061 seconds are 86400 + 3600 + 60 + 1, that is one day, one hour, one minute and one
    // second, so each unit of the negative duration is filled.
    std::printf("  a duration of -90061 s: %s\n", ubxc::time_diff(std::int64_t{-90061}).c_str(buf, sizeof buf, ubxc::ISO));
    // The constructor accepts a day that does not exist. Turning its day number sc_ back into text
    // shows which real date it stands for.
    const ubxc::time_date leapless(2100, 2, 29);
    ubxc::impl::date2string(leapless.sc_, buf, sizeof buf, ubxc::ISO);
    std::printf("  2100-02-29 is taken as day %u, which is %s (2100 is not a leap year)\n", leapless.sc_, buf);
}

void showNumbers() {
    char buf[80];
    // 1295 is 35 * 36 + 35, the largest number with two digits in radix 36, so both digits are the
    // letter Z.
    ubxc::impl::iToA(1295L, buf, sizeof buf, 36, 0);
    std::printf("  1295 in radix 36: %s\n", buf);
    ubxc::impl::iToA(0xBEEFL, buf, sizeof buf, 16, 8);
    // The precision stops printf after 8 characters, so the output does not depend on a terminator
    // behind the digits.
    std::printf("  0xBEEF in 8 hexadecimal digits: %.8s\n", buf);
    // 0.1 has no exact binary form, and 5e-324 is the smallest positive double, a subnormal with a
    // single significant bit.
    const double values[] = {0.1, -2.5, 1.5e20, 0.00123, 5e-324};
    for (double v : values) std::printf("  %-7g with 12 digits: %s\n", v, ubxc::dtoa(v, 12, buf, sizeof buf));
    std::printf("  (below 0.1 the digits are written as 0.ddd times a negative power of ten)\n");
    // Seventeen digits are enough to tell any two doubles apart, so the rounding error shows: 0.1
    // + 0.2 gives 0.30000000000000004 and not 0.3.
    std::printf("  \"1e-308\" reads as %g; \"0.1\" + \"0.2\" = %.17g\n", ubxc::strtod("1e-308"),
                ubxc::strtod("0.1") + ubxc::strtod("0.2"));
}

void showUnicode() {
    // These are 10 bytes for 6 characters: the o with two dots takes two bytes and the face four.
    // In UTF-16 they become 7 units, because the face lies above U+FFFF and needs the surrogate
    // pair D83D DE00.
    const unsigned char utf8[] = "K\xC3\xB6ln \xF0\x9F\x98\x80";
    unsigned short units[16];
    const unsigned char* stop = nullptr;
    unsigned short* end = nullptr;
    // The end of the input leaves out the literal's terminator. The conversion sets end behind the
    // last unit written, and the loop below relies on it.
    ubxc::UC::convertToUTF16(utf8, utf8 + sizeof utf8 - 1, stop, units, units + 16, end);
    std::printf("  \"K\xC3\xB6ln \xF0\x9F\x98\x80\" as UTF-16:");
    for (unsigned short* u = units; u < end; ++u) std::printf(" %04X", *u);
    std::printf("\n");
}

void showRandom() {
    ubxc::rng_mt mt;
    mt.sRand(4357);
    // The numbers are drawn in declarations of their own because the order in which printf
    // arguments are evaluated is not fixed. Drawn inside the call, they could appear in a
    // different order.
    const unsigned m1 = mt.uRand0(), m2 = mt.uRand0(), m3 = mt.uRand0();
    std::printf("  MT19937 seeded with 4357: %u %u %u\n", m1, m2, m3);
    ubxc::rng_48 r;
    const double d1 = r.dRand(), d2 = r.dRand();
    std::printf("  48-bit generator from its default state: %.6f %.6f\n", d1, d2);
}

void run() {
    std::printf("Time stamps (2024-03-05 06:07:08 and half a second):\n");
    showTime();
    std::printf("Numbers:\n");
    showNumbers();
    std::printf("Unicode:\n");
    showUnicode();
    std::printf("Random generators (not for secrets):\n");
    showRandom();
}

}  // namespace

// This object stands outside the unnamed namespace and so has external linkage. A second global
// object called reg in the same program would clash with it.
keldor::demo::DemoSectionRegistration reg("Foundation conversions", &run, 120);
