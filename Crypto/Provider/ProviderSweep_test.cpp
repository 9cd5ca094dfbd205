// Every entry point of the provider interface (Provider.hpp), swept by its
// parameter types over both providers: null for each pointer, each length,
// count and room at its edges, each cipher context in every state (never
// made, made but not started, started the other way, finished) and each
// enumeration at its values. A call ends in the documented refusal (the
// assertion "ctx is NULL", a thrown failure, a traced no-op) or the right
// result, which a round trip through the cipher or a known digest checks;
// a refused call writes nothing, and no call writes past the room it was
// given. A completeness check matches the rows with the header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Provider/ProviderSweepTesting.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "tests/support/EntrySweep.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Provider::Provider;
using keldor::test::Ending;
using keldor::test::endingOf;
using keldor::test::stepEndingOf;
using keldor::test::RaisedAssertion;
using keldor::test::Edge;
using keldor::test::sweep::entry;
using keldor::test::sweep::Row;
using keldor::test::sweep::Rows;
using keldor::test::sweep::Variant;

// Builds a table with a row per provider entry point and hands it to the sweep, which varies the
// arguments and context states around each row's valid call. A row joins a function making the
// valid arguments to a check that makes the call and judges it; endingOf turns a return, an
// assertion, a failure or another exception into a value for that check. ProviderFixture lends a
// case its buffers and contexts and releases them afterwards. The rows of both providers are built
// by the same template and joined by position. kFill marks output bytes that no call has written.
constexpr unsigned char kFill = 0xA5;
// One whole block and 4 bytes, so that both an update and a final step have output: encryption
// gives 16 and 16 bytes, decryption of those 32 gives 16 and 4.
constexpr int kPlainLength = 20;
// Three blocks. A whole encryption of the 20 bytes writes 32 and a whole decryption 20, so the
// valid calls have at least a block to spare.
constexpr int kRoom = 48;
// The output buffer: the room the valid calls declare and as much again,
// so that a provider writing past the declared room is seen, not fatal.
constexpr int kOutBuffer = 2 * kRoom + 64;

// A DER certificate made once by the command-line tool.
const std::string& certificateDer() {
    // The static is filled on the first call, so the RSA key is generated once per process however
    // many cases ask for the certificate. The bytes are read into the string before dir goes out
    // of scope, and the returned reference stays good until the process ends.
    static const std::string der = [] {
        keldor::test::ScratchDirectory dir("keldor-provider-sweep-");
        keldor::test::runCommand("cd " + dir.path() +
                                 " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj /CN=sweep -days 2 "
                                 "-outform DER -out c.der 2>/dev/null");
        return dir.read("c.der");
    }();
    return der;
}

// One provider loaded, the buffers of a case and the contexts it makes,
// cleaned up when the case ends.
template <Provider::Type kType>
class ProviderFixture {
public:
    ProviderFixture() : provider(keldor::test::loadedProvider(kType)) {
        keldor::test::throwOnAssertions();
        const std::string text = plain();
        // The bytes after the text are zero, so a case that gives a length beyond the text, such
        // as 21 for 20, still reads defined bytes.
        std::memset(in, 0, sizeof in);
        std::memcpy(in, text.data(), text.size());
        std::memset(out, kFill, sizeof out);
    }
    ~ProviderFixture() {
        // With assertions made to throw, an exception leaving a destructor would end the whole
        // process; endingOf catches it, and the remaining contexts are still cleaned up.
        for (void*& ctx : m_ciphers) endingOf([&] { provider->cleanupCipher(ctx); });
        for (Provider::HashCtx& ctx : m_hashes) provider->freeHash(ctx);
    }
    // A copy would hold the same context pointers, and both destructors would release them.
    ProviderFixture(const ProviderFixture&) = delete;
    ProviderFixture& operator=(const ProviderFixture&) = delete;

