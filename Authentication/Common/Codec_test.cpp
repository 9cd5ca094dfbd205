// The payload codec against the test server's independent codec, and its
// own reading rules on damaged payloads.
#include "Authentication/Common/Codec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Authentication/Common/Trace.hpp"

#include "tests/support/FaultAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/LogonPeer.hpp"
#include "tests/support/TraceRecorder.hpp"

using keldor::test::Bytes;

namespace {

// Copies the payload out, because get hands over a pointer into the codec's own bytes and later
// writes or splices may change them. A failed get yields an empty vector, which differs from the
// bytes of a well-formed payload, since those are at least three long.
Bytes payloadOf(Authentication::Codec& codec) {
    void* data = nullptr;
    size_t length = 0;
    if (!codec.get(data, length)) return {};
    auto* bytes = static_cast<unsigned char*>(data);
    return Bytes(bytes, bytes + length);
}

// Byte i is seed + 7 * i modulo 256, so seed 1 and length 3 give 1, 8, 15. As 7 is odd, the
// pattern repeats only after 256 bytes, and data shifted by a few bytes compares unequal.
Bytes filled(size_t length, unsigned char seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(seed + i * 7);
    return out;
}

// An empty vector has no data pointer; an empty parameter still needs one.
const void* dataOf(const Bytes& bytes) { return bytes.empty() ? static_cast<const void*>("") : bytes.data(); }

class CodecPeerTest : public ::testing::Test {
protected:
    keldor::test::LogonPeer peer;
};

// Every length form, both ways: what the client writes the server reads,
// and what the server writes the client reads.
TEST_F(CodecPeerTest, ParameterLengthsAtEveryPrefixBoundary) {
    // The values sit on both sides of each change of prefix. 245 is the last before the gap; 246
    // and 247 need 0xFF because as single bytes they would be the markers 0xF6 and 0xF7; 248 and
    // 250 fit one byte again; 251 to 65535 take 0xFF, and 65536 takes 0xF7. The longest, 300000,
    // stays below MaxPayloadLength.
    for (size_t length : {0, 1, 245, 246, 247, 248, 250, 251, 255, 256, 65535, 65536, 300000}) {
        SCOPED_TRACE(length);
        Bytes param = filled(length, static_cast<unsigned char>(length));
        auto codec = Authentication::Codec::create(Authentication::getAllocator());
        ASSERT_TRUE(codec->writeParameter(dataOf(param), param.size()));
        // A second parameter makes the first prefix matter twice: a wrong length would also put
        // the start of "tail" in the wrong place.
        ASSERT_TRUE(codec->writeParameter("tail"));
        Bytes written = payloadOf(*codec);
        // Comparing bytes is stricter than decoding, as several prefix forms can express the same
        // length; both codecs must choose the same one.
        EXPECT_EQ(written, peer.encode({param, keldor::test::bytesOf("tail")}));

        std::vector<Bytes> params;
        ASSERT_TRUE(peer.decode(written, params));
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0], param);

        Bytes fromServer = peer.encode({param});
        auto reader = Authentication::Codec::create(Authentication::getAllocator());
        ASSERT_TRUE(reader->assign(fromServer.data(), fromServer.size()));
        void* data = nullptr;
        size_t got = 0;
        ASSERT_TRUE(reader->getParameter(data, got));
        // The pointer from getParameter leads into the payload held by reader, so the copy is made
        // while reader is still alive.
        EXPECT_EQ(Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + got), param);
    }
}

TEST_F(CodecPeerTest, ParameterCounts) {
    // 255 is both the largest count allowed and the largest that leaves the second count byte 0.
    for (unsigned count : {1u, 2u, 255u}) {
        SCOPED_TRACE(count);
        auto codec = Authentication::Codec::create(Authentication::getAllocator());
        std::vector<Bytes> params;
        for (unsigned i = 0; i < count; ++i) {
            // Lengths cycle through 0, 1 and 2, so empty fields stand between filled ones. The
            // pointer taken from params.back() is used up before the next push_back can move the
            // vector's elements.
            params.push_back(filled(i % 3, static_cast<unsigned char>(i)));
            ASSERT_TRUE(codec->writeParameter(dataOf(params.back()), params.back().size()));
        }
        EXPECT_EQ(codec->getParameterCount(), count);
        std::vector<Bytes> read;
        ASSERT_TRUE(peer.decode(payloadOf(*codec), read));
        EXPECT_EQ(read, params);
    }
}

