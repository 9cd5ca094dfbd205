// The versioned names of the memory and table descriptors of bulk table
// transfer; the layouts, the parameter data of the versioned entry and a
// table bound as a statement parameter are the public ones.
#pragma once

#include "api/Communication/Protocol/FdaParts.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"

using FdaItabDescriptor_v0_0 = KELDOR_ItabDescriptor;
using FdaShmDescriptor_v0_0 = KELDOR_ShmDescriptor;
