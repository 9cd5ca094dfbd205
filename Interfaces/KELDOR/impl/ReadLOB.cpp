// Reading one LOB value in chunks (bodies follow).
#include "Interfaces/KELDOR/impl/ReadLOB.hpp"

namespace KELDOR::Conversion {

ReadLOB::~ReadLOB() = default;
KELDOR_Retcode ReadLOB::addReadLOBDescriptor(Communication::Protocol::ReadLOBRequestPart&) { return KELDOR_NOT_OK; }
KELDOR_Retcode ReadLOB::update(unsigned char, int64_t, const unsigned char*, ConnectionItem&) { return KELDOR_NOT_OK; }

}  // namespace KELDOR::Conversion
