"""The parse: what a schema file's lines are read as, and the lines it
refuses on their own."""

from generator.model import Enum, EventSink, ExceptionDecl, List, Record, Service
from tests.support import HEAD, SERVICE, SINK, SchemaFolder


def stated(count, word):
    return "" if count is None else " (%s %d)" % (word, count)


def outline(unit):
    """The unit's declarations in a normal form: one line per declaration and
    per member, type words as the model holds them."""
    lines = []
    for d in unit.decls:
        if isinstance(d, Record):
            parent = "" if d.parent_name is None else " : " + d.parent_name
            lines.append("record %s%s%s" % (d.name, parent, stated(d.stated_fields, "fields")))
            lines += ["  %s %s%s" % (f.name, f.type.text(), " redeclared" if f.redeclared else "") for f in d.fields]
        elif isinstance(d, List):
            lines.append("list %s of %s" % (d.name, d.element_name))
        elif isinstance(d, Enum):
            lines.append("enum %s %s%s" % (d.name, " ".join(d.values), stated(d.stated_values, "values")))
        elif isinstance(d, ExceptionDecl):
            lines.append("exception %s : %s" % (d.name, d.parent_name))
        elif isinstance(d, EventSink):
            lines.append("eventsink %s %s library %s%s" % (d.name, d.guid, d.library, stated(d.stated_events, "events")))
            for e in d.events:
                lines.append("  event " + e.name)
                lines += ["    param %s %s" % (p.name, p.type.text()) for p in e.params]
        elif isinstance(d, Service):
            lines.append("service %s %s caller %s base %s library %s%s" %
                         (d.name, d.guid, d.caller, d.base, d.library, stated(d.stated_operations, "operations")))
            for o in d.operations:
                lines.append("  operation " + o.name)
                lines += ["    %s %s %s" % (v.direction, v.name, v.type.text()) for v in o.values]
    return lines


