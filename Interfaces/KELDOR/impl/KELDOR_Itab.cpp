// The exported table transfer handles: each tests the reader, writer or
// shared-memory result behind it (not the handle) and forwards to it.
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"

#include "Interfaces/KELDOR/impl/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/ItabWriter.hpp"
#include "Interfaces/KELDOR/impl/ResultSetShmChunks.hpp"
#include "Interfaces/KELDOR/impl/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"

using KELDOR::handles::guarded;
using KELDOR::handles::guardedVoid;
using KELDOR::handles::isNull;

namespace {
// The object a table handle stands for; null for a null handle too.
template <class Handle, class Object>
Object* tableObjectOf(Handle* handle, Object* Handle::*field) {
    // The null test must come before the member pointer is applied, since a null handle has no
    // field to read. Callers get one null result for two cases, a null handle and a handle with no
    // object behind it, and so need a single check.
    return isNull(handle) ? nullptr : handle->*field;
}
}  // namespace

// ---------------------------------------------------------------- reader

KELDOR_ItabReader::KELDOR_ItabReader(KELDOR::ItabReader* reader)
    : KELDOR_ConnectionItem(reader, false, nullptr), m_citabreader(reader), m_wrContext(nullptr) {}

// The order matters: the replay context handle is destroyed first, while the reader it was made
// for is still open, and with the allocator of that reader, the one getWorkloadReplayContext made
// it from. Without a reader there is nothing to free, because that method creates the context only
// when a reader exists. The reader itself is closed here, not deleted.
KELDOR_ItabReader::~KELDOR_ItabReader() {
    if (m_citabreader == nullptr) return;
    KELDOR::handles::destroyHandle(*m_citabreader->getAllocator(), m_wrContext);
    m_wrContext = nullptr;
    guardedVoid(*m_citabreader, [&] { m_citabreader->close(); });
}

KELDOR_Retcode KELDOR_ItabReader::read(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize) {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return KELDOR_NOT_OK;
    // The lambda picks the reader's overload by its arguments; its return code goes back to the
    // caller through guarded, with the same KELDOR_NOT_OK that a missing reader gives.
    return guarded(*reader, KELDOR_NOT_OK, [&] { return reader->read(shm, maxFetchSize); });
}

KELDOR_Retcode KELDOR_ItabReader::read(unsigned int maxFetchSize) {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return KELDOR_NOT_OK;
    return guarded(*reader, KELDOR_NOT_OK, [&] { return reader->read(maxFetchSize); });
}

KELDOR_ItabChunkMetadata* KELDOR_ItabReader::getResultMetadata() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return nullptr;
    // The cast gives the second argument the pointer type of the result; a bare nullptr would have
    // the type std::nullptr_t.
    return guarded(*reader, static_cast<KELDOR_ItabChunkMetadata*>(nullptr),
                   [&] { return reader->getResultMetadata(); });
}

// Leaves m_citabreader set, so later calls still reach the closed reader and the destructor closes
// it once more. The reader's close must therefore accept being called again.
void KELDOR_ItabReader::close() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader != nullptr) guardedVoid(*reader, [&] { reader->close(); });
}

int64_t KELDOR_ItabReader::getServerProcessingTime() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    // Called directly, not through guarded. A result of 0 can also mean that there is no reader.
    return reader != nullptr ? reader->getServerProcessingTime() : 0;
}

bool KELDOR_ItabReader::hasWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    return reader != nullptr && reader->hasWorkloadReplayResultHash();
}

const char* KELDOR_ItabReader::getWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    // Null without a reader, so the caller must test the pointer before reading the text.
    return reader != nullptr ? reader->getWorkloadReplayResultHash() : nullptr;
}

void KELDOR_ItabReader::clearWorkloadReplayResultHash() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader != nullptr) guardedVoid(*reader, [&] { reader->clearWorkloadReplayResultHash(); });
}

