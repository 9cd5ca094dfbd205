// SHA-1 (FIPS 180-1) over whole bytes, with the digest as five numeric words.
#pragma once

namespace VornUtils {

// One digest computation. Not thread-safe: one thread at a time per object.
// Input after Result, or a message longer than 2^64-1 bits, corrupts the
// object until Reset.
class SHA1 {
public:
    SHA1();
    virtual ~SHA1();

    void Reset();
    void Input(const unsigned char* message_array, unsigned int length);
    void Input(const char* message_array, unsigned int length);
    void Input(unsigned char message_element);
    void Input(char message_element);
    SHA1& operator<<(const char* message_array);
    SHA1& operator<<(const unsigned char* message_array);
    SHA1& operator<<(char message_element);
    SHA1& operator<<(unsigned char message_element);

    // Finalises on the first call; copies H0..H4 as numbers. False when
    // the object is corrupted.
    bool Result(unsigned int* message_digest_array);

private:
    void ProcessMessageBlock();
    void PadMessage();
    static unsigned CircularShift(int bits, unsigned word);

    unsigned H[5];
    unsigned Length_Low;
    unsigned Length_High;
    unsigned char Message_Block[64];
    int Message_Block_Index;
    bool Computed;
    bool Corrupted;
};

} // namespace VornUtils
