// The blocks of a swept call: see Scene.hpp.
#include "tests/exports/Scene.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keldor::exports {

// Frees the C heap blocks still listed in m_heap and closes the files. A block handed over has
// left that list, so it is not freed a second time here. The blocks in m_blocks go with their
// unique_ptrs.
Scene::~Scene() {
    for (void* block : m_heap) std::free(block);
    for (FILE* f : m_files) std::fclose(f);
}

// Gives null when no temporary file can be made. The null is not recorded, because the destructor
// passes each entry to fclose.
FILE* Scene::file() {
    FILE* f = std::tmpfile();
    if (f != nullptr) m_files.push_back(f);
    return f;
}

// Takes the length from the current position, so the file must stand at the end of what was
// written. A failed ftell gives -1 and therefore an empty text.
std::string Scene::written(FILE* file) {
    std::fflush(file);
    const long end = std::ftell(file);
    std::string bytes(end > 0 ? static_cast<std::size_t>(end) : 0, '\0');
    std::rewind(file);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    // Returns to the end, so that later writes append and a second call sees the full length
    // again.
    std::fseek(file, 0, SEEK_END);
    return bytes;
}

// A failed malloc is recorded as null too, which free ignores in the destructor.
void* Scene::heapBlock(std::size_t n) {
    void* block = std::malloc(n);
    m_heap.push_back(block);
    return block;
}

// Compares addresses and does not touch the memory, so the block may already have been freed or
// moved by realloc. An address not in the list changes nothing.
void Scene::handOver(void* block) {
    m_heap.erase(std::remove(m_heap.begin(), m_heap.end(), block), m_heap.end());
}

void* Scene::block(const void* bytes, std::size_t size) {
    // A block of size 0 still gets one byte of its own, so that its address
    // is distinct; the sweep never reads it.
    auto memory = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
    // An empty vector may give a null data pointer, which memcpy must not receive even for a size
    // of 0.
    if (size != 0) std::memcpy(memory.get(), bytes, size);
    // The address is taken before the move. Moving the unique_ptr, or growing m_blocks, leaves the
    // array itself where it is.
    void* start = memory.get();
    m_blocks.push_back({std::move(memory), size, false});
    return start;
}

void* Scene::blank(std::size_t size, unsigned char fill) {
    auto memory = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
    std::memset(memory.get(), fill, size == 0 ? 1 : size);
    void* start = memory.get();
    m_blocks.push_back({std::move(memory), size, false});
    return start;
}

// For example, text("ab", 3) makes a block of six bytes: a, b, 0, x, x, x. The x bytes after the
// terminator show in contents() how far a call has written.
char* Scene::text(std::string_view t, std::size_t room) {
    std::vector<char> bytes(t.begin(), t.end());
    bytes.push_back('\0');
    bytes.insert(bytes.end(), room, 'x');
    return array(bytes);
}

// The room counts units, not bytes: units(u"ab", 3) makes six units, which are twelve bytes.
std::uint16_t* Scene::units(std::u16string_view t, std::size_t room) {
    std::vector<std::uint16_t> all(t.begin(), t.end());
    all.push_back(0);
    all.insert(all.end(), room, u'x');
    return array(all);
}

// Pointer blocks are written as places such as "block 0+4;" in place of raw addresses, so equal
// layouts give equal texts. The '|' closes each block, empty ones included.
std::string Scene::contents() const {
    std::string all;
    for (const Block& b : m_blocks) {
        if (b.holdsPointers) {
            for (std::size_t at = 0; at + sizeof(void*) <= b.size; at += sizeof(void*)) {
                void* pointer;
                // Copied out bytewise, since the storage is an array of unsigned char and not of
                // pointers.
                std::memcpy(&pointer, b.bytes.get() + at, sizeof pointer);
                all += where(pointer) + ";";
            }
        } else {
            all.append(reinterpret_cast<const char*>(b.bytes.get()), b.size);
        }
        all += '|';
    }
    return all;
}

// The offset is in bytes and the index is the order of creation. The first block that fits wins.
std::string Scene::where(const void* p) const {
    if (p == nullptr) return "null";
    const auto* at = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const unsigned char* start = m_blocks[i].bytes.get();
        // One past the end is a valid place for a result to point.
        if (at >= start && at <= start + m_blocks[i].size)
            return "block " + std::to_string(i) + "+" + std::to_string(at - start);
    }
    return "outside";
}

// Reports the first difference alone, with up to twelve bytes of each side from there on. If one
// text is the start of the other, the position is the shorter length and that side shows no bytes.
std::string memoryDifference(const Scene& routine, const Scene& model) {
    const std::string got = routine.contents();
    const std::string expected = model.contents();
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const auto around = [at](const std::string& bytes) {
        std::string hex;
        for (std::size_t i = at; i < bytes.size() && i < at + 12; ++i) {
            // Two hex digits, a space and the terminator fill the four chars exactly. The cast to
            // unsigned char below keeps a byte such as 0xA5 from being sign-extended to more
            // digits.
            char two[4];
            std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned char>(bytes[i]));
            hex += two;
        }
        return hex;
    };
    return "memory differs at byte " + std::to_string(at) + ": " + around(got) + "expected " + around(expected);
}

// Needs a non-null, terminated text. The terminator is not part of the result.
std::u16string unitsOf(const std::uint16_t* s) {
    std::u16string out;
    for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(*s));
    return out;
}

}  // namespace keldor::exports
