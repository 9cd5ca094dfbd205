// The reading state of one LOB value from a result row or output
// parameter: locator, total lengths, the chunk at hand, the application's
// read position and the chunk to ask for next. Transfers move data into
// application buffers (bytes unchanged, text from CESU-8 into the host
// encoding) and answer KELDOR_NEED_DATA when the host must fetch a chunk.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"

namespace Communication::Protocol {
class ReadLOBRequestPart;
class FindLOBRequestPart;
}  // namespace Communication::Protocol

namespace KELDOR {
class Connection;
class ConnectionItem;
class Error;
struct LOBTesting;
}  // namespace KELDOR

namespace KELDOR::Conversion {

class TranslatorCall;

// LOB option bits of descriptors, read-LOB reply entries and write-LOB entries.
enum LOBOptions : unsigned char {
    LOBOptions_NullIndicator = 1,
    LOBOptions_DataIncluded = 2,
    LOBOptions_Last_Data = 4,
};

// The LOB value in result data: a 32-byte descriptor, then the first chunk.
struct RawExecuteLOBDescriptor {
    static constexpr unsigned Size = 32;
    unsigned char m_SourceType;
    unsigned char m_Options;
    uint64_t m_CharacterSize;
    uint64_t m_ByteSize;
    unsigned char m_LocatorID[8];
    uint32_t m_ChunkSize;
    // Reads the descriptor at value (little-endian, unaligned).
    static RawExecuteLOBDescriptor read(const unsigned char* value);
};

enum LOBSourceType { LOBSourceType_BLOB = 1, LOBSourceType_CLOB = 2, LOBSourceType_NCLOB = 3 };

// Where a read stands: the next position and the bytes carried over from
// the last chunk. A read-LOB reply after which a read that still needs data
// stands where it stood before the request made no progress.
struct ReadLOBProgress {
    int64_t readoffset;
    uint64_t leftover;
    bool operator==(const ReadLOBProgress&) const = default;
};

class ReadLOB {
public:
    enum DataStatus { NONE = 0, EXECUTE = 1, READLOB = 2, CLOSED = 3 };
    // The most a read-LOB request asks for.
    static constexpr uint32_t MaxChunkRequest = 126976;

    // The read-LOB of the LOB value at resultdata. valueLength is the number
    // of bytes of result data from resultdata on that belong to the value
    // (all ones: not known); a descriptor or included chunk that does not fit
    // in it, or a descriptor of another LOB kind than the one locatortype
    // is read as, is refused with KELDOR_ERR_INVALID_REPLYPACKET on citem and
    // the read-LOB stays empty (isValid() false).
    ReadLOB(int32_t column, int64_t row, unsigned char locatortype, const unsigned char* resultdata,
            int clientconnectionid, bool storedata, ConnectionItem& citem,
            uint64_t valueLength = UINT64_MAX);
    // The keep-alive clone of source (see cloneForKeepAlive).
    ReadLOB(int64_t lobindex, ConnectionItem& citem, const ReadLOB& source, const ResultSetID& resultsetid);
    ~ReadLOB();
    ReadLOB(const ReadLOB&) = delete;
    ReadLOB& operator=(const ReadLOB&) = delete;

    void clearData();
    // Gives the chunk back and forgets it, also a chunk asked for: the next
    // transfer asks the server again (after a failed read-LOB exchange).
    void discardChunk();
    KELDOR_Retcode close();
    const unsigned char* getReadData(const unsigned char* readdata, int64_t characteroffset) const;
    void requestLOBChunk(int64_t position, int64_t bytelength, int encoding);
    KELDOR_Retcode addReadLOBDescriptor(Communication::Protocol::ReadLOBRequestPart& p);
    KELDOR_Retcode update(unsigned char options, int64_t length, const unsigned char* data, ConnectionItem& citem);
    KELDOR_Retcode transferBinaryStream(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                        KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                        ConnectionItem& citem);
    KELDOR_Retcode transferStream(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                  KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                  KELDOR_StringEncodingType::Encoding encoding, bool terminate, bool ascii7bit,
                                  ConnectionItem& citem, unsigned* mappedchars = nullptr);
    KELDOR_Retcode checkStoreLOB(void* data, KELDOR_Retcode rc, ConnectionItem& citem) const;
    KELDOR_Retcode addFindBLOBRequest(Communication::Protocol::FindLOBRequestPart& p, const void* pattern,
                                      KELDOR_Length patternLength, KELDOR_Length searchposition,
                                      KELDOR_Length datalength, Error& error);
    KELDOR_Retcode addFindCLOBRequest(Communication::Protocol::FindLOBRequestPart& p, const void* pattern,
                                      KELDOR_Length patternLength,
                                      KELDOR_StringEncodingType::Encoding patternEncoding,
                                      KELDOR_Length searchposition, KELDOR_Length datalength, Error& error);
    ReadLOB* cloneForKeepAlive(int64_t lobindex, ConnectionItem& newconnectionitem, const ResultSetID& resultsetid,
                               Error& error);
    void setOpenedBefore() {}

