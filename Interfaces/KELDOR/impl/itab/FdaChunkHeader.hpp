// The versioned names of the row image's field descriptor and of the chunk
// header of bulk table transfer; the layouts are the public ones.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "Interfaces/KELDOR/impl/prepared/FdaTypes.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"

using FdaChunkHeader_v0_0 = KELDOR_ItabChunkMetadata;
using FdaFieldDescriptor_v0_0 = KELDOR_FieldDescriptor;
using TransportType = Communication::Protocol::TransportTypeEnum;
