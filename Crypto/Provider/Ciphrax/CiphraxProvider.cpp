// The Ciphrax provider: AES-256-CBC with our own buffering and padding over
// the library's raw CBC, random bytes, DER certificates and error texts.
#include "Crypto/Provider/Ciphrax/CiphraxProvider.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/X509/CiphraxCertificate.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::Provider {

namespace {

// Encrypts and decrypts AES-256-CBC streams, draws random bytes, decodes DER certificates and
// keeps one shared trust store, all over a library binding. A cipher context goes through
// initCipher, encryptInit or decryptInit, any number of updates, one final call and cleanupCipher.
// Updates cut the input into whole blocks for runBlocks and carry the remainder and the chaining
// value in the context; the final calls deal with the held bytes and the padding. The context has
// no lock of its own, while the trust store handle is shared under m_rwlock.
constexpr size_t kBlock = 16;
constexpr int kAlgorithmAES256 = 12;
// The library is asked for raw blocks even when the caller wants padding: encryptFinal adds it and
// decryptFinal checks and removes it.
constexpr int kPaddingRaw = 0;
constexpr int kModeCBC = 1;

// Does no null check, so callers test ctx first. The pointer must come from initCipher.
RYTContext& contextOf(void* ctx) { return *static_cast<RYTContext*>(ctx); }

// The caller passes its own __LINE__, so the exception names the place of the failure and not this
// helper.
[[noreturn]] void throwRuntime(const char* text, int line) {
    ubxc::tThrow(ubxc::runtime_error(__FILE__, line, text));
}

// The text carries a $VAL$ placeholder, which the argument named VAL supplies with the library's
// result code.
[[noreturn]] void throwLibraryResult(const char* text, int result, int line) {
    ubxc::runtime_error error(__FILE__, line, text);
    error << ubxc::message_argument<long>("VAL", result);
    ubxc::tThrow(error);
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap: input at 100 with
// length 16 and output at 116 gives 116 < 116, which is false. The addresses are compared as
// integers because ordering pointers into unrelated objects is not defined by the language.
bool overlaps(const void* in, size_t inLength, const void* out, size_t outLength) {
    const auto a = reinterpret_cast<uintptr_t>(in);
    const auto b = reinterpret_cast<uintptr_t>(out);
    return a < b + outLength && b < a + inLength;
}

} // namespace

// A private copy of an update's input, for an output that overlays it: the
// block completed from held bytes is written ahead of the input not yet
// consumed. The copy is wiped, as it may hold plaintext.
class CiphraxProvider::StagedInput {
public:
    StagedInput(ubxc::allocator& allocator, const unsigned char* in, size_t length)
        : m_Allocator(allocator), m_Length(length),
          m_Copy(static_cast<unsigned char*>(allocator.allocate(length))) {
        std::memcpy(m_Copy, in, length);
    }
    // explicit_bzero is used because a plain memset just before the release could be optimised
    // away.
    ~StagedInput() {
        ::explicit_bzero(m_Copy, m_Length);
        m_Allocator.deallocate(m_Copy);
    }
    // The object owns m_Copy; a copied object would release the same memory twice.
    StagedInput(const StagedInput&) = delete;
    StagedInput& operator=(const StagedInput&) = delete;
    const unsigned char* data() const { return m_Copy; }

private:
    ubxc::allocator& m_Allocator;
    size_t m_Length;
    unsigned char* m_Copy;
};

CiphraxProvider::CiphraxProvider(ubxc::allocator& allocator)
    : Provider(allocator), m_CryptoLib(CiphraxLib::getInstance()),
      m_rwlock("Crypto::Provider::CiphraxProvider", ubxc::vola_component(7)) {}

CiphraxProvider::~CiphraxProvider() { m_filebasedTrustStore = X509::CertificateStoreHndl(); }

bool CiphraxProvider::initialize() {
    // getInstance tries the load again while the library is not loaded.
    return CiphraxLib::getInstance().isInitialized();
}

// --- Errors

void CiphraxProvider::libErrorMessage(const char* operation, ubxc::basic_string<char>& message) {
    // The code is read before the text because fetching the text uses up the thread's last error.
    // The message is built as operation, code in parentheses, then the library's text.
    const int code = m_CryptoLib.th_last_error();
    ubxc::basic_string<char> text(m_Allocator);
    m_CryptoLib.getLastErrorText(text);
    char number[32];
    std::snprintf(number, sizeof number, "%d", code);
    message.assign(operation);
    message.append(": (");
    message.append(number);
    message.append(") ");
    message.append(text.c_str());
}

// Only -1 counts as a failure here; any other result returns without a trace or an exception.
void CiphraxProvider::handleLibError(int result, const char* operation, const char* file, int line) {
    if (result != -1) return;
    // Kept before libErrorMessage runs, since that call uses up the error and the choice of
    // exception below still needs the code.
    const int code = m_CryptoLib.th_last_error();
    ubxc::basic_string<char> message(m_Allocator);
    libErrorMessage(operation, message);
    traceRecord(TRACE_CRYPTO, Diagnose::Trace_Error, file, line, message.c_str());
    // Code 13 is reported as bad_alloc, so callers can tell a lack of memory from other library
    // failures.
    if (code == 13) ubxc::tThrow(ubxc::bad_alloc(file, line, message.c_str(), false));
    ubxc::tThrow(ubxc::runtime_error(file, line, message.c_str()));
}

// Traces a warning and returns, for callers such as X509FromDER that answer a failure with an
// empty result instead of an exception.
void CiphraxProvider::printLibError(const char* operation, const char* file, int line) {
    ubxc::basic_string<char> message(m_Allocator);
    libErrorMessage(operation, message);
    traceRecord(TRACE_CRYPTO, Diagnose::Trace_Warning, file, line, message.c_str());
}

// --- Cipher contexts

void CiphraxProvider::initCipher(void*& ctx) {
    // A context already held in ctx is not released here, so cleanupCipher has to run before ctx
    // is used again.
    void* block = m_Allocator.allocate(sizeof(RYTContext));
    auto* context = new (block) RYTContext();
    context->secCipher = nullptr;
    context->padding = false;
    context->bufferused = 0;
    ctx = context;
}

void CiphraxProvider::cleanupCipher(void*& ctx) {
    // Makes a repeated cleanup harmless: ctx is set to null below, so a second call returns here.
    if (ctx == nullptr) return;
    // The area holds the key schedule and the buffer plaintext.
    ::explicit_bzero(ctx, sizeof(RYTContext));
    // RYTContext has only trivial members, so no destructor call is needed before the memory goes
    // back to the allocator that supplied it.
    m_Allocator.deallocate(ctx);
    ctx = nullptr;
}

// Shared by encryptInit (direction 0) and decryptInit (direction 1). The name and both buffers are
// checked before the context is changed.
void CiphraxProvider::cipherInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                 bool padding, int direction) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkCipherName(cipher, __FILE__, __LINE__);
    checkBuffer(key, MAX_KEY_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    checkBuffer(iv, MAX_IV_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    RYTContext& context = contextOf(ctx);
    // The context keeps its own chaining value, which the updates overwrite as the stream
    // advances; the caller's iv stays untouched.
    std::memcpy(context.iv, iv, kBlock);
    context.padding = padding;
    unsigned char keyCopy[AES_256_KEY_LENGTH];
    std::memcpy(keyCopy, key, sizeof keyCopy);
    // The length is given in bits: 32 * 8 = 256.
    CiphraxRAW::QEVCRYPTOLIB_BitString keyBits{AES_256_KEY_LENGTH * CHAR_BITS, keyCopy};
    uint32_t size = RYTContext::sizeOfArea;
    const int rc = m_CryptoLib.aes_crypt_init2(context.allocated_area, &size, &keyBits, kAlgorithmAES256, kPaddingRaw,
                                               kModeCBC, direction, &context.secCipher);
    ::explicit_bzero(keyCopy, sizeof keyCopy);
    // Tested only after the key copy is wiped, so that the copy does not stay on the stack when
    // this throws.
    if (rc != 0) throwLibraryResult("Error during aes_crypt_init2! ($VAL$)", rc, __LINE__);
}

void CiphraxProvider::encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
    cipherInit(ctx, cipher, key, iv, padding, 0);
}

