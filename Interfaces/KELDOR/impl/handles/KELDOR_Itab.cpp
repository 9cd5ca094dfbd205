// The exported table transfer handles: each tests the reader, writer or
// shared-memory result behind it (not the handle) and forwards to it.
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"

#include <cstddef>

#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabWriter.hpp"
#include "Interfaces/KELDOR/impl/itab/ResultSetShm.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"

using KELDOR::handles::guarded;
using KELDOR::handles::guardedVoid;
using KELDOR::handles::isNull;

namespace {
// The object a table handle stands for; null for a null handle too.
template <class Handle, class Object>
Object* tableObjectOf(Handle* handle, Object* Handle::*field) {
    // The field comes in as a pointer to member, so this one template serves the reader, writer
    // and shared-memory handles. The handle is tested before the member is read, because reading
    // it through a null handle would dereference null.
    return isNull(handle) ? nullptr : handle->*field;
}

// Runs one transfer step of a table handle. A step may prepare the text
// again on a new session, outside any execution; the metadata handles of
// the statement handle let go of a description that went with it.
template <class Step>
KELDOR_Retcode watchedStep(KELDOR_PreparedStatement* statement, Step step) {
    // Both constructors set the statement handle to null, so until it is set elsewhere a step runs
    // here without a watch.
    if (statement == nullptr) return step();
    // The watch has to be a named local built before the step: it then lives until the step's
    // return code has been computed. An unnamed temporary would end at its own semicolon, before
    // the step ran.
    const KELDOR::handles::DescriptionWatch watch(*statement);
    return step();
}
}  // namespace

// ---------------------------------------------------------------- reader

KELDOR_ItabReader::KELDOR_ItabReader(KELDOR::ItabReader* reader)
    : KELDOR_ConnectionItem(reader, false, nullptr), m_citabreader(reader), m_wrContext(nullptr),
      m_statementHandle(nullptr) {}

KELDOR_ItabReader::~KELDOR_ItabReader() {
    // Without a reader there is no allocator to give the context back to, and no context either,
    // since getWorkloadReplayContext returns before making one.
    if (m_citabreader == nullptr) return;
    // The context handle was made with the reader's allocator and on the reader, so it goes back
    // to that allocator before the reader is closed.
    KELDOR::handles::destroyHandle(*m_citabreader->getAllocator(), m_wrContext);
    m_wrContext = nullptr;
    // The handle closes the reader but does not free it. This runs even after an explicit close(),
    // which leaves the member set, so the reader can be closed twice.
    guardedVoid(*m_citabreader, [&] { m_citabreader->close(); });
}

KELDOR_Retcode KELDOR_ItabReader::read(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize) {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return KELDOR_NOT_OK;
    // The guard runs inside the watch, so a failure has already become a return code when the
    // watch ends.
    return watchedStep(m_statementHandle,
                       [&] { return guarded(*reader, KELDOR_NOT_OK, [&] { return reader->read(shm, maxFetchSize); }); });
}

KELDOR_Retcode KELDOR_ItabReader::read(unsigned int maxFetchSize) {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return KELDOR_NOT_OK;
    return watchedStep(m_statementHandle,
                       [&] { return guarded(*reader, KELDOR_NOT_OK, [&] { return reader->read(maxFetchSize); }); });
}

KELDOR_ItabChunkMetadata* KELDOR_ItabReader::getResultMetadata() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return nullptr;
    // The cast gives the failure value the same pointer type as the lambda's result; a bare
    // nullptr would have a type of its own.
    return guarded(*reader, static_cast<KELDOR_ItabChunkMetadata*>(nullptr),
                   [&] { return reader->getResultMetadata(); });
}

void KELDOR_ItabReader::close() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    // The member stays set after closing, so later calls on this handle still reach the reader and
    // get its answer for a closed reader, not the null answers used here.
    if (reader != nullptr) guardedVoid(*reader, [&] { reader->close(); });
}

int64_t KELDOR_ItabReader::getServerProcessingTime() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    // Zero also stands for a missing reader, so a caller cannot tell that case from a measured
    // time of zero.
    return reader != nullptr ? reader->getServerProcessingTime() : 0;
}

bool KELDOR_ItabReader::hasWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    return reader != nullptr && reader->hasWorkloadReplayResultHash();
}

const char* KELDOR_ItabReader::getWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    return reader != nullptr ? reader->getWorkloadReplayResultHash() : nullptr;
}

