#!/usr/bin/env python3
"""Doxygen input filter: reads a header in the project's comment style and
writes it with Doxygen comments, so that the headers keep plain // comments.

- The comment block that opens the file documents the file (@file).
- A comment block right above a declaration documents that declaration; above
  a run of declarations (no blank line between them) it documents each of
  them, as a member group.
- A comment after an enumerator or member on its line documents it.
- Deleted functions are left out.
- Other comments (above a blank line, a preprocessor line or a closing
  brace, and those inside function bodies) stay plain comments.
- Characters that Doxygen would read as commands or markup are escaped,
  except inside "quoted text" and `code`, which Doxygen shows as written.
- A run of comment lines indented by two more spaces, each ending in ";",
  "{" or "}", is an example: it becomes a code block.

Usage: doxygen_filter.py FILE (Doxygen's INPUT_FILTER calls it so).
"""
import re
import sys

# A comment after code on its line; a lint directive is no comment.
TRAILING = re.compile(r'^(\s*[^/\s].*?[,;])(\s+)// (?!NOLINT)(.*)$')


SPECIAL = re.compile(r'([\\@<>&#%$])')
# "quoted text" and `code` on one line.
VERBATIM = re.compile(r'("[^"]*"|`[^`]*`)')


def escape(text):
    parts = VERBATIM.split(text)
    # The odd parts are the verbatim spans.
    return ''.join(p if k % 2 else SPECIAL.sub(r'\\\1', p) for k, p in enumerate(parts))


def doc_line(line):
    indent, _, text = line.partition('//')
    return indent + '///' + escape(text)


def is_example(line):
    """Whether a comment line is a line of code shown as an example."""
    text = line.strip()[2:]
    return text.startswith('   ') and text.rstrip().endswith((';', '{', '}'))


def doc_block(block):
    """The comment lines as Doxygen comment lines, examples as code blocks."""
    out = []
    k = 0
    while k < len(block):
        if is_example(block[k]):
            indent = block[k].partition('//')[0]
            out.append(indent + '/// @code')
            while k < len(block) and is_example(block[k]):
                out.append(indent + '///' + block[k].partition('//')[2][2:])
                k += 1
            out.append(indent + '/// @endcode')
        else:
            out.append(doc_line(block[k]))
            k += 1
    return out


def plain_follows(line):
    """Whether a comment block above `line` is no declaration's comment."""
    stripped = line.strip()
    return (stripped == '' or (stripped.startswith('#') and not stripped.startswith('#define'))
            or stripped.startswith('}')
            or stripped.startswith('namespace') or stripped.startswith('extern "C"')
            or stripped in ('public:', 'protected:', 'private:'))


def run_lines(lines, start):
    """The lines of the run of declarations that starts at `start`, inline
    function bodies included, and the number of declarations in it."""
    depth = 0
    count = 0
    end = start
    while end < len(lines):
        line = lines[end]
        stripped = line.strip()
        if depth == 0 and (stripped == '' or stripped.startswith('//') or plain_follows(line)):
            break
        code = line.split('//', 1)[0]
        depth += code.count('{') - code.count('}')
        if depth < 0:
            break
        if depth == 0 and code.rstrip().endswith((';', '}')):
            count += 1
        end += 1
    return lines[start:end], count


def filter_code(lines):
    """Trailing comments of run lines, as main() treats them: those outside
    inline function bodies document their line's member."""
    out = []
    depth = 0
    for line in lines:
        code = line.split('//', 1)[0]
        match = TRAILING.match(line)
        if match and depth == 0 and '"' not in code:
            line = match.group(1) + match.group(2) + '///< ' + escape(match.group(3))
        depth += code.count('{') - code.count('}')
        out.append(line)
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = f.read().split('\n')
    # Deleted functions are no part of the interface: they leave blank lines,
    # and a comment above them documents nothing.
    for k, line in enumerate(lines):
        if line.split('//', 1)[0].rstrip().endswith('= delete;'):
            lines[k] = ''
            if k > 0 and lines[k - 1].strip().startswith('template'):
                lines[k - 1] = ''
    out = []
    depth = 0  # braces of function bodies: comments there stay plain
    body_depth = None
    i = 0
    at_top = True
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith('//') and not stripped.startswith('///'):
            j = i
            while j < len(lines) and lines[j].strip().startswith('//'):
                j += 1
            block = lines[i:j]
            following = lines[j] if j < len(lines) else ''
            if at_top:
                out.append('/// @file')
                out.extend(doc_block(block))
            elif body_depth is None and not plain_follows(following):
                run, count = run_lines(lines, j)
                if count > 1:
                    out.append('///@{')
                out.extend(doc_block(block))
                if count > 1:
                    out.extend(filter_code(run))
                    out.append('///@}')
                    i = j + len(run)
                    at_top = False
                    continue
            else:
                out.extend(block)
            at_top = False
            i = j
            continue
        at_top = False
        code = line.split('//', 1)[0]
        match = TRAILING.match(line)
        if match and body_depth is None and '"' not in code:
            line = match.group(1) + match.group(2) + '///< ' + escape(match.group(3))
        # A body starts at a "{" that follows a ")" (a function, not a class
        # or namespace) and ends with its closing brace.
        for k, c in enumerate(code):
            if c == '{':
                depth += 1
                if body_depth is None and ')' in code[:k] and 'namespace' not in code:
                    body_depth = depth
            elif c == '}':
                if body_depth == depth:
                    body_depth = None
                depth -= 1
        out.append(line)
        i += 1
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main()
