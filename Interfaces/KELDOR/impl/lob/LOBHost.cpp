// LOB hosts: the registry of LOB handles, the read-LOB map with its
// one-entry cache and the read-LOB request and reply exchange, and the
// write-LOB list.
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;
using Conversion::errorOf;

// ---------------------------------------------------------------- LOBHost

LOBHost::LOBHost(ubxc::allocator& allocator) : m_lobs(allocator) {}

LOBHost::LOBHost() : m_lobs(ubxc::allocator::internal_global_allocator()) {}

// LOBHost is a virtual base, so this runs once per object and after the destructors of its read
// and write host parts. Handles still registered by then are destroyed here.
LOBHost::~LOBHost() { clearLOBs(); }

const LOBNumber& LOBHost::NumberOf::operator()(const LOB* lob) const { return lob->getNumber(); }

// A handle taken out with removeLOB and added again counts as unregistered and gets a fresh
// number, so its old number stays dead.
void LOBHost::addLOB(LOB* lob) {
    if (lob == nullptr || checkLOB(lob)) return;
    const LOBNumber before = lob->m_number;
    // The number must be in place before the insert, because the set reads its key out of the LOB
    // through NumberOf.
    lob->m_number = LOBNumber(++m_lastnumber);
    try {
        m_lobs.insert(lob);
    } catch (...) {
        // The handle gets back the number it came with, so a failed registration leaves no trace
        // on it. The counter is not wound back: if number 5 fails, the next registration gets 6.
        lob->m_number = before;
        throw;
    }
}

// Takes the handle out of the registry without destroying it; from here on the caller owns it. A
// handle that is not registered here is left alone.
void LOBHost::removeLOB(LOB* lob) {
    if (checkLOB(lob)) m_lobs.erase(lob->getNumber());
}

// The address is compared as well as the number. Each host counts from 1, so a LOB of another host
// may carry a number that is also in use here.
bool LOBHost::checkLOB(LOB* lob) const { return lob != nullptr && findLOB(lob->getNumber()) == lob; }

LOB* LOBHost::findLOB(LOBNumber number) const {
    if (number == LOBNumber::none || m_lobs.empty()) return nullptr;
    const auto found = m_lobs.find(number);
    return found != m_lobs.end() ? *found : nullptr;
}

// The handle names its LOB by number, so one whose LOB is gone yields null instead of a stale
// address. Its connection item, though, is followed as a pointer and must still exist.
LOB* LOBHost::heldLOB(const LOBData& handle) {
    if (handle.connectionitem == nullptr) return nullptr;
    LOBHost* registry = handle.connectionitem->getGetvalHost();
    if (registry == nullptr) registry = handle.connectionitem->getPutvalHost();
    return registry != nullptr ? registry->findLOB(handle.lobdata) : nullptr;
}

unsigned LOBHost::getOpenLOBsCount() const {
    unsigned count = 0;
    for (LOB* lob : m_lobs) {
        if (lob->getStatus() == LOB::STATUS_VALID) ++count;
    }
    return count;
}

// Invalidated handles stay registered, so an application that uses one still finds its LOB and
// gets the error for an invalid handle.
void LOBHost::invalidateLOBs() {
    for (LOB* lob : m_lobs) lob->invalidate();
}

void LOBHost::clearLOBs() {
    // The erase has to come before the destructor, since the set reads the key from the LOB
    // itself. The allocator is fetched beforehand for the same reason: the LOB names it. Starting
    // again at begin() avoids keeping an iterator across the erase.
    while (!m_lobs.empty()) {
        LOB* lob = *m_lobs.begin();
        m_lobs.erase(lob->getNumber());
        ubxc::allocator& allocator = lob->getAllocator();
        lob->~LOB();
        allocator.deallocate(lob);
    }
}

// ---------------------------------------------------------------- ReadLOBHost

ReadLOBHost::ReadLOBHost(ubxc::allocator& allocator) : LOBHost(allocator), m_readlobs(allocator) {}

ReadLOBHost::~ReadLOBHost() = default;

// Goes through getReadLOB and so may move the one-entry cache, which is why it is not const.
KELDOR_Length ReadLOBHost::getReadPosition(LOB* lob) {
    const Conversion::ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    return readlob != nullptr ? readlob->getReadOffset() : 0;
}

// An entry already stored under the same column and row stays and the new read-LOB is not taken
// in; it then remains the caller's to destroy.
void ReadLOBHost::addReadLOB(Conversion::ReadLOB* readlob) {
    ReadLOBKey key;
    key.column = readlob->getColumn();
    key.row = readlob->getRow();
    m_readlobs.insert(key, readlob);
}

