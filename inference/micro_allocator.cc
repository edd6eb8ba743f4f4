/*
 * Carves one caller-supplied arena into a lower side that grows up from a 16-byte-aligned start
 * (the head, with temp stacked just above it) and a tail that grows down from the end. Create
 * places the allocator object itself at the top of that tail, so it must run before anything else
 * and no heap is used. Persistent, temp and head requests each compare against the current tail
 * and against the higher of the head end and the temp end, so the two sides cannot overlap.
 * Failures print the requested, available and missing byte counts and return null or false, with
 * no state changed.
 */
#include "inference/micro_allocator.h"

#include <new>

#include "inference/micro_log.h"

namespace tflite {

namespace {

// Rounds up by integer division, so any non-zero alignment works: 17 with alignment 16 gives (17 +
// 15) / 16 * 16 = 32, and 32 stays 32.
uintptr_t AlignUp(uintptr_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Rounds down the same way: 31 with alignment 8 gives 24.
uintptr_t AlignDown(uintptr_t value, size_t alignment) { return value / alignment * alignment; }

uintptr_t Address(const uint8_t* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

constexpr size_t kArenaAlignment = 16;
// The original runtime keeps three objects here: the arena allocator, the
// planner and the model allocator.
constexpr size_t kAllocatorBytes =
    RecordBytes<sizeof(MicroAllocator), 72 + 72 + 72, 36 + 44 + 36>();

// Takes `bytes` below `tail` with the given alignment; 0 when the result
// would fall below `floor`. `missing` is set for the message.
uintptr_t TakeBelow(uintptr_t tail, uintptr_t floor, uint64_t bytes, size_t alignment,
                    uint64_t* missing) {
  // Both callers keep tail at or above floor, so room is the true free span.
  const uint64_t room = tail - floor;
  // Comparing sizes before subtracting keeps tail - bytes from wrapping below zero.
  if (bytes > room) {
    *missing = bytes - room;
    return 0;
  }
  const uintptr_t result = AlignDown(tail - static_cast<uintptr_t>(bytes), alignment);
  // Rounding down can cross the floor even when the size fit: tail 0x1010, floor 0x1002 and 12
  // bytes give 0x1004, which aligns down to 0x1000 at 8, so missing is 2.
  if (result < floor) {
    *missing = floor - result;
    return 0;
  }
  return result;
}

void PrintTailFailure(uint64_t bytes, uint64_t missing) {
  // "available" wraps around when the alignment padding alone is missing,
  // as in the original messages.
  MicroPrintf("Failed to allocate tail memory. Requested: %s, available %u, missing: %s",
              ByteCount(bytes).text, static_cast<unsigned>(bytes - missing),
              ByteCount(missing).text);
}

}  // namespace

MicroAllocator::MicroAllocator(uint8_t* start, uint8_t* end, uint8_t* tail)
    : start_(start), end_(end), head_end_(start), temp_end_(start), tail_(tail) {}

MicroAllocator* MicroAllocator::Create(uint8_t* tensor_arena, size_t arena_size,
                                       MemoryPlannerType) {
  // A null arena fails without a message.
  if (tensor_arena == nullptr) return nullptr;
  const uintptr_t raw = Address(tensor_arena);
  const uintptr_t start = AlignUp(raw, kArenaAlignment);
  // The padding needed to reach 16-byte alignment eats into the arena; if it exceeds the whole
  // size, the full record is reported missing.
  if (start - raw > arena_size) {
    PrintTailFailure(kAllocatorBytes, kAllocatorBytes);
    return nullptr;
  }
  const uintptr_t end = raw + arena_size;
  uint64_t missing = 0;
  // The allocator record comes from the top of the arena, just below its unaligned end.
  const uintptr_t self = TakeBelow(end, start, kAllocatorBytes, kRecordAlignment, &missing);
  if (self == 0) {
    PrintTailFailure(kAllocatorBytes, missing);
    return nullptr;
  }
  // Pointers are rebuilt from tensor_arena plus an offset rather than from the integer addresses.
  uint8_t* base = tensor_arena + (start - raw);
  // The tail starts at the record, so the record's bytes count in tail_bytes and used_bytes from
  // the outset.
  return new (reinterpret_cast<void*>(self))
      MicroAllocator(base, tensor_arena + arena_size, tensor_arena + (self - raw));
}

size_t MicroAllocator::used_bytes() const {
  // Whichever of head or temp reaches further marks the top of the lower side.
  const uint8_t* low = head_end_ > temp_end_ ? head_end_ : temp_end_;
  return static_cast<size_t>(low - start_) + static_cast<size_t>(end_ - tail_);
}

void* MicroAllocator::AllocatePersistent(uint64_t bytes, size_t alignment) {
  const uint8_t* low = head_end_ > temp_end_ ? head_end_ : temp_end_;
  uint64_t missing = 0;
  // Using that higher end as the floor keeps persistent memory from overlapping live temp
  // allocations.
  const uintptr_t result = TakeBelow(Address(tail_), Address(low), bytes, alignment, &missing);
  if (result == 0) {
    PrintTailFailure(bytes, missing);
    return nullptr;
  }
  tail_ = start_ + (result - Address(start_));
  return tail_;
}

size_t MicroAllocator::AvailableTemp(size_t alignment) const {
  // Both bounds move inwards: temp end 0x1003 and tail 0x101D with alignment 8 give 0x1008 to
  // 0x1018, so 16 bytes.
  const uintptr_t low = AlignUp(Address(temp_end_), alignment);
  const uintptr_t high = AlignDown(Address(tail_), alignment);
  return low > high ? 0 : high - low;
}

void* MicroAllocator::AllocateTemp(uint64_t bytes, size_t alignment) {
  const uintptr_t aligned = AlignUp(Address(temp_end_), alignment);
  // Only the start is aligned here; the tail itself is the upper bound, and an aligned start above
  // the tail leaves 0.
  const size_t available = aligned > Address(tail_) ? 0 : Address(tail_) - aligned;
  if (bytes > available) {
    MicroPrintf("Failed to allocate temp memory. Requested: %s, available %u, missing: %s",
                ByteCount(bytes).text, static_cast<unsigned>(available),
                ByteCount(bytes - available).text);
    return nullptr;
  }
  uint8_t* result = start_ + (aligned - Address(start_));
  // Temp allocations stack, each beginning above the previous one until ResetTemp.
  temp_end_ = result + static_cast<size_t>(bytes);
  return result;
}

// Releases every temp allocation at once by dropping the temp end back to the head end.
void MicroAllocator::ResetTemp() { temp_end_ = head_end_; }

bool MicroAllocator::ResizeHead(uint64_t bytes) {
  // Room is measured from the start to the tail, ignoring temp, which must be empty.
  const size_t available = static_cast<size_t>(tail_ - start_);
  if (bytes > available) {
    MicroPrintf("Failed to resize buffer. Requested: %s, available %u, missing: %s",
                ByteCount(bytes).text, static_cast<unsigned>(available),
                ByteCount(bytes - available).text);
    return false;
  }
  head_end_ = start_ + static_cast<size_t>(bytes);
  // Temp restarts just above the new head end.
  temp_end_ = head_end_;
  return true;
}

}  // namespace tflite
