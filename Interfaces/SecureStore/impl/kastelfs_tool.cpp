// A test driver of the secure store engine for the Python tests: one call
// per run on the store "ZRN" in a directory, its outcome printed as JSON.
//   kastelfs_tool <dir> put <key> <hex value> <p|e> <t|b>
//   kastelfs_tool <dir> remove <key>
//   kastelfs_tool <dir> get <key>
//   kastelfs_tool <dir> list
//   kastelfs_tool <dir> convert <hex new key | ->
#include <cstdio>
#include <cstring>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"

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

void printInfo(const KstlProcessingInfo* info, const std::string& rest) {
    std::printf("{\"rc\": %d, \"text\": %s%s}\n", info->rc, json(info->errorText).c_str(), rest.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    VOLA_KastelfsSetConfiguration("ZRN", argv[1], argv[1]);
    const std::string command = argv[2];
    if ((command == "put" && argc == 7) || (command == "remove" && argc == 4)) {
        const std::string value = command == "put" ? fromHex(argv[4]) : "";
        VOLA_KastelfsPutRecordAPI* api = VOLA_KastelfsPutRecordAPIGet();
        api->key = argv[3];
        if (command == "put") {
            api->storeAsPlaintext = std::strcmp(argv[5], "p") == 0;
            api->isBinary = std::strcmp(argv[6], "b") == 0;
            if (api->isBinary) {
                api->byteValue = reinterpret_cast<const unsigned char*>(value.data());
                api->byteValueLength = value.size();
            } else {
                api->textValue = value.c_str();
            }
        }
        VOLA_KastelfsPutRecord(api);
        printInfo(api->processingInfo, "");
        VOLA_KastelfsPutRecordAPIRelease(api);
    } else if (command == "get" && argc == 4) {
        VOLA_KastelfsGetRecordAPI* api = VOLA_KastelfsGetRecordAPIGet();
        api->key = argv[3];
        api->internal->noRepeatForCorruptFile = 1;
        VOLA_KastelfsGetRecord(api);
        std::string rest;
        if (api->processingInfo->rc == 0) {
            const std::string hex = api->isBinary
                                        ? toHex(api->byteValue, api->byteValueLength)
                                        : toHex(reinterpret_cast<unsigned char*>(api->textValue), std::strlen(api->textValue));
            rest = ", \"value\": \"" + hex + "\", \"plaintext\": " + std::to_string(api->isStoredAsPlaintext) +
                   ", \"binary\": " + std::to_string(api->isBinary) +
                   ", \"keySource\": " + std::to_string(api->internal->keySource);
        }
        printInfo(api->processingInfo, rest);
        VOLA_KastelfsGetRecordAPIRelease(api);
    } else if (command == "list" && argc == 3) {
        KastelfsRecordListAPI* api = KastelfsRecordListAPIGet();
        KastelfsListRecords(api);
        std::string rest = ", \"deleted\": " + std::to_string(api->deletedRecords) + ", \"lines\": [";
        for (std::uint64_t i = 0; i < api->activeRecords; ++i)
            rest += (i ? ", [" : "[") + json(api->lines[i].key) + ", " + std::to_string(api->lines[i].status) + ", " +
                    std::to_string(api->lines[i].lastUpdate) + "]";
        printInfo(api->processingInfo, rest + "]");
        KastelfsRecordListAPIRelease(api);
    } else if (command == "convert" && argc == 4) {
        const std::string key = std::strcmp(argv[3], "-") == 0 ? "" : fromHex(argv[3]);
        KastelfsConvertAPI* api = KastelfsConvertAPIGet();
        if (key.size() == 24) api->newKey = reinterpret_cast<const unsigned char*>(key.data());
        KastelfsConvert(api);
        printInfo(api->processingInfo, ", \"plaintext\": " + std::to_string(api->plaintextRecords) +
                                           ", \"readable\": " + std::to_string(api->readableEncryptedRecords) +
                                           ", \"unreadable\": " + std::to_string(api->unreadableEncryptedRecords));
        KastelfsConvertAPIRelease(api);
    } else {
        return 2;
    }
    return 0;
}