    // A cipher context made (cleaned up when the case ends), started to
    // encrypt or decrypt, or not started.
    enum class Start { None, Encrypt, Decrypt };
    void* cipher(Start start) {
        void* ctx = nullptr;
        provider->initCipher(ctx);
        // Recorded before the start below, so that the context is released even when encryptInit
        // or decryptInit throws.
        m_ciphers.push_back(ctx);
        if (start == Start::Encrypt)
            provider->encryptInit(ctx, Provider::CIPHER_NAME_AES256(), keldor::test::kTestKey, keldor::test::kTestIv, true);
        if (start == Start::Decrypt)
            provider->decryptInit(ctx, Provider::CIPHER_NAME_AES256(), keldor::test::kTestKey, keldor::test::kTestIv, true);
        return ctx;
    }
    // The plaintext of the valid calls, and its ciphertext.
    std::string plain() const {
        // The bytes run 1, 8, 15 and so on to 19 * 7 + 1 = 134. No two are alike, so bytes that
        // are lost, repeated or moved show up in a comparison.
        std::string text(kPlainLength, '\0');
        for (int i = 0; i < kPlainLength; ++i) text[i] = static_cast<char>(i * 7 + 1);
        return text;
    }
    // Works on a context and buffer of its own, so a check may call it without disturbing the
    // context under test or the fill in out. The length goes in as the room of 160 and comes back
    // as the bytes written, 32 for the 20 of plain().
    std::string encrypted(const std::string& plaintext) {
        void* ctx = cipher(Start::Encrypt);
        unsigned char buffer[kOutBuffer];
        int length = kOutBuffer;
        provider->encryptAll(ctx, plaintext.data(), static_cast<int>(plaintext.size()), buffer, length);
        return std::string(reinterpret_cast<char*>(buffer), length);
    }
    // The counterpart of encrypted(), again with its own context and buffer. It does not catch a
    // refusal: when the provider rejects the ciphertext, the exception passes through to the
    // caller.
    std::string decrypted(const std::string& ciphertext) {
        void* ctx = cipher(Start::Decrypt);
        unsigned char buffer[kOutBuffer];
        int length = kOutBuffer;
        provider->decryptAll(ctx, ciphertext.data(), static_cast<int>(ciphertext.size()), buffer, length);
        return std::string(reinterpret_cast<char*>(buffer), length);
    }
    // Makes a SHA-256 context that has taken in the text without its terminating zero, or no bytes
    // at all when data is null. The fixture keeps the context on its list and frees it, so a row
    // that frees one itself must call released() first.
    Provider::HashCtx hash(const char* data) {
        Provider::HashCtx ctx = nullptr;
        provider->initHash(ctx, Provider::SHA256);
        m_hashes.push_back(ctx);
        if (data != nullptr) provider->updateHash(ctx, data, std::strlen(data));
        return ctx;
    }
    // The SHA-256 digest of a context's bytes.
    std::string digest(Provider::HashCtx ctx) {
        // Finishes the hash, so a row calls this after its last update. The context itself stays
        // on the fixture's list and is freed with the case.
        unsigned char value[32];
        provider->finalHash(ctx, value, sizeof value);
        return keldor::test::toHex(value, sizeof value);
    }
    // A context the case released itself.
    void released(const void* ctx) {
        // Call this before the provider releases the context: the release sets the caller's
        // variable to null, and the address to look for would be gone. The destructor would then
        // release the same context again. Both lists are searched, so one method serves cipher and
        // hash contexts; a pointer on neither list changes nothing.
        std::erase(m_ciphers, ctx);
        std::erase(m_hashes, ctx);
    }
    // Whether out holds the fill from `from` on.
    bool untouchedFrom(int from) const {
        // A negative start counts as 0 and checks the whole buffer. A start of 160 or more leaves
        // nothing to check and gives true.
        for (int i = std::max(from, 0); i < kOutBuffer; ++i)
            if (out[i] != kFill) return false;
        return true;
    }

    // The enumerations' values: each enumerator and the rest of the
    // enumeration's range.
    std::vector<Edge<Provider::Type>> edges(const Provider::Type&) {
        // The argument is not read; its type alone picks among the overloads of edges().
        return {{"MSCrypto", Provider::TypeMSCrypto}, {"OpenSSL", Provider::TypeOpenSSL},
                {"Ciphrax", Provider::TypeCiphrax}, {"None", Provider::None}};
    }
    std::vector<Edge<Provider::HashType>> edges(const Provider::HashType&) {
        // SHA256 is missing because the initHash row has it as its valid value. A new enumerator
        // needs an entry here, and the two cast numbers hold only while no enumerator takes them.
        return {{"MD5", Provider::MD5},       {"SHA1", Provider::SHA1},     {"DSS1", Provider::DSS1},
                {"SHA384", Provider::SHA384}, {"SHA512", Provider::SHA512}, {"6", static_cast<Provider::HashType>(6)},
                {"7", static_cast<Provider::HashType>(7)}};
    }
    // A chain: empty, or holding an empty handle.
    std::vector<Edge<ubxc::vector<Crypto::X509::CertificateHndl>>> edges(
        const ubxc::vector<Crypto::X509::CertificateHndl>& valid) {
        // Both chains use the allocator of the valid one. The second is a copy of the valid chain
        // with an empty handle put after its certificate, so it still has a leaf to find.
        ubxc::vector<Crypto::X509::CertificateHndl> empty(valid.get_allocator());
        ubxc::vector<Crypto::X509::CertificateHndl> withEmptyHandle(valid);
        withEmptyHandle.push_back(Crypto::X509::CertificateHndl());
        return {{"empty", empty}, {"with an empty handle", withEmptyHandle}};
    }

    // Not owned: the registry gives out the same object for each request of the type, and only
    // shutdown destroys it.
    Provider* provider;
    unsigned char in[kOutBuffer];
    unsigned char out[kOutBuffer];

private:
    // The contexts still to be released. cipher() adds each one once, and released() takes out
    // those a row releases itself.
    std::vector<void*> m_ciphers;
    std::vector<Provider::HashCtx> m_hashes;
};

// The cipher calls' states of their context besides started and never
// made (the null edge): made but not started, started the other way,
// finished.
template <class F, class E>
E& withCipherStates(E& row, bool encrypt) {
    using Start = typename F::Start;
    // Each state puts another context into the first argument. The context made for the valid call
    // is not lost by this, since the fixture's list still holds it.
    row.state("not started", [](F& f, auto& a) { std::get<0>(a) = f.cipher(Start::None); });
    row.state("other direction", [encrypt](F& f, auto& a) {
        std::get<0>(a) = f.cipher(encrypt ? Start::Decrypt : Start::Encrypt);
    });
    // judgeCipherStep compares this name to leave out its check of the bytes, so the two texts
    // must stay the same. The context is finished by a whole run in its own direction: the
    // plaintext for encryption, a real ciphertext for decryption, so that the run itself succeeds.
    row.state("finished", [encrypt](F& f, auto& a) {
        void* ctx = f.cipher(encrypt ? Start::Encrypt : Start::Decrypt);
        unsigned char buffer[kOutBuffer];
        int length = kOutBuffer;
        const std::string input = encrypt ? f.plain() : f.encrypted(f.plain());
        (f.provider->*(encrypt ? &Provider::encryptAll : &Provider::decryptAll))(ctx, input.data(),
                                                                              static_cast<int>(input.size()), buffer, length);
        std::get<0>(a) = ctx;
    });
    return row;
}

