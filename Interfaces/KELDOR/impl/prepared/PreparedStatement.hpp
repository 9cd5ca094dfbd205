// A statement prepared once on the server and executed with the
// application's bound parameters: its parse information, bindings, the
// state of data-at-execution and LOB exchanges, its output values, and the
// LOB host services of the handles its parameters produce.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class ParseInfo;
class ParameterMetaData;
class ResultSetMetaData;
class ResultSetShm;
class ItabWriter;
class ItabReader;
class StatementExecutionContext;
class TracedCall;

namespace Conversion {
class Translator;
class WriteLOB;
}

// Created and released by its connection, whose allocator every member
// uses; must not outlive the connection. One thread at a time: each server
// exchange runs under the connection's request mutex.
class PreparedStatement : public Statement, public virtual WriteLOBHost, public virtual ReadLOBHost {
public:
    enum StatementStatus {
        STATUS_OTHER = 0,
        STATUS_PARAMDATA = 1,
        STATUS_PUTDATA = 2,
        STATUS_PARAMDATA_BATCH = 3,
        STATUS_PUTDATA_BATCH = 4,
        STATUS_KEEP = 5,
        STATUS_LOBSCLOSED = 6,
    };

    // The state of one data-at-execution dialogue: the request being built,
    // the parameters that still want data and where their pieces go.
    class DataAtExecuteDescriptor {
    public:
        enum Status { EXECUTE = 0, WRITELOB = 1 };

        // `packets` takes back the request buffer of a dialogue; null frees it.
        DataAtExecuteDescriptor(RuntimeItem& runtimeitem, PacketCache* packets);
        ~DataAtExecuteDescriptor();
        DataAtExecuteDescriptor(const DataAtExecuteDescriptor&) = delete;
        DataAtExecuteDescriptor& operator=(const DataAtExecuteDescriptor&) = delete;

        // Back to the constructed state; the request buffer goes back as by
        // releaseRequest(). integralfinished and the write-LOB part stay.
        void clear();
        // Hands the request buffer back to the connection's packet cache,
        // which keeps one for the next request (a dialogue refused piece by
        // piece would otherwise cost a packet-sized allocation each time);
        // the packet is empty afterwards, which means "no request open".
        void releaseRequest();
        // The batch form: clear(), then the row positions.
        void clear(KELDOR_Length inputcursor, KELDOR_Length firstrecord);
        // Non-LOB parameters go in front of the LOB ones.
        void addParameter(unsigned int index);
        void addLOBParameter(unsigned int index);
        // Moves to the next entry and resets the per-parameter state.
        void next();
        // Selects the next parameter: 0 advanced, 100 none left, 1 error.
        KELDOR_Retcode next(int nextindex, Error& error, ConnectionItem& citem);

    private:
        // The dialogue is the statement's: its member functions walk this
        // state directly; the tests of this folder read it.
        friend class PreparedStatement;
        friend struct PreparedStatementTesting;

        // The state of the value being put, which starts over per parameter.
        void resetPieceState();

        RequestPacket requestpacket;
        Communication::Protocol::RequestSegment requestsegment;
        Communication::Protocol::ParametersPart datapart;
        Communication::Protocol::WriteLOBRequestPart writelobpart;
        bool streamstruncated = false;
        bool nullordefault = false;
        bool integralfinished = false;
        Conversion::WriteLOB* lastwritelob = nullptr;
        bool putdatasuccess = false;
        KELDOR_Length currentreadoffset = 0;
        KELDOR_Length sizeputted = 0;
        KELDOR_Length inputcursor = 0;
        KELDOR_Length firstrecord = 0;
        Status status = EXECUTE;
        bool needrowstatus = false;
        ClientConnectionID clientconnectionid = 0;
        KELDOR_Length currentposition = 0;
        int usedparameterindex = 0;
        int m_hasNonDataAtExecuteLOBs = 0;
        ubxc::vector<unsigned int> m_parameters;
        unsigned int m_numintegrals = 0;
        int m_index = -1;
        PacketCache* m_packets;
    };

