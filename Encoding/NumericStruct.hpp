// The ODBC numeric structure that applications bind as a host value.
#pragma once

// An ODBC numeric value, 19 bytes without padding: the value is
// (sign == 0 ? -1 : 1) x magnitude x 10^-scale, the magnitude unsigned
// little-endian in val (byte 0 least significant).
struct SQL_NUMERIC_STRUCT {
    char precision;
    char scale;
    char sign;  // 1 positive, 0 negative
    unsigned char val[16];
};
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(alignof(SQL_NUMERIC_STRUCT) == 1);
