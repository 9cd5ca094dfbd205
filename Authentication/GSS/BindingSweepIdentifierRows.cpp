// The rows of the GSS-API binding's sweep for object identifiers and
// mechanism sets (Oid.hpp) and the error object (Error.hpp). Identifiers
// are held against the encodings of known texts and against their own
// round trip through dotted text; an allocator that gives no memory leaves
// an identifier empty, never half made.
#include <bitset>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "Authentication/GSS/BindingSweepFixture.hpp"

namespace Authentication::GSS::sweep {
namespace {

using keldor::test::sweep::Entry;
using keldor::test::sweep::entry;
using keldor::test::sweep::entryKey;

// The octets follow from the dotted text 1.2.840.113554.1.2.2: the first two numbers make 40*1+2 =
// 42 = 0x2a, and larger numbers are split into groups of seven bits, with the high bit set on all
// but the last. So 840 = 6*128+72 gives 86 48, and 113554 gives 86 f7 12.
const std::string kKerberosOctets("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 9);
const std::string kSpnegoOctets("\x2b\x06\x01\x05\x05\x02", 6);
// An identifier that the name table does not hold.
const char* const kUnnamed = "1.2.3.4";

// Takes the octets by length, so an octet of zero does not cut the string short, and the result
// stays good after the identifier is moved from or destroyed. An empty identifier gives "" without
// its data() being read.
std::string octetsOf(const Oid& oid) {
    return oid.empty() ? std::string() : std::string(reinterpret_cast<const char*>(oid.data()), oid.length());
}

// The dotted text of an identifier made from dotted text; the text is
// empty only when there was no memory for it.
std::string dotted(const Oid& oid) {
    // The text gets its memory from getAllocator(), not from the allocator of the identifier under
    // test, so an exhausted identifier can still be read back.
    ubxc::string text(getAllocator());
    oid.toASN1(text);
    // Throwing keeps a shortage of the judge apart from a wrong identifier: a plain "" would be
    // compared with the expected text and reported as a failed round trip.
    if (text.empty() && !oid.empty()) throw std::bad_alloc();
    return testing::str(text);
}

// Every block the exhausted allocator gave went back to it.
std::string returnedToExhausted(GssFixture& f) {
    // Counts blocks still live at this moment, so callers let the object under test end its scope
    // first; one still holding a block on the exhausted allocator would be reported here.
    return f.exhausted().liveBlocks() == 0 ? "" : "a block of the exhausted allocator was not given back";
}

// As with the other judges, an empty result means that nothing was wrong. The message names only
// the two lengths, so equal numbers in it mean that the octets themselves differ.
std::string expectOctets(const Oid& made, const std::string& wanted) {
    if (octetsOf(made) == wanted) return "";
    return "the identifier holds " + std::to_string(made.length()) + " octets, not " + std::to_string(wanted.size());
}

// The text a dotted constructor was given reads back the same (a text
// that is no identifier gives the empty one).
std::string judgeTextIdentifier(const Oid& made, const char* text, const Variant& v) {
    // The valid text is held against literal octets, not against a round trip: a mistake that the
    // reading and the writing of dotted text shared would cancel out in a round trip and go
    // unseen.
    if (v.isValidCall()) return expectOctets(made, kKerberosOctets);
    // The null test stands before *text, so a null text is never read. In each of these three
    // cases the identifier must be empty.
    if (shortOfMemory(v) || text == nullptr || *text == '\0') return made.empty() ? "" : "an identifier was made";
    return dotted(made) == text ? "" : "the identifier does not read back as its text";
}

// The rows of the identifier's constructors.
void addConstructorRows(Rows& rows) {
    // The number in entryKey matches the count of the constructor's parameters. Where two
    // constructors have the same count, such as text and descriptor with 2 or copy and move with
    // 1, the overload label tells their rows apart.
    rows.push_back(Entry<GssFixture>(entryKey("Authentication::GSS::Oid::Oid", 0),
                                     [](GssFixture&, std::tuple<>&, const Variant&) {
                                         const Oid made;
                                         // All three reads are checked here because octetsOf()
                                         // stops at empty() and would not show a data() that is
                                         // not null or a length() other than 0.
                                         return made.empty() && made.data() == nullptr && made.length() == 0
                                                    ? std::string()
                                                    : "a default identifier holds octets";
                                     })
                       .valid([](GssFixture&) { return std::tuple<>{}; }));

    using Text = std::tuple<const char*, Held<ubxc::allocator>>;
    // Row of the constructor from dotted text. The call under noException only makes the
    // identifier; the verdict comes afterwards from judgeTextIdentifier.
    rows.push_back(Entry<GssFixture, const char*, ubxc::allocator&>(
                       entryKey("Authentication::GSS::Oid::Oid", 2),
                       [](GssFixture& f, Text& a, const Variant& v) -> std::string {
                           // The verdict is declared outside the inner block so that it outlives
                           // the identifier. The block then ends the identifier before the live
                           // blocks are counted; without it a block still rightly in use would
                           // count as not given back.
                           std::string fault;
                           {
                               // Judged outside the call: the judge's own
                               // reading back may find no memory.
                               Oid made;
                               // The new identifier is move-assigned into the outer one, so it can
                               // be judged after the guarded call has ended. A text from
                               // noException ends the row at once, as there is then no result to
                               // judge.
                               if (std::string e = noException(
                                       [&] { made = Oid(std::get<0>(a), std::get<1>(a)); }, v);
                                   !e.empty())
                                   return e;
                               fault = judgeTextIdentifier(made, std::get<0>(a), v);
                           }
                           // A wrong identifier is reported ahead of a block that was not given
                           // back; the count is taken only when the octets were right.
                           return fault.empty() ? returnedToExhausted(f) : fault;
                       })
                       .overload("text")
                       .valid([](GssFixture& f) { return Text{OID_KERBEROS5, f.authentication()}; }));

    using Descriptor = std::tuple<const gss_OID_desc*, Held<ubxc::allocator>>;
    // Row of the constructor from a library descriptor. Unlike the text row it judges inside the
    // guarded call, since the expected octets are already at hand and nothing has to be converted
    // back.
    rows.push_back(Entry<GssFixture, const gss_OID_desc*, ubxc::allocator&>(
                       entryKey("Authentication::GSS::Oid::Oid", 2),
                       [](GssFixture& f, Descriptor& a, const Variant& v) -> std::string {
                           const gss_OID_desc* desc = std::get<0>(a);
                           // Octets are expected only if there is a descriptor, it points to
                           // octets, its length is not zero and memory is to be had. If one of
                           // these fails, the identifier must come out empty. The null test comes
                           // first because the others read through the pointer.
                           const bool copies = desc != nullptr && desc->elements != nullptr && desc->length != 0 &&
                                               !shortOfMemory(v);
                           // Taken from the descriptor before the call, with the length the
                           // variant gave it. If the length were set to 4, say, just the first
                           // four octets would be expected.
                           const std::string wanted =
                               copies ? std::string(static_cast<const char*>(desc->elements), desc->length) : "";
                           std::string fault;
                           if (std::string e = noException(
                                   [&] {
                                       // The identifier lives only inside the lambda, so its
                                       // memory has gone back by the time returnedToExhausted()
                                       // counts.
                                       const Oid made(desc, std::get<1>(a));
                                       fault = expectOctets(made, wanted);
                                   },
                                   v);
                               !e.empty())
                               return e;
                           return fault.empty() ? returnedToExhausted(f) : fault;
                       })
                       .overload("descriptor")
                       .valid([](GssFixture& f) {
                           return Descriptor{f.kerberosDescriptor(), f.authentication()};
                       })
                       .knob<OM_uint32>("#0.length",
                                        [](Descriptor& a) -> OM_uint32& {
                                            // Gives a writable reference into the fixture's own
                                            // descriptor. The tuple holds just a pointer to const,
                                            // hence the cast; a change made here is seen by the
                                            // constructor and by the expected octets alike, as
                                            // both read through that pointer.
                                            return const_cast<gss_OID_desc*>(std::get<0>(a))->length;
                                        })
                       .bounds("#0.length", "the caller's descriptor holds the octets it counts"));

    using Octets = std::tuple<const unsigned char*, size_t, Held<ubxc::allocator>>;
    // Row of the constructor from raw octets and a length, judged as in the descriptor row, with
    // one more limit on the length.
    rows.push_back(Entry<GssFixture, const unsigned char*, size_t, ubxc::allocator&>(
                       entryKey("Authentication::GSS::Oid::Oid", 3),
                       [](GssFixture& f, Octets& a, const Variant& v) -> std::string {
                           const unsigned char* octets = std::get<0>(a);
                           const size_t length = std::get<1>(a);
                           ubxc::allocator& allocator = std::get<2>(a);
                           // A descriptor counts its octets in 32 bits, so a longer length must
                           // give an empty identifier, not a shortened one: 0x100000000 cut to 32
                           // bits would be 0, and 0x100000009 would pass for 9. The test also
                           // keeps the judge from reading that many octets itself.
                           const bool copies =
                               octets != nullptr && length != 0 && length <= 0xFFFFFFFFu && !shortOfMemory(v);
                           const std::string wanted =
                               copies ? std::string(reinterpret_cast<const char*>(octets), length) : "";
                           std::string fault;
                           if (std::string e = noException(
                                   [&] {
                                       const Oid made(octets, length, allocator);
                                       fault = expectOctets(made, wanted);
                                   },
                                   v);
                               !e.empty())
                               return e;
                           return fault.empty() ? returnedToExhausted(f) : fault;
                       })
                       .valid([](GssFixture& f) {
                           // The 9 is written out and must stay the length of the Kerberos 5
                           // encoding, because the constructor and the judge both read that many
                           // octets from the pointer.
                           return Octets{reinterpret_cast<const unsigned char*>(f.kerberosDescriptor()->elements), 9,
                                         f.authentication()};
                       })
                       .bounds("#1", "the caller's octets hold the length it gives"));

    // A copy takes the source's allocator: it is empty when that has no
    // memory; a move takes the octets and leaves the source empty.
    using Source = std::tuple<Oid>;
    // Builds the identifier inside beforeExhaustion, while its allocator can still give memory, so
    // the source holds octets but a copy made through the same allocator finds none. The copy row
    // and the move row share this state.
    const auto exhaustedSource = [](GssFixture& f, Source& a) {
        std::get<0>(a) = f.beforeExhaustion([](ubxc::allocator& on) { return Oid(OID_KERBEROS5, on); });
    };
    rows.push_back(Entry<GssFixture, const Oid&>(entryKey("Authentication::GSS::Oid::Oid", 1),
                                                 [](GssFixture&, Source& a, const Variant& v) -> std::string {
                                                     // The copy is made without noException: a shortage
                                                     // must show as an empty copy, not as an exception.
                                                     const Oid copy(std::get<0>(a));
                                                     // The state is recognised by its text, which must
                                                     // stay the same as in the state() call below;
                                                     // changed in one place only, the judge would expect
                                                     // octets from a copy that had no memory.
                                                     const std::string wanted =
                                                         v.state == "on an exhausted allocator" ? "" : octetsOf(std::get<0>(a));
                                                     // The live blocks are not counted here, because in
                                                     // the exhausted state the source is still alive and
                                                     // rightly keeps its own block.
                                                     return expectOctets(copy, wanted);
                                                 })
                       .overload("copy")
                       .valid([](GssFixture& f) { return Source{f.kerberos()}; })
                       .state("on an exhausted allocator", exhaustedSource));
    // The move row has no exception for the exhausted state: a move hands the octets over and
    // needs no new memory, so the target must hold all of them there too.
    rows.push_back(Entry<GssFixture, Oid&&>(entryKey("Authentication::GSS::Oid::Oid", 1),
                                            [](GssFixture& f, Source& a, const Variant&) -> std::string {
                                                // Read before the move, since afterwards the source
                                                // must be empty and could no longer tell what was
                                                // expected.
                                                const std::string wanted = octetsOf(std::get<0>(a));
                                                {
                                                    // The inner block destroys the target before the
                                                    // count. With the source emptied, no identifier of
                                                    // this row may then hold a block of the exhausted
                                                    // allocator.
                                                    const Oid moved(std::move(std::get<0>(a)));
                                                    if (std::string fault = expectOctets(moved, wanted); !fault.empty())
                                                        return fault;
                                                }
                                                if (!std::get<0>(a).empty()) return "the moved identifier kept its octets";
                                                return returnedToExhausted(f);
                                            })
                       .overload("move")
                       .valid([](GssFixture& f) { return Source{f.kerberos()}; })
                       .state("on an exhausted allocator", exhaustedSource));

    // Destruction gives the octets back to the allocator they came from.
    rows.push_back(Entry<GssFixture>(entryKey("Authentication::GSS::Oid::~Oid", 0),
                                     [](GssFixture& f, std::tuple<>&, const Variant&) {
                                         // Destroys the fixture's identifier in place, so the
                                         // destructor runs at a known point and the blocks can be
                                         // counted after it.
                                         std::destroy_at(&f.oid);
                                         // A fresh, empty identifier is put in the same place
                                         // because the fixture still destroys its member at its
                                         // own end; without this the destructor would run on an
                                         // object that no longer exists.
                                         std::construct_at(&f.oid);
                                         return returnedToExhausted(f);
                                     })
                       .valid([](GssFixture& f) {
                           f.oid = f.kerberos();
                           return std::tuple<>{};
                       })
                       .state("empty", [](GssFixture& f, auto&) { f.oid = Oid(); })
                       .state("on an exhausted allocator", [](GssFixture& f, auto&) {
                           f.oid = f.beforeExhaustion([](ubxc::allocator& on) { return Oid(OID_KERBEROS5, on); });
                       }));
}

// The receiver's states: Kerberos 5 (the valid one), the empty identifier,
// one the name table does not hold, and one whose first octet no dotted
// text has.
template <class E>
E& withIdentifierStates(E& row) {
    // Adds the states to the row and returns that same row, so callers can go on adding to it. A
    // state function receives the arguments that valid made, so it runs after valid and replaces
    // the Kerberos 5 receiver set there.
    return row.state("empty", [](GssFixture& f, auto&) { f.oid = Oid(); })
        .state("unnamed", [](GssFixture& f, auto&) { f.oid = identifier(kUnnamed); })
        .state("first octet 120", [](GssFixture& f, auto&) {
            const unsigned char octet = 120;
            // Made from a single raw octet, which gives a receiver that holds something yet, by
            // the table of texts, has no dotted text and no name.
            f.oid = Oid(&octet, 1);
            // One octet at a valid address was given, so an empty result here can only be a
            // shortage. Throwing keeps the row from being judged as this state while the receiver
            // is in truth the empty one.
            if (f.oid.empty()) throw std::bad_alloc();
        });
}

template <class Valid>
auto withKerberos(Valid valid) {
    // Wraps a function that makes the arguments so that the receiver is set to Kerberos 5 first.
    // The wrapped function may then use the receiver, and every call starts from the same one.
    return [valid](GssFixture& f) {
        f.oid = f.kerberos();
        return valid(f);
    };
}

// The three texts of an identifier in each receiver state; "=" stands for
// the text as it was before the call.
struct IdentifierTexts {
    // Matched against the state of the variant. The empty text stands for calls without a named
    // state, where the receiver is Kerberos 5.
    const char* state;
    const char* asn1;
    const char* name;
    const char* string;
};
const IdentifierTexts kIdentifierTexts[] = {
    {"", "1.2.840.113554.1.2.2", "Kerberos 5", "Kerberos 5"},
    {"empty", "", "", ""},
    {"unnamed", "1.2.3.4", "=", "1.2.3.4"},
    {"first octet 120", "", "=", ""},
};

// A text conversion into the caller's string: the text of the receiver's
// state, written over what the string held; a string without memory is
// left empty.
template <auto method>
auto textRow(const char* name, const char* IdentifierTexts::*wantedText) {
    using Text = std::tuple<ubxc::string>;
    // One judge serves three conversions: the method is a template argument, and the pointer to
    // member picks the column of the table that belongs to it.
    auto row = entry<GssFixture>(name, method, [wantedText](GssFixture& f, Text& a, const Variant& v) -> std::string {
        ubxc::string& text = std::get<0>(a);
        // Kept from before the call, for the cases marked "=" where toName must leave the caller's
        // string alone.
        const std::string before = testing::str(text);
        if (std::string e = noException([&] { (f.oid.*method)(text); }, v); !e.empty()) return e;
        // A text without memory is the whole text (in the string's own
        // room) or none.
        const bool withoutMemory = v.state == "text on an exhausted allocator";
        // The state with the exhausted string is not in the table. Its receiver is still Kerberos
        // 5, so it is judged by the line with the empty state, which comes first.
        for (const IdentifierTexts& row : kIdentifierTexts)
            if (v.state == row.state || (withoutMemory && row.state[0] == '\0')) {
                const std::string wanted = std::string(row.*wantedText) == "=" ? before : row.*wantedText;
                // Without memory either the whole text or none of it passes; a text cut off in the
                // middle is a fault.
                if (testing::str(text) == wanted || (withoutMemory && text.empty())) return "";
                return "the text is \"" + testing::str(text).substr(0, 40) + "\"";
            }
        // Reached when a state was added to the receiver but not to the table; the row then fails
        // instead of passing without a check.
        return "a state without a text";
    });
    // Only the caller's string is replaced; the receiver stays Kerberos 5. The new string is
    // empty, so a failed conversion has no earlier text to leave behind.
    withIdentifierStates(row).state("text on an exhausted allocator",
                                    [](GssFixture& f, Text& a) { std::get<0>(a) = ubxc::string(f.exhausted()); });
    return row.valid(withKerberos([](GssFixture&) { return Text{testing::text("before")}; }));
}

// The plain reads of the receiver: consistent with each other and with
// its octets.
std::string judgeViews(const Oid& oid) {
    // Compares the four reads with each other, without a wanted value, so the same judge fits each
    // receiver state.
    if (oid.empty() != (oid.length() == 0)) return "empty() and length() disagree";
    if (oid.empty() != (oid.data() == nullptr)) return "empty() and data() disagree";
    // The descriptor must exist for an empty identifier too, as it is read without a null test.
    // The addresses are compared, not the octets: the descriptor has to point to the identifier's
    // own memory, not to a copy.
    if (oid.desc()->length != oid.length() || oid.desc()->elements != oid.data())
        return "the descriptor is not the identifier's";
    return "";
}

void addIdentifierRows(Rows& rows) {
    using None = std::tuple<>;
    // Makes a row for one of the plain reads. The result of the call itself is dropped; the judge
    // afterwards reads all four again, so it also shows whether the call changed the receiver.
    const auto views = [](const char* name, auto method) {
        auto row = entry<GssFixture>(name, method, [method](GssFixture& f, None&, const Variant&) {
            (f.oid.*method)();
            return judgeViews(f.oid);
        });
        withIdentifierStates(row);
        return row.valid(withKerberos([](GssFixture&) { return None{}; }));
    };
    rows.push_back(views("Authentication::GSS::Oid::data", &Oid::data));
    rows.push_back(views("Authentication::GSS::Oid::desc", &Oid::desc));
    rows.push_back(views("Authentication::GSS::Oid::empty", &Oid::empty));
    rows.push_back(views("Authentication::GSS::Oid::length", &Oid::length));

    rows.push_back(textRow<&Oid::toASN1>("Authentication::GSS::Oid::toASN1", &IdentifierTexts::asn1));
    rows.push_back(textRow<&Oid::toName>("Authentication::GSS::Oid::toName", &IdentifierTexts::name));
    // The cast picks the overload that writes into a caller's string. The one that returns a
    // string has a row of its own, as its receiver states are the same but there is no string of
    // the caller to run out of memory.
    rows.push_back(textRow<static_cast<void (Oid::*)(ubxc::string&) const>(&Oid::toString)>(
        "Authentication::GSS::Oid::toString", &IdentifierTexts::string));
    auto owned = entry<GssFixture>("Authentication::GSS::Oid::toString",
                                   static_cast<ubxc::string (Oid::*)() const>(&Oid::toString),
                                   [](GssFixture& f, None&, const Variant& v) -> std::string {
                                       const std::string text = testing::str(f.oid.toString());
                                       for (const IdentifierTexts& row : kIdentifierTexts)
                                           if (v.state == row.state)
                                               return text == row.string ? "" : "the text is \"" + text + "\"";
                                       return "a state without a text";
                                   });
    withIdentifierStates(owned);
    rows.push_back(owned.valid(withKerberos([](GssFixture&) { return None{}; })));

    // Equality: exact octets, and never of the empty identifier.
    const auto equality = [](const char* label, auto method, auto valid) {
        using Args = decltype(valid(std::declval<GssFixture&>()));
        // One judge for the three overloads of equals; the argument type is taken from what the
        // valid function returns.
        auto row = entry<GssFixture>("Authentication::GSS::Oid::equals", method,
                                     [method](GssFixture& f, Args& a, const Variant& v) -> std::string {
                                         const bool equal = (f.oid.*method)(std::get<0>(a));
                                         // Only the valid call may find the two equal. In each
                                         // other variant, whether the receiver or the argument was
                                         // changed, true is a fault, so a new variant must not be
                                         // one in which both sides still hold Kerberos 5.
                                         return equal == v.isValidCall() ? "" : equal ? "equal" : "not equal";
                                     });
        withIdentifierStates(row);
        return row.overload(label).valid(withKerberos(valid));
    };
    // Changing the descriptor's length alone must break the equality: with 8 instead of 9 the
    // octets still agree as far as they go, but a beginning is not the whole identifier.
    rows.push_back(
        equality("descriptor", static_cast<bool (Oid::*)(const gss_OID_desc*) const>(&Oid::equals),
                 [](GssFixture& f) { return std::tuple<const gss_OID_desc*>{f.kerberosDescriptor()}; })
            .knob<OM_uint32>("#0.length",
                             [](std::tuple<const gss_OID_desc*>& a) -> OM_uint32& {
                                 return const_cast<gss_OID_desc*>(std::get<0>(a))->length;
                             })
            .bounds("#0.length", "the caller's descriptor holds the octets it counts"));
    rows.push_back(equality("identifier", static_cast<bool (Oid::*)(const Oid&) const>(&Oid::equals),
                            [](GssFixture& f) { return std::tuple<Oid>{f.kerberos()}; }));
    rows.push_back(equality("text", static_cast<bool (Oid::*)(const char*) const>(&Oid::equals),
                            [](GssFixture&) { return std::tuple<const char*>{OID_KERBEROS5}; }));

    // As with equals, only the valid call may answer yes: the set holds Kerberos 5, and the other
    // receivers, the empty one among them, are not in it.
    auto containedIn = entry<GssFixture>("Authentication::GSS::Oid::containedIn", &Oid::containedIn,
                                         [](GssFixture& f, std::tuple<OidSet>& a, const Variant& v) -> std::string {
                                             const bool contained = f.oid.containedIn(std::get<0>(a));
                                             return contained == v.isValidCall() ? "" : contained ? "contained" : "not contained";
                                         });
    withIdentifierStates(containedIn);
    rows.push_back(containedIn.valid(withKerberos([](GssFixture& f) { return std::tuple<OidSet>{f.kerberosSet()}; })));

    // Assignment: the receiver ends equal to the source, onto itself too;
    // a receiver without memory for a copy ends empty.
    using Source = std::tuple<Oid>;
    const auto assignment = [](const char* label, auto assign) {
        // The label is more than a name: it decides whether a receiver without memory is expected
        // to get the octets, so "move" must stay spelled the same here and in the call below.
        const bool moves = std::string(label) == "move";
        return Entry<GssFixture, const Oid&>(entryKey("Authentication::GSS::Oid::operator=", 1),
                                             [assign, moves](GssFixture& f, Source& a, const Variant& v) -> std::string {
                                                 const bool self = v.state == "onto itself";
                                                 // Read before the assignment, because a move may
                                                 // empty the source, and in the self case source and
                                                 // receiver are one object.
                                                 const std::string source = octetsOf(self ? f.oid : std::get<0>(a));
                                                 // In the state "onto itself" the same object is
                                                 // passed as target and source. The octets must
                                                 // survive that for the move as well, where emptying
                                                 // the source after taking from it would lose them.
                                                 assign(f.oid, self ? f.oid : std::get<0>(a));
                                                 // A copy needs memory from the receiver's own
                                                 // allocator and so ends empty when that has none; a
                                                 // move takes over the source's octets and must
                                                 // succeed even then.
                                                 const bool copies = v.state != "receiver on an exhausted allocator" || moves;
                                                 if (std::string fault = expectOctets(f.oid, copies ? source : "");
                                                     !fault.empty())
                                                     return fault;
                                                 // In the exhausted state the receiver held SPNEGO
                                                 // octets from that allocator before the assignment.
                                                 // Both kinds of assignment must have given that
                                                 // block back, though the receiver itself is still
                                                 // alive.
                                                 return returnedToExhausted(f);
                                             })
            .overload(label)
            .valid([](GssFixture& f) {
                // The receiver starts as another identifier than the source, so an assignment that
                // did nothing would leave the wrong octets and be seen.
                f.oid = identifier(OID_SPNEGO);
                return Source{f.kerberos()};
            })
            .state("onto itself", [](GssFixture&, Source&) {})
            .state("from the empty identifier", [](GssFixture&, Source& a) { std::get<0>(a) = Oid(); })
            .state("receiver on an exhausted allocator", [](GssFixture& f, Source&) {
                f.oid = f.beforeExhaustion([](ubxc::allocator& on) { return Oid(OID_SPNEGO, on); });
            });
    };
    rows.push_back(assignment("copy", [](Oid& target, Oid& source) { target = static_cast<const Oid&>(source); }));
    rows.push_back(assignment("move", [](Oid& target, Oid& source) { target = std::move(source); }));
}

// Sets: made on an allocator (none without its memory), copied from the
// library's set (a shortage propagates), of one identifier, the first
// member, and the borrowed library form.
void addSetRows(Rows& rows) {
    using On = std::tuple<Held<ubxc::allocator>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::createSet",
                                     static_cast<OidSet (*)(ubxc::allocator&)>(&createSet),
                                     [](GssFixture& f, On& a, const Variant& v) -> std::string {
                                         std::string fault;
                                         {
                                             // No noException here: a shortage must come back as a
                                             // null set. The set ends with the inner block, before
                                             // the live blocks are counted.
                                             const OidSet made = createSet(std::get<0>(a));
                                             // The two sides must agree: short of memory means no
                                             // set, and memory means a set. The comparison is true
                                             // in both wrong cases, and the message then tells
                                             // which one it was.
                                             if (shortOfMemory(v) != !made) fault = made ? "a set without memory" : "no set";
                                             else if (made && !made->empty()) fault = "a new set holds members";
                                         }
                                         return fault.empty() ? returnedToExhausted(f) : fault;
                                     })
                       .valid([](GssFixture& f) { return On{f.authentication()}; }));

