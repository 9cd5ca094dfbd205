// Rows of parameter fields in a parameters part: type code, optional length, value.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

namespace Communication::Protocol {

using DataTypeCodeType = DataTypeCodeEnum;

// Writes parameter rows. A row is built field by field behind
// m_BufferLength (m_rowOffset bytes so far) and counted in the part only
// by commitCurrentRow. The caller keeps the part's argument count.
class ParametersPart : public Part {
public:
    ParametersPart() = default;
    explicit ParametersPart(const Part& part) : Part(part) {}

    // Starts a field: writes its header and records where its value goes
    // (getFieldData()); 0, 1 when a field is still open, 2 when it does
    // not fit.
    PI_Retcode addParameter(const DataTypeCodeType& typeCode, unsigned valueLength, bool longLength, bool unused);
    // Where the value of the field just started goes.
    unsigned char* getFieldData() const;
    // Finishes the field started last after its value has been copied.
    void finishField();
    PI_Retcode addRawData(const unsigned char* bytes, unsigned length);
    PI_Retcode commitCurrentRow();

    // True for type codes whose values carry a length indicator.
    static bool isVariableSize(unsigned char typeCode);
    // The value size of a fixed-size type code.
    static unsigned fixedValueSize(unsigned char typeCode);

    unsigned m_fielddataoffset = 0;
    unsigned m_fieldsize = 0;
    unsigned m_rowOffset = 0;
    unsigned m_previousrowoffset = 0;
    unsigned m_previouslength = 0;
};

}  // namespace Communication::Protocol
