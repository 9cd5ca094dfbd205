// The memory one swept call works in: blocks the sweep owns, each a heap
// block of its exact size, so that the sanitizer reports an access one
// element past its end. Two scenes built by the same steps have the same
// blocks in the same order, which lets a call and its model be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldor::exports {

class Scene {
public:
    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // A block of exactly the values given.
    template <class T>
    T* array(const std::vector<T>& values) {
        return static_cast<T*>(block(values.data(), values.size() * sizeof(T)));
    }
    // A block of n elements, every byte set to fill.
    template <class T>
    T* filled(std::size_t n, unsigned char fill = 0xA5) {
        return static_cast<T*>(blank(n * sizeof(T), fill));
    }
    // A block of pointers, each null at first; their values are compared by
    // where they point, since two scenes lie at different addresses.
    template <class T>
    T** pointers(std::size_t n) {
        T** start = static_cast<T**>(blank(n * sizeof(T*), 0));
        m_blocks.back().holdsPointers = true;
        return start;
    }
    // A block of n bytes, each set to fill.
    void* bytes(std::size_t n, unsigned char fill = 0xA5) { return blank(n, fill); }
    // A block from the C heap, freed with the scene unless handed over
    // (a routine such as realloc took it).
    void* heapBlock(std::size_t n);
    void handOver(void* block);
    void handOverAll() { m_heap.clear(); }
    // A temporary file, closed with the scene.
    FILE* file();
    // The bytes written to a file of the scene so far.
    static std::string written(FILE* file);
    // A terminated byte text, followed by `room` more bytes of 'x'.
    char* text(std::string_view t, std::size_t room = 0);
    // A terminated UTF-16 text, followed by `room` more units of 'x'.
    std::uint16_t* units(std::u16string_view t, std::size_t room = 0);

    // Every block's bytes in order, for comparing the memory of two calls.
    std::string contents() const;
    // Where p points: "null", "block <i>+<offset>" or "outside".
    std::string where(const void* p) const;

private:
    void* block(const void* bytes, std::size_t size);
    void* blank(std::size_t size, unsigned char fill);

    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size;
        bool holdsPointers = false;
    };
    std::vector<Block> m_blocks;
    std::vector<void*> m_heap;
    std::vector<FILE*> m_files;
};

// Where the memory of two scenes first differs, or "".
std::string memoryDifference(const Scene& routine, const Scene& model);

// The units of a terminated UTF-16 text.
std::u16string unitsOf(const std::uint16_t* s);

}  // namespace keldor::exports