    using Library = std::tuple<const gss_OID_set_desc*, Held<ubxc::allocator>>;
    rows.push_back(
        entry<GssFixture>("Authentication::GSS::createSet",
                          static_cast<OidSet (*)(const gss_OID_set_desc*, ubxc::allocator&)>(&createSet),
                          [](GssFixture& f, Library& a, const Variant& v) -> std::string {
                              const gss_OID_set_desc* library = std::get<0>(a);
                              std::string fault;
                              if (std::string e = noException(
                                      [&] {
                                          const OidSet made = createSet(library, std::get<1>(a));
                                          // A null library set counts as one without members, and
                                          // the result must then still be a set, an empty one, not
                                          // null.
                                          const size_t count = library != nullptr ? library->count : 0;
                                          if (!made || made->size() != count) {
                                              fault = "the copy does not hold every member";
                                              return;
                                          }
                                          // Each member must equal the library's and yet lie at
                                          // another address, so the copy does not depend on the
                                          // library's memory. The loop runs to the end, so with
                                          // several faults the last member is the one named.
                                          for (size_t i = 0; i < count; ++i)
                                              if (!(*made)[i].equals(&library->elements[i]) ||
                                                  (*made)[i].data() == library->elements[i].elements)
                                                  fault = "member " + std::to_string(i) + " is no copy of the library's";
                                      },
                                      v, true);
                                  !e.empty())
                                  return e;
                              // When memory was short, only the return of the blocks is judged: a
                              // copy broken off half way must have given back what it had already
                              // taken.
                              return fault.empty() || shortOfMemory(v) ? returnedToExhausted(f) : fault;
                          })
            .overload("library set")
            .valid([](GssFixture& f) { return Library{f.librarySet(), f.authentication()}; })
            .knob<size_t>("#0.count",
                          [](Library& a) -> size_t& { return const_cast<gss_OID_set_desc*>(std::get<0>(a))->count; })
            .bounds("#0.count", "the library's set holds the members it counts"));