class ParseTest(SchemaFolder):
    def test_reads_each_kind_of_line(self):
        cases = [
            ("record fields and the type words",
             "record TA\n  I Integer\n  L Int64\n  D Double\n  T TDateTime\n  S text\n  W widetext\n  B Boolean\n"
             "  V Variant\n  E enum TE\n  R record TB\n  X list LB\n",
             ["record TA", "  I Integer", "  L Int64", "  D Double", "  T TDateTime", "  S text", "  W widetext",
              "  B Boolean", "  V Variant", "  E enum TE", "  R record TB", "  X list LB"]),
            ("the central records' type words",
             "record TA\n  D DateTime\n  S String\n  W WideString\n",
             ["record TA", "  D TDateTime", "  S text", "  W widetext"]),
            ("an ancestor, written with or without spaces",
             "record TB : TA\nrecord TC:TA\n  X Integer redeclared\n",
             ["record TB : TA", "record TC : TA", "  X Integer redeclared"]),
            ("stated field counts", "record TA fields 1\n  X Integer\nrecord TB : TA fields 0\n",
             ["record TA (fields 1)", "  X Integer", "record TB : TA (fields 0)"]),
            ("comments, blank lines and tab indentation",
             "# a record\n\nrecord TA  # its comment\n\tX Integer # a field\n\n  Y text\n",
             ["record TA", "  X Integer", "  Y text"]),
            ("list elements", "list LI of Integer\nlist LS of String\nlist LT of text\nlist LV of Variant\n"
                              "list LR of TA\nlist LQ of record TA\n",
             ["list LI of Integer", "list LS of text", "list LT of text", "list LV of Variant", "list LR of TA",
              "list LQ of TA"]),
            ("enumerations", "enum TE A B C\nenum TF values 2 F0 F1\n",
             ["enum TE A B C", "enum TF F0 F1 (values 2)"]),
            ("exceptions", "exception EA\nexception EB : EA\n",
             ["exception EA : EROException", "exception EB : EA"]),
            ("an event sink, its identifier in capitals",
             "eventsink E {21e4835c-3c58-4f4c-9b6a-37e94a470e59} library L events 2\n"
             "  event AoA\n    param P list LA\n  event AoB\n",
             ["eventsink E {21E4835C-3C58-4F4C-9B6A-37E94A470E59} library L (events 2)", "  event AoA",
              "    param P list LA", "  event AoB"]),
            ("a service, its values in declaration order",
             SERVICE + " operations 2\n  operation Op\n    in A Integer\n    out Erro String\n    result record TA\n"
                       "    in B DateTime\n  operation Dados\n    result binary\n",
             ["service S {4F434C13-B33A-4548-AA48-A09661BD59FC} caller TS_Proxy base TROProxy library L "
              "(operations 2)", "  operation Op", "    in A Integer", "    out Erro text", "    result Result record TA",
              "    in B TDateTime", "  operation Dados", "    result Result binary"]),
            ("declarations in file order",
             "list LA of TA\nenum TE X\nrecord TA\n" + SINK + "\nexception EA\n",
             ["list LA of TA", "enum TE X", "record TA", "eventsink E {21E4835C-3C58-4F4C-9B6A-37E94A470E59} "
              "library L", "exception EA : EROException"]),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                unit, errors = self.parse(HEAD + "expect records 0\n" + body)
                self.assertEqual(errors, [])
                self.assertEqual(outline(unit), expected)

    def test_reads_the_unit_lines(self):
        unit, errors = self.parse("contract teste\nunit A_Intf\nuses B_Intf C_Intf\nuses D_Intf\n"
                                  "expect records 2 lists 1\n")
        self.assertEqual(errors, [])
        self.assertEqual((unit.contract, unit.name), ("teste", "A_Intf"))
        self.assertEqual([name for _, name in unit.uses], ["B_Intf", "C_Intf", "D_Intf"])
        self.assertEqual(unit.expect, {"records": 2, "lists": 1})

    def test_a_unit_over_several_files_declares_in_the_head_files_order(self):
        part = "contract teste\nunit A_Intf\nexpect records 1\nrecord %s\n"
        unit, errors = self.parse(HEAD + "expect records 2\npart p/Um.schema\npart q/Dois.schema\n",
                                  {"p/Um.schema": part % "TB", "q/Dois.schema": part % "TA"})
        self.assertEqual(errors, [])
        self.assertEqual(outline(unit), ["record TB", "record TA"])
        self.assertEqual([(f.stem, f.is_part) for f in unit.files], [("A", False), ("Um", True), ("Dois", True)])
        self.assertEqual([d.file.stem for d in unit.decls], ["Um", "Dois"])

    def test_refuses_the_lines_it_cannot_read(self):
        head = HEAD + "expect records 0\n"
        service = head + SERVICE + "\n  operation Op\n"
        sink = head + SINK + "\n"
        cases = [
            ("an unknown declaration", head + "registro TA\n", ["A.schema:4: error: unknown declaration 'registro'"]),
            ("an indented line outside a block", head + "  X Integer\n",
             ["A.schema:4: error: an indented line outside a record, event sink or service"]),
            ("an indented line after a list", head + "list LA of Integer\n  X Integer\n",
             ["A.schema:5: error: an indented line outside a record, event sink or service"]),
            ("no contract line", "unit A_Intf\nexpect records 0\n", ["A.schema: error: no 'contract' line"]),
            ("no unit line", "contract teste\nexpect records 0\n", ["A.schema: error: no 'unit' line"]),
            ("no expect line", HEAD, ["A.schema: error: no 'expect' line"]),
            ("a second contract line", head + "contract outro\n", ["A.schema:4: error: a second 'contract' line"]),
            ("a contract line of two names", "contract a b\nunit A_Intf\nexpect records 0\n",
             ["A.schema:1: error: 'contract' takes one name", "A.schema: error: no 'contract' line"]),
            ("a unit name that is no name", "contract teste\nunit 1A\nexpect records 0\n",
             ["A.schema:2: error: unit '1A' is not a valid name", "A.schema:2: error: 'unit' takes one name",
              "A.schema: error: no 'unit' line"]),
            ("uses without a unit", HEAD + "uses\nexpect records 0\n", ["A.schema:3: error: 'uses' names no unit"]),
            ("a second expect line", head + "expect lists 0\n", ["A.schema:4: error: a second 'expect' line"]),
            ("an expect count without its kind", HEAD + "expect records\n",
             ["A.schema:3: error: 'expect' takes pairs of a kind and a count", "A.schema: error: no 'expect' line"]),
            ("an unknown expected kind", HEAD + "expect registros 1\n",
             ["A.schema:3: error: unknown count 'registros' (known: records, lists, enums, exceptions, eventsinks, "
              "events, services, operations, outvalues, derived, redeclared, recordlists, integerlists, textlists, "
              "variantlists)"]),
            ("an expected count that is no number", HEAD + "expect records um\n",
             ["A.schema:3: error: count of records is not a number: 'um'"]),
            ("an expected kind given twice", HEAD + "expect records 1 records 1\n",
             ["A.schema:3: error: count of records given twice"]),
            ("a part line without a schema file", HEAD + "expect records 0\npart p/Um.txt\n",
             ["A.schema:4: error: expected 'part <folder>/<Name>.schema'"]),
            ("a part file above the head file's folder", HEAD + "expect records 0\npart p/../../Um.schema\n",
             ["A.schema:4: error: part file p/../../Um.schema lies outside the head file's folder"]),
            ("a part file by an absolute path", HEAD + "expect records 0\npart /tmp/Um.schema\n",
             ["A.schema:4: error: part file /tmp/Um.schema lies outside the head file's folder"]),
            ("a part file that cannot be read", HEAD + "expect records 0\npart p/Um.schema\n",
             ["p/Um.schema: error: cannot read the schema: No such file or directory"]),
            ("an enumeration without values", head + "enum TE\n",
             ["A.schema:4: error: an enumeration needs a name and at least one value"]),
            ("an enumeration value that is no name", head + "enum TE A 2B\n",
             ["A.schema:4: error: enumeration '2B' is not a valid name"]),
            ("a record line of three names", head + "record TA TB TC\n",
             ["A.schema:4: error: expected 'record Name [: Ancestor] [fields Count]'"]),
            ("a record name that is no name", head + "record T-A\n",
             ["A.schema:4: error: record 'T-A' is not a valid name"]),
            ("a field without a type", head + "record TA\n  X\n", ["A.schema:5: error: expected 'FieldName type'"]),
            ("a field name that is no name", head + "record TA\n  1X Integer\n",
             ["A.schema:5: error: field '1X' is not a valid name"]),
            ("an unknown type word", head + "record TA\n  X Inteiro\n",
             ["A.schema:5: error: unknown type 'Inteiro' (a nested or enumerated type is written 'record X', "
              "'list X' or 'enum X')"]),
            ("a nested type without its kind", head + "record TA\n  X TB\n",
             ["A.schema:5: error: unknown type 'TB' (a nested or enumerated type is written 'record X', "
              "'list X' or 'enum X')"]),
            ("words after a scalar type", head + "record TA\n  X Integer 4\n",
             ["A.schema:5: error: unexpected words after type Integer: 4"]),
            ("a nested kind without its type", head + "record TA\n  X record\n",
             ["A.schema:5: error: 'record' takes exactly one type name"]),
            ("a nested kind of two types", head + "record TA\n  X list LA LB\n",
             ["A.schema:5: error: 'list' takes exactly one type name"]),
            ("binary data as a field", head + "record TA\n  X binary\n",
             ["A.schema:5: error: 'binary' is a value kind of service operations only"]),
            ("a list line without 'of'", head + "list LA TA\n", ["A.schema:4: error: expected 'list Name of ElementType'"]),
            ("an exception line of two ancestors", head + "exception EA : EB EC\n",
             ["A.schema:4: error: expected 'exception Name' or 'exception Name : Ancestor'"]),
            ("a sink without its library", head + "eventsink E {21E4835C-3C58-4F4C-9B6A-37E94A470E59}\n",
             ["A.schema:4: error: expected 'eventsink Name {GUID} library Library [events Count]'"]),
            ("a sink line that is no event", sink + "  evento AoX\n",
             ["A.schema:5: error: expected 'event' or 'param' inside an event sink"]),
            ("an event without a name", sink + "  event\n", ["A.schema:5: error: expected 'event Name'"]),
            ("a parameter before any event", sink + "    param P Integer\n",
             ["A.schema:5: error: a parameter before any event"]),
            ("a parameter without a type", sink + "  event AoX\n    param P\n",
             ["A.schema:6: error: expected 'param Name type'"]),
            ("a second parameter", sink + "  event AoX\n    param P Integer\n    param Q Integer\n",
             ["A.schema:7: error: event AoX has a parameter already (an event carries none or one)"]),
            ("a service without its library", head + SERVICE.rsplit(" library", 1)[0] + "\n",
             ["A.schema:4: error: expected 'service Name {GUID} caller Class base Base library Library "
              "[operations Count]'"]),
            ("a service identifier that is no GUID", head + SERVICE.replace("{4F434C13-", "{") + "\n",
             ["A.schema:4: error: expected 'service Name {GUID} caller Class base Base library Library "
              "[operations Count]'"]),
            ("a caller base of no kind known", head + SERVICE.replace("base TROProxy", "base TQualquer") + "\n",
             ["A.schema:4: error: caller base 'TQualquer' is none of TDataAbstractService_Proxy, TROProxy"]),
            ("a caller class that is no name", head + SERVICE.replace("TS_Proxy", "TS.Proxy") + "\n",
             ["A.schema:4: error: caller class 'TS.Proxy' is not a valid name"]),
            ("a service line that is no operation", service + "  operacao Op\n",
             ["A.schema:6: error: expected 'operation', 'in', 'out' or 'result' inside a service"]),
            ("a value before any operation", head + SERVICE + "\n    in P Integer\n",
             ["A.schema:5: error: a value before any operation"]),
            ("an input without a type", service + "    in P\n", ["A.schema:6: error: expected 'in Name type'"]),
            ("a result without a type", service + "    result\n", ["A.schema:6: error: a type is missing"]),
            ("two results", service + "    result Integer\n    result text\n",
             ["A.schema:7: error: operation Op has a result already"]),
            ("words after binary", service + "    out D binary 2\n",
             ["A.schema:6: error: unexpected words after type binary: 2"]),
            ("a 64-bit integer value", service + "    in P Int64\n",
             ["A.schema:6: error: Int64 is not a value kind of an operation"]),
            ("a Variant value", service + "    out P Variant\n",
             ["A.schema:6: error: Variant is not a value kind of an operation"]),
            ("an enumerated value", service + "    result enum TE\n",
             ["A.schema:6: error: enum TE is not a value kind of an operation"]),
            ("binary data as an input", service + "    in P binary\n",
             ["A.schema:6: error: input P of Op is binary, which an operation only reads back"]),
            ("a wide text as an input", service + "    in P WideString\n",
             ["A.schema:6: error: input P of Op is WideString, which an operation only reads back"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.parse(text)[1], expected)

    def test_refuses_part_files_that_break_the_unit(self):
        head = HEAD + "expect records 0\npart p/Um.schema\n"
        part = "contract teste\nunit A_Intf\nexpect records 0\n"
        cases = [
            ("a part file of another unit", head, {"p/Um.schema": "contract teste\nunit B_Intf\nexpect records 0\n"},
             ["p/Um.schema:2: error: a part file of unit 'B_Intf', but its head file A.schema is of unit 'A_Intf'"]),
            ("a part file of another contract", head, {"p/Um.schema": "contract outro\nunit A_Intf\nexpect records 0\n"},
             ["p/Um.schema:1: error: a part file of contract 'outro', but its head file A.schema is of contract "
              "'teste'"]),
            ("a part file named twice", head + "part p/./Um.schema\n", {"p/Um.schema": part},
             ["A.schema:5: error: part file p/./Um.schema is named twice"]),
            ("the head file as its own part", head + "part A.schema\n", {"p/Um.schema": part},
             ["A.schema:5: error: part file A.schema is named twice"]),
            ("uses in a part file", head, {"p/Um.schema": part + "uses B_Intf\n"},
             ["p/Um.schema:4: error: 'uses' belongs in the unit's head file, not in a part file"]),
            ("a part file that names part files", head, {"p/Um.schema": part + "part q/Dois.schema\n"},
             ["p/Um.schema:4: error: a part file names no part files"]),
            ("a declaration in the head file", head + "record TA\n", {"p/Um.schema": part},
             ["A.schema:5: error: a head file that names part files declares nothing itself"]),
            ("a part file name that names no source", HEAD + "expect records 0\npart p/Um-Dois.schema\n",
             {"p/Um-Dois.schema": part},
             ["A.schema:4: error: part file name p/Um-Dois.schema is not a valid name (it names the generated "
              "source)"]),
            ("two part files of one file name", head + "part q/Um.schema\n", {"p/Um.schema": part, "q/Um.schema": part},
             ["A.schema:5: error: part files p/Um.schema and q/Um.schema would generate one source A_Intf_Um.cpp"]),
        ]
        for name, text, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.parse(text, files)[1], expected)
