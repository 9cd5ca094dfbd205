// The rows of the GSS-API binding's sweep for names (Name.hpp) and
// credentials with their base16 text and the thread's delegated-credential
// holder (Credential.hpp). Names are held against the text they were
// given and the stand-in library's display name; base16 against the
// octets of known texts and the C library's reading of hexadecimal digits.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <tuple>

#include "Authentication/GSS/BindingSweepFixture.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Authentication::GSS::sweep {
namespace {

using keldor::test::sweep::Entry;
using keldor::test::sweep::entry;
using keldor::test::sweep::entryKey;

// The name the stand-in library displays for every library name.
const char kDisplayed[] = "someone@FAKE";
// Differs from kDisplayed, so a check can tell whether a name reads the text it was given or the
// one the library displays.
const char kPrincipal[] = "host@server";
// Four octets (base16 007F80FF) and room for one more.
const unsigned char kOctets[5] = {0x00, 0x7f, 0x80, 0xff, 0x41};

// A dynamic_cast of a null pointer gives null, so an empty pointer, a credential of another class
// and a CredentialGSSAPI whose construction was refused all come out as no handle.
gss_cred_id_t handleOf(const ubxc::smart_ptr<Credential>& credential) {
    auto* library = dynamic_cast<CredentialGSSAPI*>(credential.get());
    return library != nullptr ? library->handle() : nullptr;
}

std::string textOf(const Name& name) {
    ubxc::string text(getAllocator());
    name.toString(text);
    return testing::str(text);
}

// A null dotted means the name must have no type at all. A name that gives no type fails against a
// dotted text without being dereferenced, because && stops at the empty pointer.
bool typeIs(const Name& name, const char* dotted) {
    ubxc::smart_ptr<Oid> type;
    name.getNameType(type);
    return dotted == nullptr ? !type : type && type->equals(dotted);
}

// The stand-in library refuses to display names while the case runs.
void refuseDisplay(GssFixture& f) { f.environment = std::make_shared<keldor::test::ScopedEnv>("FAKE_GSS_DISPLAY_NAME_FAIL", "1"); }

// The name receiver's states: imported from the library (the valid one),
// a plain text, without text, a failed import, a copy of a library name.
// Each with what its reads give: text, name type, library handle.
struct NameState {
    // Has to match the labels passed to state() in withNameStates letter for letter; a label that
    // differs would silently be judged as the valid state, through the fallback in nameStateOf.
    // The empty label is the valid state.
    const char* state;
    const char* text;
    const char* type;
    bool handle;
};
// The first entry must stay the valid one, as nameStateOf returns it for a state it does not find.
// Only the first has a handle: a copy keeps text and type and drops the handle.
const NameState kNameStates[] = {
    {"", kPrincipal, OID_NT_HOSTBASED_SERVICE, true},
    {"plain", "plain", nullptr, false},
    {"without text", "", nullptr, false},
    {"a failed import", "", nullptr, false},
    {"a copy of a library name", kPrincipal, OID_NT_HOSTBASED_SERVICE, false},
};

// Finds what the reads should give in the case's state. A state that leaves the name alone is not
// in the table: for "text on an exhausted allocator" the result is entry 0, which fits because
// f.name is still the service name.
const NameState* nameStateOf(const Variant& v) {
    for (const NameState& s : kNameStates)
        if (v.state == s.state) return &s;
    return &kNameStates[0];
}

// Adds the four states other than the valid one to a row. The handlers take the arguments as auto&
// because argument tuples differ between rows; they replace f.name and leave the arguments as
// valid made them. The labels are the keys that nameStateOf looks up.
template <class E>
E& withNameStates(E& row) {
    // A name that could not be made ends the case as a shortage: creation
    // fails only for want of memory.
    return row
        .state("plain",
               [](GssFixture& f, auto&) {
                   if (!createGssObject<Name>(f.name, "plain", 5u)) throw std::bad_alloc();
               })
        .state("without text", [](GssFixture& f, auto&) { f.name = testing::noName(); })
        .state("a failed import",
               [](GssFixture& f, auto&) {
                   // Null text is refused with a report, which this local error absorbs. The
                   // object is still made, with no handle, no text and no type, so the creation
                   // itself succeeds and a false return means want of memory.
                   Error e(getAllocator());
                   if (!createGssObject<NameGSSAPI>(f.name, static_cast<const char*>(nullptr), f.hostBased(),
                                                    f.kerberos(), e))
                       throw std::bad_alloc();
               })
        .state("a copy of a library name", [](GssFixture& f, auto&) {
            // The source must live until the copy is made, hence the named pointer. Creating a
            // plain Name from a Name reference takes text and type and leaves the handle with the
            // source, which may end right afterwards.
            const ubxc::smart_ptr<Name> library = f.serviceName();
            if (!createGssObject<Name>(f.name, static_cast<const Name&>(*library))) throw std::bad_alloc();
        });
}

template <class Valid>
auto withServiceName(Valid valid) {
    // Puts a library name in f.name before the row's own arguments are made, so a state handler
    // that runs later can replace it. The closure is called after this function has returned, so
    // it holds valid by value.
    return [valid](GssFixture& f) {
        f.name = f.serviceName();
        return valid(f);
    };
}

// A name made by a constructor: its text, type and handle.
std::string judgeName(const Name& name, const std::string& text, const char* type, bool handle) {
    // Returns the first mismatch in the order text, type, handle, and an empty string when all
    // agree; the judges in these rows use the same convention. At most 40 characters of a wrong
    // text are quoted, which keeps a long swept text out of the message.
    if (textOf(name) != text) return "the name reads \"" + textOf(name).substr(0, 40) + "\"";
    if (!typeIs(name, type)) return "another name type";
    if ((name.handle() != nullptr) != handle) return handle ? "no library handle" : "a library handle";
    return "";
}

// Builds the rows for names. A row ties an entry key to a judge that makes the call and returns a
// fault text, to a maker of valid arguments and, where it matters, to the states to repeat it in.
// The number in a constructor's key is its count of parameters.
void addNameRows(Rows& rows) {
    using None = std::tuple<>;
    rows.push_back(Entry<GssFixture>(entryKey("Authentication::GSS::Name::Name", 0),
                                     [](GssFixture&, None&, const Variant&) { return judgeName(Name(), "", nullptr, false); })
                       .valid([](GssFixture&) { return None{}; }));

    using Data = std::tuple<const void*, size_t>;
    rows.push_back(Entry<GssFixture, const void*, size_t>(
                       entryKey("Authentication::GSS::Name::Name", 2),
                       [](GssFixture&, Data& a, const Variant&) {
                           const auto* data = static_cast<const char*>(std::get<0>(a));
                           const size_t length = std::get<1>(a);
                           // Null data must read as no text whatever length comes with it. The
                           // test for null is needed here as well, because building a std::string
                           // from a null pointer and a length such as 5 is undefined.
                           const std::string wanted = data != nullptr ? std::string(data, length) : "";
                           return judgeName(Name(data, length), wanted, nullptr, false);
                       })
                       .valid([](GssFixture&) { return Data{"plain", 5}; })
                       .bounds("#1", "the caller's text holds the length it gives"));

    // A copy keeps text and type, never the library handle, and its end
    // calls no library routine.
    // (The source is the receiver of the case, not an argument.)
    rows.push_back(Entry<GssFixture>(entryKey("Authentication::GSS::Name::Name", 1),
                                                  [](GssFixture& f, None&, const Variant& v) -> std::string {
                                                      // Text and type come from the table, but the handle
                                                      // is expected to be absent in every state, even when
                                                      // the source has one.
                                                      const NameState& s = *nameStateOf(v);
                                                      // Counted before the copy exists and compared after
                                                      // the inner block has ended it. With 3 releases
                                                      // before, 3 must stand afterwards; f.name is alive
                                                      // throughout, so its own release does not enter the
                                                      // count.
                                                      const int released = testing::libraryCalls("gss_release_name");
                                                      std::string fault;
                                                      {
                                                          const Name copy(*f.name);
                                                          fault = judgeName(copy, s.text, s.type, false);
                                                      }
                                                      if (fault.empty() && testing::libraryCalls("gss_release_name") != released)
                                                          fault = "the end of a copy released a library name";
                                                      return fault;
                                                  })
                       .valid(withServiceName([](GssFixture&) { return None{}; }))
                       .state("plain", [](GssFixture& f, None&) { createGssObject<Name>(f.name, "plain", 5u); })
                       .state("without text", [](GssFixture& f, None&) { f.name = testing::noName(); })
                       .state("a failed import", [](GssFixture& f, None&) {
                           Error e(getAllocator());
                           createGssObject<NameGSSAPI>(f.name, static_cast<const char*>(nullptr), f.hostBased(), f.kerberos(), e);
                       }));

    // The reads, in every state.
    using Text = std::tuple<ubxc::string>;
    auto toString = entry<GssFixture>("Authentication::GSS::Name::toString", &Name::toString,
                                      [](GssFixture& f, Text& a, const Variant& v) -> std::string {
                                          ubxc::string& text = std::get<0>(a);
                                          // In this state the name is still the service name and
                                          // the string is what cannot grow, so the judge accepts
                                          // the whole principal or an empty text, but no part of
                                          // it.
                                          const bool withoutMemory = v.state == "text on an exhausted allocator";
                                          if (std::string e = noException([&] { f.name->toString(text); }, v, true); !e.empty())
                                              return e;
                                          const char* wanted = withoutMemory ? kPrincipal : nameStateOf(v)->text;
                                          if (testing::str(text) == wanted || (withoutMemory && text.empty())) return "";
                                          return "the text is \"" + testing::str(text).substr(0, 40) + "\"";
                                      });
    withNameStates(toString).state("text on an exhausted allocator",
                                   [](GssFixture& f, Text& a) { std::get<0>(a) = ubxc::string(f.exhausted()); });
    // The string starts with other text, so the read has to replace it: appending would give
    // "beforehost@server" in the valid state, and leaving it alone would show up for a name
    // without text, where an empty string is due.
    rows.push_back(toString.valid(withServiceName([](GssFixture&) { return Text{testing::text("before")}; })));

    using Type = std::tuple<ubxc::smart_ptr<Oid>>;
    auto nameType = entry<GssFixture>("Authentication::GSS::Name::getNameType", &Name::getNameType,
                                      [](GssFixture& f, Type& a, const Variant& v) -> std::string {
                                          ubxc::smart_ptr<Oid>& type = std::get<0>(a);
                                          f.name->getNameType(type);
                                          const char* wanted = nameStateOf(v)->type;
                                          if (wanted == nullptr) return type ? "a type for a name without one" : "";
                                          return type && type->equals(wanted) ? "" : "another name type";
                                      });
    withNameStates(nameType);
    rows.push_back(nameType.valid(withServiceName([](GssFixture& f) {
        Type held;
        // Starts the out-argument with a type that no state expects. For the valid state it must
        // turn into the host-based type, for "plain" into an empty pointer.
        createGssObject<Oid>(std::get<0>(held), OID_SPNEGO);
        (void)f;
        return held;
    })));

    auto handle = entry<GssFixture>("Authentication::GSS::Name::handle", &Name::handle,
                                    [](GssFixture& f, None&, const Variant& v) -> std::string {
                                        return (f.name->handle() != nullptr) == nameStateOf(v)->handle ? "" : "another handle";
                                    });
    withNameStates(handle);
    rows.push_back(handle.valid(withServiceName([](GssFixture&) { return None{}; })));

    // The end of a name through its interface releases the library handle
    // of a library name, and only that.
    auto end = Entry<GssFixture>(entryKey("Authentication::GSS::Name::~Name", 0),
                                 [](GssFixture& f, None&, const Variant& v) -> std::string {
                                     const int released = testing::libraryCalls("gss_release_name");
                                     // f.name has to be the last owner here, since the count below
                                     // relies on reset() destroying the name just then.
                                     f.name.reset();
                                     // With 3 releases counted before, the valid state must end at
                                     // 4, and a plain name, a failed import or a copy at 3.
                                     const int wanted = released + (nameStateOf(v)->handle ? 1 : 0);
                                     return testing::libraryCalls("gss_release_name") == wanted ? "" : "another count of released library names";
                                 });
    withNameStates(end);
    rows.push_back(end.valid(withServiceName([](GssFixture&) { return None{}; })));

    // A credential's name: the library's display name; a library that
    // refuses to display it leaves a report and no handle.
    using OfCredential = std::tuple<gss_cred_id_t, Held<Error>>;
    rows.push_back(Entry<GssFixture, gss_cred_id_t, Error&>(
                       entryKey("Authentication::GSS::NameGSSAPI::NameGSSAPI", 2),
                       [](GssFixture&, OfCredential& a, const Variant& v) -> std::string {
                           Error& error = std::get<1>(a);
                           std::string fault;
                           const std::string judgement = judged(
                               [&] {
                                   const NameGSSAPI made(std::get<0>(a), error);
                                   // A handle obliges the name to carry the displayed text and its
                                   // type; without a handle the text must be empty too, so a
                                   // refused name is not left half filled.
                                   if (made.handle() != nullptr) fault = judgeName(made, kDisplayed, "1.2.840.113554.1.2.2.1", true);
                                   else if (!textOf(made).empty()) fault = "a name without a handle has a text";
                                   return made.handle() != nullptr;
                               },
                               error, v, true);
                           return judgement.empty() ? fault : judgement;
                       })
                       .valid([](GssFixture& f) {
                           // The argument tuple holds the raw library handle, which belongs to the
                           // credential. Keeping that credential in f.held stops the handle from
                           // being released before the constructor under test reads it.
                           f.held = f.credential();
                           return OfCredential{handleOf(f.held), f.error()};
                       })
                       .state("display refused", [](GssFixture& f, OfCredential&) { refuseDisplay(f); }));

    // A principal imported from text: none for no text (GSS_S_BAD_NAME).
    using Imported = std::tuple<const char*, Oid, Oid, Held<Error>>;
    rows.push_back(Entry<GssFixture, const char*, const Oid&, const Oid&, Error&>(
                       entryKey("Authentication::GSS::NameGSSAPI::NameGSSAPI", 4),
                       [](GssFixture&, Imported& a, const Variant& v) -> std::string {
                           const char* spn = std::get<0>(a);
                           const Oid& type = std::get<1>(a);
                           Error& error = std::get<3>(a);
                           std::string fault;
                           // The judge's reading of the type lets a shortage
                           // through (ubxc::bad_alloc): it ends the case.
                           bool typeUnread = false;
                           const std::string judgement = judged(
                               [&] {
                                   const NameGSSAPI made(spn, type, std::get<2>(a), error);
                                   // Null and empty text are the same refusal, and the status must
                                   // be GSS_S_BAD_NAME in particular. The null test comes first
                                   // because the second half reads the character.
                                   if (spn == nullptr || *spn == '\0') {
                                       if (error.getMajor() != GSS_S_BAD_NAME) fault = "no text is no GSS_S_BAD_NAME";
                                   } else if (made.handle() != nullptr) {
                                       ubxc::smart_ptr<Oid> held;
                                       // The shortage here would come from the judge's own read,
                                       // not from the constructor. Caught inside the lambda, it
                                       // cannot reach judged and pass for an exception of the call
                                       // under test; returning true is right since the handle was
                                       // made.
                                       try {
                                           made.getNameType(held);
                                       } catch (const std::bad_alloc&) {
                                           typeUnread = true;
                                           return true;
                                       }
                                       // The name must read exactly the text imported. Its type
                                       // must equal the one passed in, and when an empty Oid was
                                       // passed there must be none.
                                       if (textOf(made) != spn) fault = "the name reads another text";
                                       else if (type.empty() ? static_cast<bool>(held) : !held || !held->equals(type))
                                           fault = "another name type";
                                   }
                                   return made.handle() != nullptr;
                               },
                               error, v, true);
                           if (typeUnread) throw std::bad_alloc();
                           return judgement.empty() ? fault : judgement;
                       })
                       .valid([](GssFixture& f) { return Imported{kPrincipal, f.hostBased(), f.kerberos(), f.error()}; }));
}

// The credential receiver's states: acquired (the valid one), one whose
// construction failed (no handle), one imported from text, and one whose
// name the library refuses to display.
template <class E>
E& withCredentialStates(E& row) {
    // "without handle" and "imported" replace f.held, while "display refused" keeps the acquired
    // credential and changes how the library answers, so there the handle remains.
    return row.state("without handle", [](GssFixture& f, auto&) { f.held = f.credentialWithoutHandle(); })
        .state("imported",
               [](GssFixture& f, auto&) {
                   Error e(getAllocator());
                   // The token 00 decodes to a single octet. The constructor needs an error, but
                   // it is not read: false from createGssObject stands for want of memory, and a
                   // refused import would show in the row for handle(), which expects one.
                   if (!createGssObject<CredentialGSSAPI>(f.held, testing::text("00"), -1, f.kerberosSet(),
                                                          GSS_C_INITIATE + 0u, e))
                       throw std::bad_alloc();
               })
        .state("display refused", [](GssFixture& f, auto&) { refuseDisplay(f); });
}

template <class Valid>
auto withCredential(Valid valid) {
    return [valid](GssFixture& f) {
        f.held = f.credential();
        return valid(f);
    };
}

// Whether a text is base16: pairs of hexadecimal digits.
bool isBase16(const std::string& text) {
    // An empty text passes, with no pair to examine, so a caller expects no "Bad token" for it. By
    // the same rule "ABC" fails on its length and "0g" on its second digit.
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A row of the credential constructor of parameter types A... (the error
// object last): a report or a handle, never both, the valid call with a
// handle when `wanted`; then `report` judges what the call reported.
template <class... A, class Report>
auto constructorRow(const char* label, bool wanted, Report report) {
    using Args = typename Entry<GssFixture, A...>::Args;
    // The parameter count in the key does not tell the overloads apart: "for a name" and "from
    // text" both have five, "impersonation" and "delegation" six. The label does that.
    return Entry<GssFixture, A...>(entryKey("Authentication::GSS::CredentialGSSAPI::CredentialGSSAPI", sizeof...(A)),
                                   [wanted, report](GssFixture&, Args& a, const Variant& v) -> std::string {
                                       Error& error = std::get<sizeof...(A) - 1>(a);
                                       // The credential is a temporary: its handle is tested and
                                       // the object ends within the same expression. The tuple is
                                       // passed as an lvalue, so its elements are not moved from
                                       // and report can still examine them afterwards.
                                       const std::string judgement = judged(
                                           [&] { return std::make_from_tuple<CredentialGSSAPI>(a).handle() != nullptr; },
                                           error, v, wanted);
                                       return judgement.empty() ? report(a, error) : judgement;
                                   })
        .overload(label);
}

// The report is the text report of `text`.
std::string expectTextReport(Error& error, const char* text) {
    // Searches within the line instead of comparing it whole, so words around the message do no
    // harm. The type is tested as well, so a status report whose wording happens to contain the
    // text does not count.
    const std::string line = testing::str(error.toText());
    if (error.getMessageType() != Error::TextMessage || line.find(text) == std::string::npos)
        return std::string("not the report \"") + text + "\": " + line;
    return "";
}

void addCredentialRows(Rows& rows) {
    // The export of the standard function table is always the fallback:
    // GSS_S_UNAVAILABLE, and the caller's text untouched.
    using Export = std::tuple<ubxc::string, Held<Error>>;
    auto exportRow = entry<GssFixture>("Authentication::GSS::Credential::exportCredential", &Credential::exportCredential,
                                       [](GssFixture& f, Export& a, const Variant& v) -> std::string {
                                           ubxc::string& text = std::get<0>(a);
                                           Error& error = std::get<1>(a);
                                           const std::string before = testing::str(text);
                                           if (std::string e = noException([&] { f.held->exportCredential(text, error); }, v);
                                               !e.empty())
                                               return e;
                                           if (error.getMajor() != GSS_S_UNAVAILABLE) return "not GSS_S_UNAVAILABLE: " + testing::str(error);
                                           return testing::str(text) == before ? "" : "a failed export wrote the text";
                                       });
    withCredentialStates(exportRow);
    rows.push_back(exportRow.valid(withCredential([](GssFixture& f) { return Export{testing::text("before"), f.error()}; })));

    using Reports = std::tuple<Held<Error>>;
    auto getName = entry<GssFixture>("Authentication::GSS::Credential::getName", &Credential::getName,
                                     [](GssFixture& f, Reports& a, const Variant& v) -> std::string {
                                         Error& error = std::get<0>(a);
                                         std::string fault;
                                         const std::string judgement = judged(
                                             [&] {
                                                 const ubxc::smart_ptr<Name> name = f.held->getName(error);
                                                 if (name && textOf(*name) != kDisplayed) fault = "another name";
                                                 // The refusal must come out as an empty pointer. A
                                                 // name that is present in this state is a fault even
                                                 // if it reads correctly, and this assignment takes
                                                 // the place of one made on the line above.
                                                 if (v.state == "display refused" && name) fault = "a name the library did not display";
                                                 return static_cast<bool>(name);
                                             },
                                             error, v, true);
                                         return judgement.empty() ? fault : judgement;
                                     });
    withCredentialStates(getName);
    rows.push_back(getName.valid(withCredential([](GssFixture& f) { return Reports{f.error()}; })));

    using None = std::tuple<>;
    auto end = Entry<GssFixture>(entryKey("Authentication::GSS::Credential::~Credential", 0),
                                 [](GssFixture& f, None&, const Variant&) -> std::string {
                                     // The handle has to be looked up before reset() empties
                                     // f.held. It decides the expected count: one more release for
                                     // an acquired or imported credential, no change for one
                                     // without a handle.
                                     const bool hasHandle = handleOf(f.held) != nullptr;
                                     const int released = testing::libraryCalls("gss_release_cred");
                                     f.held.reset();
                                     return testing::libraryCalls("gss_release_cred") == released + (hasHandle ? 1 : 0)
                                                ? ""
                                                : "another count of released library credentials";
                                 });
    withCredentialStates(end);
    rows.push_back(end.valid(withCredential([](GssFixture&) { return None{}; })));

    auto handle = entry<GssFixture>("Authentication::GSS::CredentialGSSAPI::handle", &CredentialGSSAPI::handle,
                                    [](GssFixture& f, None&, const Variant& v) -> std::string {
                                        return (handleOf(f.held) != nullptr) == (v.state != "without handle") ? "" : "another handle";
                                    });
    withCredentialStates(handle);
    rows.push_back(handle.valid(withCredential([](GssFixture&) { return None{}; })));

    // Acquired for a name (the default principal for a name without text);
    // none without a name.
    rows.push_back(constructorRow<const ubxc::smart_ptr<Name>&, int, const OidSet&, const unsigned int&, Error&>(
                       "for a name", true,
                       [](auto& a, Error& error) {
                           return std::get<0>(a) ? "" : expectTextReport(error, "Invalid name for credential.");
                       })
                       .valid([](GssFixture& f) {
                           // std::tuple deduces its element types from these values.
                           // GSS_C_INITIATE is an int constant, and adding 0u makes the element an
                           // unsigned int, as the constructor's parameter asks.
                           return std::tuple{f.serviceName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                       }));

    // Imported from base16 text; a text that is no base16 is "Bad token".
    rows.push_back(constructorRow<const ubxc::string&, int, const OidSet&, const unsigned int&, Error&>(
                       "from text", true,
                       [](auto& a, Error& error) {
                           return isBase16(testing::str(std::get<0>(a))) ? "" : expectTextReport(error, "Bad token");
                       })
                       .valid([](GssFixture& f) {
                           return std::tuple{testing::text("00"), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                       }));

    // Impersonation: the standard function table's entry is the fallback,
    // so every call is refused; without a service credential before asking.
    rows.push_back(constructorRow<const ubxc::smart_ptr<Credential>&, const ubxc::smart_ptr<Name>&, int, const OidSet&,
                                  const unsigned int&, Error&>(
                       "impersonation", false,
                       [](auto& a, Error& error) -> std::string {
                           // handleOf gives null for an absent credential as well as for one whose
                           // acquisition was refused, so both must end in the text report. With a
                           // handle the call gets as far as the function table's entry, and its
                           // status is the one to see.
                           if (handleOf(std::get<0>(a)) == nullptr) return expectTextReport(error, "Invalid service credential");
                           return error.getMajor() == GSS_S_UNAVAILABLE ? "" : "not GSS_S_UNAVAILABLE: " + testing::str(error);
                       })
                       .valid([](GssFixture& f) {
                           return std::tuple{f.credential(), f.serviceName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                       }));

    // Constrained delegation: an in-process exchange that the stand-in
    // library never completes; it ends after 32 exchanges with continue
    // needed, and without both credentials or a mechanism before it starts.
    rows.push_back(constructorRow<const ubxc::smart_ptr<Credential>&, const ubxc::smart_ptr<Credential>&, int,
                                  const OidSet&, const unsigned int&, Error&>(
                       "delegation", false,
                       [](auto& a, Error& error) -> std::string {
                           if (!std::get<0>(a) || !std::get<1>(a) || firstOf(std::get<3>(a)) == nullptr)
                               return expectTextReport(error, "Invalid service credential");
                           return error.getMajor() == GSS_S_CONTINUE_NEEDED ? "" : "not continue needed: " + testing::str(error);
                       })
                       .valid([](GssFixture& f) {
                           return std::tuple{f.credential(), f.credential(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                       }));
}

// A holder made but not installed; the case ends as a shortage of memory
// when there was none for it.
void makeUninstalledHandle(GssFixture& f) {
    // Replacing f.handle also ends the holder that withHandle installed, and that end clears the
    // thread's slot. The new holder has a credential of its own, and the slot stays empty unless
    // something else fills it.
    if (!createGssObject<DelegatedCredentialHandle>(f.handle, f.credential())) throw std::bad_alloc();
}

// The delegated-credential holder: installed for the calling thread (the
// valid state), made but never installed, cleaned up already, and one
// whose slot holds another handle's credential.
template <class E>
E& withHandleStates(E& row) {
    // Runs on top of withHandle, so f.handle starts out installed. "not installed" swaps in
    // another holder, "cleaned up" keeps the holder without its credential, so the calls must cope
    // with an empty one.
    return row.state("not installed", [](GssFixture& f, auto&) { makeUninstalledHandle(f); })
        .state("cleaned up", [](GssFixture& f, auto&) { f.handle->cleanup(); })
        .state("another installed", [](GssFixture& f, auto&) {
            makeUninstalledHandle(f);
            f.delegation();
        });
}

template <class Valid>
auto withHandle(Valid valid) {
    return [valid](GssFixture& f) {
        f.handle = f.ownDelegation();
        return valid(f);
    };
}

// After a call that ends the holder's delegation: the credential gone, and
// the thread's slot cleared when it held this holder's credential.
std::string judgeEnded(GssFixture& f, const Variant& v, bool slotHeldIt) {
    // After the destructor row f.handle is empty, so the pointer is tested before its credential.
    // After cleanup the holder lives on and must answer with no credential.
    if (f.handle && f.handle->credential()) return "the holder kept its credential";
    const bool installed = static_cast<bool>(f.manager->getDelegatedCredential());
    // When the slot held this holder's credential it must be empty now. Otherwise it must be as
    // before: still filled for "another installed", still empty for "not installed" and "cleaned
    // up".
    if (slotHeldIt) return installed ? "the thread's slot kept the credential" : "";
    return installed == (v.state == "another installed") ? "" : "the thread's slot was changed";
}

void addHandleRows(Rows& rows) {
    using Holds = std::tuple<ubxc::smart_ptr<Credential>>;
    rows.push_back(Entry<GssFixture, const ubxc::smart_ptr<Credential>&>(
                       entryKey("Authentication::GSS::DelegatedCredentialHandle::DelegatedCredentialHandle", 1),
                       [](GssFixture& f, Holds& a, const Variant&) -> std::string {
                           const DelegatedCredentialHandle made(std::get<0>(a));
                           // Compared by address, so the holder must share the very object and not
                           // a copy; an absent credential must stay absent, as null equals null.
                           if (made.credential().get() != std::get<0>(a).get()) return "another credential is held";
                           return f.manager->getDelegatedCredential() ? "a new holder was installed" : "";
                       })
                       .valid([](GssFixture& f) { return Holds{f.credential()}; }));

    using None = std::tuple<>;
    auto cleanup = entry<GssFixture>("Authentication::GSS::DelegatedCredentialHandle::cleanup",
                                     &DelegatedCredentialHandle::cleanup,
                                     [](GssFixture& f, None&, const Variant& v) {
                                         // An empty slot and an empty holder would compare equal
                                         // as two null pointers, so the credential must also
                                         // exist. This has to be settled before cleanup(), which
                                         // empties the holder.
                                         const bool heldIt = f.manager->getDelegatedCredential().get() == f.handle->credential().get() &&
                                                             f.handle->credential();
                                         // In the state "cleaned up" this is the second call on
                                         // the same holder, so cleanup must be repeatable.
                                         f.handle->cleanup();
                                         return judgeEnded(f, v, heldIt);
                                     });
    withHandleStates(cleanup);
    rows.push_back(cleanup.valid(withHandle([](GssFixture&) { return None{}; })));

    auto credential = entry<GssFixture>("Authentication::GSS::DelegatedCredentialHandle::credential",
                                        &DelegatedCredentialHandle::credential,
                                        [](GssFixture& f, None&, const Variant& v) -> std::string {
                                            return static_cast<bool>(f.handle->credential()) == (v.state != "cleaned up")
                                                       ? ""
                                                       : "another credential";
                                        });
    withHandleStates(credential);
    rows.push_back(credential.valid(withHandle([](GssFixture&) { return None{}; })));

    // The export fails with the standard function table: the holder keeps
    // its credential; without one it reports "No delegated credential.".
    using Export = std::tuple<ubxc::string, Held<Error>>;
    auto exportRow = entry<GssFixture>("Authentication::GSS::DelegatedCredentialHandle::exportCredential",
                                       &DelegatedCredentialHandle::exportCredential,
                                       [](GssFixture& f, Export& a, const Variant& v) -> std::string {
                                           ubxc::string& text = std::get<0>(a);
                                           Error& error = std::get<1>(a);
                                           const std::string before = testing::str(text);
                                           // Read before the call, as it decides which report is
                                           // due: the text report for an empty holder,
                                           // GSS_S_UNAVAILABLE for one with a credential, which it
                                           // must still have afterwards.
                                           const bool had = static_cast<bool>(f.handle->credential());
                                           f.handle->exportCredential(text, error);
                                           if (testing::str(text) != before) return "a failed export wrote the text";
                                           if (!had) return expectTextReport(error, "No delegated credential.");
                                           if (error.getMajor() != GSS_S_UNAVAILABLE) return "not GSS_S_UNAVAILABLE: " + testing::str(error);
                                           (void)v;
                                           return f.handle->credential() ? "" : "a failed export gave the credential up";
                                       });
    withHandleStates(exportRow);
    rows.push_back(exportRow.valid(withHandle([](GssFixture& f) { return Export{testing::text("before"), f.error()}; })));

    auto end = Entry<GssFixture>(entryKey("Authentication::GSS::DelegatedCredentialHandle::~DelegatedCredentialHandle", 0),
                                 [](GssFixture& f, None&, const Variant& v) {
                                     const bool heldIt = f.handle->credential() &&
                                                         f.manager->getDelegatedCredential().get() == f.handle->credential().get();
                                     // reset() runs the destructor now, provided f.handle is the
                                     // last owner, and leaves the pointer empty for judgeEnded.
                                     // What the slot held was noted above, because the holder can
                                     // no longer be asked.
                                     f.handle.reset();
                                     return judgeEnded(f, v, heldIt);
                                 });
    withHandleStates(end);
    rows.push_back(end.valid(withHandle([](GssFixture&) { return None{}; })));
}

// The base16 text of octets, as the C library prints them.
std::string printedBase16(const unsigned char* octets, size_t length) {
    std::string text;
    // Two digits and the closing zero. An unsigned char is promoted to a non-negative int, so 0x80
    // prints as 80 and not as a longer negative pattern, and 0x00 is padded to 00; the first four
    // octets of kOctets give 007F80FF.
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", octets[i]);
        text += pair;
    }
    return text;
}

// A text written into the caller's string: the wanted text, or with the
// string's allocator exhausted none (or the text, where the string's own
// room holds it).
std::string judgeWritten(const ubxc::string& text, const std::string& wanted, const Variant& v) {
    // A part of the text is a fault even without memory: the writer must deliver all of it or
    // nothing. With memory an empty text passes just where empty is wanted.
    if (testing::str(text) == wanted || (shortOfMemory(v) && text.empty())) return "";
    return "the text is \"" + testing::str(text).substr(0, 40) + "\"";
}

void addBase16Rows(Rows& rows) {
    // Both rows that use this have the written string first in their tuple, and auto& lets one
    // handler fit either. It replaces "before" with an empty string, so an empty result stays
    // possible when nothing can be written.
    const auto exhaustedText = [](GssFixture& f, auto& a) { std::get<0>(a) = ubxc::string(f.exhausted()); };

    using Encode = std::tuple<ubxc::string, const unsigned char*, size_t>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::encodeBase16", &encodeBase16,
                                     [](GssFixture&, Encode& a, const Variant& v) -> std::string {
                                         ubxc::string& text = std::get<0>(a);
                                         const unsigned char* octets = std::get<1>(a);
                                         const size_t length = std::get<2>(a);
                                         // A text longer than a string holds is the string's overflow.
                                         if (length > ubxc::string::max_size() / 2) {
                                             // Two digits go into the text for an octet, so more
                                             // than max_size() / 2 octets cannot fit. The throw
                                             // has to come before the octets are read, because
                                             // kOctets has five and the length swept here is far
                                             // larger.
                                             try {
                                                 encodeBase16(text, octets, length);
                                             } catch (const ubxc::overflow_error&) {
                                                 return "";
                                             } catch (...) {
                                                 return "not the string's overflow";
                                             }
                                             return "a text past the string's size";
                                         }
                                         if (std::string e = noException([&] { encodeBase16(text, octets, length); }, v, true); !e.empty())
                                             return e;
                                         return judgeWritten(text, printedBase16(octets, length), v);
                                     })
                       .valid([](GssFixture&) { return Encode{testing::text("before"), kOctets, 4}; })
                       .state("text on an exhausted allocator", exhaustedText)
                       .exclude("#1", "null", "the caller's octets hold the length it gives"));

    using Buffer = std::tuple<ubxc::string, const gss_buffer_desc*>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::gssBufferToString", &gssBufferToString,
                                     [](GssFixture&, Buffer& a, const Variant& v) -> std::string {
                                         ubxc::string& text = std::get<0>(a);
                                         const gss_buffer_desc* buffer = std::get<1>(a);
                                         if (std::string e = noException([&] { gssBufferToString(text, buffer); }, v, true); !e.empty())
                                             return e;
                                         // A null buffer and a buffer without a value both must
                                         // leave an empty text, so the length is not used unless
                                         // there are octets to read.
                                         const bool octets = buffer != nullptr && buffer->value != nullptr;
                                         return judgeWritten(
                                             text,
                                             octets ? printedBase16(static_cast<const unsigned char*>(buffer->value), buffer->length) : "",
                                             v);
                                     })
                       .valid([](GssFixture& f) {
                           // The descriptor lives in the fixture, so the pointer in the tuple
                           // stays valid after this function returns. Its value member is a plain
                           // void*, hence the const_cast; the octets are just read.
                           f.buffer = {4, const_cast<unsigned char*>(kOctets)};
                           return Buffer{testing::text("before"), &f.buffer};
                       })
                       .state("text on an exhausted allocator", exhaustedText)
                       .knob<size_t>("#1.length", [](Buffer& a) -> size_t& { return const_cast<gss_buffer_desc*>(std::get<1>(a))->length; })
                       .bounds("#1.length", "the caller's buffer holds the octets it counts"));

    // Decoding appends the octets; an odd length or a character that is no
    // hexadecimal digit refuses the text, keeping what earlier pairs gave.
    using Decode = std::tuple<ubxc::string, ubxc::string>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::decodeBase16", &decodeBase16,
                                     [](GssFixture&, Decode& a, const Variant& v) -> std::string {
                                         const std::string token = testing::str(std::get<0>(a));
                                         ubxc::string& decoded = std::get<1>(a);
                                         // Starts from what the string already holds, because
                                         // decoding appends: "xy" and the four octets of 007f80FF
                                         // must give six characters.
                                         std::string wanted = testing::str(decoded);
                                         bool accepted = false;
                                         if (std::string e = noException([&] { accepted = decodeBase16(std::get<0>(a), decoded); }, v, true);
                                             !e.empty())
                                             return e;
                                         // An odd length fails as a whole: the loop is not entered
                                         // and wanted stays as it was, so "ABC" must append
                                         // nothing, though AB alone would be a pair.
                                         bool valid = token.size() % 2 == 0;
                                         for (size_t i = 0; valid && i < token.size(); i += 2) {
                                             // Octets from earlier pairs stay in wanted when a
                                             // later pair is bad: "41zz" must be refused and still
                                             // append the octet 0x41. The casts are needed because
                                             // isxdigit is undefined for negative char values.
                                             if (!std::isxdigit(static_cast<unsigned char>(token[i])) ||
                                                 !std::isxdigit(static_cast<unsigned char>(token[i + 1]))) {
                                                 valid = false;
                                                 break;
                                             }
                                             // Takes the pair as one number in base 16: "7f" gives
                                             // 127 and "80" gives 128, which the cast turns into
                                             // the char with the same bits.
                                             wanted += static_cast<char>(std::strtol(token.substr(i, 2).c_str(), nullptr, 16));
                                         }
                                         // With no memory to append to, neither the return value
                                         // nor the text is judged; the check through noException
                                         // above is all that counts.
                                         if (shortOfMemory(v)) return "";
                                         if (accepted != valid) return accepted ? "a text that is no base16 was accepted" : "base16 was refused";
                                         return testing::str(decoded) == wanted ? "" : "other octets were appended";
                                     })
                       .valid([](GssFixture&) { return Decode{testing::text("007f80FF"), testing::text("xy")}; })
                       .state("decoded on an exhausted allocator", [](GssFixture& f, Decode& a) {
                           std::get<1>(a) = ubxc::string(f.exhausted());
                       }));

    using Digit = std::tuple<char, unsigned char>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::decodeBase16Char", &decodeBase16Char,
                                     [](GssFixture&, Digit& a, const Variant&) -> std::string {
                                         const char c = std::get<0>(a);
                                         unsigned char& value = std::get<1>(a);
                                         const unsigned char before = value;
                                         const bool digit = std::isxdigit(static_cast<unsigned char>(c)) != 0;
                                         if (decodeBase16Char(c, value) != digit) return digit ? "a digit was refused" : "a non-digit was taken";
                                         // For 'f' strtol reads 15 from a one-character string,
                                         // and the valid call must turn 0x55 into that. A refused
                                         // character must leave the caller's value as it was, so
                                         // there the earlier value is the wanted one.
                                         const long wanted = digit ? std::strtol(std::string(1, c).c_str(), nullptr, 16) : before;
                                         return value == wanted ? "" : "another value";
                                     })
                       .valid([](GssFixture&) { return Digit{'f', 0x55}; }));
}

}  // namespace

// The one function here outside the unnamed namespace, so it is how the rest of the sweep gets
// these rows, in the order names, credentials, holders, base16.
Rows credentialRows() {
    Rows rows;
    addNameRows(rows);
    addCredentialRows(rows);
    addHandleRows(rows);
    addBase16Rows(rows);
    return rows;
}

}  // namespace Authentication::GSS::sweep
