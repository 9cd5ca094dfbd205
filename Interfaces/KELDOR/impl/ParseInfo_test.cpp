// The parse information's metadata interfaces, translators made by the
// factory, statement ids and its choice of the physical connection.
#include "Interfaces/KELDOR/impl/ParseInfo.hpp"

#include <gtest/gtest.h>

namespace {
}  // namespace
