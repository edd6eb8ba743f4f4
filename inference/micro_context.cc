/*
 * Builds full TfLiteTensor views for kernels by combining a tensor's runtime record (type, data,
 * dims) with its model entry (variable flag, buffer and quantization). Views, and any quantization
 * records they carry, come from the tail when persistent and from temp memory otherwise, where
 * they last only until the allocator's next ResetTemp. Scales are referenced from the model in
 * place, while zero points are copied into a new int32 array.
 */
#include "inference/micro_context.h"

#include <new>

#include "inference/kernels/kernel_util.h"
#include "inference/micro_allocator.h"
#include "inference/micro_log.h"
#include "inference/model_util.h"
#include "inference/schema.h"

namespace tflite {

namespace {

// Arena bytes charged per view and per quantization record, fixed per pointer width by RecordBytes
// rather than by this build's struct sizes.
constexpr size_t kViewBytes = RecordBytes<sizeof(TfLiteTensor), 64, 40>();
constexpr size_t kQuantizationBytes = RecordBytes<sizeof(TfLiteAffineQuantization), 24, 12>();

// A failure has already printed the allocator's message; callers add their own.
void* Take(MicroAllocator* allocator, bool persistent, uint64_t bytes, size_t alignment) {
  return persistent ? allocator->AllocatePersistent(bytes, alignment)
                    : allocator->AllocateTemp(bytes, alignment);
}

// Affine quantisation needs both a scale and a zero point.
bool IsQuantized(const QuantizationParameters* q) {
  // A tensor with scales but no zero points counts as unquantised and gets no quantization record.
  return q != nullptr && q->scale() != nullptr && q->scale()->size() > 0 &&
         q->zero_point() != nullptr && q->zero_point()->size() > 0;
}

}  // namespace

TfLiteTensor* CreateTensorView(TfLiteContext* context, int subgraph, int tensor_index,
                               bool persistent) {
  MicroAllocator* allocator = context->allocator;
  const Tensor* model_tensor =
      context->model->subgraphs()->Get(subgraph)->tensors()->Get(tensor_index);
  const TfLiteEvalTensor& eval = context->subgraphs[subgraph].tensors[tensor_index];

  void* memory = Take(allocator, persistent, kViewBytes, alignof(TfLiteTensor));
  if (memory == nullptr) {
    if (persistent) {
      MicroPrintf("Failed to allocate memory for persistent TfLiteTensor");
    } else {
      MicroPrintf("Failed to allocate temp. memory for tensor %d, subgraph %d", tensor_index,
                  subgraph);
    }
    return nullptr;
  }
  // Value-initialisation zeroes every field not set below, so an unquantised view returns with
  // empty quantization and params.
  TfLiteTensor* view = new (memory) TfLiteTensor();
  view->type = eval.type;
  view->data = eval.data;
  view->dims = eval.dims;
  // The byte size comes from the dims and type, not from the buffer, so a longer constant buffer
  // is not reflected.
  view->bytes = TensorBytes(*eval.dims, eval.type);
  view->is_variable = model_tensor->is_variable();
  // The buffer index was range-checked when the interpreter built its tensor records.
  const Buffer* buffer = context->model->buffers()->Get(model_tensor->buffer());
  const bool constant = buffer->data() != nullptr && buffer->data()->size() > 0;
  // Only a non-variable tensor with non-empty buffer data is marked read-only; variables and arena
  // tensors are read-write.
  view->allocation_type = constant && !view->is_variable ? kTfLiteMmapRo : kTfLiteArenaRw;

  const QuantizationParameters* q = model_tensor->quantization();
  if (!IsQuantized(q)) return view;

  // One channel per scale; the zero-point array is sized to match.
  const int channels = static_cast<int>(q->scale()->size());
  auto* quantization = static_cast<TfLiteAffineQuantization*>(
      Take(allocator, persistent, kQuantizationBytes, alignof(TfLiteAffineQuantization)));
  // Zero points are taken only when the quantization record was obtained; the array needs room for
  // its size field plus one int32 per channel.
  auto* zero_points =
      quantization == nullptr
          ? nullptr
          : static_cast<TfLiteIntArray*>(Take(allocator, persistent,
                                              BytesRequired(int64_t{1} + channels, kTfLiteInt32),
                                              alignof(TfLiteIntArray)));
  // Memory already taken before a failure is not given back; in temp it goes at the next
  // ResetTemp.
  if (zero_points == nullptr) {
    if (persistent) {
      MicroPrintf(quantization == nullptr ? "Unable to allocate TfLiteAffineQuantization.\n"
                                          : "Unable to allocate quantization->zero_point.\n");
      MicroPrintf("Failed to populate a persistent TfLiteTensor struct from flatbuffer data!");
    } else {
      MicroPrintf("Failed to allocate temp. memory for tensor %d, subgraph %d", tensor_index,
                  subgraph);
    }
    return nullptr;
  }
  const auto* model_zero_points = q->zero_point();
  // Zero points are per channel when their count matches the scales, otherwise the first one is
  // repeated: 4 scales and the single zero point 5 give {5, 5, 5, 5}.
  const bool per_channel_zero_points = model_zero_points->size() == q->scale()->size();
  zero_points->size = channels;
  for (int c = 0; c < channels; ++c) {
    // Model zero points are read as 64-bit values and narrowed to int32.
    zero_points->data[c] =
        static_cast<int32_t>(Int64At(model_zero_points, per_channel_zero_points ? c : 0));
  }
  // The model's scale vector is used in place, not copied.
  quantization->scale = reinterpret_cast<const TfLiteFloatArray*>(q->scale());
  quantization->zero_point = zero_points;
  quantization->quantized_dimension = q->quantized_dimension();
  view->quantization.type = kTfLiteAffineQuantization;
  view->quantization.params = quantization;
  // The per-tensor params take channel 0's scale and zero point.
  view->params.scale = q->scale()->Get(0);
  view->params.zero_point = zero_points->data[0];
  return view;
}

}  // namespace tflite
