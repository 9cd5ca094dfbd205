// Message facets of named locales over catalogs built with gencat, checked
// against the C library's catgets.
#include <gtest/gtest.h>
#include <nl_types.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ubx/base/impl/locale/catalog_testing.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using ubxc::impl::Locale;

// A catalog of set 1: 1 "Hallo Welt", 2 empty, 3 "*", 4 "Grüße" in UTF-8.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ + "/greet.cat";
        {
            std::ofstream out(dir_ + "/greet.msg");
            out << "$set 1\n1 Hallo Welt\n2 \n3 *\n4 Gr\xC3\xBC\xC3\x9F" "e\n";
        }
        const std::string cmd = "LC_ALL=C.UTF-8 gencat " + path_ + " " + dir_ + "/greet.msg >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) GTEST_SKIP() << "gencat could not build a message catalog";
        nl_catd c = catopen(path_.c_str(), NL_CAT_LOCALE);
        ASSERT_NE(c, reinterpret_cast<nl_catd>(-1));
        catalogGets_ = catgets(c, 1, 1, "none");
        catclose(c);
    }
    ubxc::basic_string<char> name() const {
        return ubxc::basic_string<char>(path_.c_str(), Locale::locale_allocator());
    }

    keldor::test::ScratchDirectory scratch_{"keldor-messages-"};
    const std::string dir_ = scratch_.path();
    std::string path_;
    std::string catalogGets_;
};

// How many mappings of the file at path the process holds: the C library
// maps a catalog while it is open.
size_t mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++n;
    }
    return n;
}

std::string narrowGet(const ubxc::messages<char>& m, int c, int msgid, const char* dflt) {
    ubxc::basic_string<char> out(Locale::locale_allocator());
    m.get(out, c, 1, msgid, ubxc::basic_string<char>(dflt, Locale::locale_allocator()));
    return out.c_str();
}

std::wstring wideGet(const ubxc::messages<wchar_t>& m, int c, int msgid, const wchar_t* dflt) {
    ubxc::basic_string<wchar_t> out(Locale::locale_allocator());
    m.get(out, c, 1, msgid, ubxc::basic_string<wchar_t>(dflt, Locale::locale_allocator()));
    return std::wstring(out.c_str(), out.size());
}

TEST_F(Catalog, MessagesOfBothWidths) {
    ubxc::messages_byname<char> narrow("C", 0, Locale::locale_allocator());
    ubxc::messages_byname<wchar_t> wide("C", 0, Locale::locale_allocator());
    const ubxc::locale& c = ubxc::locale::classic();
    const int n = narrow.open(name(), c);
    const int w = wide.open(name(), c);
    ASSERT_GT(n, 0);
    ASSERT_GT(w, 0);
    EXPECT_EQ(narrowGet(narrow, n, 1, "dflt"), catalogGets_);
    EXPECT_EQ(narrowGet(narrow, n, 9, "dflt"), "dflt");
    EXPECT_EQ(narrowGet(narrow, n, 2, "dflt"), "");
    EXPECT_EQ(wideGet(wide, w, 1, L"dflt"), L"Hallo Welt");
    EXPECT_EQ(wideGet(wide, w, 9, L"dflt"), L"dflt");
    EXPECT_EQ(wideGet(wide, w, 2, L"dflt"), L"");
    EXPECT_EQ(wideGet(wide, w, 3, L"dflt"), L"*");
    const std::wstring bytes = wideGet(wide, w, 4, L"dflt");
    ASSERT_EQ(bytes.size(), 7u);
    EXPECT_EQ(bytes[2], 0xC3);
    EXPECT_EQ(bytes[3], 0xBC);
    narrow.close(n);
    wide.close(w);
}

TEST_F(Catalog, IdentifiersAreUniqueAndNeverReused) {
    ubxc::messages_byname<char> first("C", 0, Locale::locale_allocator());
    ubxc::messages_byname<wchar_t> second("C", 0, Locale::locale_allocator());
    const ubxc::locale& c = ubxc::locale::classic();
    const int a = first.open(name(), c);
    const int b = second.open(name(), c);
    EXPECT_EQ(b, a + 1);
    first.close(a);
    const int again = first.open(name(), c);
    EXPECT_EQ(again, b + 1);
    // Closed and unknown identifiers raise out_of_range.
    for (int bad : {a, again + 100}) {
        try {
            narrowGet(first, bad, 1, "x");
            FAIL() << "identifier " << bad << " was accepted";
        } catch (const ubxc::out_of_range& e) {
            EXPECT_NE(keldor::test::expandedMessage(e).find("key does not exist in the map"), std::string::npos);
        }
        EXPECT_THROW(first.close(bad), ubxc::out_of_range);
    }
    first.close(again);
    second.close(b);
}

