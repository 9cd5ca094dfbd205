// Output parameters of a prepared statement: the heap copy of the reply's
// output values (refused unless they are exactly one row of the described
// types) with the server's workload-replay hash, their conversion
// into the bound host variables (LOB values completed with read-LOB
// requests), and the piecewise reads of getObject.
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// A LOB output value that goes on beyond what the execute reply carried.
struct OutputParametersPendingLOB {
    Conversion::Translator* translator;
    Conversion::ReadLOB* readlob;
    Parameter* parameter;
    KELDOR_Length offset;
    // Where the next piece goes in the host buffer (what is there stays).
    KELDOR_Length dataoffset;
    KELDOR_Length datalength;
};

// The summed result of several conversions: a failure wins, then an
// overflow, then a truncation.
KELDOR_Retcode outputParametersFold(KELDOR_Retcode sum, KELDOR_Retcode rc) {
    if (sum == KELDOR_NOT_OK || rc == KELDOR_NOT_OK) return KELDOR_NOT_OK;
    if (sum == KELDOR_OVERFLOW || rc == KELDOR_OVERFLOW) return KELDOR_OVERFLOW;
    if (sum == KELDOR_DATA_TRUNC || rc == KELDOR_DATA_TRUNC) return KELDOR_DATA_TRUNC;
    return KELDOR_OK;
}

// Completes a LOB value whose reply chunk ended before the value did: one
// read-LOB request after the other until getData has it all. A request
// that left an error behind ends the read with that error's code, and a
// reply that brings no data ends it as broken, so the loop cannot spin.
// A request that fails leaves no chunk asked for behind: the next read
// asks the server again.
KELDOR_Retcode outputParametersReadRest(PreparedStatement& statement, Error& error,
                                        Conversion::Translator& translator,
                                        Conversion::ReadLOB* readlob, void* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        Parameter& parameter, KELDOR_Length& offset,
                                        KELDOR_Length& dataoffset) {
    for (;;) {
        const Conversion::ReadLOBProgress before = readlob->progress();
        ReplyPacket reply;
        KELDOR_Retcode rc = statement.readLOB(readlob, reply, statement);
        // A reply with warnings only carries its chunk like any other; the
        // warnings stay on the statement's error.
        if (!KELDOR_Succeeded(rc)) {
            readlob->discardChunk();
            return rc;
        }
        if (error) {
            readlob->discardChunk();
            return error.getReturnCode();
        }
        ReplySegment segment(reply.GetFirstSegment());
        int updatecount = 0;
        unsigned long longdata = 0;
        rc = statement.updateReadLOBs(reply.m_cstamp, segment, statement, updatecount, longdata);
        if (rc != KELDOR_OK) {
            readlob->discardChunk();
            return rc;
        }
        if (updatecount == 0 || readlob->getChunkSize() == 0) {
            readlob->discardChunk();
            error.setRuntimeError(statement, KELDOR_ERR_INVALID_REPLYPACKET);
            return KELDOR_NOT_OK;
        }
        statement.addSize(StatementProfile::LONGDATAREADSIZE_STMT, readlob->getChunkSize());
        rc = translator.getData(nullptr, data, lengthindicator, datalength, parameter, offset,
                                dataoffset, statement, readlob);
        rc = ReadLOBHost::checkReadProgress(rc, *readlob, before, statement);
        if (rc != KELDOR_NEED_DATA) return rc;
    }
}

// True when the stored output values are exactly one row of their
// described types: one row counted, every value within the data as far as
// its type tells, and the row ending where the data ends. A reply whose
// description or values were changed would otherwise be read with the
// wrong types and hand on other values. A last value whose type has no
// size of its own is read by its translator and ends what can be told.
bool outputParametersOneWholeRow(HeapResultSetPart& values) {
    ResultDataIterator walk = values.iterator();
    const int columns = walk.columnCount();
    if (walk.rowCount() != 1 || !walk.setRow(0)) return false;
    if (columns == 0) return walk.dataSize() == 0;
    for (int column = 1; column <= columns; ++column)
        if (walk.getColumnData(column) == nullptr) return false;
    if (!walk.incrementColumn()) return walk.knownValueSize() == 0;
    return walk.rowOffset() + walk.columnOffset() == walk.dataSize();
}

}  // namespace