void CiphraxProvider::decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
    cipherInit(ctx, cipher, key, iv, padding, 1);
}

// Leaves moving the chaining value on to the callers: the updates store the last ciphertext block
// in context.iv after each call, and the final steps do not, as no block follows them.
size_t CiphraxProvider::runBlocks(RYTContext& context, bool encrypt, const unsigned char* in, size_t length,
                                  unsigned char* out, size_t capacity) {
    // A final step with nothing held ends up here and reports zero bytes without calling the
    // library.
    if (length == 0) return 0;
    CiphraxRAW::QEVCRYPTOLIB_OctetString iv{static_cast<uint32_t>(kBlock), context.iv};
    CiphraxRAW::QEVCRYPTOLIB_OctetString input{static_cast<uint32_t>(length), const_cast<unsigned char*>(in)};
    // The length field goes in as the room available and is read back below as the number of bytes
    // written.
    CiphraxRAW::QEVCRYPTOLIB_OctetString output{static_cast<uint32_t>(capacity), out};
    const int rc = encrypt ? m_CryptoLib.aes_encrypt(context.secCipher, &iv, &input, &output)
                           : m_CryptoLib.aes_decrypt(context.secCipher, &iv, &input, &output);
    if (rc != 0) {
        throwLibraryResult(encrypt ? "Error during aes_encrypt! ($VAL$)" : "Error during aes_decrypt! ($VAL$)", rc,
                           __LINE__);
    }
    return output.noctets;
}

