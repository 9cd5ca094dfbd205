// Rows of the LOB, table reader, table writer, shared-memory result and
// workload replay handles.
#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;
using L = KELDOR_LOB;
using R = KELDOR_ItabReader;
using W = KELDOR_ItabWriter;
using M = KELDOR_ResultSetShm;
using X = KELDOR_WorkloadReplayContext;
// The primary LOB is read from a result, which the handle refuses to
// write before the LOB's traced putData: the trace is a LOB's to write.
constexpr const char* kTracedWrite = "to write: a BLOB";
constexpr const char* kPatternLength = "a pattern length past the pattern: the caller passes its length";
constexpr const char* kNoOutputSearch =
    "the statement that holds an output parameter's LOB does not search it: it refuses every search with "
    "KELDOR_NOT_OK and no error, whatever the arguments";
constexpr const char* kPreferredSizeUnchecked =
    "getPreferredDataSize tests nothing of the LOB: the contract has it called on a live handle";

}  // namespace

Rows lobAndTableHandleRows() {
    return {
        Method(overload<void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length, bool>(&L::getData), "getData")
            .valid([](World& w, L*) { return std::tuple{static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, KELDOR_Length{3}, false}; })
            .nullGives(KELDOR_INVALID_OBJECT)
            .bounds(2, kBufferSize),
        Method(overload<void*, KELDOR_Length*, KELDOR_Length, bool>(&L::getData), "getData")
            .valid([](World& w, L*) { return std::tuple{static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, false}; })
            .bounds(2, kBufferSize),
        Method(overload<void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length, void*, KELDOR_Length, KELDOR_Length*, bool>(&L::getData),
               "getData")
            .valid([](World& w, L*) {
                char* pattern = w.buffer(4);
                pattern[0] = 'x', pattern[1] = 'y', pattern[2] = 'z';
                return std::tuple{static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, KELDOR_Length{1},
                                  static_cast<void*>(pattern), KELDOR_Length{3}, w.length(), false};
            })
            .bounds(2, kBufferSize)
            .bounds(5, kPatternLength)
            .skipState("an NCLOB output parameter", kNoOutputSearch)
            .skipState("a BLOB output parameter", kNoOutputSearch)
            .skipState("an output parameter read to its end", kNoOutputSearch),
        Method(&L::getLength, "getLength").nullGives(KELDOR_Length{-1}),
        Method(&L::getPosition, "getPosition").notTraced("the handle reads the LOB's position: no traced operation runs"),
        // A LOB read from a result takes no data: refused.
        Method(overload<void*, KELDOR_Length*>(&L::putData), "putData")
            .valid([](World& w, L*) { return std::tuple{static_cast<void*>(w.buffer(4)), w.length(3)}; })
            .mayGive(KELDOR_NOT_OK)
            .tracedIn(kTracedWrite),
        Method(overload<void*, KELDOR_Length*, Enc::Encoding>(&L::putData), "putData")
            .valid([](World& w, L*) { return std::tuple{static_cast<void*>(w.buffer(4)), w.length(3), Enc::Ascii}; })
            .mayGive(KELDOR_NOT_OK)
            .tracedIn(kTracedWrite),
        // Closing a LOB that has no read state any more sets no error.
        Method(&L::close, "close").mayGive(KELDOR_INVALID_OBJECT).mayGive(KELDOR_NOT_OK),
        // Without read state the failure is recorded on the library row
        // set's own error object.
        Method(&L::setKeepAlive, "setKeepAlive")
            .valid([](World&, L*) { return std::tuple{true}; })
            .mayGive(KELDOR_NOT_OK)
            .tracesArguments({"keepalive"}),
        Method(&L::getPreferredDataSize, "getPreferredDataSize")
            .noNullCheck(kPreferredSizeUnchecked)
            .nullGives(KELDOR_Length{2147483646})
            .notTraced("the handle reads the connection's preferred LOB size: no traced operation runs"),

        Method(overload<KELDOR_ShmDescriptor&, unsigned int>(&R::read), "read")
            .valid([](World& w, R*) { return std::tuple<KELDOR_ShmDescriptor&, unsigned int>{w.tableMemory(2), 2u}; }),
        Method(overload<unsigned int>(&R::read), "read").valid([](World&, R*) { return std::tuple{2u}; }),
        Method(&R::getResultMetadata, "getResultMetadata"),
        Method(&R::close, "close"),
        Method(&R::getServerProcessingTime, "getServerProcessingTime"),
        Method(&R::hasWorkloadReplayResultHash, "hasWorkloadReplayResultHash"),
        Method(&R::getWorkloadReplayResultHash, "getWorkloadReplayResultHash"),
        Method(&R::clearWorkloadReplayResultHash, "clearWorkloadReplayResultHash"),
        Method(&R::getWorkloadReplayContext, "getWorkloadReplayContext"),

        Method(overload<KELDOR_ShmDescriptor&, KELDOR_ItabChunkMetadata&>(&W::write), "write")
            .valid([](World& w, W*) {
                KELDOR_ShmDescriptor& memory = w.tableChunk(100, 2, false);
                return std::tuple<KELDOR_ShmDescriptor&, KELDOR_ItabChunkMetadata&>{memory, w.chunkHeader()};
            }),
        Method(overload<KELDOR_ShmDescriptor&>(&W::write), "write")
            .valid([](World& w, W*) { return std::tuple<KELDOR_ShmDescriptor&>{w.tableChunk(100, 2, false)}; }),
        // The writer of a descriptor-only insert has no memory of its own.
        Method(overload<>(&W::write), "write").mayGive(KELDOR_NOT_OK),
        Method(&W::close, "close"),
        Method(&W::getServerProcessingTime, "getServerProcessingTime"),

        Method(&M::nextChunk, "nextChunk")
            .valid([](World& w, M*) { return std::tuple<KELDOR_ShmDescriptor&, unsigned int, bool>{w.tableMemory(2), 2u, false}; }),
        Method(&M::close, "close"),
        Method(&M::getResultMetadata, "getResultMetadata"),

        Method(&X::getCpuTime, "getCpuTime"),
        Method(&X::getWaitTime, "getWaitTime"),
        Method(&X::getMemoryUsed, "getMemoryUsed"),
        Method(&X::getNetworkSendingTime, "getNetworkSendingTime"),
        Method(&X::getNetworkReceivingTime, "getNetworkReceivingTime"),
        Method(&X::getLockWaitDuration, "getLockWaitDuration"),
        Method(&X::getCompileTime, "getCompileTime"),
        Method(&X::getStatementDependencyWaitTime, "getStatementDependencyWaitTime"),
        Method(&X::clear, "clear"),
    };
}

}  // namespace keldor::exports
