// Fuzzes the options readers: every getter of the connect options, the
// transaction flags, statement context, command info and client info, and
// the reply evaluation that reads them.
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

namespace {

// Ignores no warning and records nothing, since the errors themselves are not examined here. It
// only satisfies the sink parameter of getTransactionAction.
struct NoErrors : KELDOR::ReplyErrorSink {
    bool isIgnoredServerWarning(int) const override { return false; }
    bool sendsSqlInCESU8() const override { return false; }
    bool incrementErrorCounter(int) override { return false; }
    void addSQLError(const KELDOR::ReplyErrorDetails&, KELDOR_StringEncodingType::Encoding) override {}
    void addErrorCollection(const KELDOR::ReplyErrorDetails*, std::size_t) override {}
    void setUnknownServerErrorMissing() override {}
    void addMemoryAllocationFailed() override {}
    bool currentError(int&, Communication::Protocol::ErrorLevelEnum&) const override { return false; }
};

void readConnectOptions(const Part& part) {
    ConnectOptionsPart options(part);
    int id = 0;
    options.getConnectionID(id);
    // Overwrites the first id; the values are not used, as the calls are made for the reads they
    // perform.
    options.getAssociatedConnectionID(id);
    (void)options.getClientDistributionMode();
    (void)options.getEngineDataFormat();
    (void)options.getDataFormat();
    (void)options.getEndiannes();
    // Each text is touched with its own length, read right after it.
    using TextOption = const unsigned char* (ConnectOptionsPart::*)(unsigned&);
    // Goes through member pointers, which works because the three getters share one signature:
    // they return the text and put its length in the argument.
    for (TextOption read : {&ConnectOptionsPart::getClientLocale, &ConnectOptionsPart::getOSUser,
                            &ConnectOptionsPart::getDatabaseName}) {
        // Declared inside the loop so that each getter starts from zero and no length carries over
        // from the previous text.
        unsigned length = 0;
        if (const unsigned char* text = (options.*read)(length)) fuzz::touch(text, length);
    }
    // One set is passed to all three calls, and its contents are not examined afterwards.
    TypeCodeSet set;
    options.getColumnWiseResultSetSupport(set);
    options.getRowSlotImageResultSupport(set);
    options.getRowSlotImageParameterSupport(set);
    // Asks for the numeric keys 0 to 63 in turn, whether or not the part carries them, so the
    // lookup is also tried for absent options.
    for (int key = 0; key < 64; ++key) (void)options.getBooleanOption(static_cast<ConnectOptionsEnum>(key));
}

void readStatementOptions(const Part& part) {
    StatementContextPart context(part);
    long time = 0;
    context.getServerProcessingTime(time);
    ResultSetOptionPart resultOptions(part);
    unsigned age = 0;
    unsigned long stamp = 0;
    resultOptions.getMaxAge(age);
    resultOptions.getLastRefreshTimestamp(stamp);
    FetchOptionsPart fetch(part);
    // Reuses time merely as a place for the result; the position has nothing to do with the
    // processing time read above.
    fetch.getFetchPosition(time);
    CommandInfoPart info(part);
    const unsigned char* source = nullptr;
    unsigned length = 0;
    int line = 0;
    // The source is touched only after PI_OK and with a pointer set, because source and length
    // mean nothing otherwise.
    if (info.getCommandInfo(source, length, line) == PI_OK && source) fuzz::touch(source, length);
    ClientInfoPart clientInfo(part);
    // Unlike the LOB readers, this one must be advanced before its first property is read, hence a
    // plain while loop.
    while (clientInfo.nextProperty() == PI_OK) {
        // Name and value share length, so the name has to be touched before value() overwrites it.
        const unsigned char* name = clientInfo.property(length);
        fuzz::touch(name, length);
        const unsigned char* value = clientInfo.value(length);
        if (value) fuzz::touch(value, length);
    }
    int fetchSize = 0;
    FetchSizePart(part).getFetchSize(fetchSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzReply reply(data, size);
    reply.walk(
        [](const ReplySegment& segment) {
            // Wraps the protocol segment in the client's own class, whose evaluation reads the
            // parts by itself, apart from the walk's part callback.
            KELDOR::ReplySegment client(segment);
            KELDOR::StatementContextInfo context(ubxc::allocator::internal_global_allocator());
            client.getStatementContext(context);
            // Must run while context is still in scope; a null m_data is skipped.
            if (context.m_data) fuzz::touch(context.m_data, context.m_size);
            NoErrors errors;
            bool ddl = false;
            (void)client.getTransactionAction(true, false, ddl, 0, MessageType_Execute, errors);
        },
        [](const ReplySegment&, const Part& part) {
            // Both readers run on each part whatever its kind, so one input can reach all the
            // option getters.
            readConnectOptions(part);
            readStatementOptions(part);
        });
    return 0;
}
