"""The Python capture reader against tolvane-decode's frame CSV, and its markers' checks.

Run by ctest: capture_reader_test.py DECODE SIM DATA_DIR. Each case writes its files into a
temporary folder of its own."""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

DECODE, SIM, DATA = sys.argv[1:4]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import tolvane_capture  # noqa: E402


def write_times(path, records, rate=115200, wall=1_700_000_000_000_000_000, cut=0):
    with open(path, "wb") as f:
        f.write(b"TLVTIMES" + struct.pack("<IIqQ", 1, rate, wall, 0))
        for end, ns in records:
            f.write(struct.pack("<Qq", end, ns))
        f.write(b"\0" * cut)  # a record cut short


def decode_csv(capture):
    out = subprocess.run([DECODE, capture], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    return lines[0].split(","), [line.split(",") for line in lines[1:]]


def general(value):
    return "0" if value == 0 else "%.15G" % value


def seconds_ns(text):
    negative = text.startswith("-")
    whole, fraction = text.lstrip("-").split(".")
    ns = int(whole) * 1_000_000_000 + int(fraction)
    return -ns if negative else ns


class AgainstTheDecoder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tolvane-py-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def compare(self, capture):
        """Every CSV row equals the reader's frame: offset, type, the printed digits of every
        value, and the time within 1 us."""
        header, rows = decode_csv(capture)
        cap = tolvane_capture.read(capture)
        timed = "time_s" in header
        self.assertEqual(timed, cap.has_times)
        ours = sorted((int(off), kind, k) for kind, cols in cap.frames.items()
                      for k, off in enumerate(cols["offset"]))
        self.assertEqual(len(ours), len(rows))
        self.assertGreater(len(rows), 100)
        timed_rows = 0
        for (offset, kind, k), row in zip(ours, rows):
            cells = dict(zip(header, row))
            self.assertEqual((str(offset), kind), (cells["offset"], cells["type"]))
            cols = cap.frames[kind]
            for name in tolvane_capture.COLUMNS:
                if name in cols:
                    self.assertEqual(general(float(cols[name][k])), cells[name], (offset, name))
                else:
                    self.assertEqual(cells[name], "", (offset, name))
            if timed:
                if cells["time_s"] == "":
                    self.assertTrue(cols["time_s"][k] != cols["time_s"][k], offset)  # NaN
                else:
                    timed_rows += 1
                    self.assertLessEqual(abs(int(cols["time_ns"][k]) - seconds_ns(cells["time_s"])),
                                         1000, (offset, kind))
        return cap, timed_rows, len(rows)

    def test_fixture_without_times(self):
        capture = os.path.join(self.dir, "mixed.bin")
        shutil.copy(os.path.join(DATA, "decode-mixed.bin"), capture)
        cap, _, _ = self.compare(capture)
        self.assertEqual(cap.times_note, "no times")
        self.assertFalse(cap.has_times)
        self.assertEqual(cap.markers, [])
        # A times file that cannot be read (here a folder) is no times file, in both readers.
        os.mkdir(capture + ".times")
        cap, _, _ = self.compare(capture)
        self.assertTrue(cap.times_note.startswith("no times: "), cap.times_note)

    def test_fixture_with_uneven_reads_stalls_and_a_cut_record(self):
        # The fixture's bytes read in blocks of random sizes: late reads, a 3 s stall, reads
        # twice as far apart after it, a backlog, and a last record cut short.
        capture = os.path.join(self.dir, "mixed.bin")
        shutil.copy(os.path.join(DATA, "decode-mixed.bin"), capture)
        size = os.path.getsize(capture)
        rng = random.Random(7)
        records, end, ns = [], 0, 0
        while end < size:
            end = min(size, end + rng.randint(1, 400) if end else 900)  # a backlog first
            ns += (50 if end < size / 2 else 100) * 1_000_000 + rng.randint(0, 8_000_000)
            if len(records) == 20:
                ns += 3_000_000_000
            records.append((end, ns))
        write_times(capture + ".times", records, cut=9)
        cap, timed_rows, total = self.compare(capture)
        self.assertEqual(timed_rows, total)
        self.assertEqual(cap.wall_start_ns, 1_700_000_000_000_000_000)
        # Given by its times file's name too.
        self.assertEqual(tolvane_capture.read(capture + ".times").frames["Gyro"]["time_ns"].tolist(),
                         cap.frames["Gyro"]["time_ns"].tolist())

    def test_times_that_break(self):
        # A record whose end lies beyond the bytes: the frames after the last good record have
        # no time, as in the CSV.
        capture = os.path.join(self.dir, "broken.bin")
        shutil.copy(os.path.join(DATA, "decode-mixed.bin"), capture)
        size = os.path.getsize(capture)
        records = [(k * 500, k * 50_000_000) for k in range(1, size // 1000)]
        records.append((size + 100, records[-1][1] + 50_000_000))
        write_times(capture + ".times", records)
        cap, timed_rows, total = self.compare(capture)
        self.assertGreater(timed_rows, 0)
        self.assertLess(timed_rows, total)
        self.assertTrue(cap.times_note.startswith("times end at byte"), cap.times_note)

    def test_simulator_recording(self):
        capture = os.path.join(self.dir, "sim.bin")
        subprocess.run([SIM, "--out", capture, "--duration", "6",
                        "--mix", "gyro=100,acc=100,angle=50,mag=20,presstemp=10,alt=10"],
                       check=True, capture_output=True)
        cap, timed_rows, total = self.compare(capture)
        self.assertEqual(timed_rows, total)
        gyro = cap.frames["Gyro"]["time_s"]
        self.assertAlmostEqual((gyro[-1] - gyro[0]) / (len(gyro) - 1), 0.01, places=4)


class Markers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tolvane-py-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, data):
        path = os.path.join(self.dir, "c.bin.markers")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_markers_are_read_sorted_with_their_escapes(self):
        path = self.write("tolvane-markers 1\n2500000000\tmotor on\n"
                          "-5\t\n1000000000\ttab\\there \\\\ ü\n".encode("utf-8"))
        self.assertEqual(tolvane_capture.read_markers(path), [
            tolvane_capture.Marker(-5, ""),
            tolvane_capture.Marker(1_000_000_000, "tab\there \\ ü"),
            tolvane_capture.Marker(2_500_000_000, "motor on")])
        self.assertEqual(tolvane_capture.read_markers(os.path.join(self.dir, "none")), [])

    def test_a_broken_file_is_refused_naming_its_line(self):
        cases = [
            (b"", "is empty, not a markers file"),
            (b"markers\n1\tx\n", "is not a markers file (its first line is not 'tolvane-markers 1')"),
            (b"tolvane-markers 2\n", "is markers format '2'; this reader reads version 1"),
            (b"tolvane-markers 1\n1 x\n", "line 2: no tab between the time and the text"),
            (b"tolvane-markers 1\n1\tok\n1.5\tx\n",
             "line 3: the time '1.5' is not a whole number of nanoseconds"),
            (b"tolvane-markers 1\n1\t\xff\n", "line 2: the text is not UTF-8"),
            (b"tolvane-markers 1\n1\ta\\nb\n", "line 2: a backslash that is neither"),
            (b"tolvane-markers 1\n1\ta\rb\n", "line 2: a control character in the text"),
            (b"tolvane-markers 1\n999999999999999999\tx\n", "line 2: the time 999999999999999999"),
        ]
        for data, message in cases:
            with self.subTest(data=data):
                path = self.write(data)
                with self.assertRaises(tolvane_capture.MarkersError) as caught:
                    tolvane_capture.read_markers(path)
                self.assertIn(message, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith(f"'{path}'"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
