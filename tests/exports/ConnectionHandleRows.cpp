// Rows of the connection handle. Its connect methods are swept on a
// connection never opened; the others on a logged-on one.
#include <cstring>

#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;
using C = KELDOR_Connection;
// The reason given where a row skips the states "its environment gone" and "over no connection":
// there the handle has no storage, and these methods would go on without noticing.
constexpr const char* kNoStorageCheck = "the method does not test the handle's storage: the contract has it called on a live handle";
// The reason for bounding the length arguments of the connect and URL forms. In those calls each
// text is followed by its length, so with positions counted from 0 the lengths stand at 1, 3, 5
// and 7, or at 1 and 3 for the URL form.
constexpr const char* kTextLength = "a length past the text: the caller passes the text's length or -3 for a terminated one";
// Names the state in which the connect rows make their valid call. It is matched by its text, so
// it must stay equal to the name the connection's states use.
constexpr const char* kNeverOpened = "never opened";
// Why a method of the connection writes no call trace of its own.
constexpr const char* kUrlConnect = "the URL form is refused with its error and no other effect, before any traced step";
// This and the next two texts go to notTraced, which takes a row out of the call-trace check and
// records why. Pick the one that fits what the method does: a field read or stored here, an answer
// without the connection, or an operation with another kind of trace record.
constexpr const char* kReadsAConnectionField = "the handle reads or stores a field of the connection: no operation of the connection runs";
constexpr const char* kHandleAnswers = "the handle answers by itself, without the connection";
constexpr const char* kOtherTraceOnly =
    "the connection's operation writes its SQL or distribution trace record, not a call trace";

// The four texts of a logon, each with its length.
std::tuple<const char*, long long, const char*, long long, const char*, long long, const char*, long long> logonTexts() {
    // The tuple carries bare pointers, not copies, so the texts of World have to outlive the call
    // that uses them. Lengths are counted without the terminator, as the 6 for "KELDOR" shows, and
    // are cast because the connect overloads take long long.
    const std::string& host = World::host();
    return {host.c_str(), static_cast<long long>(host.size()), "KELDOR", 6, World::user(), static_cast<long long>(std::strlen(World::user())),
            World::password(), static_cast<long long>(std::strlen(World::password()))};
}

// The shared check of the connect forms that are meant to succeed. As in every expect function
// here, an empty string means passed and anything else is the failure message.
std::string loggedOn(C* c, KELDOR_Retcode result) {
    // The error text is read from the same handle right after the failed call, while it still
    // describes that failure.
    if (result != KELDOR_OK) return "the logon failed: " + std::string(c->error().getErrorText());
    // A good result code alone does not pass: the handle must also say that it is connected.
    return c->isConnected() ? "" : "not connected after the logon";
}

// A statement made for the row's call, released with its connection.
template <class S>
S* madeBy(C* c, S* (C::*make)()) {
    // The make argument is a member function pointer, so one helper serves both createStatement
    // and createPreparedStatement. With no handle it yields a null statement, which lets a case
    // without a connection still build its arguments.
    return c != nullptr ? (c->*make)() : nullptr;
}

}  // namespace

