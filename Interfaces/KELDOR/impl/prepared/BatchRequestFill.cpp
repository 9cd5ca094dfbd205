// Filling the rows of an array execution into one Execute request: the
// parameter values of each row with its LOB descriptors and LOB data, the
// registration of data-at-execution parameters, packet growth for the
// first row, and the row count and packet attributes of the request.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

// The scale argument every parameter conversion of a request is given.
constexpr unsigned BatchFillInputScale = 64;

bool batchFillInputParameter(const Conversion::Translator* translator) {
    return translator != nullptr &&
           (translator->mode() == Communication::Protocol::ParameterMode_input ||
            translator->mode() == Communication::Protocol::ParameterMode_inoutput);
}

bool batchFillTracedRow(long long m, long long rowarraysize, unsigned maxrecords) {
    return m == 1 || m % 10 == 0 || m == rowarraysize || m == static_cast<long long>(maxrecords);
}

}  // namespace

KELDOR_Retcode PreparedStatement::executeBatchFillData(
    RequestPacket& requestpacket, Communication::Protocol::RequestSegment& requestsegment,
    Communication::Protocol::ParametersPart& datapart, long long& inputcursor,
    const long long& firstrecord, unsigned int startindex, unsigned int nextindex,
    unsigned int maxNumberOfRecordsInBatch, bool& lobtruncated, unsigned int& errorindex,
    Error& used_error) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeBatchFillData");
    traceBatchArgument(call, "inputcursor", inputcursor);
    traceBatchArgument(call, "firstrecord", firstrecord);
    traceBatchArgument(call, "startindex", startindex);
    clearError();

    const long long firstInputCursor = inputcursor;
    // The request that starts the batch, also when it is filled on after
    // its data at execution.
    const bool firsttime = firstrecord == 0;
    const unsigned parametercount = m_parseinfo->getParameterCount();
    const long long rowarraysize = getRowArraySize();
    const long long limit = firstrecord + static_cast<long long>(maxNumberOfRecordsInBatch);
    const long long maxCursor = limit < rowarraysize ? limit : rowarraysize;
    const KELDOR_Length rowsize = static_cast<KELDOR_Length>(m_bindingtype);
    unsigned firststartindex = startindex;
    bool need_clear_data = false;
    bool needData = false;
    bool headerTraced = false;
    KELDOR_Retcode rc = KELDOR_OK;
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);

    while (inputcursor < maxCursor) {
        if (startindex == 0) clearWriteLOBs();
        if (sqltrace != nullptr && firststartindex == 0) {
            if (!headerTraced) {
                *sqltrace << "INPUT PARAMETERS:" << ubxc::endl
                          << "APPLICATION" << ubxc::endl
                          << TraceParameterDataHeading << ubxc::endl;
                headerTraced = true;
            }
            if (batchFillTracedRow(inputcursor + 1, rowarraysize, maxNumberOfRecordsInBatch))
                *sqltrace << "ROWNO: " << inputcursor + 1 << ubxc::endl;
        }
        if (need_clear_data) clearParamData();

        bool dae = false;
        bool dae_integral_found = false;
        bool rowEndsRequest = false;
        bool registeredInRow = false;
        for (unsigned i = firststartindex; i < parametercount && !rowEndsRequest; ++i) {
            Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(i + 1);
            if (!batchFillInputParameter(translator)) continue;
            Parameter& parameter = m_parameters[i];
            const bool dae_field = parameter.isDataAtExecute(inputcursor, rowsize);
            const bool lob_field = translator->isLOBType();
            const bool isThisRowLob = inputcursor == rowarraysize - 1 && parameter.isLastRowLob();
            if (isThisRowLob && sqltrace != nullptr)
                *sqltrace << "this is the last row and its data type is LOB" << ubxc::endl;

            if (!dae_field && !dae_integral_found) {
                // A LOB handle's data comes from the application only after
                // the execute returns, and a batch gives its handles no
                // locators: the row would be stored with an empty LOB. It
                // fails as a value that cannot be converted.
                if (parameter.opensLOBHandle(inputcursor, rowsize)) {
                    m_error.setRuntimeError(*this, KELDOR_ERR_LOB_ARRAY_UNSUPPORTED_I, static_cast<int>(i + 1));
                    rc = KELDOR_NOT_OK;
                    break;
                }
                KELDOR_Retcode trc;
                for (;;) {
                    trc = translator->translateInput(datapart, parameter, *this, inputcursor,
                                                     rowsize, BatchFillInputScale, isThisRowLob);
                    if (trc != KELDOR_BUFFER_FULL || inputcursor > firstInputCursor) break;
                    // The first row of a request must fit: the packet doubles
                    // until it does, up to the largest packet.
                    if (growBatchRequestForFirstRow(requestpacket, requestsegment, datapart) !=
                        KELDOR_OK) {
                        trc = KELDOR_NOT_OK;
                        break;
                    }
                }
                if (sqltrace != nullptr) {
                    *sqltrace << TraceParameterData{static_cast<int>(i + 1),
                                                    &parameter,
                                                    trc,
                                                    true,
                                                    nullptr,
                                                    nullptr,
                                                    inputcursor,
                                                    rowsize}
                              << ubxc::endl;
                }
                if (trc == KELDOR_BUFFER_FULL) {
                    rowEndsRequest = true;  // this row starts the next request
                    break;
                }
                if (trc != KELDOR_OK && trc != KELDOR_DATA_TRUNC &&
                    trc != KELDOR_SUCCESS_WITH_INFO) {
                    rc = KELDOR_NOT_OK;
                    break;
                }
            }
            // After an integral value at execution the rest of the row only
            // registers its own values at execution.
            if (!dae_field && dae_integral_found) continue;
            if (dae_field) {
                dae = true;
                if (!lob_field) dae_integral_found = true;
            }
            // A LOB value: its write LOB and descriptor (its data follows
            // the committed row).
            if (lob_field && !dae_integral_found) {
                const KELDOR_Retcode lrc = batchFillLOBField(
                    requestpacket, requestsegment, datapart, *translator, parameter, i, inputcursor,
                    inputcursor == firstInputCursor, dae_field && firststartindex != 0, isThisRowLob);
                if (lrc == KELDOR_BUFFER_FULL) {
                    errorindex = i;
                    rowEndsRequest = true;  // this row starts the next request
                    break;
                }
                if (lrc != KELDOR_OK) {
                    rc = KELDOR_NOT_OK;
                    break;
                }
            }
            if (dae_field) {
                if (firststartindex != 0) {
                    if (i + 1 >= nextindex) {
                        needData = true;
                        break;
                    }
                    continue;
                }
                if (!registeredInRow) m_paramdata.clear(inputcursor, firstrecord);
                registeredInRow = true;
                try {
                    if (lob_field)
                        m_paramdata.addLOBParameter(i + 1);
                    else
                        m_paramdata.addParameter(i + 1);
                } catch (const ubxc::bad_alloc&) {
                    // The row fails like a value that cannot be converted:
                    // the complete rows before it are counted and still go.
                    m_error.addMemoryAllocationFailed(1);
                    rc = KELDOR_NOT_OK;
                    break;
                }
            }
        }
        if (rowEndsRequest) {
            // The row goes again into the next request, with new write LOBs.
            clearWriteLOBs(inputcursor + 1);
            break;
        }
        if (rc != KELDOR_OK) break;
        if (!needData &&
            (dae || (!m_paramdata.m_parameters.empty() &&
                     m_paramdata.m_index != static_cast<int>(m_paramdata.m_parameters.size()) - 1)))
            needData = true;
        if (needData) {
            // The rows before the waiting one; whether the request is the
            // last one is known only when it is sent.
            datapart.setArgumentCount(static_cast<int>(inputcursor - firstrecord));
            traceBatchArgument(call, "datapart.getArgumentCount()", datapart.getArgumentCount());
            m_status = STATUS_PARAMDATA_BATCH;
            return call.result(KELDOR_NEED_DATA);
        }
        datapart.commitCurrentRow();
        if (m_parseinfo->hasLOB()) {
            // The row's LOB data behind it, as much as fits; a LOB cut off
            // ends the request with this row.
            if (batchFillRowLOBData(datapart, lobtruncated) != KELDOR_OK) {
                rc = KELDOR_NOT_OK;
                break;
            }
            if (lobtruncated) {
                ++inputcursor;
                break;
            }
        }
        // Room kept for the integral data-at-execution values of a later
        // row (none registered: the check never stops the fill).
        const uint64_t reserve = uint64_t(4096) * m_paramdata.m_numintegrals;
        if (reserve != 0 && uint64_t(datapart.getBufferSize() - datapart.getBufferLength()) <
                                uint64_t(datapart.m_fielddataoffset) + datapart.m_rowOffset +
                                    datapart.m_fieldsize + reserve)
            return call.result(KELDOR_OK);
        ++inputcursor;
        if (inputcursor >= maxCursor) break;
        need_clear_data = firststartindex != 0;
        firststartindex = 0;
    }
    (void)used_error;
    markBatchRequestRows(datapart, firstrecord, inputcursor, rowarraysize, firsttime);
    traceBatchArgument(call, "datapart.getArgumentCount()", datapart.getArgumentCount());
    return call.result(rc);
}

}  // namespace KELDOR