// outLen is the room in out on entry and the bytes written on return. Fewer than 16 bytes stay
// held afterwards. With 5 bytes held and 40 new ones, 11 complete the first block, 16 of the
// remaining 29 are encrypted directly and 13 are held, so outLen becomes 32.
void CiphraxProvider::encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkUpdateLength(inLen, __FILE__, __LINE__);
    checkUpdateLength(outLen, __FILE__, __LINE__);
    checkBuffer(in, static_cast<size_t>(inLen), INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    RYTContext& context = contextOf(ctx);
    const auto* input = static_cast<const unsigned char*>(in);
    auto* output = static_cast<unsigned char*>(out);
    const size_t length = static_cast<size_t>(inLen);
    const size_t capacity = static_cast<size_t>(outLen);
    // Declared outside the if because input may point into the copy until the method ends; leaving
    // by an exception wipes and releases it too.
    std::optional<StagedInput> staged;
    // With nothing held, output blocks line up with their input blocks and no copy is made. The
    // test uses the whole output capacity, so it may stage an input that would not really be
    // overwritten.
    if (context.bufferused > 0 && length > 0 && overlaps(input, length, output, capacity)) {
        input = staged.emplace(m_Allocator, input, length).data();
    }
    if (length + context.bufferused < kBlock) {
        std::memcpy(context.buffer + context.bufferused, input, length);
        context.bufferused = static_cast<uint16_t>(context.bufferused + length);
        outLen = 0;
        return;
    }
    size_t produced = 0, consumed = 0;
    if (context.bufferused > 0) {
        consumed = kBlock - context.bufferused;
        std::memcpy(context.buffer + context.bufferused, input, consumed);
        produced = runBlocks(context, true, context.buffer, kBlock, output, capacity);
        // In CBC the last ciphertext block is the chaining value for the next one, and when
        // encrypting it is found at the end of the output.
        std::memcpy(context.iv, output + produced - kBlock, kBlock);
        context.bufferused = 0;
    }
    const size_t rest = length - consumed;
    const size_t keep = rest % kBlock;
    // The tail of 0 to 15 bytes is saved before the library writes to the output.
    std::memcpy(context.buffer, input + length - keep, keep);
    context.bufferused = static_cast<uint16_t>(keep);
    const size_t whole = rest - keep;
    if (whole > 0) {
        produced += runBlocks(context, true, input + consumed, whole, output + produced, capacity - produced);
        std::memcpy(context.iv, output + produced - kBlock, kBlock);
    }
    outLen = static_cast<int>(produced);
}

