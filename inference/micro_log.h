#ifndef INFERENCE_MICRO_LOG_H_
#define INFERENCE_MICRO_LOG_H_

#include <cstdint>

namespace tflite {

// printf formatting onto standard error, then CR LF.
void MicroPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A byte count for a message whose figures are 32-bit (%u; %d with `widest`
// INT32_MAX), printed with %s: the figure when it fits, else "more than" the
// widest one. A model's sizes can exceed 32 bits; a wrapped figure would lie.
struct ByteCountText {
  char text[32];
};
ByteCountText ByteCount(uint64_t bytes, uint64_t widest = UINT32_MAX);

}  // namespace tflite

#endif  // INFERENCE_MICRO_LOG_H_
