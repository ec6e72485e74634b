#!/usr/bin/env python3
"""The balance analysis of kvadctl analyze written the way a researcher would
(pandas read_csv, scipy butter + filtfilt + welch, numpy for the rest), timed
side by side with `kvadctl analyze` on the same generated one-hour recording.

Usage: bench-analyze-python.py KVADCTL [--samples N] [--rate HZ] [--keep FILE]
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
from scipy import signal, stats


def generate(path, samples, rate, seed=42):
    """Sway-like centre of pressure with whole-millisecond stamps (±1 ms)."""
    rng = np.random.default_rng(seed)
    i = np.arange(samples)
    t_ms = np.round(i * 1000.0 / rate) + np.where(i > 0, rng.integers(-1, 2, samples), 0)
    t = t_ms / 1000.0
    x = 12 + 4 * np.sin(2 * np.pi * 0.23 * t) + 1.5 * np.sin(2 * np.pi * 0.71 * t + 1) + rng.normal(0, 0.1, samples)
    y = -20 + 5 * np.sin(2 * np.pi * 0.17 * t + 2) + 2 * np.sin(2 * np.pi * 0.53 * t) + rng.normal(0, 0.1, samples)
    w = 72.5 + rng.normal(0, 0.1, samples)
    df = pd.DataFrame({"t_ms": t_ms.astype(np.int64), "N": i + 1, "w": w.round(3), "x": x.round(3),
                       "y": y.round(3), "Wf": w.round(3), "Stabl_int": 1})
    df.to_csv(path, index=False, lineterminator="\r\n")


def analyze(path):
    """The researcher's analysis: same pre-processing, metrics and ellipse."""
    df = pd.read_csv(path)
    t = df["t_ms"].to_numpy(dtype=float)
    dt = np.diff(t)
    step = np.median(dt[dt > 0])
    fs = 1000.0 / step
    n_out = int(math.floor((t[-1] - t[0]) / step * (1 + 1e-12))) + 1
    tu = t[0] + np.arange(n_out) * step
    x = np.interp(tu, t, df["x"].to_numpy())
    y = np.interp(tu, t, df["y"].to_numpy())
    w = np.interp(tu, t, df["w"].to_numpy())
    b, a = signal.butter(4, 10.0 / (fs / 2))
    x = signal.filtfilt(b, a, x)
    y = signal.filtfilt(b, a, y)
    x = x - x.mean()
    y = y - y.mean()
    n = len(x)
    T = (n - 1) / fs
    dx, dy = np.diff(x), np.diff(y)
    path_total = np.hypot(dx, dy).sum()
    d = np.hypot(x, y)
    seg = int(round(20 * fs))
    edges = {}
    for name, v in (("ml", x), ("ap", y)):
        f, p = signal.welch(v, fs, window="hann", nperseg=seg, noverlap=seg // 2, detrend="linear")
        band = (f >= 0.15) & (f <= 5)
        c = np.cumsum(p[band])
        edges[name] = (f[band][np.argmax(c >= 0.5 * c[-1])], f[band][np.argmax(c >= 0.95 * c[-1])])
    S = np.cov(x, y)
    F = stats.f.ppf(0.95, 2, n - 2)
    k = 2 * (n - 1) * (n + 1) / (n * (n - 2)) * F
    return {
        "n": n,
        "fs_hz": fs,
        "mean_velocity_mm_s": path_total / T,
        "rms_mm": math.sqrt(np.mean(x * x + y * y)),
        "mean_distance_mm": d.mean(),
        "sway_area_per_second_mm2_s": np.abs(x[1:] * y[:-1] - x[:-1] * y[1:]).sum() / (2 * T),
        "f50_ml": edges["ml"][0],
        "f95_ap": edges["ap"][1],
        "ellipse_area_mm2": math.pi * k * math.sqrt(np.linalg.det(S)),
        "load_mean_kg": w.mean(),
    }


def main():
    ap = argparse.ArgumentParser()
    if len(sys.argv) == 3 and sys.argv[1] == "--analyze-only":  # the researcher's script as a process
        analyze(sys.argv[2])
        return
    ap.add_argument("kvadctl")
    ap.add_argument("--samples", type=int, default=3600 * 250)
    ap.add_argument("--rate", type=int, default=250)
    ap.add_argument("--keep")
    args = ap.parse_args()

    fd, path = tempfile.mkstemp(suffix=".csv", prefix="bench_analyze_")
    os.close(fd)
    try:
        generate(path, args.samples, args.rate)
        size_mb = os.path.getsize(path) / 1e6

        # Wall and CPU time (user + system) of each, best of 3: a loaded
        # machine stretches wall time, CPU time is the one-core figure.
        py_wall = py_cpu = None
        py = None
        for _ in range(3):
            w0, c0 = time.perf_counter(), time.process_time()
            py = analyze(path)
            w, c = time.perf_counter() - w0, time.process_time() - c0
            py_wall = w if py_wall is None else min(py_wall, w)
            py_cpu = c if py_cpu is None else min(py_cpu, c)

        def process(cmd):
            # Best of 3 wall and cpu (user + system) time of a whole process.
            best_wall = best_cpu = None
            stdout = ""
            for _ in range(3):
                r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
                w0 = time.perf_counter()
                done = subprocess.run(cmd, capture_output=True, text=True)
                w = time.perf_counter() - w0
                r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
                if done.returncode != 0:
                    sys.exit(" ".join(cmd[:2]) + " failed: " + done.stderr.strip())
                c = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
                stdout = done.stdout
                best_wall = w if best_wall is None else min(best_wall, w)
                best_cpu = c if best_cpu is None else min(best_cpu, c)
            return best_wall, best_cpu, stdout

        pp_wall, pp_cpu, _ = process([sys.executable, os.path.abspath(__file__), "--analyze-only", path])

        k_wall = k_cpu = None
        out = ""
        for _ in range(3):
            r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            w0 = time.perf_counter()
            done = subprocess.run([args.kvadctl, "analyze", "--json", path], capture_output=True, text=True)
            w = time.perf_counter() - w0
            r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            c = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
            if done.returncode != 0:
                sys.exit("kvadctl analyze failed: " + done.stderr.strip())
            out = done.stdout
            k_wall = w if k_wall is None else min(k_wall, w)
            k_cpu = c if k_cpu is None else min(k_cpu, c)
        k = json.loads(out.splitlines()[0])
        kv = {
            "n": k["n"],
            "fs_hz": k["fs_hz"],
            "mean_velocity_mm_s": k["mean_velocity_mm_s"]["total"],
            "rms_mm": k["rms_mm"]["total"],
            "mean_distance_mm": k["mean_distance_mm"],
            "sway_area_per_second_mm2_s": k["sway_area_per_second_mm2_s"],
            "f50_ml": k["f50_hz"]["ml"],
            "f95_ap": k["f95_hz"]["ap"],
            "ellipse_area_mm2": k["ellipse"]["area_mm2"],
            "load_mean_kg": k["load_kg"]["mean"],
        }
        print(f"recording: {args.samples} samples at {args.rate}/s, {size_mb:.1f} MB of CSV")
        print(f"{'metric':28} {'python':>16} {'kvadctl':>16} {'rel. diff':>10}")
        worst = 0.0
        for key, v in py.items():
            rel = abs(kv[key] - v) / abs(v) if v else abs(kv[key])
            worst = max(worst, rel)
            print(f"{key:28} {v:16.6f} {kv[key]:16.6f} {rel:10.2e}")
        print(f"python (pandas + scipy), whole process:      wall {pp_wall:.3f} s, cpu {pp_cpu:.3f} s")
        print(f"python (pandas + scipy), analysis only, warm: wall {py_wall:.3f} s, cpu {py_cpu:.3f} s")
        print(f"kvadctl analyze, whole process:              wall {k_wall:.3f} s, cpu {k_cpu:.3f} s")
        print(f"kvadctl is {pp_wall / k_wall:.1f}x faster than the python process by wall time, "
              f"{pp_cpu / k_cpu:.1f}x by cpu time; {py_cpu / k_cpu:.1f}x by cpu time against the warm analysis "
              f"alone (target 5x)")
        print(f"largest relative difference of the metrics: {worst:.1e}")
    finally:
        if args.keep:
            os.replace(path, args.keep)
        else:
            os.remove(path)


if __name__ == "__main__":
    main()
