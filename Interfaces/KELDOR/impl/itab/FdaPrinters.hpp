// Trace forms of the bulk transfer structures: descriptors, parameter data
// and a table parameter.
#pragma once

#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"

namespace KELDOR {

// ITAB(lsize=.., bsize=.., initial_bref=0x.., ..., fcnt=..); leaves the
// stream in decimal output.
Ostream& operator<<(Ostream& s, const FdaItabDescriptor_v0_0& v);
// Two lines: the version and the shared-memory descriptor.
Ostream& operator<<(Ostream& s, const ExecuteReadParamData_v0_0& v);
Ostream& operator<<(Ostream& s, const ExecuteModifyParamData_v0_0& v);
// Eight lines; switches the stream to textual booleans for good.
Ostream& operator<<(Ostream& s, const KELDOR_QUIB_ITAB& v);

} // namespace KELDOR
