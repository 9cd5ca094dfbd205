// Every operation of the certificate store interface (Certificate.hpp's
// CertificateStore), swept over an open store of each provider: each
// certificate handle empty or of the other provider, each chain empty or
// holding an empty handle or a certificate of the other provider, each
// pointer null, each text empty or not a name, each length at its edges,
// each enumeration at its values and the store closed, without its file or
// without a name. A call ends in its documented refusal (false, an empty
// handle, a thrown failure of the library, the not-implemented assertion of
// an operation the provider lacks) or the right result, which a second
// store over the same file, a signature check or the file itself confirms.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Crypto/SSL/TlsSweepTesting.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test::tls {
namespace {

using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStore;
using Crypto::X509::CertificateStoreHndl;
using Chain = ubxc::vector<CertificateHndl>;
using HashType = Crypto::X509::HashType;
using SignType = Crypto::X509::SignType;

const char* const kCaName = "O=Keldor Tests, CN=Keldor Test CA";
const char* const kP12Passphrase = "test12";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One provider's store over a copy of its client key store, open where the
// provider opens stores, and the arguments its operations take.
template <Provider::Type kType>
class StoreFixture {
public:
    static constexpr bool kCiphrax = kType == Provider::TypeCiphrax;
    static constexpr Provider::Type kOther =
        kCiphrax ? Provider::TypeOpenSSL : Provider::TypeCiphrax;

    StoreFixture() : provider(loadedProvider(kType)) {
        pki();
        throwOnAssertions();
        own = file("own");
        restore();
    }

    // The store over a fresh copy of the client key store.
    void restore() {
        runCommand("cp " + (kCiphrax ? pki().pse("client.pse") : pki().path("client_store.pem")) +
                   " " + own);
        store = opened(own);
    }

    // The path of a store file of the case.
    std::string file(const std::string& name) const {
        return dir.path(name + (kCiphrax ? ".pse" : ".pem"));
    }
    CertificateStoreHndl at(const std::string& path) const {
        return CertificateStore::createInstance(kType, path.c_str(), alloc());
    }
    CertificateStoreHndl opened(const std::string& path) const {
        CertificateStoreHndl made = at(path);
        if (kCiphrax) made->open();
        return made;
    }
    // What a fresh store over the path reads as its own certificate's subject.
    std::string ownSubjectAt(const std::string& path) const {
        return subjectOf(at(path)->getOwnCertificate());
    }

    CertificateHndl certificate(const std::string& pem, Provider::Type type = kType) const {
        const std::string der = pki().der(pem);
        return Provider::getInstance(type)->X509FromDER(der.data(), der.size());
    }
    Chain chainOf(std::initializer_list<CertificateHndl> links) const {
        Chain chain(alloc());
        for (const CertificateHndl& link : links) chain.push_back(link);
        return chain;
    }
    // A store of the case of either provider over a copy of a PSE or PEM file.
    CertificateStoreHndl copyOf(const std::string& name, const std::string& source) {
        const std::string path = file(name);
        runCommand("cp " + source + " " + path);
        return opened(path);
    }

    // The receiver's states.
    void closed() {
        if (kCiphrax) store->close();
    }
    void withoutFile() {
        ::unlink(own.c_str());
        closed();
    }
    void unnamed() { store = at(""); }