TEST_F(CodecPeerTest, CountsThePayloadCannotHoldAreRefused) {
    // A count of 0 is no payload: the server refuses it, so does the reader.
    std::vector<Bytes> none;
    EXPECT_FALSE(peer.decode(Bytes{0, 0}, none));
    // The third byte lifts the payload to MinPayloadLength, so its size alone is no ground for the
    // refusal.
    EXPECT_FALSE(Authentication::Codec::validateInputData(Bytes{0, 0, 0}.data(), 3));

    // 255 parameters is the most; the 256th write and a merge beyond it fail
    // and leave the payload as it was.
    auto codec = Authentication::Codec::create(Authentication::getAllocator());
    // Each empty parameter adds just its prefix byte 0, so the full payload is 2 + 255 = 257
    // bytes.
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(codec->writeParameter(""));
    Bytes before = payloadOf(*codec);
    EXPECT_FALSE(codec->writeParameter(""));
    // Well formed by itself, one empty parameter, so what rules out the merge is the sum 255 + 1.
    Bytes one{1, 0, 0};
    EXPECT_FALSE(codec->append(one.data(), one.size()));
    EXPECT_EQ(payloadOf(*codec), before);
    std::vector<Bytes> read;
    ASSERT_TRUE(peer.decode(before, read));
    EXPECT_EQ(read.size(), 255u);

    // 256 as a 16-bit little-endian count reads as 1 in either codec, so
    // such a payload never validates.
    Bytes wide = peer.encode(std::vector<Bytes>(256, Bytes{}));
    // The count bytes are 0 and 1, followed by 256 zero prefixes. Read as count 1, the first empty
    // field satisfies it and 255 bytes are left over.
    EXPECT_FALSE(Authentication::Codec::validateInputData(wide.data(), wide.size()));
    EXPECT_FALSE(peer.decode(wide, read));
}

struct Damaged {
    const char* label;
    Bytes payload;
};

TEST_F(CodecPeerTest, DamagedPayloadsAreRefusedByBothCodecs) {
    // Each entry breaks the agreement of count, prefixes and size at one place. In "both count
    // bytes set" neither byte order gives a count up to 255. "count says two" ends after one empty
    // field. 0xFF needs two length bytes and 0xF7 four, one more than each entry has. The 0xF6
    // entry announces 3 bytes and holds one.
    const Damaged cases[] = {
        {"two bytes", {1, 0}},
        {"both count bytes set", {1, 1, 0}},
        {"count says two", {2, 0, 0}},
        {"spare byte behind", {1, 0, 0, 0}},
        {"field past the end", {1, 0, 5, 'a'}},
        {"0xFF with one byte", {1, 0, 0xFF, 0}},
        {"0xF7 with three bytes", {1, 0, 0xF7, 0, 0, 0}},
        {"0xF6 field past the end", {1, 0, 0xF6, 3, 0, 'a'}},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Bytes> read;
        EXPECT_FALSE(peer.decode(c.payload, read));
        EXPECT_FALSE(Authentication::Codec::validateInputData(c.payload.data(), c.payload.size()));
    }
    Bytes big(Authentication::Codec::MaxPayloadLength + 1, 0);
    EXPECT_FALSE(Authentication::Codec::validateInputData(big.data(), big.size()));
}

