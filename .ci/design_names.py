#!/usr/bin/env python3
"""Checks that every code name docs/design.md writes in backticks still exists in the tree, so the
map of the code cannot silently go stale.

Checked: paths (anything with a '/' or a known file extension; '*' as a wildcard), identifiers and
qualified names (`Type::member`, `name()`, `Channel<T>`): each identifier must stand as a whole
word in a tracked file other than the note itself. Left alone: texts with blanks (commands,
snippets), options and literals (starting with '-', '"', '\\', '$', '[', '+' or '#'), paths
outside the tree (starting with '~' or elided with '...'), and placeholders in angle brackets.

Usage: design_names.py [NOTE]      exit status 1 and one line per stale name when any is found
"""

import fnmatch
import os
import re
import subprocess
import sys

EXTENSIONS = (".cpp", ".hpp", ".py", ".cmake", ".txt", ".md", ".sh", ".json", ".xml", ".in",
              ".manifest", ".bzl", ".script")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def tracked_files():
    listing = subprocess.run(["git", "ls-files", "-z"], capture_output=True, check=True).stdout
    return [name for name in listing.decode().split("\0") if name]


def corpus(files, note):
    """Every identifier of the tracked files but the note, and their whole text."""
    texts = []
    for name in files:
        if os.path.normpath(name) == os.path.normpath(note) or not os.path.isfile(name):
            continue
        try:
            with open(name, encoding="utf-8", errors="replace") as file:
                texts.append(file.read())
        except OSError:
            continue
    text = "\n".join(texts)
    return set(IDENTIFIER.findall(text)), text


SOURCE_EXTENSIONS = (".cpp", ".hpp")


def family_matches(path, files):
    return [name for name in files
            if fnmatch.fnmatch(name, path) or fnmatch.fnmatch(name, "*/" + path)]


def is_twin_pair(path, matches):
    """A family of sources named by a stem and `_*` (`directory_*`) stands for a pair of OS twins:
    `<stem>_posix.cpp` and `<stem>_windows.cpp` side by side. Any other file that merely starts
    with the stem (`process_terms.hpp` for `process_*`) makes no pair."""
    stem = path[:-1]
    by_folder = {}
    for name in matches:
        folder, base = os.path.split(name)
        if base in (os.path.basename(stem) + "posix.cpp", os.path.basename(stem) + "windows.cpp"):
            by_folder.setdefault(folder, set()).add(base)
    return any(len(found) == 2 for found in by_folder.values())


def path_exists(path, files, folders):
    path = path.rstrip("/")
    if "<" in path:
        return True  # a pattern with placeholders, as in `<module>/src/<thing>.hpp`
    if "*" in path:
        matches = family_matches(path, files)
        if path.endswith("_*") and any(name.endswith(SOURCE_EXTENSIONS) for name in matches):
            return is_twin_pair(path, matches)
        return bool(matches)
    if os.path.exists(path):
        return True
    # A file named by its folder inside a module (`formats/junit_format.cpp`) or alone.
    return any(name == path or name.endswith("/" + path) for name in files) or \
        any(folder.endswith("/" + path) for folder in folders)


def stale_names(note):
    files = tracked_files()
    folders = {os.path.dirname(name) for name in files}
    words, whole = corpus(files, note)
    stems = {os.path.splitext(os.path.basename(name))[0] for name in files}
    with open(note, encoding="utf-8") as file:
        text = file.read()
    # Fenced blocks are diagrams and commands, not names.
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    stale = []
    for token in sorted(set(re.findall(r"`([^`\n]+)`", text))):
        if " " in token or token[0] in "-\"\\$[+#<.:~" and not token.startswith(".ci"):
            continue
        if "..." in token:
            continue  # an elided path (`build/.../x`), outside the tree
        if "/" in token or token.endswith(EXTENSIONS):
            # A file of the tree, or one the code names (made at run time, a build folder).
            if not path_exists(token, files, folders) and token not in whole:
                stale.append(token)
            continue
        if "*" in token:
            # A family of names: one of them must exist (`TESTRUN_*`, `*_under_emulator`,
            # `output_capture.*`, `Channel::receive*`, `bugprone-*`).
            parts = token.split("::")
            known = words | stems
            if token.endswith("_*") and any(name.endswith(SOURCE_EXTENSIONS)
                                            for name in family_matches(token, files)):
                # Sources named by a stem and `_*`: a pair of twins or nothing.
                if not path_exists(token, files, folders):
                    stale.append(token)
                continue
            if not (path_exists(token, files, folders)
                    or all(any(fnmatch.fnmatchcase(word, part) for word in known) for part in parts)
                    or re.search(fnmatch.translate(token)[:-2].replace(".*", r"[^\s`]*"), whole)):
                stale.append(token)
            continue
        # An identifier, qualified or called: every identifier in it must exist.
        bare = re.sub(r"<[^>]*>", "", token)       # template arguments and placeholders
        bare = re.sub(r"\([^)]*\)", "", bare)      # call arguments
        names = IDENTIFIER.findall(bare.replace("*", ""))
        if not names or re.search(r"[=\s]", bare):
            continue
        # Test programs are named after their files (`command_line_test`); a name of one or two
        # letters is a placeholder (`fn`).
        missing = [name for name in names
                   if name not in words and name not in stems and len(name) > 2]
        if missing:
            stale.append(token)
    return stale


def main():
    note = sys.argv[1] if len(sys.argv) > 1 else "docs/design.md"
    stale = stale_names(note)
    for token in stale:
        print("%s: `%s` names nothing in the tree" % (note, token))
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
