#!/usr/bin/env python3
"""Writes the API reference's main page from README.md: the opening
paragraphs and the section on building and using the library (threads,
processes, failures, change notification), as Doxygen Markdown.

- Fenced code blocks stay code blocks; `code` stays code.
- Links to files of the repository become the file's name as code.
- Characters that Doxygen would read as commands are escaped outside code.

Usage: readme_mainpage.py README.md OUT.md
"""
import re
import sys

SECTION = '## Building and using'
SPECIAL = re.compile(r'([\\@<>&#%$])')
CODE_SPAN = re.compile(r'(`[^`]*`)')
LINK = re.compile(r'\[([^\]]+)\]\(([^)\s]+)\)')


def link(match):
    text, target = match.group(1), match.group(2)
    if target.startswith(('http://', 'https://')):
        return match.group(0)
    name = text.strip('`')
    return '`' + name + '`' if name == target else text + ' (`' + target + '`)'


def prose(line):
    line = LINK.sub(link, line)
    parts = CODE_SPAN.split(line)
    return ''.join(p if k % 2 else SPECIAL.sub(r'\\\1', p) for k, p in enumerate(parts))


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = f.read().split('\n')
    title = lines[0].lstrip('# ').strip()
    # The opening paragraphs: after the first code block, up to the first section.
    first_section = next(k for k, l in enumerate(lines) if l.startswith('## '))
    opening_start = 1
    fences = [k for k in range(first_section) if lines[k].startswith('```')]
    if len(fences) >= 2:
        opening_start = fences[1] + 1
    start = lines.index(SECTION)
    end = next((k for k in range(start + 1, len(lines)) if lines[k].startswith('## ')), len(lines))
    chosen = lines[opening_start:first_section] + lines[start:end]

    out = [title + ' {#mainpage}', '=' * len(title), '']
    in_code = False
    for line in chosen:
        if line.startswith('```'):
            in_code = not in_code
            out.append(line)
        elif in_code:
            out.append(line)
        else:
            heading = re.match(r'(#+ )(.*)', line)
            out.append(heading.group(1) + prose(heading.group(2)) if heading else prose(line))
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write('\n'.join(out).rstrip('\n') + '\n')


if __name__ == '__main__':
    main()