// Works like encryptUpdate but holds back 1 to 16 bytes once any input has arrived, because the
// last block may carry padding that only decryptFinal can remove. With nothing held, 32 bytes of
// input give 16 bytes of output and leave 16 held.
void CiphraxProvider::decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkUpdateLength(inLen, __FILE__, __LINE__);
    checkUpdateLength(outLen, __FILE__, __LINE__);
    checkBuffer(in, static_cast<size_t>(inLen), INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    RYTContext& context = contextOf(ctx);
    const auto* input = static_cast<const unsigned char*>(in);
    auto* output = static_cast<unsigned char*>(out);
    const size_t length = static_cast<size_t>(inLen);
    const size_t capacity = static_cast<size_t>(outLen);
    std::optional<StagedInput> staged;
    if (context.bufferused > 0 && length > 0 && overlaps(input, length, output, capacity)) {
        input = staged.emplace(m_Allocator, input, length).data();
    }
    // At least one byte, and up to one block, stays for the final step.
    if (length + context.bufferused <= kBlock) {
        std::memcpy(context.buffer + context.bufferused, input, length);
        context.bufferused = static_cast<uint16_t>(context.bufferused + length);
        outLen = 0;
        return;
    }
    size_t produced = 0, consumed = 0;
    if (context.bufferused > 0) {
        // Zero when a full block is already held; that block is then decrypted as it stands, since
        // newer input proves it is not the last.
        consumed = kBlock - context.bufferused;
        std::memcpy(context.buffer + context.bufferused, input, consumed);
        unsigned char chain[kBlock];
        // When decrypting, the next chaining value is the ciphertext block itself. It waits in
        // chain because the library call still needs the old context.iv.
        std::memcpy(chain, context.buffer, kBlock);
        produced = runBlocks(context, false, context.buffer, kBlock, output, capacity);
        std::memcpy(context.iv, chain, kBlock);
        context.bufferused = 0;
        // What is left may be the last block, so it is held. With 5 bytes held and 27 new ones, 11
        // complete a block and the other 16 stop here, with outLen 16.
        if (length - consumed <= kBlock) {
            std::memcpy(context.buffer, input + consumed, length - consumed);
            context.bufferused = static_cast<uint16_t>(length - consumed);
            outLen = static_cast<int>(produced);
            return;
        }
    }
    const size_t rest = length - consumed;
    // A remainder that divides evenly keeps a full block instead of nothing: 48 keeps 16, 40 keeps
    // 8.
    const size_t keep = rest % kBlock == 0 ? kBlock : rest % kBlock;
    const size_t whole = rest - keep;
    // Both copies come before the library call: the output may overlay the input.
    unsigned char nextChain[kBlock];
    // At this point rest is more than 16, so whole is at least 16 and the read stays within the
    // input.
    std::memcpy(nextChain, input + consumed + whole - kBlock, kBlock);
    std::memcpy(context.buffer, input + length - keep, keep);
    context.bufferused = static_cast<uint16_t>(keep);
    produced += runBlocks(context, false, input + consumed, whole, output + produced, capacity - produced);
    std::memcpy(context.iv, nextChain, kBlock);
    outLen = static_cast<int>(produced);
}

void CiphraxProvider::encryptFinal(void*& ctx, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    RYTContext& context = contextOf(ctx);
    if (!context.padding && context.bufferused % kBlock != 0) throwRuntime("Should be padded!", __LINE__);
    // Padding always adds at least one byte: 8 held bytes get 8 bytes of value 8, and an empty
    // buffer gets a full block of value 16.
    const size_t pad = context.padding ? kBlock - context.bufferused % kBlock : 0;
    // Room for the held bytes and the padding that is added to them (a
    // negative room has none).
    if (outLen < 0 || static_cast<size_t>(outLen) < context.bufferused + pad)
        throwRuntime("Output buffer to small!", __LINE__);
    // Held bytes and padding together make exactly 16, the size of context.buffer.
    if (pad > 0) {
        std::memset(context.buffer + context.bufferused, static_cast<int>(pad), pad);
        context.bufferused = static_cast<uint16_t>(context.bufferused + pad);
    }
    outLen = static_cast<int>(runBlocks(context, true, context.buffer, context.bufferused,
                                        static_cast<unsigned char*>(out), static_cast<size_t>(outLen)));
    ::explicit_bzero(context.buffer, sizeof context.buffer);
}

void CiphraxProvider::decryptFinal(void*& ctx, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    RYTContext& context = contextOf(ctx);
    // The updates leave 0 or 16 bytes held when the total ciphertext is a multiple of the block
    // size; any other count means it was cut short.
    if (context.bufferused % kBlock != 0) throwRuntime("Should be aligned!", __LINE__);
    // Room is needed for the whole held block, even if removing the padding will make the result
    // shorter.
    if (outLen < 0 || static_cast<size_t>(outLen) < context.bufferused)
        throwRuntime("Output buffer to small!", __LINE__);
    auto* output = static_cast<unsigned char*>(out);
    const size_t written = runBlocks(context, false, context.buffer, context.bufferused, output,
                                     static_cast<size_t>(outLen));
    if (!context.padding) {
        outLen = static_cast<int>(written);
        return;
    }
    // The last byte gives the padding length. With padding on, an empty ciphertext has no such
    // byte and is refused.
    const unsigned char p = written >= 1 ? output[written - 1] : 0;
    bool valid = written >= 1 && p >= 1 && p <= kBlock && p <= written;
    // Each of the last p bytes must equal p; p <= written, tested above, keeps the index inside
    // the output. A block of 8 data bytes and eight bytes of value 8 yields outLen 8.
    for (size_t i = 0; valid && i < p; ++i) valid = output[written - 1 - i] == p;
    if (!valid) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "decryptFinal: wrong or inconsistent padding decrypted!");
        throwRuntime("decryptFinal: wrong or inconsistent padding decrypted!", __LINE__);
    }
    outLen = static_cast<int>(written - p);
}

