/*
 * Reshape kernel. Prepare validates the output shape and, when one dimension is -1, resolves it
 * into a persistent copy attached to the output's eval record. Invoke then copies the input bytes
 * unchanged into the output. Invoke relies on Prepare's equal-element-count check, so the input's
 * byte count is also the output's.
 */
#include "inference/kernels/arithmetic.h"
#include "inference/kernels/kernel_util.h"
#include "inference/kernels/micro_ops.h"
#include "inference/micro_allocator.h"
#include "inference/micro_context.h"

namespace tflite {

namespace {

// This is a TfLiteIntArray laid out as a single int, with size 0 and no data. It is one rank-0
// shape shared by every scalar output.
const int kRankZero[1] = {0};

// The output shape is the output tensor's own; the shape input and the
// options are not consulted.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  KERNEL_ENSURE(NumInputs(node) == 1 || NumInputs(node) == 2);
  KERNEL_ENSURE_EQ(NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* output = GetOutput(context, node, 0);
  KERNEL_ENSURE(input != nullptr);
  KERNEL_ENSURE(output != nullptr);
  TfLiteEvalTensor* eval_output = GetEvalOutput(context, node, 0);
  const TfLiteIntArray& dims = *eval_output->dims;
  if (NumInputs(node) == 1 && dims.size == 1 && dims.data[0] == 0) {
    // A legacy spelling of a scalar output.
    eval_output->dims = reinterpret_cast<TfLiteIntArray*>(const_cast<int*>(kRankZero));
  } else {
    int stretch = 0;
    // Counts the -1 entries, so [2,-1,3] gives a stretch of 1.
    for (int i = 0; i < dims.size; ++i) stretch += dims.data[i] == -1 ? 1 : 0;
    KERNEL_ENSURE(stretch <= 1);
    if (stretch == 1) {
      // The resolved shape is a copy; the model's shape vector stays as is.
      auto* resolved = static_cast<TfLiteIntArray*>(
          AllocatePersistentBuffer(context, BytesRequired(int64_t{1} + dims.size, kTfLiteInt32)));
      KERNEL_ENSURE(resolved != nullptr);
      resolved->size = dims.size;
      for (int i = 0; i < dims.size; ++i) resolved->data[i] = dims.data[i];
      KERNEL_ENSURE(
          arith::ResolveReshapeDims(ElementCount(*input->dims), resolved->data, resolved->size));
      eval_output->dims = resolved;
    }
  }
  KERNEL_ENSURE_TYPES_EQ(input->type, output->type);
  // This runs after resolution, so a shape that held -1 is compared by its resolved count.
  KERNEL_ENSURE_EQ(ElementCount(*input->dims), ElementCount(*eval_output->dims));
  return kTfLiteOk;
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteEvalTensor* input = GetEvalInput(context, node, 0);
  TfLiteEvalTensor* output = GetEvalOutput(context, node, 0);
  const size_t bytes = EvalTensorBytes(*input);
  // An empty input skips the copy.
  if (bytes > 0) arith::ReshapeCopy(input->data.data, bytes, output->data.data);
  return kTfLiteOk;
}

}  // namespace

TFLMRegistration Register_RESHAPE() {
  return {nullptr, nullptr, Prepare, Invoke, nullptr, 0, nullptr};
}

}  // namespace tflite
