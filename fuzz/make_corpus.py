#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets in a scratch folder.

Usage: make_corpus.py OUT_DIR SOURCE_DIR SHARED_DIR

OUT_DIR/<target>/ gets the project's own small seeds (fuzz/corpus/<target>)
and seeds made from the shared test data: the JSON parsing test suite, and the
real-world documents cut into valid pieces no longer than the target's input
limit (their number texts kept byte for byte). The preference-file targets get
each piece inside a level and a category; the user-defaults target gets the
pieces that a property list can hold, as XML and binary domain files.
"""
import hashlib
import json
import os
import plistlib
import shutil
import sys

# Must match the -max_len values of scripts/fuzz.sh.
MAX_LEN = {"document": 65536, "prefsfile": 16384, "prefscheck": 16384, "prefsmerge": 32768,
           "userdefaults": 16384}
WRAP_OVERHEAD = 200


def skip_ws(text, i):
    while i < len(text) and text[i] in b" \t\r\n":
        i += 1
    return i


def value_end(text, i):
    """Returns the index after the JSON value that starts at i (raw scan)."""
    if text[i:i + 1] == b'"':
        i += 1
        while i < len(text) and text[i:i + 1] != b'"':
            i += 2 if text[i:i + 1] == b"\\" else 1
        return i + 1
    if text[i:i + 1] in (b"[", b"{"):
        depth = 0
        while i < len(text):
            c = text[i:i + 1]
            if c == b'"':
                i = value_end(text, i)
                continue
            if c in (b"[", b"{"):
                depth += 1
            elif c in (b"]", b"}"):
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return i
    while i < len(text) and text[i:i + 1] not in b",]} \t\r\n":
        i += 1
    return i


def items(text, i):
    """Returns whether the container at i is an object, and its raw members or
    elements."""
    is_object = text[i:i + 1] == b"{"
    out = []
    i = skip_ws(text, i + 1)
    while i < len(text) and text[i:i + 1] not in (b"]", b"}"):
        start = i
        if is_object:
            i = skip_ws(text, value_end(text, i))  # past the name
            i = skip_ws(text, i + 1)  # past the colon
        i = value_end(text, i)
        if i <= start:
            break
        out.append(text[start:i])
        i = skip_ws(text, i)
        if text[i:i + 1] == b",":
            i = skip_ws(text, i + 1)
    return is_object, out


def pieces(text, limit, depth=0):
    """Cuts a JSON container text into valid containers of at most limit bytes;
    empty when the text is no container or nests too deep to cut."""
    text = text.strip()
    if len(text) <= limit:
        return [text]
    if text[:1] not in (b"[", b"{") or depth > 16:
        return []
    is_object, parts = items(text, 0)
    open_, close = (b"{", b"}") if is_object else (b"[", b"]")
    out, current = [], []
    size = 2
    for part in parts:
        if len(part) + 2 > limit:
            # Too large alone: cut the value inside it.
            inner = part
            if is_object:
                inner = part[skip_ws(part, skip_ws(part, value_end(part, 0)) + 1):]
            out.extend(pieces(inner, limit, depth + 1))
            continue
        if size + len(part) + 1 > limit and current:
            out.append(open_ + b",".join(current) + close)
            current, size = [], 2
        current.append(part)
        size += len(part) + 1
    if current:
        out.append(open_ + b",".join(current) + close)
    return out


def put(folder, data):
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def json_sources(shared):
    suite = os.path.join(shared, "testdata/JSONTestSuite/test_parsing")
    native = os.path.join(shared, "testdata/nativejson")
    paths = []
    for folder in (suite, native, os.path.join(native, "roundtrip")):
        if os.path.isdir(folder):
            paths += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                      if n.endswith(".json")]
    for path in paths:
        with open(path, "rb") as f:
            yield f.read()


def to_plist_value(value):
    if value is None:
        return ""
    if isinstance(value, list):
        return [to_plist_value(v) for v in value]
    if isinstance(value, dict):
        return {str(k): to_plist_value(v) for k, v in value.items()}
    return value


def main():
    out, source, shared = sys.argv[1:4]
    for target, limit in MAX_LEN.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        own = os.path.join(source, "fuzz/corpus", target)
        if os.path.isdir(own):
            for name in os.listdir(own):
                shutil.copyfile(os.path.join(own, name), os.path.join(folder, name))
    for text in json_sources(shared):
        for piece in pieces(text, MAX_LEN["document"]) or [text[:MAX_LEN["document"]]]:
            put(os.path.join(out, "document"), piece)
        for piece in pieces(text, MAX_LEN["prefsfile"] - WRAP_OVERHEAD) or [text[:4096]]:
            wrapped = (b'{"Shared for All Computers": {"Seed": {"v": ' + piece +
                       b'}}, "This Computer Only": {"Seed": {"v": ' + piece + b'}}}')
            if len(wrapped) > MAX_LEN["prefsfile"]:
                wrapped = b'{"Shared for All Computers": {"Seed": {"v": ' + piece + b'}}}'
            put(os.path.join(out, "prefsfile"), wrapped)
            put(os.path.join(out, "prefscheck"), wrapped)
            # The old file, a null byte, the new one: the same with the
            # value under another name and a new value in its place.
            changed = wrapped.replace(b'"v": ', b'"v": 1, "w": ', 1)
            put(os.path.join(out, "prefsmerge"), wrapped + b"\0" + changed)
            try:
                value = to_plist_value(json.loads(piece))
                domain = {"Seed": {"v": value, "n": 1, "s": "x"}}
                for fmt in (plistlib.FMT_XML, plistlib.FMT_BINARY):
                    data = plistlib.dumps(domain, fmt=fmt)
                    if len(data) <= MAX_LEN["userdefaults"]:
                        put(os.path.join(out, "userdefaults"), data)
            except (ValueError, TypeError, OverflowError, RecursionError):
                pass


if __name__ == "__main__":
    main()
