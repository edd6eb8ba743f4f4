"""Models that carry values at the limits of the runtime's size, offset and
index arithmetic: tensors at the per-tensor cap (1 GiB) and many of them
alive at once, plans whose size passes 4 GiB, dimensions at the int32
limits, empty dimensions, and operator parameters at their limits, for every
operator they apply to, some of them behind CALL_ONCE. Every model passes
the flatbuffer verifier and has the detector's interface where it can, so
that both the model fuzzer and the detector get past loading.

Each case says what cuewatch must make of it:
    Refused()         the error line with "the model doesn't fit in memory",
                      status 1, nothing on standard output
    FailsToRun()      the ready line, then "the model failed to run", status 1
    Runs(picks, k)    every run's score is the sum of (q + 128) over the
                      picked (row, column) features of that run's rows, q the
                      feature quantised with the input's scale 0.1 and zero
                      point -128, plus k, minus 128, clamped to int8, plus 128

    /usr/bin/python3 extreme_models.py <out-dir>   writes <name>.tflite and
                                                   manifest.txt
"""

import os
import sys

import numpy as np

import model_builder as mb
from model_builder import (
    ASSIGN_VARIABLE, CALL_ONCE, COMPLEX128, CONCATENATION, CONV_2D,
    DEPTHWISE_CONV_2D, FULLY_CONNECTED, INT8, INT16, INT32, INT64, LOGISTIC,
    QUANTIZE, READ_VARIABLE, RESHAPE, RESOURCE, SAME, SPLIT_V, STRIDED_SLICE,
    UINT8, VALID, VAR_HANDLE, Model, Operator)

INT32_MAX = 2**31 - 1
INT32_MIN = -2**31
GIB = 1 << 30
FRAMES = 3
# The input's quantisation, kept along the score path so that every copy and
# the one-hot sums below are exact.
Q = dict(scale=0.1, zero_point=-128)

FIT = "the model doesn't fit in memory"


class Refused:
    pass


class FailsToRun:
    pass


class Runs:
    def __init__(self, picks, constant=0):
        self.picks = list(picks)
        self.constant = constant


CASES = {}


def case(name, expect):
    def register(build):
        CASES[name] = (build, expect)
        return build
    return register


# ---- Building blocks ----------------------------------------------------------

def detector_model():
    """Model, subgraph 0 and its input [1, 3, 40]; the output comes from
    score_path."""
    m = Model()
    sg = m.subgraph()
    x = sg.tensor([1, FRAMES, 40], INT8, **Q)
    sg.inputs = [x]
    return m, sg, x


def score_path(sg, y, count, picks):
    """Makes the model's output from y (int8 at Q, count elements): a
    FULLY_CONNECTED whose weights are 1 at the flat indices picked, then a
    QUANTIZE to uint8. Its effective scale is exactly 1, so the score is
    sum(y[i] + 128) - 128, clamped, + 128."""
    flat = sg.tensor([1, count], INT8, **Q)
    sg.op(RESHAPE, [y, mb.const_int32(sg, [1, count])], [flat],
          mb.reshape_options([1, count]))
    weights = np.zeros((1, count), np.int8)
    weights[0, list(picks)] = 1
    w = sg.tensor([1, count], INT8, data=weights, scale=1.0, zero_point=0)
    s = sg.tensor([1, 1], INT8, **Q)
    sg.op(FULLY_CONNECTED, [flat, w, -1], [s], mb.fully_connected_options())
    out = sg.tensor([1, 1], UINT8, scale=0.1, zero_point=0)
    sg.op(QUANTIZE, [s], [out], mb.quantize_options())
    sg.outputs = [out]


def flat(row, col):
    return row * 40 + col


def selector(row=2, col=7):
    """The plain detector model: score from feature (row, col)."""
    m, sg, x = detector_model()
    score_path(sg, x, FRAMES * 40, [flat(row, col)])
    return m, sg, x


def image(sg, x):
    """The input as an image [1, 3, 1, 40] for the convolutions."""
    shape = [1, FRAMES, 1, 40]
    img = sg.tensor(shape, INT8, **Q)
    sg.op(RESHAPE, [x, mb.const_int32(sg, shape)], [img], mb.reshape_options(shape))
    return img


