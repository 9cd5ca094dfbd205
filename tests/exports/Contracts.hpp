// The reasons the sweep gives for the cases it leaves out, each a rule of
// the routine's documented contract, named once for every row that cites it.
#pragma once

namespace keldor::exports::contract {

// A routine with the contract of the C library's namesake (strcpy, memcmp,
// localtime_r, ...), which does not test its pointers either.
inline constexpr const char* kLikeTheCLibrary =
    "the routine has its C library namesake's contract, which leaves a null pointer undefined";
// The bounds-checked routines test their sizes, not their pointers.
inline constexpr const char* kBoundsCheckedPointers =
    "a bounds-checked routine tests the sizes, not the pointers: the contract leaves a null pointer undefined";
// A size or count larger than the caller's buffer.
inline constexpr const char* kPastTheBuffer =
    "a size past the caller's buffer: the contract has the caller pass the buffer's true size";
// A routine writing to, or reading from, memory the caller provides.
inline constexpr const char* kCallersMemory =
    "the routine works on memory the caller provides, which the contract requires to be there";
// A translation table of 256 entries the caller provides.
inline constexpr const char* kCallersTable = "the translation table of 256 bytes is the caller's to provide";
// A context the caller owns, for the internal steps of the digests.
inline constexpr const char* kCallersContext =
    "an internal step of the digest, exported as it is: it takes the caller's live context and block";

}  // namespace keldor::exports::contract
