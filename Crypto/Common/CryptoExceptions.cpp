// The exception tree of the crypto layer.
#include "Crypto/Common/CryptoExceptions.hpp"

namespace Crypto {

// The type ids of the serialisable classes.
namespace {
// Implements the constructors that pass message, number, source position and caller address up the
// tree to ubxc::exception, plus the sorting of TLS error codes into client and server side. Macros
// stamp out the many classes that differ only in base and number, and handwritten constructors
// cover those that take a caller or keep a code of their own. The ids here go into stored type
// records, so a changed id would no longer match records written earlier; 200 is stored as the
// bytes 00 C8.
constexpr unsigned short kExceptionTypeId = 200;
// Also the id under which root-key-store classes without a pattern of their own are stored, such
// as RootKeyStoreRecordExistsException.
constexpr unsigned short kRootKeyStoreTypeId = 201;
constexpr unsigned short kRecordNotFoundTypeId = 202;
constexpr unsigned short kInvalidFormatTypeId = 203;
constexpr unsigned short kInvalidMasterKeyTypeId = 204;
} // namespace

// The base takes its arguments in another order, with file and line first. The caller address is
// handed in and not taken here, because a return address read in this constructor would point into
// the derived class's constructor instead of the throwing code.
Exception::Exception(const char* message, int number, const char* file, int line, const void* caller)
    : ubxc::exception(file, line, number, message, caller) {}
// Number and message come from other, so wrapping an exception this way changes its type but not
// what it reports.
Exception::Exception(const ubxc::exception& other) : ubxc::exception(other) {}
Exception::Exception() : ubxc::exception() {}

// Registration at load time in this order: Exception, RecordNotFound,
// RootKeyStore, InvalidFormat, InvalidMasterKey.
UBXC_EXCEPTION_PATTERN_IMPL(Exception, kExceptionTypeId)
UBXC_EXCEPTION_PATTERN_IMPL(RootKeyStoreRecordNotFoundException, kRecordNotFoundTypeId)
UBXC_EXCEPTION_PATTERN_IMPL(RootKeyStoreException, kRootKeyStoreTypeId)
UBXC_EXCEPTION_PATTERN_IMPL(RootKeyStoreInvalidFormatException, kInvalidFormatTypeId)
UBXC_EXCEPTION_PATTERN_IMPL(RootKeyStoreInvalidMasterKeyException, kInvalidMasterKeyTypeId)

__attribute__((noinline)) SSLException::SSLException(const char* message, int number, const char* file, int line,
                                                     int32_t sslError)
    : Exception(message, number, file, line, __builtin_return_address(0)), _sslError(sslError) {}

// Searches the table of client-side codes and treats everything it does not find as a server
// error, so a code unknown to the table gives true.
bool SSLException::isServerError() const {
    // Offsets from 0x20000000 of the TLS library's client-side codes, as
    // inclusive ranges.
    static const struct {
        // Both bounds belong to the range, and a single code has equal bounds, as with 0x504. The
        // search visits the entries one by one and does not depend on their order, but a gap is
        // significant: 0x30D is left out between 0x30C and 0x30E on purpose of the result true.
        uint32_t low, high;
    } kClientRanges[] = {{0x100, 0x101},   {0x200, 0x201},   {0x300, 0x30C},   {0x30E, 0x313},
                         {0x420, 0x423},   {0x504, 0x504},   {0x512, 0x51E},   {0x1000, 0x1000},
                         {0x1010, 0x1010}, {0x1020, 0x1022}, {0x1030, 0x1030}, {0x1040, 0x1049},
                         {0x1050, 0x1051}, {0x1060, 0x1060}, {0x1070, 0x1071}, {0x1080, 0x1080},
                         {0x1090, 0x1090}, {0x1100, 0x1101}, {0x1111, 0x1116}};
    // Compared as unsigned, so a negative code becomes a large value: -1 turns into 0xFFFFFFFF,
    // gets the offset 0xDFFFFFFF, matches no range and gives true.
    const uint32_t code = static_cast<uint32_t>(_sslError);
    // Codes below the base, 0 included, are not client codes of the library.
    if (code < 0x20000000u) return true;
    const uint32_t offset = code - 0x20000000u;
    for (const auto& range : kClientRanges) {
        // 0x20001116 has the offset 0x1116, the upper bound of the last range, and gives false;
        // 0x20001117 is one past it and gives true.
        if (offset >= range.low && offset <= range.high) return false;
    }
    return true;
}

// Constructor for a base that gets its number from the thrower or from a leaf below it. It must
// stay noinline: __builtin_return_address(0) refers to the function the code ends up in, so after
// inlining it would give the caller of the surrounding function instead of the place that
// constructed the exception.
#define CRYPTO_GROUP_EXCEPTION_IMPL(C, B)                                                     \
    __attribute__((noinline)) C::C(const char* message, int number, const char* file, int line) \
        : B(message, number, file, line, __builtin_return_address(0)) {}
// For leaves directly under a base that wants the caller as an argument. The leaf takes the
// address itself and must be noinline for the same reason as the group constructor. Using this
// macro under a group base would not compile, since those constructors have no caller parameter.
#define CRYPTO_LEAF_EXCEPTION_IMPL(C, B, NUMBER)                                               \
    __attribute__((noinline)) C::C(const char* message, const char* file, int line)           \
        : B(message, NUMBER, file, line, __builtin_return_address(0)) {}
// Leaves under a group base: the group base records its own caller.
#define CRYPTO_GROUP_LEAF_IMPL(C, B, NUMBER)                                                   \
    C::C(const char* message, const char* file, int line) : B(message, NUMBER, file, line) {}

// 300005 is also the number of the registered code Crypto__ErrorQEVCryptoLibNotAvailable, so the
// two must be changed together.
CRYPTO_LEAF_EXCEPTION_IMPL(CryptoLibInvalidException, Exception, 300005)
CRYPTO_LEAF_EXCEPTION_IMPL(BackupReaderWriterException, Exception, 301105)
CRYPTO_LEAF_EXCEPTION_IMPL(RootKeyMetadataStorageException, Exception, 301138)

InitializationException::InitializationException(const char* message, const char* file, int line,
                                                 const void* caller)
    : Exception(message, 301101, file, line, caller) {}

// Keeps the store's own code next to the error number; the two are independent. The caller is
// passed on as given, since classes below this one hand it through from their thrower.
RootKeyStoreException::RootKeyStoreException(const char* message, int number, const char* file, int line,
                                             const void* caller, int32_t kvltCode)
    : Exception(message, number, file, line, caller), m_kvltErrorCode(kvltCode) {}
// Sets the code to 0, which keeps a default-constructed object distinct from the classes without a
// code argument, whose code is -1.
RootKeyStoreException::RootKeyStoreException() : Exception(), m_kvltErrorCode(0) {}

// Defines both constructors of a class that has a type id. The full one fixes the number and
// forwards the store code, and the default one gives the empty object that the class's creator
// needs.
#define CRYPTO_ROOTKEY_EXCEPTION_IMPL(C, NUMBER)                                                     \
    C::C(const char* message, const char* file, int line, const void* caller, int32_t kvltCode)     \
        : RootKeyStoreException(message, NUMBER, file, line, caller, kvltCode) {}                   \
    C::C() : RootKeyStoreException() {}
// With these numbers, RootKeyStoreInvalidFormatException("m", "f", 1, nullptr, 42) reports error
// number 301104 and store code 42.
CRYPTO_ROOTKEY_EXCEPTION_IMPL(RootKeyStoreRecordNotFoundException, 301103)
CRYPTO_ROOTKEY_EXCEPTION_IMPL(RootKeyStoreInvalidFormatException, 301104)
CRYPTO_ROOTKEY_EXCEPTION_IMPL(RootKeyStoreInvalidMasterKeyException, 301137)

#define CRYPTO_ROOTKEY_NOCODE_IMPL(C, NUMBER)                                         \
    C::C(const char* message, const char* file, int line, const void* caller)        \
        : RootKeyStoreException(message, NUMBER, file, line, caller, -1) {}
CRYPTO_ROOTKEY_NOCODE_IMPL(RootKeyStoreRecordExistsException, 301151)
CRYPTO_ROOTKEY_NOCODE_IMPL(RootKeyStorePropagationException, 301152)

CRYPTO_GROUP_EXCEPTION_IMPL(CredentialStoreException, Exception)
CRYPTO_GROUP_LEAF_IMPL(CredentialNotFoundException, CredentialStoreException, 301107)
CRYPTO_GROUP_LEAF_IMPL(UserNotFoundException, CredentialStoreException, 301108)
CRYPTO_GROUP_LEAF_IMPL(CredentialNotStoredException, CredentialStoreException, 301109)
CRYPTO_GROUP_LEAF_IMPL(CredentialNotUpdatedException, CredentialStoreException, 301110)
CRYPTO_GROUP_LEAF_IMPL(CredentialAlreadyExistsException, CredentialStoreException, 301111)
CRYPTO_GROUP_LEAF_IMPL(CredentialNotDeletedException, CredentialStoreException, 301112)
CRYPTO_GROUP_LEAF_IMPL(CredentialDecryptionException, CredentialStoreException, 301113)

CRYPTO_GROUP_EXCEPTION_IMPL(CertificateAdministrationException, Exception)
CRYPTO_GROUP_LEAF_IMPL(CertificateDoesNotExistException, CertificateAdministrationException, 301114)
CRYPTO_GROUP_LEAF_IMPL(CertificateAlreadyExistsException, CertificateAdministrationException, 301115)
CRYPTO_GROUP_LEAF_IMPL(CertificateDefinitionInvalidException, CertificateAdministrationException, 301116)
CRYPTO_GROUP_LEAF_IMPL(CertificateStoreEntryIncompleteException, CertificateAdministrationException, 301117)
CRYPTO_GROUP_LEAF_IMPL(CertificateAssignedToPSEException, CertificateAdministrationException, 301118)
CRYPTO_GROUP_LEAF_IMPL(SetOwnCertificateException, CertificateAdministrationException, 301119)
CRYPTO_GROUP_LEAF_IMPL(AddCertificateException, CertificateAdministrationException, 301119)
CRYPTO_GROUP_LEAF_IMPL(SetOwnCertificateMissingCertificateException, CertificateAdministrationException, 301120)
CRYPTO_GROUP_LEAF_IMPL(SetOwnCertificateIncompleteChainException, CertificateAdministrationException, 301121)
CRYPTO_GROUP_LEAF_IMPL(SetOwnCertificateInvalidChainException, CertificateAdministrationException, 301122)
CRYPTO_GROUP_LEAF_IMPL(SetOwnCertificateDanglingCertificatesException, CertificateAdministrationException, 301123)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreAlreadyExistsException, CertificateAdministrationException, 301124)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreDoesNotExistException, CertificateAdministrationException, 301125)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreDefinitionInvalidException, CertificateAdministrationException, 301126)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreDoesNotContainSuchCertificateException, CertificateAdministrationException, 301127)
CRYPTO_GROUP_LEAF_IMPL(PSEStorePurposeDoesNotExistsException, CertificateAdministrationException, 301128)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreAlreadyInUseByOtherPurposeException, CertificateAdministrationException, 301129)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreNotAssignedToSuchPurposeException, CertificateAdministrationException, 301130)
CRYPTO_GROUP_LEAF_IMPL(EncryptingPrivateKeyFailedException, CertificateAdministrationException, 301131)
CRYPTO_GROUP_LEAF_IMPL(DecryptingPrivateKeyFailedException, CertificateAdministrationException, 301132)
CRYPTO_GROUP_LEAF_IMPL(CertificateAlreadyExpiredException, CertificateAdministrationException, 301134)
CRYPTO_GROUP_LEAF_IMPL(MissingPrivateKeyException, CertificateAdministrationException, 301135)
CRYPTO_GROUP_LEAF_IMPL(PSEStoreNotAssignedToAnyPurposeException, CertificateAdministrationException, 301136)

