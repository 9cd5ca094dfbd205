// A logon data lookup, the four record reads of one store key, in stores
// of 10, 1,000 and 10,000 records with the looked-up records at the end
// (every read scans the data file from its start). Goal: under 5 ms for
// 1,000 records.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"

namespace {

// Each run writes its own store file, points the engine at that directory and then times groups of
// four reads through the engine's get-record call. makeStore and the timed loop share this array,
// so the keys written last are exactly the keys asked for. The configuration call belongs between
// building the file and the first read, and the directory is removed once timing has ended.
const char* const kRecords[] = {"ZRN/BENCH/DB_CON_ENV", "ZRN/BENCH/DB_DATABASE_NAME", "ZRN/BENCH/DB_USER",
                                "ZRN/BENCH/DB_PASSWORD"};

// Appends one record built by the engine's own record builder.
void append(std::FILE* file, const std::string& key, const std::string& value, bool plaintext) {
    // Held from the key field to the final write. The mutex is recursive, so an engine function
    // that locks it again on this thread does not deadlock.
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    unsigned char field[KASTELFS_KEY_FIELD_SIZE];
    kastelfs_makeKeyField(key.c_str(), field);
    kastelfsValuePayload v{};
    v.isPlaintext = plaintext;
    v.text = const_cast<char*>(value.c_str());
    const unsigned char storeKey[KASTELFS_STORE_KEY_SIZE] = {};
    unsigned char* payload = nullptr;
    std::uint64_t payloadLength = 0;
    kastelfs_getPayloadRecordDataFromApplicationData(v, storeKey, &payload, &payloadLength);
    unsigned char* record = nullptr;
    std::uint64_t length = 0;
    // The plaintext flag passed here must match v.isPlaintext above. The payload has to live until
    // the record is built, and both buffers are this function's to free.
    kastelfs_buildRecord(field, nullptr, plaintext, false, payload, payloadLength, &record, &length);
    std::fwrite(record, 1, length, file);
    std::free(payload);
    std::free(record);
}

std::string makeStore(long records) {
    char pattern[] = "/tmp/keldor-store-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::FILE* file = std::fopen((dir + "/KVLT_ZRN.DAT").c_str(), "wb");
    // With 1,000 records this writes 996 fillers, numbered 0 to 995 and alternating between
    // plaintext and not; the four keys complete the count.
    for (long i = 0; i < records - 4; ++i)
        append(file, "ZRN/OTHER" + std::to_string(i) + "/DB_USER", "user" + std::to_string(i), i % 2 == 0);
    for (const char* key : kRecords) append(file, key, std::string("value of ") + key, false);
    // Closing flushes the stdio buffer; without it the tail of the file, where the looked-up
    // records are, could be missing when the engine reads.
    std::fclose(file);
    return dir;
}

void BM_LookupFourReads(benchmark::State& state) {
    const std::string dir = makeStore(state.range(0));
    VOLA_KastelfsSetConfiguration("ZRN", dir.c_str(), dir.c_str());
    for (auto _ : state) {
        for (const char* key : kRecords) {
            VOLA_KastelfsGetRecordAPI* api = VOLA_KastelfsGetRecordAPIGet();
            api->key = key;
            // The request is created and released inside the timed loop, so its handling counts as
            // part of a lookup. The return code has to be read before the release.
            VOLA_KastelfsGetRecord(api);
            if (api->processingInfo->rc != 0) state.SkipWithError("record not read");
            VOLA_KastelfsGetRecordAPIRelease(api);
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LookupFourReads)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
