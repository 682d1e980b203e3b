"""Reads a Tolvane capture (NAME, NAME.times and NAME.markers) into numpy arrays.

    import tolvane_capture
    cap = tolvane_capture.read("tolvane-20261224-173000.bin")
    gyro = cap.frames["Gyro"]
    gyro["time_s"], gyro["gyro_z_dps"]          # numpy arrays, one entry per frame
    cap.markers                                  # [Marker(time_s=12.5, text="tapped it"), ...]

Every intact frame of the bytes file is found as the viewer and tolvane-decode find it, with
its values in the readouts' units (the columns of tolvane-decode's frame CSV) and, where the
capture has times, its fitted time: the time its frame type's clock gives it by the rule in
docs/capture-format.md ("Frame times"), the same times tolvane-decode prints as time_s.
Only the standard library and numpy are needed. The formats are in docs/capture-format.md; the
module's use in docs/python.md.
"""

from __future__ import annotations

import bisect
import collections
import dataclasses
import math
import os
import struct

import numpy as np

__all__ = ["Capture", "Marker", "MarkersError", "read", "read_markers", "FRAME_TYPES", "COLUMNS"]

# --- The frame format -------------------------------------------------------------------------

HEADER = 0xA7
TYPE_BYTES = {0x60: "Combined", 0x72: "Angle", 0x70: "Gyro", 0x71: "Acc", 0x73: "Mag",
              0x74: "PressTemp", 0x75: "Alt"}
FRAME_TYPES = ("Combined", "Angle", "Gyro", "Acc", "Mag", "PressTemp", "Alt")
LENGTHS = {name: (24 if name == "Combined" else 11) for name in FRAME_TYPES}

# Each type's value columns: (column name, first byte from the header, size, counts per unit).
_TRIPLES = {
    "gyro": ("gyro_x_dps", "gyro_y_dps", "gyro_z_dps", 16.4),
    "acc": ("acc_x_g", "acc_y_g", "acc_z_g", 4096.0),
    "angle": ("angle_x_deg", "angle_y_deg", "angle_z_deg", 100.0),
    "mag": ("mag_x_gauss", "mag_y_gauss", "mag_z_gauss", 660.0),
}


def _triple(kind, at):
    x, y, z, per = _TRIPLES[kind]
    return [(x, at, 2, per), (y, at + 2, 2, per), (z, at + 4, 2, per)]


FIELDS = {
    "Combined": _triple("gyro", 5) + _triple("acc", 11) + _triple("angle", 17),
    "Angle": _triple("angle", 5),
    "Gyro": _triple("gyro", 5),
    "Acc": _triple("acc", 5),
    "Mag": _triple("mag", 5),
    "PressTemp": [("temperature_c", 5, 2, 10.0), ("pressure_pa", 7, 4, None)],
    "Alt": [("altitude_m", 5, 4, 100.0)],
}
#: Every value column, in the frame CSV's order.
COLUMNS = ("gyro_x_dps", "gyro_y_dps", "gyro_z_dps", "acc_x_g", "acc_y_g", "acc_z_g",
           "angle_x_deg", "angle_y_deg", "angle_z_deg", "mag_x_gauss", "mag_y_gauss",
           "mag_z_gauss", "temperature_c", "pressure_pa", "altitude_m")

# --- The times file ---------------------------------------------------------------------------

TIMES_MAGIC = b"TLVTIMES"
TIMES_VERSION = 1
TIMES_HEADER = 32
TIMES_RECORD = 16
MAX_RECORDING_NS = 10 * 36525 * 864 * 1_000_000_000  # ten years of 365.25 days
MIN_RATE, MAX_RATE = 50, 20_000_000
TAIL_SECONDS = 2
BUFFER_ALLOWANCE = 64 * 1024

# --- The clock of a frame type (docs/capture-format.md, "Frame times") ---------------------------