// Row 0 stands for any row: the cached entry serves if its column fits, then an exact key is
// tried, then the map is searched by column. Column 0 never matches. Misses leave the cache as it
// was.
Conversion::ReadLOB* ReadLOBHost::getReadLOB(int32_t column, int64_t row) {
    if (column == 0) return nullptr;
    // After a hit on column 2, row 1, a call for column 2, row 0 ends here with the same read-LOB.
    if (m_lastresult != nullptr && column == m_lastkey.column && (row == m_lastkey.row || row == 0))
        return m_lastresult;
    ReadLOBKey key;
    key.column = column;
    key.row = row;
    auto found = m_readlobs.find(key);
    if (found != m_readlobs.end()) {
        m_lastkey = key;
        m_lastresult = found->second;
        return m_lastresult;
    }
    if (row != 0) return nullptr;
    // Keys sort by row before column, so a match found here is the one in the lowest row that has
    // the column.
    for (auto& entry : m_readlobs) {
        Conversion::ReadLOB* readlob = entry.second;
        if (readlob->getColumn() == column) {
            m_lastkey.column = readlob->getColumn();
            m_lastkey.row = readlob->getRow();
            m_lastresult = readlob;
            return readlob;
        }
        if (readlob->getColumn() > column) break;
    }
    return nullptr;
}

// The map is keyed by column and row, so a locator can only be found by walking it. The cache is
// neither used nor changed.
Conversion::ReadLOB* ReadLOBHost::findReadLOB(const LocatorID& locatorid) const {
    for (const auto& entry : m_readlobs) {
        if (entry.second->getLocatorID() == locatorid) return entry.second;
    }
    return nullptr;
}

// Removes the entry only if it is this very object; a duplicate that never got into the map does
// not push out the one stored under its key. The read-LOB is not destroyed.
void ReadLOBHost::removeReadLOB(Conversion::ReadLOB* readlob) {
    ReadLOBKey key;
    key.column = readlob->getColumn();
    key.row = readlob->getRow();
    auto found = m_readlobs.find(key);
    if (found == m_readlobs.end() || found->second != readlob) return;
    m_readlobs.erase(found);
    // Without this reset getReadLOB would go on returning a read-LOB the caller may already have
    // destroyed.
    if (key == m_lastkey) {
        m_lastkey = ReadLOBKey();
        m_lastresult = nullptr;
    }
}

// Gives the read-LOBs back to the map's own allocator, so each one added must have been allocated
// from it.
void ReadLOBHost::clearReadLOBs() {
    ubxc::allocator& allocator = m_readlobs.get_allocator();
    for (auto& entry : m_readlobs) {
        entry.second->~ReadLOB();
        allocator.deallocate(entry.second);
    }
    m_readlobs.clear();
    // The row may stay as it is: getReadLOB looks at the cached key only while m_lastresult is
    // set.
    m_lastkey.column = 0;
    m_lastresult = nullptr;
}

// Only fills replypacket. Applying the reply is a separate step, done by updateReadLOBs or
// updateSingleReadLOB on its segment.
KELDOR_Retcode ReadLOBHost::readLOB(Conversion::ReadLOB* readlob, ReplyPacket& replypacket, ConnectionItem& citem) {
    Connection& connection = *citem.getConnection();
    RequestHold hold(connection);
    Error& error = errorOf(citem);
    KELDOR::RequestPacket packet(connection.allocator());
    KELDOR_Retcode rc = connection.getRequestPacket(packet, error, 0);
    if (rc != KELDOR_OK) return rc;
    // The request goes to the connection the read-LOB names, within the current transaction; a
    // target of 0 means that joining failed.
    const int target = connection.joinToCurrentTransaction(readlob->getClientConnectionID(), false, error);
    if (target == 0) return KELDOR_NOT_OK;
    RequestSegment segment =
        packet.addSegment(MessageType_ReadLOB, connection.isAutoCommit(), false, connection, target, true);
    if (segment.getRawSegment() == nullptr) {
        error.setRuntimeError(citem, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    ReadLOBRequestPart part(segment.AddPart(PartKind_ReadLOBRequest, 0));
    readlob->addReadLOBDescriptor(part);
    segment.ClosePart(part);
    bool receiveFailed = false;
    rc = connection.sqlaexecute(target, packet, replypacket,
                                Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                           Connection::EXECUTE_COMMAND),
                                error, receiveFailed, nullptr, false);
    if (rc != KELDOR_OK) return rc;
    // The exchange can return KELDOR_OK and still leave an error set, which counts as a failed
    // read.
    return error ? KELDOR_NOT_OK : KELDOR_OK;
}

KELDOR_Retcode ReadLOBHost::checkReadProgress(KELDOR_Retcode rc, Conversion::ReadLOB& readlob,
                                              const Conversion::ReadLOBProgress& before, ConnectionItem& citem) {
    // KELDOR_NEED_DATA passes through unchanged as long as the round moved the read on.
    if (rc != KELDOR_NEED_DATA || !(readlob.progress() == before)) return rc;
    readlob.discardChunk();
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
    return KELDOR_NOT_OK;
}

// Every entry is checked against the part before it is used: an entry whose
// head or data does not lie wholly within the part, or whose chunk length
// is negative, ends the walk with KELDOR_ERR_INVALID_REPLYPACKET.
KELDOR_Retcode ReadLOBHost::applyReplyEntries(Conversion::ReadLOB* single, int clientconnectionid,
                                              ReplySegment& segment, ConnectionItem& citem, int& updatecount) {
    // Counts the entries applied so far, so after a failure it tells how many went through before
    // the bad one; those stay applied.
    updatecount = 0;
    ReadLOBReplyPart part(segment.FindPart(PartKind_ReadLOBReply));
    if (part.isEmpty()) return KELDOR_OK;
    const int entries = part.getArgumentCount();
    for (int i = 0; i < entries; ++i) {
        LocatorIDType id;
        unsigned char options = 0;
        unsigned length = 0;
        const unsigned char* chunk = part.getChunkData(length);
        if (chunk == nullptr || part.getLocatorID(id) != PI_OK || part.getOptions(options) != PI_OK ||
            static_cast<int32_t>(length) < 0) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
            return KELDOR_NOT_OK;
        }
        // Without single, an entry whose locator is unknown makes the reply invalid. With single,
        // entries of other read-LOBs are passed over and not counted.
        Conversion::ReadLOB* target = nullptr;
        if (single == nullptr) {
            target = findReadLOB(LocatorID(id, clientconnectionid));
            if (target == nullptr) {
                errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
                return KELDOR_NOT_OK;
            }
        } else if (single->getLocatorID().sameId(LocatorID(id, 0))) {
            target = single;
        }
        if (target != nullptr) {
            const KELDOR_Retcode rc = target->update(options, length, chunk, citem);
            if (rc != KELDOR_OK) return rc;
            ++updatecount;
        }
        // Stepping on is needed only between entries; after the last one there is nothing to step
        // to.
        if (i + 1 < entries && part.nextLOB() != PI_OK) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
            return KELDOR_NOT_OK;
        }
    }
    return KELDOR_OK;
}

