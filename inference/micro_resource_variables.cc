/*
 * Keeps a fixed-capacity table of resource variables in an allocator's persistent tail, looked up
 * by container and shared name. CreateIdIfNoneFound hands out ids in creation order. Allocate must
 * then be called with a TfLiteTensor to size an entry's storage and fill it with its default byte;
 * after that, Assign and Read copy evaluation tensors of exactly that byte size in and out.
 * ResetAll refills every allocated entry with its default byte and keeps ids and names.
 */
#include "inference/micro_resource_variables.h"

#include <cstring>
#include <new>

#include "inference/kernels/kernel_util.h"
#include "inference/micro_allocator.h"
#include "inference/micro_log.h"

namespace tflite {

// Bytes reserved for the table's record and for each entry; the tests expect 16 and 40 on 64-bit
// builds, 12 and 20 on 32-bit ones.
struct ResourceVariableSizes {
  static constexpr size_t kTableBytes = RecordBytes<sizeof(MicroResourceVariables), 16, 12>();
  static constexpr size_t kVariableBytes =
      RecordBytes<sizeof(MicroResourceVariables::Variable), 40, 20>();
};

namespace {

// Null names are names of their own: equal only to null.
bool SameName(const char* a, const char* b) {
  // Two nulls match, and a null never matches a string, so (nullptr, nullptr) finds an entry
  // created with a null name but ("a", nullptr) does not.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

MicroResourceVariables* MicroResourceVariables::Create(MicroAllocator* allocator,
                                                       int num_variables) {
  // A negative count or a missing allocator gives null before any arena bytes are taken.
  if (allocator == nullptr || num_variables < 0) return nullptr;
  void* self = allocator->AllocatePersistent(ResourceVariableSizes::kTableBytes, 16);
  if (self == nullptr) return nullptr;
  void* table = allocator->AllocatePersistent(
      BytesRequired(num_variables, ResourceVariableSizes::kVariableBytes), 16);
  // Without room for the entries the original runtime carries on with none,
  // after the message: models without variables still load.
  return new (self) MicroResourceVariables(static_cast<Variable*>(table),
                                           table == nullptr ? 0 : num_variables);
}

// A linear scan returns the first matching id, so a repeated query finds its entry instead of
// adding a duplicate. A new entry has no storage until Allocate.
int MicroResourceVariables::CreateIdIfNoneFound(const char* container, const char* shared_name) {
  for (int i = 0; i < count_; ++i) {
    // An absent container in the query matches any container.
    const bool container_matches =
        container == nullptr || SameName(container, variables_[i].container);
    if (container_matches && SameName(shared_name, variables_[i].shared_name)) return i;
  }
  if (count_ >= capacity_) {
    MicroPrintf(
        "Failed to allocate resource variable. Maximum resource variable count (%d) "
        "reached.",
        capacity_);
    return -1;
  }
  variables_[count_] = Variable{container, shared_name, nullptr, 0, 0};
  return count_++;
}

bool MicroResourceVariables::ValidId(int id) const {
  if (id < 0 || id >= count_) {
    MicroPrintf("Attempting to read non-existent resource variable %d", id);
    return false;
  }
  return true;
}

TfLiteStatus MicroResourceVariables::Allocate(int id, const TfLiteTensor& value,
                                              MicroAllocator* allocator) {
  if (!ValidId(id)) return kTfLiteError;
  Variable& variable = variables_[id];
  // A second Allocate keeps the first size and contents: Allocate with 6 bytes and then with 9
  // leaves bytes() at 6.
  if (variable.storage != nullptr) return kTfLiteOk;
  variable.storage = allocator->AllocatePersistent(value.bytes, 16);
  if (variable.storage == nullptr) {
    MicroPrintf("Failed to allocate resource buffer.");
    return kTfLiteError;
  }
  variable.bytes = value.bytes;
  variable.default_value = 0;
  if (value.quantization.type == kTfLiteAffineQuantization) {
    // Only the first zero point counts, narrowed to int8; memset then writes its low byte, so -5
    // fills every byte with 0xFB.
    variable.default_value = static_cast<int8_t>(value.quantization.params->zero_point->data[0]);
  }
  std::memset(variable.storage, variable.default_value, variable.bytes);
  return kTfLiteOk;
}

// Unlike the other calls, this one prints nothing, and it gives 0 for an unknown id just as for an
// entry without storage.
size_t MicroResourceVariables::bytes(int id) const {
  if (id < 0 || id >= count_) return 0;
  return variables_[id].bytes;
}

TfLiteStatus MicroResourceVariables::Assign(int id, const TfLiteEvalTensor& value) {
  if (!ValidId(id)) return kTfLiteError;
  Variable& variable = variables_[id];
  if (variable.storage == nullptr) {
    MicroPrintf(
        "Attempting to assign from a TfLiteEvalTensor before the resource buffer has "
        "been allocated. Make sure to call AssignResourceVariable with a TfLiteTensor "
        "first.");
    return kTfLiteError;
  }
  const size_t value_bytes = EvalTensorBytes(value);
  // This size check guards the memcpy below: a value of 5 int8 elements against a 6-byte variable
  // is refused before any byte moves.
  if (value_bytes != variable.bytes) {
    MicroPrintf("Resource variable %d holds %u bytes, the assigned value has %u", id,
                static_cast<unsigned>(variable.bytes), static_cast<unsigned>(value_bytes));
    return kTfLiteError;
  }
  // An empty variable may come with no data at all; memcpy takes no null.
  if (variable.bytes > 0) std::memcpy(variable.storage, value.data.data, variable.bytes);
  return kTfLiteOk;
}

TfLiteStatus MicroResourceVariables::Read(int id, TfLiteEvalTensor* output) const {
  if (!ValidId(id)) return kTfLiteError;
  const Variable& variable = variables_[id];
  const size_t output_bytes = EvalTensorBytes(*output);
  if (variable.storage == nullptr || output_bytes != variable.bytes) {
    MicroPrintf("Resource variable %d holds %u bytes, the read needs %u", id,
                static_cast<unsigned>(variable.bytes), static_cast<unsigned>(output_bytes));
    return kTfLiteError;
  }
  if (variable.bytes > 0) std::memcpy(output->data.data, variable.storage, variable.bytes);
  return kTfLiteOk;
}

void MicroResourceVariables::ResetAll() {
  for (int i = 0; i < count_; ++i) {
    if (variables_[i].storage != nullptr) {
      std::memset(variables_[i].storage, variables_[i].default_value, variables_[i].bytes);
    }
  }
}

}  // namespace tflite
