// Trace topics and the level scale.
//
// A record of level L for topic T is on when T has a key and T's level is
// at least L (signed compare): Trace_None and Trace_Default switch a topic
// off, Trace_FullDebug switches everything on, and the initial level 0 lets
// only Trace_Fatal records through. The test is one byte compare, done by
// the writer before anything is formatted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Grundix/Diagnose/DiagTopic.hpp"
#include "ubx/iosfwd.hpp"

namespace Diagnose {

enum TraceLevel : int {
    Trace_Default = -3,
    Trace_None = -2,
    Trace_Undefined = -1,
    Trace_Fatal = 0,
    Trace_Error = 1,
    Trace_Warning = 2,
    Trace_Info = 3,
    Trace_Interface = 4,
    Trace_Debug = 5,
    Trace_InterfaceFull = 6,
    Trace_FullDebug = 7,
    Trace_LevelMax = 7
};

struct TraceTopic {
    DiagTopic m_Topic;

    // The topic's own level; returns the previous one.
    TraceLevel setGlobalTraceLevel(TraceLevel level) {
        return static_cast<TraceLevel>(m_Topic.setGlobalLevel(static_cast<int8_t>(level)));
    }
    void destroy() { m_Topic.destroy(); }
    int8_t getActiveLevel() const { return m_Topic.getActiveLevel(); }
    const char* getKey() const { return m_Topic.getKey(); }
    // Whether a record of this level is written.
    bool isTraceOn(TraceLevel level) const {
        return m_Topic.getActiveLevel() >= static_cast<int>(level) && m_Topic.getKey() != nullptr;
    }

    // "DebugFull" for Trace_FullDebug, "Invalid Level" for values off the scale.
    static const char* levelToString(TraceLevel level);
    // Raises ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR for values off the scale.
    static char levelToChar(TraceLevel level);
    // Case matters ('a' Interface, 'A' InterfaceFull); raises
    // ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR for other characters.
    static TraceLevel charToLevel(char c);
    // The first name that text (byteLen bytes, any case) begins, in the order
    // Default, None, Undefined, Fatal, Error, Warning, Info, Interface,
    // InterfaceFull, Debug, DebugFull; Trace_Undefined when none.
    static TraceLevel stringToLevel(const char* text, size_t byteLen);
    // The same, with Trace_Debug raised to Trace_FullDebug.
    static TraceLevel stringToLevelAdjustDebug(const char* text, size_t byteLen);
    // Whether text names a level other than Undefined.
    static bool isValidTraceLevelString(const char* text, size_t byteLen);
    static bool hasTraceTopic(const char* key);
    // Raises ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR for an unknown key.
    static TraceTopic& getTraceTopicByName(const char* key);
};

// The topic of this layer ("Grundix"), registered at load time.
extern TraceTopic TRACE_BASIS;

namespace impl {
// The level named by "ZRN_BOOT_TRACE_LEVEL", or defaultLevel.
TraceLevel getStartUpTraceLevelFromEnv(TraceLevel defaultLevel);
} // namespace impl

} // namespace Diagnose

namespace ubxc {
// Writes the level's name.
basic_ostream<char>& operator<<(basic_ostream<char>& os, Diagnose::TraceLevel level);
} // namespace ubxc
