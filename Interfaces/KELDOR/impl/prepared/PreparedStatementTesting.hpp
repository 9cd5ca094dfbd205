// Test access to a prepared statement's state: the tests of prepared/ and
// itab/ set a state that no execution in the test produces and read state
// that no public function gives (the status, the binding table, the
// data-at-execution descriptor, what the bulk table transfer keeps).
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

namespace KELDOR {

struct PreparedStatementTesting {
    using Descriptor = PreparedStatement::DataAtExecuteDescriptor;

    // ---- the statement -------------------------------------------------------
    static PreparedStatement::StatementStatus& status(PreparedStatement& s) { return s.m_status; }
    static ParseInfo*& parseInfo(PreparedStatement& s) { return s.m_parseinfo; }
    static ubxc::vector<Parameter>& parameters(PreparedStatement& s) { return s.m_parameters; }
    static KELDOR_Length& offset(PreparedStatement& s) { return s.m_offset; }
    static uint32_t& lastGetObjectColumn(PreparedStatement& s) { return s.m_lastgetobjcol; }
    static bool& hasOutputParameterHash(PreparedStatement& s) { return s.m_hasoutputparameterhash; }
    static ubxc::string& outputParameterHash(PreparedStatement& s) { return s.m_outputparameterhash; }

    // ---- what the bulk table transfer keeps ------------------------------------
    static ResultSetShm*& resultSetShm(PreparedStatement& s) { return s.m_resultsetshm; }
    static const ExecuteModifyParamData_v0_0& itabModifyParams(const PreparedStatement& s) {
        return s.m_itabmodifyparams;
    }
    static const FdaShmDescriptor_v0_0& itabShmCopy(const PreparedStatement& s) { return s.m_itabshmcopy; }

    // ---- the data-at-execution descriptor --------------------------------------
    static Descriptor& paramData(PreparedStatement& s) { return s.m_paramdata; }
    static ubxc::vector<unsigned int>& waitingParameters(Descriptor& d) { return d.m_parameters; }
    static unsigned int& integralCount(Descriptor& d) { return d.m_numintegrals; }
    static int& index(Descriptor& d) { return d.m_index; }
    static Descriptor::Status& dialogueStatus(Descriptor& d) { return d.status; }
    static KELDOR_Length& inputCursor(Descriptor& d) { return d.inputcursor; }
    static KELDOR_Length& firstRecord(Descriptor& d) { return d.firstrecord; }
    static ClientConnectionID& clientConnectionID(Descriptor& d) { return d.clientconnectionid; }
    static bool& integralFinished(Descriptor& d) { return d.integralfinished; }
    static RequestPacket& requestPacket(Descriptor& d) { return d.requestpacket; }
    static Communication::Protocol::ParametersPart& dataPart(Descriptor& d) { return d.datapart; }
};

}  // namespace KELDOR
