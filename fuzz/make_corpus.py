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

# Must match the -max_len values of scripts/fuzz.sh: a few MB, so that files
# built to exhaust a reader fit.
MAX_LEN = {"document": 4 << 20, "prefsfile": 2 << 20, "loadedfile": 2 << 20,
           "prefscheck": 2 << 20, "prefsmerge": 4 << 20, "prefsrecord": 2 << 20,
           "userdefaults": 2 << 20}
# The seeds cut from the shared test data stay small: mutations of small
# inputs run fast, and the large crafted seeds below reach the limits.
PIECE_LEN = {"document": 65536, "prefsfile": 16384, "loadedfile": 16384, "prefscheck": 16384,
             "prefsmerge": 32768, "userdefaults": 16384}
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


def nested_xml(levels, filler=b""):
    """A dictionary whose values nest `levels` objects deep, itself counted."""
    return (b"<dict>" + filler + b"<key>k</key>") * (levels - 1) + b"<integer>1</integer>" + \
        b"</dict>" * (levels - 1)


def binary_plist(objects, ref_size):
    """A binary property list of encoded objects; object 0 is the top."""
    out = bytearray(b"bplist00")
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    for off in offsets:
        out += off.to_bytes(4, "big")
    out += bytes(6) + bytes([4, ref_size]) + len(objects).to_bytes(8, "big") + bytes(8) + \
        table.to_bytes(8, "big")
    return bytes(out)


def marker(kind, count):
    if count < 15:
        return bytes([(kind << 4) | count])
    return bytes([(kind << 4) | 0xF, 0x13]) + count.to_bytes(8, "big")


def crafted_domains():
    """Domain files built against the readers' and the writer's limits: nesting
    hidden behind quotes, comments and declarations, nesting at the limit and
    one past it, shared objects that expand a small file, and the texts that
    only XML's character references hold."""
    deep = b"<array>" * 40000 + b"</array>" * 40000
    plist = b'<plist version="1.0">'
    yield b"<!DOCTYPE plist '>" + deep + b"'>"
    yield b"<plist version='1.0>" + b"<array>" * 50000 + b"</array>" * 50000 + b"</plist>"
    yield b"<array a='>" + b"<array>" * 200000
    yield b"<!DOCTYPE plist '>" + deep + b"'>" + plist + nested_xml(3) + b"</plist>"
    yield b"<!DOCTYPE plist [<!ENTITY e \"]>'\"><!-- ' --><?p '?>]>" + plist + \
        nested_xml(128) + b"</plist>"
    filler = b"<!-- </dict> --><key>c</key><string><![CDATA[<dict>]]></string>"
    for levels in (128, 129):
        yield plist + nested_xml(levels) + b"</plist>"
        yield b"<plist version='1.0' a=\"'>\">" + nested_xml(levels, filler) + b"</plist>"
    # {"k": [data x N]}: one 100-byte data object referred to N times.
    for refs in (1000000, 1000):
        yield binary_plist([marker(0xD, 1) + b"\x01\x02", b"\x51k",
                            marker(0xA, refs) + b"\x03" * refs, marker(0x4, 100) + b"d" * 100], 1)
    # {"k": {"k": ...}} 128 and 129 levels deep.
    for levels in (128, 129):
        objects = [marker(0xD, 1) + b"\x00\x00\x00\x01\x00\x00\x00\x02", b"\x51k"]
        for i in range(2, levels):
            objects.append(marker(0xD, 1) + (1).to_bytes(4, "big") + (i + 1).to_bytes(4, "big"))
        objects.append(b"\x10\x01")
        yield binary_plist(objects, 4)
    yield plist + b"<dict><key>C</key><dict><key>s</key><string>a&#13;b</string>" \
        b"<key>z</key><real>-0.0</real><key>cr&#13;</key><integer>1</integer></dict></dict></plist>"


def main():
    out, source, shared = sys.argv[1:4]
    for target, limit in MAX_LEN.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        own = os.path.join(source, "fuzz/corpus", target)
        if os.path.isdir(own):
            for name in os.listdir(own):
                shutil.copyfile(os.path.join(own, name), os.path.join(folder, name))
    for data in crafted_domains():
        put(os.path.join(out, "userdefaults"), data)
    # Nesting and size past what the JSON readers take, for the file targets.
    deep = b"[" * 100000 + b"]" * 100000
    for value in (deep, b'"' + b"x" * (1 << 20) + b'"'):
        wrapped = b'{"Shared for All Computers": {"Seed": {"v": ' + value + b'}}}'
        for target in ("prefsfile", "loadedfile", "prefscheck"):
            put(os.path.join(out, target), wrapped)
        put(os.path.join(out, "prefsmerge"), wrapped + b"\0" + wrapped)
        put(os.path.join(out, "document"), value)
    for text in json_sources(shared):
        for piece in pieces(text, PIECE_LEN["document"]) or [text[:PIECE_LEN["document"]]]:
            put(os.path.join(out, "document"), piece)
        for piece in pieces(text, PIECE_LEN["prefsfile"] - WRAP_OVERHEAD) or [text[:4096]]:
            wrapped = (b'{"Shared for All Computers": {"Seed": {"v": ' + piece +
                       b'}}, "This Computer Only": {"Seed": {"v": ' + piece + b'}}}')
            if len(wrapped) > PIECE_LEN["prefsfile"]:
                wrapped = b'{"Shared for All Computers": {"Seed": {"v": ' + piece + b'}}}'
            for target in ("prefsfile", "loadedfile", "prefscheck"):
                put(os.path.join(out, target), wrapped)
            # The old file, a null byte, the new one: the same with the
            # value under another name and a new value in its place.
            changed = wrapped.replace(b'"v": ', b'"v": 1, "w": ', 1)
            put(os.path.join(out, "prefsmerge"), wrapped + b"\0" + changed)
            # Operations on every key and level, then the files' first text.
            put(os.path.join(out, "prefsrecord"), bytes(range(1, 256)) + b"\0" + wrapped)
            try:
                value = to_plist_value(json.loads(piece))
                domain = {"Seed": {"v": value, "n": 1, "s": "x"}}
                for fmt in (plistlib.FMT_XML, plistlib.FMT_BINARY):
                    data = plistlib.dumps(domain, fmt=fmt)
                    if len(data) <= PIECE_LEN["userdefaults"]:
                        put(os.path.join(out, "userdefaults"), data)
            except (ValueError, TypeError, OverflowError, RecursionError):
                pass


if __name__ == "__main__":
    main()