    explicit PreparedStatement(Connection& connection);
    // Drops every server statement id of the parse information.
    ~PreparedStatement() override;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // ---- object, metadata, result reset (PreparedStatement.cpp) ------------
    ReadLOBHost* getGetvalHost() override { return this; }
    WriteLOBHost* getPutvalHost() override { return this; }
    // Clears the error; true for a prepared query-like function code (5, 6,
    // 9), else the statement base's answer.
    bool isQuery() const override;
    // The same answer with the error object left alone: an execution asks
    // while it still holds its reply's warnings.
    bool answersWithResultSet() const;
    // Ends the execution state after a rolled-back transaction.
    void onRollback() override;
    // Null, without error, while nothing is prepared.
    ParameterMetaData* getParameterMetaData();
    // Null with -10210 while nothing is prepared; null for non-queries.
    ResultSetMetaData* getResultSetMetaData();
    using Statement::resetResults;
    KELDOR_Retcode resetResults(bool clearResultSet, bool clearItab);
    // Hooks of the reply parser; each forwards to the parse information.
    void handleTableLocation(const Communication::Protocol::TableLocationPart& part) override;
    void handlePartitionInformation(Communication::Protocol::PartitionInformationPart& part,
                                    bool isFirstTime) override;
    Conversion::TranslatorCollection* updateColumnMetaData(Conversion::TranslatorCollection* columnMetaData) override;
    ParseInfo* getParseInfo() const { return m_parseinfo; }

    // ---- prepare (Prepare.cpp) ----------------------------------------------
    KELDOR_Retcode prepare(const char* sql, KELDOR_Length length, KELDOR_StringEncodingType::Encoding encoding);
    // With up to three repetitions after a re-established session at
    // isolation levels 0 and 1.
    KELDOR_Retcode prepare(const EncodedString& sql);
    // One prepare exchange; clientConnectionID 0 lets the connection choose.
    KELDOR_Retcode executePrepare(const EncodedString& sql, bool reprepare, int clientConnectionID,
                                  Error& prepareError);
    // Reads a prepare reply segment into the existing parse information.
    KELDOR_Retcode handlePrepareResult(ReplySegment& replysegment, bool reprepare, int clientConnectionID,
                                       Error& prepareError);
    // Takes the reply segment of sql prepared by another request (a batch of
    // prepares) on a statement that has no parse information: a new one for
    // the segment's function code, read from the segment. Running out of
    // memory is recorded in this statement's error.
    KELDOR_Retcode adoptPrepareReply(const EncodedString& sql, ReplySegment& replysegment, int clientConnectionID,
                                     Error& prepareError);
    // Prepares the current text again on that physical connection.
    KELDOR_Retcode reprepare(int clientConnectionID, Error& prepareError);
    // The server's refusal to prepare an MDX query.
    static bool isMDXError(const Error& err);

    // ---- parameter binding (ParameterBinding.cpp) ---------------------------
    KELDOR_Retcode bindParameter(unsigned int index, KELDOR_HostType type, const void* address,
                                 KELDOR_Length* lengthindicator, KELDOR_Length datalength, KELDOR_Length precision,
                                 KELDOR_Length scale, bool terminate);
    KELDOR_Retcode bindParameterAddr(unsigned int index, KELDOR_HostType type, void* address,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     bool isLastRowLob);
    // 0: column-wise arrays; otherwise the byte size of one row record.
    // Refused while an array execution waits for data.
    KELDOR_Retcode setBindingType(size_t size);
    // The statement's setting, refused while an array execution waits for
    // data: its remaining rows are read up to the size it began with.
    KELDOR_Retcode setRowArraySize(KELDOR_Length rowarraysize);
    KELDOR_Retcode checkParametersSet(bool& haslobs);
    KELDOR_Retcode clearParameters(bool unbind, bool closelobs);
    // What clearParameters drops, without its state check and leaving the
    // error object as it is.
    void resetParameters(bool unbind, bool closelobs);
    void clearParamData();
    // Gives the row status array its entry for row 0 when a table write
    // left it empty (a chunk that was not the table's last): an execution
    // runs the bound row 0 and records its status. Throws ubxc::bad_alloc.
    void restoreRowZeroStatus();
    // Ends a data-at-execution dialogue that the application left for a
    // new execution; nothing when none is pending.
    void endLeftDataAtExecution();
    // Leaves the wait for the data of LOB handles (STATUS_KEEP or
    // STATUS_LOBSCLOSED) once a reset has destroyed the handles.
    void endLOBHandleWait();
    // The binding of parameter index (from 1). Beyond the bound entries one
    // shared default entry; it is const so that no statement can write it
    // (write bound entries through m_parameters).
    const Parameter& getParameter(unsigned int index) const;