    int32_t getColumn() const { return m_column; }
    int64_t getRow() const { return m_row; }
    const LocatorID& getLocatorID() const { return m_locatorid; }
    int getClientConnectionID() const { return m_locatorid.m_clientconnectionid; }
    const ResultSetID& getResultSetID() const { return m_resultsetid; }
    uint64_t getByteSize() const { return m_bytesize; }
    uint64_t getCharacterSize() const { return m_charactersize; }
    bool isKeepAlive() const { return m_keepalive; }
    int64_t getReadOffset() const { return m_readoffset; }
    void setReadOffset(int64_t offset) { m_readoffset = offset; }
    void setUseAbsoluteOffset(bool value) { m_useabsoluteoffset = value; }
    bool isClosed() const { return m_datastatus == CLOSED; }
    bool isBinary() const { return m_sourcetype == 27; }
    // Whether a find-LOB reply's 0-based offset lies within the value: from 0
    // to its length in the unit the server counts (bytes of a binary LOB,
    // characters of a text LOB).
    bool holdsFoundOffset(int64_t offset) const {
        return offset >= 0 && uint64_t(offset) <= (isBinary() ? m_bytesize : m_charactersize);
    }
    // False after a descriptor that did not fit in its result data.
    bool isValid() const { return m_valid; }
    ReadLOBProgress progress() const { return ReadLOBProgress{m_readoffset, m_chunk_leftover_size}; }
    unsigned char getSourceType() const { return m_sourcetype; }
    // The chunk at hand: its bytes and size.
    const unsigned char* getChunkData() const { return m_longdata; }
    uint32_t getChunkSize() const { return m_chunksize; }
    // A chunk was asked for and its reply has not arrived.
    bool isChunkRequested() const { return m_nextchunk_requested; }
    // The chunk to ask for next: position, size and whether the position
    // counts from the end of the chunk at hand.
    int64_t getRequestedChunkPosition() const { return m_nextchunk_pos; }
    uint32_t getRequestedChunkSize() const { return m_nextchunk_size; }
    bool isRequestedChunkRelative() const { return m_nextchunk_relative; }
    // Requests name absolute positions (a kept-alive read).
    bool usesAbsoluteOffset() const { return m_useabsoluteoffset; }
    DataStatus getDataStatus() const { return m_datastatus; }
    // The LOBOptions bits of the last descriptor or reply entry.
    unsigned char getOptions() const { return m_status; }

    // CESU-8 characters in a byte range, a surrogate pair counting as one.
    static int64_t countCharacters(const unsigned char* data, uint64_t length);

private:
    friend struct KELDOR::LOBTesting;

    int32_t m_column;
    int64_t m_row;
    unsigned char m_sourcetype;
    int64_t m_readoffset;
    uint64_t m_bytesize;
    uint64_t m_charactersize;
    bool m_must_reset;
    int64_t m_chunkpos;
    uint32_t m_chunksize;
    int64_t m_chunksize_characters;
    LocatorID m_locatorid;
    unsigned char m_status;
    unsigned char* m_longdata;
    Connection* m_connection;
    DataStatus m_datastatus;
    // The unconverted tail of the last chunk: at most a high surrogate and
    // two bytes of its low surrogate, so 6 bytes hold it.
    unsigned char m_chunk_leftover[6];
    uint64_t m_chunk_leftover_size;
    bool m_nextchunk_requested;
    int64_t m_nextchunk_pos;
    uint32_t m_nextchunk_size;
    bool m_nextchunk_relative;
    // The bytes of a character LOB read as they are: the byte position
    // (1-based) of the chunk's first byte in the value, 0 when not known,
    // and that of the chunk asked for (0: follows from the chunk at hand).
    int64_t m_chunkbytepos = 0;
    int64_t m_nextchunk_bytepos = 0;
    bool m_keepalive;
    bool m_useabsoluteoffset;
    ResultSetID m_resultsetid;
    bool m_valid = true;

    // The buffer of at least size bytes for a new chunk (reused when large enough).
    unsigned char* chunkBuffer(uint64_t size);
    KELDOR_Retcode needData(int64_t position, int64_t length, int encoding);
    // The answer to a transfer into a buffer without room for one unit: the
    // length indicator tells what is left from position on (bytes; the
    // host encoding's bytes of text where they can be told), and nothing
    // is read.
    KELDOR_Retcode bytesLeft(KELDOR_Length* lengthindicator, int64_t position) const;
    KELDOR_Retcode charactersLeft(KELDOR_Length* lengthindicator, int64_t position,
                                  KELDOR_StringEncodingType::Encoding encoding) const;
    // A read position past the end of a value of `length` units (bytes or
    // characters), and the answer to it.
    static bool readsPastTheEnd(int64_t position, uint64_t length);
    KELDOR_Retcode noDataPastTheEnd(void* data, KELDOR_Length* lengthindicator, ConnectionItem& citem) const;
    // Whether a chunk of size bytes at position, the value's last one or
    // not, contradicts the value's lengths (see ReadLOB.cpp).
    bool contradictsLengths(const unsigned char* chunk, uint64_t size, int64_t position, bool last) const;
    // The CESU-8 bytes of a character LOB into a binary buffer (see ReadLOB.cpp).
    KELDOR_Retcode transferCharacterBytes(const unsigned char* readdata, void* data, KELDOR_Length datalength,
                                          KELDOR_Length* lengthindicator, KELDOR_Length& offset,
                                          ConnectionItem& citem);
    // Asks for the next chunk of a character LOB read as bytes: the one
    // after `chunk` (the chunk at hand), or the value's first one.
    KELDOR_Retcode needCharacterBytes(const unsigned char* chunk, int64_t length);
    // Records that the reply contradicts itself; KELDOR_NOT_OK.
    KELDOR_Retcode refuseReply(ConnectionItem& citem) const;
    // The chunk's range as the call trace records it before the range test.
    void traceRange(TranslatorCall& call, int64_t dataend) const;
};

// The length of the LOB value in the units of a LOB handle's host type:
// bytes for BINARY, characters for the text types, -1 for any other.
KELDOR_Length lengthForHostType(const ReadLOB& readlob, KELDOR_HostType hosttype);

}  // namespace KELDOR::Conversion
