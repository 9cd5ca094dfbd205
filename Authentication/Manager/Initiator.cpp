// The client's logon conversation: initial request, replies, error texts.
#include "Authentication/Manager/Initiator.hpp"

#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

namespace {

const char ShortageText[] = "Memory allocation failed";

} // namespace

// The smart pointer owns the object here, whereas the caller of createInitiator has to destroy and
// deallocate it.
ubxc::smart_ptr<Manager::Initiator> Manager::createInitiatorSmartPtr(ubxc::allocator& allocator) {
    ubxc::smart_ptr<Initiator> initiator;
    new (initiator, allocator) Initiator(allocator);
    return initiator;
}

Manager::Initiator* Manager::createInitiator(ubxc::allocator& allocator) {
    void* block = allocator.allocate(sizeof(Initiator));
    try {
        return new (block) Initiator(allocator);
    } catch (...) {
        // A throwing constructor leaves the raw block with nobody to own it, so it goes back
        // before the exception travels on.
        allocator.deallocate(block);
        throw;
    }
}

// The InitiatorMemory base comes first because Manager is handed m_MethodMemory, which must exist
// by then. The error list uses the caller's allocator directly.
Manager::Initiator::Initiator(ubxc::allocator& allocator)
    : InitiatorMemory(allocator), Manager(m_MethodMemory), m_ErrorStringList(allocator) {}

Manager::Initiator::~Initiator() = default;

bool Manager::Initiator::setPlainVerifier(const char* text) {
    // Without a method to receive it the text is dropped and the answer is still true, so true
    // does not prove that a method holds a verifier.
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods || m_pMethod == nullptr) return true;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (!method->setPlainVerifier(text)) return false;
    return true;
}

bool Manager::Initiator::setPlainVerifier(const void* data, size_t length) {
    if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods || m_pMethod == nullptr) return true;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext) {
        // The name goes in ahead of the verifier, and an empty one is not passed on.
        if (m_LogonName.size() != 0 && !method->setLogonName(m_LogonName)) return false;
        if (!method->setPlainVerifier(data, length)) return false;
    }
    return true;
}

// Runs one step of the conversation, chosen by phase. Before the methods are selected it returns
// false and leaves status alone; in a phase that takes no more input it sets StatusError.
bool Manager::Initiator::evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                  Status& status) {
    // Both shortage records are reset, so that stepFoundNoMemory speaks of this call and not of an
    // earlier one.
    m_MethodMemory.forget();
    m_MethodFoundNoMemory = false;
    bool done = false;
    switch (m_InternalStatus) {
    case Uninitialized:
    case SelectMethods:
        return false;
    case InitialRequest:
        done = sendInitialRequest(output, outputLength, status);
        break;
    case VerifierRequest:
    case FollowUpRequest:
        done = evaluateFollowUpRequest(input, inputLength, output, outputLength, status);
        break;
    default:
        status = StatusError;
        return false;
    }
    // A shortage counts only if the step failed. Any other failure keeps the status and error
    // texts the step left.
    if (!done && stepFoundNoMemory()) return failForShortage(status);
    return done;
}

bool Manager::Initiator::failForShortage(Status& status) {
    AUTH_TRACE(Trace_Warning, "evaluate() returned with error: ", ShortageText);
    // Set before the text is stored, since storing it may itself run out of memory and throw.
    status = StatusError;
    m_ErrorStringList.push_back(ubxc::string(ShortageText, m_ErrorStringList.get_allocator()));
    return false;
}

bool Manager::Initiator::writeLogonName() {
    // An empty name still takes up its field, because the server reads the first field as the
    // logon name.
    if (m_LogonName.size() == 0) return m_pCodec->writeParameter("");
    return m_pCodec->writeParameter(m_LogonName);
}

// Returns true when the failure came from a shortage, which tells sendInitialRequest to give up
// instead of trying the next method.
bool Manager::Initiator::collectFailure(Method& method) {
    if (method.failedForShortage()) m_MethodFoundNoMemory = true;
    collectError(method);
    return stepFoundNoMemory();
}

void Manager::Initiator::collectError(Method& method) {
    ubxc::string text(m_Allocator);
    method.getError(text);
    // A method without an error text adds no entry, which keeps blank lines out of getError.
    if (text.size() == 0) return;
    AUTH_TRACE(Trace_Warning, "evaluate() returned with error: ", text.c_str());
    m_ErrorStringList.push_back(text);
}

