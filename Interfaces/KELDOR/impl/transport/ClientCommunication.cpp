// The user name that a channel keeps for its session.
#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"

namespace KELDOR {

// Keeps the session's user name in one EncodedString and lends its buffer out uncopied. When that
// buffer is null, the getter points to a static empty array instead, so callers receive a non-null
// pointer.
void ClientCommunication::getUserName(const char*& buffer, size_t& length,
                                      KELDOR_StringEncodingType::Encoding& encoding) const {
    static const char empty[1] = {0};
    buffer = username.buffer() ? username.buffer() : empty;
    length = static_cast<size_t>(username.length());
    encoding = username.encoding();
}

void ClientCommunication::setUserName(const char* buffer, size_t length, KELDOR_StringEncodingType::Encoding encoding) {
    username.set(buffer, static_cast<long long>(length), encoding);
}

}  // namespace KELDOR