    // ---- single execution (SingleExecution.cpp) -----------------------------
    KELDOR_Retcode execute();
    KELDOR_Retcode performPreExecutionOperations();
    KELDOR_Retcode selectPhysicalConnectionAndStatementId(int& physicalConnectionId, StatementID& statementId,
                                                          Error& selectError);
    bool isRepeatableCommand(bool receiveFailed) const;
    using Statement::isRepeatableCommand;
    KELDOR_Retcode copyRequestPacket(int connectionid, const StatementID& statementid, RequestPacket& requestpacket);
    KELDOR_Retcode copyPart(Communication::Protocol::RequestSegment& segment, Communication::Protocol::Part& part);
    KELDOR_Retcode executeFillDirectData(Communication::Protocol::ParametersPart& datapart, bool& streamstruncated,
                                         bool haslobs, unsigned int startindex,
                                         Communication::Protocol::RequestSegment& requestsegment,
                                         RequestPacket& requestpacket);
    void setRowsAffected(ReplySegment& segment, long long begin, long long end);
    KELDOR_Retcode clearParamForReturn(KELDOR_Retcode rc);

    // ---- output parameters (OutputParameters.cpp) ---------------------------
    KELDOR_Retcode storeOutputData(ReplyPacket& replypacket);
    KELDOR_Retcode fillOutputParameters(ReplyPacket& replypacket);
    KELDOR_Retcode getObject(int paramindex, void* buf, long long buflen, KELDOR_HostType datatype,
                             long long* lengthindicator, long long* startposition, bool terminate);
    bool hasWorkloadReplayOutputParameterHash() const;
    const char* getWorkloadReplayOutputParameterHash() const;

    // ---- batch execution (BatchExecution.cpp) -------------------------------
    KELDOR_Retcode executeBatchSelector();
    // The packet loop.
    KELDOR_Retcode executeBatch() override;
    // The streamed array execution through the execution context.
    KELDOR_Retcode executeBatchStreamed();
    KELDOR_Retcode executeBatchInitPacket(RequestPacket& requestpacket, const StatementID& statementid,
                                          Communication::Protocol::RequestSegment& segment,
                                          Communication::Protocol::ParametersPart& datapart, bool firstpacket,
                                          int clientConnectionId, Error& error);
    KELDOR_Retcode executeBatchFillData(RequestPacket& requestpacket,
                                        Communication::Protocol::RequestSegment& requestsegment,
                                        Communication::Protocol::ParametersPart& datapart, long long& inputcursor,
                                        const long long& firstrecord, unsigned int startindex,
                                        unsigned int nextindex, unsigned int maxNumberOfRecordsInBatch,
                                        bool& lobtruncated, unsigned int& errorindex, Error& used_error);
    KELDOR_Retcode resizeRequestPacket(RequestPacket& packet, Communication::Protocol::RequestSegment& segment,
                                       Communication::Protocol::Part& part, unsigned int sizeToAdd);
    KELDOR_Retcode executeBatchSendCommand(RequestPacket& requestpacket,
                                           Communication::Protocol::RequestSegment& segment, int clientConnectionId,
                                           long long inputcursor, long long firstrecord, bool lobtruncated,
                                           bool& breakexecution, bool handlelobwrite);
    KELDOR_Retcode evalBatchReply(ReplyPacket& replypacket, long long inputcursor, long long firstrecord,
                                  bool lobtruncated, bool& breakexecution, bool handlelobwrite);
    bool openBatchExecution(long long rowarraysize, ubxc::basic_ostream<char>* sqltrace, KELDOR_Retcode& rc);
    bool acceptBatchStatement(ubxc::basic_ostream<char>* sqltrace);
    void setErrorForEachBatchRowFailed(KELDOR_Retcode rc);
    void traceErroneousBatchRows();

