// The event counters of one statement, which its result sets add their
// fetches to.
#pragma once

#include <cstdint>

namespace KELDOR {

// Event counters of one statement; handed to the connection's counters when
// the statement goes (submitCounters). Plain integers: a statement is used
// by one thread at a time.
class StatementProfile {
public:
    enum LargeProfileCounter {
        DATAREADSIZE_STMT = 0,
        DATAWRITESIZE_STMT = 1,
        LONGDATAREADSIZE_STMT = 2,
        LONGDATAWRITESIZE_STMT = 3,
        LARGE_PROFILE_COUNTER_COUNT = 4,
    };
    enum ProfileCounter {
        NOTSELECTFETCHOPTIMIZED_STMT = 0,
        PREPARECOUNT_STMT = 1,
        PARSEINFOHITCOUNT_STMT = 2,
        PARSINFOMISSCOUNT_STMT = 3,
        PARSEAGAINCOUNT_STMT = 4,
        PARSEINFOSQUEEZECOUNT_STMT = 5,
        EXECUTECOUNT_STMT = 6,
        INSERTCOUNT_STMT = 7,
        UPDATECOUNT_STMT = 8,
        SELECTCOUNT_STMT = 9,
        CALLDBPROCEDURECOUNT_STMT = 10,
        DELETECOUNT_STMT = 11,
        FETCHCOUNT_STMT = 12,
        SQLERRORCOUNT_STMT = 13,
        ROWNOTFOUNDCOUNT_STMT = 14,
        FETCHROWCOUNT_STMT = 15,
        PROFILE_COUNTER_COUNT = 16,
    };

    void resetCounters();
    // Adds every counter to its connection counterpart (the SQL-error and
    // row-not-found counts excepted, which are zeroed first), then resets.
    void submitCounters(uint64_t* counter_8, unsigned int* counter_4);

    // n more events of kind c.
    void countEvent(ProfileCounter c, unsigned int n = 1) { m_counter_4[c] += n; }
    // n more bytes of kind c.
    void addSize(LargeProfileCounter c, uint64_t n) { m_counter_8[c] += n; }
    unsigned int eventCount(ProfileCounter c) const { return m_counter_4[c]; }
    // The counters a fetched chunk adds its rows and bytes to.
    unsigned int* fetchedRowCounter() { return &m_counter_4[FETCHROWCOUNT_STMT]; }
    uint64_t* readSizeCounter() { return &m_counter_8[DATAREADSIZE_STMT]; }
    // The counter the LOB reads of a row set add their bytes to.
    uint64_t& longDataReadCounter() { return m_counter_8[LONGDATAREADSIZE_STMT]; }

private:
    uint64_t m_counter_8[LARGE_PROFILE_COUNTER_COUNT] = {};
    unsigned int m_counter_4[PROFILE_COUNTER_COUNT] = {};
};

}  // namespace KELDOR
