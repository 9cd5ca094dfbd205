// The owners of LOB handles and of the objects that read and write LOB
// values piece by piece: the handle registry (LOBHost), the read-LOB map
// with the read-LOB request exchange (ReadLOBHost) and the write-LOB list
// (WriteLOBHost). Row sets, prepared statements and the connection derive
// from them and serve the handles' read and write operations.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "ubx/ext/functional.hpp"
#include "ubx/ext/hashtable.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

class ConnectionItem;
class LOB;
class ReplyPacket;
class ReplySegment;

namespace Conversion {
class ReadLOB;
struct ReadLOBProgress;
class WriteLOB;
}  // namespace Conversion

class LOBHost {
public:
    explicit LOBHost(ubxc::allocator& allocator);
    // On the process-wide allocator: for classes derived from a host that
    // do not name this virtual base themselves.
    LOBHost();
    virtual ~LOBHost();
    LOBHost(const LOBHost&) = delete;
    LOBHost& operator=(const LOBHost&) = delete;

    // Registers lob under a number this host has never given before; null
    // and an already registered handle change nothing. Throws
    // ubxc::bad_alloc when the node cannot be allocated.
    void addLOB(LOB* lob);
    void removeLOB(LOB* lob);
    // Whether lob, a live object, is registered here.
    bool checkLOB(LOB* lob) const;
    // The LOB registered under number; null for none and for a number this
    // host never gave or has given up.
    LOB* findLOB(LOBNumber number) const;
    // The LOB an application's handle names, as the host of its item holds
    // it (the read host, else the write host: one registry where an item is
    // both); null when the item has no host or its host has given it up.
    static LOB* heldLOB(const LOBData& handle);
    unsigned getOpenLOBsCount() const;
    // Whether any handle is registered, open or not.
    bool hasLOBs() const { return !m_lobs.empty(); }
    void invalidateLOBs();
    // Destroys every registered handle.
    void clearLOBs();
    virtual KELDOR_Retcode closeLOB(LOB* lob) = 0;

private:
    struct NumberOf {
        const LOBNumber& operator()(const LOB* lob) const;
    };
    struct NumberHash {
        uint64_t operator()(LOBNumber number) const { return ubxc::impl::hashWord(uint64_t(number)); }
    };
    // The registered handles, keyed by their numbers: a handle the
    // application still holds finds its LOB only while it is registered.
    using LOBSet = ubxc::impl::Set<ubxc::hashtable<LOBNumber, LOB*, NumberOf, NumberHash>>;
    LOBSet m_lobs;
    // The number the last registration gave.
    uint64_t m_lastnumber = 0;
};

class ReadLOBHost : public virtual LOBHost {
public:
    struct ReadLOBKey {
        int32_t column = 0;
        int64_t row = 0;
        bool operator<(const ReadLOBKey& other) const {
            return row != other.row ? row < other.row : column < other.column;
        }
        bool operator==(const ReadLOBKey& other) const { return row == other.row && column == other.column; }
    };

    explicit ReadLOBHost(ubxc::allocator& allocator);
    // Releases the map only: read-LOBs still in it are not destroyed.
    ~ReadLOBHost() override;

    void addReadLOB(Conversion::ReadLOB* readlob);
    Conversion::ReadLOB* getReadLOB(int32_t column, int64_t row);
    Conversion::ReadLOB* findReadLOB(const LocatorID& locatorid) const;
    void removeReadLOB(Conversion::ReadLOB* readlob);
    void clearReadLOBs();
    void closeReadLOBs() { clearReadLOBs(); }

    // Sends one read-LOB request for readlob and receives the reply.
    KELDOR_Retcode readLOB(Conversion::ReadLOB* readlob, ReplyPacket& replypacket, ConnectionItem& citem);
    // Hands the entries of the segment's read-LOB reply part to their read-LOBs.
    KELDOR_Retcode updateReadLOBs(int clientconnectionid, ReplySegment& segment, ConnectionItem& citem,
                                  int& updatecount, unsigned long& longdatareadsizecounter);
    KELDOR_Retcode updateSingleReadLOB(Conversion::ReadLOB* readlob, int clientconnectionid, ReplySegment& segment,
                                       ConnectionItem& citem, int& updatecount,
                                       unsigned long& longdatareadsizecounter);
    // The read's result after one read-LOB round that started at `before`:
    // KELDOR_NEED_DATA again with the read where it stood is a reply that
    // does not answer the request (no entry, no data, data that contradicts
    // the value's length), reported as an invalid reply so that the read
    // ends instead of asking again for ever; the chunk state is dropped, so
    // that the next read asks afresh.
    static KELDOR_Retcode checkReadProgress(KELDOR_Retcode rc, Conversion::ReadLOB& readlob,
                                            const Conversion::ReadLOBProgress& before, ConnectionItem& citem);

    virtual KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                   KELDOR_Length* posindicator, bool terminate, bool calledFromLOB) = 0;
    virtual KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                   KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                                   KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) = 0;
    virtual KELDOR_Length getLength(LOB* lob) = 0;
    // The 1-based position the next plain read of lob starts at, as the
    // read-LOB of its column and row counts it (the units its reads wrote);
    // 0 when the host holds none.
    KELDOR_Length getReadPosition(LOB* lob);
    virtual KELDOR_Retcode setKeepAlive(bool keepalive, ConnectionItem** lobconnectionitem, LOB** lobdata,
                                        bool notrace) = 0;

private:
    ubxc::map<ReadLOBKey, Conversion::ReadLOB*> m_readlobs;
    Conversion::ReadLOB* m_lastresult = nullptr;
    ReadLOBKey m_lastkey;

    // The walk of both update forms; single null applies every entry by
    // its full locator, else only the entries of single by locator bytes.
    KELDOR_Retcode applyReplyEntries(Conversion::ReadLOB* single, int clientconnectionid, ReplySegment& segment,
                                     ConnectionItem& citem, int& updatecount);
};

class WriteLOBHost : public virtual LOBHost {
public:
    explicit WriteLOBHost(ubxc::allocator& allocator);
    ~WriteLOBHost() override;

    void addWriteLOB(Conversion::WriteLOB* writelob);
    Conversion::WriteLOB* getWriteLOB(uint32_t column, int64_t row) const;
    void clearWriteLOBs();
    void clearWriteLOBs(int64_t row);
    // The write-LOBs in the order they were added.
    const ubxc::vector<Conversion::WriteLOB*>& writeLOBs() const { return m_writelobs; }

    virtual KELDOR_Retcode putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator) = 0;
    virtual KELDOR_Retcode putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator,
                                   KELDOR_StringEncodingType::Encoding encoding) = 0;

private:
    ubxc::vector<Conversion::WriteLOB*> m_writelobs;
};

}  // namespace KELDOR