TEST(Codec, CountReadsInEitherByteOrder) {
    auto codec = Authentication::Codec::create(Authentication::getAllocator());
    Bytes le{5, 0, 0, 0, 0, 0, 0};
    // Read little-endian these two bytes would be 5 * 256 = 1280, beyond the limit, so just the
    // other order gives a usable count. Five zero prefixes follow in both payloads, as assign
    // validates before it replaces.
    Bytes be{0, 5, 0, 0, 0, 0, 0};
    EXPECT_TRUE(codec->assign(le.data(), le.size()));
    EXPECT_EQ(codec->getParameterCount(), 5u);
    EXPECT_TRUE(codec->assign(be.data(), be.size()));
    EXPECT_EQ(codec->getParameterCount(), 5u);
}

TEST(Codec, ReadingMovesOnlyWhereItShould) {
    Bytes payload{3, 0, 3, 'a', 'b', 'c', 0, 2, 'x', 'y'};
    // Both codecs in this test borrow payload, which therefore has to outlive them. Its fields are
    // "abc", an empty one and "xy".
    auto codec = Authentication::Codec::create(payload.data(), payload.size(), Authentication::getAllocator());
    size_t length = 0;
    ASSERT_TRUE(codec->readParameter(length));
    // Had the first call moved the read position, this one would report the empty second field,
    // length 0.
    ASSERT_TRUE(codec->readParameter(length));
    EXPECT_EQ(length, 3u);

    unsigned char small[2];
    // The buffer's length is its capacity on entry: 2 bytes, one short of "abc".
    Authentication::Common::Buffer tooSmall(small, sizeof small);
    EXPECT_FALSE(codec->readParameter(tooSmall));

    // A new codec starts at the first field again, so the following reads don't depend on where
    // the refused read left the position.
    auto fresh = Authentication::Codec::create(payload.data(), payload.size(), Authentication::getAllocator());
    ubxc::string text(Authentication::getAllocator());
    ASSERT_TRUE(fresh->readParameter(text));
    EXPECT_STREQ(text.c_str(), "abc");
    ASSERT_TRUE(fresh->readParameter(text));
    // The string still held "abc" before this read; an empty parameter must replace the old text,
    // not leave it.
    EXPECT_EQ(text.size(), 0u);
    Authentication::Common::Buffer view;
    ASSERT_TRUE(fresh->getParameter(view));
    EXPECT_TRUE(view.equals("xy"));
    // All three fields are consumed, so the read position is at the end of the payload.
    EXPECT_FALSE(fresh->getParameter(view));
    // Borrowed bytes are never changed.
    EXPECT_FALSE(fresh->writeParameter("z"));
}

TEST(Codec, AppendAndSplice) {
    auto three = Authentication::Codec::create(Authentication::getAllocator());
    for (const char* p : {"a", "bb", "ccc"}) ASSERT_TRUE(three->writeParameter(p)) << p;
    auto two = Authentication::Codec::create(Authentication::getAllocator());
    for (const char* p : {"d", "ee"}) ASSERT_TRUE(two->writeParameter(p)) << p;
    Bytes oldBytes = payloadOf(*three), newBytes = payloadOf(*two);
    ASSERT_TRUE(three->append(newBytes.data(), newBytes.size()));
    EXPECT_EQ(three->getParameterCount(), 5u);
    // The two sizes are 2 + 2 + 3 + 4 = 11 and 2 + 2 + 3 = 7. The merged payload keeps a single
    // two-byte count, which gives 16.
    EXPECT_EQ(payloadOf(*three).size(), oldBytes.size() + newBytes.size() - 2);

    auto source = Authentication::Codec::create(Authentication::getAllocator());
    for (const char* p : {"a", "bb", "ccc"}) ASSERT_TRUE(source->writeParameter(p)) << p;
    auto subset = source->splice(2);
    ASSERT_TRUE(subset);
    EXPECT_EQ(subset->getParameterCount(), 2u);
    EXPECT_EQ(source->getParameterCount(), 1u);
    ubxc::string text(Authentication::getAllocator());
    ASSERT_TRUE(source->readParameter(text));
    EXPECT_STREQ(text.c_str(), "ccc");
    // The first split left one parameter, and that has been read, so two can't be delivered.
    EXPECT_FALSE(source->splice(2));
}

