// Every writer of the parts and segments at the edge of its room. A writer
// that answers PI_OK stays inside its buffer (and the message still passes
// the receiver's checks once the part is closed); one that answers anything
// else leaves its part, or its segment, as it was. The writers are listed
// from the headers, so a writer without a row here fails the completeness
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/FdaParts.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace Communication::Protocol {
namespace {

// ---------------------------------------------------------------- the list

// The writers a header declares: methods answering PI_Retcode whose names
// say they write (add, set, append, write, begin, initialize, extend,
// shrink, commit, close), as Class::method, and whether they are public.
struct Declared {
    std::string name;
    bool isPublic = true;
};

// Reads the text line by line and keeps two things: the brace depth and a stack of the classes
// that are open. A declaration counts only on a line that starts at the body depth of the
// innermost class, which leaves out statements inside inline functions. The return type, the name
// and the opening parenthesis have to stand on one line, and so do a class's name and its opening
// brace.
std::vector<Declared> writersDeclaredIn(const std::string& text) {
    // The part before the brace may hold a base clause but no semicolon, so a forward declaration
    // opens no scope. An enum class does not match either, because the line has to start with
    // class or struct.
    static const std::regex classHead(R"(^\s*(class|struct)\s+(\w+)[^;]*\{)");
    static const std::regex access(R"(^\s*(public|protected|private)\s*:)");
    static const std::regex method(R"(\bPI_Retcode\s+(\w+)\s*\()");
    // Anchored at the start only, so it tests a prefix: addThing and setInline pass, getThing and
    // nextThing do not.
    static const std::regex writerName(
        R"(^(add|Add|set|Set|append|write|begin|initialize|Extend|Shrink|commit|Close))");
    struct Scope {
        std::string name;
        // The brace depth inside the class body. For a class in one namespace the head stands at
        // depth 1 and the body at 2, while the body of an inline method is at 3 and is passed
        // over.
        int depth;
        // The access that applies at the current line. It changes with each access label, and
        // protected counts as not public.
        bool isPublic;
    };
    std::vector<Scope> scopes;
    std::vector<Declared> found;
    std::istringstream in(text);
    std::string line;
    int depth = 0;
    while (std::getline(in, line)) {
        // Cuts off a line comment, so that a declaration mentioned in one is not listed. Without a
        // comment find gives npos and the whole line stays.
        line = line.substr(0, line.find("//"));
        std::smatch m;
        // The depth here is still the one at the start of the line, since the braces of the line
        // are counted further down. An inline method written on one line is therefore seen at
        // class depth.
        if (!scopes.empty() && depth == scopes.back().depth) {
            if (std::regex_search(line, m, access)) {
                scopes.back().isPublic = m[1] == "public";
            } else if (std::regex_search(line, m, method)) {
                const std::string name = m[1].str();
                if (std::regex_search(name, writerName))
                    found.push_back({scopes.back().name + "::" + name, scopes.back().isPublic});
            }
        }
        // Has to come before the braces of this line are counted: depth + 1 is the depth of the
        // body only as long as the head's own brace is not in depth yet. A struct starts out
        // public, a class private.
        if (std::regex_search(line, m, classHead))
            scopes.push_back({m[2].str(), depth + 1, m[1] == "struct"});
        for (const char c : line) {
            if (c == '{') {
                ++depth;
            } else if (c == '}') {
                // The end of an inline method brings the depth back to that of the class body,
                // which keeps the class open; only the class's own closing brace goes below it and
                // pops the scope. The outer class is then the innermost again.
                --depth;
                while (!scopes.empty() && depth < scopes.back().depth) scopes.pop_back();
            }
        }
    }
    return found;
}

// Every writer declared in the protocol's headers, overloads counted once.
std::vector<Declared> declaredWriters() {
    // Only the directory itself is read, without its subdirectories.
    const std::filesystem::path dir =
        std::filesystem::path(keldor::test::sourceDir()) / "api/Communication/Protocol";
    std::vector<std::filesystem::path> headers;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".hpp") headers.push_back(entry.path());
    // The order of a directory iteration is unspecified. Sorting makes the list, and with it the
    // order of the reports, the same on each machine.
    std::sort(headers.begin(), headers.end());
    std::vector<Declared> all;
    // Overloads share one name, so the first declaration met also decides whether the writer
    // counts as public.
    std::set<std::string> seen;
    for (const auto& header : headers) {
        std::ifstream in(header);
        std::stringstream text;
        text << in.rdbuf();
        for (const Declared& writer : writersDeclaredIn(text.str()))
            if (seen.insert(writer.name).second) all.push_back(writer);
    }
    return all;
}

// ---------------------------------------------------------------- one call

constexpr unsigned GuardBytes = 32;
// A stray write shows only where it differs from this value. The texts the cases copy are the
// letters a to z, 0x61 to 0x7A, so a copied byte behind the room is always noticed.
constexpr unsigned char Fill = 0xA5;

// One fresh message for one call of a writer: the part it opens (or the
// segment) has exactly `room` bytes free, and every byte behind that room up
// to the end of the allocation is a guard byte.
class Room {
public:
    // Builds no message yet: open, request or reply does, and one of them has to run before call
    // or callSegment.
    Room(unsigned room, std::string what) : m_room(room), m_what(std::move(what)) {}
    unsigned room() const { return m_room; }
    // Lets the sweep check that a case really reached its writer and did not return early.
    int calls() const { return m_calls; }
    bool answeredOk() const { return m_ok; }
    bool failed() const { return m_failed; }

    // A part of `kind` in a request segment, with room + extra bytes free.
    Part open(PartKindEnum kind, unsigned extra = 0) {
        // With room 5 and no extra, the message gets space for 8 bytes of data, but the part is
        // told of 5. The guard then starts at offset 5 of the data, so the 3 bytes of padding are
        // watched as well as the 32 guard bytes. The extra bytes are for a setup step, so that
        // `room` bytes are still free when the writer under test is called.
        const unsigned size = m_room + extra;
        build(layout::PacketHeaderSize + layout::SegmentHeaderSize + layout::PartHeaderSize +
              static_cast<unsigned>(alignUp8(size)));
        // Kept in the member because call closes the part through this same segment later.
        m_request = requestSegmentOfBuffer();
        Part part = m_request.addPart(kind);
        part.setBufferSize(size);
        m_guardFrom =
            layout::PacketHeaderSize + layout::SegmentHeaderSize + layout::PartHeaderSize + size;
        return part;
    }
    // A request segment with `room` bytes free.
    RequestSegment& request() {
        // For a segment the room has to hold whatever the writer adds, part headers included, so
        // the smallest room that suffices is larger than the data alone. The guard starts right at
        // the end of the message.
        build(layout::PacketHeaderSize + layout::SegmentHeaderSize + m_room);
        m_request = requestSegmentOfBuffer();
        m_guardFrom = m_messageSize;
        return m_request;
    }
    // A reply segment with `room` bytes free (a reply segment needs one at least).
    ReplySegment& reply() {
        build(layout::PacketHeaderSize + layout::SegmentHeaderSize + m_room);
        // The reply packet gets its size through the constructor, where a request gets it through
        // reset. In both cases it is the size without the guard bytes.
        ReplyPacket packet(raw(), m_messageSize);
        m_reply = packet.AddSegment(false);
        // Makes checkMessage use the reply's checks instead of the request's.
        m_isReply = true;
        m_guardFrom = m_messageSize;
        return m_reply;
    }

    // Calls a writer of `part` (opened by open) and checks the rule.
    template <typename P, typename W>
    void call(P& part, W write) {
        ++m_calls;
        // A part that cannot be opened is a failure of the test and not a refusal by the writer,
        // so the case cannot pass without having called anything.
        if (part.isEmpty()) return fail("the part could not be opened");
        // Points at the part header, which the data follows directly. The pointer leads into the
        // message itself, so reading through it after the call shows what the writer left there.
        const unsigned char* head = reinterpret_cast<const unsigned char*>(part.getRawPart());
        const unsigned size = part.getBufferSize();
        const unsigned lengthBefore = part.getBufferLength();
        const int countBefore = part.getArgumentCount();
        // The snapshot takes the header and the data in use. Bytes behind the old length may
        // differ after a refusal, because they do not belong to the part; a changed length or
        // argument count in the header counts as a change.
        const std::vector<unsigned char> before(head, head + layout::PartHeaderSize + lengthBefore);
        const PI_Retcode rc = write();
        m_ok = rc == PI_OK;
        // Checked before the answer is looked at: a writer that refuses must not have written
        // behind its room either.
        if (!guardsHold()) return;
        if (rc == PI_OK) {
            // Has to be tested apart from the guard bytes, since a writer can set a length beyond
            // the buffer without touching a byte there.
            if (part.getBufferLength() > size)
                return fail("PI_OK with length " + std::to_string(part.getBufferLength()) +
                            " in a buffer of " + std::to_string(size));
            // The message is complete for the receiver's checks only once the part is closed.
            // Closing may write as well, which is why the guard bytes are looked at a second time
            // afterwards.
            if (m_request.ClosePart(part) != PI_OK)
                return fail("PI_OK, but the part could not be closed");
            if (!guardsHold()) return;
            checkMessage();
        } else if (!std::equal(before.begin(), before.end(), head)) {
            fail("rc " + std::to_string(rc) + " changed the part: length " +
                 std::to_string(lengthBefore) + " -> " + std::to_string(part.getBufferLength()) +
                 ", arguments " + std::to_string(countBefore) + " -> " +
                 std::to_string(part.getArgumentCount()));
        }
    }

    // Calls a writer of the segment (from request or reply) and checks the rule.
    template <typename W>
    void callSegment(W write) {
        ++m_calls;
        // The packet header holds the number of bytes that follow it, so the bytes in use are that
        // number plus the header. The snapshot covers all of them, including the packet and
        // segment headers, because a segment writer can change any of these.
        const unsigned used =
            layout::PacketHeaderSize + load<unsigned>(bytes() + layout::VarpartLength);
        const std::vector<unsigned char> before(bytes(), bytes() + used);
        const PI_Retcode rc = write();
        m_ok = rc == PI_OK;
        if (!guardsHold()) return;
        const unsigned usedAfter =
            layout::PacketHeaderSize + load<unsigned>(bytes() + layout::VarpartLength);
        if (rc == PI_OK) {
            // Comes before checkMessage, which copies as many bytes as the header claims and would
            // read past the allocation if that number were too large.
            if (usedAfter > m_messageSize)
                return fail("PI_OK with " + std::to_string(usedAfter) +
                            " bytes in use in a message of " + std::to_string(m_messageSize));
            checkMessage();
        } else if (usedAfter != used || !std::equal(before.begin(), before.end(), bytes())) {
            fail("rc " + std::to_string(rc) + " changed the message: " + std::to_string(used) +
                 " -> " + std::to_string(usedAfter) + " bytes in use");
        }
    }

private:
    unsigned char* bytes() { return m_bytes; }
    RawPacket* raw() { return reinterpret_cast<RawPacket*>(m_bytes); }

    void build(unsigned messageSize) {
        m_messageSize = messageSize;
        // Exactly as large as the message and its guards, so that the
        // address sanitizer also sees a write past the guards.
        m_allocated = messageSize + GuardBytes;
        m_bytes = allocation(m_allocated);
        // The whole allocation is filled, not just the guard, and this happens before the packet
        // writes its headers. Large buffers are used again by later rooms, so without the fill
        // they would still hold the bytes of an earlier message.
        std::memset(m_bytes, Fill, m_allocated);
    }
    RequestSegment requestSegmentOfBuffer() {
        RequestPacket packet(raw());
        // The packet learns the size without the guard bytes, so for the protocol code the message
        // ends where the guard begins.
        packet.reset(m_messageSize);
        return packet.addSegment(MessageType_Execute);
    }

    // Stops at the first changed byte and reports its distance from the end of the room: byte 0 is
    // the one directly behind it. A false return means that the failure has been recorded already
    // and the caller only has to leave.
    bool guardsHold() {
        for (std::size_t at = m_guardFrom; at < m_allocated; ++at) {
            if (m_bytes[at] != Fill) {
                fail("wrote byte " + std::to_string(at - m_guardFrom) + " behind its room");
                return false;
            }
        }
        return true;
    }

    // The message as built so far passes the receiver's checks.
    void checkMessage() {
        const unsigned length =
            layout::PacketHeaderSize + load<unsigned>(bytes() + layout::VarpartLength);
        // Copies into 64-bit words, so the checks see a message aligned to 8 bytes with zeros
        // behind it instead of the fill value. A length of 61 gives (61 + 7) / 8 + 1 = 9 words, 72
        // bytes.
        std::vector<std::uint64_t> copy((length + 7) / 8 + 1, 0);
        std::memcpy(copy.data(), bytes(), length);
        auto* packet = reinterpret_cast<RawPacket*>(copy.data());
        const bool valid = m_isReply ? ReplyPacket(packet).validate(length)
                                     : RequestPacket(packet).validate(length, false);
        if (!valid) fail("the message no longer validates");
    }

    // Records the failure and returns; ADD_FAILURE does not end the test. The checks therefore
    // leave with `return fail(...)`, and the sweep asks failed() to stop the case.
    void fail(const std::string& what) {
        m_failed = true;
        ADD_FAILURE() << m_what << ", room " << m_room << ": " << what;
    }

    // Small messages get an allocation of their own, large ones share one
    // per size (fresh pages for every large message would cost seconds).
    unsigned char* allocation(std::size_t size) {
        // The size includes headers and guard bytes, so the limit is reached a little before a
        // room of 4096.
        if (size < 4096) {
            m_own.reset(new unsigned char[size]);
            return m_own.get();
        }
        // The buffers stay until the program ends and are handed out again for the same size. Two
        // large rooms of equal size would share their bytes, so only one may be in use at a time,
        // as in the sweep, where each room is gone before the next is made.
        static std::map<std::size_t, std::unique_ptr<unsigned char[]>> shared;
        std::unique_ptr<unsigned char[]>& bytes = shared[size];
        if (!bytes) bytes.reset(new unsigned char[size]);
        return bytes.get();
    }

    unsigned m_room;
    std::string m_what;
    // Owns the bytes of a small message and stays empty for a large one. The rest of the class
    // goes through m_bytes, which points to either kind.
    std::unique_ptr<unsigned char[]> m_own;
    unsigned char* m_bytes = nullptr;
    // Counts the guard bytes, while m_messageSize leaves them out.
    std::size_t m_allocated = 0;
    unsigned m_messageSize = 0;
    // An offset from the start of the allocation, not from the data. For a part it can lie before
    // m_messageSize, because the padding of the part belongs to the guard.
    std::size_t m_guardFrom = 0;
    RequestSegment m_request;
    ReplySegment m_reply;
    bool m_isReply = false;
    int m_calls = 0;
    // The answer of the writer alone. It can be true although a check failed afterwards, so
    // failed() has to be asked first.
    bool m_ok = false;
    bool m_failed = false;
};

// ---------------------------------------------------------------- the rows

using Case = std::function<void(Room&)>;

// The name has to be spelled exactly as writersDeclaredIn builds it, Class::method, since the
// completeness test compares the two as strings. Each case runs once for each room size and so
// must not keep anything from one run to the next.
struct Row {
    std::string name;
    std::vector<Case> cases;
};

// A case that opens a part of `kind` as a P and calls `write(part)`.
template <typename P, typename W>
Case onPart(PartKindEnum kind, W write) {
    // Captures by value, because the cases are run after rows() has returned and its locals are
    // gone.
    return [kind, write](Room& room) {
        P part(room.open(kind));
        room.call(part, [&] { return write(part); });
    };
}

// The same after `setup(part)`, which may use `extra` bytes of its own.
template <typename P, typename S, typename W>
Case onPartAfter(PartKindEnum kind, unsigned extra, S setup, W write) {
    return [kind, extra, setup, write](Room& room) {
        P part(room.open(kind, extra));
        // Runs before call takes its snapshot, so what the setup wrote belongs to the state that a
        // refusing writer has to leave as it is.
        setup(part);
        room.call(part, [&] { return write(part); });
    };
}

// Wraps a writer of the request segment. The segment is a reference to the one the room keeps, so
// the writer changes the message that callSegment looks at.
template <typename W>
Case onRequest(W write) {
    return [write](Room& room) {
        RequestSegment& segment = room.request();
        room.callSegment([&] { return write(segment); });
    };
}

// Wraps a writer of the reply segment. In room 0 it makes no call, which leaves the room neither
// failed nor answered with PI_OK; the sweep counts that as a refusal and asks for exactly one call
// only from room 1 on.
template <typename W>
Case onReply(W write) {
    return [write](Room& room) {
        if (room.room() == 0) return;  // no reply segment without a byte to spare
        ReplySegment& segment = room.reply();
        room.callSegment([&] { return write(segment); });
    };
}

// Text and data of any length the rooms can hold; longer lengths are asked
// for only where the writer must refuse them.
const char* text() {
    // 80000 bytes are more than the largest room of 70020, so an accepted length stays inside the
    // text. There is no NUL at the end: writers that take no length get their text from textOf.
    static const std::vector<char> bytes = [] {
        std::vector<char> v(80000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>('a' + i % 26);
        return v;
    }();
    return bytes.data();
}
const unsigned char* data() {
    return reinterpret_cast<const unsigned char*>(text());
}
// NUL-terminated texts of a given length.
const char* textOf(std::size_t length) {
    static std::deque<std::string> texts;  // grows without moving the texts
    // The texts are kept and looked up by length, because the cases ask for the same few lengths
    // again in each room. A returned pointer stays valid, since a deque does not move its elements
    // when it grows at the end.
    for (const std::string& t : texts)
        if (t.size() == length) return t.c_str();
    texts.emplace_back(text(), length);
    return texts.back().c_str();
}

// Lengths from small to the top of their type.
const std::vector<unsigned> Lengths = {0,     5,           250,         300,
                                       40000, 0x7FFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFFFu};

const LocatorIDType Locator = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char Id[8] = {8, 7, 6, 5, 4, 3, 2, 1};

// One case per length in `lengths`.
template <typename Make>
std::vector<Case> perLength(const std::vector<unsigned>& lengths, Make make) {
    std::vector<Case> cases;
    // The position in the list becomes the case number of a report: case 3 of a row over Lengths
    // is the length 300, case 4 is 40000.
    for (const unsigned n : lengths) cases.push_back(make(n));
    return cases;
}

// Builds one row per writer. Where a row is pushed with no cases, the lines below it add them
// through r.back(), so no other row may be pushed in between. The values are mostly the limits of
// their types and lengths on both sides of a limit. 0xFFFFFFF8 comes up often because adding 8 to
// it in 32 bits gives 0, so a sum that wraps looks small enough for the smallest room.
std::vector<Row> rows() {
    std::vector<Row> r;
    const PartKindEnum Any = PartKind_Command;

    // ------------------------------------------------ Part
    r.push_back({"Part::ExtendLength", {}});
    // Pairs of a length and a signed second amount. They cover an amount that cancels the length
    // (8 and -8) and sums that leave 32 bits: 0xFFFFFFF8 plus INT_MAX wraps to 0x7FFFFFF7.
    for (const auto& [n, extra] : std::vector<std::pair<unsigned, int>>{{8, 0},
                                                                        {300, 0},
                                                                        {0xFFFFFFF8u, 0},
                                                                        {16, 8},
                                                                        {300, 300},
                                                                        {8, -8},
                                                                        {0xFFFFFFF8u, INT_MAX},
                                                                        {0, INT_MIN}})
        r.back().cases.push_back(onPart<Part>(
            Any, [n = n, extra = extra](Part& p) { return p.ExtendLength(n, extra); }));
    // The setup puts 8 bytes into the part, for which the 8 extra bytes are there, so it works in
    // room 0 too. Shrinking by 8 then takes all the data, and 9 is one byte more than there is.
    r.push_back({"Part::ShrinkLength", perLength({0, 8, 9, 0xFFFFFFF8u}, [](unsigned n) {
                     return onPartAfter<Part>(
                         Any, 8, [](Part& p) { p.AddData(data(), 8); },
                         [n](Part& p) { return p.ShrinkLength(n); });
                 })});
    r.push_back({"Part::setLength", {}});
    // Read as unsigned, -1 and -8 are 0xFFFFFFFF and 0xFFFFFFF8, far beyond the size of any part
    // here.
    for (const int n : {0, 8, 300, INT_MAX, -1, -8})
        r.back().cases.push_back(onPart<Part>(Any, [n](Part& p) { return p.setLength(n); }));
    // The writers of a single number need one case each, because only the room decides whether the
    // value fits. They get a limit of their type.
    r.push_back({"Part::AddInt1", {onPart<Part>(Any, [](Part& p) { return p.AddInt1(0xFF); })}});
    r.push_back(
        {"Part::AddInt2", {onPart<Part>(Any, [](Part& p) { return p.AddInt2(SHRT_MIN); })}});
    r.push_back({"Part::AddInt4", {onPart<Part>(Any, [](Part& p) { return p.AddInt4(INT_MIN); })}});
    r.push_back(
        {"Part::AddInt8", {onPart<Part>(Any, [](Part& p) { return p.AddInt8(LONG_MIN); })}});
    r.push_back(
        {"Part::AddDouble", {onPart<Part>(Any, [](Part& p) { return p.AddDouble(DBL_MAX); })}});
    r.push_back({"Part::AddData", perLength(Lengths, [](unsigned n) {
                     return onPart<Part>(Any, [n](Part& p) { return p.AddData(data(), n); });
                 })});
    r.push_back({"Part::AddArgument", {}});
    // The length is a signed int here, so negative values join the large ones.
    for (const int n : {0, 5, 300, 40000, INT_MAX, -8, INT_MIN})
        r.back().cases.push_back(
            onPart<Part>(Any, [n](Part& p) { return p.AddArgument(data(), n); }));
    // A length without data behind it: the case keeps to the same rule as the others, whatever the
    // writer answers.
    r.back().cases.push_back(
        onPart<Part>(Any, [](Part& p) { return p.AddArgument(nullptr, 300); }));
    // The lengths lie on both sides of the points where the length header has to grow. A one-byte
    // header reaches up to 245, so 245 needs 246 bytes in all and 246 needs 249. The two-byte
    // length ends at 65535, so 65536 needs 5 header bytes, 65541 in all, one more than the large
    // room of 65540.
    r.push_back({"Part::AddVariableFieldData",
                 perLength({0, 5, 245, 246, 300, 65535, 65536, 0xFFFFFFF8u}, [](unsigned n) {
                     return onPart<Part>(
                         Any, [n](Part& p) { return p.AddVariableFieldData(data(), n); });
                 })});

    // ------------------------------------------------ segments
    r.push_back(
        {"Segment::ExtendLength", perLength({8, 300, 0xFFFFFFF8u, 0xFFFFFFFFu}, [](unsigned n) {
             return onRequest([n](RequestSegment& s) { return s.ExtendLength(n); });
         })});
    r.push_back({"Segment::ClosePart", perLength({0, 5, 8, 300}, [](unsigned n) {
                     return onRequest([n](RequestSegment& s) {
                         Part part = s.addPart(PartKind_Command);
                         // No room even for an empty part. Answering with an error makes
                         // callSegment check that the attempt to add the part left the message
                         // alone.
                         if (part.isEmpty()) return PI_BUFFER_FULL;
                         // Fills the part only as far as it goes, so that in a small room it is
                         // still the closing that is tested and not a refused AddData. With 5
                         // bytes the data does not end on a multiple of 8.
                         part.AddData(data(), std::min(n, part.getBufferSize()));
                         return s.ClosePart(part);
                     });
                 })});
    r.push_back({"Segment::AddStatementIDPart",
                 {onRequest([](RequestSegment& s) { return s.AddStatementIDPart(Id); })}});
    r.push_back({"Segment::AddResultSetIDPart",
                 {onRequest([](RequestSegment& s) { return s.AddResultSetIDPart(Id); })}});
    r.push_back({"RequestSegment::addStreamResult",
                 {onRequest([](RequestSegment& s) { return s.addStreamResult(INT_MIN); })}});
    r.push_back({"RequestSegment::addFetchSize",
                 {onRequest([](RequestSegment& s) { return s.addFetchSize(INT_MAX); })}});
    r.push_back({"RequestSegment::addFetchOffset",
                 {onRequest([](RequestSegment& s) { return s.addFetchOffset(LONG_MIN); })}});
    r.push_back({"ReplySegment::addRowsAffectedPart",
                 {onReply([](ReplySegment& s) { return s.addRowsAffectedPart(-2); })}});
    r.push_back({"ReplySegment::addErrorPart", perLength(Lengths, [](unsigned n) {
                     return onReply([n](ReplySegment& s) {
                         return s.addErrorPart(INT_MIN, 0xFFFFFFFFu, n, ErrorLevel_Error, "HY000",
                                               text());
                     });
                 })});
    for (const char* name :
         {"ReplySegment::addQUIBOStreamPart", "ReplySegment::addQUIBIStreamPart"}) {
        // Both writers share the loops below, and the name picks which of them is called. strcmp
        // compares the characters, as comparing the pointers would not be reliable.
        const bool in = std::strcmp(name, "ReplySegment::addQUIBIStreamPart") == 0;
        r.push_back({name, {}});
        for (const int n : {0, 5, 300, 40000, INT_MAX, -1})
            for (const int rows : {1, 40000, INT_MIN}) {
                r.back().cases.push_back(onReply([n, rows, in](ReplySegment& s) {
                    return in ? s.addQUIBIStreamPart(7, data(), n, rows)
                              : s.addQUIBOStreamPart(7, data(), n);
                }));
                // The other writer takes no row count, so a second pass would repeat the same
                // call. This leaves it 6 cases, against 18 for the writer with rows.
                if (!in) break;
            }
    }

    // ------------------------------------------------ errors
    r.push_back({"ErrorPart::addError", perLength(Lengths, [](unsigned n) {
                     return onPart<ErrorPart>(PartKind_Error, [n](ErrorPart& p) {
                         return p.addError(-1, 0xFFFFFFFFu, n, ErrorLevel_FatalError, "HY000",
                                           text());
                     });
                 })});

    // ------------------------------------------------ options
    const std::vector<unsigned> optionLengths = {0, 5, 300, 32767, 32768, 0xFFFFFFF8u};
    r.push_back({"OptionsPartBase::addIntOption",
                 {onPart<OptionsPartBase>(PartKind_ConnectOptions, [](OptionsPartBase& p) {
                     return p.addIntOption(1, INT_MIN);
                 })}});
    r.push_back({"OptionsPartBase::addBigIntOption",
                 {onPart<OptionsPartBase>(PartKind_ConnectOptions, [](OptionsPartBase& p) {
                     return p.addBigIntOption(1, LONG_MIN);
                 })}});
    r.push_back({"OptionsPartBase::addDoubleOption",
                 {onPart<OptionsPartBase>(PartKind_ConnectOptions, [](OptionsPartBase& p) {
                     return p.addDoubleOption(1, -DBL_MAX);
                 })}});
    r.push_back({"OptionsPartBase::addBoolOption",
                 {onPart<OptionsPartBase>(PartKind_ConnectOptions, [](OptionsPartBase& p) {
                     return p.addBoolOption(1, true);
                 })}});
    // 32767 is the largest signed 16-bit number and 32768 the first one past it, so the row has a
    // length on each side of that limit. The other rows over optionLengths use the same pair.
    r.push_back({"OptionsPartBase::addStringOption", perLength(optionLengths, [](unsigned n) {
                     return onPart<OptionsPartBase>(
                         PartKind_ConnectOptions, [n](OptionsPartBase& p) {
                             return p.addStringOption(1, text(), n, TypeCode_BSTRING);
                         });
                 })});
    using Connect = OptionsPart<ConnectOptionsEnum>;
    // The typed option writers are listed in the headers under their own class, so they need rows
    // beside those of OptionsPartBase although the names of the methods are the same.
    r.push_back(
        {"OptionsPart::addIntOption", {onPart<Connect>(PartKind_ConnectOptions, [](Connect& p) {
             return p.addIntOption(ConnectOption_ConnectionID, -1);
         })}});
    r.push_back(
        {"OptionsPart::addBigIntOption", {onPart<Connect>(PartKind_ConnectOptions, [](Connect& p) {
             return p.addBigIntOption(ConnectOption_ConnectionID, LONG_MAX);
         })}});
    r.push_back(
        {"OptionsPart::addBoolOption", {onPart<Connect>(PartKind_ConnectOptions, [](Connect& p) {
             return p.addBoolOption(ConnectOption_CompleteArrayExecution, false);
         })}});
    r.push_back({"OptionsPart::addStringOption", perLength(optionLengths, [](unsigned n) {
                     return onPart<Connect>(PartKind_ConnectOptions, [n](Connect& p) {
                         return p.addStringOption(ConnectOption_ClientLocale, text(), n);
                     });
                 })});
    r.push_back({"MultiLineOptionsPartBase::beginLine", {}});
    for (const short options : {short(1), short(SHRT_MIN), short(SHRT_MAX)})
        r.back().cases.push_back(onPart<MultiLineOptionsPartBase>(
            PartKind_TopologyInformation,
            [options](MultiLineOptionsPartBase& p) { return p.beginLine(options); }));
    using Topology = MultiLineOptionsPart<TopologyInformationEnum>;
    // An option of this part goes into a line, so the line has to be started first. The 2 extra
    // bytes in the rows below are for what beginLine writes and keep the room free for the option
    // alone.
    const auto afterLine = [](Topology& p) { p.beginLine(1); };
    r.push_back(
        {"MultiLineOptionsPart::addIntOption",
         {onPartAfter<Topology>(PartKind_TopologyInformation, 2, afterLine, [](Topology& p) {
             return p.addIntOption(TopologyInformation_HostPortNumber, INT_MAX);
         })}});
    r.push_back(
        {"MultiLineOptionsPart::addBigIntOption",
         {onPartAfter<Topology>(PartKind_TopologyInformation, 2, afterLine, [](Topology& p) {
             return p.addBigIntOption(TopologyInformation_HostPortNumber, LONG_MIN);
         })}});
    r.push_back(
        {"MultiLineOptionsPart::addDoubleOption",
         {onPartAfter<Topology>(PartKind_TopologyInformation, 2, afterLine, [](Topology& p) {
             return p.addDoubleOption(TopologyInformation_LoadFactor, DBL_MIN);
         })}});
    r.push_back(
        {"MultiLineOptionsPart::addBoolOption",
         {onPartAfter<Topology>(PartKind_TopologyInformation, 2, afterLine, [](Topology& p) {
             return p.addBoolOption(TopologyInformation_LoadFactor, true);
         })}});
    r.push_back(
        {"MultiLineOptionsPart::addStringOption", perLength(optionLengths, [afterLine](unsigned n) {
             return onPartAfter<Topology>(
                 PartKind_TopologyInformation, 2, afterLine, [n](Topology& p) {
                     return p.addStringOption(TopologyInformation_HostName, text(), n);
                 });
         })});

    // ------------------------------------------------ connection parts
    TypeCodeSet set;
    // Takes every third code from 0 to 255, which makes 86 of them, spread over the whole range of
    // a byte. The cases capture the set by value.
    for (unsigned c = 0; c < 256; c += 3) set.insert(static_cast<unsigned char>(c));
    r.push_back({"ConnectOptionsPart::addColumnWiseResultSupport",
                 {onPart<ConnectOptionsPart>(PartKind_ConnectOptions, [set](ConnectOptionsPart& p) {
                     return p.addColumnWiseResultSupport(set);
                 })}});
    r.push_back({"ConnectOptionsPart::addRowSlotImageParameterSupport",
                 {onPart<ConnectOptionsPart>(PartKind_ConnectOptions, [set](ConnectOptionsPart& p) {
                     return p.addRowSlotImageParameterSupport(set);
                 })}});
    r.push_back({"ConnectOptionsPart::addRowSlotImageResultSupport",
                 {onPart<ConnectOptionsPart>(PartKind_ConnectOptions, [set](ConnectOptionsPart& p) {
                     return p.addRowSlotImageResultSupport(set);
                 })}});
    r.push_back({"DBConnectInfoPart::addDatabaseName", {}});
    // The length is an unsigned long, so the row goes past 32 bits: the low half of 0x100000005 is
    // 5, the same as the second length.
    for (const unsigned long n : {0ul, 5ul, 300ul, 32767ul, 32768ul, 0x100000005ul, ULONG_MAX})
        r.back().cases.push_back(onPart<DBConnectInfoPart>(
            PartKind_DBConnectInfo,
            [n](DBConnectInfoPart& p) { return p.addDatabaseName(text(), n); }));
    r.push_back({"DBConnectInfoPart::addHost", {}});
    for (const int n : {0, 5, 300, 32767, 32768, INT_MAX, -1})
        r.back().cases.push_back(onPart<DBConnectInfoPart>(
            PartKind_DBConnectInfo, [n](DBConnectInfoPart& p) { return p.addHost(text(), n); }));
    r.push_back({"DBConnectInfoPart::addPort",
                 {onPart<DBConnectInfoPart>(PartKind_DBConnectInfo, [](DBConnectInfoPart& p) {
                     return p.addPort(INT_MIN);
                 })}});
    r.push_back({"DBConnectInfoPart::addOnCorrectDatabase",
                 {onPart<DBConnectInfoPart>(PartKind_DBConnectInfo, [](DBConnectInfoPart& p) {
                     return p.addOnCorrectDatabase(true);
                 })}});
    r.push_back({"ClientContextPart::addClientContext", {}});
    // The writer takes NUL-terminated texts without lengths, hence textOf. In {5, 5, 40000} the
    // long text comes last, so a writer that has already written the first two when it refuses has
    // to take them back.
    for (const auto& [a, b, c] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
             {3, 3, 3}, {0, 0, 0}, {100, 100, 100}, {5, 32767, 5}, {5, 5, 40000}})
        r.back().cases.push_back(onPart<ClientContextPart>(
            PartKind_ClientContext, [a = a, b = b, c = c](ClientContextPart& p) {
                return p.addClientContext(textOf(a), textOf(b), textOf(c));
            }));
    // A null pointer for the first and the last text.
    r.back().cases.push_back(onPart<ClientContextPart>(
        PartKind_ClientContext,
        [](ClientContextPart& p) { return p.addClientContext(nullptr, "C++", nullptr); }));
    r.push_back({"SessionContextPart::addPrimarySessionInfo", {}});
    // The pair {5, 32768} has the short text in front: if the second one is refused, the entries
    // written before it must not stay in the part.
    for (const auto& [a, b] : std::vector<std::pair<unsigned, unsigned>>{
             {5, 5}, {0, 0}, {100, 100}, {32767, 5}, {5, 32768}, {0xFFFFFFF8u, 5}})
        r.back().cases.push_back(onPart<SessionContextPart>(
            PartKind_SessionContext, [a = a, b = b](SessionContextPart& p) {
                return p.addPrimarySessionInfo(INT_MIN, text(), a, INT_MAX, -1, text(), b, 0);
            }));
    r.push_back({"TopologyInformationPart::addHostInfo", {}});
    // As with the session info, the long text stands once in the first place and once in the
    // second. The one flag of the tuple is passed for all three flags of the writer.
    for (const auto& [a, b, flags] :
         std::vector<std::tuple<unsigned, unsigned, bool>>{{5, 5, true},
                                                           {0, 0, false},
                                                           {100, 100, true},
                                                           {32767, 5, false},
                                                           {5, 32768, true},
                                                           {0xFFFFFFF8u, 0, false}})
        r.back().cases.push_back(onPart<TopologyInformationPart>(
            PartKind_TopologyInformation,
            [a = a, b = b, flags = flags](TopologyInformationPart& p) {
                return p.addHostInfo(INT_MAX, text(), a, INT_MIN, text(), b, DBL_MAX, flags, flags,
                                     flags, -1);
            }));
    using Workload = WorkloadReplayContextPart;
    r.push_back(
        {"WorkloadReplayContextPart::addResultHash", perLength(optionLengths, [](unsigned n) {
             return onPart<Workload>(PartKind_WorkloadReplayContext,
                                     [n](Workload& p) { return p.addResultHash(text(), n); });
         })});
    r.push_back({"WorkloadReplayContextPart::addOutputParameterHash",
                 perLength(optionLengths, [](unsigned n) {
                     return onPart<Workload>(PartKind_WorkloadReplayContext, [n](Workload& p) {
                         return p.addOutputParameterHash(text(), n);
                     });
                 })});
    // Goes on past 32768 to 40000 and 70000, and LargeRooms has rooms close to both: 40005 and
    // 40040, 70000 and 70020.
    r.push_back({"WorkloadReplayContextPart::addTransactionInfo",
                 perLength({0, 5, 300, 32767, 32768, 40000, 70000, 0xFFFFFFF8u}, [](unsigned n) {
                     return onPart<Workload>(PartKind_WorkloadReplayContext, [n](Workload& p) {
                         return p.addTransactionInfo(text(), n);
                     });
                 })});
    // The first and the last value lie above the largest signed 64-bit number, 0x8000000000000000
    // being the first one past it.
    r.push_back({"WorkloadReplayContextPart::addMeasurements",
                 {onPart<Workload>(PartKind_WorkloadReplayContext, [](Workload& p) {
                     return p.addMeasurements(ULONG_MAX, 0, 1, 2, 3, 4, 5, 0x8000000000000000ul);
                 })}});

    // ------------------------------------------------ fast data access
    const std::vector<unsigned long> longLengths = {
        0, 5, 300, 40000, 0xFFFFFFF8ul, 0x100000000ul, ULONG_MAX};
    // perLength for lengths of type unsigned long. It may hold longLengths by reference because it
    // runs only while rows() does; the cases it makes carry their length by value.
    const auto perLong = [&longLengths](auto make) {
        std::vector<Case> cases;
        for (const unsigned long n : longLengths) cases.push_back(make(n));
        return cases;
    };
    r.push_back(
        {"FdaRequestMetadata::setPreamble",
         {onPart<FdaRequestMetadata>(PartKind_Fda_Request_Metadata, [](FdaRequestMetadata& p) {
             return p.setPreamble(TRANSPORT_SOCK, FdaVersion{-1, 32767}, ULONG_MAX);
         })}});
    r.push_back({"FdaRequestMetadata::appendSerializedMetadata", perLong([](unsigned long n) {
                     return onPart<FdaRequestMetadata>(
                         PartKind_Fda_Request_Metadata, [n](FdaRequestMetadata& p) {
                             return p.appendSerializedMetadata(data(), n);
                         });
                 })});
    r.push_back({"FdaRequestMetadata::writeItabDescription", {}});
    for (const unsigned fields : {0u, 3u, 0xFFFFu}) {
        r.back().cases.push_back(onPart<FdaRequestMetadata>(
            PartKind_Fda_Request_Metadata, [fields](FdaRequestMetadata& p) {
                FdaTableDescription table{};
                table.fieldCount = static_cast<std::uint16_t>(fields);
                const FdaShmDescription shm{};
                // At least one element, so data() points to a real description even for a table
                // without fields. For 0xFFFF fields only four descriptions exist, so the writer
                // has to refuse for lack of room before it reads them: the largest room, 70020
                // bytes, leaves hardly more than one byte per field.
                const std::vector<FdaFieldDescription> descriptions(std::min(fields, 3u) + 1);
                return p.writeItabDescription(table, shm, descriptions.data());
            }));
    }
    r.push_back({"FdaReplyMetadata::setPreamble",
                 {onPart<FdaReplyMetadata>(PartKind_Fda_Reply_Metadata, [](FdaReplyMetadata& p) {
                     return p.setPreamble(FdaVersion{32767, -1}, ULONG_MAX);
                 })}});
    r.push_back({"FdaReplyMetadata::appendSerializedMetadata", perLong([](unsigned long n) {
                     return onPart<FdaReplyMetadata>(
                         PartKind_Fda_Reply_Metadata, [n](FdaReplyMetadata& p) {
                             return p.appendSerializedMetadata(data(), n);
                         });
                 })});
    r.push_back(
        {"ItabShmPart::setShmData", {onPart<ItabShmPart>(PartKind_Itab_SHM, [](ItabShmPart& p) {
             return p.setShmData(ItabShmData{1, -1, ULONG_MAX, ULONG_MAX});
         })}});
    r.push_back(
        {"ChunkMetadataPartItab::setResultData",
         {onPart<ChunkMetadataPartItab>(PartKind_Itab_ChunkMetadata, [](ChunkMetadataPartItab& p) {
             ChunkMetadata metadata{};
             metadata.rowCount = 0xFFFFFFFFu;
             return p.setResultData(metadata);
         })}});
    r.push_back({"ChunkPartItab::setChunkDataLength", perLong([](unsigned long n) {
                     return onPart<ChunkPartItab>(PartKind_Itab_ResultChunk, [n](ChunkPartItab& p) {
                         return p.setChunkDataLength(n);
                     });
                 })});
    r.push_back({"ChunkPartItab::initializeChunkDataBuffer", perLong([](unsigned long n) {
                     return onPart<ChunkPartItab>(PartKind_Itab_ResultChunk, [n](ChunkPartItab& p) {
                         // The writer hands back two pointers through these. The case needs only
                         // the answer and writes nothing through them.
                         unsigned long* lengthField = nullptr;
                         unsigned char* chunk = nullptr;
                         return p.initializeChunkDataBuffer(n, lengthField, chunk);
                     });
                 })});

    // ------------------------------------------------ LOBs
    r.push_back({"ReadLOBRequestPart::addLOBRequest",
                 {onPart<ReadLOBRequestPart>(PartKind_ReadLOBRequest, [](ReadLOBRequestPart& p) {
                     return p.addLOBRequest(Locator, LONG_MIN, 0xFFFFFFFFu);
                 })}});
    r.push_back({"ReadLOBReplyPart::addLOBDescriptor", perLength(Lengths, [](unsigned n) {
                     return onPart<ReadLOBReplyPart>(
                         PartKind_ReadLOBReply,
                         [n](ReadLOBReplyPart& p) { return p.addLOBDescriptor(Locator, 0xFF, n); });
                 })});
    // A second entry behind one whose 8 bytes of data are still to be counted.
    for (const unsigned n : {0u, 5u, 300u, 0xFFFFFFF8u})
        r.back().cases.push_back(onPartAfter<ReadLOBReplyPart>(
            PartKind_ReadLOBReply, 24,
            [](ReadLOBReplyPart& p) { p.addLOBDescriptor(Locator, 0, 8); },
            [n](ReadLOBReplyPart& p) { return p.addLOBDescriptor(Locator, 1, n); }));
    r.push_back({"WriteLOBRequestPart::addLOBRequest", perLength(Lengths, [](unsigned n) {
                     return onPart<WriteLOBRequestPart>(
                         PartKind_WriteLOBRequest, [n](WriteLOBRequestPart& p) {
                             return p.addLOBRequest(Locator, 0xFF, LONG_MAX, data(), n);
                         });
                 })});
    r.push_back({"WriteLOBReplyPart::addLOBDescriptor",
                 {onPart<WriteLOBReplyPart>(PartKind_WriteLOBReply, [](WriteLOBReplyPart& p) {
                     return p.addLOBDescriptor(Locator);
                 })}});
    r.push_back(
        {"FindLOBRequestPart::addRequest", perLength({0, 5, 256, 257, 0xFFFFFFFFu}, [](unsigned n) {
             return onPart<FindLOBRequestPart>(PartKind_FindLOBRequest, [n](FindLOBRequestPart& p) {
                 return p.addRequest(Locator, LONG_MIN, n, data());
             });
         })});
    r.push_back({"FindLOBReplyPart::addOffset",
                 {onPart<FindLOBReplyPart>(PartKind_FindLOBReply, [](FindLOBReplyPart& p) {
                     return p.addOffset(LONG_MAX);
                 })}});

    // ------------------------------------------------ parameters
    r.push_back({"ParametersPart::addParameter", {}});
    // Tuples of type, length and the long-length flag. INT and BIGINT come with lengths that a
    // number has no use for. 245 and 300 lie on both sides of the largest one-byte length, and a
    // text of 5 bytes comes with and without the flag.
    for (const auto& [type, n, longLength] :
         std::vector<std::tuple<DataTypeCodeEnum, unsigned, bool>>{
             {TypeCode_INT, 0, false},
             {TypeCode_BIGINT, 0xFFFFFFFFu, true},
             {TypeCode_VARCHAR1, 5, false},
             {TypeCode_VARCHAR1, 245, false},
             {TypeCode_VARCHAR1, 300, false},
             {TypeCode_VARCHAR1, 5, true},
             {TypeCode_BLOB, 65536, false},
             {TypeCode_NSTRING, 0xFFFFFFF8u, false}})
        r.back().cases.push_back(onPart<ParametersPart>(
            PartKind_Parameters, [type = type, n = n, longLength = longLength](ParametersPart& p) {
                return p.addParameter(type, n, longLength, false);
            }));
    // A field behind a finished one of the same row.
    r.back().cases.push_back(onPartAfter<ParametersPart>(
        PartKind_Parameters, 5,
        [](ParametersPart& p) {
            // The 5 extra bytes of this case are for the INT field, which has to be finished
            // before the next one starts. The text field of 200 bytes then has the whole room to
            // itself.
            p.addParameter(TypeCode_INT, 0, false, false);
            p.finishField();
        },
        [](ParametersPart& p) { return p.addParameter(TypeCode_VARCHAR1, 200, false, false); }));
    r.push_back({"ParametersPart::addRawData", perLength(Lengths, [](unsigned n) {
                     return onPart<ParametersPart>(PartKind_Parameters, [n](ParametersPart& p) {
                         return p.addRawData(data(), n);
                     });
                 })});
    r.push_back(
        {"ParametersPart::commitCurrentRow", perLength({0, 8, 300, 0xFFFFFFF8u}, [](unsigned n) {
             return onPart<ParametersPart>(PartKind_Parameters, [n](ParametersPart& p) {
                 // Set directly and not by writing fields, so that the row can also be longer than
                 // the room, up to 0xFFFFFFF8 bytes.
                 p.m_rowOffset = n;  // a row of n bytes written behind the data
                 return p.commitCurrentRow();
             });
         })});

    // ------------------------------------------------ statements
    r.push_back({"IdListPart::addID", {onPart<IdListPart>(PartKind_StatementID, [](IdListPart& p) {
                     return p.addID(Id);
                 })}});
    r.push_back({"StatementIDPart::addStatementID",
                 {onPart<StatementIDPart>(PartKind_StatementID, [](StatementIDPart& p) {
                     return p.addStatementID(Id);
                 })}});
    r.push_back({"ResultSetIDPart::addResultSetID",
                 {onPart<ResultSetIDPart>(PartKind_ResultSetID, [](ResultSetIDPart& p) {
                     return p.addResultSetID(Id);
                 })}});
    r.push_back({"TableLocationPart::addVolumeID",
                 {onPart<TableLocationPart>(PartKind_TableLocation, [](TableLocationPart& p) {
                     return p.addVolumeID(INT_MIN);
                 })}});
    r.push_back({"OutputParametersPart::SetBytesWritten", {}});
    // Both numbers are unsigned, and two of the sums wrap in 32 bits: 8 + 0xFFFFFFF8 gives 0, and
    // 0xFFFFFFF8 + 0x7FFFFFFF gives 0x7FFFFFF7.
    for (const auto& [n, extra] :
         std::vector<std::pair<unsigned, unsigned>>{{8, 0},
                                                    {300, 0},
                                                    {16, 8},
                                                    {300, 300},
                                                    {0xFFFFFFF8u, 0},
                                                    {8, 0xFFFFFFF8u},
                                                    {0xFFFFFFF8u, 0x7FFFFFFFu}})
        r.back().cases.push_back(onPart<OutputParametersPart>(
            PartKind_OutputParameters, [n = n, extra = extra](OutputParametersPart& p) {
                return p.SetBytesWritten(n, extra);
            }));
    r.push_back({"ParameterMetadataPart::addParameterMetaData", {}});
    // The setup stores the argument count, so the count is in the header before the snapshot is
    // taken. The name lengths run inside the counts, which gives 30 cases numbered count index * 6
    // + name index: case 8 is count 3 with a name of 255 bytes. 255 is also the largest length
    // that one byte can hold.
    for (const int count : {1, 3, 40000, INT_MAX, INT_MIN})
        for (const unsigned name : {0u, 5u, 255u, 256u, 0xFFFFFFF8u, 0xFFFFFFFFu})
            r.back().cases.push_back(onPartAfter<ParameterMetadataPart>(
                PartKind_ParameterMetaData, 0,
                [count](ParameterMetadataPart& p) { p.setArgumentCount(count); },
                [name](ParameterMetadataPart& p) {
                    return p.addParameterMetaData(ParameterOption_Lastoption, TypeCode_NSTRING,
                                                  ParameterMode_output, SHRT_MIN, SHRT_MAX, text(),
                                                  name, -1, SHRT_MAX);
                }));
    r.push_back({"ResultSetMetaDataPart::addOutputColumnMetaData", {}});
    // 20 cases, numbered count index * 5 + name index.
    for (const int count : {1, 3, 40000, INT_MIN})
        for (const unsigned name : {0u, 5u, 255u, 256u, 0xFFFFFFF8u})
            r.back().cases.push_back(onPartAfter<ResultSetMetaDataPart>(
                PartKind_ResultSetMetadata, 0,
                [count](ResultSetMetaDataPart& p) { p.setArgumentCount(count); },
                [name](ResultSetMetaDataPart& p) {
                    // Three names of the same length start one character apart in the text, so
                    // their contents differ, and a fourth name has a fixed length of 5.
                    return p.addOutputColumnMetaData(ParameterOption_Lastoption, TypeCode_NSTRING,
                                                     SHRT_MIN, SHRT_MAX, text(), name, text() + 1,
                                                     name, text() + 2, name, text(), 5, -1);
                }));
    r.push_back({"ResultSetOptionPart::setResultSetOption",
                 {onPart<ResultSetOptionPart>(PartKind_ResultSetOption, [](ResultSetOptionPart& p) {
                     return p.setResultSetOption(0xFFFFFFFFu, ULONG_MAX);
                 })}});
    r.push_back({"CommandInfoPart::addCommandInfo", perLength(optionLengths, [](unsigned n) {
                     return onPart<CommandInfoPart>(PartKind_CommandInfo, [n](CommandInfoPart& p) {
                         return p.addCommandInfo(text(), n, INT_MIN);
                     });
                 })});
    return r;
}

// Writers without a row of their own, and why.
struct Exclusion {
    // Has to match the name read from the headers, as in a row. The reason is for the reader; the
    // tests use only the name.
    const char* name;
    const char* reason;
};
const Exclusion Exclusions[] = {
    {"OptionsPartBase::addKeyAndType",
     "protected: only the option writers call it, and their rows cover it"},
    {"ConnectOptionsPart::addTypeCodeSet",
     "private: reached only through the three type-code-set writers, which have rows"},
    {"WorkloadReplayContextPart::addStringRow",
     "private: reached only through addResultHash, addOutputParameterHash and addTransactionInfo, "
     "which have rows"},
};

// Every free room from none up: a writer's answer changes only while the
// room is short of what the call needs, so a case goes on for SettledRooms
// rooms after the first room it fills, or to SmallRooms when it fills none
// of them (the small cases need at most about 300 bytes); then a few rooms
// around the large entries.
constexpr unsigned SmallRooms = 320;
constexpr unsigned SettledRooms = 40;
// The groups follow the long lengths of the rows: 32770 to 32775 lie just above 32767, 40005 and
// 40040 above 40000, 65540 above 65535, and 70000 and 70020 at and above 70000. The sweep runs
// them after the small rooms, even when a case has long settled.
const unsigned LargeRooms[] = {511,   1024,  4095,  32770, 32771, 32775,
                               40005, 40040, 65540, 70000, 70020};

// ---------------------------------------------------------------- tests

TEST(WriterRoom, EveryWriterDeclaredInTheHeadersHasARowOrAReason) {
    // Compares in both directions: each writer of the headers needs a row or an exclusion, and
    // each row or exclusion needs a writer in the headers.
    const std::vector<Declared> declared = declaredWriters();
    // The headers hold several dozen writers: far fewer means the reading broke.
    ASSERT_GT(declared.size(), 60u);
    std::set<std::string> covered;
    for (const Row& row : rows()) covered.insert(row.name);
    std::set<std::string> excluded;
    for (const Exclusion& e : Exclusions) excluded.insert(e.name);
    std::set<std::string> listed;
    for (const Declared& writer : declared) {
        listed.insert(writer.name);
        EXPECT_TRUE(covered.count(writer.name) || excluded.count(writer.name))
            << writer.name << " has no row in the room sweep and no reason to be left out";
        // Not both at once, so an exclusion has to go when its writer gets a row.
        EXPECT_FALSE(covered.count(writer.name) && excluded.count(writer.name)) << writer.name;
        // A writer that is not public can only be excluded, even if a row carries its name.
        if (!writer.isPublic) {
            EXPECT_TRUE(excluded.count(writer.name))
                << writer.name << " is not public: a row cannot call it";
        }
    }
    // Finds rows whose writer was renamed or removed in the headers; otherwise they would look
    // like coverage of something that is gone.
    for (const std::string& name : covered)
        EXPECT_TRUE(listed.count(name)) << name << " is no writer of the headers";
    for (const std::string& name : excluded)
        EXPECT_TRUE(listed.count(name)) << name << " is no writer of the headers";
}

TEST(WriterRoom, TheHeaderReadingFindsWritersOfClassesAndSkipsReaders) {
    // Each line of the sample stands for one rule: a declaration in a comment is cut off, getThing
    // and nextThing have no writer's prefix, and the braces of setInline's body balance, so the
    // class stays open for appendHelper behind it. B starts public as a struct and Inner private
    // as a class.
    const std::vector<Declared> found = writersDeclaredIn(R"(
class A : public Part {
public:
    PI_Retcode addThing(int n);  // PI_Retcode setInComment(int);
    PI_Retcode getThing(int& n) const;
    PI_Retcode nextThing();
    PI_Retcode setInline(int n) { return n ? PI_OK : PI_NOT_OK; }
private:
    PI_Retcode appendHelper();
};
struct B {
    PI_Retcode beginRow();
    class Inner {
        PI_Retcode commitInner();
    };
};
)");
    std::vector<std::string> names;
    for (const Declared& d : found) names.push_back(d.name + (d.isPublic ? "" : " (private)"));
    // The order is that of the text. A nested class goes by its own name alone, so the last entry
    // is Inner::commitInner without a B in front.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A::addThing", "A::setInline", "A::appendHelper (private)",
                                        "B::beginRow", "Inner::commitInner (private)"}));
}

