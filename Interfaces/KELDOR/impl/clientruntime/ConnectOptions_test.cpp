// The client's connect options as the test server's codec reads them, for
// URI arguments and for parts too small to hold them all.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

namespace P = Communication::Protocol;

using keldor::test::alloc;

// A connect options part with `room` bytes for its data.
class OptionsBuffer {
public:
    // The 80 bytes beyond the room are for the packet, segment and part that are built around the
    // option data.
    explicit OptionsBuffer(unsigned room) : m_bytes(32 + 24 + 16 + room + 8) {
        P::RequestPacket packet(reinterpret_cast<P::RawPacket*>(m_bytes.data()));
        packet.reset(static_cast<unsigned>(m_bytes.size()));
        P::RequestSegment segment = packet.addSegment(P::MessageType_Connect);
        part = P::ConnectOptionsPart(segment.addPart(P::PartKind_ConnectOptions));
        // Replaces the size the part got from addPart, so that the writer's check sees exactly the
        // room the test asked for.
        part.setBufferSize(room);
    }
    std::vector<unsigned char> data() const {
        const unsigned char* d = part.getReadData();
        return std::vector<unsigned char>(d, d + part.getBufferLength());
    }
    // [key, type, value] of every option, by the server's codec.
    std::string decoded() const {
        // The codec is told the part's own argument count, so a count that disagrees with the
        // bytes shows up in the result.
        return keldor::test::wirePeer("plain(wire.decode_options(data, " + std::to_string(part.getArgumentCount()) +
                                          "))",
                                      data());
    }

    P::ConnectOptionsPart part;

private:
    // The part points into these bytes, so the vector must not be resized after construction, and
    // a copied OptionsBuffer would still refer to the bytes of the one it was copied from.
    std::vector<unsigned char> m_bytes;
};

// Arguments carry their own leading question mark, and an empty string gives a URI without any.
// The room of 4096 bytes is far more than the options of these tests need, so nothing is skipped
// for lack of space.
std::string options(keldor::test::TestRuntime& runtime, const std::string& arguments) {
    KELDOR::ConnectionURI uri(("omra:remote://h:1/S" + arguments).c_str(), alloc());
    OptionsBuffer buffer(4096);
    runtime.setConnectOptions(uri, buffer.part);
    return buffer.decoded();
}

std::string loginName() {
    struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? std::string(entry->pw_name) : std::string();
}

