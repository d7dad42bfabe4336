"""utf8::decode_lossy against Python's decoder, which substitutes maximal subparts the same way.

Usage: utf8_differential_test.py DECODE_DRIVER [unittest arguments]

Every input is decoded by the driver (both overloads) and by bytes.decode("utf-8", "replace"); the
bytes must be equal, and utf8::is_valid must agree with strict decoding. Random inputs come from a
seeded generator (UTF8_DIFF_SEED overrides the seed); a mismatch names the seed and the input.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

DRIVER = None
SEED = int(os.environ.get("UTF8_DIFF_SEED", "20240611"))

# Bytes around every boundary of the well-formedness table: ASCII, continuation ranges and their
# narrowed forms after E0, ED, F0 and F4, leads that can never appear, and C0/C1 controls.
BOUNDARY_BYTES = bytes([0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                        0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                        0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF])


def decode_with_driver(inputs):
    """Runs the driver once over all inputs; gives (valid, view_decoding, owned_decoding) each."""
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "in.bin"
        target = Path(folder) / "out.bin"
        source.write_bytes(b"".join(struct.pack("<I", len(b)) + b for b in inputs))
        subprocess.run([DRIVER, str(source), str(target)], check=True, timeout=300)
        data = target.read_bytes()
    results = []
    at = 0
    for _ in inputs:
        valid = data[at] == 1
        at += 1
        decodings = []
        for _ in range(2):
            (length,) = struct.unpack_from("<I", data, at)
            at += 4
            decodings.append(data[at:at + length])
            at += length
        results.append((valid, decodings[0], decodings[1]))
    if at != len(data):
        raise AssertionError(f"driver wrote {len(data) - at} bytes too many")
    return results


def strictly_valid(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def random_sequence_piece(rng):
    """One piece of input: well-formed or deliberately broken UTF-8 of every shape."""
    kind = rng.randrange(12)
    if kind == 0:
        return bytes([rng.randrange(0x80)])
    if kind == 1:
        return chr(rng.randrange(0x80, 0x800)).encode()
    if kind == 2:
        cp = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
        return chr(cp).encode()
    if kind == 3:
        return chr(rng.randrange(0x10000, 0x110000)).encode()
    if kind == 4:  # a well-formed sequence cut short
        full = chr(rng.randrange(0x80, 0x110000)).encode("utf-8", "surrogatepass")
        return full[:rng.randrange(1, len(full))] if len(full) > 1 else full
    if kind == 5:  # surrogates, encoded as if they were characters
        return chr(rng.randrange(0xD800, 0xE000)).encode("utf-8", "surrogatepass")
    if kind == 6:  # overlong forms
        cp = rng.randrange(0x80)
        return rng.choice([bytes([0xC0 | cp >> 6, 0x80 | cp & 0x3F]),
                           bytes([0xE0, 0x80 | cp >> 6, 0x80 | cp & 0x3F]),
                           bytes([0xF0, 0x80, 0x80 | cp >> 6, 0x80 | cp & 0x3F])])
    if kind == 7:  # beyond U+10FFFF, in four-byte and old five- and six-byte forms
        return rng.choice([bytes([0xF4, rng.randrange(0x90, 0xC0), 0x80, 0x80]),
                           bytes([rng.randrange(0xF5, 0xF8), 0x80, 0x80, 0x80]),
                           bytes([0xF8, 0x88, 0x80, 0x80, 0x80]),
                           bytes([0xFC, 0x84, 0x80, 0x80, 0x80, 0x80])])
    if kind == 8:  # lone continuation bytes
        return bytes(rng.randrange(0x80, 0xC0) for _ in range(rng.randrange(1, 4)))
    if kind == 9:
        return bytes([rng.choice(BOUNDARY_BYTES)])
    if kind == 10:  # a lead byte followed by boundary bytes
        return bytes([rng.randrange(0xC0, 0x100)]) + bytes(
            rng.choice(BOUNDARY_BYTES) for _ in range(rng.randrange(4)))
    return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))


class DecoderAgreement(unittest.TestCase):
    def check_all(self, inputs, origin):
        results = decode_with_driver(inputs)
        for data, (valid, by_view, by_owner) in zip(inputs, results):
            expected = data.decode("utf-8", "replace").encode("utf-8")
            where = f"{origin}, input {data.hex(' ')}"
            self.assertEqual(by_view, expected, where)
            self.assertEqual(by_owner, expected, where)
            self.assertEqual(valid, strictly_valid(data), where)

    def test_adversarial_inputs(self):
        cases = {
            "empty": b"",
            "ascii with line ends and NUL": b"a\r\n\0b\r",
            "byte order mark": b"\xef\xbb\xbfx",
            "each truncated length": b"\xc3|\xe2\x82|\xf0\x9f\x98|\xf0\x9f|\xe2",
            "truncated at the very end": b"ok\xf0\x9f\x98",
            "truncated then valid lead": b"\xe2\x82\xe2\x82\xac",
            "overlong slash": b"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
            "overlong NUL": b"\xc0\x80",
            "largest overlongs": b"\xc1\xbf\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
            "surrogates high and low": b"\xed\xa0\x80\xed\xbf\xbf\xed\xa0\x80\xed\xb0\x80",
            "last before surrogates": b"\xed\x9f\xbf",
            "first after surrogates": b"\xee\x80\x80",
            "noncharacters stay": b"\xef\xbf\xbe\xef\xbf\xbf\xf4\x8f\xbf\xbf",
            "beyond U+10FFFF": b"\xf4\x90\x80\x80\xf5\x80\x80\x80\xf7\xbf\xbf\xbf",
            "five and six byte forms": b"\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80",
            "lone continuation bytes": b"\x80\xbf\x80\x80\x80",
            "invalid bytes alone": b"\xfe\xff\xfe\xfe\xff\xff",
            "unicode standard example": b"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
            "needle broken": b"hook\xffSpecificOutput kve-live-auto-pick",
            "mixed": "é€😀".encode() + b"\xc3(\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc",
            "long valid run": "auto-pick ✓ ".encode() * 500,
            "long run of garbage": bytes(range(0x80, 0x100)) * 20,
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.check_all([data], name)

    def test_every_one_and_two_byte_input(self):
        inputs = [bytes([a]) for a in range(256)]
        inputs += [bytes([a, b]) for a in range(256) for b in range(256)]
        self.check_all(inputs, "exhaustive")

    def test_lead_bytes_with_every_second_and_boundary_thirds(self):
        thirds = (0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xF0)
        inputs = [bytes([lead, second, third, 0x80])[:length]
                  for lead in range(0xC0, 0x100)
                  for second in range(256)
                  for third in thirds
                  for length in (3, 4)]
        self.check_all(inputs, "structured")

    def test_random_byte_strings(self):
        rng = random.Random(SEED)
        inputs = [bytes(rng.randrange(256) for _ in range(rng.randrange(33)))
                  for _ in range(5000)]
        self.check_all(inputs, f"uniform random, seed {SEED}")

    def test_random_sequence_mixes(self):
        rng = random.Random(SEED + 1)
        inputs = [b"".join(random_sequence_piece(rng) for _ in range(rng.randrange(1, 12)))
                  for _ in range(20000)]
        self.check_all(inputs, f"sequence mixes, seed {SEED + 1}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DRIVER = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
