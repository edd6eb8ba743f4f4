/*
 * Writes printf-style log lines to standard error, each ended by CR LF, and turns a 64-bit byte
 * count into text that says "more than" the widest figure instead of printing one that would wrap.
 */
#include "inference/micro_log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace tflite {

void MicroPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputs("\r\n", stderr);
}

ByteCountText ByteCount(uint64_t bytes, uint64_t widest) {
  ByteCountText result;
  if (bytes <= widest) {
    snprintf(result.text, sizeof(result.text), "%" PRIu64, bytes);
  } else {
    snprintf(result.text, sizeof(result.text), "more than %" PRIu64, widest);
  }
  return result;
}

}  // namespace tflite
