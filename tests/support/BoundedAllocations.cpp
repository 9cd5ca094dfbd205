// Linked into a test program whose cases could make a library ask for a
// huge allocation by mistake: under the address sanitizer an allocation
// above 1 GiB then ends the program with a report at once, instead of
// taking the shared machine's memory and minutes to fill it. (Seen by the
// sanitizer's runtime only with default visibility.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }
