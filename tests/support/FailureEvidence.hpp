// What the allocation failure mode reads after a failing run to judge it:
// where the last exception was thrown from and whether it left a function
// that no exception may leave, the open descriptors, the symbolised stack
// of an address list, and whether a text reports a shortage of memory.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace keldor::test::alloc_failure {

// Starts (with the failing heap's "delivered" test) or stops recording the
// stack of every exception thrown while the armed failure has been
// delivered; starting forgets the last one.
void recordThrows(int (*delivered)());
void stopRecordingThrows();

// The frame of the last recorded exception's stack that no exception may
// leave (a method of a public handle class, or a C function named in
// cFunctions), or "" when there is none or nothing was recorded.
std::string crossedBoundary(const std::vector<std::string>& cFunctions);

// The frames of a stack, one "function file:line" each; frames of the
// failing heap itself are left out.
std::vector<std::string> symbolised(void* const* frames, int depth);

// The lines of a file, sorted (empty when path is null or unreadable).
std::vector<std::string> sortedLines(const char* path);

// Whether text holds one of the texts, each a line of the file
// KELDOR_ALLOC_FAILURE_SHORTAGE names, that report a shortage of memory.
bool reportsShortage(const std::string& text, const std::vector<std::string>& shortageTexts);

// Whether a failure message says that an exception reached the test.
bool reportsEscape(const std::string& text);

// The process's open descriptors and what each refers to.
std::map<int, std::string> openDescriptors();

} // namespace keldor::test::alloc_failure
