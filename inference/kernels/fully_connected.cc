/*
 * Implements FULLY_CONNECTED for int8 activations with int8 weights. Prepare first checks the
 * input and filter type pairing, then builds either one multiplier and shift per output unit or a
 * single per-tensor pair, together with the activation clamp bounds. After that it refuses
 * anything but int8/int8 and checks that the tensors flattened to [batches, depth] and [units,
 * depth] are large enough. Invoke derives the same batches, depth and units from the shapes. It
 * takes the per-channel loop when Prepare left a multipliers array and the per-tensor loop
 * otherwise.
 */
#include "inference/builtin_options.h"
#include "inference/kernels/arithmetic.h"
#include "inference/kernels/kernel_util.h"
#include "inference/kernels/micro_ops.h"
#include "inference/micro_allocator.h"
#include "inference/micro_context.h"

namespace tflite {

namespace {

// Lives in the persistent buffer from Init; Prepare fills it and Invoke only reads it.
struct FullyConnectedData {
  arith::FullyConnectedParams params;
  int32_t multiplier;  // per-tensor weights
  int shift;
  int32_t* multipliers;  // per-channel weights; null otherwise
  int* shifts;
};

void* Init(TfLiteContext* context, const char*, size_t) {
  return AllocatePersistentBuffer(context, RecordBytes<sizeof(FullyConnectedData), 64, 48>());
}

// A rank-0 array counts as a last dimension of 1.
int LastDim(const TfLiteIntArray& dims) { return dims.size > 0 ? dims.data[dims.size - 1] : 1; }

// Rows of the flat input and output: the output's elements per unit.
int64_t Batches(const TfLiteIntArray& output_dims) {
  // Multiplies every output dimension except the last, in int64; an output of [2, 3, 10] gives 6
  // batches of 10 units, and rank 0 or 1 gives 1.
  int64_t batches = 1;
  for (int i = 0; i + 1 < output_dims.size; ++i) batches *= output_dims.data[i];
  return batches;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<FullyConnectedData*>(node->user_data);
  const auto* params = static_cast<const FullyConnectedOptionsData*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* filter = GetInput(context, node, 1);
  const TfLiteTensor* bias = GetInput(context, node, 2);
  const TfLiteTensor* output = GetOutput(context, node, 0);
  KERNEL_ENSURE(input != nullptr);
  KERNEL_ENSURE(filter != nullptr);
  KERNEL_ENSURE(output != nullptr);
  KERNEL_ENSURE_TYPES_EQ(input->type, output->type);
  const TfLiteType in = input->type;
  const TfLiteType f = filter->type;
  // Allowed pairings are float/float, int8 with int8 or int4 weights, and int16 with int8 weights.
  if ((in == kTfLiteFloat32 && f != kTfLiteFloat32) ||
      (in == kTfLiteInt8 && f != kTfLiteInt8 && f != kTfLiteInt4) ||
      (in == kTfLiteInt16 && f != kTfLiteInt8)) {
    MicroPrintf("Input type: %s with filter type: %s not supported.", TfLiteTypeGetName(in),
                TfLiteTypeGetName(f));
    return kTfLiteError;
  }
  // Cleared on every Prepare, because Invoke chooses the per-channel path solely by whether
  // multipliers is non-null.
  data->multipliers = nullptr;
  data->shifts = nullptr;
  if (in != kTfLiteFloat32) {
    const int scales = ScaleCount(filter);
    // Per-channel weights need a quantized axis whose length equals the scale count, and they
    // exclude int4.
    if (scales > 1) {
      KERNEL_ENSURE(in == kTfLiteInt8 || in == kTfLiteInt16);
      KERNEL_ENSURE(f != kTfLiteInt4);
      const int q_dim = filter->quantization.params->quantized_dimension;
      KERNEL_ENSURE(q_dim >= 0 && q_dim < NumDimensions(filter));
      KERNEL_ENSURE_EQ(scales, filter->dims->data[q_dim]);
      data->multipliers = static_cast<int32_t*>(
          AllocatePersistentBuffer(context, BytesRequired(scales, kTfLiteInt32)));
      data->shifts = static_cast<int*>(
          AllocatePersistentBuffer(context, BytesRequired(scales, kTfLiteInt32)));
      KERNEL_ENSURE(data->multipliers != nullptr && data->shifts != nullptr);
      KERNEL_ENSURE(arith::PerChannelMultipliers(
          input->params.scale, filter->quantization.params->scale->data, scales,
          output->params.scale, scales, data->multipliers, data->shifts));
      // Every unit needs a multiplier of its own.
      KERNEL_ENSURE(LastDim(*output->dims) <= scales);
    } else {
      // The bias scale is checked against the input and filter scales only when a bias tensor is
      // present and weights are per-tensor.
      if (bias != nullptr) {
        KERNEL_ENSURE(arith::FullyConnectedBiasScaleMatches(
            input->params.scale, filter->params.scale, bias->params.scale, output->params.scale));
      }
      KERNEL_ENSURE(arith::FullyConnectedPerTensorMultiplier(
          input->params.scale, filter->params.scale, output->params.scale, &data->multiplier,
          &data->shift));
      // The weight zero point must be 0, which is why filter_offset is set to 0 below.
      KERNEL_ENSURE_EQ(filter->params.zero_point, 0);
    }
    int32_t qmin = 0;
    int32_t qmax = 0;
    KERNEL_ENSURE(TypeRange(output->type, &qmin, &qmax));
    KERNEL_ENSURE(arith::ActivationBounds(params->activation, qmin, qmax, output->params.scale,
                                          output->params.zero_point, &data->params.output_min,
                                          &data->params.output_max));
  }
  // Only int8 activations with int8 weights are computed here.
  if (in != kTfLiteInt8) {
    // Per-channel int16 and per-tensor float models pass the checks above but still stop here.
    MicroPrintf("Input type %s (%d) not supported.", TfLiteTypeGetName(in), in);
    return kTfLiteError;
  }
  if (f != kTfLiteInt8) {
    MicroPrintf("Filter type %s (%d) not supported.", TfLiteTypeGetName(f), f);
    return kTfLiteError;
  }
  // Negated in uint32 so that a zero point of INT32_MIN wraps instead of overflowing; a zero point
  // of -5 gives an offset of 5.
  data->params.input_offset =
      static_cast<int32_t>(0u - static_cast<uint32_t>(input->params.zero_point));
  data->params.filter_offset = 0;
  data->params.output_offset = output->params.zero_point;

  // The input is read flat: it must hold every row the output asks for.
  const int64_t depth = LastDim(*filter->dims);
  const int64_t units = LastDim(*output->dims);
  const int64_t batches = Batches(*output->dims);
  // Each size check is a lower bound, because the loops read the tensors flat; with 10 units and
  // depth 64, the filter needs at least 640 elements.
  KERNEL_ENSURE(NumDimensions(filter) >= 1 && NumDimensions(output) >= 1);
  KERNEL_ENSURE(ElementCount(*filter->dims) >= units * depth);
  // With 6 batches and depth 64, the input must hold at least 384 elements whatever its own shape.
  KERNEL_ENSURE(ElementCount(*input->dims) >= batches * depth);
  // The bias must hold one int32 per unit.
  if (bias != nullptr) KERNEL_ENSURE(bias->bytes >= BytesRequired(units, kTfLiteInt32));
  return kTfLiteOk;
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const FullyConnectedData*>(node->user_data);
  const TfLiteEvalTensor* input = GetEvalInput(context, node, 0);
  const TfLiteEvalTensor* filter = GetEvalInput(context, node, 1);
  const TfLiteEvalTensor* bias = GetEvalInput(context, node, 2);
  TfLiteEvalTensor* output = GetEvalOutput(context, node, 0);
  const int depth = LastDim(*filter->dims);
  const int units = LastDim(*output->dims);
  // Recomputed from the output shape on every call, with the same formula Prepare checked, then
  // narrowed to int.
  const int batches = static_cast<int>(Batches(*output->dims));
  // A missing bias reaches the loops as null.
  const int32_t* bias_data = bias != nullptr ? bias->data.i32 : nullptr;
  // A non-null multipliers array exists only when Prepare found per-channel scales.
  if (data->multipliers != nullptr) {
    arith::FullyConnectedPerChannel(data->params, data->multipliers, data->shifts, batches, depth,
                                    units, input->data.int8, filter->data.int8, bias_data,
                                    output->data.int8);
  } else {
    arith::FullyConnectedPerTensor(data->params, data->multiplier, data->shift, batches, depth,
                                   units, input->data.int8, filter->data.int8, bias_data,
                                   output->data.int8);
  }
  return kTfLiteOk;
}

}  // namespace

// Only the Init, Prepare and Invoke hooks are set; all other slots stay null or 0.
TFLMRegistration Register_FULLY_CONNECTED() {
  return {Init, nullptr, Prepare, Invoke, nullptr, 0, nullptr};
}

}  // namespace tflite