    using One = std::tuple<Oid, Held<ubxc::allocator>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::createSet",
                                     static_cast<OidSet (*)(const Oid&, ubxc::allocator&)>(&createSet),
                                     [](GssFixture& f, One& a, const Variant& v) -> std::string {
                                         std::string fault;
                                         {
                                             const OidSet made = createSet(std::get<0>(a), std::get<1>(a));
                                             // Short of memory there must be no set at all, rather
                                             // than a set whose one member is empty. That is why
                                             // the size is tested only in the other case.
                                             if (shortOfMemory(v)) fault = made ? "a set without memory" : "";
                                             else if (!made || made->size() != 1) fault = "not a set of one";
                                             else fault = expectOctets(made->front(), octetsOf(std::get<0>(a)));
                                         }
                                         return fault.empty() ? returnedToExhausted(f) : fault;
                                     })
                       .overload("one identifier")
                       .valid([](GssFixture& f) {
                           return One{f.kerberos(), f.authentication()};
                       }));

    rows.push_back(entry<GssFixture>("Authentication::GSS::firstOf", &firstOf,
                                     [](GssFixture&, std::tuple<OidSet>& a, const Variant&) -> std::string {
                                         const OidSet& set = std::get<0>(a);
                                         const Oid* first = firstOf(set);
                                         // The wanted answer is the address of the member inside
                                         // the set, so a pointer to an equal identifier elsewhere
                                         // would fail. A null set and an empty set both give a
                                         // null pointer.
                                         const Oid* wanted = set && !set->empty() ? &set->front() : nullptr;
                                         return first == wanted ? "" : "another first member";
                                     })
                       .valid([](GssFixture& f) { return std::tuple<OidSet>{f.kerberosSet()}; }));

    // Kerberos 5 is found where a member's octets are its octets.
    rows.push_back(entry<GssFixture>("Authentication::GSS::holdsKerberos5", &holdsKerberos5,
                                     [](GssFixture& f, std::tuple<OidSet>& a, const Variant&) -> std::string {
                                         const OidSet& set = std::get<0>(a);
                                         // The wanted answer is worked out from the plain octets,
                                         // without Oid::equals or containedIn, so a fault in those
                                         // cannot hide one in holdsKerberos5. For a null set it
                                         // stays false.
                                         const std::string kerberos = octetsOf(f.kerberos());
                                         bool wanted = false;
                                         if (set)
                                             for (const Oid& mech : *set) wanted = wanted || octetsOf(mech) == kerberos;
                                         if (holdsKerberos5(set) == wanted) return "";
                                         return wanted ? "Kerberos 5 not found" : "Kerberos 5 found in a set without it";
                                     })
                       .valid([](GssFixture& f) { return std::tuple<OidSet>{f.kerberosSet()}; }));

    // The borrowed set: none for no members, else the members' own octets.
    using Members = std::tuple<OidSet>;
    // Shared by the rows of the constructor and of get(). It reads the library form only through
    // get() and holds it against the set it was made from.
    const auto judgeMechSet = [](GssMechSet& made, const OidSet& source) -> std::string {
        gss_OID_set library = made.get();
        if (!source || source->empty()) return library == nullptr ? "" : "a library set of no members";
        if (library == nullptr || library->count != source->size()) return "the library set lacks members";
        // The addresses must be the same, the opposite of the check on createSet, which wants a
        // copy. Since the octets are only borrowed, the identifiers have to stay in place while
        // the library set is in use.
        for (size_t i = 0; i < library->count; ++i)
            if (library->elements[i].elements != (*source)[i].data() || library->elements[i].length != (*source)[i].length())
                return "member " + std::to_string(i) + " does not borrow the identifier's octets";
        return "";
    };
    rows.push_back(Entry<GssFixture, const OidSet&>(entryKey("Authentication::GSS::GssMechSet::GssMechSet", 1),
                                                    [judgeMechSet](GssFixture&, Members& a, const Variant&) {
                                                        GssMechSet made(std::get<0>(a));
                                                        return judgeMechSet(made, std::get<0>(a));
                                                    })
                       .valid([](GssFixture& f) { return Members{f.kerberosSet()}; })
                       .state("of two", [](GssFixture& f, Members& a) {
                           // Two members with different octets and lengths, so a library form that
                           // repeated the first member or mixed up the order would fail at member
                           // 1.
                           std::get<0>(a) = createSet(Oid(OID_SPNEGO));
                           std::get<0>(a)->push_back(f.kerberos());
                       }));
    // Keeps the identifiers in the fixture beside the library form made from them, because get()
    // is judged later against that same set and its octets must still be there.
    const auto withMechSet = [](GssFixture& f) {
        f.set = f.kerberosSet();
        f.mechSet = std::make_shared<GssMechSet>(f.set);
        return std::tuple<>{};
    };
    // An empty but existing set, for which get() must return null and the destructor has no
    // members to release.
    const auto emptyMechSet = [](GssFixture& f, auto&) {
        f.set = createSet(getAllocator());
        f.mechSet = std::make_shared<GssMechSet>(f.set);
    };
    rows.push_back(entry<GssFixture>("Authentication::GSS::GssMechSet::get", &GssMechSet::get,
                                     [judgeMechSet](GssFixture& f, std::tuple<>&, const Variant&) {
                                         return judgeMechSet(*f.mechSet, f.set);
                                     })
                       .valid(withMechSet)
                       .state("of no members", emptyMechSet));
    rows.push_back(Entry<GssFixture>(entryKey("Authentication::GSS::GssMechSet::~GssMechSet", 0),
                                     [](GssFixture& f, std::tuple<>&, const Variant&) {
                                         // The fixture's pointer is the one owner, so reset() runs
                                         // the destructor here, inside the call being judged, and
                                         // not later when the fixture ends.
                                         f.mechSet.reset();
                                         return std::string();
                                     })
                       .valid(withMechSet)
                       .state("of no members", emptyMechSet));

    // "0" and the value's binary digits (Python's bin() without its "0b").
    using Binary = std::tuple<unsigned int, Held<ubxc::basic_ostringstream<char>>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::conv_bin", &conv_bin,
                                     [](GssFixture&, Binary& a, const Variant&) -> std::string {
                                         const unsigned int value = std::get<0>(a);
                                         ubxc::basic_ostringstream<char>& stream = std::get<1>(a);
                                         conv_bin(value, stream);
                                         // Builds the wanted digits from a bitset, independently
                                         // of conv_bin. For 12 the string is 28 zeros and then
                                         // 1100; the first '1' is at 28, so the zeros go and "0" +
                                         // "1100" gives "01100".
                                         std::string digits = std::bitset<32>(value).to_string();
                                         // A value of 0 has no '1' to find, so all 32 digits are
                                         // erased and just the leading "0" is left as the wanted
                                         // text.
                                         digits.erase(0, digits.find('1') == std::string::npos ? 32 : digits.find('1'));
                                         const std::string wanted = "0" + digits;
                                         return stream.c_str() == wanted ? "" : "wrote " + std::string(stream.c_str());
                                     })
                       .valid([](GssFixture&) {
                           return Binary{12u, {std::make_shared<ubxc::basic_ostringstream<char>>(getAllocator())}};
                       }));
}

