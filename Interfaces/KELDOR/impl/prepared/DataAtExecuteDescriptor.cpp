// The data-at-execution descriptor of a prepared statement: construction,
// the return to idle and the registration of the parameters that wait for
// data. The dialogue that walks them belongs to data at execution.
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

namespace KELDOR {

PreparedStatement::DataAtExecuteDescriptor::DataAtExecuteDescriptor(RuntimeItem& runtimeitem, PacketCache* packets)
    : requestpacket(runtimeitem.allocator()), m_parameters(runtimeitem.allocator()), m_packets(packets) {}

PreparedStatement::DataAtExecuteDescriptor::~DataAtExecuteDescriptor() = default;

// Gives the request buffer back to the packet cache when there is one, otherwise to the allocator.
// The capacity is read before detach gives the buffer up. With no buffer held nothing happens, so
// a repeated call does no harm.
void PreparedStatement::DataAtExecuteDescriptor::releaseRequest() {
    const unsigned long size = requestpacket.capacity();
    void* buffer = requestpacket.detach();
    if (buffer == nullptr) return;
    if (m_packets != nullptr)
        m_packets->releasePacket(buffer, static_cast<unsigned>(size));
    else
        requestpacket.allocator().deallocate(buffer);
}

void PreparedStatement::DataAtExecuteDescriptor::clear() {
    releaseRequest();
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
    // Minus one means that no parameter has been named yet; the first next() moves to entry 0.
    m_index = -1;
}

void PreparedStatement::DataAtExecuteDescriptor::clear(KELDOR_Length cursor, KELDOR_Length first) {
    clear();
    inputcursor = cursor;
    firstrecord = first;
}

// Parameters added here stay ahead of those added by addLOBParameter, each group in its order of
// arrival. Adding 2, then LOB 3, then 5 gives the list 2, 5, 3 with m_numintegrals at 2, which is
// also the index of the first LOB.
void PreparedStatement::DataAtExecuteDescriptor::addParameter(unsigned int index) {
    m_parameters.insert(m_parameters.begin() + m_numintegrals, index);
    ++m_numintegrals;
}

void PreparedStatement::DataAtExecuteDescriptor::addLOBParameter(unsigned int index) { m_parameters.push_back(index); }

// Piece state belongs to one parameter, so it must not carry over to the next one.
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