    // ---- LOB parameters of batch rows (BatchLOBParameters.cpp) ---------------
    // Grows the request for the first row of a fill (about doubling, up to
    // the largest packet: KELDOR_ERR_PACKET_EXHAUSTED beyond it).
    KELDOR_Retcode growBatchRequestForFirstRow(RequestPacket& requestpacket,
                                               Communication::Protocol::RequestSegment& requestsegment,
                                               Communication::Protocol::ParametersPart& datapart);
    // The write LOB and descriptor of the 0-based parameter index in row:
    // KELDOR_OK, KELDOR_BUFFER_FULL (the row starts the next request) or
    // KELDOR_NOT_OK with the error set.
    KELDOR_Retcode batchFillLOBField(RequestPacket& requestpacket,
                                     Communication::Protocol::RequestSegment& requestsegment,
                                     Communication::Protocol::ParametersPart& datapart,
                                     Conversion::Translator& translator, Parameter& parameter, unsigned int index,
                                     long long row, bool firstRowOfCall, bool descriptorWritten, bool isThisRowLob);
    // The LOB data behind a committed row; lobtruncated when some of it
    // must follow in write-LOB requests.
    KELDOR_Retcode batchFillRowLOBData(Communication::Protocol::ParametersPart& datapart, bool& lobtruncated);
    KELDOR_Retcode writeWaitingRowBatchLOBs(ReplyPacket& replypacket);
    KELDOR_Retcode writeCountedBatchLOBs(ReplyPacket& replypacket, long long firstrecord, long long endrow,
                                         bool serverErrors, bool handlelobwrite, int64_t rowsaffectedBefore);
    KELDOR_Retcode writeBatchLOBsBeforeCount(ReplyPacket& replypacket, long long inputcursor, long long firstrecord,
                                             bool& breakexecution, bool handlelobwrite);
    void setIdsOfLastRowBinaryLOBs(ReplyPacket& replypacket);

    // ---- data at execution in batches (BatchDataAtExecution.cpp) -------------
    // Hands out the next waiting parameter of the waiting row.
    KELDOR_Retcode nextParameterParamDataBatch(int& parameterindex, void*& parameterdata);
    // Closes the value put, then hands out the next waiting parameter or
    // completes the row, fills and sends the following rows up to the next
    // waiting row (99) or the end of the batch.
    KELDOR_Retcode nextParameterPutDataBatch(int& parameterindex, void*& parameterdata);
    // A LOB piece of the waiting row that did not fit: the open request goes
    // out with the rows up to the waiting one, the rest follows in write-LOB
    // requests.
    KELDOR_Retcode sendWaitingRowForLOBData();

    // ---- data at execution ---------------------------------------------------
    KELDOR_Retcode nextParameter(short& parameterindex, void*& parameterdata);
    KELDOR_Retcode nextParameterByIndex(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode nextParameterInternal(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode nextParameterParamData(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode nextParameterPutData(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode putData(void* parameterdata, KELDOR_Length* lengthindicator);
    KELDOR_Retcode putDataOfParameter(void* parameterdata, KELDOR_Length* lengthindicator);
    // The result of a call of a single row's dialogue; one that ended the
    // dialogue failed leaves row 0 failed; one that ended it well leaves
    // the warnings of all its requests in the error object and answers
    // KELDOR_OK.
    KELDOR_Retcode endOfSingleRowCall(KELDOR_Retcode rc);
    // An outcome after which the row it was for cannot read as done.
    static bool endsFailed(KELDOR_Retcode rc) { return rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW; }
    KELDOR_Retcode closeCurrentPutData(bool sendmessage);
    KELDOR_Retcode executeForLateBinding();
    KELDOR_Retcode writeLOBForLateBinding(bool close);
    // Sends the open write-LOB request of the row being supplied and gives
    // its buffer back; a failed exchange marks that row failed (row 0 of a
    // single execution, the waiting row of a batch).
    KELDOR_Retcode sendDataAtExecutionWriteLOB(ReplyPacket& reply);
    // Marks the row being supplied failed.
    void failWaitingRow();

    // ---- LOB parameters and the LOB host services ---------------------------
    KELDOR_Retcode handleLOBsForExecute(Communication::Protocol::ParametersPart& part, bool stmtCtxPresent,
                                        bool checkHasDataOutside);
    KELDOR_Retcode handleLOBWrite(ReplyPacket& replypacket, Error& err, bool updateRowCount,
                                  bool* gotReply = nullptr);
    KELDOR_Retcode handleLOBWrite(ReplyPacket& replypacket, RequestPacket& requestpacket,
                                  Communication::Protocol::RequestSegment& requestsegment,
                                  Communication::Protocol::WriteLOBRequestPart& writelobpart,
                                  bool closecurrentwritelob, bool justfetchandsetup, bool updateRowCount);
    void setWriteLOBIdsFromReply(ReplyPacket& replypacket);
    void updateRowCountForLOBWriting(ReplyPacket& replypacket, Error& err);
    KELDOR_Retcode closeLOB(LOB* lob) override;
    KELDOR_Retcode putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator) override;
    KELDOR_Retcode putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator,
                           KELDOR_StringEncodingType::Encoding encoding) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, bool terminate, bool calledFromLOB) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                           KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) override;
    KELDOR_Length getLength(LOB* lob) override;
    KELDOR_Retcode setKeepAlive(bool keepalive, ConnectionItem** lobconnectionitem, LOB** lobdata,
                                bool notrace) override;

