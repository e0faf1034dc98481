"""The generator's command line:

    contractgen.py --out DIR [--contract NAME] [--import OTHER.schema ...] UNIT.schema ...

The unit schemas are given in the contract's unit order, which is the order
in which RegisterContract() registers them (UnregisterContract() runs the
reverse). --import names schema files of other contracts whose types the
units use; they are read for resolution only. For each unit the generator
writes <Unit>.h, its forward header <Unit>_Fwd.h and <Unit>.cpp into DIR
(and a source per part file, see SCHEMA.md), and Contract.h / Contract.cpp
for the whole contract; a file whose text would not change is left as it
is. A schema that holds a transcription fault is refused: the generator
prints every fault as "file:line: error: ..." and exits 1 without writing
anything.
"""

import argparse
import os
import sys

from .check import check, check_contract
from .emit import contract_files
from .model import Errors, SchemaError
from .parse import parse_unit


def compile_contract(schemas, imports, contract):
    """The generated files of a contract, by file name; SchemaError with every
    fault, one line each, when the schemas are refused."""
    errors = Errors()
    units = [parse_unit(p, errors) for p in schemas]
    imported = [parse_unit(p, errors) for p in imports]
    contract = check_contract(units, imported, contract, errors)
    if not errors.items:
        check(units, imported, errors)
    if errors.items:
        raise SchemaError("\n".join(errors.items))
    return contract_files(contract, units)


def read_text(path):
    """A file's text as it was written, or None when there is no such file."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return None


def generate(schemas, imports, out_dir, contract):
    files = compile_contract(schemas, imports, contract)
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        # A file that would be written as it is keeps its time: the build
        # looks at its outputs' times again after the run, so nothing that
        # includes an unchanged header is compiled again.
        if read_text(path) == text:
            continue
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description="Generates the C++ of a contract from its schema files.")
    parser.add_argument("--out", required=True, help="folder of the generated files")
    parser.add_argument("--contract", help="the contract's name (checked against the schemas)")
    parser.add_argument("--import", dest="imports", action="append", default=[],
                        help="a schema of another contract whose types the units use")
    parser.add_argument("schemas", nargs="*", help="the contract's unit schemas, in unit order")
    args = parser.parse_intermixed_args(argv)
    try:
        generate(args.schemas, args.imports, args.out, args.contract)
    except SchemaError as e:
        print(str(e), file=sys.stderr)
        return 1
    return 0
