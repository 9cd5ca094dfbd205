// Checking and deriving password verifier records.
#include "Authentication/Manager/VerifierManagers.hpp"

#include "Authentication/Manager/Method.hpp"

namespace Authentication {

namespace {

// Gives every method the password (with the logon name first when there is
// one), stopping at the first refusal. True also for an empty list.
bool handPlainVerifier(Method* list, const ubxc::basic_string<char>& logonName, const void* pData, size_t length) {
    // Methods served before a refusal keep the password; nothing is rolled back.
    for (Method* method = list; method != nullptr; method = method->m_pNext) {
        // The name goes first, so a method already knows it when the password arrives.
        if (!logonName.empty() && !method->setLogonName(logonName.data(), logonName.size())) return false;
        if (!method->setPlainVerifier(pData, length)) return false;
    }
    return true;
}

} // namespace

Manager::Checker::Checker(ubxc::allocator& allocator) : Manager(allocator) {}
Manager::Checker::~Checker() = default;

bool Manager::Checker::isAuthenticated() {
    // In these two states there is no method list to ask yet; the other calls of both classes test
    // for them as well.
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (method->isAuthenticated()) return true;
    return false;
}

bool Manager::Checker::setPlainVerifier(const char* pText) {
    // True here means only that nothing was refused: the password is not stored, so it has to be
    // set again once the methods exist.
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return true;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (!method->setPlainVerifier(pText)) return false;
    return true;
}

bool Manager::Checker::setPlainVerifier(const void* pData, size_t length) {
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return true;
    return handPlainVerifier(m_pMethod, m_LogonName, pData, length);
}

bool Manager::Checker::setHashedVerifier(const void* pData, size_t length) {
    // Unlike the password setters, this reports failure when it comes too early, so a lost record
    // does not go unnoticed.
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
    Method* method = m_pMethod;
    while (method != nullptr) {
        if (method->isApplicableVerifier(pData, length)) {
            method = method->m_pNext;
            continue;
        }
        removeMethod(method);
        // The removed method is destroyed, so its m_pNext can no longer be read. With methods A,
        // B, C and B unsuitable, A is asked again and then C; each restart has one method fewer,
        // so the loop ends.
        method = m_pMethod; // the walk starts again at the head
    }
    // If no method could read the record, the list is now empty, this loop does nothing and the
    // call still returns true; evaluate then finds no match and returns false.
    for (method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (!method->setHashedVerifier(pData, length)) return false;
    // Only the first record advances the state; a record set after an evaluate leaves it as it is.
    if (m_InternalStatus == InitialRequest) m_InternalStatus = VerifierRequest;
    return true;
}

bool Manager::Checker::evaluate(Status& status) {
    // Clears the previous result first, so an early return cannot leave an old success in
    // m_EvalStatus. The caller's status is not written on that path.
    m_Output = Common::Buffer{nullptr, 0};
    m_EvalStatus = StatusError;
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext) {
        // The first method that confirms the password decides; those after it are not asked.
        if (!method->checkVerifier()) continue;
        m_ActualMethod = method;
        m_InternalStatus = Completed;
        m_EvalStatus = status = StatusComplete;
        return true;
    }
    // Neither this state nor Completed blocks the setters, which is what allows another round with
    // new verifiers.
    m_InternalStatus = FollowUpRequest;
    m_EvalStatus = status = StatusError;
    return false;
}

void Manager::Checker::removeMethod(Method* pMethod) {
    if (pMethod == nullptr) return;
    // Walks over the links rather than the methods, so removing the head needs no special case:
    // link then points at m_pMethod itself.
    Method** link = &m_pMethod;
    while (*link != nullptr && *link != pMethod) link = &(*link)->m_pNext;
    if (*link == nullptr) return;
    *link = pMethod->m_pNext;
    // Must happen before the method is destroyed, or m_ActualMethod would dangle.
    if (m_ActualMethod == pMethod) m_ActualMethod = nullptr;
    destroyMethod(pMethod);
}

Manager::Generator::Generator(ubxc::allocator& allocator) : Manager(allocator) {}
Manager::Generator::~Generator() = default;

bool Manager::Generator::setPlainVerifier(const void* pData, size_t length) {
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return true;
    return handPlainVerifier(m_pMethod, m_LogonName, pData, length);
}

bool Manager::Generator::getHashedVerifier(void*& pData, size_t& length) {
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
    // List order decides which record is returned when several methods could derive one.
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (method->getHashedVerifier(pData, length)) return true;
    return false;
}

} // namespace Authentication
