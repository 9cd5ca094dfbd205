// The handles of a prepared statement's table transfers: the reader of a
// table read in chunks, the writer of a table written in chunks and the
// result of a read into shared memory.
#pragma once

#include <stdint.h>

#include "KELDOR_Api.hpp"
#include "KELDOR_Connection.hpp"
#include "KELDOR_ItabData.hpp"

namespace KELDOR {
class ItabReader;
class ItabWriter;
class ResultSetShm;
}  // namespace KELDOR

class KELDOR_WorkloadReplayContext;

// Without a reader every method returns KELDOR_NOT_OK, 0, false or null.
class KELDOR_API KELDOR_ItabReader : public KELDOR_ConnectionItem {
public:
    explicit KELDOR_ItabReader(KELDOR::ItabReader* reader);
    ~KELDOR_ItabReader();

    KELDOR_Retcode read(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize);
    KELDOR_Retcode read(unsigned int maxFetchSize);
    KELDOR_ItabChunkMetadata* getResultMetadata();
    void close();
    int64_t getServerProcessingTime();
    bool hasWorkloadReplayResultHash();
    const char* getWorkloadReplayResultHash();
    void clearWorkloadReplayResultHash();
    KELDOR_WorkloadReplayContext* getWorkloadReplayContext();

    KELDOR::ItabReader* m_citabreader;
    KELDOR_WorkloadReplayContext* m_wrContext;
    // The prepared statement handle that handed this one out (null when
    // none did): a read may prepare the text again and give up the
    // description that handle's metadata handles show.
    KELDOR_PreparedStatement* m_statementHandle;
};

// Without a writer every method returns KELDOR_NOT_OK or 0.
class KELDOR_API KELDOR_ItabWriter : public KELDOR_ConnectionItem {
public:
    explicit KELDOR_ItabWriter(KELDOR::ItabWriter* writer);
    ~KELDOR_ItabWriter();

    KELDOR_Retcode write(KELDOR_ShmDescriptor& shm, KELDOR_ItabChunkMetadata& chunk);
    KELDOR_Retcode write(KELDOR_ShmDescriptor& shm);
    KELDOR_Retcode write();
    void close();
    int64_t getServerProcessingTime();

    KELDOR::ItabWriter* m_citabwriter;
    // As the reader's: the prepared statement handle that handed this one out.
    KELDOR_PreparedStatement* m_statementHandle;
};

// Without a result every method returns KELDOR_NOT_OK or null.
class KELDOR_API KELDOR_ResultSetShm : public KELDOR_ConnectionItem {
public:
    explicit KELDOR_ResultSetShm(KELDOR::ResultSetShm* result);
    ~KELDOR_ResultSetShm();

    KELDOR_Retcode nextChunk(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize, bool isLocal);
    void close();
    KELDOR_ItabChunkMetadata* getResultMetadata();

    KELDOR::ResultSetShm* m_cresultset;
};
