/*
 * Strided-slice kernel for inputs up to rank 4 whose begin, end and strides are constant. Init
 * reserves the parameter record in persistent memory. Prepare fills it from the three index
 * tensors and from the options' begin, end and shrink-axis masks, then checks that the shape the
 * arithmetic derives matches the output tensor's. Invoke passes that record, the input shape and
 * the element size to arith::StridedSlice.
 */
#include <cstring>

#include "inference/builtin_options.h"
#include "inference/kernels/arithmetic.h"
#include "inference/kernels/kernel_util.h"
#include "inference/kernels/micro_ops.h"
#include "inference/micro_allocator.h"
#include "inference/micro_context.h"

namespace tflite {

namespace {

constexpr int kMaxInputRank = 4;

// The record lasts for the whole run, so Invoke reads what Prepare stored through node->user_data.
void* Init(TfLiteContext* context, const char*, size_t) {
  return AllocatePersistentBuffer(context,
                                  RecordBytes<sizeof(arith::StridedSliceParams), 84, 84>());
}

// Reads `count` int32 values of a constant index tensor; false when it
// holds fewer bytes.
bool ReadIndices(const TfLiteTensor* tensor, int count, int32_t* values) {
  // The UINT64_MAX that BytesRequired gives for an impossible count also fails this check. Rank 2
  // needs 8 bytes.
  if (tensor->bytes < BytesRequired(count, kTfLiteInt32)) return false;
  // A rank-0 input copies nothing, so an index tensor without data is accepted for it.
  if (count > 0) std::memcpy(values, tensor->data.data, sizeof(int32_t) * count);
  return true;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<arith::StridedSliceParams*>(node->user_data);
  const auto* params = static_cast<const StridedSliceOptionsData*>(node->builtin_data);
  KERNEL_ENSURE_EQ(NumInputs(node), 4);
  KERNEL_ENSURE_EQ(NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* begin = GetInput(context, node, 1);
  const TfLiteTensor* end = GetInput(context, node, 2);
  const TfLiteTensor* strides = GetInput(context, node, 3);
  const TfLiteTensor* output = GetOutput(context, node, 0);
  KERNEL_ENSURE(input != nullptr && begin != nullptr && end != nullptr && strides != nullptr);
  KERNEL_ENSURE(output != nullptr);
  const int rank = NumDimensions(input);
  KERNEL_ENSURE_MSG(rank <= kMaxInputRank, "input dim should not exceed 4");
  KERNEL_ENSURE_MSG(IsConstantTensor(begin), "Non-constant >begin< tensor is not supported");
  KERNEL_ENSURE_MSG(IsConstantTensor(end), "Non-constant >end< tensor is not supported");
  KERNEL_ENSURE_MSG(IsConstantTensor(strides), "Non-constant >strides< tensor is not supported");

  // The rank comes from the input, so each index tensor must hold at least that many values, and
  // any extra values are ignored.
  data->rank = rank;
  KERNEL_ENSURE(ReadIndices(begin, rank, data->begin));
  KERNEL_ENSURE(ReadIndices(end, rank, data->end));
  KERNEL_ENSURE(ReadIndices(strides, rank, data->strides));
  for (int i = 0; i < rank; ++i) {
    // A zero stride would never advance along its axis.
    KERNEL_ENSURE_MSG(data->strides[i] != 0, "stride value has to be non-zero");
  }
  // Ellipsis and new-axis masks and the offset flag are not supported and
  // are ignored.
  data->begin_mask = params->begin_mask;
  data->end_mask = params->end_mask;
  data->shrink_axis_mask = params->shrink_axis_mask;

  int shape[arith::kStridedSliceMaxRank];
  int shape_rank = 0;
  KERNEL_ENSURE(arith::StridedSliceOutputShape(*data, input->dims->data, shape, &shape_rank));
  // Dimensions are compared over the shorter rank first and the ranks afterwards, so a mismatch
  // reports either the first differing dimension or the rank.
  for (int i = 0; i < shape_rank && i < NumDimensions(output); ++i) {
    KERNEL_ENSURE_EQ(shape[i], output->dims->data[i]);
  }
  KERNEL_ENSURE_EQ(shape_rank, NumDimensions(output));
  // Elements are copied as they are.
  KERNEL_ENSURE_TYPES_EQ(input->type, output->type);
  return kTfLiteOk;
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const arith::StridedSliceParams*>(node->user_data);
  const TfLiteEvalTensor* input = GetEvalInput(context, node, 0);
  TfLiteEvalTensor* output = GetEvalOutput(context, node, 0);
  // The switch is on the output type, which Prepare made equal to the input's, so the message can
  // print the input type.
  switch (output->type) {
    case kTfLiteFloat32:
    case kTfLiteInt8:
    case kTfLiteInt16:
    case kTfLiteInt32:
    case kTfLiteBool:
      // Only the element width matters here, so float32 and int32 both pass 4.
      arith::StridedSlice(*data, input->dims->data, TypeSize(output->type), input->data.data,
                          output->data.data);
      return kTfLiteOk;
    default:
      MicroPrintf("Type %s (%d) not supported.", TfLiteTypeGetName(input->type), input->type);
      return kTfLiteError;
  }
}

}  // namespace

TFLMRegistration Register_STRIDED_SLICE() {
  // Init is registered so that the record exists before Prepare writes to it.
  return {Init, nullptr, Prepare, Invoke, nullptr, 0, nullptr};
}

}  // namespace tflite