// A cipher step's outcome: a refusal wrote nothing (a whole run's final
// step may fail after its update wrote); a step that returned
// reported what it wrote and wrote nothing past its room, and (checked by
// `right`) gave the right bytes; the valid call returned. The Ciphrax
// provider reads the room it is given; the OpenSSL provider does not, and
// its caller must give it the room the step needs (`need`).
template <class F>
std::string judgeCipherStep(F& f, const Ending& ending, int room, int need, int written, const Variant& v,
                            bool wholeRun, const std::function<std::string()>& right) {
    // The ending is judged before any byte count, because after a refusal the count may be no more
    // than the room that went in.
    if (ending.kind == Ending::Other) return "an undocumented exception";
    if (ending.refused()) {
        if (v.isValidCall()) return "the valid call was refused: " + ending.shown();
        // A step that is refused must leave the whole buffer at its fill. A whole run is let off,
        // since its update may have written before its final step failed.
        return wholeRun || f.untouchedFrom(0) ? "" : "a refused step wrote output";
    }
    // Takes the declared room as the limit for the Ciphrax provider and the step's need for the
    // OpenSSL one. An encrypting update of 20 bytes into a room of 48 may thus report up to 48
    // bytes with the first and 20 + 16 = 36 with the second. A negative room, such as INT_MIN, is
    // no usable limit, so the need takes its place.
    const int limit = f.provider->getType() == Provider::TypeOpenSSL || room < 0 ? need : room;
    if (written < 0 || written > limit) return "the step reported " + std::to_string(written) + " bytes";
    // Only bytes from the limit on must still hold the fill. Those between the reported count and
    // the limit belong to the room, and a provider may have used them.
    if (!f.untouchedFrom(std::min(limit, kOutBuffer)))
        return "the step wrote past its room of " + std::to_string(limit) + " bytes";
    // After its final step a context's further output is left open by the
    // contract: only its bounds are checked.
    return right && v.state != "finished" ? right() : "";
}

using UpdateArgs = std::tuple<void*, const void*, int, void*, int>;
using FinalArgs = std::tuple<void*, void*, int>;
using InitArgs = std::tuple<void*, const char*, const unsigned char*, const unsigned char*, bool>;

// An update (or a whole run, `all`): started context, kPlainLength bytes
// to encrypt (the ciphertext of them to decrypt), a room of kRoom.
template <class F>
auto updateRow(const char* name, void (Provider::*step)(void*, const void*, int, void*, int&), bool encrypt, bool all) {
    // The lambda captures by value because the sweep runs it after updateRow has returned. The
    // names bound below are references into the argument tuple, so outLength changes with the
    // call.
    auto row = entry<F>(name, step, [step, encrypt, all](F& f, UpdateArgs& a, const Variant& v) {
        auto& ctx = std::get<0>(a);
        auto& input = std::get<1>(a);
        auto& length = std::get<2>(a);
        auto& output = std::get<3>(a);
        auto& outLength = std::get<4>(a);
        // Saved before the call, which overwrites outLength with the number of bytes written.
        const int room = outLength;
        const Ending ending = endingOf([&] { (f.provider->*step)(ctx, input, length, output, outLength); });
        // An update may give out up to one block beyond its input, and a whole run adds the block
        // of its final step: 20 bytes need 36 or 52. A negative length counts as 0, so the need
        // never falls below the block or two.
        const int need = std::max(length, 0) + (all ? 32 : 16);
        return judgeCipherStep(f, ending, room, need, outLength, v, all, [&]() -> std::string {
            // The bytes can be judged only when there was input and the output went to the
            // fixture's buffer; a null pointer or an empty input has already had its bounds
            // checked by judgeCipherStep.
            if (input == nullptr || length <= 0 || output != f.out) return "";
            // The bytes given, finished and run back through the cipher.
            std::string produced(reinterpret_cast<char*>(f.out), outLength);
            if (!all) {
                unsigned char rest[kOutBuffer];
                int restLength = kOutBuffer;
                // Finishes the context under test into a separate buffer. An encryption takes a
                // message of whatever length, so a refusal there is an error. A decryption may be
                // refused, since a ciphertext cut to 31 bytes, say, ends in a part block.
                if (stepEndingOf([&] { (f.provider->*(encrypt ? &Provider::encryptFinal : &Provider::decryptFinal))(ctx, rest, restLength); }).refused())
                    return encrypt ? "the encryption could not be finished" : "";
                produced.append(reinterpret_cast<char*>(rest), restLength);
            }
            // Compared with the bytes this case really gave, not with plain(): a length of 19 must
            // come back as 19 bytes.
            const std::string given(static_cast<const char*>(input), length);
            if (encrypt) return f.decrypted(produced) == given ? "" : "the ciphertext does not decrypt to the input";
            // Only the whole ciphertext has a known plaintext. For a changed length the limits and
            // the fill are the check.
            if (v.isValidCall() && produced != f.plain()) return "the decryption gave other bytes";
            return "";
        });
    });
    row.valid([encrypt](F& f) {
        const std::string input = encrypt ? f.plain() : f.encrypted(f.plain());
        // The tuple carries only pointers, so the input must lie in the fixture, where it outlives
        // this function; the local string does not. For decryption the 32 bytes of ciphertext
        // replace the plaintext the constructor put there.
        std::memcpy(f.in, input.data(), input.size());
        return UpdateArgs{f.cipher(encrypt ? F::Start::Encrypt : F::Start::Decrypt), f.in,
                          static_cast<int>(input.size()), f.out, kRoom};
    });
    // A provider cannot tell how many bytes lie behind the pointer, and a length beyond the buffer
    // would make it read memory outside the fixture.
    row.bounds("#2", "the caller's input holds the length it gives");
    // The helper returns a reference to the local row, but the plain auto return type drops the
    // reference, so the caller gets a copy.
    return withCipherStates<F>(row, encrypt);
}