// ---------------------------------------------------------------- the stored values

KELDOR_Retcode PreparedStatement::storeOutputData(ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::storeOutputData");
    const Communication::Protocol::ReplySegment segment = replypacket.GetFirstSegment();
    const Part part = segment.isEmpty() ? Part() : segment.FindPart(PartKind_OutputParameters);
    if (part.isEmpty()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_OUTPUTDATA_MISSING);
        return call.result(KELDOR_NOT_OK);
    }
    const ubxc::vector<DataTypeCodeEnum>& types = m_parseinfo->getOutputParameterTypes();
    const DataTypeCodeEnum* begin = types.empty() ? nullptr : &types[0];
    m_outputvalues.set(replypacket.m_cstamp, OutputParametersPart(part),
                       static_cast<DataFormatVersionEnum>(m_connection->getDataFormatVersion()),
                       allocator(), begin, begin == nullptr ? nullptr : begin + types.size());
    if (!outputParametersOneWholeRow(m_outputvalues)) {
        if (ubxc::basic_ostream<char>* dbg = get_tracestream(this, TRACE_DEBUG))
            *dbg << "Output parameters are not one row of the described types" << ubxc::endl;
        m_outputvalues.release();
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(KELDOR_NOT_OK);
    }

    const Part context = segment.FindPart(PartKind_WorkloadReplayContext);
    if (!context.isEmpty()) {
        WorkloadReplayContextPart options(context);
        options.rewind();
        bool found = false;
        do {
            OptionValue option;
            while (!found && options.readOption(option) == PI_OK) {
                if (option.key != WorkloadReplayContext_OutputParameterHash) continue;
                // A hash cut off by the part, or of no length, is an empty text.
                m_outputparameterhash.clear();
                if (option.value != nullptr && option.length > 0)
                    m_outputparameterhash.append(reinterpret_cast<const char*>(option.value),
                                                 option.length);
                m_hasoutputparameterhash = true;
                found = true;
            }
        } while (!found && options.nextLine() == PI_OK);
    }
    return call.result(KELDOR_OK);
}

bool PreparedStatement::hasWorkloadReplayOutputParameterHash() const {
    TracedCall call(m_connection->getEnvironment(),
                    "PreparedStatement::hasWorkloadReplayOutputParameterHash");
    return call.result(m_hasoutputparameterhash);
}

const char* PreparedStatement::getWorkloadReplayOutputParameterHash() const {
    return m_outputparameterhash.c_str();
}

// ---------------------------------------------------------------- into the bindings

