// A test driver of the secure store engine for the Python tests: calls on
// the store "ZRN" in a directory, one JSON line of outcome per call.
//   kastelfs_tool [--preset-clock] <dir> <call> [+ <call>]...
// where a call is one of
//   put <key> <hex value> <p|e> <t|b>
//   remove <key>
//   get <key>
//   list
//   convert <hex new key | ->
// --preset-clock gives the fine clock a preset calibration, so that the
// first encrypted value does not wait for the clock's calibration.
// The calls run between two marker calls, access() of the paths
// "kastelfs_tool: store calls begin" and "kastelfs_tool: store calls end",
// by which a system call trace tells the store's calls from the program's
// start and end; the outcome is printed after the second marker.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "crt/krn/perf/pfclock.h"

namespace {

std::string fromHex(const char* hex) {
    std::string out;
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        out += static_cast<char>(std::strtoul(pair, nullptr, 16));
    }
    return out;
}

std::string toHex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The text as a JSON string (the engine's texts are ASCII).
std::string json(const char* text) {
    std::string out = "\"";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        if (static_cast<unsigned char>(*p) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(*p));
            out += escaped;
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

std::string outcome(const KstlProcessingInfo* info, const std::string& rest) {
    return "{\"rc\": " + std::to_string(info->rc) + ", \"text\": " + json(info->errorText) + rest + "}\n";
}

std::string put(const std::vector<const char*>& call) {
    const bool isPut = std::strcmp(call[0], "put") == 0;
    const std::string value = isPut ? fromHex(call[2]) : "";
    VOLA_KastelfsPutRecordAPI* api = VOLA_KastelfsPutRecordAPIGet();
    api->key = call[1];
    if (isPut) {
        api->storeAsPlaintext = std::strcmp(call[3], "p") == 0;
        api->isBinary = std::strcmp(call[4], "b") == 0;
        if (api->isBinary) {
            api->byteValue = reinterpret_cast<const unsigned char*>(value.data());
            api->byteValueLength = value.size();
        } else {
            api->textValue = value.c_str();
        }
    }
    VOLA_KastelfsPutRecord(api);
    const std::string out = outcome(api->processingInfo, "");
    VOLA_KastelfsPutRecordAPIRelease(api);
    return out;
}

std::string get(const std::vector<const char*>& call) {
    VOLA_KastelfsGetRecordAPI* api = VOLA_KastelfsGetRecordAPIGet();
    api->key = call[1];
    api->internal->noRepeatForCorruptFile = 1;
    VOLA_KastelfsGetRecord(api);
    std::string rest;
    if (api->processingInfo->rc == 0) {
        const std::string hex =
            api->isBinary ? toHex(api->byteValue, api->byteValueLength)
                          : toHex(reinterpret_cast<unsigned char*>(api->textValue), std::strlen(api->textValue));
        rest = ", \"value\": \"" + hex + "\", \"plaintext\": " + std::to_string(api->isStoredAsPlaintext) +
               ", \"binary\": " + std::to_string(api->isBinary) +
               ", \"keySource\": " + std::to_string(api->internal->keySource);
    }
    const std::string out = outcome(api->processingInfo, rest);
    VOLA_KastelfsGetRecordAPIRelease(api);
    return out;
}

std::string list(const std::vector<const char*>&) {
    KastelfsRecordListAPI* api = KastelfsRecordListAPIGet();
    KastelfsListRecords(api);
    std::string rest = ", \"deleted\": " + std::to_string(api->deletedRecords) + ", \"lines\": [";
    for (std::uint64_t i = 0; i < api->activeRecords; ++i)
        rest += (i ? ", [" : "[") + json(api->lines[i].key) + ", " + std::to_string(api->lines[i].status) + ", " +
                std::to_string(api->lines[i].lastUpdate) + "]";
    const std::string out = outcome(api->processingInfo, rest + "]");
    KastelfsRecordListAPIRelease(api);
    return out;
}

std::string convert(const std::vector<const char*>& call) {
    const std::string key = std::strcmp(call[1], "-") == 0 ? "" : fromHex(call[1]);
    KastelfsConvertAPI* api = KastelfsConvertAPIGet();
    if (key.size() == 24) api->newKey = reinterpret_cast<const unsigned char*>(key.data());
    KastelfsConvert(api);
    const std::string out = outcome(api->processingInfo, ", \"plaintext\": " + std::to_string(api->plaintextRecords) +
                                                             ", \"readable\": " +
                                                             std::to_string(api->readableEncryptedRecords) +
                                                             ", \"unreadable\": " +
                                                             std::to_string(api->unreadableEncryptedRecords));
    KastelfsConvertAPIRelease(api);
    return out;
}

struct Command {
    const char* name;
    std::size_t arguments;
    std::string (*run)(const std::vector<const char*>&);
};

const Command kCommands[] = {
    {"put", 4, put}, {"remove", 1, put}, {"get", 1, get}, {"list", 0, list}, {"convert", 1, convert},
};

const Command* commandOf(const std::vector<const char*>& call) {
    for (const Command& c : kCommands)
        if (std::strcmp(call[0], c.name) == 0 && call.size() == c.arguments + 1) return &c;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    int at = 1;
    const bool presetClock = at < argc && std::strcmp(argv[at], "--preset-clock") == 0;
    if (presetClock) ++at;
    if (argc - at < 2) return 2;
    const char* directory = argv[at++];
    std::vector<std::vector<const char*>> calls(1);
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "+") == 0) calls.emplace_back();
        else calls.back().push_back(argv[at]);
    }
    for (const auto& call : calls)
        if (call.empty() || commandOf(call) == nullptr) return 2;
    if (presetClock) pfset_adjust(10, 0);
    VOLA_KastelfsSetConfiguration("ZRN", directory, directory);
    std::string out;
    (void)::access("kastelfs_tool: store calls begin", F_OK);
    for (const auto& call : calls) out += commandOf(call)->run(call);
    (void)::access("kastelfs_tool: store calls end", F_OK);
    std::fputs(out.c_str(), stdout);
    return 0;
}