// A final step after an update of kPlainLength bytes (of their ciphertext
// to decrypt), into a room of one block.
template <class F>
auto finalRow(const char* name, void (Provider::*step)(void*&, void*, int&), bool encrypt) {
    auto row = entry<F>(name, step, [step, encrypt](F& f, FinalArgs& a, const Variant& v) {
        auto& ctx = std::get<0>(a);
        auto& output = std::get<1>(a);
        auto& outLength = std::get<2>(a);
        const int room = outLength;
        const Ending ending = endingOf([&] { (f.provider->*step)(ctx, output, outLength); });
        // One block is the most a final step gives. It is no whole run, so a refusal must have
        // left the output untouched.
        return judgeCipherStep(f, ending, room, 16, outLength, v, false, [&]() -> std::string {
            // Only the valid call has the 20 bytes behind it that the results below assume.
            if (!v.isValidCall()) return "";
            const std::string tail(reinterpret_cast<char*>(f.out), outLength);
            // The update gave out 16 of the 20 bytes; the 4 left and 12 of padding make one block.
            // Only its size is checked here, as the bytes are covered by the encryptAll and
            // encryptUpdate rows.
            if (encrypt) return outLength == 16 ? "" : "the final step gave " + std::to_string(outLength) + " bytes";
            // The update held back the last of the two blocks. Without its 12 bytes of padding,
            // the 4 bytes from offset 16 on remain.
            return f.plain().substr(16) == tail ? "" : "the final step gave other bytes";
        });
    });
    // Runs the update first, so the case starts with a block still pending in the context. The
    // update writes to a local buffer, because out must still hold its fill when the final step is
    // judged.
    row.valid([encrypt](F& f) {
        void* ctx = f.cipher(encrypt ? F::Start::Encrypt : F::Start::Decrypt);
        const std::string input = encrypt ? f.plain() : f.encrypted(f.plain());
        unsigned char buffer[kOutBuffer];
        int length = kOutBuffer;
        (f.provider->*(encrypt ? &Provider::encryptUpdate : &Provider::decryptUpdate))(
            ctx, input.data(), static_cast<int>(input.size()), buffer, length);
        return FinalArgs{ctx, f.out, 16};
    });
    return withCipherStates<F>(row, encrypt);
}

// A start with the one cipher, the test key and IV, padding on.
template <class F>
auto initRow(const char* name, void (Provider::*step)(void*&, const char*, const unsigned char*, const unsigned char*, bool),
             bool encrypt) {
    auto row = entry<F>(name, step, [step, encrypt](F& f, InitArgs& a, const Variant& v) -> std::string {
        auto& ctx = std::get<0>(a);
        auto& cipherName = std::get<1>(a);
        auto& key = std::get<2>(a);
        auto& iv = std::get<3>(a);
        auto& padding = std::get<4>(a);
        const Ending ending = endingOf([&] { (f.provider->*step)(ctx, cipherName, key, iv, padding); });
        if (ending.kind == Ending::Other) return "an undocumented exception";
        // Whatever the changed argument, a refusal is an accepted end; only the valid call has to
        // succeed.
        if (ending.refused()) return v.isValidCall() ? "the valid call was refused: " + ending.shown() : "";
        if (!v.isValidCall() || !encrypt) return "";
        unsigned char buffer[kOutBuffer];
        int length = kOutBuffer;
        // in still holds the constructor's plaintext, as this row's valid arguments do not touch
        // it. Decrypting with a second context, started with the test key and IV, shows that the
        // start really took over both.
        f.provider->encryptAll(ctx, f.in, kPlainLength, buffer, length);
        return f.decrypted(std::string(reinterpret_cast<char*>(buffer), length)) == f.plain() ? "" : "the started context encrypts wrongly";
    });
    row.valid([](F& f) {
        return InitArgs{f.cipher(F::Start::None), Provider::CIPHER_NAME_AES256(), keldor::test::kTestKey,
                        keldor::test::kTestIv, true};
    });
    // Starts a context a second time in the same direction. Both a refusal and a return pass.
    row.state("started", [encrypt](F& f, InitArgs& a) { std::get<0>(a) = f.cipher(encrypt ? F::Start::Encrypt : F::Start::Decrypt); });
    return row;
}

