// Fuzzes the multi-line options reader over every part, as the topology of a
// connect reply is read: each option of each row, values only where whole.
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzReply reply(data, size);
    reply.forEachPart([](const Part& part) {
        TopologyInformationPart rows{part};
        // Each step consumes at least one byte or ends the walk.
        for (unsigned steps = 0; steps <= part.getBufferLength() + 1; ++steps) {
            OptionValue option;
            while (rows.readOption(option) == PI_OK)
                if (option.value) fuzz::touch(option.value, option.length);
            if (rows.nextLine() != PI_OK) break;
        }
    });
    return 0;
}
