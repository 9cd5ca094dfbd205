// The items of process-wide state that the process-state sweep leaves out,
// each with its reason: constants fixed before any thread can run,
// state that only tests write, routines whose contract is one thread at a
// time, and the layers' build anchors.
#include "ProcessStateRows.hpp"

namespace keldor::test::state {

namespace {

// The registration record of an exception type and the flag its
// constructor sets, both written once while the library is loaded.
void loadTimeRegistrations(std::vector<Exclusion>& out, std::initializer_list<const char*> classes) {
    // Both entries of a class share this text. It quotes the title of a row in addErrorRows word
    // for word, so renaming that row means changing the quote here too.
    const char* reason =
        "written once while the library is loaded, before any thread can run (the exception type's registration); "
        "the row \"exceptions read back as their registered type\" reads what it registered";
    // Two items come from each class name: "ubxc::bad_cast" gives "ubxc::bad_cast::registrator_"
    // and "ubxc::bad_cast::type_registrator::type_registrator()::registered". The second is a
    // static local of the nested type's constructor, hence the "()" in its name.
    for (const char* c : classes) {
        out.push_back({std::string(c) + "::registrator_", reason});
        out.push_back({std::string(c) + "::type_registrator::type_registrator()::registered", reason});
    }
}

}  // namespace

// Builds the list afresh on each call, grouped by reason. Every reason is a claim about how the
// item is used, so code that starts writing an item while threads run makes its entry untrue, and
// the item then needs a row instead. The table g_creators is absent here because a row in
// addErrorRows already names it.
std::vector<Exclusion> exclusions() {
    std::vector<Exclusion> out;
    loadTimeRegistrations(
        out, {"Crypto::Exception", "Crypto::RootKeyStoreException", "Crypto::RootKeyStoreInvalidFormatException",
              "Crypto::RootKeyStoreInvalidMasterKeyException", "Crypto::RootKeyStoreRecordNotFoundException",
              "Diagnose::AssertError", "ubxc::bad_alloc", "ubxc::bad_cast", "ubxc::bad_exception",
              "ubxc::bad_numa_alloc", "ubxc::bad_typeid", "ubxc::bad_weak_ptr", "ubxc::domain_error",
              "ubxc::incomparable_iterators", "ubxc::invalid_argument", "ubxc::invalid_iterator_error",
              "ubxc::invalid_unicode_symbol", "ubxc::ios_base::failure", "ubxc::length_error", "ubxc::logic_error",
              "ubxc::null_pointer", "ubxc::out_of_range", "ubxc::overflow_error", "ubxc::range_error",
              "ubxc::regex_error", "ubxc::runtime_error", "ubxc::rvalue_error", "ubxc::system_error",
              "ubxc::time_conversion_error", "ubxc::time_overflow_error", "ubxc::underflow_error",
              "ubxc::wrong_enum_type"});

    // For values that need no code to run before they can be read, unlike the next group, which is
    // filled by code running during the load.
    const char* constant = "a constant: initialised before the program runs and never written";
    for (const char* item :
         {"ubxc::(anonymous namespace)::g_generic", "ubxc::(anonymous namespace)::g_iostream",
          "ubxc::(anonymous namespace)::g_system", "ubxc::ios_base::Init::s_refcount_",
          "ubxc::ios_base::Init::s_synced_with_stdio_"})
        out.push_back({item, constant});
    // A static local built on its function's first call does not fit this reason, since several
    // threads can make that call at once; the error code entries are of that kind and have a row.
    const char* loadTime = "a constant built while the library is loaded, before any thread can run, and only read";
    for (const char* item :
         {"KELDOR::(anonymous namespace)::ColumnarResultTypes", "KELDOR::(anonymous namespace)::RowSlotImageResultTypes",
          "KELDOR::(anonymous namespace)::DataAtExecutionExecuteFlags",
          "KELDOR::(anonymous namespace)::DataAtExecutionWriteFlags",
          "KELDOR::(anonymous namespace)::LOBParametersWriteFlags",
          "KELDOR::(anonymous namespace)::kTableStreamExchangeFlags"})
        out.push_back({item, loadTime});

    // This and the next entry hold only while no library code assigns the variable: threads may
    // share the start value because nobody changes it.
    out.push_back({"Communication::Protocol::MaxPacketTraceSize",
                   "written only by the packet trace's own test; the library reads its start value (no limit)"});
    out.push_back({"support::legacy::(anonymous namespace)::sp81CodePage",
                   "written only by the legacy converters' own test; the library reads its start value (none)"});
    const char* storeSeam = "a test seam of the secure store's allocation sweeps (kastelfs_failAllocationsAfter, "
                            "kastelfs_activateMemoryCheck); nothing but tests changes it";
    for (const char* item :
         {"(anonymous namespace)::failAfter", "(anonymous namespace)::trackingActive",
          "(anonymous namespace)::trackingError", "(anonymous namespace)::trackingList"})
        out.push_back({item, storeSeam});

    // Kept as a common stem; each entry appends the routines it applies to. The std::string around
    // it is needed, as two C strings cannot be joined with +.
    const char* oneThread =
        "the static result of a C runtime routine for one thread at a time by its contract, as the C library's "
        "own non-reentrant routines (the next call overwrites it); the library itself never calls the routine";
    // These item names carry no scope, so the routine in parentheses is what tells a reader which
    // "buffer" or "olds" is meant.
    out.push_back({"olds", std::string(oneThread) + " (strtokU16)"});
    out.push_back({"err_msgU", std::string(oneThread) + " (dlerrorU16)"});
    out.push_back({"buffer", std::string(oneThread) + " (nlsui_ecvt)"});
    out.push_back({"ptrStr", std::string(oneThread) + " (PrPtrToStr)"});
    for (const char* item : {"localStart", "localEnd", "localResult", "ctimeBuffer"})
        out.push_back({item, std::string(oneThread) + " (localtime_cont, ctime_cont)"});
    // Kept apart from the group above, whose reason rests on the routine's contract; this one
    // rests on the routine being out of reach.
    for (const char* item : {"mkStart", "mkEnd"})
        out.push_back({item, "the interval cache of mktime_cont, which the library neither exports nor calls"});
    out.push_back({"Grundix::(anonymous namespace)::crashMessageMutex()::m",
                   "taken only on the way out of a crashing process, which no row may end"});

    const char* anchor = "the layer archive's build anchor, which no code reads or writes";
    // The layer name goes in the middle, so "crt" gives "keldor_crt_layer_anchor". A new layer
    // with such an anchor needs its name added here.
    for (const char* layer : {"crt", "ubx", "grundix", "vornutils", "encoding", "crypto", "protocol", "authentication",
                              "securestore", "clienttools", "conversionerrors", "conversion", "keldorimpl"})
        out.push_back({std::string("keldor_") + layer + "_layer_anchor", anchor});
    return out;
}

}  // namespace keldor::test::state