void KELDOR_ItabReader::clearWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader != nullptr) guardedVoid(*reader, [&] { reader->clearWorkloadReplayResultHash(); });
}

KELDOR_WorkloadReplayContext* KELDOR_ItabReader::getWorkloadReplayContext() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return nullptr;
    // The context handle is made on the first request and kept, so later calls return the same
    // pointer. It belongs to this handle and ends with it, so callers must not keep it longer or
    // free it.
    if (m_wrContext == nullptr)
        m_wrContext = KELDOR::handles::makeWorkloadReplayHandle(*reader->getAllocator(), *reader,
                                                                &reader->getWorkloadReplayContext());
    return m_wrContext;
}

// ---------------------------------------------------------------- writer

KELDOR_ItabWriter::KELDOR_ItabWriter(KELDOR::ItabWriter* writer)
    : KELDOR_ConnectionItem(writer, false, nullptr), m_citabwriter(writer), m_statementHandle(nullptr) {}

KELDOR_ItabWriter::~KELDOR_ItabWriter() {
    // Whatever closing the writer runs into is not returned from here.
    if (m_citabwriter != nullptr) guardedVoid(*m_citabwriter, [&] { m_citabwriter->close(); });
}

KELDOR_Retcode KELDOR_ItabWriter::write(KELDOR_ShmDescriptor& shm, KELDOR_ItabChunkMetadata& chunk) {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    // The three write overloads differ only in the arguments they pass on; each needs both the
    // watch and the guard, so a new overload should keep this nesting.
    return watchedStep(m_statementHandle,
                       [&] { return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(shm, chunk); }); });
}

KELDOR_Retcode KELDOR_ItabWriter::write(KELDOR_ShmDescriptor& shm) {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    return watchedStep(m_statementHandle,
                       [&] { return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(shm); }); });
}

KELDOR_Retcode KELDOR_ItabWriter::write() {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    return watchedStep(m_statementHandle,
                       [&] { return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(); }); });
}

void KELDOR_ItabWriter::close() {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer != nullptr) guardedVoid(*writer, [&] { writer->close(); });
}

int64_t KELDOR_ItabWriter::getServerProcessingTime() {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    return writer != nullptr ? writer->getServerProcessingTime() : 0;
}

// ---------------------------------------------------------------- shared-memory result

// The chunk metadata on the wire is the public chunk header followed by the
// last-row flag, so the handle hands out its first 64 bytes as the header.
static_assert(offsetof(Communication::Protocol::ChunkMetadata, boxDataLength) ==
              offsetof(KELDOR_ItabChunkMetadata, box_seg_size));
// Together the two checks keep the cast in KELDOR_ResultSetShm::getResultMetadata within the wire
// structure. They compare one offset and the total size, so a change to other fields must be
// matched by hand on both sides.
static_assert(sizeof(KELDOR_ItabChunkMetadata) <= sizeof(Communication::Protocol::ChunkMetadata));

KELDOR_ResultSetShm::KELDOR_ResultSetShm(KELDOR::ResultSetShm* result)
    : KELDOR_ConnectionItem(result, false, nullptr), m_cresultset(result) {}

KELDOR_ResultSetShm::~KELDOR_ResultSetShm() {
    if (KELDOR::ResultSetShm* result = m_cresultset) guardedVoid(*result, [&] { result->close(); });
}

KELDOR_Retcode KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize, bool isLocal) {
    KELDOR::ResultSetShm* result = tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset);
    if (result == nullptr) return KELDOR_NOT_OK;
    // This handle holds no statement handle, so fetching is guarded but not watched, unlike the
    // reader's read.
    return guarded(*result, KELDOR_NOT_OK, [&] { return result->fetchNextChunk(shm, maxFetchSize, isLocal); });
}

void KELDOR_ResultSetShm::close() {
    KELDOR::ResultSetShm* result = tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset);
    if (result != nullptr) guardedVoid(*result, [&] { result->close(); });
}

KELDOR_ItabChunkMetadata* KELDOR_ResultSetShm::getResultMetadata() {
    KELDOR::ResultSetShm* result = tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset);
    // The caller gets a view of the result's own metadata, not a copy, so it must not free it. A
    // null from the result stays null through the cast.
    return result != nullptr ? reinterpret_cast<KELDOR_ItabChunkMetadata*>(result->getResultMetadata()) : nullptr;
}