// Once the last positive identifier is handed out, a further catalog cannot
// be opened: it would get a negative identifier (the caller's "no catalog")
// or, wrapped around, one that is still in use. It is closed again, and the
// catalogs open before stay readable.
TEST_F(Catalog, NoIdentifierIsLeftAfterTheLargest) {
    // The counter is the process's: the tests after this one go on from
    // where it stood, also when this one ends by an exception.
    std::atomic<int32_t>& last = ubxc::impl::CatalogNlCatdMapTesting::lastIdentifier();
    struct Restore {
        std::atomic<int32_t>& last;
        const int32_t before;
        ~Restore() { last = before; }
    } restore{last, last.exchange(std::numeric_limits<int32_t>::max() - 1)};
    ubxc::messages_byname<char> narrow("C", 0, Locale::locale_allocator());
    ubxc::messages_byname<wchar_t> wide("C", 0, Locale::locale_allocator());
    const ubxc::locale& c = ubxc::locale::classic();
    const int largest = narrow.open(name(), c);
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), largest);
    EXPECT_EQ(-1, wide.open(name(), c));
    EXPECT_EQ(-1, narrow.open(name(), c));
    EXPECT_EQ(1u, mappingsOf(path_)) << "only the catalog with an identifier is open";
    EXPECT_EQ(narrowGet(narrow, largest, 1, "dflt"), catalogGets_);
    EXPECT_EQ(wideGet(wide, -1, 1, L"dflt"), L"dflt");
    narrow.close(largest);
    EXPECT_EQ(0u, mappingsOf(path_));
}

// An open that runs out of memory while it records the catalog closes the
// catalog again and keeps no identifier of it: the caller, who receives
// none, could never close it.
TEST_F(Catalog, AnOpenThatRunsOutOfMemoryClosesItsCatalog) {
    keldor::test::FaultAllocator fa;
    ubxc::messages_byname<char> narrow("C", 0, fa);
    ubxc::messages_byname<wchar_t> wide("C", 0, fa);
    const ubxc::locale& c = ubxc::locale::classic();
    const ubxc::basic_string<char> catalog = name();
    ASSERT_EQ(mappingsOf(path_), 0u);
    size_t failures = 0;
    for (uint64_t k = 1; k < 100; ++k) {
        fa.failAt(k);
        int n = -1, w = -1;
        try {
            n = narrow.open(catalog, c);
            w = wide.open(catalog, c);
        } catch (const ubxc::bad_alloc&) {
            ++failures;
            if (n > 0) narrow.close(n);
            EXPECT_EQ(mappingsOf(path_), 0u) << "allocation " << k;
            continue;
        }
        fa.failAt(0);
        EXPECT_EQ(narrowGet(narrow, n, 1, "dflt"), catalogGets_) << "allocation " << k;
        EXPECT_EQ(wideGet(wide, w, 1, L"dflt"), L"Hallo Welt") << "allocation " << k;
        narrow.close(n);
        wide.close(w);
        EXPECT_EQ(mappingsOf(path_), 0u);
        break;
    }
    EXPECT_GT(failures, 0u);
}

// An insertion that runs out of memory leaves neither map holding the
// descriptor, so that a later catalog at the same address (the C library
// reuses freed descriptors) receives an identifier that the facet knows.
TEST(CatalogNlCatdMap, AnInsertionThatRunsOutOfMemoryLeavesNoHalfEntry) {
    keldor::test::FaultAllocator fa;
    ubxc::impl::CatalogNlCatdMap map(fa);
    int storage = 0;
    const nl_catd descriptor = reinterpret_cast<nl_catd>(&storage);
    size_t failures = 0;
    for (uint64_t k = 1; k < 100; ++k) {
        fa.failAt(k);
        try {
            map.insert(descriptor);
        } catch (const ubxc::bad_alloc&) {
            ++failures;
            fa.failAt(0);
            const int id = map.insert(descriptor);
            EXPECT_EQ(map.find(id), descriptor) << "allocation " << k;
            map.erase(id);
            continue;
        }
        break;
    }
    EXPECT_GE(failures, 2u);
}

TEST_F(Catalog, MissingCatalogsAndTheClassicFacet) {
    ubxc::messages_byname<char> narrow("C", 0, Locale::locale_allocator());
    ubxc::messages_byname<wchar_t> wide("C", 0, Locale::locale_allocator());
    const ubxc::locale& c = ubxc::locale::classic();
    const ubxc::basic_string<char> missing((dir_ + "/absent.cat").c_str(), Locale::locale_allocator());
    EXPECT_EQ(narrow.open(missing, c), -1);
    EXPECT_EQ(narrowGet(narrow, -1, 1, "dflt"), "dflt");
    EXPECT_EQ(wideGet(wide, -1, 1, L"dflt"), L"dflt");
    narrow.close(-1);

    const auto& classic = ubxc::use_facet<ubxc::messages<char>>(c);
    EXPECT_EQ(classic.open(name(), c), -1);
    EXPECT_EQ(narrowGet(classic, -1, 1, "dflt"), "dflt");
}

TEST_F(Catalog, OneFacetServesSeveralThreads) {
    ubxc::messages_byname<char> narrow("C", 0, Locale::locale_allocator());
    const ubxc::locale& c = ubxc::locale::classic();
    std::vector<std::thread> pool;
    std::atomic<bool> wrong{false};
    for (int t = 0; t < 4; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const int id = narrow.open(name(), c);
                if (id <= 0 || narrowGet(narrow, id, 1, "x") != catalogGets_) wrong = true;
                narrow.close(id);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(wrong.load());
}

TEST(NamedMessages, ConstructionErrors) {
    try {
        ubxc::messages_byname<char> m("xx_NOWHERE", 0, Locale::locale_allocator());
        FAIL() << "an unknown name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(keldor::test::expandedMessage(e).find("Unable to create facet messages from name 'xx_NOWHERE'"),
                  std::string::npos);
    }
    EXPECT_THROW(ubxc::messages_byname<wchar_t>(static_cast<const char*>(nullptr), 0, Locale::locale_allocator()),
                 ubxc::runtime_error);
}

} // namespace
