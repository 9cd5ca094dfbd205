// Table streams of the application language: the QUIBSTREAM parameter's
// handle sent with the statement, then the rows moved between stream data
// parts and the application's read and write procedures.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {
struct _SQLStreamDesc;
}

namespace KELDOR::Conversion {

// The translator of one QUIBSTREAM parameter, bound with host type STREAM
// to a stream descriptor. It remembers the bound table's row size from the
// last time the parameter was sent; everything else is read from the
// binding on every call.
class QUIBStreamTranslator : public Translator {
public:
    QUIBStreamTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~QUIBStreamTranslator() override;

    // Writes the handle's header and column descriptors as the value.
    KELDOR_Retcode translateQUIBStreamInput(ParametersPart& datapart, ConnectionItem& citem, void* data,
                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength) override;
    // The row size plus 8 with the low three bits cleared.
    std::uint32_t getAlignedStreamRowSize() override;
    // Fills `datapart` from the read procedure, keeping `reserved_size`
    // bytes of its free space free.
    KELDOR_Retcode putQUIBStream(StreamDataPart& datapart, const Parameter& parameter, ConnectionItem& citem,
                                 const QUIBStreamHandle& streamhandle, std::size_t reserved_size) override;
    // Hands the rows of `datapart` to the write procedure; `quib_rc`
    // receives its result (100 when it was not called).
    KELDOR_Retcode getQUIBStream(StreamDataPart& datapart, const Parameter& parameter, ConnectionItem& citem,
                                 const QUIBStreamHandle& streamhandle, int& quib_rc) override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

private:
    std::uint32_t m_streamrowsize;

    // The stream descriptor of the binding, or null.
    static const _SQLStreamDesc* boundDescriptor(const Parameter& parameter);
};

} // namespace KELDOR::Conversion
