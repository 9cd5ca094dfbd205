// SHA-1 over whole bytes, finalised once, digest words in processor order.
#include "VornUtils/SHA1.hpp"

namespace VornUtils {

SHA1::SHA1() { Reset(); }

SHA1::~SHA1() = default;

// Makes the object usable again after a Result or a corruption. The block buffer needs no
// clearing: with the index at 0 its bytes are overwritten before they are next processed.
void SHA1::Reset()
{
    Length_Low = 0;
    Length_High = 0;
    Message_Block_Index = 0;
    H[0] = 0x67452301u;
    H[1] = 0xEFCDAB89u;
    H[2] = 0x98BADCFEu;
    H[3] = 0x10325476u;
    H[4] = 0xC3D2E1F0u;
    Computed = false;
    Corrupted = false;
}

bool SHA1::Result(unsigned int* message_digest_array)
{
    // On failure the caller's array is left as it was.
    if (Corrupted) return false;
    // Padding changes H, so it may run only once; later calls hand out the same digest again.
    if (!Computed) {
        PadMessage();
        Computed = true;
    }
    for (int i = 0; i < 5; ++i) message_digest_array[i] = H[i];
    return true;
}

void SHA1::Input(const unsigned char* message_array, unsigned int length)
{
    // Comes before the state check, so an empty input after Result does no harm.
    if (length == 0) return;
    if (Computed || Corrupted) {
        // Data after the digest was taken cannot be added any more. From here Result fails until
        // Reset, even though it succeeded before.
        Corrupted = true;
        return;
    }
    while (length-- != 0 && !Corrupted) {
        Message_Block[Message_Block_Index++] = *message_array++;
        // The message length is counted in bits over two halves. Eight divides 2^32, so a 32-bit
        // low half wraps to exactly 0, after 2^29 bytes, and the test for 0 finds each carry.
        Length_Low += 8;
        if (Length_Low == 0) {
            ++Length_High;
            if (Length_High == 0) Corrupted = true;  // message too long
        }
        // A full block is processed at once, so between calls the index stays below 64 and
        // PadMessage has room for its 0x80 byte.
        if (Message_Block_Index == 64) ProcessMessageBlock();
    }
}

void SHA1::Input(const char* message_array, unsigned int length)
{
    Input(reinterpret_cast<const unsigned char*>(message_array), length);
}

void SHA1::Input(unsigned char message_element) { Input(&message_element, 1); }

void SHA1::Input(char message_element) { Input(reinterpret_cast<const unsigned char*>(&message_element), 1); }

// The terminating zero is not hashed. Data with zero bytes inside needs Input with a length.
SHA1& SHA1::operator<<(const char* message_array)
{
    while (*message_array != 0) Input(*message_array++);
    return *this;
}

SHA1& SHA1::operator<<(const unsigned char* message_array)
{
    while (*message_array != 0) Input(*message_array++);
    return *this;
}

SHA1& SHA1::operator<<(char message_element)
{
    Input(message_element);
    return *this;
}

SHA1& SHA1::operator<<(unsigned char message_element)
{
    Input(message_element);
    return *this;
}

void SHA1::ProcessMessageBlock()
{
    static const unsigned K[] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    unsigned W[80];
    for (int t = 0; t < 16; ++t) {
        // The sixteen words are read with the first byte most significant, whatever the
        // processor's byte order.
        W[t] = (unsigned(Message_Block[t * 4]) << 24) | (unsigned(Message_Block[t * 4 + 1]) << 16) |
               (unsigned(Message_Block[t * 4 + 2]) << 8) | unsigned(Message_Block[t * 4 + 3]);
    }
    for (int t = 16; t < 80; ++t) W[t] = CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);

    unsigned A = H[0], B = H[1], C = H[2], D = H[3], E = H[4];
    for (int t = 0; t < 80; ++t) {
        unsigned f;
        unsigned k;
        if (t < 20) {
            f = (B & C) | (~B & D);
            k = K[0];
        } else if (t < 40) {
            f = B ^ C ^ D;
            k = K[1];
        } else if (t < 60) {
            f = (B & C) | (B & D) | (C & D);
            k = K[2];
        } else {
            f = B ^ C ^ D;
            k = K[3];
        }
        // The sum wraps modulo 2^32 as intended. It must be formed before the assignments below,
        // which move each word one place on and overwrite the old values.
        unsigned temp = CircularShift(5, A) + f + E + W[t] + k;
        E = D;
        D = C;
        C = CircularShift(30, B);
        B = A;
        A = temp;
    }
    // The block's result is added to the words from before it, which chains each block to all
    // earlier ones.
    H[0] += A;
    H[1] += B;
    H[2] += C;
    H[3] += D;
    H[4] += E;
    Message_Block_Index = 0;
}

void SHA1::PadMessage()
{
    // One block when the length fits behind the 0x80 byte, else two.
    Message_Block[Message_Block_Index++] = 0x80;
    // A tail of 55 bytes gives index 56 and fits in one block; 56 bytes give 57, leaving no room
    // for the eight length bytes, so this block is filled with zeros and a second one carries the
    // length.
    if (Message_Block_Index > 56) {
        while (Message_Block_Index < 64) Message_Block[Message_Block_Index++] = 0;
        ProcessMessageBlock();
    }
    while (Message_Block_Index < 56) Message_Block[Message_Block_Index++] = 0;
    // The length is written high half first and most significant byte first, with shifts of 24,
    // 16, 8 and 0.
    for (int i = 0; i < 4; ++i) Message_Block[56 + i] = static_cast<unsigned char>(Length_High >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) Message_Block[60 + i] = static_cast<unsigned char>(Length_Low >> (24 - 8 * i));
    ProcessMessageBlock();
}

// The count must lie between 1 and 31, since a shift by 32 is undefined; the callers use 1, 5 and
// 30.
unsigned SHA1::CircularShift(int bits, unsigned word) { return (word << bits) | (word >> (32 - bits)); }

} // namespace VornUtils
