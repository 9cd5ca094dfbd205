/* Marks the routines and variables of the C runtime that libkeldor.so offers
   to the applications that load it. Everything else stays inside the
   library (it is built with hidden visibility). */
#ifndef CRT_CRT_EXPORT_H
#define CRT_CRT_EXPORT_H

/* One exported declaration. */
#define CRT_EXPORT __attribute__((visibility("default")))
/* A region of exported declarations. */
#define CRT_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define CRT_EXPORT_END _Pragma("GCC visibility pop")

#endif