// --- Random bytes, certificates, stores

void CiphraxProvider::getRandomBytes(unsigned char* buffer, size_t length) {
    checkRandomLength(length, __FILE__, __LINE__);
    checkBuffer(buffer, length, INVALID_RANDOM_BUFFER, __FILE__, __LINE__);
    char* bytes = m_CryptoLib.sec_random(0, static_cast<int>(length), 6);
    // Passing -1 makes handleLibError throw, so the copy below never reads a null pointer.
    if (bytes == nullptr) handleLibError(-1, "sec_random", __FILE__, __LINE__);
    std::memcpy(buffer, bytes, length);
    // The library allocated the bytes, so they go back through its own release call and not
    // through m_Allocator.
    m_CryptoLib.aux_free_String(&bytes);
}

// Input that is empty or cannot be parsed gives an empty handle; lack of memory throws.
X509::CertificateHndl CiphraxProvider::X509FromDER(const void* der, size_t length) {
    if (der == nullptr || length == 0) return X509::CertificateHndl();
    CiphraxRAW::Certificate* certificate = nullptr;
    const int rc = m_CryptoLib.qevsecu_decode_cert(static_cast<const unsigned char*>(der),
                                                   static_cast<uint32_t>(length), &certificate);
    // Thrown separately so that a memory shortage is not taken for a malformed certificate.
    if (rc == 4) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "qevsecu_decode_cert", false));
    if (rc != 0) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "Error during Certificate parsing! (rc=", rc, ")");
        printLibError("qevsecu_decode_cert", __FILE__, __LINE__);
        return X509::CertificateHndl();
    }
    if (certificate == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "Error during Certificate parsing!");
        return X509::CertificateHndl();
    }
    // The variant that does not throw is needed because the decoded certificate must first be
    // released through the library.
    void* block = m_Allocator.allocateNoThrow(sizeof(X509::Ciphrax::Certificate));
    if (block == nullptr) {
        m_CryptoLib.aux_free_Certificate(&certificate);
        CRYPTO_TRACE(Diagnose::Trace_Error, "bad_alloc during creation of certificate: ",
                     "Ciphrax certificate object");
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    }
    return X509::adoptReference<X509::Certificate>(
        new (block) X509::Ciphrax::Certificate(m_Allocator, certificate, m_CryptoLib));
}

// Looks under the shared lock first, so requests for an already open store do not block each
// other; the exclusive lock is taken only when the store has to be created.
X509::CertificateStoreHndl CiphraxProvider::getFileBasedTrustStore() {
    m_rwlock.lockShared();
    X509::CertificateStoreHndl store = m_filebasedTrustStore;
    m_rwlock.unlockShared();
    if (store.is_valid()) return store;
    m_rwlock.lockExclusive();
    try {
        // Tested again because another thread may have created the store between the release of
        // the shared lock and this point.
        if (!m_filebasedTrustStore.is_valid()) {
            // The PSE of the external key store, opened once before it is
            // shared. It is kept only once open: a store whose PSE could not
            // be loaded would answer every later request with no trusted
            // certificates, so the next request tries again.
            Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
            X509::CertificateStoreHndl created = X509::CertificateStore::createInstance(
                TypeCiphrax, configuration->getExternalKeyStoreName(), m_Allocator);
            created->open();
            m_filebasedTrustStore = created;
        }
        // Copied while the lock is held, as resetFileBasedTrustStore may empty the member right
        // after the unlock.
        store = m_filebasedTrustStore;
    } catch (...) {
        // The lock is released by hand, so a failure in creating or opening the store must unlock
        // here or later callers would block.
        m_rwlock.unlockExclusive();
        throw;
    }
    m_rwlock.unlockExclusive();
    return store;
}

// Empties only the provider's own handle; the next getFileBasedTrustStore call creates and opens a
// new store.
void CiphraxProvider::resetFileBasedTrustStore() {
    m_rwlock.lockExclusive();
    m_filebasedTrustStore = X509::CertificateStoreHndl();
    m_rwlock.unlockExclusive();
}

} // namespace Crypto::Provider