KELDOR_Retcode PreparedStatement::fillOutputParameters(ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::fillOutputParameters");
    if (m_parseinfo == nullptr || m_parseinfo->getOutputParameterCount() == 0)
        return call.result(KELDOR_OK);
    KELDOR_Retcode rc = storeOutputData(replypacket);
    if (rc != KELDOR_OK) return call.result(rc);
    try {
        ubxc::vector<OutputParametersPendingLOB> pending(allocator());
        Error firstError(m_runtime.createSpinlock(allocator()), allocator());
        bool erroroccurred = false;
        ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
        if (sqltrace != nullptr && !m_parameters.empty())
            *sqltrace << "DATA:" << ubxc::endl << TraceParameterDataHeading << ubxc::endl;
        m_outputvalues.setRowOffset(0);
        const unsigned parametercount = m_parseinfo->getParameterCount();
        for (unsigned i = 1; i <= parametercount && i <= m_parameters.size(); ++i) {
            Conversion::Translator* translator = m_parseinfo->getParameterTranslatorDirectly(i);
            if (translator == nullptr) {
                m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_PARAMETERINDEX_I,
                                        static_cast<int>(i));
                return call.result(KELDOR_NOT_OK);
            }
            if (translator->mode() != ParameterMode_output &&
                translator->mode() != ParameterMode_inoutput)
                continue;
            Parameter& parameter = m_parameters[i - 1];
            if (parameter.getHostType() == 0) continue;
            void* data = parameter.isAddrBound() && parameter.getBoundData() != nullptr
                             ? *reinterpret_cast<void**>(parameter.getBoundData())
                             : static_cast<void*>(parameter.getBoundData());
            KELDOR_Retcode converted = KELDOR_OK;
            if (translator->isLOBType()) {
                Conversion::ReadLOB* readlob =
                    translator->createReadLOB(m_outputvalues, *this, 1, 0, 0,
                                              isLOBHandleHostType(parameter.getHostType()));
                if (readlob == nullptr) {
                    if (m_error) return call.result(KELDOR_NOT_OK);
                    continue;
                }
                try {
                    addReadLOB(readlob);
                } catch (const ubxc::bad_alloc&) {
                    // Not filed with the statement, nothing would destroy it.
                    readlob->~ReadLOB();
                    m_connection->allocator().deallocate(readlob);
                    throw;
                }
                const KELDOR_Length datalength = parameter.getBytesLength();
                if (parameter.getLengthIndicator() != nullptr && *parameter.getLengthIndicator() != -7)
                    *parameter.getLengthIndicator() = 0;
                KELDOR_Length offset = 1;
                KELDOR_Length dataoffset = 0;
                converted =
                    translator->getData(&m_outputvalues, data, parameter.getLengthIndicator(),
                                        datalength, parameter, offset, dataoffset, *this, readlob);
                if (converted == KELDOR_NEED_DATA) {
                    pending.push_back(OutputParametersPendingLOB{translator, readlob, &parameter,
                                                                 offset, dataoffset, datalength});
                    converted = KELDOR_OK;
                }
            } else {
                if (parameter.getPosIndicator() != nullptr && *parameter.getPosIndicator() != 1) {
                    m_error.setRuntimeError(
                        *this, KELDOR_ERR_NOT_IMPLEMENTED_SSI,
                        "Binding of data types other than BLOB/CLOB/NCLOB with offset",
                        KELDOR_SOURCE_PATH, __LINE__);
                    return call.result(KELDOR_NOT_OK);
                }
                if (data == nullptr && !translator->isNullPointerForOutputParameterHandled()) {
                    m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I,
                                            static_cast<int>(translator->index()));
                    return call.result(KELDOR_NOT_OK);
                }
                KELDOR_Length localIndicator = 0;
                Conversion::DataConversion::HostValue host{data, parameter.getBufferLength(),
                                                           parameter.getLengthIndicator() != nullptr
                                                               ? parameter.getLengthIndicator()
                                                               : &localIndicator};
                Conversion::DataConversion::ConversionOptions options;
                options.terminateString = parameter.isTerminated();
                options.chopBlanks = m_connection->isChopBlanks();
                options.translator = translator;
                options.citem = this;
                options.valueMetaData = translator;
                Conversion::DataConversion::DatabaseValue value;
                try {
                    converted =
                        ColumnValueRead::read(m_outputvalues, translator->outputIndex(),
                                              static_cast<DataTypeCodeEnum>(translator->datatype),
                                              value, parameter.getHostType(), host, options);
                } catch (const ubxc::null_pointer&) {
                    m_error.setRuntimeError(*this, KELDOR_ERR_NODATA_AT_INDEX_I,
                                            static_cast<int>(translator->index()));
                    return call.result(KELDOR_NOT_OK);
                } catch (const Conversion::OutputConversionException& e) {
                    m_error.setConversionError(*this, e, static_cast<int>(i));
                    converted = e.getReturnCode();
                }
            }
            if (converted != KELDOR_OK && converted != KELDOR_DATA_TRUNC && !erroroccurred) {
                firstError.assign(m_error);
                erroroccurred = true;
            }
            if (sqltrace != nullptr && pending.empty())
                *sqltrace << TraceParameterData{static_cast<int>(i),
                                                &parameter,
                                                converted,
                                                false,
                                                nullptr,
                                                nullptr,
                                                0,
                                                0}
                          << ubxc::endl;
            rc = outputParametersFold(rc, converted);
        }
        if (erroroccurred) m_error.assign(firstError);

        for (OutputParametersPendingLOB& lob : pending) {
            void* data = lob.parameter->isAddrBound() && lob.parameter->getBoundData() != nullptr
                             ? *reinterpret_cast<void**>(lob.parameter->getBoundData())
                             : static_cast<void*>(lob.parameter->getBoundData());
            const KELDOR_Retcode read =
                outputParametersReadRest(*this, m_error, *lob.translator, lob.readlob, data,
                                         lob.parameter->getLengthIndicator(), lob.datalength,
                                         *lob.parameter, lob.offset, lob.dataoffset);
            if (read != KELDOR_OK && read != KELDOR_DATA_TRUNC) return call.result(read);
            // A value cut by its buffer after the first reply is truncated
            // as much as one cut within it.
            rc = outputParametersFold(rc, read);
        }
        // Each read-LOB exchange clears the error object; the first
        // conversion error is still the one the execution reports.
        if (erroroccurred && !pending.empty()) m_error.assign(firstError);
        return call.result(rc);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// ---------------------------------------------------------------- piecewise reads

