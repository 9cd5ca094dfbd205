// Text operations on paths, and the text of open flags and access rights.
#include <cstring>

#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "ubx/ext/buffer_stream.hpp"

namespace FileAccess {

namespace {

using PathText = ubxc::buffer_stream<PATH_MAX_LENGTH>;

// The length of a NUL-terminated path (0 for null); false when it is longer
// than the path limit.
bool measure(const char* path, size_t& length) {
    length = path == nullptr ? 0 : ::strnlen(path, PATH_MAX_LENGTH + 1);
    return length <= PATH_MAX_LENGTH;
}

void writeText(ubxc::ostream& out, const char* text, size_t length) {
    if (text == nullptr) {
        out.setstate(ubxc::ios_base::badbit);
        return;
    }
    out.write(text, static_cast<ubxc::streamsize>(length));
}

// Joins two NUL-terminated parts, refusing one beyond the path limit.
void joinMeasured(const char* parent, const char* subPath, ubxc::ostream& out) {
    size_t parentLength = 0;
    size_t subPathLength = 0;
    if (!measure(parent, parentLength) || !measure(subPath, subPathLength)) {
        out.setstate(ubxc::ios_base::badbit);
        return;
    }
    joinPath(parent, parentLength, subPath, subPathLength, out);
}

// Joins into a path buffer first, so that the result may be one of the parts;
// assigns only a complete path.
template <class Join>
bool joinInto(ubxc::basic_string<char>& result, Join join) {
    PathText text(ubxc::ios_base::goodbit);
    join(text.getStream());
    if (!text.getStream().good()) return false;
    result.assign(text.c_str(), text.size());
    return true;
}

} // namespace

bool isAbsolute(const ubxc::basic_string<char>& path) { return isAbsolute(path.c_str(), path.size()); }
bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }
bool isAbsolute(const char* path, size_t length) { return length != 0 && path[0] == '/'; }
bool isRelative(const ubxc::basic_string<char>& path) { return !isAbsolute(path); }
bool isRelative(const char* path) { return !isAbsolute(path); }
bool hasPathSeparators(const char* path) { return path != nullptr && std::strchr(path, '/') != nullptr; }

bool equalPath(const ubxc::basic_string<char>& path1, const ubxc::basic_string<char>& path2) {
    size_t length1 = path1.size();
    size_t length2 = path2.size();
    if (length1 != 0 && path1.c_str()[length1 - 1] == '/') --length1;
    if (length2 != 0 && path2.c_str()[length2 - 1] == '/') --length2;
    return length1 == length2 && std::memcmp(path1.c_str(), path2.c_str(), length1) == 0;
}

void joinPath(const char* parent, size_t parentLength, const char* subPath, size_t subPathLength,
              ubxc::ostream& out) {
    if (parentLength == 0) {
        writeText(out, subPath, subPathLength);
        return;
    }
    if (subPathLength == 0) {
        writeText(out, parent, parentLength);
        return;
    }
    if (isAbsolute(subPath, subPathLength)) {
        Diagnose::AssertError e(__FILE__, __LINE__, FileAccess__ERR_FILE_GENERIC_ERROR(),
                                "isRelative(subPath, subPathLen)");
        e << "Invalid subpath";
        ubxc::tThrow(e);
    }
    out.write(parent, static_cast<ubxc::streamsize>(parentLength));
    if (parent[parentLength - 1] != '/') out << '/';
    out.write(subPath, static_cast<ubxc::streamsize>(subPathLength));
}

void joinPath(const ubxc::basic_string<char>& parent, const ubxc::basic_string<char>& subPath, ubxc::ostream& out) {
    joinMeasured(parent.c_str(), subPath.c_str(), out);
}
void joinPath(const ubxc::basic_string<char>& parent, const char* subPath, ubxc::ostream& out) {
    joinMeasured(parent.c_str(), subPath, out);
}
void joinPath(const char* parent, const ubxc::basic_string<char>& subPath, ubxc::ostream& out) {
    joinMeasured(parent, subPath.c_str(), out);
}
void joinPath(const char* parent, const char* subPath, ubxc::ostream& out) { joinMeasured(parent, subPath, out); }