// The text of a status code in a rendered report: unsigned decimal, with
// the negative value of a signed 32-bit reading after "/", nothing for 0.
std::string codeText(uint32_t code) {
    // Examples: 5 gives "5", 851968 gives "851968", and 4294967295 gives "4294967295/-1", as its
    // top bit makes the signed reading negative. For 0 the text is empty, so the report shows an
    // empty pair of brackets.
    if (code == 0) return "";
    std::string text = std::to_string(code);
    if (static_cast<int32_t>(code) < 0) text += "/" + std::to_string(static_cast<int32_t>(code));
    return text;
}

// The receiver's report states: cleared (the valid one), a library
// report with a mechanism, a text report, and an error whose allocator
// has no memory.
template <class E>
E& withReportStates(E& row) {
    // Like withIdentifierStates, this changes the given row and returns it. The judges compare the
    // state names as text, so they have to be changed together.
    return row
        .state("holding a library report",
               [](GssFixture& f, auto&) {
                   // This identifier ends with the lambda while the report is read later, so the
                   // report must not go on pointing to it.
                   const Oid kerberos(OID_KERBEROS5);
                   // The codes differ from those the assign row gives (GSS_S_FAILURE and 5), so a
                   // value left over from this earlier report would be noticed.
                   f.report->assign(&kerberos, GSS_S_BAD_NAME, 7);
               })
        .state("holding a text report", [](GssFixture& f, auto&) { f.report->assign(nullptr, "No GSS Provider."); })
        .state("on an exhausted allocator", [](GssFixture& f, auto&) {
            // The error object itself is made while the allocator still has memory; from then on
            // each text or mechanism it wants to store finds none.
            f.report = f.beforeExhaustion([](ubxc::allocator& on) { return std::make_shared<Error>(on); });
        });
}

