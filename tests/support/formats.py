"""The plug-in formats packaging/plugin-formats lists, as the install and the
package scripts read them."""

import os

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "plugin-formats")


def plugin_formats():
    """(format, bundle under Vedodu_artefacts/Release, folder in a home, folder in the package), in order."""
    formats = []
    with open(LIST, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                assert len(fields) == 4, line
                formats.append(tuple(fields))
    return formats