CRYPTO_GROUP_EXCEPTION_IMPL(SqlSecureStoreException, Exception)
CRYPTO_GROUP_LEAF_IMPL(EncryptionFailedException, SqlSecureStoreException, 301140)
CRYPTO_GROUP_LEAF_IMPL(DecryptionFailedException, SqlSecureStoreException, 301141)
CRYPTO_GROUP_LEAF_IMPL(EncryptionKeyException, SqlSecureStoreException, 301142)
CRYPTO_GROUP_LEAF_IMPL(FailedToCheckTableExistenceException, SqlSecureStoreException, 301143)
CRYPTO_GROUP_LEAF_IMPL(FailedToCreateTableException, SqlSecureStoreException, 301144)
CRYPTO_GROUP_LEAF_IMPL(FailedToDropTableException, SqlSecureStoreException, 301145)
CRYPTO_GROUP_LEAF_IMPL(FailedToInsertIntoTableException, SqlSecureStoreException, 301146)
CRYPTO_GROUP_LEAF_IMPL(FailedToSelectFromTableException, SqlSecureStoreException, 301147)
CRYPTO_GROUP_LEAF_IMPL(FailedToDeleteFromTableException, SqlSecureStoreException, 301148)
CRYPTO_GROUP_LEAF_IMPL(EntryNotFoundException, SqlSecureStoreException, 301150)

} // namespace Crypto
