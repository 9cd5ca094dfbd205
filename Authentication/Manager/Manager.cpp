// The manager base: logon name, the owned list of methods, policy.
#include "Authentication/Manager/Manager.hpp"

#include <cstring>

#include "Authentication/Manager/Method.hpp"

namespace Authentication {

Manager::Manager(ubxc::allocator& allocator)
    : m_EvalStatus(StatusError),
      m_InternalStatus(Uninitialized),
      m_pMethod(nullptr),
      m_MethodCount(0),
      m_Policy(PolicyDefault),
      m_Allocator(allocator),
      m_LogonName(allocator),
      m_ActualMethod(nullptr) {}

// Reads the successor before destroying each method, since the link sits inside the object being
// freed.
Manager::~Manager() {
    while (m_pMethod != nullptr) {
        Method* next = m_pMethod->m_pNext;
        destroyMethod(m_pMethod);
        m_pMethod = next;
    }
}

void Manager::destroyMethod(Method* method) {
    // The allocator reference and the start address have to be taken while the object is alive.
    // The cast to void* yields the start of the most derived object, the block to give back even
    // where the Method base lies at an offset within it.
    ubxc::allocator& allocator = method->getAllocatorOfMethod();
    void* start = dynamic_cast<void*>(method);
    method->~Method();
    allocator.deallocate(start);
}

bool Manager::setLogonName(const void* data, size_t length) {
    m_LogonName.clear();
    if (data != nullptr && length != 0) m_LogonName.assign(static_cast<const char*>(data), length);
    return true;
}

bool Manager::setLogonName(const char* text) { return setLogonName(text, text ? std::strlen(text) : 0); }

// Hands out a pointer into the manager's own string, not a copy, so it must not be used after the
// name is set again.
bool Manager::getLogonName(void*& data, size_t& length) {
    if (m_LogonName.size() == 0) return false;
    data = const_cast<char*>(m_LogonName.data());
    length = m_LogonName.size();
    return true;
}

bool Manager::getLogonName(ubxc::string& name) {
    name.assign(m_LogonName);
    return true;
}

// Appends at the tail, so the list keeps the order in which methods were added. The manager owns
// the method from here on.
void Manager::addMethod(Method* method) {
    method->m_pNext = nullptr;
    Method** link = &m_pMethod;
    while (*link != nullptr) link = &(*link)->m_pNext;
    *link = method;
}

Method* Manager::findMethod(MethodType type) {
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (method->getType() == type) return method;
    return nullptr;
}

// Passing null destroys the whole list.
void Manager::useMethod(Method* method) {
    Method* current = m_pMethod;
    while (current != nullptr) {
        Method* next = current->m_pNext;
        if (current != method) destroyMethod(current);
        current = next;
    }
    m_pMethod = method;
    if (method != nullptr) method->m_pNext = nullptr;
    // Any other value would point to a method just destroyed.
    if (m_ActualMethod != method) m_ActualMethod = nullptr;
}

bool Manager::initialize(bool hasPassword) {
    // Succeeds at most once. A failed call leaves the state Uninitialized, but a policy resolved
    // below stays changed.
    if (m_InternalStatus != Uninitialized) return false;
    if (m_Policy == PolicySessionCookie && m_LogonName.size() == 0) return false;
    if (m_Policy == PolicyDefault) {
        Type type = getType();
        if (type == TypeInitiator) {
            // For example, PolicyDefault with the name ALICE and no password becomes
            // PolicyExternal.
            if (m_LogonName.size() == 0 || !hasPassword) m_Policy = PolicyExternal;
        } else if (type == TypeGenerator || type == TypeChecker) {
            m_Policy = PolicyPassword;
        }
    }
    // The result of select is ignored, so a type that yields no method is passed over; only an
    // empty list fails.
    Method::Iter iterator(this);
    while (iterator.getNext()) iterator.select(false);
    if (m_pMethod == nullptr) return false;
    m_InternalStatus = InitialRequest;
    return true;
}

} // namespace Authentication