def one_hot_filter(sg, shape, index, per_channel_dim=None):
    """Constant int8 filter of scale 1 with a single 1 at index: with the
    input's and output's scale equal, a tap copies the input element."""
    weights = np.zeros(shape, np.int8)
    weights[index] = 1
    return sg.tensor(shape, INT8, data=weights, scale=1.0, zero_point=0,
                     quantized_dimension=per_channel_dim or 0)


def with_offline_plan(m, offsets):
    """Adds an offline plan: offsets maps the index of a tensor among all
    subgraphs' tensors to its offset; the others are planned online."""
    total = sum(len(sg.tensors) for sg in m.subgraphs)
    words = [1, len(m.subgraphs), total] + [offsets.get(t, -1) for t in range(total)]
    m.metadata = [("OfflineMemoryAllocation",
                   m.buffer(np.asarray(words, np.int32).tobytes()))]
    return m


def call_once(m, sg, index):
    """CALL_ONCE of subgraph index as the first operator of sg."""
    sg.operators.insert(0, Operator(m.opcode(CALL_ONCE), [], [],
                                    mb.call_once_options(index), None, None))


# ---- Plans past 4 GiB, tensors at the cap --------------------------------------

def plan_4gib_with_live(live_bytes):
    """Four unused 1 GiB tensors, which are planned as alive together: 4 GiB.
    The init subgraph's input, of live_bytes, is alive with the model's
    input: where a 32-bit plan wraps, it decides where the input lands."""
    m = mb.selector_model(frames=3)
    sg = m.subgraphs[0]
    init = m.subgraph()
    for _ in range(4):
        sg.tensor([GIB], INT8)
    c1 = init.tensor([live_bytes], INT8)
    init.inputs, init.outputs, init.operators = [c1], [], []
    call_once(m, sg, 1)
    return m


for _size, _name in [(65536, "65536"), (64512, "64512"), (66000, "66000"), (GIB, "1gib")]:
    case("call_once_plan_4gib_live_" + _name, Refused())(
        lambda size=_size: plan_4gib_with_live(size))


@case("tensor_at_cap", Refused())
def tensor_at_cap():
    m, sg, _ = selector()
    sg.tensor([GIB], INT8)
    return m