// Builds one payload from the logon name and the output of every method that agrees to take part,
// in list order.
bool Manager::Initiator::sendInitialRequest(void*& output, size_t& outputLength, Status& status) {
    m_pCodec = Codec::create(m_Allocator);
    if (!writeLogonName()) return false;
    bool contributed = false;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext) {
        AUTH_TRACE(Trace_Debug, "checking ticket with type ", method->getMethodName());
        if (!method->verifyTicketPrefix()) {
            AUTH_TRACE(Trace_Debug, " invalid ticket prefix for method ", method->getMethodName());
            continue;
        }
        void* methodOutput = nullptr;
        size_t methodLength = 0;
        // The status of a request is that of the methods it carries: a
        // method left out must not mark the request that the others made
        // as failed.
        Status methodStatus = status;
        if (method->evaluate(nullptr, 0, methodOutput, methodLength, methodStatus)) {
            AUTH_TRACE(Trace_Debug, "evaluate was successful for method: ", method->getMethodName());
            status = methodStatus;
            contributed = true;
            if (!m_pCodec->append(methodOutput, methodLength)) {
                AUTH_TRACE(Trace_Debug, "could not append ticket");
                return false;
            }
        } else {
            // A failure sets the status only while nobody has contributed. If the first method
            // fails and the second succeeds, the second one's status stands, and a third that
            // fails cannot change it.
            if (!contributed) status = methodStatus;
            // Only a method that does not apply (Kerberos without
            // credentials, say) is left out; one that found no memory
            // ends the request.
            if (collectFailure(*method)) return false;
        }
    }
    // The logon name alone makes a count of 1, so this means that no method added an offer. A name
    // with one offer of method and token makes 3.
    if (m_pCodec->getParameterCount() <= 1) return false;
    AUTH_TRACE(Trace_Debug, "follow up request needed");
    if (!m_pCodec->get(output, outputLength)) return false;
    // The phase moves only once the payload exists, so after a failure the next evaluate builds
    // the initial request again.
    m_InternalStatus = FollowUpRequest;
    return true;
}

// Hands the server's reply to the first method that recognises it. The phase is not changed here,
// so further rounds come back to this step.
bool Manager::Initiator::evaluateFollowUpRequest(const void* input, size_t inputLength, void*& output,
                                                 size_t& outputLength, Status& status) {
    m_pCodec = Codec::create(m_Allocator);
    Method* method = m_pMethod;
    while (method != nullptr && !method->isApplicableToken(input, inputLength)) method = method->m_pNext;
    if (method == nullptr) return false;
    AUTH_TRACE(Trace_Debug, "Method is applicable: ", method->getMethodName());

    void* methodOutput = nullptr;
    size_t methodLength = 0;
    if (!method->evaluate(input, inputLength, methodOutput, methodLength, status)) {
        // The result can be ignored, because evaluate asks stepFoundNoMemory itself after a failed
        // step.
        collectFailure(*method);
        return false;
    }
    MethodType type = method->getType();
    // For these types the method supplies the logon name at the end. It has to be stored before
    // writeLogonName below, which then sends the new name.
    if (status == StatusFinal && (type == TypeSAML || type == TypeGSSAPI || type == TypeQEVLogon)) {
        method->getLogonName(m_LogonName);
        AUTH_TRACE(Trace_Debug, "got logon name from server: ", m_LogonName.c_str());
    }
    // With any other status, such as StatusComplete, there is nothing to send, and output and its
    // length stay as the caller set them.
    if (status == StatusContinue || status == StatusFinal) {
        if (!writeLogonName()) return false;
        if (!m_pCodec->append(methodOutput, methodLength)) return false;
        if (!m_pCodec->get(output, outputLength)) return false;
    }
    // Reached only on success, so a failed step keeps the method recorded earlier.
    m_ActualMethod = method;
    return true;
}

// Joins the texts with line breaks between them and none at the end. The list is left as it is, so
// asking again repeats the same errors.
void Manager::Initiator::getError(ubxc::string& text) {
    text.clear();
    for (size_t i = 0; i < m_ErrorStringList.size(); ++i) {
        if (i != 0) text.append("\n");
        text.append(m_ErrorStringList[i]);
    }
}

// Null until a follow-up step has succeeded, as only that sets m_ActualMethod.
const unsigned char* Manager::Initiator::getSessionCookieStr() const {
    return m_ActualMethod != nullptr ? m_ActualMethod->getSessionCookieStr() : nullptr;
}

} // namespace Authentication