    // ---- server-driven exchanges of an execute (TableParameters.cpp, TableStreams.cpp)
    bool isItabWrite(const ReplyPacket& replypacket) const;
    KELDOR_Retcode handleItabWrite(const StatementID& statementid, ReplyPacket& replypacket);
    bool isQUIBStreamPacket(const ReplyPacket& replypacket) const;
    KELDOR_Retcode handleQUIBStreams(ReplyPacket& replypacket);
    KELDOR_Retcode writeItabParameter(RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
                                      unsigned int parameterIndex);

    // ---- a table bound as a parameter (TableParameters.cpp) ----------------
    // The request part of kind 60: the table's memory and row image descriptors and its fields.
    KELDOR_Retcode writeItabDescription(Communication::Protocol::RequestSegment& segment, KELDOR_QUIB_ITAB& table);
    // The request part of kind 56: the table's current chunk, compressed segment by segment.
    KELDOR_Retcode writeItabData(RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
                                 KELDOR_QUIB_ITAB& table, bool firstChunk);
    // Tells the server in a message of messageType, on the physical
    // connection of replypacket, the error on this statement; the statement
    // keeps its error whatever the server answers.
    KELDOR_Retcode sendError(Communication::Protocol::MessageTypeEnum messageType, ReplyPacket& replypacket);
    // sendError with message type 9; an error the server answers with
    // replaces the statement's own.
    KELDOR_Retcode sendItabError(ReplyPacket& replypacket);

    // ---- bulk table transfer entry (ItabExecution.cpp) ---------------------
    // The versioned entry: data is an ExecuteReadParamData_v0_0 (query) or
    // ExecuteModifyParamData_v0_0 (insert, update); builds the reader or
    // writer, sends nothing.
    KELDOR_Retcode executeItab(void* data, bool isLocalOperation);
    // The shared-memory read: the versioned entry, the first chunk and the
    // shared-memory result set.
    KELDOR_Retcode executeItab(FdaShmDescriptor_v0_0& shmDesc, FdaItabDescriptor_v0_0& itab,
                               unsigned int maxFetchSize, bool isLocalOperation);
    // The descriptor-only entry.
    KELDOR_Retcode executeItab(FdaItabDescriptor_v0_0& itab, bool isLocalOperation);
    KELDOR_Retcode executeInsertItab(FdaItabDescriptor_v0_0& itab, bool isLocalOperation);
    ResultSetShm* getResultSetShm() const { return m_resultsetshm; }
    ItabWriter* getItabWriter() const { return m_itabwriter; }
    ItabReader* getItabReader() const { return m_itabreader; }
    // The memory area of the last shared-memory table read: its chunks are
    // laid there.
    const FdaShmDescriptor_v0_0& itabReadArea() const { return m_itabshmcopy; }
    // Destroys the table reader and the result over it when `results`, the
    // table writer when `writer`.
    void destroyTableTransfers(bool results, bool writer);
    bool checkQuibTypeCompatibility(int sqlType, unsigned char quibType) const;
    bool checkInitialQuibTypeSupported(unsigned char quibType) const;
    // Checks the field list against the parameters (modify) or the result
    // columns; counts the initial fields of a read.
    KELDOR_Retcode checkQuibTargetFieldConsistency(const FdaItabDescriptor_v0_0& itab,
                                                   unsigned short& initialFieldCount, bool modify);
    // Traces the descriptor and its fields only.
    KELDOR_Retcode checkQuibTargetFieldConsistency(KELDOR_ItabDescriptor& itab);

