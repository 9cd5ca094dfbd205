// The exception tree of the crypto layer. Every class derives from
// Crypto::Exception (a ubxc::exception without fields of its own); each leaf
// carries a fixed error number, its group bases take the number from the
// thrower. Crypto::Exception and the root-key-store classes with a type id
// take part in exception serialisation (type ids 200..204).
#pragma once

#include <cstdint>

#include "ubx/base/stdexcept.hpp"

namespace Crypto {

// Declares the types with which crypto failures travel to their handlers, which can catch one
// leaf, a whole group or everything through this root. Each constructor passes its data up to
// ubxc::exception; only the TLS and root-key-store branches add a field. Classes that differ
// merely in name and base come from macros, which are undefined again after use, and their
// constructors are defined by matching macros in the .cpp file. A class without a serialisation
// pattern of its own uses that of its nearest ancestor, so it is stored, and thrown again by
// do_throw, as that ancestor.
class Exception : public ubxc::exception {
public:
    Exception(const char* message, int number, const char* file, int line, const void* caller);
    // Shares the exception data of other.
    explicit Exception(const ubxc::exception& other);
    // The empty exception, for the creator only.
    Exception();
    UBXC_EXCEPTION_PATTERN_DECL(Exception)
};

// Adds the TLS library's code to the error number. It has no serialisation pattern, so its type
// record is that of Crypto::Exception and does not tell a reader that a TLS code existed.
class SSLException : public Exception {
public:
    // Takes no caller argument: the constructor records its own return address. sslError is stored
    // unchanged, and number is chosen separately by the thrower.
    SSLException(const char* message, int number, const char* file, int line, int32_t sslError);
    // False for the TLS library's client-side error codes, true otherwise.
    bool isServerError() const;
    // The raw code as given to the constructor, including values that isServerError does not know.
    int32_t getSSLError() const { return _sslError; }

private:
    int32_t _sslError;
};

// A base whose number comes from the thrower.
#define CRYPTO_GROUP_EXCEPTION(C, B)                                                \
    class C : public B {                                                            \
    public:                                                                         \
        C(const char* message, int number, const char* file, int line);           \
    };

// A class with a fixed number: (message, file, line).
#define CRYPTO_LEAF_EXCEPTION(C, B)                                                 \
    class C : public B {                                                            \
    public:                                                                         \
        C(const char* message, const char* file, int line);                        \
    };

// These sit directly under Exception, so a handler for one of the groups below does not catch
// them.
CRYPTO_LEAF_EXCEPTION(CryptoLibInvalidException, Exception)
CRYPTO_LEAF_EXCEPTION(BackupReaderWriterException, Exception)
CRYPTO_LEAF_EXCEPTION(RootKeyMetadataStorageException, Exception)

class InitializationException : public Exception {
public:
    // The number is fixed, but the caller is an argument, so a helper that throws for someone else
    // can name the address to be recorded. The tests pass nullptr here.
    InitializationException(const char* message, const char* file, int line, const void* caller);
};

// Gives an existing exception a new type so that handlers can select it. It can be built only from
// another exception and has no number of its own: error_no() is that of the wrapped one.
class AppDataEncryptionException : public Exception {
public:
    explicit AppDataEncryptionException(const ubxc::exception& other) : Exception(other) {}
};
// A narrower case of the class above. A handler for this type has to stand before one for
// AppDataEncryptionException, which would otherwise catch it first.
class AppDataEncryptionKeyNotFoundException : public AppDataEncryptionException {
public:
    explicit AppDataEncryptionKeyNotFoundException(const ubxc::exception& other)
        : AppDataEncryptionException(other) {}
};

// Base of the root-key-store failures, and the only branch here whose derived classes have type
// ids of their own. It can also be thrown itself, with a number chosen by the thrower.
class RootKeyStoreException : public Exception {
public:
    // number is the error number of the crypto layer and kvltCode the code of the store below it;
    // neither is derived from the other.
    RootKeyStoreException(const char* message, int number, const char* file, int line, const void* caller,
                          int32_t kvltCode);
    // Public because the serialisable classes below call it from their own default constructors;
    // the code starts at 0.
    RootKeyStoreException();
    // The value depends on how the object was built: the thrower's code where the constructor
    // takes one, -1 for the classes without a code argument, 0 after default construction.
    int32_t getKvltErrorCode() const { return m_kvltErrorCode; }
    // Gives this class its own creator and type id 201, instead of those inherited from Exception.
    // Derived classes without a pattern are stored under this id.
    UBXC_EXCEPTION_PATTERN_DECL(RootKeyStoreException)

private:
    // Set once by a constructor; the class has no setter.
    int32_t m_kvltErrorCode;
};

// Declares a root-key-store class that can be stored and rebuilt as itself. Each use needs two
// partners in the .cpp file: the constructor macro with the error number, and
// UBXC_EXCEPTION_PATTERN_IMPL with a type id that no other class uses.
#define CRYPTO_ROOTKEY_EXCEPTION(C)                                                  \
    class C : public RootKeyStoreException {                                        \
    public:                                                                         \
        C(const char* message, const char* file, int line, const void* caller, int32_t kvltCode); \
        C();                                                                        \
        UBXC_EXCEPTION_PATTERN_DECL(C)                                              \
    };
// The three classes have the type ids 202, 203 and 204 in this order, and a rebuilt object can be
// recognised by dynamic_cast to its exact class.
CRYPTO_ROOTKEY_EXCEPTION(RootKeyStoreRecordNotFoundException)
CRYPTO_ROOTKEY_EXCEPTION(RootKeyStoreInvalidFormatException)
CRYPTO_ROOTKEY_EXCEPTION(RootKeyStoreInvalidMasterKeyException)
#undef CRYPTO_ROOTKEY_EXCEPTION

// Root-key-store classes without a code argument: they store -1.
#define CRYPTO_ROOTKEY_NOCODE_EXCEPTION(C)                                           \
    class C : public RootKeyStoreException {                                        \
    public:                                                                         \
        C(const char* message, const char* file, int line, const void* caller);    \
    };
CRYPTO_ROOTKEY_NOCODE_EXCEPTION(RootKeyStoreRecordExistsException)
CRYPTO_ROOTKEY_NOCODE_EXCEPTION(RootKeyStorePropagationException)
#undef CRYPTO_ROOTKEY_NOCODE_EXCEPTION

CRYPTO_GROUP_EXCEPTION(CredentialStoreException, Exception)
CRYPTO_LEAF_EXCEPTION(CredentialNotFoundException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(UserNotFoundException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(CredentialNotStoredException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(CredentialNotUpdatedException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(CredentialAlreadyExistsException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(CredentialNotDeletedException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION(CredentialDecryptionException, CredentialStoreException)

CRYPTO_GROUP_EXCEPTION(CertificateAdministrationException, Exception)
CRYPTO_LEAF_EXCEPTION(CertificateDoesNotExistException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(CertificateAlreadyExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(CertificateDefinitionInvalidException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(CertificateStoreEntryIncompleteException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(CertificateAssignedToPSEException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(AddCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateMissingCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateIncompleteChainException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateInvalidChainException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateDanglingCertificatesException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreAlreadyExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreDoesNotExistException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreDefinitionInvalidException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreDoesNotContainSuchCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStorePurposeDoesNotExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreAlreadyInUseByOtherPurposeException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreNotAssignedToSuchPurposeException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(EncryptingPrivateKeyFailedException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(DecryptingPrivateKeyFailedException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(CertificateAlreadyExpiredException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(MissingPrivateKeyException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION(PSEStoreNotAssignedToAnyPurposeException, CertificateAdministrationException)

CRYPTO_GROUP_EXCEPTION(SqlSecureStoreException, Exception)
CRYPTO_LEAF_EXCEPTION(EncryptionFailedException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(DecryptionFailedException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(EncryptionKeyException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToCheckTableExistenceException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToCreateTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToDropTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToInsertIntoTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToSelectFromTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(FailedToDeleteFromTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION(EntryNotFoundException, SqlSecureStoreException)

#undef CRYPTO_GROUP_EXCEPTION
#undef CRYPTO_LEAF_EXCEPTION

} // namespace Crypto
