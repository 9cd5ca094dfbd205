// Digit tables of the integer formatting.
#include "ubx/ext/itoa.hpp"

namespace ubxc::impl {

const char tHEX_CHAR_TABLE_HI[18] = "0123456789ABCDEFX";
const char tHEX_CHAR_TABLE_LO[18] = "0123456789abcdefx";
const char tRADIX_DIGITS[37] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

const char* hexCharTable(bool upperCase) { return upperCase ? tHEX_CHAR_TABLE_HI : tHEX_CHAR_TABLE_LO; }

}  // namespace ubxc::impl