KELDOR_Retcode PreparedStatement::getObject(int paramindex, void* buf, long long buflen,
                                            KELDOR_HostType datatype, long long* lengthindicator,
                                            long long* startposition, bool terminate) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::getObject");
    // The application's buffer as a binding of its own.
    Parameter binding(datatype, terminate, buf, lengthindicator, buflen, Parameter::DEFAULT_SCALE,
                      startposition);
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (sqltrace != nullptr) {
        *sqltrace << ubxc::endl
                  << "::GETOBJECT " << currenttime << " [" << static_cast<const void*>(this) << "]"
                  << ubxc::endl
                  << "PARAMETER" << ubxc::endl
                  << TraceParameterBindingHeading << ubxc::endl
                  << TraceParameterBinding{paramindex, &binding} << ubxc::endl;
    }
    clearError();
    if (assertOpen() != KELDOR_OK || assertNotReconnected() != KELDOR_OK)
        return call.result(KELDOR_NOT_OK);
    if (buflen < 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, paramindex,
                                static_cast<int>(buflen));
        return call.result(KELDOR_NOT_OK);
    }
    Conversion::Translator* translator =
        m_parseinfo != nullptr && paramindex >= 1 &&
                static_cast<unsigned>(paramindex) <= m_parseinfo->getParameterCount()
            ? m_parseinfo->getParameterTranslatorDirectly(static_cast<unsigned>(paramindex))
            : nullptr;
    // An input parameter has no output value; the output value at its
    // position belongs to another parameter.
    if (translator != nullptr && translator->mode() != ParameterMode_output &&
        translator->mode() != ParameterMode_inoutput)
        translator = nullptr;
    if (translator == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_PARAMETERINDEX_I, paramindex);
        return call.result(KELDOR_NOT_OK);
    }
    if (static_cast<uint32_t>(paramindex) != m_lastgetobjcol) {
        m_lastgetobjcol = static_cast<uint32_t>(paramindex);
        m_offset = 1;
        m_readtoend = false;
    }
    if (startposition != nullptr) {
        m_offset = *startposition == 0 ? 1 : *startposition;
        m_readtoend = false;
    }
    // A value read whole into another host type is read from its start; a
    // LOB is read in pieces into every host type but a LOB handle's.
    if (m_readtoend && (translator->isLOBType() ? !isLOBHandleHostType(datatype) : isReadInPiecesHostType(datatype)))
        return call.result(KELDOR_NO_DATA_FOUND);
    KELDOR_Length dataoffset = 0;
    try {
        if (translator->isLOBType()) {
            // A NULL value reads as NULL, as the execution wrote it into
            // the binding: there is no LOB data to read.
            const unsigned char* value =
                m_outputvalues.getDataSize() != 0
                    ? m_outputvalues.getColumnData(static_cast<int>(translator->outputIndex()))
                    : nullptr;
            if (value != nullptr && translator->isNull(value, *this))
                return call.result(translator->getData(&m_outputvalues, buf, lengthindicator,
                                                       binding.getBufferLength(), binding, m_offset,
                                                       dataoffset, *this, nullptr));
            Conversion::ReadLOB* readlob = getReadLOB(paramindex, 1);
            if (readlob == nullptr) {
                m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
                return call.result(KELDOR_NOT_OK);
            }
            if (lengthindicator != nullptr) *lengthindicator = 0;
            if (sqltrace != nullptr && m_offset != 1)
                *sqltrace << "POSITION: " << m_offset << ubxc::endl;
            const KELDOR_Length readstart = m_offset;
            KELDOR_Retcode rc =
                translator->getData(nullptr, buf, lengthindicator, binding.getBufferLength(), binding,
                                    m_offset, dataoffset, *this, readlob);
            if (rc != KELDOR_NEED_DATA) {
                m_readtoend = rc == KELDOR_OK && !isLOBHandleHostType(datatype);
                return call.result(rc);
            }
            rc =
                outputParametersReadRest(*this, m_error, *translator, readlob, buf, lengthindicator,
                                         binding.getBufferLength(), binding, m_offset, dataoffset);
            // A read that failed on its way delivered nothing: the next read
            // starts again where this one started.
            if (!KELDOR_Succeeded(rc) && rc != KELDOR_DATA_TRUNC) {
                m_offset = readstart;
                readlob->setReadOffset(readstart);
            }
            if (lengthindicator != nullptr && *lengthindicator == -4) *lengthindicator = dataoffset;
            m_readtoend = rc == KELDOR_OK && !isLOBHandleHostType(datatype);
            return call.result(rc);
        }
        if (m_outputvalues.getDataSize() == 0) return call.result(KELDOR_NO_DATA_FOUND);
        // The same output conversion as the execution's fill of the bound
        // output parameters and the row set's reads of columns (the
        // translator alone reads no BOOLEAN and writes no CESU-8), from the
        // read position on, which it moves behind what it delivered.
        KELDOR_Length localIndicator = 0;
        Conversion::DataConversion::HostValue host{buf, buflen,
                                                   lengthindicator != nullptr ? lengthindicator : &localIndicator};
        Conversion::DataConversion::ConversionOptions options;
        options.terminateString = terminate;
        options.chopBlanks = m_connection->isChopBlanks();
        options.translator = translator;
        options.citem = this;
        options.valueMetaData = translator;
        Conversion::DataConversion::DatabaseValue value;
        KELDOR_Retcode rc;
        try {
            rc = ColumnValueRead::read(m_outputvalues, translator->outputIndex(),
                                       static_cast<DataTypeCodeEnum>(translator->datatype), value, m_offset,
                                       datatype, host, options);
        } catch (const ubxc::null_pointer&) {
            m_error.setRuntimeError(*this, KELDOR_ERR_NODATA_AT_INDEX_I, static_cast<int>(translator->index()));
            return call.result(KELDOR_NOT_OK);
        } catch (const Conversion::OutputConversionException& e) {
            m_error.setConversionError(*this, e, paramindex);
            rc = e.getReturnCode();
        }
        m_readtoend = rc == KELDOR_OK && isReadInPiecesHostType(datatype) && *host.indicator != KELDOR_IND_NULL;
        if (sqltrace != nullptr) {
            *sqltrace << "DATA" << ubxc::endl
                      << TraceParameterDataHeading << ubxc::endl
                      << TraceParameterData{paramindex, &binding, rc, false, nullptr, nullptr, 0, 0}
                      << ubxc::endl;
        }
        return call.result(rc);
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

}  // namespace KELDOR
