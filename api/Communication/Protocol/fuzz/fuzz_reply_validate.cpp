// Fuzzes reply validation (also of replies in the other byte order) and the
// walk over segments and parts: after a reply is accepted, every part the
// walk yields lies within the received bytes.
#include <initializer_list>

#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzReply reply(data, size);
    reply.walk(
        [](const ReplySegment& segment) {
            (void)segment.getFunctionCode();
            (void)segment.FindPart(PartKind_Error);
            const PartKind kinds[3] = {PartKind_ResultSet, PartKind_TransactionFlags, PartKind_StatementContext};
            Part found[3];
            segment.FindParts(3, kinds, found);
        },
        [](const ReplySegment&, const Part& part) {
            fuzz::touch(part.getReadData(), part.getBufferLength());
            if (part.getBufferLength() > part.getBufferSize()) __builtin_trap();
        });
    // The same bytes as a reply in the other byte order, converted as checked.
    if (size >= 32 && size <= 0x7FFFFFFF) {
        unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
        std::memcpy(copy, data, size);
        ReplyPacket foreign(reinterpret_cast<RawPacket*>(copy), Endianness_BigEndian);
        if (foreign.changeByteOrderAndValidate(static_cast<unsigned>(size))) {
            const ReplyPacket native(reinterpret_cast<RawPacket*>(copy));
            ReplySegment segment = native.GetFirstSegment();
            for (unsigned s = 0; s < native.getNumberOfSegments() && !segment.isEmpty(); ++s) {
                for (Segment::PartIterator it = segment.begin(); !it.atEnd(); ++it)
                    fuzz::touch(it->getReadData(), it->getBufferLength());
                segment = native.GetNextSegment(segment);
            }
        }
        std::free(copy);
    }
    // The same bytes converted without a check, in each direction, with the
    // varpart length set to the bytes at hand: every access stays within them.
    if (size >= 32 && size <= 0x7FFFFFFF) {
        for (const bool toNative : {true, false}) {
            unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
            std::memcpy(copy, data, size);
            const std::uint32_t varpart = static_cast<std::uint32_t>(size - 32);
            const std::uint32_t stored = toNative ? __builtin_bswap32(varpart) : varpart;
            std::memcpy(copy + 12, &stored, sizeof stored);
            ReplyPacket packet(reinterpret_cast<RawPacket*>(copy), toNative ? Endianness_BigEndian
                                                                            : Endianness_LittleEndian);
            if (toNative)
                packet.swapToNative();
            else
                packet.swapFromNative();
            std::free(copy);
        }
    }
    // The same bytes as a received request, checked strictly.
    if (size >= 32 && size <= 0x7FFFFFFF) {
        unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
        std::memcpy(copy, data, size);
        RequestPacket request(reinterpret_cast<RawPacket*>(copy));
        if (request.validate(static_cast<unsigned>(size), false)) {
            RequestSegment segment = request.getFirstSegment();
            for (unsigned s = 0; s < request.getNumberOfSegments() && !segment.isEmpty(); ++s) {
                for (Segment::PartIterator it = segment.begin(); !it.atEnd(); ++it)
                    fuzz::touch(it->getReadData(), it->getBufferLength());
                segment = request.GetNextSegment(segment);
            }
        }
        std::free(copy);
    }
    return 0;
}