// The trust stores may be refused: the file-based store throws when its
// key store cannot be opened, and the OpenSSL provider has no trust
// storage (the not-implemented assertion).
std::string returnedOrRefused(const Ending& ending) {
    return ending.kind != Ending::Other ? "" : "the call ended in " + ending.shown();
}

// Makes the rows of one provider. bothProviders joins the two lists by index, so the rows must not
// depend on kType in number or order: a row pushed for one provider only would pair up unrelated
// entry points. The rows run later, so their lambdas capture what they need by value.
template <Provider::Type kType>
Rows rowsOf() {
    using F = ProviderFixture<kType>;
    using P = Provider;
    Rows rows;
    // An empty text passes; only a null pointer is refused, and only where the row does not allow
    // it.
    const auto text = [](const char* t, bool mayBeNull) -> std::string {
        return t != nullptr || mayBeNull ? "" : "no text";
    };

    // The registry.
    rows.push_back(entry<F>("Crypto::Provider::Provider::getInstance", static_cast<P* (*)(P::Type)>(&P::getInstance),
                            [](F& f, std::tuple<P::Type>& a, const Variant&) -> std::string {
                                const P::Type type = std::get<0>(a);
                                P* provider = P::getInstance(type);
                                const bool has = type == P::TypeOpenSSL || type == P::TypeCiphrax;
                                if (!has) return provider == nullptr ? "" : "a provider for a type without one";
                                if (provider == nullptr || provider->getType() != type) return "no provider of its type";
                                // Another type may be asked for than the fixture holds. Only for
                                // its own type is the pointer compared, which shows that a
                                // repeated request gives the same object.
                                return type == kType && provider != f.provider ? "a second provider of the type" : "";
                            })
                       .valid([](F&) { return std::tuple<P::Type>{kType}; }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getInstance", static_cast<P* (*)()>(&P::getInstance),
                            [](F&, std::tuple<>&, const Variant&) -> std::string {
                                P* provider = P::getInstance();
                                // Null passes too: the row settles only that a provider, if there
                                // is one, has one of the two types.
                                return provider == nullptr || provider->getType() == P::TypeOpenSSL ||
                                               provider->getType() == P::TypeCiphrax
                                           ? ""
                                           : "a provider of no type";
                            }));
    // Destroys both providers: a process of its own; the next request
    // makes a fresh one.
    rows.push_back(entry<F>("Crypto::Provider::Provider::shutdown", &P::shutdown,
                            [](F&, std::tuple<>&, const Variant&) -> std::string {
                                // From here on f.provider points to a destroyed object. The
                                // fixture's destructor uses it only for contexts on its lists, so
                                // this row must not make one.
                                P::shutdown();
                                P* fresh = keldor::test::loadedProvider(kType);
                                return fresh != nullptr && fresh->getType() == kType ? "" : "no provider after shutdown";
                            })
                       .ownProcess());
    // The row calls nothing; it is there so that the completeness check finds one for the
    // destructor.
    rows.push_back(keldor::test::sweep::Entry<F>(keldor::test::sweep::entryKey("Crypto::Provider::Provider::~Provider", 0))
                       .notCalled("a provider is destroyed by shutdown only (its own row)"));
    rows.push_back(entry<F>("Crypto::Provider::Provider::CIPHER_NAME_AES256", &P::CIPHER_NAME_AES256,
                            [](F&, std::tuple<>&, const Variant&) -> std::string {
                                return std::strcmp(P::CIPHER_NAME_AES256(), "aes-256-cbc") == 0 ? "" : "another name";
                            }));

    // What a provider says of itself.
    const auto says = [text](const char* name, const char* (P::*what)(), bool mayBeNull) {
        // Makes a row for a getter that returns text. The last argument says whether null is a
        // fair answer; of the five uses below, only the library name must be there. The ending is
        // looked at first, because t stays null when the call throws.
        return entry<F>(name, what, [what, mayBeNull, text](F& f, std::tuple<>&, const Variant&) {
            const char* t = nullptr;
            const Ending ending = endingOf([&] { t = (f.provider->*what)(); });
            return ending.kind != Ending::Returned ? "the call ended in " + ending.shown() : text(t, mayBeNull);
        });
    };
    rows.push_back(says("Crypto::Provider::Provider::getLibraryName", &P::getLibraryName, false));
    rows.push_back(says("Crypto::Provider::Provider::getSecudirName", &P::getSecudirName, true));
    rows.push_back(says("Crypto::Provider::Provider::getLibraryVersion", &P::getLibraryVersion, true));
    rows.push_back(says("Crypto::Provider::Provider::getFipsVersion", &P::getFipsVersion, true));
    rows.push_back(says("Crypto::Provider::Provider::getLoadErrorFromCryptoLib", &P::getLoadErrorFromCryptoLib, true));
    rows.push_back(entry<F>("Crypto::Provider::Provider::initialize", &P::initialize,
                            [](F& f, std::tuple<>&, const Variant&) -> std::string {
                                // The fixture has already loaded the provider, so this asks
                                // whether a further call still reports success.
                                return f.provider->initialize() ? "" : "a loaded provider did not initialize";
                            }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getType", &P::getType,
                            [](F& f, std::tuple<>&, const Variant&) -> std::string {
                                return f.provider->getType() == kType ? "" : "another type";
                            }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getAllocator", &P::getAllocator,
                            [](F& f, std::tuple<>&, const Variant&) -> std::string {
                                return &f.provider->getAllocator() == &f.provider->getAllocator() ? "" : "two allocators";
                            }));

    // Certificates and trust stores.
    using Der = std::tuple<const void*, size_t>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::X509FromDER", &P::X509FromDER,
                            [](F& f, Der& a, const Variant& v) -> std::string {
                                Crypto::X509::CertificateHndl certificate;
                                const Ending ending = endingOf([&] { certificate = f.provider->X509FromDER(std::get<0>(a), std::get<1>(a)); });
                                // Bytes that are no certificate are to give an empty handle, so
                                // here even a thrown failure counts as an error.
                                if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
                                if (v.isValidCall()) return certificate.is_valid() ? "" : "the certificate was not read";
                                // DER gives the length of its content at the start, so a
                                // certificate cut short can be told from a whole one and must not
                                // be accepted. A length beyond the certificate may be answered
                                // either way.
                                if (std::get<0>(a) == nullptr || std::get<1>(a) < certificateDer().size())
                                    return certificate.is_valid() ? "a certificate from a part of one" : "";
                                return "";
                            })
                       .valid([](F&) { return Der{certificateDer().c_str(), certificateDer().size()}; })
                       .bounds("#1", "the caller's bytes hold the length it gives"));
    using Chain = std::tuple<ubxc::vector<Crypto::X509::CertificateHndl>>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::getCertificateLeafFromChain", &P::getCertificateLeafFromChain,
                            [](F& f, Chain& a, const Variant& v) -> std::string {
                                Crypto::X509::CertificateHndl leaf;
                                const Ending ending = endingOf([&] { leaf = f.provider->getCertificateLeafFromChain(std::get<0>(a)); });
                                if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
                                // The edge is known by its name, which must match the one in
                                // edges(). That chain still holds the valid certificate, so it
                                // must give a leaf as the valid call does; the empty chain must
                                // give none.
                                if (v.isValidCall() || v.edge == "with an empty handle")
                                    return leaf.is_valid() ? "" : "no leaf of a one-certificate chain";
                                return leaf.is_valid() ? "a leaf of an empty chain" : "";
                            })
                       .valid([](F& f) {
                           ubxc::vector<Crypto::X509::CertificateHndl> chain(f.provider->getAllocator());
                           chain.push_back(f.provider->X509FromDER(certificateDer().data(), certificateDer().size()));
                           return Chain{chain};
                       }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getFileBasedTrustStore", &P::getFileBasedTrustStore,
                            [](F& f, std::tuple<>&, const Variant&) {
                                return returnedOrRefused(endingOf([&] { f.provider->getFileBasedTrustStore(); }));
                            }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::resetFileBasedTrustStore", &P::resetFileBasedTrustStore,
                            [](F& f, std::tuple<>&, const Variant&) {
                                return returnedOrRefused(endingOf([&] { f.provider->resetFileBasedTrustStore(); }));
                            }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getTrustStorage", &P::getTrustStorage,
                            [](F& f, std::tuple<>&, const Variant&) {
                                return returnedOrRefused(endingOf([&] { f.provider->getTrustStorage(); }));
                            }));

    // Cipher contexts.
    rows.push_back(entry<F>("Crypto::Provider::Provider::initCipher", &P::initCipher,
                            [](F& f, std::tuple<void*>& a, const Variant&) -> std::string {
                                const Ending ending = endingOf([&] { f.provider->initCipher(std::get<0>(a)); });
                                if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
                                if (std::get<0>(a) == nullptr) return "no context";
                                // The call under test made this context, not f.cipher(), so no
                                // list of the fixture holds it and the row has to release it.
                                f.provider->cleanupCipher(std::get<0>(a));
                                return "";
                            })
                       .valid([](F&) { return std::tuple<void*>{nullptr}; }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::cleanupCipher", &P::cleanupCipher,
                            [](F& f, std::tuple<void*>& a, const Variant&) -> std::string {
                                // Taken off the fixture's list while the pointer is still known,
                                // since the cleanup sets it to null. Without this the destructor
                                // would clean up the same context again.
                                f.released(std::get<0>(a));
                                const Ending ending = endingOf([&] { f.provider->cleanupCipher(std::get<0>(a)); });
                                if (ending.kind == Ending::Other || ending.kind == Ending::Failure)
                                    return "the call ended in " + ending.shown();
                                return std::get<0>(a) == nullptr ? "" : "the context was not set to null";
                            })
                       .valid([](F& f) { return std::tuple<void*>{f.cipher(F::Start::Encrypt)}; })
                       .state("not started", [](F& f, std::tuple<void*>& a) { std::get<0>(a) = f.cipher(F::Start::None); }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getIvLength", &P::getIvLength,
                            [](F& f, std::tuple<const char*>& a, const Variant& v) -> std::string {
                                int length = -1;
                                const Ending ending = endingOf([&] { length = f.provider->getIvLength(std::get<0>(a)); });
                                if (ending.kind == Ending::Other || ending.kind == Ending::Failure)
                                    return "the call ended in " + ending.shown();
                                // 16 is the block size of AES, which is the length of a CBC IV.
                                // For other names only the ending is checked, not the number.
                                if (v.isValidCall() && length != 16) return "an IV length of " + std::to_string(length);
                                return "";
                            })
                       .valid([](F&) { return std::tuple<const char*>{"aes-256-cbc"}; }));
    // The flags in these eight rows must fit the method passed: the helpers use them to pick the
    // direction of the context, the input and the opposite step of a round trip. The second flag
    // of updateRow marks a whole run, which needs more room and may write before it fails.
    rows.push_back(initRow<F>("Crypto::Provider::Provider::encryptInit", &P::encryptInit, true));
    rows.push_back(initRow<F>("Crypto::Provider::Provider::decryptInit", &P::decryptInit, false));
    rows.push_back(updateRow<F>("Crypto::Provider::Provider::encryptUpdate", &P::encryptUpdate, true, false));
    rows.push_back(updateRow<F>("Crypto::Provider::Provider::decryptUpdate", &P::decryptUpdate, false, false));
    rows.push_back(updateRow<F>("Crypto::Provider::Provider::encryptAll", &P::encryptAll, true, true));
    rows.push_back(updateRow<F>("Crypto::Provider::Provider::decryptAll", &P::decryptAll, false, true));
    rows.push_back(finalRow<F>("Crypto::Provider::Provider::encryptFinal", &P::encryptFinal, true));
    rows.push_back(finalRow<F>("Crypto::Provider::Provider::decryptFinal", &P::decryptFinal, false));

    // Random bytes and numbers: a length no library count carries is
    // refused before the buffer is touched.
    using Random = std::tuple<unsigned char*, size_t>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::getRandomBytes", &P::getRandomBytes,
                            [](F& f, Random& a, const Variant&) -> std::string {
                                auto& buffer = std::get<0>(a);
                                auto& length = std::get<1>(a);
                                const Ending ending = endingOf([&] { f.provider->getRandomBytes(buffer, length); });
                                if (ending.kind == Ending::Other || ending.kind == Ending::Assertion)
                                    return "the call ended in " + ending.shown();
                                // Only a thrown failure gets this far as a refusal, since an
                                // assertion was already reported above.
                                if (ending.refused()) return f.untouchedFrom(0) ? "" : "a refused call wrote";
                                if (buffer == nullptr) return "";
                                // The cast to int keeps the value, because a length above INT_MAX
                                // should have ended in the refusal above.
                                return f.untouchedFrom(static_cast<int>(length)) ? "" : "bytes past the length were written";
                            })
                       .valid([](F& f) { return Random{f.out, 16}; }));
    using Number = std::tuple<double, double, double>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::getRandomNumber", &P::getRandomNumber,
                            [](F& f, Number& a, const Variant&) -> std::string {
                                auto& value = std::get<0>(a);
                                auto& low = std::get<1>(a);
                                auto& high = std::get<2>(a);
                                const Ending ending = endingOf([&] { f.provider->getRandomNumber(value, low, high); });
                                if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
                                // With an infinite or NaN bound there is no range to check, only
                                // that the call returned. The difference is tested too, since two
                                // finite bounds can lie so far apart that it overflows to
                                // infinity.
                                if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(high - low)) return "";
                                // The bounds may come in reverse order in a varied call; a number
                                // between them passes either way.
                                return value >= std::min(low, high) && value <= std::max(low, high)
                                           ? ""
                                           : "a number outside the range";
                            })
                       .valid([](F&) { return Number{0.0, 0.0, 1.0}; }));

    // Hashing: bad arguments are traced and change nothing.
    rows.push_back(entry<F>("Crypto::Provider::Provider::initHash", &P::initHash,
                            [](F& f, std::tuple<P::HashCtx, P::HashType>& a, const Variant&) -> std::string {
                                auto& ctx = std::get<0>(a);
                                auto& type = std::get<1>(a);
                                f.provider->initHash(ctx, type);
                                // Indexed by the enumerator's value, so the lengths must stand in
                                // the order MD5, SHA1, SHA256. The test of known comes first and
                                // keeps other types from reading past the three entries.
                                static const size_t lengths[] = {16, 20, 32};
                                const bool known = type == P::MD5 || type == P::SHA1 || type == P::SHA256;
                                // An unknown type must leave the context null, for which
                                // getHashLength gives 0. The length is read before freeHash, and
                                // the context is freed before the verdict, so no return leaves it
                                // behind.
                                const size_t length = f.provider->getHashLength(ctx);
                                f.provider->freeHash(ctx);
                                if (!known) return length == 0 ? "" : "a context for an unknown hash";
                                return length == lengths[type] ? "" : "a digest length of " + std::to_string(length);
                            })
                       .valid([](F&) { return std::tuple<P::HashCtx, P::HashType>{nullptr, P::SHA256}; }));
    using Update = std::tuple<P::HashCtx, const void*, size_t>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::updateHash", &P::updateHash,
                            [](F& f, Update& a, const Variant&) -> std::string {
                                auto& ctx = std::get<0>(a);
                                auto& data = std::get<1>(a);
                                auto& length = std::get<2>(a);
                                f.provider->updateHash(ctx, data, length);
                                // With no context there is no digest to read; the case passes when
                                // the call comes back.
                                if (ctx == nullptr) return "";
                                // The digest of the bytes given ("abcd" holds the valid "abc" and one more).
                                static const char* const digests[] = {
                                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                    "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                    "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"};
                                // A null pointer adds no bytes whatever length comes with it, so
                                // the digest must be that of the empty message.
                                const size_t expected = data == nullptr ? 0 : length;
                                const std::string got = f.digest(ctx);
                                // The limit is tested first, so a larger count is reported instead
                                // of reading past the five digests.
                                return expected <= 4 && got == digests[expected] ? "" : "the digest is " + got;
                            })
                       .valid([](F& f) { return Update{f.hash(nullptr), "abcd", 3}; })
                       .bounds("#2", "the caller's data holds the length it gives"));
    using Final = std::tuple<P::HashCtx, void*, size_t>;
    rows.push_back(entry<F>("Crypto::Provider::Provider::finalHash", &P::finalHash,
                            [](F& f, Final& a, const Variant& v) -> std::string {
                                auto& ctx = std::get<0>(a);
                                auto& output = std::get<1>(a);
                                auto& length = std::get<2>(a);
                                f.provider->finalHash(ctx, output, length);
                                if (output == nullptr) return "";
                                const bool done = ctx != nullptr && length != 0;
                                // A short room gets only part of the digest: 31 allows 31 bytes,
                                // while 33 still allows no more than 32. A null context or a
                                // length of 0 allows none.
                                const size_t written = done ? std::min<size_t>(length, 32) : 0;
                                if (!f.untouchedFrom(static_cast<int>(written))) return "bytes past the digest or the length were written";
                                if (v.isValidCall() && keldor::test::toHex(f.out, 32) !=
                                                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
                                    return "a wrong digest";
                                return "";
                            })
                       .valid([](F& f) { return Final{f.hash("abc"), f.out, 32}; }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::freeHash", &P::freeHash,
                            [](F& f, std::tuple<P::HashCtx>& a, const Variant&) -> std::string {
                                // As with cleanupCipher, the context leaves the fixture's list
                                // before the call sets the pointer to null.
                                f.released(std::get<0>(a));
                                f.provider->freeHash(std::get<0>(a));
                                return std::get<0>(a) == nullptr ? "" : "the context was not set to null";
                            })
                       .valid([](F& f) { return std::tuple<P::HashCtx>{f.hash("abc")}; }));
    rows.push_back(entry<F>("Crypto::Provider::Provider::getHashLength", &P::getHashLength,
                            [](F& f, std::tuple<P::HashCtx>& a, const Variant&) -> std::string {
                                const size_t length = f.provider->getHashLength(std::get<0>(a));
                                // hash() makes only SHA-256 contexts, hence 32. The 0 for a null
                                // context is what the initHash row builds on for unknown types.
                                return length == (std::get<0>(a) == nullptr ? 0u : 32u) ? "" : "a length of " + std::to_string(length);
                            })
                       .valid([](F& f) { return std::tuple<P::HashCtx>{f.hash(nullptr)}; }));
    return rows;
}

