// Bounded, always-terminated replacements of C library string routines and a
// case-insensitive comparison with an order of its own. No state; callable
// from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Grundix {

// Case-insensitive comparison. Letters compare equal regardless of case;
// otherwise each byte is folded (minus 'A' modulo 256, plus 32 for an
// upper-case letter) and the difference of the first folded pair is
// returned. The fold puts letters before digits and blanks, the underscore
// before the letters, and a string after a longer one that it begins.
int strcasecmp(const char* s1, const char* s2);
// The C library's functions of the same names.
int strncasecmp(const char* s1, const char* s2, size_t n);
int strcmp(const char* s1, const char* s2);
int strncmp(const char* s1, const char* s2, size_t n);

enum ListScanFlags { LISTSCAN_NOCASE = 1, LISTSCAN_PATTERN = 2 };

// Whether value is selected by a comma-separated list. Flag 1 compares
// ignoring case; flag 2 makes entries patterns: a leading '!' negates, a
// trailing '*' matches any continuation. An exact entry decides at once;
// prefix patterns only mark a value found unless a negated one matches.
bool listscan(const char* list, const char* value, int flags);

// Appends src to dest, whose whole size is destSize, keeping the result
// terminated. A dest already as long as destSize ends the process.
char* strncat(char* dest, const char* src, size_t destSize);

// Copies at most destSize - 1 characters and a terminator; returns the
// number of characters copied. destSize 0 writes nothing; a null src gives
// an empty string.
size_t strncpy(char* dest, const char* src, size_t destSize);

// Formats into buffer and returns the length of the text in the buffer (cut
// to bufSize - 1), never the length the full text would have had. A null
// buffer, bufSize 0 or a null format ends the process.
size_t vsnprintf(char* buffer, size_t bufSize, const char* format, va_list args);
size_t snprintf(char* buffer, size_t bufSize, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace Grundix