// A count in the other byte order reads as the same count when a payload is
// split, and the rest keeps the parameters that were not taken.
TEST(Codec, SpliceReadsTheCountInEitherByteOrder) {
    for (const Bytes& payload : {Bytes{3, 0, 1, 'a', 2, 'b', 'b', 3, 'c', 'c', 'c'},
                                 Bytes{0, 3, 1, 'a', 2, 'b', 'b', 3, 'c', 'c', 'c'}}) {
        SCOPED_TRACE(int(payload[0]));
        auto source = Authentication::Codec::create(Authentication::getAllocator());
        ASSERT_TRUE(source->assign(payload.data(), payload.size()));
        // Asking for more than the three present must change nothing: the next split still starts
        // at "a".
        EXPECT_FALSE(source->splice(4));
        auto first = source->splice(1);
        ASSERT_TRUE(first);
        EXPECT_EQ(payloadOf(*first), (Bytes{1, 0, 1, 'a'}));
        // The remainder's count is rewritten little-endian, so a source that began with 0, 3 now
        // begins with 2, 0.
        EXPECT_EQ(payloadOf(*source), (Bytes{2, 0, 2, 'b', 'b', 3, 'c', 'c', 'c'}));
        auto rest = source->splice(2);
        ASSERT_TRUE(rest);
        EXPECT_EQ(rest->getParameterCount(), 2u);
        // A split may take everything that is left. The source then counts 0, although
        // validateInputData refuses such a count in incoming data.
        EXPECT_EQ(source->getParameterCount(), 0u);
    }
}

// A split short of memory answers with no codec, never with an exception,
// and leaves the payload as it was; with memory it goes on as usual.
TEST(Codec, SpliceShortOfMemoryAnswersWithNothing) {
    // Declared outside the block so that it outlives the codecs allocated from it.
    keldor::test::FaultAllocator fa;
    {
        auto source = Authentication::Codec::create(fa);
        for (const char* p : {"a", "bb", "ccc"}) ASSERT_TRUE(source->writeParameter(p)) << p;
        const Bytes before = payloadOf(*source);
        {
            keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION, Diagnose::Trace_Error);
            // Armed only after the three writes and the snapshot, so that the failure meets the
            // splice and not the setup.
            fa.failAt(1);
            ubxc::smart_ptr<Authentication::Codec> subset;
            EXPECT_NO_THROW(subset = source->splice(2));
            EXPECT_TRUE(fa.failureHit());
            EXPECT_FALSE(subset);
            EXPECT_TRUE(trace.contains("splice: cannot allocate subset!")) << trace.text();
        }
        fa.failAt(0);
        EXPECT_EQ(payloadOf(*source), before);
        auto subset = source->splice(2);
        ASSERT_TRUE(subset);
        EXPECT_EQ(subset->getParameterCount(), 2u);
        EXPECT_EQ(source->getParameterCount(), 1u);
    }
    // Checked behind the inner block, once source and the subset have been destroyed and must have
    // given back their memory.
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

TEST(Codec, EmptyParameterAndNullData) {
    auto codec = Authentication::Codec::create(Authentication::getAllocator());
    // Null is refused even with length 0, while "" is a valid empty parameter. The payload
    // compared below shows that the refused write left no field behind.
    EXPECT_FALSE(codec->writeParameter(nullptr, 0));
    ASSERT_TRUE(codec->writeParameter(""));
    EXPECT_EQ(payloadOf(*codec), (Bytes{1, 0, 0}));
}

} // namespace

namespace {

// The payload a session-cookie logon sends: empty logon name, method name,
// cookie.
Bytes cookiePayload(const std::string& cookie) {
    // EXPECT is used because ASSERT returns without a value, which a function returning Bytes
    // can't do. A 32-character cookie gives 2 + 1 + 14 + 33 = 50 bytes.
    auto codec = Authentication::Codec::create(Authentication::getAllocator());
    EXPECT_TRUE(codec->writeParameter(""));
    EXPECT_TRUE(codec->writeParameter("SessionCookie"));
    EXPECT_TRUE(codec->writeParameter(cookie.data(), cookie.size()));
    return payloadOf(*codec);
}

} // namespace

