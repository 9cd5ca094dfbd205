// The locale catalog: one C-library locale object per category and name,
// shared by every named facet of the process and counted by its users.
//
// acquire resolves the name (the category's part of a composite name, or
// the environment's default for an empty one; "C" when there is none),
// stores the resolved name into `name` (it may then point into `buffer`, at
// least 256 characters) and returns the shared handle, creating it on first
// use; null means the C library knows no such locale (error code 2), the
// wide conversion exists only for "C" (code 3), or a composite name lacks
// the category (code 0). Every handle returned must be released once.
// Any thread may acquire and release; each category is serialised by its
// own spin lock word, held also across the creation and destruction of the
// C-library object.
#pragma once

#include <cstdint>

#include "ubx/base/impl/locale/locale_binding.hpp"

namespace ubxc::impl {

UbxLocale_ctype* acquireCtype(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_codecvt* acquireCodecvt(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_numeric* acquireNumeric(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_time* acquireTime(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_collate* acquireCollate(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_monetary* acquireMonetary(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);
UbxLocale_messages* acquireMessages(const char*& name, char* buffer, UbxLocale_name_hint* hint, int32_t* error);

void releaseCtype(UbxLocale_ctype* handle);
void releaseCodecvt(UbxLocale_codecvt* handle);
void releaseNumeric(UbxLocale_numeric* handle);
void releaseTime(UbxLocale_time* handle);
void releaseCollate(UbxLocale_collate* handle);
void releaseMonetary(UbxLocale_monetary* handle);
void releaseMessages(UbxLocale_messages* handle);

// The number of users of the catalog's entry for a resolved name in the
// numeric, the ctype and the time category (0 when there is none), and
// whether the numeric category has a table at all: for tests of the sharing
// rules.
uint64_t catalogCountNumeric(const char* name);
uint64_t catalogCountCtype(const char* name);
uint64_t catalogCountTime(const char* name);
bool catalogHasTableNumeric();

} // namespace ubxc::impl