KELDOR_Retcode ReadLOBHost::updateReadLOBs(int clientconnectionid, ReplySegment& segment, ConnectionItem& citem,
                                           int& updatecount, unsigned long&) {
    return applyReplyEntries(nullptr, clientconnectionid, segment, citem, updatecount);
}

// The connection id has no influence here, since entries are matched to readlob by their locator
// bytes alone.
KELDOR_Retcode ReadLOBHost::updateSingleReadLOB(Conversion::ReadLOB* readlob, int clientconnectionid,
                                                ReplySegment& segment, ConnectionItem& citem, int& updatecount,
                                                unsigned long&) {
    return applyReplyEntries(readlob, clientconnectionid, segment, citem, updatecount);
}

// ---------------------------------------------------------------- WriteLOBHost

WriteLOBHost::WriteLOBHost(ubxc::allocator& allocator) : LOBHost(allocator), m_writelobs(allocator) {}

// Unlike the read host, this one destroys what it still holds.
WriteLOBHost::~WriteLOBHost() { clearWriteLOBs(); }

// Ownership passes to the host, which later returns the object to the vector's allocator; it must
// come from there.
void WriteLOBHost::addWriteLOB(Conversion::WriteLOB* writelob) { m_writelobs.push_back(writelob); }

// If several write-LOBs share column and row, the one added first is returned.
Conversion::WriteLOB* WriteLOBHost::getWriteLOB(uint32_t column, int64_t row) const {
    for (Conversion::WriteLOB* writelob : m_writelobs) {
        if (writelob != nullptr && writelob->getColumn() == column && writelob->getRow() == row) return writelob;
    }
    return nullptr;
}

static void destroyWriteLOB(Conversion::WriteLOB* writelob, ubxc::allocator& allocator) {
    if (writelob == nullptr) return;
    writelob->~WriteLOB();
    allocator.deallocate(writelob);
}

void WriteLOBHost::clearWriteLOBs() {
    ubxc::allocator& allocator = m_writelobs.get_allocator();
    for (Conversion::WriteLOB* writelob : m_writelobs) destroyWriteLOB(writelob, allocator);
    m_writelobs.clear();
}

void WriteLOBHost::clearWriteLOBs(int64_t row) {
    ubxc::allocator& allocator = m_writelobs.get_allocator();
    // Compacts the list in place: kept marks the slot for the next survivor. Clearing row 5 from
    // rows 5, 1, 5, 2 moves 1 to slot 0 and 2 to slot 1.
    auto kept = m_writelobs.begin();
    for (auto it = m_writelobs.begin(); it != m_writelobs.end(); ++it) {
        if (*it != nullptr && (*it)->getRow() == row) {
            destroyWriteLOB(*it, allocator);
        } else {
            *kept++ = *it;
        }
    }
    // The slots from kept on still hold pointers that were moved or destroyed, so they must be cut
    // off before anyone walks the list again.
    m_writelobs.erase(kept, m_writelobs.end());
}

}  // namespace KELDOR
