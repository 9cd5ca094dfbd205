// Fuzzes the LOB readers: read-LOB reply entries with their chunks, found
// offsets, written locators, and read- and write-LOB request entries.
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzReply reply(data, size);
    // The kind of the part is not checked: each reader below gets the same part, and so also meets
    // data laid out for another kind.
    reply.forEachPart([](const Part& part) {
        LocatorIDType locator;
        unsigned length = 0;
        unsigned char options = 0;
        ReadLOBReplyPart chunks(part);
        // The reader starts on its first entry, so the body runs before nextLOB. A locator that
        // cannot be read ends the loop.
        do {
            if (chunks.getLocatorID(locator) != PI_OK) break;
            chunks.getOptions(options);
            chunks.getChunkReadLength(length);
            const unsigned char* chunk = chunks.getChunkData(length);
            if (chunk) fuzz::touch(chunk, length);
        } while (chunks.nextLOB() == PI_OK);
        FindLOBReplyPart found(part);
        long offset = 0;
        // The call itself is the read under test, so the body stays empty; the first result other
        // than PI_OK ends it.
        while (found.getNextOffset(offset) == PI_OK) {}
        WriteLOBReplyPart written(part);
        do {
            if (written.getLocatorID(locator) != PI_OK) break;
        } while (written.nextLOB() == PI_OK);
        ReadLOBRequestPart requests(part);
        // Entries are selected by setting m_index directly, and the first index without a readable
        // locator ends the loop.
        for (requests.m_index = 0; requests.getLocatorID(locator) == PI_OK; ++requests.m_index) {
            requests.getReadOffset(offset);
            requests.getChunkReadLength(length);
        }
        WriteLOBRequestPart writes(part);
        do {
            // The length must be read before the data is touched, since it bounds that read.
            if (writes.getChunkLength(length) != PI_OK) break;
            const unsigned char* chunk = writes.GetLOBDataPointer();
            if (chunk) fuzz::touch(chunk, length);
        } while (writes.nextLOB() == PI_OK);
        FindLOBRequestPart find(part);
        char pattern[256];
        find.getPattern(pattern);
    });
    return 0;
}
