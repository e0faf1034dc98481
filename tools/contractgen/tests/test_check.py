"""The check: the faults of a contract that only its units as a whole show,
each refused with its message, and what it accepts where a rule could be
read too widely."""

from tests.support import HEAD, SERVICE, SINK, SchemaFolder

B = "contract teste\nunit B_Intf\nexpect records 1\nrecord TB\n"
OTHER = "contract outro\nunit C_Intf\nexpect records 1\nrecord TB\n"
PARTS = HEAD + "expect records 2\npart p/Um.schema\npart p/Dois.schema\n"
PART = "contract teste\nunit A_Intf\nexpect records 1\nrecord %s\n"


class CheckTest(SchemaFolder):
    def test_refuses_faults_of_the_units_and_their_names(self):
        h = HEAD + "expect records 1\n"
        cases = [
            ("a unit of another contract", HEAD + "expect records 0\n", {"contract": "outro"},
             ["A.schema: error: unit of contract 'teste', expected 'outro'"]),
            ("units of several contracts", HEAD + "expect records 0\n", {"units": {"C.schema": OTHER}},
             ["C.schema: error: the units belong to several contracts: outro, teste"]),
            ("an imported unit of the contract itself", HEAD + "expect records 0\n", {"imports": {"B.schema": B}},
             ["B.schema: error: an imported unit belongs to the contract being generated"]),
            ("a unit given twice", HEAD + "expect records 0\n", {"units": {"B.schema": HEAD + "expect records 0\n"}},
             ["A.schema: error: unit A_Intf is given twice"]),
            ("an unknown used unit", HEAD + "uses B_Intf\nexpect records 0\n", {},
             ["A.schema:3: error: unknown unit 'B_Intf' in 'uses'"]),
            ("a unit that uses itself", HEAD + "uses A_Intf\nexpect records 0\n", {},
             ["A.schema:3: error: unit A_Intf uses itself"]),
            ("units that use each other", HEAD + "uses B_Intf\nexpect records 0\n",
             {"units": {"B.schema": "contract teste\nunit B_Intf\nuses A_Intf\nexpect records 0\n"}},
             ["B.schema: error: units use each other: B_Intf -> A_Intf -> B_Intf"]),
            ("two classes equal without regard to case", HEAD + "expect records 1 lists 1\nrecord TA\nlist ta of TA\n",
             {}, ["A.schema:5: error: list ta clashes with record TA (A.schema:4)"]),
            ("one class in two units of the contract", HEAD + "expect records 1\nrecord TB\n", {"units": {"B.schema": B}},
             ["A.schema:4: error: record TB clashes with record TB (B.schema:4)"]),
            ("one class in two files of a unit", PARTS, {"written": {"p/Um.schema": PART % "TA",
                                                                     "p/Dois.schema": PART % "TA"}},
             ["p/Dois.schema:4: error: record TA clashes with record TA (p/Um.schema:4)"]),
            ("a class named like its unit", HEAD + "expect lists 1\nlist a_intf of Integer\n", {},
             ["A.schema:4: error: list a_intf is named like its unit"]),
            ("an unresolved field type", h + "record TA\n  X list LA\n", {},
             ["A.schema:5: error: field TA.X: unresolved type name 'LA'"]),
            ("an unresolved ancestor", h + "record TA : TX\n", {},
             ["A.schema:4: error: ancestor of TA: unresolved type name 'TX'"]),
            ("an unresolved list element", HEAD + "expect lists 1\nlist LA of TX\n", {},
             ["A.schema:4: error: element of LA: unresolved type name 'TX'"]),
            ("an unresolved exception ancestor", HEAD + "expect exceptions 1\nexception EA : EX\n", {},
             ["A.schema:4: error: ancestor of EA: unresolved type name 'EX'"]),
            ("an unresolved parameter", HEAD + "expect eventsinks 1\n" + SINK + "\n  event AoX\n    param P record TX\n",
             {}, ["A.schema:6: error: parameter P of AoX: unresolved type name 'TX'"]),
            ("an unresolved operation value", HEAD + "expect services 1\n" + SERVICE + "\n  operation Op\n"
                                                                                         "    result list LX\n",
             {}, ["A.schema:6: error: value Result of S.Op: unresolved type name 'LX'"]),
            ("a type of another unit without its uses line", h + "record TA\n  X record TB\n", {"units": {"B.schema": B}},
             ["A.schema:5: error: field TA.X: unresolved type name 'TB'"]),
            ("a type name that two used units declare", HEAD + "uses B_Intf C_Intf\nexpect records 1\n"
                                                               "record TA\n  X record TB\n",
             {"units": {"B.schema": B}, "imports": {"C.schema": OTHER}},
             ["A.schema:6: error: field TA.X: type name 'TB' is declared by several used units (B_Intf, C_Intf); "
              "declare it in the unit itself or use only one of them"]),
            ("a record named as a list", HEAD + "expect records 1 lists 1\nrecord TA\n  X list TA\n", {},
             ["A.schema:5: error: field TA.X: 'TA' is a record, not a list"]),
            ("a list as an ancestor", HEAD + "expect records 1 lists 1\nlist LA of Integer\nrecord TA : LA\n", {},
             ["A.schema:5: error: ancestor of TA: 'LA' is a list, not a record"]),
            ("a list of lists", HEAD + "expect lists 2\nlist LA of Integer\nlist LB of LA\n", {},
             ["A.schema:5: error: element of LB: 'LA' is a list, not a record"]),
            ("an enumeration named as a record", HEAD + "expect records 1 enums 1\nenum TE X\nrecord TA\n  E record TE\n",
             {}, ["A.schema:6: error: field TA.E: 'TE' is a enum, not a record"]),
            ("a record as an exception ancestor", HEAD + "expect records 1 exceptions 1\nrecord TA\nexception EA : TA\n",
             {}, ["A.schema:5: error: ancestor of EA: 'TA' is a record, not a exception"]),
        ]
        for name, text, others, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(text, **others), expected)

    def test_refuses_faults_of_records_and_enumerations(self):
        h = HEAD + "expect records 2\nrecord TA\n  Codigo Integer\n"
        cases = [
            ("fields equal without regard to case", HEAD + "expect records 1\nrecord TA\n  Codigo Integer\n  CODIGO text\n",
             ["A.schema:6: error: field CODIGO of TA equals field Codigo (A.schema:5) without regard to case"]),
            ("an inherited field declared again unmarked", h + "record TB : TA\n  codigo Integer\n",
             ["A.schema:7: error: field codigo of TB equals field Codigo of ancestor TA without regard to case "
              "(mark it 'redeclared' if it is declared again)"]),
            ("a field of a farther ancestor declared again unmarked",
             HEAD + "expect records 3\nrecord TA\n  Codigo Integer\nrecord TB : TA\nrecord TC : TB\n  Codigo Integer\n",
             ["A.schema:8: error: field Codigo of TC equals field Codigo of ancestor TA without regard to case "
              "(mark it 'redeclared' if it is declared again)"]),
            ("a redeclared field that no ancestor declares", h + "record TB : TA\n  Nome text redeclared\n",
             ["A.schema:7: error: field Nome of TB is marked redeclared but no ancestor declares it"]),
            ("a redeclared field without an ancestor", HEAD + "expect records 1\nrecord TA\n  Nome text redeclared\n",
             ["A.schema:5: error: field Nome of TA is marked redeclared but no ancestor declares it"]),
            ("a redeclared field spelled otherwise", h + "record TB : TA\n  CODIGO Integer redeclared\n",
             ["A.schema:7: error: redeclared field CODIGO of TB is spelled Codigo in TA"]),
            ("a redeclared field of another type", h + "record TB : TA\n  Codigo text redeclared\n",
             ["A.schema:7: error: redeclared field Codigo of TB is text, but Integer in TA"]),
            ("a redeclared nested field of another class",
             HEAD + "expect records 3\nrecord TX\nrecord TA\n  X record TX\nrecord TB : TA\n  X record TB redeclared\n",
             ["A.schema:8: error: redeclared field X of TB is record TB, but record TX in TA"]),
            ("a record that derives from itself", HEAD + "expect records 2\nrecord TA : TB\nrecord TB : TA\n",
             ["A.schema:4: error: record TA derives from itself", "A.schema:5: error: record TB derives from itself"]),
            ("accessors that clash", HEAD + "expect records 1\nrecord TA\n  Nome text\n  SetNome text\n",
             ["A.schema:6: error: accessor SetNome of field SetNome clashes with field Nome (A.schema:5)"]),
            ("a nested field's getter and a field", HEAD + "expect records 1 lists 1\nlist LA of Integer\nrecord TA\n"
                                                          "  Itens list LA\n  GetItens Integer\n",
             ["A.schema:7: error: accessor GetItens of field GetItens clashes with field Itens (A.schema:6)"]),
            ("an accessor that clashes with an inherited one", h + "record TB : TA\n  SetCodigo Integer\n",
             ["A.schema:7: error: accessor SetCodigo of field SetCodigo clashes with field Codigo (A.schema:5)"]),
            ("an accessor that hides a member of the record base", HEAD + "expect records 1\nrecord TA\n  Assign text\n",
             ["A.schema:5: error: accessor Assign of field Assign would hide a member of the record base"]),
            ("a nested getter that hides a member of the record base",
             HEAD + "expect records 1 lists 1\nlist LA of Integer\nrecord TA\n  Class list LA\n",
             ["A.schema:6: error: accessor GetClass of field Class would hide a member of the record base"]),
            ("an accessor named like its record", HEAD + "expect records 1\nrecord TA\n  TA Integer\n",
             ["A.schema:5: error: accessor TA of field TA is named like its record"]),
            ("an enumeration of 257 values", HEAD + "expect enums 1\nenum TE %s\n" % " ".join(
                "V%d" % i for i in range(257)),
             ["A.schema:4: error: enumeration TE has more than 256 values"]),
            ("one value in two enumerations", HEAD + "expect enums 2\nenum TE A B\nenum TF C B\n",
             ["A.schema:5: error: enumeration value B of TF is also a value of TE"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(text), expected)

    def test_refuses_faults_of_services_and_event_sinks(self):
        s = HEAD + "expect services 1\n" + SERVICE + "\n"
        e = HEAD + "expect eventsinks 1\n" + SINK + "\n"
        cases = [
            ("two operations equal without regard to case", s + "  operation Ping\n  operation PING\n", {},
             ["A.schema:6: error: operation PING of S equals operation Ping (A.schema:5) without regard to case"]),
            ("an operation that hides a member of the caller", s + "  operation Call\n", {},
             ["A.schema:5: error: operation Call of S would hide a member of its caller"]),
            ("an operation named like the caller", s + "  operation TS_Proxy\n", {},
             ["A.schema:5: error: operation TS_Proxy of S would hide a member of its caller"]),
            ("an operation named like the interface", s + "  operation IS\n", {},
             ["A.schema:5: error: operation IS of S would hide a member of its caller"]),
            ("two values equal without regard to case", s + "  operation Op\n    in Codigo Integer\n    out codigo text\n",
             {}, ["A.schema:7: error: value codigo of S.Op equals value Codigo (A.schema:6) without regard to case"]),
            ("an out value named like the result", s + "  operation Op\n    result Integer\n    out RESULT text\n", {},
             ["A.schema:7: error: value RESULT of S.Op equals value Result (A.schema:6) without regard to case"]),
            ("a value named like a local of the method", s + "  operation Op\n    in roInputs Integer\n", {},
             ["A.schema:6: error: value roInputs of S.Op is named like a name the generated method uses"]),
            ("a value named Call", s + "  operation Op\n    in Call Integer\n", {},
             ["A.schema:6: error: value Call of S.Op is named like a name the generated method uses"]),
            ("a caller named like a record", HEAD + "expect records 1 services 1\nrecord TS_Proxy\n" + SERVICE + "\n", {},
             ["A.schema:5: error: class TS_Proxy of service S clashes with a class of the contract (A.schema:4)"]),
            ("an interface named like a record of another unit", s,
             {"units": {"B.schema": "contract teste\nunit B_Intf\nexpect records 1\nrecord iS\n"}},
             ["A.schema:4: error: class IS of service S clashes with a class of the contract (B.schema:4)"]),
            ("a sink's writer named like a list", HEAD + "expect lists 1 eventsinks 1\nlist TE_Writer of Integer\n" +
             SINK + "\n", {},
             ["A.schema:5: error: class TE_Writer of eventsink E clashes with a class of the contract (A.schema:4)"]),
            ("the callers of two services", s.replace("services 1", "services 2") +
             SERVICE.replace("S {4F434C13", "T {5F434C13") + "\n", {},
             ["A.schema:5: error: class TS_Proxy of service T clashes with a class of the contract (A.schema:4)"]),
            ("one identifier for two services, written in other capitals", s.replace("services 1", "services 2") +
             SERVICE.replace("S {4F434C13-B33A-4548-AA48-A09661BD59FC} caller TS_",
                             "T {4f434c13-b33a-4548-aa48-a09661bd59fc} caller TT_") + "\n", {},
             ["A.schema:5: error: identifier {4F434C13-B33A-4548-AA48-A09661BD59FC} of service T is also that of S "
              "(A.schema:4)"]),
            ("one identifier for a service and a sink",
             HEAD + "expect services 1 eventsinks 1\n" + SERVICE + "\n" + SINK.replace(
                 "21E4835C-3C58-4F4C-9B6A-37E94A470E59", "4F434C13-B33A-4548-AA48-A09661BD59FC") + "\n", {},
             ["A.schema:5: error: identifier {4F434C13-B33A-4548-AA48-A09661BD59FC} of eventsink E is also that of S "
              "(A.schema:4)"]),
            ("a sink's identifier in an imported contract", e,
             {"imports": {"C.schema": "contract outro\nunit C_Intf\nexpect eventsinks 1\n" + SINK.replace("E {", "F {")
                          + "\n"}},
             ["C.schema:4: error: identifier {21E4835C-3C58-4F4C-9B6A-37E94A470E59} of eventsink F is also that of E "
              "(A.schema:4)"]),
            ("one sink name in two contracts", e,
             {"imports": {"C.schema": "contract outro\nunit C_Intf\nexpect eventsinks 1\n"
                                      "eventsink e {13129CC6-A769-49B4-9B5C-711290F4C86B} library L\n"}},
             ["C.schema:4: error: event sink name e is given twice (A.schema:4)"]),
            ("one event twice", e + "  event AoX\n  event AOX\n", {},
             ["A.schema:6: error: event AOX of E is given twice"]),
        ]
        for name, text, others, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(text, **others), expected)

    def test_refuses_counts_that_differ(self):
        s = SERVICE + "\n  operation Op\n    in A Integer\n    out B text\n    out C text\n"
        cases = [
            ("records", "expect records 2\nrecord TA\n",
             ["A.schema: error: unit A_Intf declares 1 records, its 'expect' line says 2"]),
            ("lists and lists by element",
             "expect lists 4 recordlists 0 integerlists 2 textlists 0 variantlists 2\nrecord TA\nlist LR of TA\n"
             "list LI of Integer\nlist LT of String\nlist LV of Variant\n",
             ["A.schema: error: unit A_Intf declares 1 recordlists, its 'expect' line says 0",
              "A.schema: error: unit A_Intf declares 1 integerlists, its 'expect' line says 2",
              "A.schema: error: unit A_Intf declares 1 textlists, its 'expect' line says 0",
              "A.schema: error: unit A_Intf declares 1 variantlists, its 'expect' line says 2"]),
            ("derived records and redeclared fields",
             "expect records 3 derived 1 redeclared 2\nrecord TA\n  C Integer\nrecord TB : TA\n  C Integer redeclared\n"
             "record TC : TA\n",
             ["A.schema: error: unit A_Intf declares 2 derived, its 'expect' line says 1",
              "A.schema: error: unit A_Intf declares 1 redeclared, its 'expect' line says 2"]),
            ("enumerations and exceptions", "expect enums 0 exceptions 2\nenum TE X\nexception EA\n",
             ["A.schema: error: unit A_Intf declares 1 enums, its 'expect' line says 0",
              "A.schema: error: unit A_Intf declares 1 exceptions, its 'expect' line says 2"]),
            ("services, operations and out values", "expect services 2 operations 2 outvalues 1\n" + s,
             ["A.schema: error: unit A_Intf declares 1 services, its 'expect' line says 2",
              "A.schema: error: unit A_Intf declares 1 operations, its 'expect' line says 2",
              "A.schema: error: unit A_Intf declares 2 outvalues, its 'expect' line says 1"]),
            ("event sinks and events", "expect eventsinks 0 events 1\n" + SINK + "\n",
             ["A.schema: error: unit A_Intf declares 1 eventsinks, its 'expect' line says 0",
              "A.schema: error: unit A_Intf declares 0 events, its 'expect' line says 1"]),
            ("a record's stated fields", "expect records 1\nrecord TA fields 2\n  X Integer\n",
             ["A.schema:4: error: record TA declares 1 fields, its line says 2"]),
            ("a derived record's stated fields, which leave out the inherited ones",
             "expect records 2\nrecord TA\n  X Integer\nrecord TB : TA fields 2\n  Y Integer\n",
             ["A.schema:6: error: record TB declares 1 fields, its line says 2"]),
            ("an enumeration's stated values", "expect enums 1\nenum TE values 4 A B C\n",
             ["A.schema:4: error: enumeration TE has 3 values, its line says 4"]),
            ("a service's stated operations", "expect services 1\n" + SERVICE + " operations 2\n  operation Op\n",
             ["A.schema:4: error: service S declares 1 operations, its line says 2"]),
            ("a sink's stated events", "expect eventsinks 1\n" + SINK + " events 19\n  event AoX\n",
             ["A.schema:4: error: event sink E declares 1 events, its line says 19"]),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(HEAD + body), expected)

    def test_counts_a_unit_over_several_files_per_file_and_as_a_whole(self):
        one = PART % "TA"
        two = PART % "TB"
        cases = [
            ("a part file's own count", PARTS, one.replace("records 1", "records 2"), two,
             ["p/Um.schema: error: part file p/Um.schema of unit A_Intf declares 1 records, its 'expect' line says 2"]),
            ("the unit's count", PARTS.replace("records 2", "records 3"), one, two,
             ["A.schema: error: unit A_Intf declares 2 records, its 'expect' line says 3"]),
            ("a part file's own stated count", PARTS, one, two.replace("record TB", "record TB fields 1"),
             ["p/Dois.schema:4: error: record TB declares 0 fields, its line says 1"]),
        ]
        for name, head, first, second, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.refusal(head, written={"p/Um.schema": first, "p/Dois.schema": second}), expected)

    def test_accepts(self):
        cases = [
            ("a name of a later part file", PARTS,
             {"written": {"p/Um.schema": PART % "TA\n  B record TB", "p/Dois.schema": PART % "TB"}}),
            ("the unit's own name before a used unit's",
             HEAD + "uses C_Intf\nexpect records 2\nrecord TB\nrecord TA\n  X record TB\n", {"imports": {"C.schema": OTHER}}),
            ("one class name in two contracts", HEAD + "uses C_Intf\nexpect records 1\nrecord TA\n  X record TB\n",
             {"imports": {"C.schema": OTHER}}),
            ("a derived record of an ancestor of a used unit",
             HEAD + "uses B_Intf\nexpect records 1 derived 1\nrecord TA : TB\n", {"units": {"B.schema": B}}),
            ("a field named like a C++ keyword", HEAD + "expect records 1\nrecord TA\n  delete Integer\n", {}),
            ("one enumeration value in two contracts", HEAD + "expect enums 1\nenum TE A\n",
             {"imports": {"C.schema": "contract outro\nunit C_Intf\nexpect enums 1\nenum TF A\n"}}),
            ("a value that only starts like a local of the method",
             HEAD + "expect services 1\n" + SERVICE + "\n  operation Op\n    in ro Integer\n    in roteiro text\n", {}),
            ("a field named like an operation of a service",
             HEAD + "expect records 1 services 1\nrecord TA\n  Call Integer\n" + SERVICE + "\n", {}),
        ]
        for name, text, others in cases:
            with self.subTest(name):
                self.generated(text, **others)