TEST(WriterRoom, EveryWriterStaysInItsRoomOrChangesNothing) {
    for (const Row& row : rows()) {
        // Catches a row that was pushed empty and got no cases afterwards; it would satisfy the
        // completeness test without testing anything.
        ASSERT_FALSE(row.cases.empty()) << row.name;
        for (std::size_t c = 0; c < row.cases.size(); ++c) {
            const std::string what = row.name + " case " + std::to_string(c);
            // Runs the case in one room: false once it failed (one report per case).
            const auto run = [&](unsigned size) {
                // A new message for each size, so that no run sees what an earlier one wrote.
                Room room(size, what);
                row.cases[c](room);
                // Room 0 is left out because a case on a reply segment makes no call there.
                if (size > 0) {
                    EXPECT_EQ(room.calls(), 1) << what << ", room " << size;
                }
                // Three outcomes: -1 for a broken rule, 1 for PI_OK and 0 for a refusal. A failure
                // goes first, since the writer may have answered PI_OK before the check failed.
                return !room.failed() ? (room.answeredOk() ? 1 : 0) : -1;
            };
            int result = 0;
            // UINT_MAX stands for no room filled so far, and it is tested before SettledRooms is
            // added, as the sum would wrap.
            unsigned firstOk = UINT_MAX;
            for (unsigned size = 0; result >= 0; ++size) {
                // The limit is worked out anew for each size. A case that first answers PI_OK in
                // room 16 goes on through room 56, and one that has not been accepted by room 320
                // ends there.
                if (size > (firstOk == UINT_MAX ? SmallRooms : firstOk + SettledRooms)) break;
                result = run(size);
                // Only the first accepted room counts; later ones must not push the end of the
                // loop further out.
                if (result == 1 && firstOk == UINT_MAX) firstOk = size;
            }
            // A case that failed in a small room is left out here, and one that fails in a large
            // room skips the rest.
            for (const unsigned size : LargeRooms)
                if (result >= 0) result = run(size);
        }
    }
}

}  // namespace
}  // namespace Communication::Protocol