    // The number of bound parameter entries (see getParameter).
    size_t getBoundParameterCount() const { return m_parameters.size(); }
    // The bound parameter entries, getBoundParameterCount() of them, as
    // routing reads them.
    const Parameter* getBoundParameters() const { return m_parameters.data(); }
    // 0: column-wise arrays; otherwise the byte size of one row record.
    uint64_t getBindingType() const { return m_bindingtype; }
    // The statement's error object, which the bulk table reader and writer
    // record into.
    Error& statementError() const { return m_error; }
    // The LOB parameters of the execution stay open for writes through
    // their handles.
    void keepLOBsOpen() { m_status = STATUS_KEEP; }

private:
    // Sets and reads state for the tests of this folder and of itab/.
    friend struct PreparedStatementTesting;

    ParseInfo* m_parseinfo;
    ubxc::vector<Parameter> m_parameters;
    HeapResultSetPart m_outputvalues;
    uint64_t m_bindingtype;
    StatementStatus m_status;
    DataAtExecuteDescriptor m_paramdata;
    // KELDOR_SUCCESS_WITH_INFO once a request of a data-at-execution
    // dialogue was answered with a warning, kept across the application's
    // calls: a batch that no request fails ends with it; a single row's
    // dialogue then hands out the warnings collected and answers KELDOR_OK.
    KELDOR_Retcode m_dialogueresult = KELDOR_OK;
    // The server's errors and warnings of that dialogue's requests,
    // collected across the application's calls for its final result.
    Error m_dialogueerrors;
    ubxc::smart_ptr<StatementExecutionContext> m_statementcontext;
    ubxc::string m_ppbuf;
    uint32_t m_lastgetobjcol;
    KELDOR_Length m_offset;
    // The last getObject delivered the end of its value in pieces: a read
    // that goes on from there finds no more data.
    bool m_readtoend = false;
    ResultSetShm* m_resultsetshm;
    ItabWriter* m_itabwriter;
    ItabReader* m_itabreader;
    // The parameter data and descriptor copy of the last shared-memory
    // read; its reader refers to them for every chunk.
    ExecuteReadParamData_v0_0 m_itabreadparams{};
    FdaShmDescriptor_v0_0 m_itabshmcopy{};
    // The parameter data of the descriptor-only entry's writer.
    ExecuteModifyParamData_v0_0 m_itabmodifyparams{};
    bool m_hasoutputparameterhash;
    ubxc::string m_outputparameterhash;

