// Reading the server processing time and the result hashes of a fetch reply.
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"

#include <cstring>

#include "api/Communication/Protocol/OptionsPart.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// The protocol's segment is named in full: the client's own KELDOR::ReplySegment
// would win the unqualified name wherever both are visible.
int64_t serverProcessingTimeOf(const Communication::Protocol::ReplySegment& segment) {
    Part found = segment.FindPart(PartKind_StatementContext);
    if (found.isEmpty()) return 0;
    OptionsPartBase context(found);
    OptionValue option;
    if (!context.findOption(StatementContext_ServerProcessingTime, 8, option) || option.value == nullptr) return 0;
    int64_t micros = 0;
    std::memcpy(&micros, option.value, sizeof micros);
    return micros;
}

int64_t addProcessingTime(int64_t total, int64_t time) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(total, time, &sum)) return sum;
    return time > 0 ? INT64_MAX : INT64_MIN;
}

bool appendResultHashes(const Communication::Protocol::ReplySegment& segment, ubxc::string& hashes) {
    Part found = segment.FindPart(PartKind_WorkloadReplayContext);
    if (found.isEmpty()) return false;
    MultiLineOptionsPartBase context(found);
    bool any = false;
    do {
        OptionValue option;
        while (context.readOption(option) == PI_OK) {
            if (option.key != WorkloadReplayContext_ResultHash) continue;
            if (!hashes.empty()) hashes.append(",");
            if (option.value != nullptr && option.length > 0)
                hashes.append(reinterpret_cast<const char*>(option.value), option.length);
            any = true;
            break;
        }
    } while (context.nextLine() == PI_OK);
    return any;
}

}  // namespace KELDOR
