// The two-step exchange of the session-cookie and certificate methods.
#include "Authentication/Manager/SimpleMethod.hpp"

namespace Authentication {

// Builds one payload per call and moves m_status from Initialized to Completed and then to
// Authenticated. The status changes only after the payload is finished, so a failed call leaves
// the step where it was.
bool SimpleMethod::evaluateTwoSteps(const Common::Buffer& firstField, bool nameRequired, void*& output,
                                    size_t& outputLength, Manager::Status& status) {
    // Refuses a missing name that is required and equally a present name that is not.
    if (m_status == Initialized && (m_LogonName.size() != 0) != nameRequired) return false;
    m_outCodec = Codec::create(m_Allocator);
    if (!m_outCodec->writeParameter(getMethodName())) return false;
    bool written = m_status == Initialized ? m_outCodec->writeParameter(firstField) : m_outCodec->writeParameter("");
    if (!written || !m_outCodec->get(output, outputLength)) return false;
    if (m_status == Initialized) {
        m_status = Completed;
        status = Manager::StatusContinue;
    } else {
        m_status = Authenticated;
        status = Manager::StatusFinal;
    }
    return true;
}

} // namespace Authentication
