// Every call of the store engine's interface (Kastelfs.hpp), swept by its
// parameter types: null for each pointer, each count at its edges, each
// field the caller fills in a call block at the edges of its type, and
// each call block in every state (unconfigured store, backup file left,
// used once already); every call must end in a documented code or the right
// value, which a read of the record checks. A completeness check matches
// the rows with the header's declarations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "tests/support/EntrySweep.hpp"

namespace {

using namespace keldor::test::store;
using keldor::test::sweep::entry;
using keldor::test::sweep::Rows;
using keldor::test::sweep::Variant;

const char* const kStoredKey = "SWEEP/STORED";
const char* const kStoredValue = "stored value";
const char* const kNewKey = "SWEEP/NEW";

// The texts the trace callback received, with their levels.
std::vector<std::pair<unsigned, std::string>>& traced() {
    static std::vector<std::pair<unsigned, std::string>> texts;
    return texts;
}
void recordTrace(unsigned level, const char* text) {
    traced().emplace_back(level, text != nullptr ? text : "(null)");
}

// A store "ZRN" in a scratch directory holding one encrypted text record;
// the call blocks a case takes, released when it ends. A store that could
// not be made ends the case: with std::bad_alloc when the engine found no
// memory for its record.
class StoreFixture {
public:
    StoreFixture() {
        configure();
        const int code = put(kStoredKey, text(kStoredValue)).rc;
        if (code == KSTL_KVLT_RC_LOW_MEMORY) throw std::bad_alloc();
        if (code != KSTL_KVLT_RC_OK) throw std::runtime_error("the store could not be made: " + returnCodeName(code));
    }
    ~StoreFixture() {
        for (const auto& [block, release] : m_blocks) release();
        KastelfsSetTraceCallback(nullptr, 0);
        traced().clear();
    }
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;

    void configure() { VOLA_KastelfsSetConfiguration("ZRN", m_dir.path().c_str(), m_dir.path().c_str()); }
    void unconfigure() { VOLA_KastelfsSetConfiguration("", "", ""); }
    // A data file backup, as a conversion that did not finish leaves it.
    void leaveBackup() { std::ofstream(m_dir.path("KVLT_ZRN.DA_")) << "backup"; }

    // A block of the case's, released when the case ends unless the case
    // released it (released()).
    template <class Block>
    Block* kept(Block* block, void (*release)(Block*)) {
        m_blocks.emplace_back(block, [block, release] { release(block); });
        return block;
    }
    void released(const void* block) {
        std::erase_if(m_blocks, [block](const auto& kept) { return kept.first == block; });
    }
    // A block for a case's arguments, whose fields the cases set: one the
    // engine could not give (no memory) is asked for once more, as the
    // next ...APIGet starts afresh.
    template <class Block>
    Block* fresh(Block* (*get)(), void (*release)(Block*)) {
        Block* block = get();
        if (block == nullptr) block = get();
        if (block == nullptr) throw std::bad_alloc();
        return kept(block, release);
    }

    // A read of the stored record.
    VOLA_KastelfsGetRecordAPI* valid(std::type_identity<VOLA_KastelfsGetRecordAPI*>) {
        VOLA_KastelfsGetRecordAPI* block = fresh(VOLA_KastelfsGetRecordAPIGet, VOLA_KastelfsGetRecordAPIRelease);
        if (block != nullptr) {
            block->key = kStoredKey;
            block->internal->noRepeatForCorruptFile = 1;
        }
        return block;
    }
    // A write of three plaintext bytes (the buffer has room for one more).
    VOLA_KastelfsPutRecordAPI* valid(std::type_identity<VOLA_KastelfsPutRecordAPI*>) {
        VOLA_KastelfsPutRecordAPI* block = fresh(VOLA_KastelfsPutRecordAPIGet, VOLA_KastelfsPutRecordAPIRelease);
        if (block != nullptr) {
            block->key = kNewKey;
            block->isBinary = 1;
            block->storeAsPlaintext = 1;
            block->byteValue = m_bytes.data();
            block->byteValueLength = 3;
        }
        return block;
    }
    KastelfsRecordListAPI* valid(std::type_identity<KastelfsRecordListAPI*>) {
        return fresh(KastelfsRecordListAPIGet, KastelfsRecordListAPIRelease);
    }
    // A conversion to a new key.
    KastelfsConvertAPI* valid(std::type_identity<KastelfsConvertAPI*>) {
        KastelfsConvertAPI* block = fresh(KastelfsConvertAPIGet, KastelfsConvertAPIRelease);
        if (block != nullptr) block->newKey = m_newKey.data();
        return block;
    }

