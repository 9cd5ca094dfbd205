// Fuzzes the reading of error entries: the reply evaluation of every segment
// and a walk over the entries of every part.
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

namespace {

// Reads every recorded error the way a connection's error object copies it.
struct TouchingSink : KELDOR::ReplyErrorSink {
    // Codes divisible by three count as ignorable, zero included: 300 is, 301 is not. The code in
    // the input therefore decides which answer the evaluation gets.
    bool isIgnoredServerWarning(int code) const override { return code % 3 == 0; }
    bool sendsSqlInCESU8() const override { return false; }
    // Answers true for code 42 alone. No counter is kept, so the same code gets the same answer
    // each time.
    bool incrementErrorCounter(int code) override { return code == 42; }
    void addSQLError(const KELDOR::ReplyErrorDetails& e, KELDOR_StringEncodingType::Encoding) override {
        fuzz::touch(reinterpret_cast<const unsigned char*>(e.message), e.messageLength);
    }
    void addErrorCollection(const KELDOR::ReplyErrorDetails* errors, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i)
            fuzz::touch(reinterpret_cast<const unsigned char*>(errors[i].message), errors[i].messageLength);
    }
    void setUnknownServerErrorMissing() override {}
    void addMemoryAllocationFailed() override {}
    bool currentError(int&, Communication::Protocol::ErrorLevelEnum&) const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Owns the copied bytes until this function returns, so it must outlive the walk. Empty input
    // leaves it invalid, and the walk then makes no calls.
    fuzz::FuzzReply reply(data, size);
    reply.walk(
        [](const ReplySegment& segment) {
            TouchingSink sink;
            KELDOR::ReplySegment(segment).getSQLError(sink, ubxc::allocator::internal_global_allocator());
        },
        [](const ReplySegment&, const Part& part) {
            const ErrorPart errors(part);
            ErrorEntry entry;
            unsigned long offset = 0, next = 0;
            // Stops at the announced count or at the first entry that cannot be read, whichever
            // comes first. With a count of 5 and two readable entries, the third call ends the
            // loop.
            for (int i = 0; i < errors.getArgumentCount() && errors.readEntry(offset, entry, next); ++i) {
                fuzz::touch(entry.text, entry.textLength);
                // No length comes with the state, so a fixed five bytes are read, the size of an
                // SQLSTATE.
                fuzz::touch(entry.sqlState, 5);
                offset = next;
            }
        });
    return 0;
}