// At full debug the codec traces the count with its two bytes and each
// field's length; the fields' bytes, which may be secrets, never appear.
TEST(CodecTrace, FullDebugShowsCountAndLengthsButNoFieldBytes) {
    const std::string cookie = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // Built before the recorder exists, so the lines it collects come from validateInputData and
    // not from the writes.
    const Bytes payload = cookiePayload(cookie);
    {
        keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION_CODEC, Diagnose::Trace_FullDebug);
        ASSERT_TRUE(Authentication::Codec::validateInputData(payload.data(), payload.size()));
        // Length 13 is "SessionCookie" and 32 the cookie. The masked line names the smaller of the
        // field's length and 20, hence 13 and 20.
        for (const char* line : {"validateInputData: paramCount=3 (data[0]=0x03, data[1]=0x00)",
                                 "validateInputData: param[0] length=0", "validateInputData: param[1] length=13",
                                 "validateInputData: param[1] first 13 bytes=***",
                                 "validateInputData: param[2] length=32",
                                 "validateInputData: param[2] first 20 bytes=***"})
            EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        EXPECT_FALSE(trace.contains("param[0] first")) << "an empty field has nothing to show";
        // Looks for the cookie's first 20 characters, the size of the masked preview, both as text
        // and as hex, and for the start of the method name.
        for (const std::string& secret :
             {cookie.substr(0, 20), keldor::test::toHex(cookie.substr(0, 20)),
              std::string("Session")})
            EXPECT_FALSE(trace.contains(secret)) << secret;
    }
    {
        keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION_CODEC, Diagnose::Trace_Debug);
        ASSERT_TRUE(Authentication::Codec::validateInputData(payload.data(), payload.size()));
        EXPECT_TRUE(trace.contains("validateInputData: length=")) << trace.text();
        EXPECT_FALSE(trace.contains("paramCount=")) << "only at full debug";
        EXPECT_FALSE(trace.contains("param[")) << "only at full debug";
    }
}

// The refusals that name the count bytes and an empty payload.
TEST(CodecTrace, RefusalsNameTheCountBytesAndAnEmptyPayload) {
    keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION, Diagnose::Trace_Error);
    // Both bytes are set, so neither order fits: little-endian gives 0xA201 = 41473, big-endian
    // 0x01A2 = 418.
    const Bytes both{1, 0xA2, 0};
    EXPECT_FALSE(Authentication::Codec::validateInputData(both.data(), both.size()));
    EXPECT_TRUE(trace.contains("decodeParameterCount: paramCount > 255 (data[0]=0x01, data[1]=0xa2)")) << trace.text();
    // The pointer stays valid and just the length is 0, so the refusal concerns the empty payload
    // and not a null pointer.
    EXPECT_FALSE(Authentication::Codec::validateInputData(both.data(), 0));
    EXPECT_TRUE(trace.contains("validateInputData: length=0")) << trace.text();
}

// A payload whose fields end before the header's count is reached names
// both counts and the length of its last field.
TEST(CodecTrace, ShortCountNamesTheLastFieldLength) {
    keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION, Diagnose::Trace_Error);
    // The fields "a" and "bc" use up all bytes without running past the end. Two are counted where
    // the header says three, and the traced length 2 is that of "bc".
    const Bytes shortOfOne{3, 0, 1, 'a', 2, 'b', 'c'};
    EXPECT_FALSE(Authentication::Codec::validateInputData(shortOfOne.data(), shortOfOne.size()));
    EXPECT_TRUE(trace.contains(
        "validateInputData: params counted != param count in token header (counted=2,expected=3,length=2)"))
        << trace.text();
}