// Creates the context handle on the first call and returns the same pointer from then on. If the
// creation yields null, nothing is kept and the next call tries again. This handle owns the
// context and destroys it in its destructor, so callers must neither free the pointer nor use it
// after the reader handle is gone.
KELDOR_WorkloadReplayContext* KELDOR_ItabReader::getWorkloadReplayContext() {
    KELDOR::ItabReader* reader = tableObjectOf(this, &KELDOR_ItabReader::m_citabreader);
    if (reader == nullptr) return nullptr;
    if (m_wrContext == nullptr)
        m_wrContext = KELDOR::handles::makeWorkloadReplayHandle(*reader->getAllocator(), *reader,
                                                                &reader->getWorkloadReplayContext());
    return m_wrContext;
}

// ---------------------------------------------------------------- writer

KELDOR_ItabWriter::KELDOR_ItabWriter(KELDOR::ItabWriter* writer)
    : KELDOR_ConnectionItem(writer, false, nullptr), m_citabwriter(writer) {}

KELDOR_ItabWriter::~KELDOR_ItabWriter() {
    // Runs even after an explicit close, as close keeps m_citabwriter set; the writer's close must
    // accept the repetition.
    if (m_citabwriter != nullptr) guardedVoid(*m_citabwriter, [&] { m_citabwriter->close(); });
}

KELDOR_Retcode KELDOR_ItabWriter::write(KELDOR_ShmDescriptor& shm, KELDOR_ItabChunkMetadata& chunk) {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    // Shared memory and chunk header are passed on by reference, so the writer works on the
    // caller's own objects.
    return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(shm, chunk); });
}

KELDOR_Retcode KELDOR_ItabWriter::write(KELDOR_ShmDescriptor& shm) {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(shm); });
}

KELDOR_Retcode KELDOR_ItabWriter::write() {
    KELDOR::ItabWriter* writer = tableObjectOf(this, &KELDOR_ItabWriter::m_citabwriter);
    if (writer == nullptr) return KELDOR_NOT_OK;
    return guarded(*writer, KELDOR_NOT_OK, [&] { return writer->write(); });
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

namespace {
// The chunk interface of a shared-memory result; null without one.
KELDOR::ResultSetShmChunks* chunksOf(KELDOR::ResultSetShm* result) {
    // A dynamic_cast of null gives null, and so does a result whose class does not implement
    // ResultSetShmChunks. Both cases therefore look alike to the methods below, which treat them
    // as a handle without a result.
    return dynamic_cast<KELDOR::ResultSetShmChunks*>(result);
}
}  // namespace

// The base receives the chunk interface as its item, while m_cresultset keeps the pointer as
// given. For a result without that interface the base item is null although m_cresultset is not,
// which is why the methods repeat the cast instead of testing the field.
KELDOR_ResultSetShm::KELDOR_ResultSetShm(KELDOR::ResultSetShm* result)
    : KELDOR_ConnectionItem(chunksOf(result), false, nullptr), m_cresultset(result) {}

KELDOR_ResultSetShm::~KELDOR_ResultSetShm() {
    if (KELDOR::ResultSetShmChunks* chunks = chunksOf(m_cresultset)) guardedVoid(*chunks, [&] { chunks->close(); });
}

KELDOR_Retcode KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor& shm, unsigned int maxFetchSize, bool isLocal) {
    KELDOR::ResultSetShmChunks* chunks = chunksOf(tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset));
    if (chunks == nullptr) return KELDOR_NOT_OK;
    return guarded(*chunks, KELDOR_NOT_OK, [&] { return chunks->fetchNextChunk(shm, maxFetchSize, isLocal); });
}

// Keeps m_cresultset, so the destructor will close the same result again.
void KELDOR_ResultSetShm::close() {
    KELDOR::ResultSetShmChunks* chunks = chunksOf(tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset));
    if (chunks != nullptr) guardedVoid(*chunks, [&] { chunks->close(); });
}

KELDOR_ItabChunkMetadata* KELDOR_ResultSetShm::getResultMetadata() {
    KELDOR::ResultSetShmChunks* chunks = chunksOf(tableObjectOf(this, &KELDOR_ResultSetShm::m_cresultset));
    // Reads the field directly and returns the pointer itself, not a copy of the header it points
    // to.
    return chunks != nullptr ? chunks->m_resultmetadata : nullptr;
}
