// Demo: input streams of the foundation library: numbers and lines read
// from a file through the file stream, and a word read into a bounded array.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "DemoSection.hpp"
#include "ubx/fstream.hpp"
#include "ubx/impl/memory.hpp"

namespace {

void run() {
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    // mkstemp writes the chosen name over the X characters, so path has to be a writable array.
    // The stream below opens the file by that name.
    char path[] = "/tmp/keldor_demo_istreamXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const char text[] = "  42 0x1f 2.5 leftover words\nsecond line\nlast line without newline";
    if (::write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) return;
    ::close(fd);

    ubxc::basic_ifstream<char> in(path, heap);
    int a = 0;
    unsigned long b = 0;
    double c = 0;
    in >> a;
    // With no base set, the prefix decides, and 0x1f is read as 31. In decimal, reading would stop
    // at the x, and the number after it would fail too. The first number was read before this
    // change.
    in.setf(static_cast<ubxc::ios_base::fmtflags>(0), ubxc::ios_base::basefield);
    in >> b >> c;
    std::printf("  numbers read from the file: %d, %lu (base from the prefix), %g\n", a, b, c);

    // Five elements hold four characters and the terminator, so "leftover" becomes "left". The
    // rest stays in the stream, and the first line read below is "over words".
    char word[5];
    ubxc::getstring(in, word);
    std::printf("  next word into an array of 5: \"%s\" (cut to fit)\n", word);

    ubxc::basic_string<char> line(heap);
    while (ubxc::getline(in, line, '\n')) std::printf("  line: \"%s\"\n", line.c_str());
    // The last line has no line break, yet it counts as read because it had characters. Only the
    // next attempt finds nothing, sets fail and ends the loop.
    std::printf("  at the end: eof %s, fail %s, bad %s\n", in.eof() ? "yes" : "no", in.fail() ? "yes" : "no",
                in.bad() ? "yes" : "no");
    ::unlink(path);

    // The kernel produces this file while it is being read, so the stream has to read on until the
    // end and cannot plan by the file size.
    ubxc::basic_ifstream<char> maps("/proc/self/maps", heap);
    long lines = 0;
    while (ubxc::getline(maps, line, '\n')) ++lines;
    std::printf("  /proc/self/maps (a file whose size reads as 0) has %ld lines\n", lines);
}

keldor::demo::DemoSectionRegistration reg("Foundation input streams", &run, 131);

} // namespace