bool joinPath(const char* parent, const char* subPath, size_t subPathLength, ubxc::basic_string<char>& result) {
    return joinInto(result, [&](ubxc::ostream& out) {
        size_t parentLength = 0;
        if (!measure(parent, parentLength) || subPathLength > PATH_MAX_LENGTH) {
            out.setstate(ubxc::ios_base::badbit);
            return;
        }
        joinPath(parent, parentLength, subPath, subPathLength, out);
    });
}
bool joinPath(const ubxc::basic_string<char>& parent, const ubxc::basic_string<char>& subPath,
              ubxc::basic_string<char>& result) {
    return joinInto(result, [&](ubxc::ostream& out) { joinMeasured(parent.c_str(), subPath.c_str(), out); });
}
bool joinPath(const ubxc::basic_string<char>& parent, const char* subPath, ubxc::basic_string<char>& result) {
    return joinInto(result, [&](ubxc::ostream& out) { joinMeasured(parent.c_str(), subPath, out); });
}
bool joinPath(const char* parent, const ubxc::basic_string<char>& subPath, ubxc::basic_string<char>& result) {
    return joinInto(result, [&](ubxc::ostream& out) { joinMeasured(parent, subPath.c_str(), out); });
}
bool joinPath(const char* parent, const char* subPath, ubxc::basic_string<char>& result) {
    return joinInto(result, [&](ubxc::ostream& out) { joinMeasured(parent, subPath, out); });
}

void splitPath(const char* fullPath, size_t length, ubxc::ostream& path, ubxc::ostream& name) {
    path.clear();
    name.clear();
    if (length > PATH_MAX_LENGTH) {
        path.setstate(ubxc::ios_base::badbit);
        name.setstate(ubxc::ios_base::badbit);
        return;
    }
    // Trailing slashes are ignored, except a lone one.
    while (length > 1 && fullPath[length - 1] == '/') --length;
    if (length == 0) return;
    if (length == 1 && fullPath[0] == '/') {
        path << '/';
        return;
    }
    const void* found = ::memrchr(fullPath, '/', length);
    if (found == nullptr) {
        name.write(fullPath, static_cast<ubxc::streamsize>(length));
        return;
    }
    const size_t slash = static_cast<size_t>(static_cast<const char*>(found) - fullPath);
    if (slash == 0) {
        path << '/';
    } else {
        path.write(fullPath, static_cast<ubxc::streamsize>(slash));
    }
    name.write(fullPath + slash + 1, static_cast<ubxc::streamsize>(length - slash - 1));
}

void splitPath(const char* fullPath, ubxc::ostream& path, ubxc::ostream& name) {
    size_t length = 0;
    measure(fullPath, length);
    splitPath(fullPath, length, path, name);
}

bool splitPath(const ubxc::basic_string<char>& fullPath, ubxc::basic_string<char>& path,
               ubxc::basic_string<char>& name) {
    PathText pathText(ubxc::ios_base::goodbit);
    PathText nameText(ubxc::ios_base::goodbit);
    splitPath(fullPath.c_str(), fullPath.size(), pathText.getStream(), nameText.getStream());
    if (!pathText.getStream().good() || !nameText.getStream().good()) return false;
    path.assign(pathText.c_str(), pathText.size());
    name.assign(nameText.c_str(), nameText.size());
    return true;
}

ubxc::ostream& operator<<(ubxc::ostream& os, Flags flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {{1, "DIRECT"}, {2, "MUST_EXIST"}, {8, "TRUNCATE"}, {16, "APPEND"}, {32, "MULTI_WRITERS"}};
    bool first = true;
    for (const auto& n : names) {
        if ((uint32_t(flags) & n.bit) == 0) continue;
        if (!first) os << '|';
        os << n.name;
        first = false;
    }
    if (first) os << "<none>";
    return os;
}

ubxc::ostream& operator<<(ubxc::ostream& os, AccessRights rights) {
    if (rights == INVALID_ACCESS_RIGHTS) return os << "<INVALID>";
    char text[10];
    static const char letters[] = "rwx";
    for (int i = 0; i < 9; ++i) text[i] = (int32_t(rights) & (0400 >> i)) != 0 ? letters[i % 3] : '-';
    text[9] = '\0';
    return os << text;
}

ubxc::exception& operator<<(ubxc::exception& e, Flags flags) {
    ubxc::buffer_stream<256> text(ubxc::ios_base::goodbit);
    text.getStream() << flags;
    return e << ubxc::msgarg_text("flags", text.c_str());
}

ubxc::exception& operator<<(ubxc::exception& e, AccessRights rights) {
    ubxc::buffer_stream<16> text(ubxc::ios_base::goodbit);
    text.getStream() << rights;
    return e << ubxc::msgarg_text("accessrights", text.c_str());
}

} // namespace FileAccess
