/* The Python interpreter as a program built with ThreadSanitizer, which
 * carries the sanitizer's runtime: the module's thread tests run in it, over
 * the instrumented module and library. The runtime must start before any
 * library the interpreter loads; clang's shared runtime cannot be preloaded
 * into an interpreter that loads the C++ runtime before it. */
#include <Python.h>

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