template <class Valid>
auto withReport(Valid valid) {
    return [valid](GssFixture& f) {
        // A new report for every call, so nothing stored by an earlier variant can reach the next
        // one.
        f.report = std::make_shared<Error>(getAllocator());
        return valid(f);
    };
}

// A report's rendered line carries its codes, or is empty for none (or
// without memory for it).
std::string judgeRendering(Error& error, const Variant& v) {
    const std::string line = testing::str(error.toText());
    // With both codes 0 there must be no line at all, whatever the state; this comes first because
    // the checks after it expect a report.
    if (error.getMajor() == 0 && error.getMinor() == 0) return line.empty() ? "" : "a line for no report";
    // An empty line for a real report is accepted only in the exhausted state. A line that was
    // rendered there is still checked for its codes.
    if (line.empty()) return v.state == "on an exhausted allocator" ? "" : "no line for a report";
    // Each code is looked for with its brackets, so 5 is not found inside a longer number.
    // GSS_S_FAILURE with minor 5 needs "[851968]" and "[5]"; a minor of 0 needs "[]".
    if (line.find("[" + codeText(error.getMajor()) + "]") == std::string::npos ||
        line.find("[" + codeText(error.getMinor()) + "]") == std::string::npos)
        return "the line lacks a code: " + line;
    return "";
}

void addErrorRows(Rows& rows) {
    using On = std::tuple<Held<ubxc::allocator>>;
    rows.push_back(Entry<GssFixture, ubxc::allocator&>(
                       entryKey("Authentication::GSS::Error::Error", 1),
                       [](GssFixture& f, On& a, const Variant& v) -> std::string {
                           std::string fault;
                           if (std::string e = noException(
                                   [&] {
                                       // Made and read inside the lambda, so the object has ended
                                       // before the blocks are counted. The reads must all show a
                                       // cleared report, including an empty line.
                                       Error made(std::get<0>(a));
                                       if (made.hasError() || made.getMessageType() != Error::NullMessage ||
                                           made.getMechanism() != nullptr || !made.toText().empty())
                                           fault = "a new error is not cleared";
                                   },
                                   v, true);
                               !e.empty())
                               return e;
                           return fault.empty() ? returnedToExhausted(f) : fault;
                       })
                       .valid([](GssFixture& f) { return On{f.authentication()}; }));

    using Codes = std::tuple<const Oid*, uint32_t, uint32_t>;
    auto codes = entry<GssFixture>(
        "Authentication::GSS::Error::assign", static_cast<void (Error::*)(const Oid*, uint32_t, uint32_t)>(&Error::assign),
        [](GssFixture& f, Codes& a, const Variant& v) -> std::string {
            const Oid* mechanism = std::get<0>(a);
            const uint32_t major = std::get<1>(a);
            const uint32_t minor = std::get<2>(a);
            if (std::string e = noException([&] { f.report->assign(mechanism, major, minor); }, v); !e.empty()) return e;
            Error& error = *f.report;
            // The codes must be stored as given, and the kind is the library's even when both are
            // 0; whether there is an error is a separate question, judged below by hasError().
            if (error.getMajor() != major || error.getMinor() != minor || error.getMessageType() != Error::GSSAPIMessage)
                return "another report was stored";
            // The mechanism is optional in the report: a null or empty one is not kept, and
            // neither is one that could not be copied for want of memory. The codes have to be
            // stored in all these cases.
            const bool keeps = mechanism != nullptr && !mechanism->empty() && v.state != "on an exhausted allocator";
            // If the mechanism is to be kept, it must be there and equal; otherwise the report
            // must have none, which also catches the mechanism of an earlier report left in place.
            if (keeps ? error.getMechanism() == nullptr || !error.getMechanism()->equals(*mechanism)
                      : error.getMechanism() != nullptr)
                return "another mechanism was stored";
            if (error.hasError() != (major != 0 || minor != 0)) return "hasError() disagrees with the codes";
            return judgeRendering(error, v);
        });
    withReportStates(codes);
    rows.push_back(codes.valid(withReport([](GssFixture& f) {
        // The arguments carry only a pointer to the mechanism, so it is placed in the fixture,
        // where it lives until the call has been judged.
        f.oid = f.kerberos();
        return Codes{&f.oid, GSS_S_FAILURE, 5u};
    })));

    using Text = std::tuple<const Oid*, const char*>;
    auto text = entry<GssFixture>(
        "Authentication::GSS::Error::assign", static_cast<void (Error::*)(const Oid*, const char*)>(&Error::assign),
        [](GssFixture& f, Text& a, const Variant& v) -> std::string {
            const Oid* mechanism = std::get<0>(a);
            const char* message = std::get<1>(a);
            if (std::string e = noException([&] { f.report->assign(mechanism, message); }, v); !e.empty()) return e;
            Error& error = *f.report;
            // A text report has no codes of its own: a message is stored as GSS_S_FAILURE with
            // minor 0, and a null message as major 0, though its kind is still that of a text.
            if (error.getMessageType() != Error::TextMessage || error.getMinor() != 0 ||
                error.getMajor() != (message != nullptr ? GSS_S_FAILURE : 0))
                return "another report was stored";
            if (std::string fault = judgeRendering(error, v); !fault.empty()) return fault;
            // judgeRendering has already settled whether an empty line is allowed, so here the
            // text is looked for only in a line that exists.
            const std::string line = testing::str(error.toText());
            if (message != nullptr && !line.empty() && line.find(message) == std::string::npos)
                return "the line lacks the text";
            return "";
        });
    withReportStates(text);
    rows.push_back(text.valid(withReport([](GssFixture& f) {
        f.oid = f.kerberos();
        return Text{&f.oid, "No GSS Provider."};
    })));

    // The reads of a report and its clearing, in every state.
    using None = std::tuple<>;
    // Makes a row for a method without arguments. The method is called in each report state, its
    // return value is dropped, and the given judge then looks at the report it left behind.
    const auto reportRow = [](const char* name, auto method, auto judge) {
        auto row = entry<GssFixture>(name, method, [method, judge](GssFixture& f, None&, const Variant& v) -> std::string {
            if (std::string e = noException([&] { ((*f.report).*method)(); }, v); !e.empty()) return e;
            return judge(*f.report, v);
        });
        withReportStates(row);
        return row.valid(withReport([](GssFixture&) { return None{}; }));
    };
    const auto consistent = [](Error& error, const Variant& v) -> std::string {
        if (error.hasError() != (error.getMajor() != 0 || error.getMinor() != 0)) return "hasError() disagrees";
        // The valid state and the exhausted one begin with a new report and must still read as
        // having none. The other states stored one, and a plain read must not have cleared it.
        if ((error.getMessageType() == Error::NullMessage) != (v.isValidCall() || v.state == "on an exhausted allocator"))
            return "another kind of report";
        return judgeRendering(error, v);
    };
    // clear() has its own judge, since the outcome must be the same in each state: whatever the
    // report held before, no code, kind, mechanism or line may remain.
    rows.push_back(reportRow("Authentication::GSS::Error::clear", &Error::clear, [](Error& error, const Variant&) {
        return !error.hasError() && error.getMessageType() == Error::NullMessage && error.getMechanism() == nullptr &&
                       error.toText().empty()
                   ? std::string()
                   : "not cleared";
    }));
    rows.push_back(reportRow("Authentication::GSS::Error::getMechanism", &Error::getMechanism, consistent));
    rows.push_back(reportRow("Authentication::GSS::Error::getMessageType", &Error::getMessageType, consistent));
    rows.push_back(reportRow("Authentication::GSS::Error::hasError", &Error::hasError, consistent));
    rows.push_back(reportRow("Authentication::GSS::Error::toText", &Error::toText, consistent));
    // The shortage report is GSS_S_FAILURE, minor 0, without a mechanism;
    // the same codes with a mechanism are the library's failure.
    const auto holdLibraryFailure = [](GssFixture& f, auto&) {
        const Oid kerberos = identifier(OID_KERBEROS5);
        f.report->assign(&kerberos, GSS_S_FAILURE, 0);
        // Without its mechanism the report would read as the shortage report.
        if (f.report->getMechanism() == nullptr) throw std::bad_alloc();
    };
    // Written over every earlier report: its mechanism and text go.
    auto writeShortage = reportRow("Authentication::GSS::Error::reportShortage", &Error::reportShortage,
                                   [](Error& error, const Variant& v) -> std::string {
                                       if (!error.reportsShortage()) return "not read as the shortage report";
                                       if (error.getMessageType() != Error::GSSAPIMessage ||
                                           error.getMajor() != GSS_S_FAILURE || error.getMinor() != 0 ||
                                           error.getMechanism() != nullptr)
                                           return "another report was stored";
                                       if (std::string fault = judgeRendering(error, v); !fault.empty()) return fault;
                                       // This is the text stored by the state "holding a text
                                       // report"; the two have to stay the same, or the check
                                       // would look for something that was never there.
                                       if (testing::str(error.toText()).find("No GSS Provider.") != std::string::npos)
                                           return "the earlier text was kept";
                                       return "";
                                   });
    rows.push_back(writeShortage.state("holding the library's failure", holdLibraryFailure));
    auto shortage = reportRow("Authentication::GSS::Error::reportsShortage", &Error::reportsShortage,
                              [consistent](Error& error, const Variant& v) -> std::string {
                                  // True is wanted in one state only. The state with the library's
                                  // failure has the same two codes and differs just in its
                                  // mechanism, so an answer based on the codes alone would fail
                                  // there.
                                  const bool wanted = v.state == "holding the shortage report";
                                  if (error.reportsShortage() != wanted)
                                      return wanted ? "the shortage report not told" : "another report told as one";
                                  return consistent(error, v);
                              });
    // The shortage report is stored through assign() and not through reportShortage(), so the
    // reading is judged by what the report holds, not by which method wrote it.
    rows.push_back(shortage
                       .state("holding the shortage report",
                              [](GssFixture& f, auto&) { f.report->assign(nullptr, GSS_S_FAILURE, 0); })
                       .state("holding the library's failure", holdLibraryFailure));

    // The fixed texts: routine errors 0 to 18, of which 16 has none.
    rows.push_back(entry<GssFixture>("Authentication::GSS::Error::majorErrorText", &Error::majorErrorText,
                                     [](GssFixture&, std::tuple<uint32_t>& a, const Variant&) -> std::string {
                                         // The routine error is in bits 16 to 23 of the status
                                         // code: GSS_S_FAILURE is 851968 = 13 * 65536, which gives
                                         // 13. The other bits must not change the text.
                                         const uint32_t routine = (std::get<0>(a) >> 16) & 0xFF;
                                         const char* text = Error::majorErrorText(std::get<0>(a));
                                         // Above 18 the answer must be a null pointer, which is
                                         // not the same as the empty text of routine error 16.
                                         if (routine > 18) return text == nullptr ? "" : "a text above routine error 18";
                                         if (text == nullptr) return "no text for routine error " + std::to_string(routine);
                                         if (routine == 13 && std::string(text) != "Miscellaneous failure")
                                             return "routine error 13 reads " + std::string(text);
                                         // The two conditions must agree, so this fails both when
                                         // 16 has a text and when another routine error has an
                                         // empty one.
                                         return (routine == 16) == (*text == '\0') ? "" : "routine error 16 has a text or another none";
                                     })
                       .valid([](GssFixture&) { return std::tuple<uint32_t>{GSS_S_FAILURE}; }));
}

}  // namespace

// Collects the rows of all four groups into one list. Each function only appends to it, so no
// group depends on another having been added before.
Rows identifierRows() {
    Rows rows;
    addConstructorRows(rows);
    addIdentifierRows(rows);
    addSetRows(rows);
    addErrorRows(rows);
    return rows;
}

}  // namespace Authentication::GSS::sweep
