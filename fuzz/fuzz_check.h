#pragma once
// What every fuzz target uses to report a broken invariant: a message on
// stderr naming the invariant, then a trap, which libFuzzer reports as a
// crash and saves the input that caused it.

#include <cstdio>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      __builtin_trap();                                                                      \
    }                                                                                        \
  } while (0)
