// Binary floating point to decimal text without the C library's locale and
// without allocation: the significant digits with their decimal exponent, and
// a readable number built from them.
//
// The digits are the correctly rounded (to nearest, ties to even) decimal
// digits of the double's exact value; at most 17 are produced, which is
// enough to read every double back unchanged.
#pragma once

namespace ubxc {

// Writes the first significant digits of |dNumber| and a terminator into
// pBuffer and returns pBuffer; *pSign receives the sign bit and *decimalPtr
// the decimal exponent, so that |dNumber| = 0.d1d2d3... x 10^*decimalPtr.
// The digit count is nDigit (a negative nDigit, or one above 17, means 17),
// at most bSize - 1. Zero gives "0" with exponent 0. Infinity gives
// "Infinity" (or "Inf" when bSize is 8 or less), a NaN "QNaN" or "SNaN",
// with exponent 0. Returns null when bSize is 1 or less, or when the value
// is infinite or not a number and bSize is 4 or less.
char* ecvt_r(double dNumber, int nDigit, int* decimalPtr, int* pSign, char* pBuffer,
             unsigned long bSize);

// Writes dNumber with nDigit significant digits (at most 17) as a terminated
// text and returns pBuffer, or null when nDigit is 1 or less, bSize is 2 or
// less, or the text does not fit. The layouts:
//   values below 1:          0.5000  and  0.12300000000e-2 (exponent below 0)
//   decimal point in range:  123.000000000
//   large values:            1.50000000000e+20
// with "-" in front of a negative value. When the buffer is too short for all
// digits, fewer digits (correctly rounded) are written.
char* dtoa(double dNumber, int nDigit, char* pBuffer, unsigned long bSize);

}  // namespace ubxc
