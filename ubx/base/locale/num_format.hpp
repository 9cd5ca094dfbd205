// Locale-free number formatting for the numeric, monetary and time facets:
// integers written backwards into a caller's buffer, digit-group separators,
// floating-point text in fixed, scientific and general form, and the
// integral digits of a monetary amount. All text is narrow; wide callers
// widen it. Every routine is reentrant.
#pragma once

#include <cstdint>

#include "ubx/string.hpp"

namespace ubxc {

class ios_base;

namespace impl {

enum IosFmtflags : int32_t;

// "0123456789abcdefx" and "0123456789ABCDEFX": the hexadecimal digits and
// the letter of the hexadecimal prefix.
const char* hexCharTableLO();
const char* hexCharTableHI();

// A buffer of this many characters holds any integer text.
constexpr int kIntegerTextMax = 23;

// Writes the text of value (sign or base prefix and digits, as the flags
// ask) so that it ends just before end; returns its first character. The
// buffer must hold kIntegerTextMax characters before end. Instances: long,
// long long, unsigned long, unsigned long long.
template <class T>
char* writeIntegerBackward(char* end, IosFmtflags flags, T value);

// The same text written forwards to dst; returns the end of the text.
char* writeInteger(char* dst, IosFmtflags flags, long value);

// Inserts sep between the digit groups of [first, last) as the grouping
// string prescribes (sizes as unsigned bytes, nearest the end first, the last
// repeating, 0 or 255 ending the grouping). A leading plus or minus and then
// prefix characters are left out. The elements behind the text move along
// with one carried element past last; the buffer needs room for one separator
// per group. Returns the new length.
long insertGrouping(char* first, char* last, const basic_string<char>& grouping, char sep, char plus, char minus,
                    int prefix);
long insertGrouping(wchar_t* first, wchar_t* last, const basic_string<char>& grouping, wchar_t sep, wchar_t plus,
                    wchar_t minus, int prefix);

// The same in a string, grouping the digits in front of pos; the first lead
// characters (plus a leading sign) are left out. Nothing when pos is beyond
// the string.
void insertGrouping(basic_string<char>& text, unsigned long pos, const basic_string<char>& grouping, char sep,
                    char plus, char minus, int lead);
void insertGrouping(basic_string<wchar_t>& text, unsigned long pos, const basic_string<char>& grouping,
                    wchar_t sep, wchar_t plus, wchar_t minus, int lead);

// Fills out with the text of value under the flags and precision: sign,
// digits with "." as decimal point, exponent, or the texts of infinity and
// NaN. Returns the position where digit grouping applies: after the integral
// digits (fixed form), after the first digit (scientific form), or after the
// sign (infinity and NaN). Digits are correctly rounded.
unsigned long writeFloat(basic_string<char>& out, IosFmtflags flags, int precision, double value);
unsigned long writeFloat(basic_string<char>& out, IosFmtflags flags, int precision, long double value);

// Appends the integral digits of amount, rounded to an integer, with a
// leading '-' when it is negative. The stream is not consulted.
void getMoneyDigitsAux(allocator& a, basic_string<char>& out, ios_base& s, long double amount);
template <class Char>
void getMoneyDigits(allocator& a, basic_string<Char>& out, ios_base& s, long double amount);

} // namespace impl
} // namespace ubxc