// The comparison is on the whole decoded text, so it fixes the order of the options as well as
// their keys, types and values. Adding or moving an option in setConnectOptions changes the
// expected text of every case.
TEST(ConnectOptionsTest, OptionsFromUriArguments) {
    keldor::test::TestRuntime runtime;
    const std::string login = "[32,29,\"" + loginName() + "\"],";
    // The common ending, for cases that change nothing from key 14 onwards. Cases that turn key 30
    // on, replace the user or add an option in between spell out their own ending.
    const std::string tail = "[14,28,true],[30,28,false],[17,3,4]," + login + "[35,28,true]]";
    struct Case {
        const char* arguments;
        std::string expected;
    };
    // The data format values sit on the edges of the choice: 4 and 7 are the ends of the range
    // sent in key 23, 8 is the first beyond it, and 259 shows the cut to one byte.
    const Case cases[] = {
        {"", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false]," + tail},
        {"?DISTRIBUTION=all", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[5,28,true],[15,3,3]," + tail},
        {"?DISTRIBUTION=Statement_Only", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[5,28,true],[15,3,2]," + tail},
        {"?DISTRIBUTION=off", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false]," + tail},
        {"?VARCHARMODE=quib", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[13,28,true]," + tail},
        {"?VARCHARMODE=quibx", "[[2,28,false],[12,3,1],[23,3,6],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=259", "[[2,28,false],[12,3,3],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=1", "[[2,28,false],[12,3,1],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=3", "[[2,28,false],[12,3,3],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=4", "[[2,28,false],[12,3,1],[23,3,4],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=7", "[[2,28,false],[12,3,1],[23,3,7],[10,28,false]," + tail},
        {"?DATAFORMATSUPPORT=8", "[[2,28,false],[12,3,1],[10,28,false]," + tail},
        {"?COMPLETEARRAYEXECUTION=yes&LARGENUMBEROFPARAMETERSUPPORT=TRUE&NONTRANSACTIONALPREPARE=1",
         "[[2,28,true],[12,3,1],[23,3,6],[10,28,true],[14,28,true],[30,28,true],[17,3,4]," + login + "[35,28,true]]"},
        {"?LOCALE=de_DE&CACHEDVIEWTS=1&ASSOCIATEDCONNECTIONID=77",
         "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[3,29,\"de_DE\"],[38,28,true],[14,28,true],[30,28,false],"
         "[17,3,4],[29,3,77]," + login + "[35,28,true]]"},
        {"?TABLEOUTPUTPARAMETERSUPPORT=1&DESCRIBETABLEOUTPUTPARAMETER=1&SCROLLABLERESULT=1",
         "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[14,28,true],[30,28,false],[17,3,4],[22,28,true],"
         "[25,28,true],[27,28,true]," + login + "[35,28,true]]"},
        {"?SESSIONVARIABLE:APPLICATIONUSER=",
         "[[2,28,false],[12,3,1],[23,3,6],[10,28,false],[14,28,true],[30,28,false],[17,3,4],[32,29,\"\"],"
         "[35,28,true]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(c.expected, options(runtime, c.arguments));
    }
}

// The type sets travel as 32-byte bitmaps: type c is bit c % 8 of byte c / 8.
TEST(ConnectOptionsTest, ResultTypeSets) {
    keldor::test::TestRuntime runtime;
    const std::string decoded = options(runtime, "?COLUMNARRESULT=1&ROWSLOTIMAGERESULT=1");
    // The decoded list goes back to the peer as JSON, which picks keys 26 and 33 and turns each
    // bitmap into a sorted list of type codes. The slice drops the four characters in front of the
    // hex digits. Code 75, for example, is found in byte 9, bit 3.
    const std::string sets = keldor::test::wirePeer(
        "[[k, sorted(c for c in range(256) if bytes.fromhex(v[4:])[c // 8] >> (c % 8) & 1)] "
        "for k, t, v in json.loads(data) if k in (26, 33)]",
        std::vector<unsigned char>(decoded.begin(), decoded.end()));
    EXPECT_EQ("[[26,[2,3,5,6,7,8,9,10,11,12,13,29,30,33,35,49,52,61,74,75]],"
              "[33,[2,3,5,6,7,9,11,13,29,30,33,35,61]]]",
              sets);
}

// However little room the part has, every option in it is complete and
// counted: the server's codec reads exactly the bytes written.
TEST(ConnectOptionsTest, NoHalfWrittenOption) {
    keldor::test::TestRuntime runtime;
    // These arguments bring together the four shapes of value: flags, ints, strings and a type
    // set. With a login name of n bytes the whole set takes 91 + n bytes.
    KELDOR::ConnectionURI uri("omra:remote://h:1/S?LOCALE=de_DE&COLUMNARRESULT=1&DISTRIBUTION=all", alloc());
    OptionsBuffer full(4096);
    runtime.setConnectOptions(uri, full.part);
    // Every size from nothing to the whole set; one run of the codec reads
    // them all as lines of "count hex".
    std::string cases;
    std::vector<unsigned> lengths;
    // The bound is inclusive, so the last round has exactly the room that the whole set needs.
    for (unsigned room = 0; room <= full.part.getBufferLength(); ++room) {
        OptionsBuffer buffer(room);
        runtime.setConnectOptions(uri, buffer.part);
        lengths.push_back(buffer.part.getBufferLength());
        // Each line holds the count, a space, the bytes in hex and a closing dash. A part with no
        // room gives "0 -", so its hex field is never blank, and the peer cuts the dash off again.
        cases += std::to_string(buffer.part.getArgumentCount()) + " ";
        for (unsigned char b : buffer.data()) {
            static const char digits[] = "0123456789abcdef";
            cases += digits[b >> 4];
            cases += digits[b & 15];
        }
        cases += "-\n";
    }
    // The peer adds up the size of each option it read: 2 for key and type, then 2 plus the length
    // for strings and sets, 4 for type 3 and 1 for type 28. A value of another type would fail the
    // lookup, so a new one needs an entry here.
    const std::string consumed = keldor::test::wirePeer(
        "[sum(2 + (2 + len(v) if isinstance(v, bytes) else {3: 4, 28: 1}[t]) for k, t, v in "
        "wire.decode_options(bytes.fromhex(h[:-1]), int(n))) "
        "for n, h in (line.split(' ') for line in data.decode().splitlines())]",
        std::vector<unsigned char>(cases.begin(), cases.end()));
    // Written the way the peer prints its list, without spaces. It begins 0,0,0,3,3,3,6: the first
    // flag needs 3 bytes, and at 6 the version still does not fit behind it but the next flag
    // does.
    std::string expected = "[";
    for (size_t i = 0; i < lengths.size(); ++i) expected += (i ? "," : "") + std::to_string(lengths[i]);
    EXPECT_EQ(expected + "]", consumed);
    // The sizes passed through every option boundary.
    EXPECT_EQ(full.part.getBufferLength(), lengths.back());
}

} // namespace
