// Rows of the environment, profile, connect property, client info, error
// and connection item handles.
#include <cstring>

#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;

// Discards whatever it is given, so the setTracewriter row has a real function to pass without
// adding output to the test run.
void quietTracewriter(const char*, unsigned long long) {}

}  // namespace

// Each row names one method and chains what its calls need. A valid callback builds the argument
// tuple, and a release callback gives back what the call made or took. An expect callback answers
// an empty string for a right outcome and a short complaint for a wrong one. Overloaded methods go
// through overload, because the bare member pointer would be ambiguous.
Rows environmentHandleRows() {
    return {
        Method(&KELDOR_Environment::createConnection, "createConnection")
            .release([](World& w, KELDOR_Environment*, auto&, KELDOR_Connection* made) {
                // The new connection goes back through the world's own environment, not the
                // receiver of the call. A call that made none leaves null here, and there is
                // nothing to release.
                if (made != nullptr) w.environment().releaseConnection(made);
            }),
        Method(&KELDOR_Environment::releaseConnection, "releaseConnection")
            .valid([](World& w, KELDOR_Environment*) { return std::tuple{w.neverOpened()}; })
            // A live environment released it; else the case does.
            .release([](World& w, KELDOR_Environment* e, auto& args, const auto&) {
                // Argument 0 is the connection that neverOpened supplied. The world drops it only
                // when there was a receiver to release it; with a null receiver it stays with the
                // world.
                if (e != nullptr) w.forgetConnection(std::get<0>(args));
            }),
        Method(&KELDOR_Environment::setTracewriter, "setTracewriter")
            .valid([](World&, KELDOR_Environment*) { return std::tuple{&quietTracewriter}; }),
        Method(&KELDOR_Environment::getTraceOptions, "getTraceOptions")
            .valid([](World& w, KELDOR_Environment*) {
                // The tuple's type is written out because plain std::tuple{...} would deduce a
                // value and copy the properties, and the method would then fill the copy. The
                // object belongs to the world, so the reference outlives this lambda.
                return std::tuple<KELDOR_ConnectProperties&>{*w.own<KELDOR_ConnectProperties>()};
            }),
        Method(&KELDOR_Environment::setTraceOptions, "setTraceOptions")
            .valid([](World& w, KELDOR_Environment*) {
                return std::tuple<const KELDOR_ConnectProperties&>{*w.own<KELDOR_ConnectProperties>()};
            }),
        Method(&KELDOR_Environment::getSupportedFdaVersions, "getSupportedFdaVersions")
            .valid([](World& w, KELDOR_Environment*) {
                // The parameter is a reference to a pointer, so two stored objects are needed: the
                // inner hold keeps the ranges, the outer one keeps the pointer to them. A local
                // pointer would dangle once the lambda returned.
                return std::tuple<VersionIdRanges*&>{*w.hold(w.hold(VersionIdRanges{}))};
            }),
        Method(&KELDOR_Environment::getProfile, "getProfile")
            .expect([](World&, KELDOR_Environment*, auto&, KELDOR_Profile* profile) {
                return profile != nullptr ? std::string() : "no profile";
            }),

        Method(&KELDOR_Profile::getCounter, "getCounter")
            .valid([](World&, KELDOR_Profile*) { return std::tuple{KELDOR_COMMITCOUNT}; }),
        Method(&KELDOR_Profile::collectCounters, "collectCounters"),
        Method(&KELDOR_Profile::resetCounters, "resetCounters"),

        Method(&KELDOR_ConnectProperties::setProperty, "setProperty")
            .valid([](World&, KELDOR_ConnectProperties*) { return std::tuple{"CHOPBLANKS", "on"}; })
            .expect([](World&, KELDOR_ConnectProperties* p, auto&, const auto&) {
                // Reads the value back through the same object. The empty default makes an unset
                // property differ from "on", so a setProperty that stored nothing is reported.
                return std::string(p->getProperty("CHOPBLANKS", "")) == "on" ? std::string() : "not set";
            }),
        Method(&KELDOR_ConnectProperties::getProperty, "getProperty")
            .valid([](World&, KELDOR_ConnectProperties*) { return std::tuple{"MISSING", "default"}; })
            .expect([](World&, KELDOR_ConnectProperties*, auto&, const char* value) {
                // Null is tested first, because building a std::string from a null pointer is
                // undefined. The comparison is by content, so the returned pointer need not be the
                // one passed in.
                return value != nullptr && std::string(value) == "default" ? std::string() : "not the default";
            }),
        Method(&KELDOR_ConnectProperties::eraseProperty, "eraseProperty")
            .valid([](World&, KELDOR_ConnectProperties*) { return std::tuple{"CHOPBLANKS"}; }),

        Method(overload<const char*, const char*>(&KELDOR_ClientInfo::setProperty), "setProperty")
            .valid([](World&, KELDOR_ClientInfo*) { return std::tuple{"APPLICATION", "sweep"}; }),
        Method(overload<const char*, const char*, Enc::Encoding>(&KELDOR_ClientInfo::setProperty), "setProperty")
            .valid([](World&, KELDOR_ClientInfo*) { return std::tuple{"APPLICATION", "sweep", Enc::UTF8}; }),
        Method(overload<const char*, const char*, long long, Enc::Encoding>(&KELDOR_ClientInfo::setProperty), "setProperty")
            .valid([](World&, KELDOR_ClientInfo*) { return std::tuple{"APPLICATION", "sweep", 5LL, Enc::Ascii}; })
            .bounds(2, "a length past the value's text: the caller passes the text's length"),
        Method(overload<const char*, char*, long long*, long long, Enc::Encoding, bool>(&KELDOR_ClientInfo::getProperty),
               "getProperty")
            .valid([](World& w, KELDOR_ClientInfo* info) {
                // The property is set first so that the valid call has a value to fetch. The
                // receiver can be null here, hence the test.
                if (info != nullptr) info->setProperty("APPLICATION", "sweep");
                // The size passed is 16 while the buffer is asked for 17, so a size one larger
                // still stays inside it. The value "sweep" takes 5 bytes in UTF-8 and fits easily.
                return std::tuple{"APPLICATION", w.buffer(17), w.length(), 16LL, Enc::UTF8, true};
            })
            .noStorageGives(KELDOR_NO_DATA_FOUND)
            .bounds(3, "a size past the caller's buffer: the caller passes the buffer's size"),
        Method(overload<const char*, const char*>(&KELDOR_ClientInfo::getProperty), "getProperty")
            .valid([](World&, KELDOR_ClientInfo*) { return std::tuple{"NOT SET", "none"}; })
            .noStorageGives("none")
            .expect([](World&, KELDOR_ClientInfo*, auto&, const char* value) {
                return value != nullptr && std::string(value) == "none" ? std::string() : "not the default";
            }),

        Method(&KELDOR_ErrorHndl::getErrorCode, "getErrorCode")
            .expect([](World&, KELDOR_ErrorHndl*, auto&, int code) { return code > 0 ? std::string() : "not the server's error"; }),
        Method(&KELDOR_ErrorHndl::getErrorText, "getErrorText")
            .noStorageGives("")
            .expect([](World&, KELDOR_ErrorHndl*, auto&, const char* text) {
                // Only the table's name is looked for, which leaves the rest of the message free
                // to vary.
                return text != nullptr && std::strstr(text, "sweep_no_such_table") != nullptr ? std::string() : "not the error's text";
            }),
        Method(&KELDOR_ErrorHndl::getSQLState, "getSQLState")
            .noStorageGives("")
            .expect([](World&, KELDOR_ErrorHndl*, auto&, const char* state) {
                // A SQLSTATE has five characters by the SQL standard. Only the length is checked,
                // so the row does not depend on which state was set.
                return state != nullptr && std::strlen(state) == 5 ? std::string() : "not a SQLSTATE";
            }),
        Method(&KELDOR_ErrorHndl::nextError, "nextError").noStorageGives(KELDOR_NO_DATA_FOUND),
        Method(&KELDOR_ErrorHndl::operator bool, "operator bool")
            .expect([](World&, KELDOR_ErrorHndl*, auto&, bool set) { return set ? std::string() : "the error is not set"; }),
        Method(&KELDOR_ErrorHndl::setMemoryAllocationFailed, "setMemoryAllocationFailed")
            .expect([](World&, KELDOR_ErrorHndl* e, auto&, const auto&) {
                // The method's effect shows only in the handle, so the code is read back from it.
                // It must be exactly this negative value, whereas the getErrorCode row expects a
                // positive one.
                return e->getErrorCode() == -10760 ? std::string() : "not the out-of-memory error";
            }),

        Method(&KELDOR_ConnectionItem::error, "error")
            .expect([](World&, KELDOR_ConnectionItem* item, auto&, const auto&) {
                // Asks the item a second time instead of using the swept call's result; code 0
                // stands for no error.
                return item->error().getErrorCode() == 0 ? std::string() : "an error on a clean item";
            }),
        Method(&KELDOR_ConnectionItem::clearError, "clearError"),
    };
}

}  // namespace keldor::exports
