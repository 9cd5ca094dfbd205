// Topic initialisation, levels and the process-wide topic registry.
#include "Grundix/Diagnose/DiagTopic.hpp"

#include <cstring>
#include <new>

#include "Grundix/Diagnose/TraceTopic.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/System/Environment.hpp"

namespace Diagnose {

namespace {

// Serialises init and destroy of topics, so that two threads initialising
// one topic build its mutex once. Never destroyed.
Synchronization::SystemMutex& topicSetupMutex() {
    alignas(Synchronization::SystemMutex) static unsigned char storage[sizeof(Synchronization::SystemMutex)];
    static Synchronization::SystemMutex* const mutex = new (storage) Synchronization::SystemMutex();
    return *mutex;
}

using SetupScope = Synchronization::LockedScope<Synchronization::SystemMutex, true>;

} // namespace

Container::FastRegistry<DiagTopic>& DiagTopicSingleton::registry() {
    // Built in static storage on first use and never destroyed: topics stay
    // registered until the process ends.
    alignas(Container::FastRegistry<DiagTopic>) static unsigned char storage[sizeof(Container::FastRegistry<DiagTopic>)];
    static Container::FastRegistry<DiagTopic>* const instance = new (storage) Container::FastRegistry<DiagTopic>();
    return *instance;
}

void DiagTopic::init() {
    SetupScope lock(topicSetupMutex());
    if (m_pRegister.load(std::memory_order_relaxed) != nullptr) return;
    auto* link = new (&m_Storage[0]) std::atomic<DiagTopic*>(nullptr);
    auto* mutex = new (&m_Storage[RegSize]) TopicMutex();
    m_pRegister.store(link, std::memory_order_release);
    m_pLock.store(mutex, std::memory_order_release);
    if (getKey() != nullptr) registerDiagTopic(*this);
}

void DiagTopic::init(Kind kind, const char* key) {
    // A topic set up before leaves the registry first: registered again, it
    // would link to itself and every later walk of the registry would run
    // in a circle. Its link points into its own storage, which memory that
    // never held a topic does not.
    if (m_pRegister.load(std::memory_order_relaxed) == reinterpret_cast<std::atomic<DiagTopic*>*>(&m_Storage[0]))
        destroy();
    m_GlobalLevel.store(0, std::memory_order_relaxed);
    m_pTopicKey.store(key, std::memory_order_relaxed);
    m_pTopicDescription = key;
    m_Kind = kind;
    m_pUserData = nullptr;
    m_pRegister.store(nullptr, std::memory_order_relaxed);
    m_pLock.store(nullptr, std::memory_order_relaxed);
    init();
}

void DiagTopic::destroy() {
    SetupScope lock(topicSetupMutex());
    if (m_pRegister.load(std::memory_order_relaxed) == nullptr) return;
    if (getKey() != nullptr) {
        m_pTopicKey.store(nullptr, std::memory_order_relaxed);
        unregisterDiagTopic(*this);
    }
    TopicMutex* mutex = m_pLock.exchange(nullptr, std::memory_order_acq_rel);
    if (mutex != nullptr) mutex->~TopicMutex();
    m_pRegister.store(nullptr, std::memory_order_release);
}

int8_t DiagTopic::setGlobalLevel(int8_t level) {
    TopicMutex* mutex = m_pLock.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        init();
        mutex = m_pLock.load(std::memory_order_acquire);
    }
    Synchronization::LockedScope<TopicMutex, true> lock(*mutex);
    const int8_t old = m_GlobalLevel.load(std::memory_order_relaxed);
    m_GlobalLevel.store(level, std::memory_order_relaxed);
    return old;
}

TraceTopic* DiagTopic::getTraceTopic() {
    // A trace topic holds its DiagTopic as its first and only member.
    return m_Kind == Kind_Trace ? reinterpret_cast<TraceTopic*>(this) : nullptr;
}

DiagTopic* DiagTopic::findByKey(const char* key) {
    return DiagTopicSingleton::registry().find([key](DiagTopic& t) {
        const char* k = t.getKey();
        return k != nullptr && ::strcmp(k, key) == 0;
    });
}

DiagTopic* DiagTopic::findByKeyNoCase(const char* key) {
    return DiagTopicSingleton::registry().find([key](DiagTopic& t) {
        const char* k = t.getKey();
        return k != nullptr && Grundix::strcasecmp(k, key) == 0;
    });
}

void DiagTopic::registerDiagTopic(DiagTopic& topic) { DiagTopicSingleton::registry().registerObject(topic); }

void DiagTopic::unregisterDiagTopic(DiagTopic& topic) { DiagTopicSingleton::registry().unregisterObject(topic); }

DiagTopic::iterator DiagTopic::begin() { return DiagTopicSingleton::registry().begin(); }

DiagTopic::iterator DiagTopic::end() { return DiagTopicSingleton::registry().end(); }

int8_t& DiagTopic::getDefaultTraceLevel() {
    static int8_t level = static_cast<int8_t>(impl::getStartUpTraceLevelFromEnv(Trace_Error));
    return level;
}

namespace impl {

TraceLevel getStartUpTraceLevelFromEnv(TraceLevel defaultLevel) {
    const char* value = System::Environment::getenv("ZRN_BOOT_TRACE_LEVEL");
    if (value == nullptr) return defaultLevel;
    const size_t length = ::strlen(value);
    if (!TraceTopic::isValidTraceLevelString(value, length)) return defaultLevel;
    return TraceTopic::stringToLevel(value, length);
}

} // namespace impl

} // namespace Diagnose
