// The crypto error codes and the exception tree: numbers, texts and names,
// registration, the TLS client-error set, and the serialised type records.
#include <gtest/gtest.h>

#include <string>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "tests/support/ByteSource.hpp"
#include "tests/support/ExceptionText.hpp"
#include "ubx/base/impl/handler_testing.hpp"

namespace {

using keldor::test::BytesSource;
using ubxc_test::StringSink;

// Checks the error-code accessors and the crypto exception classes from the outside, through their
// numbers, names, stored bytes and rethrow behaviour. The first test walks a table of accessors,
// and the later ones build exceptions directly and look at what they report. The serialisation
// test goes both ways, from an object to its type record and from a marker back to an object. The
// tests share no fixture, but the codes live in a process-wide registry, so an entry created by
// one test is still there for the next.
TEST(CryptoErrorsTest, CodesCarryTheirNumberTextAndName) {
    struct Code {
        // A pointer to the accessor rather than to the entry, so that building the table does not
        // yet construct any code; that happens in the loop below.
        const ubxc::impl::ErrorCodeImpl& (*accessor)();
        int number;
        const char* text;
        const char* name;
    };
    const Code codes[] = {
        {&Crypto__ErrorSSLConfiguration, 300001, "Invalid SSL configuration: $ErrorText$", "ErrorSSLConfiguration"},
        {&Crypto__ErrorOpenSSLNotAvailable, 300002, "OpenSSL is not available: $ErrorText$", "ErrorOpenSSLNotAvailable"},
        {&Crypto__ErrorOpenSSLNotAvailableGeneric, 300003, "OpenSSL is not available", "ErrorOpenSSLNotAvailableGeneric"},
        {&Crypto__ErrorMSCryptoAPINotAvailable, 300004, "MS Crypto API is not available", "ErrorMSCryptoAPINotAvailable"},
        {&Crypto__ErrorQEVCryptoLibNotAvailable, 300005, "QEV crypto lib is not available: $ErrorText$",
         "ErrorQEVCryptoLibNotAvailable"},
        {&Crypto__ErrorX509StoreNameUnknown, 300006, "Cannot create certificate store", "ErrorX509StoreNameUnknown"},
        {&Crypto__ErrorX509CreateStore, 300007, "Cannot create certificate store", "ErrorX509CreateStore"},
        {&Crypto__ErrorX509ImportStore, 300008, "Certificate store import error", "ErrorX509ImportStore"},
        {&Crypto__ErrorSSLCreateFilter, 300009, "Cannot create SSL filter", "ErrorSSLCreateFilter"},
        {&Crypto__ErrorSSLCreateContext, 300010, "Cannot create SSL context: $ErrorText$", "ErrorSSLCreateContext"},
        {&Crypto__ErrorSSLCreateContextGeneric, 300011, "Cannot create SSL context", "ErrorSSLCreateContextGeneric"},
        {&Crypto__ErrorSSLCreateEngine, 300012, "Cannot create SSL engine: $ErrorText$", "ErrorSSLCreateEngine"},
        {&Crypto__ErrorSSLHandshake, 300013, "SSL handshake failed: $ErrorText$", "ErrorSSLHandshake"},
        {&Crypto__ErrorSSLHandshakeGeneric, 300014, "SSL handshake failed", "ErrorSSLHandshakeGeneric"},
        {&Crypto__ErrorSSLCertificateValidation, 300015, "SSL certificate validation failed: $ErrorText$",
         "ErrorSSLCertificateValidation"},
        {&Crypto__ErrorEncryptionFailed, 301140, "SSL encryption routine error", "ErrorEncryptionFailed"},
        {&Crypto__ErrorDecryptionFailed, 301141, "SSL decryption routine error", "ErrorDecryptionFailed"},
    };
    for (const Code& c : codes) {
        const ubxc::impl::ErrorCodeImpl& entry = c.accessor();
        // Two calls must give the same address, which proves that the entry is one static object
        // and not a fresh one per call.
        EXPECT_EQ(&entry, &c.accessor()) << c.name;
        EXPECT_EQ(entry.error_no(), c.number);
        EXPECT_STREQ(entry.text(), c.text);
        EXPECT_STREQ(entry.name(), c.name);
    }
    // Looks for the entry by address, so another code with an equal number or text would not
    // satisfy the search.
    bool found = false;
    for (const auto& registered : ubxc::error_registry::instance()) {
        if (&registered == &Crypto__ErrorSSLHandshake()) found = true;
    }
    EXPECT_TRUE(found);
}

// The cases sit on the edges of the client ranges. For example 0x2000030C ends one range and
// 0x2000030E starts the next, so only 0x2000030D between them counts as a server error. 0 and
// 0x10000300 lie below the base 0x20000000 and must give true, although the latter has low digits
// that would match a client range.
TEST(CryptoErrorsTest, IsServerErrorFollowsTheClientErrorRanges) {
    struct Case {
        int32_t code;
        bool server;
    } cases[] = {{0x20000300, false}, {0x2000030C, false}, {0x2000030D, true}, {0x2000030E, false},
                 {0x20001023, true},  {0x20001117, true},  {0x20000100, false}, {0x20001116, false},
                 {0x20000504, false}, {0x20000505, true},  {0, true},           {0x10000300, true}};
    for (const Case& c : cases) {
        Crypto::SSLException e("tls", 301140, "f.cpp", 1, c.code);
        EXPECT_EQ(e.isServerError(), c.server) << std::hex << c.code;
    }
}

// Numbers are part of what handlers see, so they are pinned here. SetOwnCertificateException and
// AddCertificateException share 301119 and can be told apart only by type. The last three lines
// cover the sources of the store code: -1 from a class without a code argument, 42 from the
// thrower, 0 from the default constructor.
TEST(CryptoErrorsTest, FixedNumbersOfTheTree) {
    EXPECT_EQ(Crypto::CryptoLibInvalidException("m", "f", 1).error_no(), 300005);
    EXPECT_EQ(Crypto::InitializationException("m", "f", 1, nullptr).error_no(), 301101);
    EXPECT_EQ(Crypto::SetOwnCertificateException("m", "f", 1).error_no(), 301119);
    EXPECT_EQ(Crypto::AddCertificateException("m", "f", 1).error_no(), 301119);
    EXPECT_EQ(Crypto::EntryNotFoundException("m", "f", 1).error_no(), 301150);
    EXPECT_EQ(Crypto::RootKeyStorePropagationException("m", "f", 1, nullptr).error_no(), 301152);
    EXPECT_EQ(Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr).getKvltErrorCode(), -1);
    EXPECT_EQ(Crypto::RootKeyStoreInvalidFormatException("m", "f", 1, nullptr, 42).getKvltErrorCode(), 42);
    EXPECT_EQ(Crypto::RootKeyStoreException().getKvltErrorCode(), 0);
}

