// The sites of a test's heap requests: see RequestSites.hpp.
#include "tests/support/RequestSites.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace keldor::test::alloc_failure {

namespace {

// Room for the sites of this many requests; a longer run records the first
// ones, and a site first met after them stays a site of the library.
constexpr size_t kRecordCapacity = size_t(1) << 22;

// The loaded object that holds an address, or that has a path: its path
// (the program's own read from /proc/self/exe) and load address.
struct ObjectSearch {
    // Either address or path is the input: a null path selects the search by address. The other
    // members are filled in only when an object is found.
    uintptr_t address = 0;
    const char* path = nullptr;
    std::string found;
    uintptr_t base = 0;
    bool ok = false;
};

// The loader reports the program itself with an empty name, so its path has to come from here;
// empty when the link cannot be read.
std::string programPath() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Callback of dl_iterate_phdr: returning 0 goes on to the next object, 1 ends the walk with the
// result in search.
int searchObject(dl_phdr_info* info, size_t, void* data) {
    ObjectSearch& search = *static_cast<ObjectSearch*>(data);
    const std::string name =
        info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? std::string(info->dlpi_name) : programPath();
    if (search.path != nullptr) {
        if (name != search.path) return 0;
    } else {
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
            const ElfW(Phdr)& h = info->dlpi_phdr[i];
            // Segment addresses are relative to the load address. The end is exclusive, so an
            // address just past a segment does not belong to it.
            const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
            holds = h.p_type == PT_LOAD && search.address >= begin && search.address < begin + h.p_memsz;
        }
        if (!holds) return 0;
    }
    search.found = name;
    search.base = info->dlpi_addr;
    search.ok = true;
    return 1;
}

} // namespace

RequestSites::~RequestSites() {
    if (m_buffer != nullptr) ::munmap(m_buffer, m_capacity * sizeof(void*));
}

void RequestSites::startRecording() {
    if (m_heap.record == nullptr) return;
    if (m_buffer == nullptr) {
        // Mapped directly, so that the buffer is not itself a request to the heap being recorded.
        // With 8-byte pointers it spans 32 MiB, but pages take memory only once written. Later
        // recordings reuse it.
        void* room = ::mmap(nullptr, kRecordCapacity * sizeof(void*), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (room == MAP_FAILED) return;
        m_buffer = static_cast<const void**>(room);
        m_capacity = kRecordCapacity;
    }
    m_heap.record(m_buffer, m_capacity);
}

std::string RequestSites::stopRecording() {
    if (m_heap.record == nullptr || m_buffer == nullptr) return "[]";
    // Recording ends before the vectors and strings below allocate, so their requests stay out of
    // the result. The buffer keeps the sites in request order, repeats included, for skipRecorded
    // to count.
    m_held = m_heap.record(nullptr, 0);
    m_distinct.assign(m_buffer, m_buffer + m_held);
    // The order made here is the order of the JSON array, and so what the positions given to
    // skipRecorded refer to.
    std::sort(m_distinct.begin(), m_distinct.end());
    m_distinct.erase(std::unique(m_distinct.begin(), m_distinct.end()), m_distinct.end());
    std::string json = "[";
    for (size_t i = 0; i < m_distinct.size(); ++i) {
        ObjectSearch search;
        search.address = reinterpret_cast<uintptr_t>(m_distinct[i]);
        dl_iterate_phdr(searchObject, &search);
        char entry[64];
        std::snprintf(entry, sizeof entry, ", %lu]", static_cast<unsigned long>(search.address - search.base));
        // An address in no loaded object is listed under "?" with base 0, so its offset is the
        // address itself.
        json += (i ? ", [\"" : "[\"") + (search.ok ? search.found : std::string("?")) + "\"" + entry;
    }
    return json + "]";
}

size_t RequestSites::skipRecorded(const std::vector<size_t>& positions, size_t total) {
    for (size_t position : positions)
        if (position < m_distinct.size()) m_skipped.push_back(m_distinct[position]);
    // Must come before the count below, whose binary search needs m_skipped sorted.
    install();
    // Requests beyond the buffer's capacity have no recorded site and all count as kept. With
    // total 10, 8 held and 3 of those at skipped sites, the result is 2 + 5 = 7.
    size_t kept = total > m_held ? total - m_held : 0;
    for (size_t i = 0; i < m_held; ++i)
        if (!std::binary_search(m_skipped.begin(), m_skipped.end(), m_buffer[i])) ++kept;
    return kept;
}

bool RequestSites::skipListed(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char object[4096];
    unsigned long offset = 0;
    // Reading ends at the first line that does not fit the format; the width leaves room for the
    // terminator in object.
    while (std::fscanf(f, "%4095s %lu", object, &offset) == 2) {
        ObjectSearch search;
        search.path = object;
        dl_iterate_phdr(searchObject, &search);
        // The offset becomes an address of this process; entries of objects not loaded here are
        // dropped. Sites add to those already skipped.
        if (search.ok) m_skipped.push_back(reinterpret_cast<const void*>(search.base + offset));
    }
    std::fclose(f);
    install();
    return true;
}

bool RequestSites::askOnBehalf(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char object[4096];
    unsigned long begin = 0, end = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    ObjectSearch search;
    while (std::fscanf(f, "%4095s %lu %lu", object, &begin, &end) == 3) {
        // Consecutive lines for one object share a single search, so a list grouped by object
        // walks the loaded objects once for each group. An object that was not found is searched
        // for again.
        if (search.found != object) {
            search = ObjectSearch();
            search.path = object;
            dl_iterate_phdr(searchObject, &search);
        }
        if (search.ok) ranges.emplace_back(search.base + begin, search.base + end);
    }
    std::fclose(f);
    std::sort(ranges.begin(), ranges.end());
    // Unlike the skipped sites, the ranges of an earlier call are replaced.
    m_onBehalf.clear();
    for (const auto& [b, e] : ranges) {
        // Overlapping or touching ranges are joined, leaving a flat list of begin and end pairs in
        // ascending order: 10-20, 15-30 and 40-50 become 10, 30, 40, 50. The maximum keeps the
        // outer end when a range lies inside the one before.
        if (!m_onBehalf.empty() && b <= m_onBehalf.back()) {
            m_onBehalf.back() = std::max<uintptr_t>(m_onBehalf.back(), e);
            continue;
        }
        m_onBehalf.push_back(b);
        m_onBehalf.push_back(e);
    }
    // The count passed is of ranges, two elements each.
    if (m_heap.onBehalf != nullptr) m_heap.onBehalf(m_onBehalf.data(), m_onBehalf.size() / 2);
    return true;
}

void RequestSites::install() {
    // Both callers append unsorted sites, perhaps ones already present; the whole list is put in
    // order and handed over anew each time.
    std::sort(m_skipped.begin(), m_skipped.end());
    m_skipped.erase(std::unique(m_skipped.begin(), m_skipped.end()), m_skipped.end());
    if (m_heap.skip != nullptr) m_heap.skip(m_skipped.data(), m_skipped.size());
}

} // namespace keldor::test::alloc_failure