// Building the table loads no provider itself: the fixtures and calls sit inside functions that
// the rows only hold. Each of the two tests below builds its own.
Rows providerRows() {
    return keldor::test::bothProviders(rowsOf<Provider::TypeOpenSSL>(), rowsOf<Provider::TypeCiphrax>());
}

// The cases that found a fault run in every run: null buffers, keys, IVs
// and (OpenSSL) contexts, and the room INT_MIN of a whole run.
std::set<std::string> fixedCases() {
    // The names must equal those of the sweep's cases to the letter: the provider prefix from
    // bothProviders, the entry point with its parameter count, and the edge with the argument
    // counted from 0. "OpenSSL: Crypto::Provider::Provider::encryptUpdate/5 #1=null" is the null
    // input and #3 the null output. Each provider gets 8 + 2 + 2 + 6 + 1 = 19 names, 38 in all. A
    // renamed method or a changed parameter list must be followed here.
    std::set<std::string> fixed;
    const std::string entry = "Crypto::Provider::Provider::";
    for (const std::string provider : {"OpenSSL: ", "Ciphrax: "}) {
        for (const char* step : {"encryptUpdate/5", "decryptUpdate/5", "encryptAll/5", "decryptAll/5"})
            for (const char* edge : {" #1=null", " #3=null"}) fixed.insert(provider + entry + step + edge);
        for (const char* step : {"encryptAll/5", "decryptAll/5"}) fixed.insert(provider + entry + step + " #4=min");
        for (const char* step : {"encryptFinal/3", "decryptFinal/3"}) fixed.insert(provider + entry + step + " #1=null");
        for (const char* step : {"encryptInit/5", "decryptInit/5"})
            for (const char* edge : {" #0=null", " #2=null", " #3=null"}) fixed.insert(provider + entry + step + edge);
        fixed.insert(provider + entry + "getRandomBytes/2 #0=null");
    }
    return fixed;
}

TEST(ProviderSweep, EveryEntryPointEndsInItsRefusalOrTheRightResult) {
    keldor::test::sweep::run("provider_sweep", providerRows(), {300, fixedCases(), true});
}

TEST(ProviderSweep, EveryDeclaredEntryPointHasARow) {
    keldor::test::sweep::expectRowForEveryDeclaration(providerRows(), KELDOR_DECLARED_ENTRIES);
}

}  // namespace