// Each row starts from one method and is refined by chained calls: primary names the state for the
// valid call, valid builds the argument tuple, expect judges the result, and release gives back
// what the call made. The exceptions, such as bounds, skipState, noNullCheck and notTraced, mostly
// carry their reason as text. Where a name is overloaded, overload<...> picks the form by its
// exact parameter types, so a changed signature in the library stops the row from compiling.
Rows connectionHandleRows() {
    return {
        Method(overload<const char*, long long, const char*, long long, const char*, long long, const char*, long long, Enc::Encoding,
                        const KELDOR_ConnectProperties&>(&C::connect),
               "connect")
            .primary(kNeverOpened)
            .valid([](World& w, C*) {
                // Appends the encoding and the properties to the eight logon values, ten arguments
                // in all. The tuple type is spelled out because deduction would store a copy of
                // the properties where the method takes a reference. The world owns the object, so
                // the reference stays good after this function returns.
                return std::tuple_cat(logonTexts(), std::tuple<Enc::Encoding, const KELDOR_ConnectProperties&>{
                                                        Enc::Ascii, *w.own<KELDOR_ConnectProperties>()});
            })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); })
            .bounds(1, kTextLength)
            .bounds(3, kTextLength)
            .bounds(5, kTextLength)
            .bounds(7, kTextLength),
        Method(overload<const KELDOR_ConnectProperties&>(&C::connect), "connect")
            .primary(kNeverOpened)
            // Server, user and password come only from a secure store key
            // among the properties; without one the connect is refused.
            .valid([](World& w, C*) { return std::tuple<const KELDOR_ConnectProperties&>{*w.own<KELDOR_ConnectProperties>()}; })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) {
                // Both parts are needed: KELDOR_NOT_OK alone could come from any failed logon, for
                // instance an unreachable host, while -10709 ties it to the missing logon data.
                return r == KELDOR_NOT_OK && c->error().getErrorCode() == -10709 ? std::string() : "not refused with -10709";
            }),
        Method(overload<const char*, const char*, const char*, const char*, Enc::Encoding, const KELDOR_ConnectProperties&>(&C::connect),
               "connect")
            .primary(kNeverOpened)
            .valid([](World& w, C*) {
                // This form takes terminated texts without lengths, so the row has no bounds. The
                // type is written out again to keep the properties a reference.
                return std::tuple<const char*, const char*, const char*, const char*, Enc::Encoding, const KELDOR_ConnectProperties&>{
                    World::host().c_str(), "KELDOR", World::user(), World::password(), Enc::UTF8, *w.own<KELDOR_ConnectProperties>()};
            })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); }),
        Method(overload<const char*, const char*, const char*, const char*, const KELDOR_ConnectProperties&>(&C::connect), "connect")
            .primary(kNeverOpened)
            .valid([](World& w, C*) {
                // The same logon without an encoding argument; the tuple must follow the parameter
                // list exactly, so it has five elements instead of six.
                return std::tuple<const char*, const char*, const char*, const char*, const KELDOR_ConnectProperties&>{
                    World::host().c_str(), "KELDOR", World::user(), World::password(), *w.own<KELDOR_ConnectProperties>()};
            })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); }),
        Method(overload<const char*, long long, const char*, long long, const char*, long long, const char*, long long, Enc::Encoding>(
                   &C::connect),
               "connect")
            .primary(kNeverOpened)
            .valid([](World&, C*) { return std::tuple_cat(logonTexts(), std::tuple{Enc::Ascii}); })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); })
            .bounds(1, kTextLength)
            .bounds(3, kTextLength)
            .bounds(5, kTextLength)
            .bounds(7, kTextLength),
        Method(overload<const char*, const char*, const char*, const char*, Enc::Encoding>(&C::connect), "connect")
            .primary(kNeverOpened)
            .valid([](World&, C*) { return std::tuple{World::host().c_str(), "KELDOR", World::user(), World::password(), Enc::UTF8}; })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); }),
        Method(overload<const char*, const char*, const char*, const char*>(&C::connect), "connect")
            .primary(kNeverOpened)
            .valid([](World&, C*) { return std::tuple{World::host().c_str(), "KELDOR", World::user(), World::password()}; })
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) { return loggedOn(c, r); }),
        // The URL form is not offered: it refuses with -10808.
        Method(overload<const char*, long long, const char*, long long, Enc::Encoding, KELDOR_ConnectProperties&>(&C::connect), "connect")
            .primary(kNeverOpened)
            .valid([](World& w, C*) {
                // The two texts show both ways to give a length: -3 for the terminated URL, and a
                // true count of 0 for the empty second text. The properties are passed as a
                // non-const reference, so they must be an object of the world and not a temporary.
                return std::tuple<const char*, long long, const char*, long long, Enc::Encoding, KELDOR_ConnectProperties&>{
                    "keldor://127.0.0.1", -3, "", 0, Enc::Ascii, *w.own<KELDOR_ConnectProperties>()};
            })
            .notTraced(kUrlConnect)
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) {
                // Checks the error code as well as the result, so that a failure for another
                // reason, such as a refused network connection, does not pass as the expected
                // refusal.
                return r == KELDOR_NOT_OK && c->error().getErrorCode() == -10808 ? std::string() : "not refused with -10808";
            })
            .bounds(1, kTextLength)
            .bounds(3, kTextLength),
        Method(overload<>(&C::connect), "connect")
            .primary(kNeverOpened)
            .notTraced(kUrlConnect)
            .expect([](World&, C* c, auto&, KELDOR_Retcode r) {
                // The form without arguments has to give the same refusal as the URL form above,
                // so both rows expect the same code.
                return r == KELDOR_NOT_OK && c->error().getErrorCode() == -10808 ? std::string() : "not refused with -10808";
            }),
        Method(&C::commit, "commit"),
        Method(&C::rollback, "rollback"),
        Method(&C::setAutoCommit, "setAutoCommit")
            .valid([](World&, C*) { return std::tuple{false}; })
            .noNullCheck(kNoHandleCheck),
        Method(&C::getAutoCommit, "getAutoCommit").noNullCheck(kNoHandleCheck).notTraced(kReadsAConnectionField),
        Method(&C::setTransactionIsolation, "setTransactionIsolation").valid([](World&, C*) { return std::tuple{1u}; }),
        Method(&C::getTransactionIsolation, "getTransactionIsolation"),
        Method(&C::getTransactionStatus, "getTransactionStatus").notTraced(kReadsAConnectionField),
        Method(&C::isDistributedTransaction, "isDistributedTransaction").notTraced(kReadsAConnectionField),
        Method(&C::setSQLMode, "setSQLMode")
            .valid([](World&, C*) { return std::tuple{KELDOR_INTERNAL}; })
            .noNullCheck(kNoHandleCheck)
            .notTraced(kOtherTraceOnly),
        Method(&C::getCurrentSchema, "getCurrentSchema")
            .valid([](World& w, C*) { return std::tuple{w.buffer(65), Enc::UTF8, 64LL, w.length()}; })
            .noNullCheck(kNoHandleCheck)
            .skipState("its environment gone", kNoStorageCheck)
            .skipState("over no connection", kNoStorageCheck)
            .bounds(2, "a size past the caller's buffer: the caller passes the buffer's size")
            .notTraced(kOtherTraceOnly),
        Method(&C::getKernelVersion, "getKernelVersion").notTraced(kReadsAConnectionField),
        Method(&C::isConnected, "isConnected")
            .expect([](World&, C*, auto&, bool on) { return on ? std::string() : "not connected"; })
            .notTraced(kReadsAConnectionField),
        Method(&C::isUnicodeDatabase, "isUnicodeDatabase").notTraced(kHandleAnswers),
        Method(&C::isScrollableCursorSupported, "isScrollableCursorSupported").notTraced(kReadsAConnectionField),
        Method(&C::getConnectionFeatures, "getConnectionFeatures")
            .valid([](World& w, C*) { return std::tuple<KELDOR_ConnectProperties&>{*w.own<KELDOR_ConnectProperties>()}; })
            .notTraced(kOtherTraceOnly),
        // Nothing runs to cancel.
        Method(overload<>(&C::cancel), "cancel"),
        Method(overload<bool>(&C::cancel), "cancel").valid([](World&, C*) { return std::tuple{false}; }),
        Method(&C::close, "close"),
        Method(&C::commitWorkRelease, "commitWorkRelease"),
        Method(&C::disconnect, "disconnect"),
        Method(&C::checkConnection, "checkConnection").noNullCheck(kNoHandleCheck).notTraced(kHandleAnswers),
        Method(&C::getClientInfo, "getClientInfo")
            .skipState("its environment gone", kNoStorageCheck)
            .skipState("over no connection", kNoStorageCheck),
        Method(&C::setTableTypes, "setTableTypes")
            .valid([](World& w, C*) { return std::tuple{static_cast<void*>(w.buffer(8))}; })
            .noNullCheck(kNoHandleCheck)
            .skipState("its environment gone", kNoStorageCheck)
            .skipState("over no connection", kNoStorageCheck)
            .notTraced(kReadsAConnectionField),
        Method(&C::getTableTypes, "getTableTypes").notTraced(kReadsAConnectionField),
        Method(&C::createStatement, "createStatement"),
        Method(&C::createPreparedStatement, "createPreparedStatement"),
        Method(&C::createBatchPreparedStatement, "createBatchPreparedStatement")
            .noNullCheck(kNoHandleCheck)
            .skipState("its environment gone", kNoStorageCheck)
            .skipState("over no connection", kNoStorageCheck)
            .release([](World&, C* c, auto&, KELDOR_BatchPreparedStatement* b) {
                // The call made a statement that belongs to this connection, so it is handed back
                // to the same handle. Nothing is released when the call gave none.
                if (b != nullptr) c->releaseStatement(b);
            }),
        Method(overload<KELDOR_Statement*>(&C::releaseStatement), "releaseStatement")
            .valid([](World&, C* c) { return std::tuple{madeBy(c, &C::createStatement)}; })
            .noNullCheck(kNoHandleCheck),
        Method(overload<KELDOR_PreparedStatement*>(&C::releaseStatement), "releaseStatement")
            .valid([](World&, C* c) { return std::tuple{madeBy(c, &C::createPreparedStatement)}; })
            .noNullCheck(kNoHandleCheck),
        Method(overload<KELDOR_BatchPreparedStatement*>(&C::releaseStatement), "releaseStatement")
            .valid([](World& w, C* c) { return std::tuple{c != nullptr && c->checkConnection() ? w.batch(c) : nullptr}; })
            // A connection with storage released the batch statement; else the case does.
            .release([](World& w, C* c, auto& args, const auto&) {
                // Repeats the test that valid used to decide whether to make a batch, so the two
                // must be changed together. The first argument is the released statement; the
                // world has to drop it here, or it would still keep a handle that is already gone.
                if (c != nullptr && c->checkConnection()) w.forgetBatch(std::get<0>(args));
            })
            .noNullCheck(kNoHandleCheck),
    };
}

}  // namespace keldor::exports
