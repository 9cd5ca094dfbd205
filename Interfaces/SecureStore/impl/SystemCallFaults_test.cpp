// The secure store under failing system calls: every call of its table
// (write, read, remove, list, convert) meets EINTR, EAGAIN, a short
// transfer, ENOSPC and EIO at each system call it makes, and must close
// each descriptor and stream once, leave no lock behind, keep every record
// it held and name each failure's cause in its error text.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <utility>
#include <vector>

#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "tests/support/SystemCallFaults.hpp"

namespace {

using namespace keldor::test::store;
using keldor::test::FaultSite;
using keldor::test::SiteOutcome;

const std::string kKept = "kept value of the first record";
const std::string kNew = "the value written under the fault";

SiteOutcome outcomeOf(int rc, const std::string& text) { return {rc == 0, 0, returnCodeName(rc) + ": " + text}; }

// A store "ZRN" in memory, so that its thousands of syncs cost nothing,
// put back before each run from the files it had after two writes.
class StoreSystemCallFaults : public ::testing::Test {
protected:
    StoreSystemCallFaults() {
        VOLA_KastelfsSetConfiguration("ZRN", dir.path().c_str(), dir.path().c_str());
        EXPECT_EQ(put("T/KEPT", text(kKept)).rc, 0);
        EXPECT_EQ(put("T/GONE", text("to be removed")).rc, 0);
        for (const std::string& name : names()) m_pristine.emplace_back(name, readFile(dir.path(name)));
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR* d = ::opendir(dir.path().c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") found.push_back(e->d_name);
            ::closedir(d);
        }
        return found;
    }

    // The store's files as they were after the two writes, and no others.
    void restore() {
        for (const std::string& name : names()) ::unlink(dir.path(name).c_str());
        for (const auto& [name, bytes] : m_pristine) {
            writeFile(dir.path(name), bytes);
            ::chmod(dir.path(name).c_str(), 0600);
        }
    }

    // What every run must leave: the lock free (unless the run failed
    // because it could not remove it) and the first record whole.
    std::string common(const SiteOutcome& o) {
        const bool unremovable = !o.ok && o.text.find("Unable to remove lock file") != std::string::npos;
        if (exists(dir.path("KVLT_ZRN.LCK")) && !unremovable) return "the lock file is left";
        const Outcome kept = get("T/KEPT");
        if (kept.rc != 0 || kept.value != kKept) return "the first record is lost: " + returnCodeName(kept.rc);
        return "";
    }

    // The store's calls are made on local files, which a signal does not
    // interrupt; where a file system lets one through, the call fails with
    // the interruption named. Calls that may fail for good without failing
    // the operation: the walk that removes lock files other processes left,
    // the closes of files read or already synced, and the best-effort
    // directory syncs (open and fsync of the directory); what the operation
    // wrote is then still checked.
    FaultSite site(const char* name, std::function<SiteOutcome()> run, std::function<std::string(bool)> after) {
        using keldor::test::SysCall;
        return {name,
                [this] { restore(); },
                std::move(run),
                [this, after](const SiteOutcome& o) {
                    const std::string wrong = common(o);
                    return wrong.empty() ? after(o.ok) : wrong;
                },
                {SysCall::Opendir, SysCall::Readdir, SysCall::Closedir, SysCall::Close, SysCall::Fclose, SysCall::Open,
                 SysCall::Fsync},
                true};
    }

    keldor::test::ScratchDirectory dir{"keldor-store-faults-", "/dev/shm"};
    std::vector<std::pair<std::string, std::string>> m_pristine;
};

TEST_F(StoreSystemCallFaults, EveryCallClosesOnceKeepsRecordsAndNamesTheCause) {
    const FaultSite sites[] = {
        site("write a record",
             [] {
                 const Outcome o = put("T/NEW", text(kNew));
                 return outcomeOf(o.rc, o.text);
             },
             [](bool ok) {
                 const Outcome o = get("T/NEW");
                 return !ok || (o.rc == 0 && o.value == kNew) ? ""
                                                              : "the written record is not there: " + returnCodeName(o.rc);
             }),
        site("read a record",
             [] {
                 const Outcome o = get("T/KEPT");
                 return o.rc == 0 && o.value != kKept ? SiteOutcome{false, 0, "read another value"}
                                                      : outcomeOf(o.rc, o.text);
             },
             [](bool) { return std::string(); }),
        site("remove a record",
             [] {
                 const Outcome o = put("T/GONE", removal());
                 return outcomeOf(o.rc, o.text);
             },
             [](bool ok) {
                 const int rc = ok ? static_cast<int>(get("T/GONE").rc) : 1;
                 return rc == 1 ? "" : "the removed record is still there: " + returnCodeName(rc);
             }),
        site("list the records",
             [] {
                 const Listing l = list();
                 return l.rc == 0 && l.active != 2 ? SiteOutcome{false, 0, "listed a wrong count"}
                                                   : outcomeOf(l.rc, l.text);
             },
             [](bool) { return std::string(); }),
        site("convert to a new key",
             [] {
                 unsigned char key[24];
                 for (int i = 0; i < 24; ++i) key[i] = static_cast<unsigned char>(i * 11 + 3);
                 const Conversion c = convert(key);
                 return outcomeOf(c.rc, c.text);
             },
             [](bool) {
                 const Outcome o = get("T/GONE");
                 return o.rc == 0 ? "" : "the second record is lost: " + returnCodeName(o.rc);
             }),
    };
    long runs = 0;
    for (const FaultSite& s : sites) runs += keldor::test::sweepSystemCallFaults(s, {});
    EXPECT_GT(runs, 100);
}

// A store with a key file whose every open, one at a time, is refused
// with EACCES: a write either fails with the refused file named or stores
// its record under the key file's key, never under the built-in default
// key that a key file nobody could read would leave.
TEST_F(StoreSystemCallFaults, AWriteThatCannotOpenTheKeyFileStoresNothingUnderTheDefaultKey) {
    using keldor::test::SysCall;
    using keldor::test::SystemCallFaults;
    const std::string keyFile = dir.path("KVLT_ZRN.KEY");
    writeFile(keyFile, keyFileRecord(std::string(24, 'K')));
    ::chmod(keyFile.c_str(), 0600);
    m_pristine.clear();
    for (const std::string& name : names()) m_pristine.emplace_back(name, readFile(dir.path(name)));
    restore();
    SystemCallFaults::watch();
    ASSERT_EQ(put("T/NEW", text(kNew)).rc, 0);
    const long opens = SystemCallFaults::calls(SysCall::Open);
    SystemCallFaults::disarm();
    ASSERT_GT(opens, 0);
    int refusedKeyFile = 0;
    for (long nth = 1; nth <= opens; ++nth) {
        SCOPED_TRACE("open " + std::to_string(nth) + " refused");
        restore();
        SystemCallFaults::arm({SysCall::Open, EACCES, nth, 1});
        const Outcome o = put("T/NEW", text(kNew));
        SystemCallFaults::disarm();
        if (o.rc != 0) {
            EXPECT_NE(o.text.find("Permission denied"), std::string::npos) << returnCodeName(o.rc) << ": " << o.text;
            if (o.text.find("Key file") != std::string::npos) ++refusedKeyFile;
            continue;
        }
        const Outcome stored = get("T/NEW");
        EXPECT_EQ(stored.value, kNew);
        EXPECT_EQ(stored.keySource, KASTELFS_KEYSOURCE_FILE) << "written under the default key";
    }
    EXPECT_GT(refusedKeyFile, 0) << "no run refused the key file's open";
}

}  // namespace
