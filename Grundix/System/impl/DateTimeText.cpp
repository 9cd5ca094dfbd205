// The text form of a broken-down local time.
#include "Grundix/System/SystemTime.hpp"
#include "ubx/ostream.hpp"

namespace System {

namespace {

void writeField(ubxc::ostream& os, uint16_t value, ubxc::streamsize width) {
    os.width(width);
    os << static_cast<unsigned long>(value);
}

} // namespace

ubxc::ostream& operator<<(ubxc::ostream& os, const DateTime& dt) {
    static const char* const weekdays[8] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (os.rdbuf() == nullptr) {
        os.setstate(ubxc::ios_base::badbit);
        return os;
    }
    // Fill, width, precision, flags and exception mask come back as they were.
    ubxc::ios::stream_guard guard(os, ubxc::ios_base::goodbit);
    os.flags(ubxc::ios_base::dec | ubxc::ios_base::right);
    os.fill('0');
    writeField(os, dt.Day, 2);
    os << '.';
    writeField(os, dt.Month, 2);
    os << '.';
    writeField(os, dt.Year, 4);
    os << ' ';
    writeField(os, dt.Hour, 2);
    os << ':';
    writeField(os, dt.Minute, 2);
    os << ':';
    writeField(os, dt.Second, 2);
    os << ' ';
    writeField(os, dt.Milliseconds, 3);
    os << ' ' << weekdays[dt.DayOfWeek & 7];
    return os;
}

} // namespace System