    // The source and target of the byte copies: four bytes and room for one
    // more in each.
    char* target() { return m_target.data(); }
    const char* source() const { return "ab\xC3\xA9"; }
    const std::string& path() const { return m_dir.path(); }

private:
    keldor::test::ScratchDirectory m_dir{"keldor-store-sweep-"};
    std::vector<std::pair<const void*, std::function<void()>>> m_blocks;
    std::array<unsigned char, 4> m_bytes{0x01, 0x02, 0x03, 0x04};
    std::array<unsigned char, 24> m_newKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    std::array<char, 5> m_target{'.', '.', '.', '.', '.'};
};

bool isDocumentedCode(kstl_kvlt_rc rc) {
    return rc >= KSTL_KVLT_RC_LOW_MEMORY && rc <= KSTL_KVLT_RC_CONCURRENT_UPDATE && rc != KSTL_KVLT_RC_KASTELFX_USAGE;
}

// The code a call left in its block: "" when it is a documented one and,
// for the valid call, `wanted`.
std::string judgeCode(const KstlProcessingInfo* info, const Variant& v, kstl_kvlt_rc wanted) {
    if (info == nullptr) return "the call left no processing info";
    if (!isDocumentedCode(info->rc)) return "undocumented code " + std::to_string(info->rc);
    if (v.isValidCall() && info->rc != wanted)
        return "the valid call gave " + returnCodeName(info->rc) + ": " + infoText(info);
    return "";
}

// The stored record reads back as written, with no error text: texts of
// an earlier call (or of a call refused for want of a block) are not this
// read's.
std::string storedRecordIntact() {
    const Outcome o = get(kStoredKey);
    if (o.rc != KSTL_KVLT_RC_OK || o.value != kStoredValue)
        return "the stored record reads back as " + returnCodeName(o.rc) + " \"" + o.value + "\"";
    if (!o.text.empty()) return "the read of the stored record carries the text \"" + o.text + "\"";
    return "";
}

// A block fresh from its ...APIGet is zeroed (a read's internal part starts
// with the default key source).
template <class Block>
std::string judgeFreshBlock(const Block* block) {
    if (block == nullptr) return "no call block";
    if (block->processingInfo != nullptr) return "a fresh block holds a processing info";
    if constexpr (std::is_same_v<Block, VOLA_KastelfsGetRecordAPI>) {
        if (block->key != nullptr || block->textValue != nullptr || block->byteValue != nullptr ||
            block->byteValueLength != 0 || block->internal == nullptr ||
            block->internal->noRepeatForCorruptFile != 0 || block->internal->environmentInfo != nullptr ||
            block->internal->keySource != KASTELFS_KEYSOURCE_DEFAULT)
            return "a fresh read block is not zeroed";
    }
    if constexpr (std::is_same_v<Block, VOLA_KastelfsPutRecordAPI>) {
        if (block->key != nullptr || block->textValue != nullptr || block->byteValue != nullptr ||
            block->byteValueLength != 0 || block->internal == nullptr)
            return "a fresh write block is not zeroed";
    }
    return "";
}

// Makes the call on the block and judges its code: a documented one, the
// valid call's success, an unconfigured store's refusal; without a block,
// the store is left as it was. Then `more` judges the outcome, unless the
// store was not configured.
template <class Block, class More>
std::string judgeCall(void (*call)(Block*), Block* block, const Variant& v, More more) {
    call(block);
    if (block == nullptr) return storedRecordIntact();
    if (std::string fault = judgeCode(block->processingInfo, v, KSTL_KVLT_RC_OK); !fault.empty()) return fault;
    if (v.state != "unconfigured") return more(block->processingInfo->rc);
    if (block->processingInfo->rc == KSTL_KVLT_RC_ENVIRONMENT) return "";
    return "an unconfigured store gave " + returnCodeName(block->processingInfo->rc);
}

// A read: the value of the stored record, or a documented failure.
std::string judgeRead(VOLA_KastelfsGetRecordAPI* block, const Variant& v) {
    return judgeCall(VOLA_KastelfsGetRecord, block, v, [block](kstl_kvlt_rc rc) -> std::string {
        if (rc != KSTL_KVLT_RC_OK) return "";
        if (block->isBinary || block->textValue == nullptr || std::string(block->textValue) != kStoredValue)
            return "the read gave a value other than the stored one";
        return "";
    });
}

// A record as a read gave it: its code and value.
std::string describe(const Outcome& record) {
    return returnCodeName(record.rc) + " \"" + record.value + "\"";
}

// The record reads back as the block's value (its length may be any
// count a case set: the bytes are compared only up to what was read).
bool readsAsWritten(const Outcome& back, const VOLA_KastelfsPutRecordAPI& block) {
    if (back.rc != KSTL_KVLT_RC_OK || back.binary != (block.isBinary != 0)) return false;
    if (!block.isBinary) return back.value == block.textValue;
    return back.value.size() == block.byteValueLength &&
           std::memcmp(back.value.data(), block.byteValue, back.value.size()) == 0;
}

// A write of the block that answered rc, judged by the record before and
// after it: what it wrote reads back, a removal leaves no record, a refused
// call leaves the record as it was (the block's earlier call may have
// written it). A call the engine ended as low memory may have done its work
// before its processing info found no memory, which the engine then answers
// with -9 all the same: its record is as it was or as the call made it.
std::string writeVerdict(const VOLA_KastelfsPutRecordAPI& block, kstl_kvlt_rc rc, const Outcome& before,
                         const Outcome& back) {
    if (back.rc == KSTL_KVLT_RC_LOW_MEMORY) return "the record's read gave " + describe(back);
    const bool removal = block.isBinary ? block.byteValue == nullptr : block.textValue == nullptr;
    const auto done = [&] { return removal ? back.rc == KSTL_KVLT_RC_RECORD_NOT_FOUND : readsAsWritten(back, block); };
    if (rc == KSTL_KVLT_RC_OK)
        return done() ? ""
                      : (removal ? "the removed record reads back as " : "the written record reads back as ") +
                            describe(back);
    const bool asBefore = back.rc == before.rc && back.value == before.value && back.binary == before.binary;
    if (asBefore || (rc == KSTL_KVLT_RC_LOW_MEMORY && done())) return "";
    return "a refused write or removal changed the record from " + describe(before) + " to " + describe(back);
}

std::string judgeWrite(VOLA_KastelfsPutRecordAPI* block, const Variant& v) {
    const Outcome before = get(kNewKey);
    if (before.rc == KSTL_KVLT_RC_LOW_MEMORY) throw std::bad_alloc();
    return judgeCall(VOLA_KastelfsPutRecord, block, v, [block, &before](kstl_kvlt_rc rc) {
        return writeVerdict(*block, rc, before, get(kNewKey));
    });
}

std::string judgeList(KastelfsRecordListAPI* block, const Variant& v) {
    return judgeCall(KastelfsListRecords, block, v, [block](kstl_kvlt_rc rc) -> std::string {
        if (rc != KSTL_KVLT_RC_OK) return "";
        if (block->activeRecords != 1 || block->lines == nullptr || std::string(block->lines[0].key) != kStoredKey ||
            block->lines[0].status != KSTL_KVLT_RECORD_STATUS_OK_TEXT_ENCRYPTED)
            return "the listing does not show the stored record";
        return "";
    });
}

// A conversion, whatever its code, keeps the stored record readable.
std::string judgeConversion(KastelfsConvertAPI* block, const Variant& v) {
    return judgeCall(KastelfsConvert, block, v, [](kstl_kvlt_rc) { return storedRecordIntact(); });
}

// The three states a call block's call meets besides the valid one: the
// store not configured, a backup file left by a conversion that did not
// finish (which writes and conversions look for), and the block used by an
// earlier call.
template <class E, class Call>
E& withStates(E& row, Call call, bool checksBackups) {
    row.state("unconfigured", [](StoreFixture& f, auto&) { f.unconfigure(); });
    if (checksBackups) row.state("backup left", [](StoreFixture& f, auto&) { f.leaveBackup(); });
    row.state("reused", [call](StoreFixture&, auto& args) { call(std::get<0>(args)); });
    return row;
}

// A block ...APIGet gave, zeroed, released by its ...APIRelease.
template <class Block>
std::string judgeBlockGet(Block* (*get)(), void (*release)(Block*)) {
    Block* block = get();
    const std::string fault = judgeFreshBlock(block);
    release(block);
    return fault;
}

// The release of a block fresh from its ...APIGet, of one a call filled,
// and of null (which the releases accept).
template <class Block>
auto releaseRow(const char* name, Block* (*get)(), void (*call)(Block*), void (*release)(Block*)) {
    return entry<StoreFixture>(name, release,
                               [release](StoreFixture& f, std::tuple<Block*>& args, const Variant&) {
                                   release(std::get<0>(args));
                                   f.released(std::get<0>(args));
                                   return std::string();
                               })
        .valid([get, release](StoreFixture& f) { return std::tuple<Block*>{f.fresh(get, release)}; })
        .state("after its call", [call](StoreFixture&, std::tuple<Block*>& args) { call(std::get<0>(args)); });
}

// The byte copy: n bytes, every byte of 0x80 or above as "#"; nothing for a
// null buffer or a count below one.
template <void (*copy)(char*, const char*, int)>
auto byteCopyRow(const char* name) {
    return entry<StoreFixture>(
               name, copy,
               [](StoreFixture&, std::tuple<char*, const char*, int>& args, const Variant& v) -> std::string {
                   auto& [target, source, n] = args;
                   const std::string before = target != nullptr ? std::string(target, 5) : "";
                   copy(target, source, n);
                   if (target == nullptr) return "";
                   std::string expected = before;
                   if (source != nullptr)
                       for (int i = 0; i < n; ++i)
                           expected[i] = static_cast<unsigned char>(source[i]) >= 0x80 ? '#' : source[i];
                   const std::string after(target, 5);
                   if (v.isValidCall() && after != "ab##.") return "the copy gave \"" + after + "\"";
                   return after == expected ? "" : "the copy gave \"" + after + "\", not \"" + expected + "\"";
               })
        .valid([](StoreFixture& f) { return std::tuple<char*, const char*, int>{f.target(), f.source(), 4}; })
        .bounds("#2", "the caller's buffers hold n bytes: the routine copies n bytes");
}

template <class Block>
using Call = std::tuple<Block*>;

Rows storeRows() {
    using GetBlock = VOLA_KastelfsGetRecordAPI;
    using PutBlock = VOLA_KastelfsPutRecordAPI;
    Rows rows;

    auto read = entry<StoreFixture>("VOLA_KastelfsGetRecord", VOLA_KastelfsGetRecord,
                                    [](StoreFixture&, Call<GetBlock>& a, const Variant& v) {
                                        return judgeRead(std::get<0>(a), v);
                                    });
    rows.push_back(withStates(read, VOLA_KastelfsGetRecord, false)
                       .field<0>("key", &GetBlock::key)
                       .knob<unsigned char>("#0.internal.noRepeat", [](Call<GetBlock>& a) -> unsigned char& {
                           return std::get<0>(a)->internal->noRepeatForCorruptFile;
                       }));

    auto write = entry<StoreFixture>("VOLA_KastelfsPutRecord", VOLA_KastelfsPutRecord,
                                     [](StoreFixture&, Call<PutBlock>& a, const Variant& v) {
                                         return judgeWrite(std::get<0>(a), v);
                                     });
    rows.push_back(withStates(write, VOLA_KastelfsPutRecord, true)
                       .state("text value",
                              [](StoreFixture&, Call<PutBlock>& a) {
                                  PutBlock* block = std::get<0>(a);
                                  block->isBinary = 0;
                                  block->byteValue = nullptr;
                                  block->byteValueLength = 0;
                                  block->textValue = "text value";
                              })
                       .field<0>("key", &PutBlock::key)
                       .field<0>("storeAsPlaintext", &PutBlock::storeAsPlaintext)
                       .field<0>("isBinary", &PutBlock::isBinary)
                       .field<0>("byteValue", &PutBlock::byteValue)
                       .field<0>("byteValueLength", &PutBlock::byteValueLength));

    auto list = entry<StoreFixture>("KastelfsListRecords", KastelfsListRecords,
                                    [](StoreFixture&, Call<KastelfsRecordListAPI>& a, const Variant& v) {
                                        return judgeList(std::get<0>(a), v);
                                    });
    rows.push_back(withStates(list, KastelfsListRecords, false));

    auto conversion = entry<StoreFixture>("KastelfsConvert", KastelfsConvert,
                                          [](StoreFixture&, Call<KastelfsConvertAPI>& a, const Variant& v) {
                                              return judgeConversion(std::get<0>(a), v);
                                          });
    rows.push_back(withStates(conversion, KastelfsConvert, true)
                       .field<0>("newKey", &KastelfsConvertAPI::newKey)
                       .field<0>("oldKey", &KastelfsConvertAPI::oldKey));

    const auto blockGet = [](auto get, auto release) {
        return [get, release](StoreFixture&, std::tuple<>&, const Variant&) { return judgeBlockGet(get, release); };
    };
    rows.push_back(entry<StoreFixture>("VOLA_KastelfsGetRecordAPIGet", VOLA_KastelfsGetRecordAPIGet,
                                       blockGet(VOLA_KastelfsGetRecordAPIGet, VOLA_KastelfsGetRecordAPIRelease)));
    rows.push_back(entry<StoreFixture>("VOLA_KastelfsPutRecordAPIGet", VOLA_KastelfsPutRecordAPIGet,
                                       blockGet(VOLA_KastelfsPutRecordAPIGet, VOLA_KastelfsPutRecordAPIRelease)));
    rows.push_back(entry<StoreFixture>("KastelfsRecordListAPIGet", KastelfsRecordListAPIGet,
                                       blockGet(KastelfsRecordListAPIGet, KastelfsRecordListAPIRelease)));
    rows.push_back(entry<StoreFixture>("KastelfsConvertAPIGet", KastelfsConvertAPIGet,
                                       blockGet(KastelfsConvertAPIGet, KastelfsConvertAPIRelease)));
    // No call of the interface takes or releases the remove-lock block, so
    // the sweep gives it back to the engine's allocator itself.
    rows.push_back(entry<StoreFixture>("KastelfsRemoveLockAPIGet", KastelfsRemoveLockAPIGet,
                                       [](StoreFixture&, std::tuple<>&, const Variant&) {
                                           KastelfsRemoveLockAPI* block = KastelfsRemoveLockAPIGet();
                                           const std::string fault = block == nullptr ? "no call block"
                                                                     : block->processingInfo != nullptr
                                                                         ? "a fresh block holds a processing info"
                                                                         : "";
                                           if (block != nullptr) kastelfs_free(block, "sweep", __LINE__);
                                           return fault;
                                       }));

    rows.push_back(releaseRow("VOLA_KastelfsGetRecordAPIRelease", VOLA_KastelfsGetRecordAPIGet, VOLA_KastelfsGetRecord,
                              VOLA_KastelfsGetRecordAPIRelease));
    rows.push_back(releaseRow("VOLA_KastelfsPutRecordAPIRelease", VOLA_KastelfsPutRecordAPIGet, VOLA_KastelfsPutRecord,
                              VOLA_KastelfsPutRecordAPIRelease));
    rows.push_back(releaseRow("KastelfsRecordListAPIRelease", KastelfsRecordListAPIGet, KastelfsListRecords,
                              KastelfsRecordListAPIRelease));
    rows.push_back(releaseRow("KastelfsConvertAPIRelease", KastelfsConvertAPIGet, KastelfsConvert,
                              KastelfsConvertAPIRelease));

    // A name or path not given is an empty one: the store is not configured.
    using Names = std::tuple<const char*, const char*, const char*>;
    rows.push_back(entry<StoreFixture>("VOLA_KastelfsSetConfiguration", VOLA_KastelfsSetConfiguration,
                                       [](StoreFixture& f, Names& a, const Variant& v) -> std::string {
                                           std::apply(VOLA_KastelfsSetConfiguration, a);
                                           const Outcome o = get(kStoredKey);
                                           const kstl_kvlt_rc wanted = v.isValidCall() ? KSTL_KVLT_RC_OK
                                                                                       : KSTL_KVLT_RC_ENVIRONMENT;
                                           f.configure();
                                           return o.rc == wanted ? "" : "a read then gave " + returnCodeName(o.rc);
                                       })
                       .valid([](StoreFixture& f) { return Names{"ZRN", f.path().c_str(), f.path().c_str()}; }));

    // Texts up to the level reach the callback; a null callback removes it.
    using Trace = std::tuple<KastelfsTraceCallback, unsigned>;
    rows.push_back(entry<StoreFixture>("KastelfsSetTraceCallback", KastelfsSetTraceCallback,
                                       [](StoreFixture&, Trace& a, const Variant& v) -> std::string {
                                           const auto& [callback, level] = a;
                                           KastelfsSetTraceCallback(callback, level);
                                           // A read that found no memory drops its texts.
                                           const Outcome read = get("SWEEP/ABSENT");
                                           if (callback == nullptr) return traced().empty() ? "" : "a removed callback was called";
                                           if (v.isValidCall() && traced().empty())
                                               return "the callback saw no text; the read answered " +
                                                      returnCodeName(read.rc);
                                           for (const auto& [textLevel, text] : traced())
                                               if (textLevel > level) return "a text of level " + std::to_string(textLevel) + " reached it";
                                           return "";
                                       })
                       .valid([](StoreFixture&) { return Trace{recordTrace, 3u}; }));

    rows.push_back(byteCopyRow<VOLA_UcnToA7n>("VOLA_UcnToA7n"));
    rows.push_back(byteCopyRow<VOLA_A7nToUcn>("VOLA_A7nToUcn"));

    rows.push_back(entry<StoreFixture>("VOLA_qevgparam", VOLA_qevgparam,
                                       [](StoreFixture&, std::tuple<const char*>& a, const Variant&) -> std::string {
                                           return VOLA_qevgparam(std::get<0>(a)) == nullptr ? "" : "a parameter was found";
                                       })
                       .valid([](StoreFixture&) { return std::tuple<const char*>{"SWEEP/PARAMETER"}; }));
    // The flag it sets is read by nothing: the store keeps working.
    rows.push_back(entry<StoreFixture>("kastelfs_disableEnvironmentEvaluation", kastelfs_disableEnvironmentEvaluation,
                                       [](StoreFixture&, std::tuple<>&, const Variant&) {
                                           kastelfs_disableEnvironmentEvaluation();
                                           return storedRecordIntact();
                                       }));
    rows.push_back(entry<StoreFixture>("getKastelfsVersion", getKastelfsVersion,
                                       [](StoreFixture&, std::tuple<>&, const Variant&) -> std::string {
                                           const char* version = getKastelfsVersion();
                                           return version != nullptr && *version != '\0' ? "" : "no version text";
                                       }));
    return rows;
}

TEST(StoreCallSweep, EveryCallEndsInADocumentedCodeOrTheRightValue) {
    // The cases that found a fault run in every run.
    const std::set<std::string> fixed = {
        "VOLA_UcnToA7n/3 #0=null",           "VOLA_UcnToA7n/3 #1=null",    "VOLA_A7nToUcn/3 #0=null",
        "VOLA_A7nToUcn/3 #1=null",           "VOLA_KastelfsGetRecord/1 [reused]", "KastelfsListRecords/1 [reused]",
        "VOLA_KastelfsPutRecord/1 [reused]", "KastelfsConvert/1 [reused]"};
    keldor::test::sweep::run("store_call_sweep", storeRows(), {200, fixed, true});
}

// A write on a block whose earlier call wrote the record, and one that
// finds a conversion's backup to settle, with each allocation of the engine
// failing in turn: the engine ends it as low memory, and its record is as
// it was or as written.
TEST(StoreCallSweep, AWriteEndedAsLowMemoryLeavesTheRecordAsItWasOrAsWritten) {
    for (const bool reused : {true, false}) {
        long failingAfter = 0;
        for (kstl_kvlt_rc rc = KSTL_KVLT_RC_LOW_MEMORY; rc == KSTL_KVLT_RC_LOW_MEMORY && failingAfter < 1000;
             ++failingAfter) {
            SCOPED_TRACE(std::string(reused ? "reused" : "backup left") + ", failing after " +
                         std::to_string(failingAfter));
            StoreFixture f;
            VOLA_KastelfsPutRecordAPI* block = f.valid(std::type_identity<VOLA_KastelfsPutRecordAPI*>());
            if (reused) VOLA_KastelfsPutRecord(block);
            else f.leaveBackup();
            const Outcome before = get(kNewKey);
            kastelfs_failAllocationsAfter(failingAfter);
            VOLA_KastelfsPutRecord(block);
            kastelfs_failAllocationsAfter(-1);
            rc = block->processingInfo->rc;
            EXPECT_EQ("", writeVerdict(*block, rc, before, get(kNewKey))) << returnCodeName(rc);
        }
        EXPECT_LT(1, failingAfter) << "no allocation of the write failed";
    }
}

TEST(StoreCallSweep, EveryDeclaredCallHasARow) {
    keldor::test::sweep::expectRowForEveryDeclaration(storeRows(), KELDOR_DECLARED_ENTRIES);
}

}  // namespace
