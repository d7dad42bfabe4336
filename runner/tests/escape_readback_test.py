"""Captured output escaped for the JSON and JUnit reports, read back by real parsers.

Usage: escape_readback_test.py ESCAPE_DRIVER [unittest arguments]

The JSON string body, wrapped in quotes, must read back with json.loads as the lossy UTF-8
decoding of the captured bytes. The JUnit forms are placed in a document and read with
xml.etree.ElementTree. XML 1.0 cannot carry most control characters (anything below U+0020 but
tab, line feed and carriage return) nor U+FFFE and U+FFFF, not even as references; the report
writes U+FFFD for each, so the expected text is the decoding with those replaced. In the CDATA
form a parser's line-end handling turns every carriage return into a line feed (line feeds are
written as references, carriage returns raw), so "\\r\\n" reads back as two line feeds; the
attribute form keeps carriage returns as references. Random inputs come from a seeded generator
(ESCAPE_READBACK_SEED overrides the seed).
"""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

DRIVER = None
SEED = int(os.environ.get("ESCAPE_READBACK_SEED", "7261"))

# Pieces that every form treats specially, for the random mixes.
PIECES = [b"]]>", b"]]", b"]", b"<?", b"<", b"?", b">", b"<![CDATA[", b"&", b"&amp;", b"&#xA;",
          b'"', b"'", b"\\", b"\\u0000", b"/", b"\n", b"\r", b"\r\n", b"\t", b"\x00", b"\x08",
          b"\x0b", b"\x0c", b"\x1b", b"\x1f", b"\x7f", "\u0085".encode(), "\u2028".encode(),
          "\ufffe".encode(), "\uffff".encode(), "\ufffd".encode(), "é".encode(), "😀".encode(),
          b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xff", b"\x80", b"text", b" "]


def escape_with_driver(inputs):
    """Runs the driver once over all inputs; gives (json_body, cdata, attribute) bytes each."""
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "in.bin"
        target = Path(folder) / "out.bin"
        source.write_bytes(b"".join(struct.pack("<I", len(b)) + b for b in inputs))
        subprocess.run([DRIVER, str(source), str(target)], check=True, timeout=300)
        data = target.read_bytes()
    results = []
    at = 0
    for _ in inputs:
        forms = []
        for _ in range(3):
            (length,) = struct.unpack_from("<I", data, at)
            at += 4
            forms.append(data[at:at + length])
            at += length
        results.append(tuple(forms))
    if at != len(data):
        raise AssertionError(f"driver wrote {len(data) - at} bytes too many")
    return results


def xml_holds(char):
    cp = ord(char)
    return (cp in (0x9, 0xA, 0xD) or 0x20 <= cp <= 0xD7FF or 0xE000 <= cp <= 0xFFFD
            or 0x10000 <= cp <= 0x10FFFF)


def xml_expected(decoded):
    return "".join(c if xml_holds(c) else "\ufffd" for c in decoded)


class ReadBack(unittest.TestCase):
    def check_all(self, inputs, origin):
        for data, (json_body, cdata, attribute) in zip(inputs, escape_with_driver(inputs)):
            where = f"{origin}, input {data.hex(' ')}"
            decoded = data.decode("utf-8", "replace")
            xml_text = xml_expected(decoded)

            self.assertFalse([b for b in json_body if b < 0x20 or b == 0x7F],
                             f"{where}: control bytes written raw in {json_body!r}")
            self.assertEqual(json.loads(b'"' + json_body + b'"'), decoded, where)

            self.assertNotIn(b"\n", cdata, where)
            try:
                element = ElementTree.fromstring(b"<system-out>" + cdata + b"</system-out>")
            except ElementTree.ParseError as error:
                self.fail(f"{where}: CDATA form {cdata!r} is not well-formed: {error}")
            self.assertEqual(element.text or "", xml_text.replace("\r", "\n"), where)

            self.assertNotIn(b"\n", attribute, where)
            try:
                element = ElementTree.fromstring(b'<failure message="' + attribute + b'"/>')
            except ElementTree.ParseError as error:
                self.fail(f"{where}: attribute form {attribute!r} is not well-formed: {error}")
            self.assertEqual(element.get("message"), xml_text, where)

    def test_adversarial_outputs(self):
        cases = {
            "empty": b"",
            "failure report": b"thread 'x' panicked at tests\\auto_pick_integration.cpp:1:2:\n"
                              b"expected \"status=0\"\n",
            "every C0 control and DEL": bytes(range(0x20)) + b"\x7f",
            "line ends of every kind": b"a\nb\r\nc\rd\n\n\r\r\n",
            "leading and trailing line feeds": b"\n\nmiddle\n\n",
            "section closers": b"]]>]]]>]]>>]]",
            "processing instruction openers": b"<?xml?><<??",
            "closer and opener touching": b"]]><?]]>\n<?",
            "markup and entities": b'<a b="c">&amp;&lt;&#xA;</a>\'',
            "noncharacters XML forbids": "\ufffe\uffff\ufffd".encode(),
            "C1 controls and line separators": "\u0080\u0085\u009f\u2028\u2029".encode(),
            "astral characters": "😀𝄞\U0010ffff".encode(),
            "ill-formed bytes": b"\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
            "JSON escapes as text": b"\\u0000 \\n \\\" \\\\",
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.check_all([data], name)

    def test_text_holding_a_cdata_opener(self):
        # A section opener in the text itself must come back as text, also right before a line
        # feed, where the empty sections around a line-feed reference are dropped.
        cases = [b"<![CDATA[\n", b"x<![CDATA[\n\ny", b"<![CDATA[]]>\n", b"<![CDATA[<![CDATA[\n"]
        self.check_all(cases, "cdata opener")

    def test_random_byte_strings(self):
        rng = random.Random(SEED)
        inputs = [bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
                  for _ in range(3000)]
        self.check_all(inputs, f"uniform random, seed {SEED}")

    def test_random_mixes_of_special_pieces(self):
        rng = random.Random(SEED + 1)
        inputs = [b"".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 16)))
                  for _ in range(10000)]
        self.check_all(inputs, f"special pieces, seed {SEED + 1}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DRIVER = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
