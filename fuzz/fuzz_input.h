// Helpers shared by the fuzz targets: reading operations out of the fuzzer's
// bytes, and a check that stops the run with a message when an invariant fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Aborts (a crash to libFuzzer, a failure to the replay test) with what broke.
#define FUZZ_CHECK(cond, ...)                                                                                          \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);                                         \
      fprintf(stderr, __VA_ARGS__);                                                                                    \
      fputc('\n', stderr);                                                                                             \
      abort();                                                                                                         \
    }                                                                                                                  \
  } while (0)

// Reads numbers and byte strings off the front of the input; past its end
// every read gives zeros, so any input decodes to some program.
struct FuzzInput {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;

  bool empty() const { return pos >= size; }

  uint8_t u8() { return pos < size ? data[pos++] : 0; }

  uint32_t u16() {
    uint32_t lo = u8();
    return lo | (static_cast<uint32_t>(u8()) << 8);
  }

  // A number in [0, bound] (bound 0 gives 0).
  uint32_t below_or(uint32_t bound) {
    uint32_t raw = u16() | (static_cast<uint32_t>(u8()) << 16);
    return bound == 0 ? 0 : raw % (bound + 1);
  }

  // Up to max_len bytes, its length taken from the input first.
  std::string bytes(size_t max_len) {
    size_t len = u8();
    if (len > max_len) len = max_len;
    if (len > size - (pos < size ? pos : size)) len = size - (pos < size ? pos : size);
    std::string out(reinterpret_cast<const char *>(data + (pos < size ? pos : size)), len);
    pos += len;
    return out;
  }
};
