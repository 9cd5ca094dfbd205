// The versioned names of the memory and table descriptors of bulk table
// transfer and their wire forms; the layouts, the parameter data of the
// versioned entry and a table bound as a statement parameter are the
// public ones.
#pragma once

#include <cstddef>
#include <cstring>

#include "api/Communication/Protocol/FdaParts.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"

using FdaItabDescriptor_v0_0 = KELDOR_ItabDescriptor;
using FdaShmDescriptor_v0_0 = KELDOR_ShmDescriptor;

// The public descriptors have the wire layouts of the table description
// byte for byte, so a request carries their bytes as they are (addresses
// and padding included).
static_assert(sizeof(KELDOR_ShmDescriptor) == sizeof(Communication::Protocol::FdaShmDescription));
static_assert(offsetof(KELDOR_ShmDescriptor, shmPtr) == offsetof(Communication::Protocol::FdaShmDescription, shmAddress));
static_assert(offsetof(KELDOR_ShmDescriptor, shmInstanceId) ==
              offsetof(Communication::Protocol::FdaShmDescription, shmInstanceId));
static_assert(sizeof(KELDOR_ItabDescriptor) == sizeof(Communication::Protocol::FdaTableDescription));
static_assert(offsetof(KELDOR_ItabDescriptor, flist) ==
              offsetof(Communication::Protocol::FdaTableDescription, fieldListAddress));
static_assert(offsetof(KELDOR_ItabDescriptor, fcnt) == offsetof(Communication::Protocol::FdaTableDescription, fieldCount));
static_assert(sizeof(KELDOR_FieldDescriptor) == sizeof(Communication::Protocol::FdaFieldDescription));
static_assert(offsetof(KELDOR_FieldDescriptor, col_pos) == offsetof(Communication::Protocol::FdaFieldDescription, column));

// The bytes of a public descriptor in its wire layout.
template <class Wire, class Public>
Wire fdaWireForm(const Public& descriptor) {
    static_assert(sizeof(Wire) == sizeof(Public));
    Wire wire;
    std::memcpy(&wire, &descriptor, sizeof wire);
    return wire;
}

inline Communication::Protocol::FdaVersion fdaWireForm(const Communication::Protocol::VersionId& version) {
    return Communication::Protocol::FdaVersion{version.major, version.minor};
}