    // The edges of the interface's own types.
    std::vector<Edge<CertificateHndl>> edges(const CertificateHndl&) {
        return {{"empty", CertificateHndl()},
                {"of the other provider", certificate("server.pem", kOther)}};
    }
    std::vector<Edge<Chain>> edges(const Chain&) {
        return {
            {"empty", chainOf({})},
            {"with an empty handle", chainOf({certificate("ca.pem"), CertificateHndl()})},
            {"with a certificate of the other provider", chainOf({certificate("ca.pem", kOther)})}};
    }
    std::vector<Edge<Text>> edges(const Text&) {
        return {{"empty", Text(alloc())},
                {"with a NUL", Text(std::string("CN=client\0x", 11).c_str(), 11, alloc())}};
    }
    std::vector<Edge<const char*>> edges(const char* const&) {
        return {{"null", nullptr}, {"empty", ""}, {"no name", "= ,;"}};
    }
    std::vector<Edge<HashType>> edges(const HashType&) {
        using T = Crypto::Provider::ProviderTypes;
        return {{"MD5", T::MD5},
                {"SHA1", T::SHA1},
                {"DSS1", T::DSS1},
                {"SHA384", T::SHA384},
                {"SHA512", T::SHA512},
                {"6", static_cast<HashType>(6)},
                {"-1", static_cast<HashType>(-1)}};
    }
    std::vector<Edge<SignType>> edges(const SignType&) {
        using T = Crypto::Provider::ProviderTypes;
        return {
            {"DSA", T::DSA}, {"2", static_cast<SignType>(2)}, {"-1", static_cast<SignType>(-1)}};
    }
    std::vector<Edge<Crypto::X509::ProviderType>> edges(const Crypto::X509::ProviderType&) {
        using T = Crypto::Provider::ProviderTypes;
        return {{"MSCrypto", T::TypeMSCrypto},
                {"other provider", kOther},
                {"None", T::None},
                {"4", static_cast<Crypto::X509::ProviderType>(4)}};
    }
    // The store another store signs: itself, one of the other provider,
    // one without a file.
    std::vector<Edge<Held<CertificateStore>>> edges(const Held<CertificateStore>&) {
        const std::string otherFile = dir.path(kCiphrax ? "other.pem" : "other.pse");
        return {{"itself", held(store)},
                {"of the other provider",
                 held(CertificateStore::createInstance(kOther, otherFile.c_str(), alloc()))},
                {"without a file", held(at(file("missing")))}};
    }
    // A store given by reference, kept alive by the handle it came in.
    static Held<CertificateStore> held(CertificateStoreHndl handle) {
        CertificateStore* object = handle.get();
        return {std::shared_ptr<CertificateStore>(
            object, [handle](CertificateStore*) mutable { handle = {}; })};
    }

