// The data-at-execution descriptor of a prepared statement: construction,
// the return to idle and the registration of the parameters that wait for
// data. The dialogue that walks them belongs to data at execution.
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

namespace KELDOR {

PreparedStatement::DataAtExecuteDescriptor::DataAtExecuteDescriptor(RuntimeItem& runtimeitem)
    : requestpacket(runtimeitem.allocator()), m_parameters(runtimeitem.allocator()) {}

PreparedStatement::DataAtExecuteDescriptor::~DataAtExecuteDescriptor() = default;

void PreparedStatement::DataAtExecuteDescriptor::clear() {
    if (void* buffer = requestpacket.detach()) requestpacket.allocator().deallocate(buffer);
    requestsegment = Communication::Protocol::RequestSegment();
    datapart = Communication::Protocol::ParametersPart();
    m_parameters.clear();
    m_numintegrals = 0;
    resetPieceState();
    needrowstatus = false;
    inputcursor = 0;
    firstrecord = 0;
    m_hasNonDataAtExecuteLOBs = 0;
    clientconnectionid = 0;
    status = EXECUTE;
    m_index = -1;
}

void PreparedStatement::DataAtExecuteDescriptor::clear(KELDOR_Length cursor, KELDOR_Length first) {
    clear();
    inputcursor = cursor;
    firstrecord = first;
}

void PreparedStatement::DataAtExecuteDescriptor::addParameter(unsigned int index) {
    m_parameters.insert(m_parameters.begin() + m_numintegrals, index);
    ++m_numintegrals;
}

void PreparedStatement::DataAtExecuteDescriptor::addLOBParameter(unsigned int index) { m_parameters.push_back(index); }

void PreparedStatement::DataAtExecuteDescriptor::next() {
    ++m_index;
    integralfinished = false;
    resetPieceState();
}

void PreparedStatement::DataAtExecuteDescriptor::resetPieceState() {
    nullordefault = false;
    putdatasuccess = false;
    streamstruncated = false;
    lastwritelob = nullptr;
    currentreadoffset = 0;
    sizeputted = 0;
    currentposition = 0;
    usedparameterindex = 0;
}

}  // namespace KELDOR
