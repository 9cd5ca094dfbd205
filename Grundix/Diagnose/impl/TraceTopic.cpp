// The level scale, its names and characters, topics by name and the topic
// of this layer.
#include "Grundix/Diagnose/TraceTopic.hpp"

#include <strings.h>

#include <cstring>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/StringFunctions.hpp"

namespace Diagnose {

// The first member is the starting level, 0 for Fatal. The definition has to stay above
// g_basisTopicRegistration, whose constructor uses the topic, because initialisers within one file
// run in order of definition.
TraceTopic TRACE_BASIS = {{0, "Grundix", "Grundix operations", DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};

namespace {

const char* const kTraceTopicSourceFile = "Grundix/Diagnose/impl/TraceTopic.cpp";

struct LevelEntry {
    TraceLevel level;
    const char* name;
    char character;
};

// In the order in which names and characters are searched.
const LevelEntry kLevels[] = {
    {Trace_Default, "Default", '.'},     {Trace_None, "None", 'n'},
    {Trace_Undefined, "Undefined", '?'}, {Trace_Fatal, "Fatal", 'f'},
    {Trace_Error, "Error", 'e'},         {Trace_Warning, "Warning", 'w'},
    {Trace_Info, "Info", 'i'},           {Trace_Interface, "Interface", 'a'},
    {Trace_InterfaceFull, "InterfaceFull", 'A'}, {Trace_Debug, "Debug", 'd'},
    {Trace_FullDebug, "DebugFull", 'D'},
};

// Returns null for a value outside the table. levelToString turns that into a fixed text, while
// levelToChar throws.
const LevelEntry* entryOf(TraceLevel level) {
    for (const LevelEntry& e : kLevels)
        if (e.level == level) return &e;
    return nullptr;
}

// An Error record of this layer's topic: prefix followed by len bytes of text.
void traceUnknown(int line, const char* prefix, const char* text, size_t len) {
    // Tested first so that no record is built when Error is off for the topic.
    if (!TRACE_BASIS.isTraceOn(Trace_Error)) return;
    TraceStream record(TRACE_BASIS, Trace_Error, kTraceTopicSourceFile, line);
    record << prefix;
    // The length is passed because text need not end in a null character; charToLevel hands over
    // the address of a single char.
    record.write(text, static_cast<ubxc::streamsize>(len));
}

// Registers this layer's topic at load time; it stays registered.
struct BasisTopicRegistration {
    BasisTopicRegistration() { TRACE_BASIS.m_Topic.init(); }
} g_basisTopicRegistration;

} // namespace

// Does not throw for an unknown value, so writing a level to a stream stays possible even when the
// level is out of range.
const char* TraceTopic::levelToString(TraceLevel level) {
    const LevelEntry* e = entryOf(level);
    return e != nullptr ? e->name : "Invalid Level";
}

char TraceTopic::levelToChar(TraceLevel level) {
    const LevelEntry* e = entryOf(level);
    if (e == nullptr) {
        ubxc::exception error(kTraceTopicSourceFile, __LINE__, Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR());
        error << ubxc::message_argument<long>("level", static_cast<long>(level));
        ubxc::tThrow(error);
    }
    return e->character;
}

// Case matters here, unlike in names: a is Interface and A is InterfaceFull, d is Debug and D is
// DebugFull. An unknown character is traced and then thrown as an exception.
TraceLevel TraceTopic::charToLevel(char c) {
    for (const LevelEntry& e : kLevels)
        if (e.character == c) return e.level;
    traceUnknown(__LINE__, "unknown trace level character: ", &c, 1);
    ubxc::exception error(kTraceTopicSourceFile, __LINE__, Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR());
    error << ubxc::message_argument<char>("level", c);
    ubxc::tThrow(error);
}

// Compares at most byteLen bytes, so any prefix of a name matches and the table order decides
// between candidates: d gives Default, deb gives Debug, int gives Interface. A length of 0
// compares nothing and gives the first entry. Unknown text is traced and yields Undefined, without
// an exception.
TraceLevel TraceTopic::stringToLevel(const char* text, size_t byteLen) {
    for (const LevelEntry& e : kLevels)
        if (Grundix::strncasecmp(text, e.name, byteLen) == 0) return e.level;
    // strnlen stops at a null character but never reads beyond byteLen, so unterminated text can
    // be traced too.
    traceUnknown(__LINE__, "unknown trace level string: ", text, ::strnlen(text, byteLen));
    return Trace_Undefined;
}

TraceLevel TraceTopic::stringToLevelAdjustDebug(const char* text, size_t byteLen) {
    const TraceLevel level = stringToLevel(text, byteLen);
    // Raises plain Debug to FullDebug, so deb ends up as FullDebug; other levels pass through
    // unchanged.
    return level == Trace_Debug ? Trace_FullDebug : level;
}

bool TraceTopic::isValidTraceLevelString(const char* text, size_t byteLen) {
    // Undefined is left out because stringToLevel also returns it for text it cannot read. Unlike
    // there, nothing is traced for a mismatch.
    for (const LevelEntry& e : kLevels)
        if (e.level != Trace_Undefined && Grundix::strncasecmp(text, e.name, byteLen) == 0) return true;
    return false;
}

bool TraceTopic::hasTraceTopic(const char* key) { return DiagTopic::findByKeyNoCase(key) != nullptr; }

TraceTopic& TraceTopic::getTraceTopicByName(const char* key) {
    DiagTopic* topic = DiagTopic::findByKeyNoCase(key);
    // A topic found under the key but of another kind is handled like an unknown key, since there
    // is no TraceTopic to return.
    if (topic != nullptr && topic->m_Kind == DiagTopic::Kind_Trace) return *topic->getTraceTopic();
    traceUnknown(__LINE__, "unknown trace topic: ", key, ::strlen(key));
    ubxc::exception error(kTraceTopicSourceFile, __LINE__, Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR());
    error << ubxc::msgarg_text("topic", key);
    ubxc::tThrow(error);
}

} // namespace Diagnose

namespace ubxc {

// Without this overload a TraceLevel, an unscoped enum, could convert to an integer and print as a
// number.
basic_ostream<char>& operator<<(basic_ostream<char>& os, Diagnose::TraceLevel level) {
    return os << Diagnose::TraceTopic::levelToString(level);
}

} // namespace ubxc