    Provider* provider;
    ScratchDirectory dir{"keldor-store-sweep-"};
    std::string own;
    CertificateStoreHndl store;
    // Bytes handed in with their length, with room for one more.
    std::string bytes;
    // A file the call writes.
    std::string target;
};

// The answer of an operation the OpenSSL store does not provide.
std::string notImplemented(const Ending& ending) {
    return ending.kind == Ending::Assertion ? "" : "not the not-implemented assertion";
}

// The states of the receiver a row runs in besides the open store.
template <class F, class E>
E withStoreStates(E row) {
    if constexpr (F::kCiphrax) row.state("closed", [](F& f, auto&) { f.closed(); });
    row.state("without its file", [](F& f, auto&) { f.withoutFile(); });
    row.state("without a name", [](F& f, auto&) { f.unnamed(); });
    return row;
}

// A call that answers with a bool: anything but an undocumented exception,
// and in the valid call `validResult`, which `confirm` checks further.
template <class F, class Call, class Confirm>
std::string judgeBool(F& f, const Variant& v, Call call, bool validResult, Confirm confirm) {
    bool result = false;
    const Ending ending = endingOf([&] { result = call(); });
    if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
    if (!v.isValidCall()) return ending.kind == Ending::Returned ? confirm(f, result, false) : "";
    if (ending.kind != Ending::Returned) return "the valid call ended in " + ending.shown();
    if (result != validResult)
        return std::string("the valid call gave ") + (result ? "true" : "false");
    return confirm(f, result, true);
}

template <Provider::Type kType>
Rows rowsOf() {
    using F = StoreFixture<kType>;
    using S = CertificateStore;
    constexpr bool kCiphrax = F::kCiphrax;
    const std::string name = "Crypto::X509::CertificateStore::";
    Rows rows;

    rows.push_back(
        sweep::Entry<F>(sweep::entryKey(name + "CertificateStore", 2))
            .notCalled(
                "the base of each provider's store: createInstance makes them (its own row)"));
    rows.push_back(
        sweep::Entry<F>(sweep::entryKey(name + "CertificateStore", 1))
            .notCalled(
                "the base of each provider's store: createInstance makes them (its own row)"));
    using Create = std::tuple<Crypto::X509::ProviderType, const char*, Held<ubxc::allocator>>;
    rows.push_back(
        entry<F>(name + "createInstance", &S::createInstance,
                 [](F& f, Create& a, const Variant&) -> std::string {
                     CertificateStoreHndl made;
                     const Ending ending =
                         endingOf([&] { made = std::apply(&S::createInstance, a); });
                     if (ending.kind != Ending::Returned)
                         return "the call ended in " + ending.shown();
                     const auto type = std::get<0>(a);
                     const bool has =
                         type == Provider::TypeOpenSSL || type == Provider::TypeCiphrax;
                     if (!has) return made.is_valid() ? "a store for a type without stores" : "";
                     if (!made.is_valid()) return "no store";
                     const char* given = std::get<1>(a);
                     // A Ciphrax store puts a relative name under the secure directory.
                     std::string wanted = given != nullptr ? given : "";
                     if (type == Provider::TypeCiphrax && (wanted.empty() || wanted[0] != '/'))
                         wanted = pki().secudir + "/" + wanted;
                     (void)f;
                     return made->getName() == wanted
                                ? ""
                                : "the store is named " + std::string(made->getName());
                 })
            .valid([](F& f) {
                return Create{kType, f.own.c_str(), byReference(alloc())};
            }));
    rows.push_back(
        entry<F>(name + "getName", &S::getName,
                 [](F& f, std::tuple<>&, const Variant& v) -> std::string {
                     const std::string wanted = v.state == "without a name"
                                                    ? (kCiphrax ? pki().secudir + "/" : "")
                                                    : f.own;
                     return f.store->getName() == wanted
                                ? ""
                                : "the store is named " + std::string(f.store->getName());
                 })
            .state("without a name", [](F& f, auto&) { f.unnamed(); }));

    // The own certificate: the client's, or none; never another.
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "getOwnCertificate", &S::getOwnCertificate,
                 [](F& f, std::tuple<>&, const Variant& v) -> std::string {
                     CertificateHndl own;
                     const Ending ending = endingOf([&] { own = f.store->getOwnCertificate(); });
                     if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
                     if (own.is_valid() && subjectOf(own) != "CN=client")
                         return "the own certificate is " + subjectOf(own);
                     return v.isValidCall() && !own.is_valid() ? "no own certificate" : "";
                 })));

    // A new key and certificate where the store has no file: the file then
    // holds them; a store that cannot make one writes nothing.
    auto selfSigned = entry<F>(
        name + "createSelfSignedCertificate", &S::createSelfSignedCertificate,
        [](F& f, std::tuple<const char*>& a, const Variant& v) {
            return judgeBool(
                f, v, [&] { return f.store->createSelfSignedCertificate(std::get<0>(a)); }, true,
                [&](F& g, bool made, bool valid) -> std::string {
                    const std::string subject = g.ownSubjectAt(g.store->getName());
                    if (valid) return subject == "CN=sweep" ? "" : "the file holds " + subject;
                    if (made && subject.empty()) return "made, but the file holds no certificate";
                    return "";
                });
        });
    selfSigned.valid([](F& f) {
        f.withoutFile();
        return std::tuple<const char*>{"CN=sweep"};
    });
    selfSigned.state("with its file", [](F& f, auto&) { f.restore(); });
    selfSigned.state("without a name", [](F& f, auto&) { f.unnamed(); });
    rows.push_back(selfSigned.slow());

    // PKCS#12 import into a store without a file: the file then holds the
    // client's key and certificate.
    const auto imported = [](F& g, bool made, bool valid) -> std::string {
        const std::string subject = g.ownSubjectAt(g.store->getName());
        if ((valid || made) && subject != "CN=client")
            return "imported, but the file holds \"" + subject + "\"";
        return "";
    };
    using Import2 = std::tuple<const void*, size_t>;
    rows.push_back(
        entry<F>(
            name + "importPKCS12", static_cast<bool (S::*)(const void*, size_t)>(&S::importPKCS12),
            [imported](F& f, Import2& a, const Variant& v) {
                return judgeBool(
                    f, v, [&] { return f.store->importPKCS12(std::get<0>(a), std::get<1>(a)); },
                    true, imported);
            })
            .valid([](F& f) {
                f.withoutFile();
                f.bytes = readFile(pki().path("open.p12")) + '\0';
                return Import2{f.bytes.data(), f.bytes.size() - 1};
            })
            .bounds("#1", "the caller's data holds the length it gives"));
    using Import3 = std::tuple<const void*, size_t, Text>;
    rows.push_back(
        entry<F>(name + "importPKCS12",
                 static_cast<bool (S::*)(const void*, size_t, const Text&)>(&S::importPKCS12),
                 [imported](F& f, Import3& a, const Variant& v) {
                     return judgeBool(
                         f, v,
                         [&] {
                             return f.store->importPKCS12(std::get<0>(a), std::get<1>(a),
                                                          std::get<2>(a));
                         },
                         true, imported);
                 })
            .valid([](F& f) {
                f.withoutFile();
                f.bytes = readFile(pki().path("client.p12")) + '\0';
                return Import3{f.bytes.data(), f.bytes.size() - 1, Text(kP12Passphrase, alloc())};
            })
            .bounds("#1", "the caller's data holds the length it gives"));

    // Only the Ciphrax store exports: the bundle is written.
    using Export = std::tuple<const char*, const char*, const char*>;
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "exportPKCS12", &S::exportPKCS12,
                 [](F& f, Export& a, const Variant& v) -> std::string {
                     bool written = false;
                     const Ending ending = endingOf([&] {
                         written =
                             std::apply([&](auto... p) { return f.store->exportPKCS12(p...); }, a);
                     });
                     if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
                     if (!kCiphrax) return notImplemented(ending);
                     if (!v.isValidCall()) return "";
                     if (!written) return "the valid call wrote nothing";
                     return readFile(std::get<2>(a)).empty() ? "no bundle in the file" : "";
                 })
            .valid([](F& f) {
                f.target = f.dir.path("out.p12");
                return Export{"", "out12", f.target.c_str()};
            })));

    // Only the Ciphrax store imports single certificates: the store then
    // finds it.
    using Bytes = std::tuple<const void*, size_t>;
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "importCert", &S::importCert,
                 [](F& f, Bytes& a, const Variant& v) {
                     return judgeBool(
                         f, v, [&] { return f.store->importCert(std::get<0>(a), std::get<1>(a)); },
                         kCiphrax,
                         [](F& g, bool, bool valid) -> std::string {
                             if (!valid || !kCiphrax) return "";
                             return g.store->findCertificate("CN=other.test").is_valid()
                                        ? ""
                                        : "the certificate is not found";
                         });
                 })
            .valid([](F& f) {
                f.bytes = pki().der("other.pem") + '\0';
                return Bytes{f.bytes.data(), f.bytes.size() - 1};
            })
            .bounds("#1", "the caller's data holds the length it gives")));

    // The server's certificate is issued by the trusted CA; an empty or
    // foreign certificate never validates. (A chain entry of the wrong
    // kind may be left out or fail the validation.)
    using Validate = std::tuple<CertificateHndl, Chain>;
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "validateCertificate", &S::validateCertificate,
                 [](F& f, Validate& a, const Variant& v) {
                     return judgeBool(
                         f, v,
                         [&] {
                             return f.store->validateCertificate(std::get<0>(a), std::get<1>(a));
                         },
                         true,
                         [&](F&, bool valid, bool) -> std::string {
                             if (valid && v.knob == "#0")
                                 return "a certificate that is " + v.edge + " validated";
                             return "";
                         });
                 })
            .valid([](F& f) {
                return Validate{f.certificate("server.pem"), f.chainOf({f.certificate("ca.pem")})};
            })));

    // The CA by its subject: in the OpenSSL trust store, in the PSE.
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "findCertificate", &S::findCertificate,
                 [](F& f, std::tuple<const char*>& a, const Variant& v) -> std::string {
                     CertificateHndl found;
                     const Ending ending =
                         endingOf([&] { found = f.store->findCertificate(std::get<0>(a)); });
                     if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
                     if (found.is_valid() && subjectOf(found) != kCaName)
                         return "found " + subjectOf(found);
                     return v.isValidCall() && !found.is_valid() ? "the CA is not found" : "";
                 })
            .valid([](F&) { return std::tuple<const char*>{kCaName}; })));

    // Signatures: only the Ciphrax store makes and checks them; one it
    // made checks out with the client as signer.
    using Sign = std::tuple<const void*, size_t, Text, HashType, SignType>;
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "signData", &S::signData,
                 [](F& f, Sign& a, const Variant& v) {
                     Text& signature = std::get<2>(a);
                     return judgeBool(
                         f, v,
                         [&] {
                             return f.store->signData(std::get<0>(a), std::get<1>(a), signature,
                                                      std::get<3>(a), std::get<4>(a));
                         },
                         kCiphrax,
                         [&](F& g, bool made, bool valid) -> std::string {
                             if (!made) return "";
                             if (!valid) return "";
                             const Text cleartext(static_cast<const char*>(std::get<0>(a)),
                                                  std::get<1>(a), alloc());
                             return g.at(g.own)->verifySignature(signature, cleartext,
                                                                 Text("CN=client", alloc()),
                                                                 std::get<3>(a), std::get<4>(a))
                                        ? ""
                                        : "the signature does not check out";
                         });
                 })
            .valid([](F& f) {
                f.bytes = std::string("signed bytes") + '\0';
                return Sign{f.bytes.data(), f.bytes.size() - 1, Text(alloc()),
                            Crypto::Provider::ProviderTypes::SHA256,
                            Crypto::Provider::ProviderTypes::RSA};
            })
            .bounds("#1", "the caller's data holds the length it gives")
            .exclude("#0", "null", "the caller's data holds the length it gives")));
    using Verify = std::tuple<Text, Text, Text, HashType, SignType>;
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "verifySignature", &S::verifySignature,
                 [](F& f, Verify& a, const Variant& v) {
                     return judgeBool(
                         f, v,
                         [&] {
                             return std::apply(
                                 [&](auto&... p) { return f.store->verifySignature(p...); }, a);
                         },
                         kCiphrax,
                         [&](F&, bool valid, bool) -> std::string {
                             // Another text, signer or hash does not check out.
                             if (valid && !v.knob.empty() && v.knob != "#4")
                                 return "a signature checked out with " + v.knob + "=" + v.edge;
                             return "";
                         });
                 })
            .valid([](F& f) {
                Text signature(alloc());
                if (kCiphrax)
                    f.store->signData("signed bytes", 12, signature,
                                      Crypto::Provider::ProviderTypes::SHA256,
                                      Crypto::Provider::ProviderTypes::RSA);
                return Verify{signature, Text("signed bytes", alloc()), Text("CN=client", alloc()),
                              Crypto::Provider::ProviderTypes::SHA256,
                              Crypto::Provider::ProviderTypes::RSA};
            })
            .exclude("#2", "with a NUL",
                     "the stand-in library reads the signer's name up to its first NUL")
            .exclude("#4", "",
                     "the stand-in library checks RSA signatures whatever format is named")));

    // Only the Ciphrax store signs another store's certificate: the other
    // store's certificate is then issued by the client.
    rows.push_back(withStoreStates<F>(
        entry<F>(name + "signCertificate", &S::signCertificate,
                 [](F& f, std::tuple<Held<CertificateStore>>& a, const Variant& v) -> std::string {
                     CertificateStore& other = std::get<0>(a);
                     bool signedIt = false;
                     const Ending ending =
                         endingOf([&] { signedIt = f.store->signCertificate(other); });
                     if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
                     if (!kCiphrax) return notImplemented(ending);
                     if (!v.isValidCall()) return "";
                     if (!signedIt) return "the valid call was refused: " + ending.shown();
                     CertificateHndl own = f.at(other.getName())->getOwnCertificate();
                     Text issuer(alloc());
                     if (own.is_valid()) own->getIssuer()->getName(issuer);
                     return std::string(issuer.c_str()) == "CN=client"
                                ? ""
                                : "the certificate is issued by " + std::string(issuer.c_str());
                 })
            .valid([](F& f) {
                const std::string source =
                    kCiphrax ? pki().pse("server.pse") : pki().path("server_store.pem");
                return std::tuple<Held<CertificateStore>>{F::held(f.copyOf("leaf", source))};
            })));

    // The file goes; the store says so with true.
    rows.push_back(withStoreStates<F>(entry<F>(
        name + "cleanup", &S::cleanup, [](F& f, std::tuple<>&, const Variant& v) -> std::string {
            bool done = false;
            const Ending ending = endingOf([&] { done = f.store->cleanup(); });
            if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
            if (!done) return "false";
            const bool ownFile = v.state != "without a name";
            return ownFile && ::access(f.own.c_str(), F_OK) == 0 ? "the file is still there" : "";
        })));

    // Only the Ciphrax store opens and closes: an opened store reads its
    // own certificate, one that cannot be loaded is a thrown failure.
    const auto openOrClose = [](void (S::*step)(), bool opens) {
        return [step, opens](F& f, std::tuple<>&, const Variant& v) -> std::string {
            const Ending ending = endingOf([&] { ((*f.store).*step)(); });
            if (ending.kind == Ending::Other) return "the call ended in " + ending.shown();
            if (!kCiphrax) return notImplemented(ending);
            if (ending.kind == Ending::Assertion) return "the assertion";
            const bool loadable = v.state.empty() || v.state == "closed";
            if (ending.kind == Ending::Failure)
                return opens && !loadable ? "" : "refused: " + ending.shown();
            if (opens && !loadable) return "a store without a PSE opened";
            if (opens && subjectOf(f.store->findCertificate(kCaName)) != kCaName)
                return "the opened PSE finds nothing";
            return "";
        };
    };
    rows.push_back(
        withStoreStates<F>(entry<F>(name + "open", &S::open, openOrClose(&S::open, true))));
    rows.push_back(
        withStoreStates<F>(entry<F>(name + "close", &S::close, openOrClose(&S::close, false))));
    return rows;
}

}  // namespace

Rows storeRows() {
    return bothProviders(rowsOf<Provider::TypeOpenSSL>(), rowsOf<Provider::TypeCiphrax>());
}

}  // namespace keldor::test::tls
