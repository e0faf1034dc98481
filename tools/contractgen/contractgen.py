#!/usr/bin/env python3
"""Generates the C++ of a contract from its schema files (see SCHEMA.md and,
for the command line, generator/cli.py). The generator is the package beside
this file; the build runs this file as it is, with no installation step.
"""

import os
import sys

# The build runs the generator from the source tree: leave no compiled files
# there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from generator.cli import main  # noqa: E402  (after the path is set)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
