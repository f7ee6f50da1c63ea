"""The manual page and the program's help agree.

    check_manpage.py PROGRAM PAGE

Every command that `PROGRAM --help` lists has a section "vekaudio COMMAND
..." in the page, and every option of `PROGRAM COMMAND --help` appears in
that section; every option the page names anywhere is one that some help
prints. A command whose --help prints no usage (it takes none) needs its
section only. Exits 1 with one line per difference.
"""
import os
import re
import subprocess
import sys

LONG = r"--[a-z][a-z0-9-]*"
SHORT = r"-[A-Za-z]"
# An option word in running text: not inside a word ("16-bit", "Ctrl-C").
TOKEN = re.compile(r"(?<![\w-])(%s|%s)(?![\w-])" % (LONG, SHORT))
# A line of a help's option table: "  -r, --rate R   ...", "      --json",
# or a short option alone, "  -v   ...".
TABLE = re.compile(r"^\s{2,}(?:(%s)(?![\w-]),?\s*)?(%s)?" % (SHORT, LONG))


def run(program, *args):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    done = subprocess.run([program, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=20, env=env)
    return done.returncode, done.stdout


def help_options(text):
    found = set()
    for line in text.splitlines():
        m = TABLE.match(line)
        if m:
            found.update(o for o in m.groups() if o)
    return found


def page_sections(page):
    # Rendered without hyphenation on long lines, so no option word is
    # split; subsection headings are the lines indented by three spaces.
    text = subprocess.run(
        ["groff", "-man", "-Tascii", "-rHY=0", "-rLL=300n", "-P-cbou", page],
        capture_output=True, text=True, check=True).stdout
    sections, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^ {3}vekaudio (\S+)", line)
        if m:
            current = m.group(1).rstrip(",")
            sections.setdefault(current, [])
            sections[current].append(line)
        elif line and not line.startswith(" "):
            current = None  # a section of the page, not a command's
        elif current is not None:
            sections[current].append(line)
    return text, {k: "\n".join(v) for k, v in sections.items()}


def main(program, page):
    problems = []
    code, top = run(program, "--help")
    if code != 0:
        return ["'%s --help' exits %d" % (program, code)]
    commands, listing = [], False
    for line in top.splitlines():
        if line.startswith("Commands:"):
            listing = True
        elif listing and re.match(r"^\s+[a-z]", line):
            commands.append(line.split()[0])
    if not commands:
        return ["'%s --help' lists no commands" % program]

    text, sections = page_sections(page)
    # The program's own options, from the usage lines above the commands,
    # have sections of the page named after them.
    usage = top.split("Commands:")[0]
    own = set(TOKEN.findall(usage))
    headed = set()
    for name, body in sections.items():
        if name.startswith("-"):
            headed.update(TOKEN.findall(body.splitlines()[0]))
    for option in sorted(own - headed):
        problems.append("'vekaudio --help' shows %s; no section of the "
                        "page is headed by it" % option)
    for option in sorted(headed - own):
        problems.append("the page has a section headed by %s, which "
                        "'vekaudio --help' does not show" % option)
    every_help_option = set(own)

    for command in commands:
        section = sections.get(command)
        if section is None:
            problems.append("command '%s' has no section 'vekaudio %s' in the "
                            "page" % (command, command))
            continue
        code, text_help = run(program, command, "--help")
        if code != 0 or not text_help.startswith("Usage:"):
            continue  # takes no options
        options = help_options(text_help)
        every_help_option |= options
        in_page = set(TOKEN.findall(section))
        for option in sorted(options - in_page):
            problems.append("option %s of 'vekaudio %s --help' is missing from "
                            "the page's section 'vekaudio %s'"
                            % (option, command, command))
        for option in sorted(in_page - options):
            problems.append("the page's section 'vekaudio %s' names %s, which "
                            "'vekaudio %s --help' does not list"
                            % (command, option, command))
    for name in sorted(sections):
        if not name.startswith("-") and name not in commands:
            problems.append("the page has a section for '%s', which "
                            "'vekaudio --help' does not list" % name)
    for option in sorted(set(TOKEN.findall(text)) - every_help_option):
        problems.append("the page names %s, which no 'vekaudio ... --help' "
                        "shows" % option)
    return problems


if __name__ == "__main__":
    found = main(sys.argv[1], sys.argv[2])
    for p in found:
        print("man page and --help differ: " + p)
    if not found:
        print("man page and --help agree")
    sys.exit(1 if found else 0)