TEST(CryptoErrorsTest, TypeRecordsAndCreators) {
    // Returns only the type record that store_type writes, without message or number.
    auto record = [](const ubxc::exception& e) {
        StringSink sink;
        e.store_type(sink);
        return sink.text;
    };
    // The explicit length 4 matters most for the records below, which contain a zero byte that
    // would otherwise end the string early.
    const std::string marker("\xFA\xCA\xDE\x01", 4);
    EXPECT_EQ(record(Crypto::Exception("m", 1, "f", 1, nullptr)), std::string("\xFA\xCE\x00\xC8", 4) + marker);
    // SSLException declares no serialisation pattern of its own, so it is stored under the id of
    // Crypto::Exception: 0x00C8 is 200.
    EXPECT_EQ(record(Crypto::SSLException("m", 1, "f", 1, 0)), std::string("\xFA\xCE\x00\xC8", 4) + marker);
    // Likewise this class falls back to its base RootKeyStoreException, 0x00C9 or 201, while the
    // next one has its own id 0x00CC, or 204.
    EXPECT_EQ(record(Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr)),
              std::string("\xFA\xCE\x00\xC9", 4) + marker);
    EXPECT_EQ(record(Crypto::RootKeyStoreInvalidMasterKeyException("m", "f", 1, nullptr, 0)),
              std::string("\xFA\xCE\x00\xCC", 4) + marker);

    // The source starts at the marker, not at the type id: a creator is chosen by the id and then
    // reads what follows it.
    BytesSource good(marker);
    ubxc::auto_ptr<ubxc::exception> rebuilt =
        Crypto::RootKeyStoreRecordNotFoundException::creator(good, ubxc::exception::default_allocator());
    EXPECT_NE(dynamic_cast<Crypto::RootKeyStoreRecordNotFoundException*>(rebuilt.get()), nullptr);
    EXPECT_EQ(&Crypto::Exception::creator, ubxc::exception_by_type(200));
    EXPECT_EQ(&Crypto::RootKeyStoreInvalidMasterKeyException::creator, ubxc::exception_by_type(204));

    // The last byte differs by one, so the creator must throw and report both values in decimal:
    // 0xFACADE02 is 4207599106 and the expected 0xFACADE01 is 4207599105.
    BytesSource bad(std::string("\xFA\xCA\xDE\x02", 4));
    try {
        Crypto::Exception::creator(bad, ubxc::exception::default_allocator());
        ADD_FAILURE() << "accepted a wrong marker";
    } catch (const ubxc::runtime_error& error) {
        // The printed form states an argument that found no memory.
        EXPECT_STREQ(error.get_msgarg_by_name("CURRENT"), "4207599106") << keldor::test::printed(error);
        EXPECT_STREQ(error.get_msgarg_by_name("EXPECT"), "4207599105") << keldor::test::printed(error);
    }
}

TEST(CryptoErrorsTest, DoThrowKeepsTheOverridingClass) {
    // This class has no pattern of its own, so do_throw comes from RootKeyStoreException and
    // throws an object of that class.
    const Crypto::RootKeyStorePropagationException propagated("m", "f", 1, nullptr);
    try {
        propagated.do_throw();
    } catch (const Crypto::RootKeyStoreException& e) {
        // The store code survives the rethrow even though the derived type does not.
        EXPECT_EQ(e.getKvltErrorCode(), -1);
        EXPECT_EQ(dynamic_cast<const Crypto::RootKeyStorePropagationException*>(&e), nullptr);
    }
}

} // namespace