    // Drops every server statement id of the parse information, then
    // destroys it: no path forgets an id the server still holds.
    void releaseParseInfo();
    // Drops the id prepared on that physical connection and takes it off
    // the list, so that no later request uses an id the server let go.
    void forgetStatementID(int clientConnectionID);
    void traceReconnect(const char* context, const char* method, const char* reason) const;
    void tracePrepared(int clientConnectionID) const;
    KELDOR_Retcode checkBinding(unsigned int index, const void* address, const KELDOR_Length* lengthindicator,
                                KELDOR_Length datalength);
    // Grows the vector to at least index entries, moving the existing ones
    // whole; false with the memory error on the statement.
    bool ensureParameterSlots(unsigned int index);
    // The binding trace block; open is what stands between time and address.
    void traceBinding(const char* operation, const char* open, unsigned int index) const;
    // Hands the locator ids of the reply's write-LOB reply part to the
    // unfinished write LOBs in list order; KELDOR_NOT_OK with the error set.
    KELDOR_Retcode assignWriteLOBLocatorIds(ReplyPacket& replypacket, bool emptyPartIsMissing);
    KELDOR_Retcode beginWriteLOBRequest(RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
                                        Communication::Protocol::WriteLOBRequestPart& part,
                                        int32_t clientconnectionid);
    bool sendWriteLOBRequest(RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
                             Communication::Protocol::WriteLOBRequestPart& part, int entries,
                             int32_t clientconnectionid, ReplyPacket& replypacket, Error& err, bool* gotReply);
    // The write LOB of a LOB parameter of the row being filled, its
    // descriptor written into datapart and the LOB added to the list.
    KELDOR_Retcode createWriteLOBForFill(Conversion::Translator& translator,
                                         Communication::Protocol::ParametersPart& datapart, Parameter& parameter);
    // The LOB flags part of an execute request whose LOB data goes on
    // after it, when the connection streams LOBs implicitly.
    KELDOR_Retcode addLOBFlagsPart(RequestPacket& requestpacket, Communication::Protocol::RequestSegment& segment,
                                   bool streamstruncated);
    // The steps of a single execution (SingleExecution.cpp), in order.
    struct SingleExecutionRun;
    KELDOR_Retcode runSingleExecution();
    // The physical connection of row 0: by its volume when the table is
    // partitioned, else by the connection's rules; 0 when there is none,
    // or when the session of the row's volume could not join the open
    // transaction (its error recorded).
    void routeSingleExecution(SingleExecutionRun& run);
    // A statement that only runs directly: its SQL text goes as it is.
    KELDOR_Retcode executeDirectOnly(SingleExecutionRun& run);
    // A statement id valid on the chosen physical connection, prepared there
    // or on a newly chosen one when needed; the results of the last
    // execution are reset.
    KELDOR_Retcode chooseExecutionStatementID(SingleExecutionRun& run);
    // Every input parameter is bound and none waits for data at execution
    // (KELDOR_NEED_DATA); notes LOB and table parameters.
    KELDOR_Retcode checkParametersBeforeSend(SingleExecutionRun& run);
    // The Execute request with the statement id and the parameters of row 0.
    KELDOR_Retcode buildExecuteRequest(SingleExecutionRun& run, RequestPacket& request,
                                       Communication::Protocol::RequestSegment& segment);
    KELDOR_Retcode addExecuteParameters(SingleExecutionRun& run, RequestPacket& request,
                                        Communication::Protocol::RequestSegment& segment);
    // Sends the request and receives its reply, sending it again after a
    // re-established session when that is safe; answered is true when the
    // reply is to be read, else the result is the execution's.
    KELDOR_Retcode exchangeExecuteRequest(SingleExecutionRun& run, RequestPacket& request,
                                          Communication::Protocol::RequestSegment& segment, ReplyPacket& reply,
                                          bool& answered);
    // The reply: table and stream data it asks for, new parameter metadata,
    // then the reply of a statement or of a procedure call.
    KELDOR_Retcode readExecuteReply(SingleExecutionRun& run, ReplyPacket& reply);
    KELDOR_Retcode readStatementReply(SingleExecutionRun& run, ReplyPacket& reply,
                                      const Conversion::TranslatorCollection* columns);
    KELDOR_Retcode readProcedureCallReply(SingleExecutionRun& run, ReplyPacket& reply,
                                          const Conversion::TranslatorCollection* columns);
    // The write-LOB stage after a single execute's reply was taken.
    KELDOR_Retcode writeLOBsAfterExecute(ReplyPacket& replypacket, bool streamstruncated, bool haslobs);
    // Names the current data-at-execution parameter (99); a LOB parameter
    // whose row did not fit sends the execute request first.
    KELDOR_Retcode nameCurrentParameter(int& parameterindex, void*& parameterdata);
    // The first waiting parameter of a row, by the caller's index (0: in
    // order); KELDOR_OK, or the dialogue has ended (-10201 when none is
    // registered).
    KELDOR_Retcode chooseFirstParameter(int parameterindex);
    // The checks of every nextParameter after the first: a parameter was
    // handed out and received data; then its value is closed. number is
    // that parameter's; a result other than KELDOR_OK has ended the dialogue.
    KELDOR_Retcode closeServedParameter(bool sendmessage, unsigned& number);
    // Room in the request for a further piece of the open non-LOB value;
    // false with the error set when the packet cannot grow that far.
    bool growForFurtherPiece(const KELDOR_Length* lengthindicator);
    // The request of a waiting batch while rows are filled into it and sent
    // (BatchDataAtExecution.cpp).
    struct OpenBatchRequest;
    // The descriptor's open request moves into `open`, the descriptor's
    // registration stays.
    void takeOpenBatchRequest(OpenBatchRequest& open);
    // The open request goes back into the descriptor and the first waiting
    // parameter of the new waiting row is handed out.
    KELDOR_Retcode parkOpenBatchRequest(OpenBatchRequest& open, int& parameterindex, void*& parameterdata);
    // The number and row address of the current waiting parameter (99); the
    // first LOB parameter commits the row and writes the row's other LOB
    // data first, and sends the request when that did not all fit.
    KELDOR_Retcode handOutBatchParameter(int& parameterindex, void*& parameterdata);
    // Commits the row and puts the data of the LOBs still open behind it, as
    // much as fits (streamstruncated when some must follow in write-LOB
    // requests); KELDOR_NOT_OK with the error set.
    KELDOR_Retcode commitRowWithLOBData(Communication::Protocol::ParametersPart& datapart, bool& streamstruncated);
    // Sends the rows of `open` up to endrow; a warning is kept as the
    // batch's result. KELDOR_OK to go on, else the batch has ended.
    // countName names the argument count in the call trace: the waiting
    // row's own request is the descriptor's ("m_paramdata.datapart...").
    KELDOR_Retcode sendOpenBatchRequest(OpenBatchRequest& open, long long endrow,
                                        const char* countName = "datapart.getArgumentCount()");
    // Ends the batch when filling `open` failed at its row inputcursor: the
    // request is not sent. Every failed row gets one error in row order:
    // the requests sent before keep theirs, the rows of `open` before the
    // failed one -10512, the failed row the fill's error, the rest -10512.
    KELDOR_Retcode failBatchFill(const OpenBatchRequest& open);
    // Ends the batch with rc when a request failed, or could not be made,
    // with its error in the error object: the errors of the requests sent
    // before stay in front of it, and every failed row keeps one error.
    KELDOR_Retcode failBatchRequest(KELDOR_Retcode rc);
    // Ends the dialogue with rc after a refused call or value, its error in
    // the error object: in a batch as failBatchRequest does, else by
    // clearParamForReturn.
    KELDOR_Retcode failDataAtExecution(KELDOR_Retcode rc);
    // Moves a warning of the reply to a request of a data-at-execution
    // dialogue out of the error object, which the next exchange or call
    // clears, into the dialogue's collected errors for its end.
    void keepDialogueWarning();
    // Ends the batch when a step of the dialogue ran out of memory: the
    // errors of the requests sent before, then the shortage.
    KELDOR_Retcode failBatchForMemory();
    // Runs step, one step of the dialogue, and gives its result to call;
    // a step that runs out of memory ends the batch (failBatchForMemory).
    template <class Step>
    KELDOR_Retcode runBatchDataStep(TracedCall& call, Step step);
    // The work of nextParameterParamDataBatch and nextParameterPutDataBatch,
    // which end the batch when it runs out of memory.
    KELDOR_Retcode nextParameterParamDataBatchStep(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode nextParameterPutDataBatchStep(int& parameterindex, void*& parameterdata);
    // Sends `open` when it holds rows (sendfirst), then fills and sends the
    // rows after it until a row waits (99, parked) or the batch ends.
    KELDOR_Retcode continueBatchRows(OpenBatchRequest& open, bool sendfirst, int& parameterindex,
                                     void*& parameterdata);
    // The waiting row after its last value when its Execute request is
    // still open, and when its LOB data went into write-LOB requests.
    KELDOR_Retcode completeWaitingRowInRequest(int& parameterindex, void*& parameterdata);
    KELDOR_Retcode completeWaitingRowAfterWriteLOB(int& parameterindex, void*& parameterdata);
    // The checks every write through a LOB handle makes; the write LOB of
    // the handle on success, else null with the error set.
    Conversion::WriteLOB* writeLOBOfHandle(LOB* lob);
    // The last request of a writing handle's close; KELDOR_OK or the
    // failure, with the error set.
    KELDOR_Retcode closeWritingHandle(LOB* lob);
    // One write-LOB request with the next entry of writelob; the transfer
    // result (KELDOR_DATA_TRUNC while data remains) or KELDOR_NOT_OK.
    KELDOR_Retcode sendHandleData(Conversion::WriteLOB& writelob, bool closeonend, ReplyPacket& replypacket);
    // Under autocommit the server commits a row whose LOBs are written
    // through handles once the last of them is complete, so the replies
    // to the requests that carry those LOBs (the execute, the handles'
    // own write-LOB requests) end no transaction of theirs, though each
    // counts as a commit here. After such a reply the handles' write LOBs
    // take the connection's count: only the end of a transaction by
    // another request closes them.
    void keepHandlesOverOwnAutocommit();
};

}  // namespace KELDOR
