"""Masks for the figures that change from run to run of the same report, so that whole outputs can
be compared with golden files.

One dialect for every Python test that masks: a masked figure becomes one placeholder in angle
brackets, named for what it stands for, whatever the format; the text around the figure (its unit,
quotes, colons, brackets) stays. Each mask requires the figure's exact shape and the context it
stands in, so a golden still pins every byte but the figures themselves.

    <time>  a measured duration, its digits only:  finished in <time>s   ok <<time>s>
            "exec_time": <time>   time="<time>"
    <tid>   the thread id in a failure report:      thread 'name' (<tid>) panicked at
    <line>  a source line that moves as the source is edited:  file.cpp:<line>:<col>:
            "start_line": <line>
    <col>   a source column, which compilers place differently (GCC at a call's parenthesis,
            Clang at its first character)
    <n>     a byte count:                           [<n> bytes not shown   after reading <n> bytes
    <name>  the random part of a sandbox home's name:  .tmp<name>
    <y>     a run of "y" whose length depends on the lengths of other figures

A test applies only the masks its outputs need, in the order given (a whole location before a
column).
"""

import re


class Mask:
    """Replaces each group of every match of `pattern` with its placeholder; the rest of the
    match is context that must be there and stays as it is."""

    def __init__(self, pattern, *placeholders, flags=0):
        self.pattern = re.compile(pattern, flags)
        self.placeholders = placeholders
        assert self.pattern.groups == len(placeholders), pattern

    def __call__(self, text):
        return self.pattern.sub(self._replace, text)

    def _replace(self, match):
        pieces = []
        kept = match.start()
        for group, placeholder in enumerate(self.placeholders, 1):
            pieces.append(match.string[kept:match.start(group)])
            pieces.append(placeholder)
            kept = match.end(group)
        pieces.append(match.string[kept:match.end()])
        return "".join(pieces)


def masked(text, masks):
    for mask in masks:
        text = mask(text)
    return text


# Times. The console's figures have a fixed number of decimals; the JSON and JUnit ones do not.
FINISHED_IN = Mask(r"finished in (\d+\.\d\d)s", "<time>")
REPORTED_TIME = Mask(r"<(\d+\.\d{3})s>", "<time>")
EXEC_TIME = Mask(r'"exec_time": ([0-9.]+)', "<time>")
# Without --report-time every JUnit time is "0", which stays visible.
JUNIT_TIME = Mask(r'time="(?!0")([0-9.]+)"', "<time>")

THREAD_ID = Mask(r"thread '[^']*' \((\d+)\) panicked at", "<tid>")

# The column of a failure location, which ends its line: in a console report at a line break; in
# a JSON string at its escape, in a JUnit document at the end of a CDATA section.
CONSOLE_COLUMN = Mask(r"panicked at [^:\s]+:\d+:(\d+):$", "<col>", flags=re.M)
MACHINE_COLUMN = Mask(r"panicked at [^:\s]+:\d+:(\d+):(?=\\n|\]\]>)", "<col>")


def location(source_path):
    """Line and column after `source_path` (either separator), for a source whose lines move."""
    path = r"[/\\]".join(re.escape(part) for part in source_path.split("/"))
    return Mask(path + r":(\d+):(\d+):", "<line>", "<col>")


LISTED_LINES = Mask(r'"(?:start|end)_line": (\d+)', "<line>")

BYTES_NOT_SHOWN = Mask(r"\[(\d+) bytes", "<n>")
BYTES_READ = Mask(r"after reading (\d+) bytes", "<n>")
SANDBOX_NAME = Mask(r"\.tmp([A-Za-z0-9]{6})", "<name>")
FILLER = Mask(r"(yyy+)", "<y>")
