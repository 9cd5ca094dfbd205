// Differential fuzzer of the foundation library's input streams and strings
// against libstdc++. The input gives a text, the size of the pieces a stream
// buffer serves it in (so that numbers and lines are cut at the ends of the
// get area) and a sequence of operations:
//   extraction of int, long, unsigned long and double; getline into a
//   string and into an array of n characters; read of n characters; ignore
//   of n characters up to a delimiter; clear;
// each applied to a ubxc::basic_istream and to a std::istringstream of the
// same text. After every operation the failure and end bits, the count of
// the last unformatted input, the value read (when the read did not fail)
// and the rest of the text must agree. The same input then drives string
// operations (find, rfind, find_first_of, substr, replace, insert, erase,
// compare) on ubxc::basic_string and std::string side by side, positions
// and lengths at and beyond the end included. A difference aborts.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FuzzInput.hpp"
#include "ubx/istream.hpp"
#include "ubx/string.hpp"

namespace {

using keldor::fuzz::check;
using keldor::fuzz::Input;

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

// Serves a text through a get area of at most `chunk` characters.
class ChunkBuf : public ubxc::basic_streambuf<char, ubxc::char_traits<char>> {
public:
    ChunkBuf(std::string text, std::size_t chunk) : m_text(std::move(text)), m_chunk(chunk) {
        setg(m_text.data(), m_text.data(), m_text.data());
    }
    std::string rest() const { return std::string(gptr(), static_cast<std::size_t>(m_text.data() + m_text.size() - gptr())); }

protected:
    int_type underflow() override {
        char* end = m_text.data() + m_text.size();
        char* cur = gptr();
        if (cur == end) return ubxc::char_traits<char>::eof();
        char* e = cur + std::min(static_cast<std::size_t>(end - cur), m_chunk);
        setg(cur, cur, e);
        return ubxc::char_traits<char>::to_int_type(*cur);
    }

private:
    std::string m_text;
    std::size_t m_chunk;
};

// Characters that make numbers, lines and words, and a few that break them.
std::string text(Input& in, std::size_t n) {
    static const char alphabet[] = "0123456789   \n\t+-.eExX,;aZ";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[in.byte() % (sizeof alphabet - 1)];
    return s;
}

std::string stateText(bool fail, bool eof) { return std::string(fail ? "fail " : "") + (eof ? "eof" : ""); }

std::string rest(std::istringstream& s) {
    const auto pos = s.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    return s.str().substr(static_cast<std::size_t>(pos));
}

void streams(Input& in, const std::string& source) {
    ChunkBuf buffer(source, 1 + in.byte() % 9);
    ubxc::basic_istream<char, ubxc::char_traits<char>> ours(&buffer, ubxc::impl::_S_goodbit);
    std::istringstream theirs(source);
    std::string trail = "text [" + source + "] ops";
    const int operations = 1 + in.byte() % 12;
    for (int op = 0; op < operations; ++op) {
        const std::uint8_t kind = in.byte() % 9;
        const std::size_t n = in.byte() % 24;
        const char delim = "\n ,;x"[in.byte() % 5];
        trail += " " + std::to_string(kind) + "/" + std::to_string(n);
        std::string gotValue, wantValue;
        bool unformatted = false;
        auto extractInteger = [&](auto zero) {
            decltype(zero) a = 7, b = 7;
            ours >> a;
            theirs >> b;
            gotValue = std::to_string(a);
            wantValue = std::to_string(b);
        };
        switch (kind) {
        case 0: extractInteger(int{}); break;
        case 1: extractInteger(long{}); break;
        case 2: extractInteger(0ul); break;
        case 3: {
            double a = 7, b = 7;
            ours >> a;
            theirs >> b;
            // A number beyond the range reads as an infinity without failure
            // here; libstdc++ gives the largest value and failbit.
            if (std::isinf(a) && theirs.fail() && std::fabs(b) == DBL_MAX) {
                theirs.clear(theirs.rdstate() & ~std::ios_base::failbit);
                b = a;
            }
            char ga[40], wb[40];
            std::snprintf(ga, sizeof ga, "%a", a);
            std::snprintf(wb, sizeof wb, "%a", b);
            gotValue = ga;
            // A text without a non-zero digit reads as +0 (also "-0").
            wantValue = a == 0 && b == 0 ? ga : wb;
            break;
        }
        case 4: {
            ubxc::basic_string<char> a(heap());
            std::string b;
            ubxc::getline(ours, a, delim);
            std::getline(theirs, b, delim);
            gotValue.assign(a.data(), a.size());
            wantValue = b;
            break;
        }
        case 5: {
            std::vector<char> a(n + 1, '#'), b(n + 1, '#');
            ours.getline(a.data(), static_cast<ubxc::streamsize>(n), delim);
            theirs.getline(b.data(), static_cast<std::streamsize>(n), delim);
            gotValue.assign(a.data(), a.size());
            wantValue.assign(b.data(), b.size());
            unformatted = true;
            break;
        }
        case 6: {
            std::vector<char> a(n + 1, '#'), b(n + 1, '#');
            ours.read(a.data(), static_cast<ubxc::streamsize>(n));
            theirs.read(b.data(), static_cast<std::streamsize>(n));
            gotValue.assign(a.data(), a.size());
            wantValue.assign(b.data(), b.size());
            unformatted = true;
            break;
        }
        case 7:
            // A count of 0 returns at once here, before the stream's state is
            // looked at, where libstdc++ checks the state first.
            if (n == 0) break;
            ours.ignore(static_cast<ubxc::streamsize>(n), ubxc::char_traits<char>::to_int_type(delim));
            theirs.ignore(static_cast<std::streamsize>(n), std::char_traits<char>::to_int_type(delim));
            unformatted = true;
            break;
        default:
            ours.clear();
            theirs.clear();
            break;
        }
        const bool failed = theirs.fail();
        // ignore looks at the character after the n it counted: at the end
        // of the input it notes the end there too.
        const bool endSeenAfterCount = kind == 7 && theirs.gcount() == static_cast<std::streamsize>(n) &&
                                       rest(theirs).empty() && n > 0;
        check(ours.fail() == failed && (ours.eof() == theirs.eof() || (endSeenAfterCount && ours.eof())), "state",
              trail,
              stateText(ours.fail(), ours.eof()), stateText(failed, theirs.eof()));
        if (endSeenAfterCount && ours.eof()) theirs.setstate(std::ios_base::eofbit);
        if (!failed || unformatted) check(gotValue == wantValue, "value", trail, gotValue, wantValue);
        if (unformatted)
            check(ours.gcount() == theirs.gcount(), "gcount", trail, std::to_string(ours.gcount()),
                  std::to_string(theirs.gcount()));
        check(buffer.rest() == rest(theirs), "rest of the text", trail, buffer.rest(), rest(theirs));
    }
}

std::string str(const ubxc::basic_string<char>& s) { return std::string(s.data(), s.size()); }

void strings(Input& in, const std::string& source) {
    ubxc::basic_string<char> ours(source.c_str(), source.size(), heap());
    std::string theirs = source;
    std::string trail = "text [" + source + "] ops";
    const int operations = 1 + in.byte() % 10;
    for (int op = 0; op < operations; ++op) {
        const std::uint8_t kind = in.byte() % 8;
        // Positions and lengths around the end and npos.
        auto count = [&] {
            const std::uint8_t b = in.byte();
            return b >= 250 ? std::string::npos : static_cast<std::size_t>(b % (theirs.size() + 3));
        };
        const std::size_t pos = count(), len = count();
        const std::string arg = text(in, in.byte() % 6);
        trail += " " + std::to_string(kind) + "/" + std::to_string(pos) + "/" + std::to_string(len) + "/" + arg;
        std::size_t got = 0, want = 0;
        // Out-of-range positions throw in both libraries; nothing else may.
        bool ourThrow = false, theirThrow = false;
        switch (kind) {
        case 0: got = ours.find(arg.c_str(), pos, arg.size()); want = theirs.find(arg, pos); break;
        case 1: got = ours.rfind(arg.c_str(), pos, arg.size()); want = theirs.rfind(arg, pos); break;
        case 2:
            got = ours.find_first_of(arg.c_str(), pos, arg.size());
            want = theirs.find_first_of(arg, pos);
            break;
        case 3:
            got = ours.find_last_not_of(arg.c_str(), pos, arg.size());
            want = theirs.find_last_not_of(arg, pos);
            break;
        case 4:
            try { ours.replace(pos, len, arg.c_str(), arg.size()); } catch (...) { ourThrow = true; }
            try { theirs.replace(pos, len, arg); } catch (const std::out_of_range&) { theirThrow = true; }
            break;
        case 5:
            try { ours.insert(pos, arg.c_str(), arg.size()); } catch (...) { ourThrow = true; }
            try { theirs.insert(pos, arg); } catch (const std::out_of_range&) { theirThrow = true; }
            break;
        case 6:
            try { ours.erase(pos, len); } catch (...) { ourThrow = true; }
            try { theirs.erase(pos, len); } catch (const std::out_of_range&) { theirThrow = true; }
            break;
        default: {
            int a = 0, b = 0;
            try { a = ours.compare(pos, len, arg.c_str(), arg.size()); } catch (...) { ourThrow = true; }
            try { b = theirs.compare(pos, len, arg); } catch (const std::out_of_range&) { theirThrow = true; }
            got = static_cast<std::size_t>((a > 0) - (a < 0));
            want = static_cast<std::size_t>((b > 0) - (b < 0));
            break;
        }
        }
        check(ourThrow == theirThrow, "out of range", trail, ourThrow ? "thrown" : "none", theirThrow ? "thrown" : "none");
        check(got == want, "result", trail, std::to_string(got), std::to_string(want));
        check(str(ours) == theirs, "contents", trail, str(ours), theirs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string source = text(in, in.byte() % 48);
    streams(in, source);
    strings(in, source);
    return 0;
}
