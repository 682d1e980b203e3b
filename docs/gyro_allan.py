#!/usr/bin/env python3
"""Example: a capture's gyro against time, and its overlapping Allan deviation, with numpy.

    python3 docs/gyro_allan.py CAPTURE.bin [--axis z] [--plot OUT.png]

Prints one line per averaging time: tau in seconds and the Allan deviation of each gyro axis
in deg/s. With --plot (and matplotlib installed) it also draws the rate against the frames'
fitted times and the deviation on log axes into OUT.png. See docs/python.md."""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tolvane_capture  # noqa: E402


def overlapping_allan(rate, tau0, clusters):
    """Overlapping Allan deviation of `rate` (one sample every `tau0` s) for each cluster size
    in `clusters` (samples): from the integrated signal theta, avar(m) is the mean of
    (theta[k+2m] - 2 theta[k+m] + theta[k])^2 over all k, over 2 (m tau0)^2."""
    theta = np.concatenate(([0.0], np.cumsum(rate) * tau0))
    out = []
    for m in clusters:
        d = theta[2 * m:] - 2 * theta[m:-m] + theta[:-2 * m]
        out.append(np.sqrt(np.mean(d * d) / (2.0 * (m * tau0) ** 2)))
    return np.array(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture")
    parser.add_argument("--plot", metavar="OUT.png")
    args = parser.parse_args()
    cap = tolvane_capture.read(args.capture)
    if "Gyro" in cap.frames:
        gyro = cap.frames["Gyro"]
    elif "Combined" in cap.frames:
        gyro = cap.frames["Combined"]
    else:
        sys.exit(f"{args.capture}: no gyro frames")
    if not cap.has_times:
        sys.exit(f"{args.capture}: {cap.times_note}: the Allan deviation needs the frames' times")
    t = gyro["time_s"]
    t = t[~np.isnan(t)]
    tau0 = float(np.median(np.diff(t)))  # the fitted period
    n = len(t)
    clusters = np.unique(np.logspace(0, np.log10(max(1, (n - 1) // 9)), 30).astype(int))
    axes = ("gyro_x_dps", "gyro_y_dps", "gyro_z_dps")
    adev = {a: overlapping_allan(gyro[a][:n], tau0, clusters) for a in axes}
    print(f"# {args.capture}: {n} gyro frames, period {tau0 * 1e3:.3f} ms")
    print("tau_s,adev_x_dps,adev_y_dps,adev_z_dps")
    for i, m in enumerate(clusters):
        print(f"{m * tau0:.6g}," + ",".join(f"{adev[a][i]:.6g}" for a in axes))
    for marker in cap.markers:
        print(f"# marker {marker.time_s:.3f} s {marker.text}")
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 7))
        for a in axes:
            top.plot(t, gyro[a][:n], label=a)
            bottom.loglog(clusters * tau0, adev[a], label=a)
        for marker in cap.markers:
            top.axvline(marker.time_s, color="k", linestyle=":")
        top.set_xlabel("time since the recording's start (s)")
        top.set_ylabel("rate (deg/s)")
        bottom.set_xlabel("tau (s)")
        bottom.set_ylabel("Allan deviation (deg/s)")
        top.legend()
        bottom.grid(True, which="both")
        fig.tight_layout()
        fig.savefig(args.plot)


if __name__ == "__main__":
    main()