WINDOW_FRAMES = 1024
MIN_WINDOW_FRAMES = 16
WINDOW_NS = 5_000_000_000
REFIT_DIVISOR = 16
GAP_PERIODS = 4.0
LATE_FACTOR = 4.0
YOUNG_FRAMES = 32
FOLLOW_FRAMES = 16
SETTLE_FRAMES = 4
SETTLE_READS = 3
LAG_NS = 500_000_000
LAG_FRAMES = 4096
SETTLE_NS = WINDOW_NS
SETTLE_HELD_FRAMES = 1 << 16


class _TypeClock:
    """The lower line of (frame number, arrival) over a window of a segment's frames."""

    def __init__(self):
        self.any = False
        self.last_arrival = 0
        self.segments = 0
        self._begin(0)
        self.segments = 0

    def _begin(self, arrival):
        self.anchor = arrival
        self.frames = 0  # of the segment
        self.reads = 0
        self.window = collections.deque()
        self.since_refit = 0
        self.line_frame = self.line_ns = self.slope = self.lateness = 0.0
        self.judged_frame = self.judged_ns = self.judged_slope = self.judged_lateness = 0.0
        self.since_follow = 0
        self.segments += 1

    def _settled(self):
        return self.frames >= SETTLE_FRAMES and self.reads >= SETTLE_READS and self.slope > 0

    def line_at(self, frame):
        return self.line_ns + self.slope * (float(frame) - self.line_frame)

    def _judged_at(self, frame):
        return self.judged_ns + self.judged_slope * (float(frame) - self.judged_frame)

    def _limit(self):
        return max(GAP_PERIODS * self.judged_slope, LATE_FACTOR * self.judged_lateness)

    def _refit(self):
        self.since_refit = 0
        settled = self._settled()
        points = list(self.window)
        first = points[0][0]
        frame_sum = 0.0
        hull = []
        for k, (f, t) in enumerate(points):
            frame_sum += float(f - first)
            while len(hull) >= 2:
                of, ot = points[hull[-2]]
                af, at = points[hull[-1]]
                # The middle point lies on or above the chord from the one before to this one.
                if float(af - of) * float(t - ot) - float(at - ot) * float(f - of) <= 0:
                    hull.pop()
                else:
                    break
            hull.append(k)
        centre = float(first) + frame_sum / float(len(points))

        def edge(i):
            (af, at), (bf, bt) = points[hull[i]], points[hull[i + 1]]
            return float(bt - at) / float(bf - af)

        through = points[hull[0]]
        self.slope = 0.0
        if len(hull) >= 2:
            i = 0
            while i + 2 < len(hull) and float(points[hull[i + 1]][0]) < centre:
                i += 1
            end = points[hull[i + 1]]
            if float(end[0]) == centre and i + 2 < len(hull):
                self.slope = (edge(i) + edge(i + 1)) / 2
                through = end
            else:
                self.slope = edge(i)
                through = points[hull[i]]
        self.line_frame = float(through[0])
        self.line_ns = float(through[1])
        late = 0.0
        for f, t in points:
            late += max(0.0, float(t) - self.line_at(f))
        self.lateness = late / float(len(points))
        newest = points[-1][0]
        if (not settled or self.frames <= YOUNG_FRAMES or
                (self.since_follow >= FOLLOW_FRAMES and
                 abs(self.line_at(newest) - self._judged_at(newest)) <= self._limit() / 2)):
            self.since_follow = 0
            self.judged_frame, self.judged_ns = self.line_frame, self.line_ns
            self.judged_slope, self.judged_lateness = self.slope, self.lateness

    def add(self, arrival):
        """Takes the next frame's arrival (ns); returns its number in the current segment."""
        if self.any:
            arrival = max(arrival, self.last_arrival)
        if not self.any:
            self._begin(arrival)
        elif self._settled():
            off = float(arrival - self.anchor) - self._judged_at(self.frames)
            if abs(off) > self._limit():
                self._begin(arrival)  # a gap or a change of rate: a new segment
        point = (self.frames, arrival - self.anchor)
        if len(self.window) == WINDOW_FRAMES:
            self.window.popleft()
        self.window.append(point)
        while (len(self.window) > MIN_WINDOW_FRAMES and
               point[1] - self.window[0][1] > WINDOW_NS):
            self.window.popleft()
        if self.frames == 0 or arrival != self.last_arrival:
            self.reads += 1
        self.frames += 1
        self.since_follow += 1
        self.since_refit += 1
        if self.since_refit >= max(1, len(self.window) // REFIT_DIVISOR):
            self._refit()
        else:
            off = float(point[1]) - self.line_at(point[0])
            if off < 0:
                self.line_ns += off  # lowered under an early frame until the next refit
        self.any = True
        self.last_arrival = arrival
        return self.frames - 1

    def line(self):
        return (self.segments, self.anchor, self.line_frame, self.line_ns, self.slope)


def _line_time(line, frame, arrival, last):
    """A frame's time by `line`: at most its arrival, at least `last` (the type's last time)."""
    _, anchor, line_frame, line_ns, slope = line
    at = float(anchor) + (line_ns + slope * (float(frame) - line_frame))
    earliest = arrival - MAX_RECORDING_NS
    time = arrival
    if at < float(arrival):
        if at > float(earliest):
            time = int(math.floor(at + 0.5)) if at >= 0 else -int(math.floor(-at + 0.5))
        else:
            time = earliest
        time = min(max(time, earliest), arrival)
    if last is not None:
        time = max(time, last)
    return time


# --- Markers ----------------------------------------------------------------------------------

MARKERS_FIRST_LINE = "tolvane-markers 1"
MAX_MARKER_TEXT = 1000
MAX_MARKERS_BYTES = 16 << 20


class MarkersError(ValueError):
    """A markers file that breaks its format; the message names the file and the line."""


@dataclasses.dataclass(frozen=True)
class Marker:
    time_ns: int  # since the recording's start, on the clock of the times
    text: str

    @property
    def time_s(self) -> float:
        return self.time_ns / 1e9


def read_markers(path):
    """The markers of the file `path`, sorted by time; [] when there is none.

    Raises MarkersError, with the file and the line in its message, for a file that breaks the
    format (docs/capture-format.md, "The markers")."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_MARKERS_BYTES + 1)
    except FileNotFoundError:
        return []
    if len(data) > MAX_MARKERS_BYTES:
        raise MarkersError(f"'{path}' is too large for a markers file")
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    if not lines:
        raise MarkersError(f"'{path}' is empty, not a markers file")
    first = lines[0].decode("latin-1")
    if first != MARKERS_FIRST_LINE:
        if first.startswith("tolvane-markers ") and len(first) > len("tolvane-markers "):
            raise MarkersError(f"'{path}' is markers format '{first[16:]}'; "
                               f"this reader reads version 1")
        raise MarkersError(f"'{path}' is not a markers file (its first line is not "
                           f"'{MARKERS_FIRST_LINE}')")
    markers = []
    for number, raw in enumerate(lines[1:], start=2):
        def fail(what):
            raise MarkersError(f"'{path}' line {number}: {what}")
        tab = raw.find(b"\t")
        if tab < 0:
            fail("no tab between the time and the text")
        digits = raw[:tab].decode("latin-1")
        body = digits[1:] if digits.startswith("-") else digits
        if not body.isdigit() or not body.isascii():
            fail(f"the time '{digits}' is not a whole number of nanoseconds")
        ns = int(digits)
        if abs(ns) > MAX_RECORDING_NS:
            fail(f"the time {digits} ns lies beyond any recording's length")
        try:
            text = raw[tab + 1:].decode("utf-8")
        except UnicodeDecodeError:
            fail("the text is not UTF-8")
        out, i = [], 0
        while i < len(text):
            c = text[i]
            if c == "\\":
                following = text[i + 1:i + 2]
                if following == "\\":
                    out.append("\\")
                elif following == "t":
                    out.append("\t")
                else:
                    fail("a backslash that is neither \\\\ nor \\t")
                i += 2
                continue
            if ord(c) < 0x20 or ord(c) == 0x7F:
                fail("a control character in the text")
            out.append(c)
            i += 1
        text = "".join(out)
        if len(text.encode("utf-8")) > MAX_MARKER_TEXT:
            fail(f"a text longer than {MAX_MARKER_TEXT} bytes")
        markers.append(Marker(ns, text))
    markers.sort(key=lambda m: m.time_ns)  # stable
    return markers


# --- The capture ------------------------------------------------------------------------------

@dataclasses.dataclass
class Capture:
    path: str
    #: Per frame type that occurs: "offset" (int64), "time_ns" (int64, where `timed`),
    #: "time_s" (float64, NaN for a frame without a time), "arrival_s" (likewise) and the
    #: type's value columns (float64) in the readouts' units.
    frames: dict
    has_times: bool
    #: Why there are no times, or where they end ("times end at byte N of M"); "" otherwise.
    times_note: str
    line_rate: int  # baud, from the times header; 0 when not known
    wall_start_ns: int  # the recording's wall-clock start, ns since 1970 UTC; 0 without times
    markers: list


def _read_times(path, size):
    """(records [(end, ns)], has_times, broken, note, rate, wall start)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return [], False, False, "no times", 0, 0
    except OSError as error:  # a folder, no permission: as if there were none
        return [], False, False, f"no times: '{path}' {error.strerror}", 0, 0
    name = f"'{path}'"
    if len(data) < TIMES_HEADER:
        return [], False, False, f"no times: {name} is shorter than its header", 0, 0
    if data[:8] != TIMES_MAGIC:
        return [], False, False, f"no times: {name} is not a times file (wrong magic)", 0, 0
    version, rate, wall = struct.unpack_from("<IIq", data, 8)
    if version != TIMES_VERSION:
        return [], False, False, f"no times: {name} has format version {version}", 0, 0
    if rate != 0 and not MIN_RATE <= rate <= MAX_RATE:
        return [], False, False, f"no times: {name} gives a line rate of {rate}", 0, 0
    count = (len(data) - TIMES_HEADER) // TIMES_RECORD  # a last record cut short is left out
    records = []
    broken = False
    last_end, last_ns = 0, 0
    for k in range(count):
        end, ns = struct.unpack_from("<Qq", data, TIMES_HEADER + k * TIMES_RECORD)
        if (end <= last_end or ns < 0 or ns > MAX_RECORDING_NS or
                (records and ns < last_ns)):
            broken = True
            break
        records.append((end, ns))
        last_end, last_ns = end, ns
    # Records that name bytes the file does not hold end the times there.
    within = bisect.bisect_right([e for e, _ in records], size)
    if within < len(records):
        records = records[:within]
        broken = True
    times_end = records[-1][0] if records else 0
    if not broken and rate != 0:
        carried = (TAIL_SECONDS * rate // 10) + BUFFER_ALLOWANCE
        if size - times_end > carried:
            broken = True
    note = f"times end at byte {times_end} of {size}" if broken else ""
    return records, True, broken, note, rate, wall


def read(path):
    """Reads the capture `path` (the bytes file, or its .times file) with its times and markers.

    Raises OSError when the bytes file cannot be read and MarkersError for a broken markers
    file (read it alone with `read_markers` to go on without it)."""
    path = os.fspath(path)
    if path.endswith(".times") and len(path) > len(".times"):
        path = path[: -len(".times")]
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    records, timed, broken, note, rate, wall = _read_times(path + ".times", size)
    ends = [e for e, _ in records]
    times_end = (records[-1][0] if records else 0) if broken else None
    last_ns = records[-1][1] if records else 0

    def arrival_of(last_byte):
        k = bisect.bisect_right(ends, last_byte)
        return records[k][1] if k < len(records) else last_ns

    # The frames in order of offset: (offset, type, raw bytes).
    found = []
    pos = data.find(HEADER)
    while 0 <= pos < size:
        kind = TYPE_BYTES.get(data[pos + 2]) if pos + 2 < size else None
        length = LENGTHS[kind] if kind else 0
        if kind and pos + length <= size:
            check = 0
            for b in data[pos + 5:pos + length]:
                check ^= b
            if check == data[pos + 4]:
                found.append((pos, kind))
                pos = data.find(HEADER, pos + length)
                continue
        pos = data.find(HEADER, pos + 1)

    # Times: each type's clock, and a frame held until frames have arrived half a second after
    # it and its segment spans 5 s of arrivals or a whole window, then given its segment's line
    # as it stands.
    times = [None] * len(found)
    arrivals = [None] * len(found)
    if timed:
        clocks = {name: _TypeClock() for name in FRAME_TYPES}
        lines = {}
        last = {}
        settled = {}
        held = collections.deque()  # [index, type, frame in segment, arrival, segments]

        def give(entry, line):
            index, kind, frame, arrival, _ = entry
            times[index] = _line_time(line, frame, arrival, last.get(kind))
            last[kind] = times[index]

        def release():
            entry = held.popleft()
            if times[entry[0]] is None:
                give(entry, lines[entry[1]])

        for index, (offset, kind) in enumerate(found):
            end = offset + LENGTHS[kind]
            if times_end is not None and end > times_end:
                while held:
                    release()
                continue
            arrival = arrival_of(end - 1)
            arrivals[index] = arrival
            clock = clocks[kind]
            frame = clock.add(arrival)
            line = clock.line()
            if kind not in lines or lines[kind][0] != line[0]:
                settled[kind] = False
            if kind in lines and lines[kind][0] != line[0]:
                # A new segment: the frames of the one before take its last line.
                for entry in held:
                    if entry[1] == kind and times[entry[0]] is None:
                        give(entry, lines[kind])
            lines[kind] = line
            if not settled[kind]:
                settled[kind] = arrival - line[1] >= SETTLE_NS or frame + 1 >= WINDOW_FRAMES
            held.append([index, kind, frame, arrival, line[0]])
            while held:
                front = held[0]
                if times[front[0]] is None and not settled[front[1]]:
                    due = len(held) > SETTLE_HELD_FRAMES
                else:
                    due = len(held) > LAG_FRAMES or arrival - front[3] >= LAG_NS
                if not due:
                    break
                release()
        while held:
            release()

    frames = {}
    for kind in FRAME_TYPES:
        picked = [i for i, (_, k) in enumerate(found) if k == kind]
        if not picked:
            continue
        columns = {"offset": np.array([found[i][0] for i in picked], dtype=np.int64)}
        if timed:
            columns["time_ns"] = np.array([times[i] if times[i] is not None else 0
                                           for i in picked], dtype=np.int64)
            columns["time_s"] = np.array([times[i] / 1e9 if times[i] is not None else np.nan
                                          for i in picked], dtype=np.float64)
            columns["arrival_s"] = np.array([arrivals[i] / 1e9 if arrivals[i] is not None
                                             else np.nan for i in picked], dtype=np.float64)
        for column, at, width, per in FIELDS[kind]:
            fmt = "<h" if width == 2 else "<i"
            raw = np.array([struct.unpack_from(fmt, data, found[i][0] + at)[0] for i in picked],
                           dtype=np.float64)
            columns[column] = raw if per is None else raw / per
        frames[kind] = columns
    return Capture(path=path, frames=frames, has_times=timed, times_note=note,
                   line_rate=rate, wall_start_ns=wall, markers=read_markers(path + ".markers"))
