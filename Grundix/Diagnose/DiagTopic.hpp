// Diagnostic topics: a named, statically initialised object with one signed
// level, registered in one process-wide registry so that it can be found by
// name. Every topic of the system is a trace topic (Diagnose/TraceTopic.hpp).
//
// Reading a level takes no lock; setting one takes the topic's own mutex,
// which only serialises writers of that topic. Initialisation builds the
// registry link and the mutex inside the topic's own storage; nothing is
// allocated. Registry readers never block (Container/FastRegistry.hpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Container/FastRegistry.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"

namespace Diagnose {

struct TraceTopic;

struct DiagTopic {
    enum Kind { Kind_Trace = 0 };
    enum { RegSize = 1, MtxSize = 7 };
    using TopicMutex = Synchronization::SystemMutex;

    // Registers the topic once; later calls do nothing.
    void init();
    // For a topic built at run time: level 0, key and description both key.
    // A topic set up before is unregistered first, then set up anew.
    void init(Kind kind, const char* key);
    // Unregisters the topic and destroys its mutex; nothing for a topic
    // that was never initialised.
    void destroy();

    int8_t getActiveLevel() const { return m_GlobalLevel.load(std::memory_order_relaxed); }
    // Returns the previous level; initialises the topic first if needed.
    int8_t setGlobalLevel(int8_t level);
    const char* getKey() const { return m_pTopicKey.load(std::memory_order_relaxed); }
    const char* getDescription() const { return m_pTopicDescription; }
    TraceTopic* getTraceTopic();

    static DiagTopic* findByKey(const char* key);
    static DiagTopic* findByKeyNoCase(const char* key);
    static void registerDiagTopic(DiagTopic& topic);
    static void unregisterDiagTopic(DiagTopic& topic);
    using iterator = Container::FastRegistry<DiagTopic>::iterator;
    static iterator begin();
    static iterator end();
    // The process-wide default level: "ZRN_BOOT_TRACE_LEVEL" read on first use.
    static int8_t& getDefaultTraceLevel();

    std::atomic<int8_t> m_GlobalLevel;
    std::atomic<const char*> m_pTopicKey;
    const char* m_pTopicDescription;
    Kind m_Kind;
    void* m_pUserData;
    std::atomic<std::atomic<DiagTopic*>*> m_pRegister;
    std::atomic<TopicMutex*> m_pLock;
    // The registry link, then the topic's mutex.
    alignas(16) uint64_t m_Storage[RegSize + MtxSize];
};

static_assert(sizeof(DiagTopic::TopicMutex) <= DiagTopic::MtxSize * sizeof(uint64_t),
              "the topic mutex fits the topic's storage");

// The process-wide topic registry, built on first use and never destroyed.
class DiagTopicSingleton {
public:
    static Container::FastRegistry<DiagTopic>& registry();
};

} // namespace Diagnose

namespace Container {

template <>
struct FastRegistryTraits<Diagnose::DiagTopic> {
    static std::atomic<Diagnose::DiagTopic*>* link(Diagnose::DiagTopic& topic) {
        return topic.m_pRegister.load(std::memory_order_acquire);
    }
    static const char* sourceFile() { return "Grundix/Diagnose/DiagTopic.hpp"; }
    static const char* zeroLinkMessage() {
        return "FastRegistryTraits<Diagnose::DiagTopic>::next: zero registry pointer";
    }
};

} // namespace Container
