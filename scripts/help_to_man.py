#!/usr/bin/python3
"""Writes a program's manual page from what the program itself says, so the page tells what the
built program does: its --help becomes the page, its --version the version in the footer.

The help is read in the layout velunora-render prints:
    usage: PROGRAM FORMS...                first line, further forms indented below it
    paragraphs                             the description
    heading:                               a group of options, each "  -x, --opt ARG   text"
      --opt ARG            text            with continuation lines indented to the text's column
    exit codes: text                       a "label: text" paragraph becomes a section of its own
                                           (exit codes: EXIT STATUS)
    examples:                              command lines, kept as they are

Usage: help_to_man.py PROGRAM --summary TEXT --changelog FILE [--see-also TROFF] -o OUTPUT
The footer's date is the month of the changelog's latest entry (Debian's changelog format), the
release the program belongs to, rather than the day of the build.
"""

import argparse
import email.utils
import re
import subprocess
import sys


def escape(text):
    """Text for troff: backslashes kept, no line taken for a request."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text.startswith((".", "'")) else text


def command(text):
    """A command line or option spelling: its minus signs are minus signs, not hyphens."""
    return escape(text).replace("-", "\\-")


def option_spelling(spec):
    """'-j, --jobs N' -> bold option names, italic arguments."""
    words = []
    for word in spec.split(" "):
        if word.startswith("-"):
            name, comma = (word[:-1], ",") if word.endswith(",") else (word, "")
            if "=" in name:
                name, argument = name.split("=", 1)
                words.append(f"\\fB{command(name)}\\fR=\\fI{command(argument)}\\fR{comma}")
            else:
                words.append(f"\\fB{command(name)}\\fR{comma}")
        elif word:
            words.append(f"\\fI{command(word)}\\fR")
    return " ".join(words)


def blocks_of(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def options_of(lines):
    """(spelling, text) pairs from option lines and their continuation lines."""
    continuation = [len(line) - len(line.lstrip()) for line in lines if not line.lstrip().startswith("-")]
    column = min(continuation) if continuation else None
    items = []
    for line in lines:
        stripped = line.lstrip()
        if stripped.startswith("-"):
            if column and len(line) > column and line[column - 1] == " " and line[column] != " ":
                spec, text = line[:column].strip(), line[column:].strip()
            else:
                parts = re.split(r"\s{2,}", stripped, maxsplit=1)
                spec, text = parts[0], parts[1] if len(parts) > 1 else ""
            items.append([spec, text])
        elif items:
            items[-1][1] = (items[-1][1] + " " + stripped).strip()
        else:
            raise ValueError(f"text before the first option: {line!r}")
    return items


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--summary", required=True, help="the NAME line's description")
    parser.add_argument("--changelog", required=True, help="Debian changelog whose latest entry dates the page")
    parser.add_argument("--see-also", default="", help="troff for the SEE ALSO section")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv[1:])

    with open(args.changelog) as f:
        trailer = next(line for line in f if line.startswith(" -- "))
    date = email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip()).strftime("%B %Y")

    run = lambda option: subprocess.run([args.program, option], stdout=subprocess.PIPE, check=True, text=True).stdout
    help_lines = run("--help").splitlines()
    version_words = run("--version").split()
    name, version = version_words[0], version_words[1]

    usage = re.match(r"^usage:\s+(.*)$", help_lines[0], re.IGNORECASE)
    if not usage:
        raise ValueError(f"{args.program} --help does not start with 'usage:'")
    forms = [usage.group(1)]
    rest = 1
    while rest < len(help_lines) and help_lines[rest].startswith(" ") and help_lines[rest].strip():
        forms.append(help_lines[rest].strip())
        rest += 1

    description, option_groups, sections = [], [], []
    for block in blocks_of(help_lines[rest:]):
        heading = re.match(r"^(\S.*):$", block[0])
        labelled = re.match(r"^([a-z][a-z ]*):\s+(\S.*)$", block[0])
        if heading and heading.group(1).lower() == "examples":
            sections.append(("EXAMPLES", ".nf\n" + "\n".join(command(line.strip()) for line in block[1:]) + "\n.fi"))
        elif heading:
            option_groups.append((heading.group(1), options_of(block[1:])))
        elif labelled:
            text = " ".join([labelled.group(2)] + [line.strip() for line in block[1:]])
            title = {"exit codes": "EXIT STATUS"}.get(labelled.group(1), labelled.group(1).upper())
            sections.append((title, escape(text[0].upper() + text[1:])))
        else:
            description.append(escape(" ".join(line.strip() for line in block)))

    page = [f'.TH {name.upper()} 1 "{date}" "{name} {version}" "User Commands"',
            ".SH NAME", f"{command(name)} \\- {escape(args.summary)}", ".SH SYNOPSIS"]
    for index, form in enumerate(forms):
        program, _, arguments = form.partition(" ")
        page += ([".br"] if index else []) + [f".B {command(program)}", command(arguments)]
    page += [".SH DESCRIPTION"] + "\n.PP\n".join(description).splitlines()
    page.append(".SH OPTIONS")
    for heading, items in option_groups:
        page.append(f'.SS "{escape(heading[0].upper() + heading[1:])}"')
        for spec, text in items:
            page += [".TP", option_spelling(spec), escape(text)]
    for title, body in sections:
        page += [f'.SH "{title}"', body]
    if args.see_also:
        page += [".SH SEE ALSO", args.see_also]

    with open(args.output, "w") as f:
        f.write("\n".join(page) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
