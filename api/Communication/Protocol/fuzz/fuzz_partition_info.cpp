// Fuzzes the readers of statement parts from a prepare reply: partition
// information with its range entries, parameter and column metadata, ids.
#include "api/Communication/Protocol/StatementParts.hpp"
#include "api/Communication/Protocol/fuzz/FuzzReply.hpp"

using namespace Communication::Protocol;

// Each part of the reply goes through all five readers whatever its kind, so a reader also meets
// bytes laid out for another one. The readers take their positions and counts from the part, and
// the pointers and lengths they return are then touched to prove them readable. Fixed caps on the
// loops keep each input short.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzReply reply(data, size);
    reply.forEachPart([](const Part& part) {
        PartitionInformationPart partitions(part);
        // The touched span is 16 bytes plus 8 for each parameter and partition: 2 parameters and 3
        // partitions give 16 + 8 * 5 = 56.
        if (partitions.holdsPartitions())
            fuzz::touch(part.getReadData(), 16 + 8 * (std::size_t(partitions.getNumParameters()) +
                                                      partitions.getNumPartitions()));
        // The indexes ignore the reported counts, so the getters are also asked for entries past
        // the end.
        for (unsigned i = 0; i < 64; ++i) {
            (void)partitions.getParameter(i);
            (void)partitions.getPartition(i);
        }
        // The bound ends the walk even if no empty range ever comes: a part of 40 bytes allows 7
        // steps.
        for (unsigned i = 0; i < part.getBufferLength() / 8 + 2; ++i) {
            const PartitionRangeInfo range = partitions.getNextPartitionRangeInfo();
            if (range.isEmpty()) break;
            unsigned length = 0;
            const unsigned char* lower = range.lowerValue(length);
            if (lower) fuzz::touch(lower, length);
            const unsigned char* upper = range.upperValue(length);
            if (upper) fuzz::touch(upper, length);
        }
        const ParameterMetadataPart parameters(part);
        ParameterMetaData parameter;
        for (int i = 0; i < 256 && parameters.getParameterMetaData(i, parameter); ++i)
            if (parameter.name) fuzz::touch(parameter.name, parameter.nameLength);
        const ResultSetMetaDataPart columns(part);
        ResultSetMetaData column;
        for (int i = 0; i < 256 && columns.getColumnMetaData(i, column); ++i)
            for (int n = 0; n < 4; ++n)
                if (column.names[n]) fuzz::touch(column.names[n], column.nameLengths[n]);
        StatementIDPart ids(part);
        unsigned char id[8];
        for (ids.m_index = 0; ids.getStatementID(id) == PI_OK && ids.m_index < 1024; ++ids.m_index) {}
        TableLocationPart volumes(part);
        int volume = 0;
        for (volumes.m_index = 0; volumes.getVolumeID(volume) == PI_OK && volumes.m_index < 1024; ++volumes.m_index) {}
    });
    return 0;
}
