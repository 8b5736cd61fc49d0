#!/usr/bin/env python3
"""Writes the package's machine-readable copyright file to stdout: Vedodu's
own code, the JUCE modules and libraries compiled into the binaries (their
paragraphs and licence texts taken from the copyright file of the JUCE source
the build used), and the four embedded font families under the OFL.

usage: package_copyright.py JUCE_DEBIAN_COPYRIGHT RESOURCES_DIR"""

import os
import sys

# The framework's modules the binaries are built from.
MODULES = ("juce_core", "juce_events", "juce_data_structures", "juce_graphics", "juce_gui_basics",
           "juce_gui_extra", "juce_audio_basics", "juce_audio_devices", "juce_audio_formats",
           "juce_audio_processors", "juce_audio_utils", "juce_audio_plugin_client")

FONTS = (("Oswald", "OFL-Oswald.txt"), ("Bebas Neue", "OFL-BebasNeue.txt"),
         ("Righteous", "OFL-Righteous.txt"), ("Space Mono", "OFL-SpaceMono.txt"))


def paragraphs(text):
    return [p.strip("\n") for p in text.split("\n\n") if p.strip()]


def field(paragraph, name):
    for line in paragraph.splitlines():
        if line.startswith(name + ":"):
            return line[len(name) + 1:].strip()
    return None


def main(juce_copyright, resources):
    juce = paragraphs(open(juce_copyright, encoding="utf-8").read())
    files = [p for p in juce if p.startswith("Files:")]
    licences = {field(p, "License"): p for p in juce if p.startswith("License:")}

    used = []
    for p in files:
        patterns = p.splitlines()[0][len("Files:"):].split() + [
            l.strip() for l in p.splitlines()[1:] if l.startswith(" ") and not l.strip().startswith(".")]
        if any(pat.startswith("modules/" + m + "/") for pat in patterns for m in MODULES):
            used.append(p)

    out = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: Vedodu\n"
           "Upstream-Contact: Velmora <packages@velmora.example>",
           "Files: *\n"
           "Copyright: 2026 Velmora\n"
           "License: AGPL-3\n"
           "Comment: Vedodu is built on the open-source modules of the JUCE framework,\n"
           " which are licensed under the AGPLv3; the program is distributed under\n"
           " the same licence. The framework's own parts follow.",
           "Files: juce/*\n"
           "Copyright: 2015-2025, Raw Material Software Ltd\n"
           "License: AGPL-3"]
    out += ["\n".join(("Files: juce/" + l[len("Files: "):] if l.startswith("Files: ") else
                       " juce/" + l.strip() if l.startswith(" ") and "/" in l and ":" not in l else l)
                      for l in p.splitlines())
            for p in used]

    font_licence = None
    for family, name in FONTS:
        text = open(os.path.join(resources, "licences", name), encoding="utf-8").read()
        notice, _, body = text.partition("\n\n")
        out.append("Files: fonts/%s\nCopyright: %s\nLicense: OFL-1.1\nComment: embedded unmodified in the plug-in"
                   " and the program" % (family.replace(" ", ""), notice.strip().replace("Copyright ", "", 1)
                                         .replace("Copyright", "").strip()))
        font_licence = font_licence or body

    needed = {"AGPL-3"}
    for p in used:
        for name in (field(p, "License") or "").replace(" and ", " or ").split(" or "):
            needed.add(name.strip())

    for name in sorted(needed - {"OFL-1.1"}):
        if name in licences:
            out.append(licences[name])

    ofl = "\n".join(" " + l if l.strip() else " ." for l in font_licence.strip().splitlines())
    out.append("License: OFL-1.1\n" + ofl)
    sys.stdout.write("\n\n".join(p.strip("\n") for p in out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(*sys.argv[1:])
