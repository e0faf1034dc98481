"""What the generator's tests share: a folder of schema files of the test's
own, and runs of the generator on it."""

import os
import tempfile
import unittest

from generator.cli import compile_contract
from generator.model import Errors, SchemaError
from generator.parse import parse_unit

# The opening of the unit most cases declare, A_Intf of the contract teste.
HEAD = "contract teste\nunit A_Intf\n"
SERVICE = "service S {4F434C13-B33A-4548-AA48-A09661BD59FC} caller TS_Proxy base TROProxy library L"
SINK = "eventsink E {21E4835C-3C58-4F4C-9B6A-37E94A470E59} library L"


class SchemaFolder(unittest.TestCase):
    """A test with a temporary folder, removed after it; each run of the
    generator in it starts a folder of its own there, so that no case sees
    the files of another."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="contractgen-test-")
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        self.new_case()

    def new_case(self):
        self.folder = tempfile.mkdtemp(dir=self.root)

    def write(self, name, text):
        """Writes a schema file of the current case; `name` is relative to
        its folder."""
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def relative(self, text):
        """A text with the case folder's paths made relative to it."""
        return text.replace(self.folder + os.sep, "")

    def parse(self, text, files=None):
        """The unit of A.schema, with `files` (name: text) written beside it,
        and the fault lines of the parse."""
        self.new_case()
        for name, other in (files or {}).items():
            self.write(name, other)
        errors = Errors()
        unit = parse_unit(self.write("A.schema", text), errors)
        return unit, [self.relative(e) for e in errors.items]

    def compile(self, text, units=None, imports=None, written=None, contract=None):
        """Runs parse, check and emit on a contract whose last unit is
        A.schema: the `units` (name: text) are given before it, the `imports`
        with --import and the `written` files are only written (part files).
        Returns the generated files by name; raises SchemaError."""
        self.new_case()
        for name, other in (written or {}).items():
            self.write(name, other)
        schemas = [self.write(name, other) for name, other in (units or {}).items()]
        schemas.append(self.write("A.schema", text))
        imported = [self.write(name, other) for name, other in (imports or {}).items()]
        return compile_contract(schemas, imported, contract)

    def generated(self, text, **others):
        """The files `compile` generates; a refusal fails the test."""
        try:
            return self.compile(text, **others)
        except SchemaError as e:
            raise self.failureException("refused:\n" + self.relative(str(e))) from None

    def refusal(self, text, **others):
        """The fault lines of a contract that `compile` must refuse."""
        try:
            self.compile(text, **others)
        except SchemaError as e:
            return self.relative(str(e)).split("\n")
        self.fail("accepted")