@case("tensors_at_cap_each_type", Refused())
def tensors_at_cap_each_type():
    """1 GiB each in int8, int16, int32 and int64 elements: 4 GiB."""
    m, sg, _ = selector()
    for size, kind in [(1, INT8), (2, INT16), (4, INT32), (8, INT64)]:
        sg.tensor([GIB // size], kind)
    return m


@case("tensor_over_cap_int8", Refused())
def tensor_over_cap_int8():
    m, sg, _ = selector()
    sg.tensor([GIB + 1], INT8)
    return m


@case("tensor_over_cap_int32_2d", Refused())
def tensor_over_cap_int32_2d():
    m, sg, _ = selector()
    sg.tensor([1 << 14, (1 << 14) + 1], INT32)
    return m


@case("plan_4gib_16_tensors", Refused())
def plan_4gib_16_tensors():
    m, sg, _ = selector()
    for _ in range(16):
        sg.tensor([1 << 28], INT8)
    return m


@case("plan_4gib_64_tensors", Refused())
def plan_4gib_64_tensors():
    m, sg, _ = selector()
    for _ in range(64):
        sg.tensor([1 << 26], INT8)
    return m


@case("plan_4gib_plus_32k", Refused())
def plan_4gib_plus_32k():
    """A plan of 4 GiB + 32 KiB: what is left after a 32-bit wrap would fit."""
    m, sg, _ = selector()
    for _ in range(4):
        sg.tensor([GIB], INT8)
    sg.tensor([1 << 15], INT8)
    return m


@case("plan_too_many_buffers_4gib", Refused())
def plan_too_many_buffers_4gib():
    """1024 unused 4 MiB tensors: more buffers than the planner holds, and
    4 GiB in all."""
    m, sg, _ = selector()
    for _ in range(1024):
        sg.tensor([1 << 22], INT8)
    return m


@case("offline_offset_int32_max", Refused())
def offline_offset_int32_max():
    m, _, x = selector()
    return with_offline_plan(m, {x: INT32_MAX})


@case("offline_offset_2gib_and_3gib_online", Refused())
def offline_offset_2gib_and_3gib_online():
    """The input fixed just below 2 GiB; three 1 GiB tensors alive with it
    are fitted around it and end past 4 GiB."""
    m, sg, x = selector()
    big = []
    for _ in range(3):
        big.append(sg.tensor([GIB], INT8))
    # Inputs of the model live from the start: alive with the input.
    sg.inputs = [x] + big
    return with_offline_plan(m, {x: (1 << 31) - 16})


@case("call_once_chain_1gib_each", Refused())
def call_once_chain_1gib_each():
    """Subgraph 0 calls 1, which calls 2, and so on to 4; each called one
    holds an unused 1 GiB tensor."""
    m, sg, _ = selector()
    caller = sg
    for index in range(1, 5):
        called = m.subgraph()
        called.tensor([GIB], INT8)
        called.inputs, called.outputs = [], []
        call_once(m, caller, index)
        caller = called
    return m


@case("call_once_scopes_past_int32_max", Refused())
def call_once_scopes_past_int32_max():
    """Subgraphs 2 to 30 each call the next twice, so that the walk of
    subgraph 1 (a call of 2 and one more operator) takes exactly INT32_MAX
    scopes, and the walk of subgraph 0, which calls 1, more than that."""
    m, sg, _ = selector()
    call_once(m, sg, 1)
    first = m.subgraph()
    a = first.tensor([1, 1], INT8, **Q)
    b = first.tensor([1, 1], INT8, **Q)
    first.op(CALL_ONCE, [], [], mb.call_once_options(2))
    first.op(RESHAPE, [a], [b])
    for index in range(2, 31):
        chain = m.subgraph()
        for _ in range(2):
            chain.op(CALL_ONCE, [], [], mb.call_once_options(index + 1))
    m.subgraph()
    return m


@case("call_once_index_int32_max", Refused())
def call_once_index_int32_max():
    m, sg, _ = selector()
    m.subgraph().tensor([1], INT8)
    call_once(m, sg, INT32_MAX)
    return m


@case("call_once_index_int32_min", FailsToRun())
def call_once_index_int32_min():
    """Negative indices pass prepare and fail at the first run, as -1 does."""
    m, sg, _ = selector()
    m.subgraph().tensor([1], INT8)
    call_once(m, sg, INT32_MIN)
    return m


# ---- Dimensions at the int32 limits and empty ones -----------------------------

@case("dim_int32_max", Refused())
def dim_int32_max():
    m, sg, _ = selector()
    sg.tensor([INT32_MAX], INT8)
    return m


@case("dim_int32_min", Refused())
def dim_int32_min():
    m, sg, _ = selector()
    sg.tensor([1, INT32_MIN], INT8)
    return m


@case("dim_unresolved", Refused())
def dim_unresolved():
    """-1 outside a RESHAPE output: never resolved."""
    m, sg, _ = selector()
    sg.tensor([-1, 1 << 29], INT8)
    return m


@case("empty_tensors_wide", Runs([(2, 7)]))
def empty_tensors_wide():
    """Unused empty tensors whose other dimensions reach the cap: no
    storage, nothing to plan."""
    m, sg, _ = selector()
    sg.tensor([0, 1 << 15, 1 << 15], INT8)
    sg.tensor([GIB, 0], INT8)
    sg.tensor([0, 1 << 26], COMPLEX128)
    sg.tensor([0, INT32_MAX // 2], INT8)
    return m


@case("empty_over_cap", Refused())
def empty_over_cap():
    """Empty, but its other dimensions hold 2^31 - 1 bytes."""
    m, sg, _ = selector()
    sg.tensor([0, INT32_MAX], INT8)
    return m


@case("reshape_rank_1000", Runs([(1, 30)]))
def reshape_rank_1000():
    """A RESHAPE output of rank 1000 with its -1 resolved to 120."""
    m, sg, x = detector_model()
    shape = [1] * 999 + [-1]
    y = sg.tensor(shape, INT8, **Q)
    sg.op(RESHAPE, [x], [y])
    score_path(sg, y, FRAMES * 40, [flat(1, 30)])
    return m


@case("reshape_ignored_shapes_at_limits", Runs([(0, 39)]))
def reshape_ignored_shapes_at_limits():
    """Shape input and options at the int32 limits: the output tensor's own
    shape counts."""
    m, sg, x = detector_model()
    y = sg.tensor([1, 120], INT8, **Q)
    sg.op(RESHAPE, [x, mb.const_int32(sg, [INT32_MAX, INT32_MIN])], [y],
          mb.reshape_options([INT32_MIN, INT32_MAX, 0, -1]))
    score_path(sg, y, FRAMES * 40, [flat(0, 39)])
    return m


@case("reshape_empty_to_rank1_zero", Runs([(2, 0)]))
def reshape_empty_to_rank1_zero():
    m, sg, _ = selector(2, 0)
    e = sg.tensor([0, 1 << 15, 1 << 15], INT8, **Q)
    z = sg.tensor([0], INT8, **Q)
    sg.op(RESHAPE, [e, mb.const_int32(sg, [0])], [z])
    return m


@case("reshape_stretch_other_dims_at_cap", Refused())
def reshape_stretch_other_dims_at_cap():
    """-1 with the other dimensions' product at 2^30: it resolves to 0."""
    m, sg, x = detector_model()
    y = sg.tensor([-1, 1 << 15, 1 << 15], INT8, **Q)
    sg.op(RESHAPE, [x], [y])
    score_path(sg, y, FRAMES * 40, [0])
    return m


@case("reshape_nine_dims_option", Refused())
def reshape_nine_dims_option():
    m, sg, x = detector_model()
    y = sg.tensor([1, 120], INT8, **Q)
    sg.op(RESHAPE, [x], [y], mb.reshape_options([1] * 9))
    score_path(sg, y, FRAMES * 40, [0])
    return m


# ---- CONCATENATION, SPLIT_V -----------------------------------------------------

@case("concat_ten_inputs_nine_empty", Runs([(1, 11)]))
def concat_ten_inputs_nine_empty():
    m, sg, x = detector_model()
    empties = [sg.tensor([1, 0, 40], INT8, **Q) for _ in range(9)]
    y = sg.tensor([1, FRAMES, 40], INT8, **Q)
    sg.op(CONCATENATION, empties[:4] + [x] + empties[4:], [y],
          mb.concatenation_options(axis=1))
    score_path(sg, y, FRAMES * 40, [flat(1, 11)])
    return m


@case("concat_axis_int32_min", Refused())
def concat_axis_int32_min():
    m, sg, x = detector_model()
    y = sg.tensor([1, FRAMES, 40], INT8, **Q)
    sg.op(CONCATENATION, [x], [y], mb.concatenation_options(axis=INT32_MIN))
    score_path(sg, y, FRAMES * 40, [0])
    return m


@case("concat_axis_int32_max", Refused())
def concat_axis_int32_max():
    m, sg, x = detector_model()
    y = sg.tensor([1, FRAMES, 40], INT8, **Q)
    sg.op(CONCATENATION, [x], [y], mb.concatenation_options(axis=INT32_MAX))
    score_path(sg, y, FRAMES * 40, [0])
    return m


@case("concat_output_at_cap", Refused())
def concat_output_at_cap():
    """Two halves of 2^29 rows make an output of 1 GiB."""
    m, sg, _ = selector()
    a = sg.tensor([1 << 29, 1], INT8, **Q)
    b = sg.tensor([1 << 29, 1], INT8, **Q)
    y = sg.tensor([GIB, 1], INT8, **Q)
    sg.op(CONCATENATION, [a, b], [y], mb.concatenation_options(axis=0))
    return m


def split_model(axis_value, outputs, picked_output, picks):
    m, sg, x = detector_model()
    outs = [sg.tensor(shape, INT8, **Q) for shape in outputs]
    sizes = mb.const_int32(sg, [INT32_MAX, INT32_MIN] + [-1] * (len(outputs) - 2))
    sg.op(SPLIT_V, [x, sizes, mb.const_int32(sg, [axis_value], shape=[1])], outs,
          mb.split_v_options(num_splits=INT32_MAX))
    shape = outputs[picked_output]
    score_path(sg, outs[picked_output], int(np.prod(shape)), picks)
    return m


@case("split_v_sizes_at_limits", Runs([(1, 25)]))
def split_v_sizes_at_limits():
    """size_splits and num_splits at the int32 limits are not consulted: the
    outputs' own extents split the input."""
    return split_model(2, [[1, FRAMES, 20], [1, FRAMES, 20]], 1, [20 + 5])


@case("split_v_forty_outputs_negative_axis", Runs([(2, 33)]))
def split_v_forty_outputs_negative_axis():
    return split_model(-1, [[1, FRAMES, 1]] * 40, 33, [2])


@case("split_v_axis_int32_min", FailsToRun())
def split_v_axis_int32_min():
    """The axis is read at invoke, where it is refused."""
    return split_model(INT32_MIN, [[1, FRAMES, 20], [1, FRAMES, 20]], 0, [0])


@case("split_v_axis_int32_max", FailsToRun())
def split_v_axis_int32_max():
    return split_model(INT32_MAX, [[1, FRAMES, 20], [1, FRAMES, 20]], 0, [0])


@case("split_v_input_at_cap", Refused())
def split_v_input_at_cap():
    m, sg, _ = selector()
    big = sg.tensor([GIB, 1], INT8, **Q)
    outs = [sg.tensor([1 << 29, 1], INT8, **Q) for _ in range(2)]
    sg.op(SPLIT_V, [big, mb.const_int32(sg, [1 << 29, 1 << 29]),
                    mb.const_int32(sg, [0], shape=[1])], outs)
    return m


# ---- STRIDED_SLICE ---------------------------------------------------------------

def slice_model(begin, end, strides, out_shape, picks, in_shape=None, **masks):
    m, sg, x = detector_model()
    source = x
    if in_shape is not None:
        source = sg.tensor(in_shape, INT8, **Q)
        sg.op(RESHAPE, [x, mb.const_int32(sg, in_shape)], [source],
              mb.reshape_options(in_shape))
    y = sg.tensor(out_shape, INT8, **Q)
    sg.op(STRIDED_SLICE, [source, mb.const_int32(sg, begin), mb.const_int32(sg, end),
                          mb.const_int32(sg, strides)], [y],
          mb.strided_slice_options(**masks))
    score_path(sg, y, int(np.prod(out_shape)) if out_shape else 1, picks)
    return m


# The walk steps each index by its stride once past the last index it
# visits; a step that leaves the int32 range is refused at prepare.

@case("slice_step_past_int32_max_columns", Refused())
def slice_step_past_int32_max_columns():
    """Column 5 of every row, then 5 + 2^31 - 1."""
    return slice_model([0, 0, 5], [1, FRAMES, 40], [1, 1, INT32_MAX], [1, FRAMES, 1], [1])


@case("slice_step_past_int32_max_rows", Refused())
def slice_step_past_int32_max_rows():
    return slice_model([0, 1, 0], [1, FRAMES, 40], [1, INT32_MAX, 1], [1, 1, 40], [17])


@case("slice_step_past_int32_max_rank4", Refused())
def slice_step_past_int32_max_rank4():
    return slice_model([0, 1, 0, 3], [1, FRAMES, 1, 40], [INT32_MAX] * 4, [1, 1, 1, 1], [0],
                       in_shape=[1, FRAMES, 1, 40])


@case("slice_step_to_int32_max", Runs([(1, 5)]))
def slice_step_to_int32_max():
    """Column 5 of every row, then exactly INT32_MAX: still an int32."""
    return slice_model([0, 0, 5], [1, FRAMES, 40], [1, 1, INT32_MAX - 5], [1, FRAMES, 1], [1])


@case("slice_stride_int32_min", Runs([(2, 39)]))
def slice_stride_int32_min():
    """Backwards from the last column, end at INT32_MIN: one column."""
    return slice_model([0, 0, -1], [1, FRAMES, INT32_MIN], [1, 1, INT32_MIN],
                       [1, FRAMES, 1], [2])


@case("slice_begin_end_at_limits", Runs([(2, 21)]))
def slice_begin_end_at_limits():
    return slice_model([INT32_MIN] * 3, [INT32_MAX] * 3, [1, 1, 1], [1, FRAMES, 40],
                       [flat(2, 21)])


@case("slice_reversed_from_int32_max", Runs([(0, 0)]))
def slice_reversed_from_int32_max():
    """Begin at INT32_MAX and end at INT32_MIN, stride -1: every element,
    backwards."""
    return slice_model([0, INT32_MAX, INT32_MAX], [1, INT32_MIN, INT32_MIN], [1, -1, -1],
                       [1, FRAMES, 40], [flat(2, 39)])


@case("slice_masks_all_bits", Runs([(1, 1)]))
def slice_masks_all_bits():
    """Begin and end masks with all 32 bits set, the ignored masks too."""
    return slice_model([INT32_MAX] * 3, [INT32_MIN] * 3, [1, 1, 1], [1, FRAMES, 40],
                       [flat(1, 1)], begin_mask=-1, end_mask=-1, ellipsis_mask=-1,
                       new_axis_mask=-1)


@case("slice_shrink_all_bits", Runs([(2, 7)]))
def slice_shrink_all_bits():
    """Every axis shrunk: a scalar, from begin (0, 2, 7), each axis stepping
    to INT32_MAX exactly."""
    return slice_model([0, 2, 7], [0, 0, 0], [INT32_MAX, INT32_MAX - 2, INT32_MAX - 7], [], [0],
                       shrink_axis_mask=-1)


@case("slice_shrink_step_past_int32_max", Refused())
def slice_shrink_step_past_int32_max():
    return slice_model([0, 2, 7], [0, 0, 0], [INT32_MAX] * 3, [], [0], shrink_axis_mask=-1)


@case("slice_input_at_cap", Refused())
def slice_input_at_cap():
    m, sg, _ = selector()
    big = sg.tensor([1, GIB], INT8, **Q)
    y = sg.tensor([1, 1], INT8, **Q)
    sg.op(STRIDED_SLICE, [big, mb.const_int32(sg, [0, GIB - 1]),
                          mb.const_int32(sg, [1, INT32_MAX]),
                          mb.const_int32(sg, [1, INT32_MAX])], [y])
    return m


# ---- CONV_2D, DEPTHWISE_CONV_2D --------------------------------------------------

def conv_model(code, filter_shape, tap, out_shape, options, picks, bias=None):
    """Image [1, 3, 1, 40] through one convolution whose filter copies the
    input at tap; the output's flat indices picked make the score."""
    m, sg, x = detector_model()
    img = image(sg, x)
    w = one_hot_filter(sg, filter_shape, tap,
                       per_channel_dim=3 if code == DEPTHWISE_CONV_2D else 0)
    b = -1
    if bias is not None:
        b = sg.tensor([len(bias)], INT32, data=np.asarray(bias, np.int32), scale=0.1)
    y = sg.tensor(out_shape, INT8, **Q)
    sg.op(code, [img, w, b], [y], options)
    score_path(sg, y, int(np.prod(out_shape)), picks)
    return m


@case("conv_stride_int32_max", Runs([(0, 9)]))
def conv_stride_int32_max():
    """Output row 1 starts at 2^31 - 1: no tap inside, so it holds the zero
    point and adds nothing to the score."""
    return conv_model(CONV_2D, [1, 1, 1, 40], (0, 0, 0, 9), [1, 2, 1, 1],
                      mb.conv2d_options(padding=VALID, stride_w=INT32_MAX,
                                        stride_h=INT32_MAX), [0, 1])


@case("conv_stride_int32_min", Runs([(0, 9)]))
def conv_stride_int32_min():
    return conv_model(CONV_2D, [1, 1, 1, 40], (0, 0, 0, 9), [1, 2, 1, 1],
                      mb.conv2d_options(padding=SAME, stride_w=INT32_MIN,
                                        stride_h=INT32_MIN), [0, 1])


@case("conv_stride_zero", Runs([(0, 4)]))
def conv_stride_zero():
    """Stride 0: every output row reads input row 0."""
    return conv_model(CONV_2D, [1, 1, 1, 40], (0, 0, 0, 4), [1, 3, 1, 1],
                      mb.conv2d_options(padding=VALID, stride_w=0, stride_h=0), [2])


@case("conv_dilation_int32_max", Runs([(2, 12)], constant=3))
def conv_dilation_int32_max():
    """SAME, 3 taps 2^31 - 1 apart: the padding is 2^31 - 1 and only the
    middle tap lands in the input, on the output's own row. Bias 3."""
    return conv_model(CONV_2D, [1, 3, 1, 40], (0, 1, 0, 12), [1, FRAMES, 1, 1],
                      mb.conv2d_options(padding=SAME, dilation_h=INT32_MAX,
                                        dilation_w=INT32_MAX), [2], bias=[3])


@case("conv_empty_input", Runs([(2, 7)], constant=5))
def conv_empty_input():
    """An empty input image: no tap, the output is the bias (5) alone."""
    m, sg, x = detector_model()
    img = sg.tensor([1, 0, 1, 40], INT8, **Q)
    w = one_hot_filter(sg, [1, 1, 1, 40], (0, 0, 0, 0))
    b = sg.tensor([1], INT32, data=np.asarray([5], np.int32), scale=0.1)
    y = sg.tensor([1, 1, 1, 1], INT8, **Q)
    sg.op(CONV_2D, [img, w, b], [y], mb.conv2d_options(padding=VALID))
    both = sg.tensor([1, FRAMES * 40 + 1], INT8, **Q)
    flat_x = sg.tensor([1, FRAMES * 40], INT8, **Q)
    sg.op(RESHAPE, [x, mb.const_int32(sg, [1, 120])], [flat_x], mb.reshape_options([1, 120]))
    flat_y = sg.tensor([1, 1], INT8, **Q)
    sg.op(RESHAPE, [y, mb.const_int32(sg, [1, 1])], [flat_y], mb.reshape_options([1, 1]))
    sg.op(CONCATENATION, [flat_x, flat_y], [both], mb.concatenation_options(axis=1))
    score_path(sg, both, FRAMES * 40 + 1, [flat(2, 7), FRAMES * 40])
    return m


def channels_at_cap(code):
    """2^30 output channels of one tap each: per-channel arrays of 4 GiB."""
    m, sg, _ = selector()
    x = sg.tensor([1, 1, 1, 1], INT8, **Q)
    if code == CONV_2D:
        w = sg.tensor([GIB, 1, 1, 1], INT8, scale=1.0, zero_point=0)
        options = mb.conv2d_options(padding=VALID)
    else:
        w = sg.tensor([1, 1, 1, GIB], INT8, scale=1.0, zero_point=0, quantized_dimension=3)
        options = mb.depthwise_conv2d_options(padding=VALID, depth_multiplier=GIB)
    y = sg.tensor([1, 1, 1, GIB], INT8, **Q)
    sg.op(code, [x, w], [y], options)
    return m


case("conv_channels_2e30", Refused())(lambda: channels_at_cap(CONV_2D))
case("depthwise_channels_2e30", Refused())(lambda: channels_at_cap(DEPTHWISE_CONV_2D))


@case("conv_filter_taps_at_cap", Refused())
def conv_filter_taps_at_cap():
    m, sg, x = selector()
    img = image(sg, x)
    w = sg.tensor([1, 1 << 24, 1, 40], INT8, scale=1.0, zero_point=0)
    y = sg.tensor([1, 1, 1, 1], INT8, **Q)
    sg.op(CONV_2D, [img, w], [y], mb.conv2d_options(padding=SAME))
    return m


@case("depthwise_strides_dilations_int32_max", Runs([(1, 20)]))
def depthwise_strides_dilations_int32_max():
    """Every channel copied from the middle tap of 3, 2^31 - 1 apart; the
    width stride and dilation at the limit too."""
    m, sg, x = detector_model()
    img = image(sg, x)
    weights = np.zeros([1, 3, 1, 40], np.int8)
    weights[0, 1, 0, :] = 1
    w = sg.tensor([1, 3, 1, 40], INT8, data=weights, scale=1.0, zero_point=0,
                  quantized_dimension=3)
    y = sg.tensor([1, FRAMES, 1, 40], INT8, **Q)
    sg.op(DEPTHWISE_CONV_2D, [img, w, -1], [y],
          mb.depthwise_conv2d_options(padding=SAME, stride_w=INT32_MAX, depth_multiplier=1,
                                      dilation_w=INT32_MAX, dilation_h=INT32_MAX))
    score_path(sg, y, FRAMES * 40, [flat(1, 20)])
    return m


def depthwise_multiplier(value):
    m, sg, x = detector_model()
    img = image(sg, x)
    w = one_hot_filter(sg, [1, 1, 1, 40], (0, 0, 0, 0), per_channel_dim=3)
    y = sg.tensor([1, FRAMES, 1, 40], INT8, **Q)
    sg.op(DEPTHWISE_CONV_2D, [img, w], [y],
          mb.depthwise_conv2d_options(padding=VALID, depth_multiplier=value))
    score_path(sg, y, FRAMES * 40, [0])
    return m


case("depthwise_multiplier_int32_max", Refused())(lambda: depthwise_multiplier(INT32_MAX))
case("depthwise_multiplier_int32_min", Refused())(lambda: depthwise_multiplier(INT32_MIN))


# ---- FULLY_CONNECTED, LOGISTIC, QUANTIZE -----------------------------------------

@case("fc_units_2e30_short_bias", Refused())
def fc_units_2e30_short_bias():
    """2^30 units and a bias of one: 4 bytes times the units is 4 GiB."""
    m, sg, x = selector()
    w = sg.tensor([GIB, 1], INT8, scale=1.0, zero_point=0)
    b = sg.tensor([1], INT32, data=np.zeros(1, np.int32), scale=0.1)
    y = sg.tensor([1, GIB], INT8, **Q)
    sg.op(FULLY_CONNECTED, [x, w, b], [y], mb.fully_connected_options())
    return m


@case("fc_depth_2e30", Refused())
def fc_depth_2e30():
    m, sg, _ = selector()
    a = sg.tensor([1, GIB], INT8, **Q)
    w = sg.tensor([1, GIB], INT8, scale=1.0, zero_point=0)
    y = sg.tensor([1, 1], INT8, **Q)
    sg.op(FULLY_CONNECTED, [a, w, -1], [y], mb.fully_connected_options())
    return m


@case("fc_batches_2e30", Refused())
def fc_batches_2e30():
    m, sg, x = selector()
    w = sg.tensor([1, 1], INT8, data=np.ones((1, 1), np.int8), scale=1.0, zero_point=0)
    y = sg.tensor([GIB, 1], INT8, **Q)
    sg.op(FULLY_CONNECTED, [x, w, -1], [y], mb.fully_connected_options())
    return m


@case("logistic_at_cap", Refused())
def logistic_at_cap():
    m, sg, _ = selector()
    a = sg.tensor([GIB], INT8, **Q)
    y = sg.tensor([GIB], INT8, scale=1 / 256, zero_point=-128)
    sg.op(LOGISTIC, [a], [y])
    return m


@case("quantize_at_cap", Refused())
def quantize_at_cap():
    m, sg, _ = selector()
    a = sg.tensor([GIB // 4], INT32, scale=0.1, zero_point=0)
    y = sg.tensor([GIB // 4], INT8, **Q)
    sg.op(QUANTIZE, [a], [y], mb.quantize_options())
    return m


# ---- Resource variables -------------------------------------------------------

def variable_model(value_shape, read_shape=None):
    """The init subgraph (called once) assigns a value of value_shape to
    variable "v"; with read_shape, subgraph 0 reads it into such a tensor."""
    m, sg, _ = selector()
    init = m.subgraph()
    h = init.tensor(None, RESOURCE)
    value = init.tensor(value_shape, INT8, **Q)
    init.op(VAR_HANDLE, [], [h], mb.var_handle_options("v"))
    init.op(ASSIGN_VARIABLE, [h, value], [], mb.assign_variable_options())
    init.inputs, init.outputs = [], []
    if read_shape is not None:
        h0 = sg.tensor(None, RESOURCE)
        r = sg.tensor(read_shape, INT8, **Q)
        sg.operators[0:0] = [
            Operator(m.opcode(VAR_HANDLE), [], [h0], mb.var_handle_options("v"), None, None),
            Operator(m.opcode(READ_VARIABLE), [h0], [r], mb.read_variable_options(), None,
                     None)]
    call_once(m, sg, 1)
    return m


case("variable_at_cap", Refused())(lambda: variable_model([GIB]))
case("variable_read_at_cap", Refused())(lambda: variable_model([16], read_shape=[GIB]))
case("variable_empty_wide", Runs([(2, 7)]))(lambda: variable_model([0, 1 << 15, 1 << 15]))


@case("input_scales_6000", Runs([(2, 7)]))
def input_scales_6000():
    """The input quantised with 6000 scales and zero points (the first
    count): long vectors for the views of the input."""
    m, sg, x = selector()
    t = sg.tensors[x]
    t.scale = [0.1] * 6000
    t.zero_point = [-128] * 6000
    return m


def main(argv):
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, (build, _) in CASES.items():
        build().write(os.path.join(out_dir, name + ".tflite"))
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("".join(name + "\n" for name in CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
