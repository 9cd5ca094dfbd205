// The client id, the library file's path from the process map, and the
// virtual host name read from the installation file beside the library.
#include "Interfaces/KELDOR/impl/clientruntime/ClientIdentity.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Encoding/stringconversion.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"

namespace KELDOR {

namespace {

// Supplies the runtime with the client id and the virtual host name. The id joins the process id
// and the host name converted to CESU-8. For the virtual host, the address of a function in this
// library is looked up in the process map to find the library's path, the installation file's name
// is derived from that path, and its host line is read. A file that cannot be opened yields an
// empty path or leaves the name as it was, without an error.
constexpr char HostnameKey[] = "Hostname=";
constexpr size_t HostnameKeyLength = sizeof(HostnameKey) - 1;
constexpr char InstallationFile[] = "install/installation.ini";

// A C stream and a line buffer of the C library that go when the scope
// ends, also when a shortage ends it with an exception.
struct ClosedFile {
    FILE* file;
    ~ClosedFile() {
        if (file != nullptr) std::fclose(file);
    }
};
struct FreedLine {
    char* line = nullptr;
    ~FreedLine() { std::free(line); }
};

// The host name converted to CESU-8 into a buffer of allocator, or null.
char* toCesu8(const char* hostname, size_t length, KELDOR_StringEncodingType::Encoding encoding,
              ubxc::allocator& allocator, uint64_t& written) {
    // The cast relies on both enumerations giving an encoding the same number.
    const auto source = static_cast<support::UC::char_encoding>(encoding);
    uint64_t needed = 0;
    try {
        needed = support::UC::cesu8ByteLength(source, hostname, length);
    } catch (const support::UC::invalid_character_encoding&) {
        return nullptr;
    }
    // Sized by the measuring pass above, so even an empty host name gets a buffer and null can
    // only mean failure. The caller returns the buffer to the same allocator.
    char* buffer = static_cast<char*>(allocator.allocate(needed + 1));
    const auto rc = support::UC::convertString(support::UC::CHAR_ENCODING_CESU8, buffer, needed + 1, &written,
                                               false, source, hostname, length, nullptr);
    if (rc != support::UC::ConversionResult::Success) {
        allocator.deallocate(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace

void moduleAnchor() {}

void formatClientId(long pid, const char* hostname, size_t hostnameLength,
                    KELDOR_StringEncodingType::Encoding hostnameEncoding, ubxc::string& clientid,
                    ubxc::allocator& allocator) {
    // The id is built aside and assigned last, so a shortage on the way leaves clientid untouched.
    ubxc::ostringstream stream(allocator);
    stream << pid << "@";
    uint64_t written = 0;
    char* converted = toCesu8(hostname, hostnameLength, hostnameEncoding, allocator, written);
    if (converted != nullptr) {
        stream.write(converted, static_cast<long>(written));
        allocator.deallocate(converted);
    } else {
        stream << "invalid hostname";
    }
    // A stream that found no memory holds a shortened id, which the logon
    // must not send.
    if (!stream.good()) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "client id", false));
    clientid = stream.c_str();
}

ubxc::string moduleFileNameFromMaps(FILE* maps, uintptr_t address, ubxc::allocator& allocator) {
    ubxc::string result(allocator);
    FreedLine buffer;
    // A reference, because getline may move the buffer when it grows it; FreedLine then frees the
    // current block.
    char*& line = buffer.line;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, maps)) > 0) {
        const char* path = std::strchr(line, '/');
        const char* dash = std::strchr(line, '-');
        const char* blank = std::strchr(line, ' ');
        // Anonymous mappings have no slash and are skipped.
        if (path == nullptr || dash == nullptr || blank == nullptr) continue;
        // strtoull stops at the first character that is no hex digit: "7f00-7fff r-xp" gives
        // 0x7f00 here and 0x7fff from behind the dash.
        const uintptr_t start = std::strtoull(line, nullptr, 16);
        const uintptr_t end = std::strtoull(dash + 1, nullptr, 16);
        if (start <= address && end >= address) {
            // The path ends before the line's newline.
            size_t pathLength = static_cast<size_t>(line + length - path);
            if (pathLength > 0 && path[pathLength - 1] == '\n') --pathLength;
            result.assign(path, pathLength);
            break;
        }
    }
    return result;
}

ubxc::string installationFileName(const ubxc::string& moduleFileName, ubxc::allocator& allocator) {
    ubxc::string result(allocator);
    if (moduleFileName.size() < 2) return result;
    const size_t slash = moduleFileName.rfind('/');
    if (slash == ubxc::string::npos || slash < 1) return result;
    // Keeps the slash: in "/usr/lib/libkeldor.so" it is at 8, so the 9 characters "/usr/lib/"
    // stay.
    result.assign(moduleFileName.c_str(), slash + 1);
    result += InstallationFile;
    return result;
}

void readHostname(FILE* f, ubxc::string& hostname) {
    char buffer[1024];
    // A chunk that continues a line longer than the buffer is no line start.
    bool atLineStart = true;
    // fgets delivers at most 1023 characters at a time, so a longer line arrives in several chunks
    // and only its last one ends in a newline.
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        const size_t length = std::strlen(buffer);
        const bool complete = length > 0 && buffer[length - 1] == '\n';
        if (atLineStart && std::strncmp(buffer, HostnameKey, HostnameKeyLength) == 0) {
            // "Hostname=vhost1" with its newline has length 16; less 1 for the newline and 9 for
            // the key, 6 characters remain. Blanks and a carriage return are kept.
            if (complete) hostname.assign(buffer + HostnameKeyLength, length - 1 - HostnameKeyLength);
            // The first key line decides, even when it was incomplete; later ones are not looked
            // at.
            return;
        }
        atLineStart = complete;
    }
}

void readVirtualHost(const ubxc::string& moduleFileName, ubxc::string& hostname) {
    const ubxc::string fileName = installationFileName(moduleFileName, moduleFileName.get_allocator());
    if (fileName.empty()) return;
    ClosedFile f{std::fopen(fileName.c_str(), "r")};
    if (f.file == nullptr) return;
    readHostname(f.file, hostname);
}

// ------------------------------------------------ the runtime's services

void ClientRuntime::getClientId(const char* hostname, size_t hostnameLength,
                                KELDOR_StringEncodingType::Encoding hostnameEncoding, ubxc::string& clientid) {
    formatClientId(static_cast<long>(::getpid()), hostname, hostnameLength, hostnameEncoding, clientid,
                   global_allocator());
}

ubxc::string ClientRuntime::getModuleFileName() const {
    ubxc::allocator& allocator = const_cast<ClientRuntime*>(this)->global_allocator();
    ClosedFile maps{std::fopen("/proc/self/maps", "r")};
    if (maps.file == nullptr) return ubxc::string(allocator);
    // The anchor must be linked into the same file as this code, since its address selects the
    // mapping. In a program that links the layer statically, the result is the program's own path.
    return moduleFileNameFromMaps(maps.file, reinterpret_cast<uintptr_t>(&moduleAnchor), allocator);
}

// Runs in the constructor before the runtime's lock is created and its instance pointer is set, so
// nothing called from here may use either.
void ClientRuntime::initVirtualHost() { readVirtualHost(getModuleFileName(), m_virtualhost); }

} // namespace KELDOR
