"""Models with sizes, dimensions and parameters at their limits, run through
the cuewatch under test and, when that is another build (the 32-bit ARM one
under qemu, a sanitizer build), through the native build as well: each must
end as its case says, and both builds alike."""

import os
import pathlib
import re

import pytest

import extreme_models as em
from conftest import (AUDIO, ROOT, error_line, expected_wakes, golden_features, quantized, run,
                      score_runs)

NATIVE = ROOT / "build" / "native" / "detector" / "cuewatch"
AUDIO_NAME = "speech_hello_noisy"
CHUNKS = 30  # 300 ms: runs on chunks 5, 8, ..., 29
CLIP = (AUDIO / f"{AUDIO_NAME}.raw").read_bytes()[:CHUNKS * 320]
# Low enough for most of the runs to wake the detector once.
OPTIONS = ("--mono", "--scores", "--cutoff", "0.5")
SCALE, ZERO_POINT = em.Q["scale"], em.Q["zero_point"]
FIGURES = re.compile(r"Requested: (\d+), available (\d+), missing: (\d+)")


def expected_scores(expect):
    """(chunk, score) of every run, from the reference features."""
    table = quantized(golden_features(AUDIO_NAME), SCALE, ZERO_POINT)
    frames = em.FRAMES
    runs = []
    for j in range(1, (CHUNKS - 2) // frames + 1):
        rows = table[(j - 1) * frames:j * frames]
        total = sum(int(rows[r, c]) + 128 for r, c in expect.picks) + expect.constant
        runs.append((j * frames + 2, min(max(total - 128, -128), 127) + 128))
    return runs


def check(expect, result, path):
    """The end the case says, and library figures that are true."""
    for line in result.stderr.splitlines():
        # A request narrowed to 32 bits no longer adds up. (An "available"
        # beyond the arena is the reference's own wrap-round, kept.)
        for requested, available, missing in FIGURES.findall(line):
            if int(available) <= 65536:
                assert int(requested) == int(available) + int(missing), line
    if isinstance(expect, em.Refused):
        assert (result.status, result.stdout) == (1, ""), result.stderr
        assert result.stderr.endswith(error_line(em.FIT)), result.stderr
        return
    assert result.lines and result.lines[0].startswith(f"ready {os.path.getsize(path)} "), \
        result.stderr
    assert int(result.lines[0].split()[2]) <= 65536
    if isinstance(expect, em.FailsToRun):
        assert (result.status, result.lines[1:]) == (1, []), result.stderr
        assert result.stderr.endswith(error_line("the model failed to run")), result.stderr
        return
    assert result.status == 0, result.stderr
    runs = expected_scores(expect)
    assert score_runs(result) == runs
    assert result.lines_of("wake") == expected_wakes(runs, 5, 0.5)
    assert result.lines[-1] == f"end {CHUNKS / 100:.2f}"


def without_arena_figure(lines):
    """The ready line's arena figure differs between 64-bit and 32-bit builds."""
    return [" ".join(line.split()[:2]) if line.startswith("ready ") else line
            for line in lines]


@pytest.mark.parametrize("name", list(em.CASES))
def test_extreme_model(name, tmp_path):
    build, expect = em.CASES[name]
    path = tmp_path / f"{name}.tflite"
    build().write(str(path))
    result = run(path, *OPTIONS, audio=CLIP)
    check(expect, result, path)
    if pathlib.Path(os.environ["CUEWATCH"]).resolve() == NATIVE.resolve():
        return
    assert NATIVE.is_file(), f"no native build at {NATIVE} to compare with"
    native = run(path, *OPTIONS, audio=CLIP, binary=NATIVE)
    check(expect, native, path)
    assert without_arena_figure(result.lines) == without_arena_figure(native.lines)
