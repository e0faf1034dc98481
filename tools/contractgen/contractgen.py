#!/usr/bin/env python3
"""Generates the C++ of a contract from its schema files (see SCHEMA.md).

    contractgen.py --out DIR [--contract NAME] [--import OTHER.schema ...] UNIT.schema ...

The unit schemas are given in the contract's unit order, which is the order
in which RegisterContract() registers them (UnregisterContract() runs the
reverse). --import names schema files of other contracts whose types the
units use; they are read for resolution only. For each unit the generator
writes <Unit>.h and <Unit>.cpp into DIR, and Contract.h / Contract.cpp for
the whole contract. A schema that holds a transcription fault is refused:
the generator prints every fault as "file:line: error: ..." and exits 1
without writing anything.
"""

import argparse
import os
import re
import sys

SCALAR_TYPES = {
    # schema word: (field kind, declared type name, C++ type, default initialiser)
    "Integer": ("Integer", "Integer", "int32_t", " = 0"),
    "Int64": ("Int64", "Int64", "int64_t", " = 0"),
    "Double": ("Double", "Double", "double", " = 0"),
    "TDateTime": ("DateTime", "TDateTime", "::norvex::TDateTime", " = 0"),
    "text": ("Text", "String", "std::string", ""),
    "widetext": ("WideText", "WideString", "std::u16string", ""),
    "Boolean": ("Boolean", "Boolean", "bool", " = false"),
    "Variant": ("Variant", "Variant", "::norvex::Variant", ""),
}
# The type words the central records are written with, accepted as they are.
TYPE_ALIASES = {"DateTime": "TDateTime", "String": "text", "WideString": "widetext"}
ELEMENT_TYPES = {"Integer": "Integer", "text": "Text", "Variant": "Variant"}
ELEMENT_BASES = {
    "Integer": "::norvex::contracts::TROIntegerArray",
    "Text": "::norvex::contracts::TROTextArray",
    "Variant": "::norvex::contracts::TROVariantArray",
}
ELEMENT_NAMES = {"Integer": "Integer", "Text": "String", "Variant": "Variant"}
EXPECT_KEYS = ("records", "lists", "enums", "exceptions", "eventsinks", "events", "services", "operations",
               "outvalues", "derived", "redeclared", "recordlists", "integerlists", "textlists", "variantlists")
# The value kinds of service operations: (message value kind, type name). A
# record or list travels as an object of its class; binary data as a byte
# stream object, and only as something read back.
OPERATION_KINDS = {
    "Integer": ("Integer", "Integer"),
    "Double": ("Double", "Double"),
    "TDateTime": ("DateTime", "TDateTime"),
    "text": ("Text", "String"),
    "widetext": ("WideText", "WideString"),
    "Boolean": ("Boolean", "Boolean"),
    "binary": ("Binary", "TROBinaryMemoryStream"),
}
# The bases a service's caller may derive from.
CALLER_BASES = {
    "TROProxy": ("::norvex::contracts::TROProxy", "::norvex::contracts::IInterface"),
    "TDataAbstractService_Proxy": ("::norvex::contracts::TDataAbstractService_Proxy",
                                   "::norvex::contracts::IDataAbstractService"),
}
# Members of the callers' bases that an operation must not hide.
RESERVED_CALLER_MEMBERS = {
    "GetInterfaceName", "InterfaceName", "Message", "Channel", "Call", "Read", "CleanUp", "CallDataAbstract",
    "StaticClass", "Description",
}
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
GUID = re.compile(r"^\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}$")
CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t
while xor xor_eq
""".split())
# Members of the runtime's bases that a generated accessor must not hide.
RESERVED_MEMBERS = {
    "Assign", "ReadComplex", "WriteComplex", "FreeObjectProperties", "StaticClass", "GetClass", "ClassName",
    "InheritsFrom", "Create", "CheckAssignSource",
}


class SchemaError(Exception):
    pass


def cpp_identifier(name):
    """A contract name as a C++ identifier: a C++ keyword gets a trailing underscore."""
    return name + "_" if name in CPP_KEYWORDS else name


class Errors:
    def __init__(self):
        self.items = []

    def add(self, where, message):
        self.items.append("%s: error: %s" % (where, message))


class Type:
    """A field or parameter type: a scalar word, or enum/record/list with a name."""

    def __init__(self, word, name=None):
        self.word = word  # a SCALAR_TYPES key, or "enum", "record", "list"
        self.name = name
        self.target = None  # the resolved Enum / Record / List

    def same_as(self, other):
        return self.word == other.word and self.name == other.name

    def text(self):
        return self.word if self.name is None else "%s %s" % (self.word, self.name)


class Field:
    def __init__(self, where, name, type_, redeclared):
        self.where = where
        self.name = name
        self.type = type_
        self.redeclared = redeclared
        self.owner = None

    @property
    def nested(self):
        return self.type.word in ("record", "list")

    @property
    def cpp_name(self):
        return cpp_identifier(self.name)


class Decl:
    kind = ""

    def __init__(self, where, name, unit):
        self.where = where
        self.name = name
        self.unit = unit

    def qualified(self):
        return "::norvex::contracts::%s::%s" % (self.unit.contract, self.name)


class Enum(Decl):
    kind = "enum"

    def __init__(self, where, name, unit, values, stated_values=None):
        super().__init__(where, name, unit)
        self.values = values
        self.stated_values = stated_values  # the count its line states, if any


class Record(Decl):
    kind = "record"

    def __init__(self, where, name, unit, parent_name, stated_fields=None):
        super().__init__(where, name, unit)
        self.parent_name = parent_name
        self.parent = None
        self.fields = []
        self.stated_fields = stated_fields  # the count of own fields its line states, if any


class List(Decl):
    kind = "list"

    def __init__(self, where, name, unit, element_name):
        super().__init__(where, name, unit)
        self.element_name = element_name
        self.element_kind = None  # "Integer" | "Text" | "Variant" | "Record"
        self.element = None  # the Record of a list of records


class ExceptionDecl(Decl):
    kind = "exception"

    def __init__(self, where, name, unit, parent_name):
        super().__init__(where, name, unit)
        self.parent_name = parent_name
        self.parent = None


class Event:
    def __init__(self, where, name):
        self.where = where
        self.name = name
        self.params = []


class Param:
    def __init__(self, where, name, type_):
        self.where = where
        self.name = name
        self.type = type_

    @property
    def cpp_name(self):
        return cpp_identifier(self.name)


class EventSink(Decl):
    kind = "eventsink"

    def __init__(self, where, name, unit, guid, library, stated_events=None):
        super().__init__(where, name, unit)
        self.guid = guid
        self.library = library
        self.stated_events = stated_events
        self.events = []


class Value:
    """One value of an operation: an input ('in'), its result ('result', named
    "Result") or an out value ('out')."""

    def __init__(self, where, direction, name, type_):
        self.where = where
        self.direction = direction
        self.name = name
        self.type = type_

    @property
    def cpp_name(self):
        return cpp_identifier(self.name)


class Operation:
    def __init__(self, where, name):
        self.where = where
        self.name = name
        self.values = []  # in declaration order

    @property
    def inputs(self):
        return [v for v in self.values if v.direction == "in"]

    @property
    def result(self):
        return next((v for v in self.values if v.direction == "result"), None)

    @property
    def outs(self):
        return [v for v in self.values if v.direction == "out"]

    @property
    def reads(self):
        """What is read back: "Result" first, then the out values in order."""
        return ([self.result] if self.result is not None else []) + self.outs


class Service(Decl):
    kind = "service"

    def __init__(self, where, name, unit, guid, caller, base, library, stated_operations=None):
        super().__init__(where, name, unit)
        self.guid = guid
        self.caller = caller
        self.base = base
        self.library = library
        self.stated_operations = stated_operations
        self.operations = []

    @property
    def interface(self):
        return "I" + self.name


class SchemaFile:
    """One schema file: a unit's head file, or one of the part files its head
    file names."""

    def __init__(self, path, is_part):
        self.path = path
        self.is_part = is_part
        self.contract = None  # (where, name) of its 'contract' line
        self.unit_name = None  # (where, name) of its 'unit' line
        self.expect = None
        self.part_lines = []  # head files: (where, path relative to the head's folder)
        self.decls = []
        self.stem = os.path.splitext(os.path.basename(path))[0]

    def of(self, cls):
        return [d for d in self.decls if isinstance(d, cls)]


class Unit:
    def __init__(self, path):
        self.path = path
        self.contract = None
        self.name = None
        self.uses = []
        self.used_units = []
        self.expect = None
        self.files = []  # the head file, then its part files in the head's order
        self.decls = []  # every declaration of the unit, file after file

    @property
    def head(self):
        return self.files[0]

    @property
    def parts(self):
        return self.files[1:]

    def of(self, cls):
        return [d for d in self.decls if isinstance(d, cls)]


# ------------------------------------------------------------------ parsing


def parse_type(words, where, errors, operation_value=False):
    if not words:
        errors.add(where, "a type is missing")
        return None
    word = TYPE_ALIASES.get(words[0], words[0])
    if word == "binary":
        if not operation_value:
            errors.add(where, "'binary' is a value kind of service operations only")
            return None
        if len(words) != 1:
            errors.add(where, "unexpected words after type binary: %s" % " ".join(words[1:]))
        return Type(word)
    if word in SCALAR_TYPES:
        if len(words) != 1:
            errors.add(where, "unexpected words after type %s: %s" % (word, " ".join(words[1:])))
        return Type(word)
    if word in ("enum", "record", "list"):
        if len(words) != 2 or not IDENTIFIER.match(words[1]):
            errors.add(where, "'%s' takes exactly one type name" % word)
            return None
        return Type(word, words[1])
    errors.add(where, "unknown type '%s' (a nested or enumerated type is written 'record X', 'list X' or 'enum X')"
               % " ".join(words))
    return None


def check_identifier(name, what, where, errors):
    if not IDENTIFIER.match(name):
        errors.add(where, "%s '%s' is not a valid name" % (what, name))
        return False
    return True


def parse_unit(path, errors):
    """A unit from its head file and the part files the head file names."""
    unit = Unit(path)
    head = parse_file(path, unit, False, errors)
    unit.files.append(head)
    unit.contract = head.contract[1] if head.contract else None
    unit.name = head.unit_name[1] if head.unit_name else None
    unit.expect = head.expect
    if head.part_lines and head.decls:
        errors.add(head.decls[0].where, "a head file that names part files declares nothing itself")
    folder = os.path.dirname(path)
    named = {}
    for where, relative in head.part_lines:
        part_path = os.path.normpath(os.path.join(folder, relative))
        if part_path in named or part_path == os.path.normpath(path):
            errors.add(where, "part file %s is named twice" % relative)
            continue
        named[part_path] = where
        part = parse_file(part_path, unit, True, errors)
        for line, what, expected in ((part.contract, "contract", unit.contract), (part.unit_name, "unit", unit.name)):
            if line is not None and expected is not None and line[1] != expected:
                errors.add(line[0], "a part file of %s '%s', but its head file %s is of %s '%s'" %
                           (what, line[1], os.path.basename(path), what, expected))
        if not IDENTIFIER.match(part.stem):
            errors.add(where, "part file name %s is not a valid name (it names the generated source)" % relative)
        for other in unit.parts:
            if other.stem == part.stem:
                errors.add(where, "part files %s and %s would generate one source %s_%s.cpp" %
                           (other.path, part_path, unit.name, part.stem))
        unit.files.append(part)
    for f in unit.files:
        unit.decls.extend(f.decls)
    return unit


def parse_file(path, unit, is_part, errors):
    """One schema file; its declarations belong to `unit`."""
    file = SchemaFile(path, is_part)
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        errors.add(path, "cannot read the schema: %s" % e.strerror)
        return file
    block = None  # the Record, EventSink or Service whose indented lines follow
    event = None  # the event or operation of the block whose lines follow
    for number, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number)
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        indented = line[0] in " \t"
        words = line.replace(":", " : ").split()
        if indented:
            if isinstance(block, Record):
                parse_field(block, words, where, errors)
            elif isinstance(block, EventSink):
                event = parse_sink_line(block, event, words, where, errors)
            elif isinstance(block, Service):
                event = parse_service_line(block, event, words, where, errors)
            else:
                errors.add(where, "an indented line outside a record, event sink or service")
            continue
        block, event = None, None
        keyword, args = words[0], words[1:]
        if keyword in ("contract", "unit"):
            attribute = "contract" if keyword == "contract" else "unit_name"
            if len(args) != 1 or not check_identifier(args[0], keyword, where, errors):
                errors.add(where, "'%s' takes one name" % keyword)
            elif getattr(file, attribute) is not None:
                errors.add(where, "a second '%s' line" % keyword)
            else:
                setattr(file, attribute, (where, args[0]))
        elif keyword == "uses":
            if is_part:
                errors.add(where, "'uses' belongs in the unit's head file, not in a part file")
                continue
            if not args:
                errors.add(where, "'uses' names no unit")
            unit.uses.extend((where, a) for a in args)
        elif keyword == "part":
            if is_part:
                errors.add(where, "a part file names no part files")
            elif len(args) != 1 or not args[0].endswith(".schema"):
                errors.add(where, "expected 'part <folder>/<Name>.schema'")
            elif os.path.isabs(args[0]) or ".." in args[0].replace("\\", "/").split("/"):
                errors.add(where, "part file %s lies outside the head file's folder" % args[0])
            else:
                file.part_lines.append((where, args[0]))
        elif keyword == "expect":
            parse_expect(file, args, where, errors)
        elif keyword == "enum":
            stated = None
            if len(args) >= 3 and args[1] == "values" and args[2].isdigit():
                stated = int(args[2])
                args = args[:1] + args[3:]
            if len(args) < 2:
                errors.add(where, "an enumeration needs a name and at least one value")
                continue
            if all(check_identifier(a, "enumeration", where, errors) for a in args):
                file.decls.append(Enum(where, args[0], unit, args[1:], stated))
        elif keyword == "record":
            stated = None
            if len(args) >= 3 and args[-2] == "fields" and args[-1].isdigit():
                stated = int(args[-1])
                args = args[:-2]
            if len(args) == 1 or (len(args) == 3 and args[1] == ":"):
                parent = args[2] if len(args) == 3 else None
                if check_identifier(args[0], "record", where, errors):
                    block = Record(where, args[0], unit, parent, stated)
                    file.decls.append(block)
            else:
                errors.add(where, "expected 'record Name [: Ancestor] [fields Count]'")
        elif keyword == "list":
            if len(args) == 3 and args[1] == "of":
                element = TYPE_ALIASES.get(args[2], args[2])
                if check_identifier(args[0], "list", where, errors):
                    file.decls.append(List(where, args[0], unit, element))
            elif len(args) == 4 and args[1] == "of" and args[2] == "record":
                if check_identifier(args[0], "list", where, errors):
                    file.decls.append(List(where, args[0], unit, args[3]))
            else:
                errors.add(where, "expected 'list Name of ElementType'")
        elif keyword == "eventsink":
            stated = None
            if len(args) == 6 and args[4] == "events" and args[5].isdigit():
                stated = int(args[5])
                args = args[:4]
            if len(args) == 4 and args[2] == "library" and GUID.match(args[1]):
                if check_identifier(args[0], "event sink", where, errors) and \
                        check_identifier(args[3], "library", where, errors):
                    block = EventSink(where, args[0], unit, args[1].upper(), args[3], stated)
                    file.decls.append(block)
            else:
                errors.add(where, "expected 'eventsink Name {GUID} library Library [events Count]'")
        elif keyword == "service":
            block = parse_service(file, unit, args, where, errors)
        elif keyword == "exception":
            if len(args) == 1 or (len(args) == 3 and args[1] == ":"):
                parent = args[2] if len(args) == 3 else "EROException"
                if check_identifier(args[0], "exception", where, errors):
                    file.decls.append(ExceptionDecl(where, args[0], unit, parent))
            else:
                errors.add(where, "expected 'exception Name' or 'exception Name : Ancestor'")
        else:
            errors.add(where, "unknown declaration '%s'" % keyword)
    if file.contract is None:
        errors.add(path, "no 'contract' line")
    if file.unit_name is None:
        errors.add(path, "no 'unit' line")
    if file.expect is None:
        errors.add(path, "no 'expect' line")
    for decl in file.decls:
        decl.file = file
    return file


def parse_expect(file, args, where, errors):
    if file.expect is not None:
        errors.add(where, "a second 'expect' line")
        return
    if not args or len(args) % 2:
        errors.add(where, "'expect' takes pairs of a kind and a count")
        return
    expect = {}
    for key, count in zip(args[0::2], args[1::2]):
        if key not in EXPECT_KEYS:
            errors.add(where, "unknown count '%s' (known: %s)" % (key, ", ".join(EXPECT_KEYS)))
        elif not count.isdigit():
            errors.add(where, "count of %s is not a number: '%s'" % (key, count))
        elif key in expect:
            errors.add(where, "count of %s given twice" % key)
        else:
            expect[key] = int(count)
    file.expect = expect


def parse_field(record, words, where, errors):
    redeclared = words[-1] == "redeclared"
    if redeclared:
        words = words[:-1]
    if len(words) < 2:
        errors.add(where, "expected 'FieldName type'")
        return
    if not check_identifier(words[0], "field", where, errors):
        return
    type_ = parse_type(words[1:], where, errors)
    if type_ is not None:
        field = Field(where, words[0], type_, redeclared)
        field.owner = record
        record.fields.append(field)


def parse_member(words, kind, make, members, where, errors):
    """'<kind> Name': a new member appended to `members`, or None after an error."""
    if len(words) != 2 or not check_identifier(words[1], kind, where, errors):
        errors.add(where, "expected '%s Name'" % kind)
        return None
    member = make(where, words[1])
    members.append(member)
    return member


def parse_sink_line(sink, event, words, where, errors):
    if words[0] == "event":
        return parse_member(words, "event", Event, sink.events, where, errors) or event
    if words[0] == "param":
        if event is None:
            errors.add(where, "a parameter before any event")
        elif len(words) < 3 or not check_identifier(words[1], "parameter", where, errors):
            errors.add(where, "expected 'param Name type'")
        elif event.params:
            errors.add(where, "event %s has a parameter already (an event carries none or one)" % event.name)
        else:
            type_ = parse_type(words[2:], where, errors)
            if type_ is not None:
                event.params.append(Param(where, words[1], type_))
        return event
    errors.add(where, "expected 'event' or 'param' inside an event sink")
    return event


def parse_service(file, unit, args, where, errors):
    """service Name {GUID} caller Class base Base library Library [operations Count]"""
    stated = None
    if len(args) == 10 and args[8] == "operations" and args[9].isdigit():
        stated = int(args[9])
        args = args[:8]
    if len(args) != 8 or args[2] != "caller" or args[4] != "base" or args[6] != "library" or not GUID.match(args[1]):
        errors.add(where, "expected 'service Name {GUID} caller Class base Base library Library [operations Count]'")
        return None
    name, guid, caller, base, library = args[0], args[1], args[3], args[5], args[7]
    if not all(check_identifier(n, what, where, errors) for n, what in
               ((name, "service"), (caller, "caller class"), (library, "library"))):
        return None
    if base not in CALLER_BASES:
        errors.add(where, "caller base '%s' is none of %s" % (base, ", ".join(sorted(CALLER_BASES))))
        return None
    service = Service(where, name, unit, guid.upper(), caller, base, library, stated)
    file.decls.append(service)
    return service


def parse_service_line(service, operation, words, where, errors):
    if words[0] == "operation":
        return parse_member(words, "operation", Operation, service.operations, where, errors) or operation
    if words[0] in ("in", "out", "result"):
        if operation is None:
            errors.add(where, "a value before any operation")
            return operation
        if words[0] == "result":
            if operation.result is not None:
                errors.add(where, "operation %s has a result already" % operation.name)
                return operation
            name, type_words = "Result", words[1:]
        elif len(words) < 3 or not check_identifier(words[1], "value", where, errors):
            errors.add(where, "expected '%s Name type'" % words[0])
            return operation
        else:
            name, type_words = words[1], words[2:]
        type_ = parse_type(type_words, where, errors, operation_value=True)
        if type_ is None:
            return operation
        if type_.word not in OPERATION_KINDS and type_.word not in ("record", "list"):
            errors.add(where, "%s is not a value kind of an operation" % type_.text())
        elif words[0] == "in" and type_.word in ("binary", "widetext"):
            errors.add(where, "input %s of %s is %s, which an operation only reads back" %
                       (name, operation.name, "binary" if type_.word == "binary" else "WideString"))
        else:
            operation.values.append(Value(where, words[0], name, type_))
        return operation
    errors.add(where, "expected 'operation', 'in', 'out' or 'result' inside a service")
    return operation


# ------------------------------------------------------------------ checking


def resolve(units, imported, errors):
    by_name = {}
    for unit in units + imported:
        if unit.name is None:
            continue
        if unit.name in by_name:
            errors.add(unit.path, "unit %s is given twice" % unit.name)
        by_name[unit.name] = unit

    for unit in units:
        for where, used in unit.uses:
            if used not in by_name:
                errors.add(where, "unknown unit '%s' in 'uses'" % used)
            elif used == unit.name:
                errors.add(where, "unit %s uses itself" % used)
            else:
                unit.used_units.append(by_name[used])
    check_uses_cycles(units, errors)

    # Class names: unique within a contract (without regard to case, as the
    # class registry looks them up); the same name in two contracts is fine.
    seen = {}
    for unit in units + imported:
        for decl in unit.decls:
            key = (unit.contract, decl.name.upper())
            if key in seen:
                other = seen[key]
                errors.add(decl.where, "%s %s clashes with %s %s (%s)" %
                           (decl.kind, decl.name, other.kind, other.name, other.where))
            else:
                seen[key] = decl
    for unit in units:
        for decl in unit.decls:
            if unit.name is not None and decl.name.upper() == unit.name.upper():
                errors.add(decl.where, "%s %s is named like its unit" % (decl.kind, decl.name))

    for unit in units:
        # The unit's own names come first; a name that is not the unit's own
        # must be declared by exactly one of the units it uses.
        own = {decl.name: decl for decl in unit.decls}
        others = {}
        for u in unit.used_units:
            for decl in u.decls:
                others.setdefault(decl.name, []).append(decl)

        def lookup(name, kind, where, what):
            decl = own.get(name)
            if decl is None:
                candidates = others.get(name, [])
                if len(candidates) > 1:
                    errors.add(where, "%s: type name '%s' is declared by several used units (%s); declare it in the "
                               "unit itself or use only one of them" %
                               (what, name, ", ".join(c.unit.name for c in candidates)))
                    return None
                decl = candidates[0] if candidates else None
            if decl is None:
                errors.add(where, "%s: unresolved type name '%s'" % (what, name))
                return None
            if decl.kind != kind:
                errors.add(where, "%s: '%s' is a %s, not a %s" % (what, name, decl.kind, kind))
                return None
            return decl

        for decl in unit.decls:
            if isinstance(decl, Record):
                if decl.parent_name is not None:
                    decl.parent = lookup(decl.parent_name, "record", decl.where, "ancestor of " + decl.name)
                for field in decl.fields:
                    if field.type.name is not None:
                        field.type.target = lookup(field.type.name, field.type.word, field.where,
                                                   "field %s.%s" % (decl.name, field.name))
            elif isinstance(decl, List):
                if decl.element_name in ELEMENT_TYPES:
                    decl.element_kind = ELEMENT_TYPES[decl.element_name]
                else:
                    decl.element = lookup(decl.element_name, "record", decl.where, "element of " + decl.name)
                    decl.element_kind = "Record"
            elif isinstance(decl, EventSink):
                for event in decl.events:
                    for param in event.params:
                        if param.type.name is not None:
                            param.type.target = lookup(param.type.name, param.type.word, param.where,
                                                       "parameter %s of %s" % (param.name, event.name))
            elif isinstance(decl, Service):
                for operation in decl.operations:
                    for value in operation.values:
                        if value.type.name is not None:
                            value.type.target = lookup(value.type.name, value.type.word, value.where,
                                                       "value %s of %s.%s" % (value.name, decl.name, operation.name))
            elif isinstance(decl, ExceptionDecl):
                if decl.parent_name != "EROException":
                    decl.parent = lookup(decl.parent_name, "exception", decl.where, "ancestor of " + decl.name)


def check_uses_cycles(units, errors):
    state = {}

    def visit(unit, path):
        if state.get(unit.name) == "done":
            return
        if state.get(unit.name) == "open":
            errors.add(unit.path, "units use each other: %s" % " -> ".join(path + [unit.name]))
            return
        state[unit.name] = "open"
        for used in unit.used_units:
            visit(used, path + [unit.name])
        state[unit.name] = "done"

    for unit in units:
        visit(unit, [])


def ancestors(record):
    chain, seen = [], set()
    parent = record.parent
    while parent is not None and id(parent) not in seen:
        seen.add(id(parent))
        chain.append(parent)
        parent = parent.parent
    return chain


def accessor_names(field):
    name = field.cpp_name
    if field.nested:
        return ["Get" + name, "Set" + name]
    return [name, "Set" + name]


def check_records(units, errors):
    for unit in units:
        for record in unit.of(Record):
            if any(a is record for a in ancestors(record)):
                errors.add(record.where, "record %s derives from itself" % record.name)
                continue
            # Field names of the ancestors, nearest declaration last.
            inherited = {}
            for ancestor in reversed(ancestors(record)):
                for field in ancestor.fields:
                    inherited[field.name.upper()] = field
            own = {}
            for field in record.fields:
                key = field.name.upper()
                if key in own:
                    errors.add(field.where, "field %s of %s equals field %s (%s) without regard to case" %
                               (field.name, record.name, own[key].name, own[key].where))
                    continue
                own[key] = field
                ancestor_field = inherited.get(key)
                if field.redeclared:
                    if ancestor_field is None:
                        errors.add(field.where, "field %s of %s is marked redeclared but no ancestor declares it" %
                                   (field.name, record.name))
                    elif ancestor_field.name != field.name:
                        errors.add(field.where, "redeclared field %s of %s is spelled %s in %s" %
                                   (field.name, record.name, ancestor_field.name, ancestor_field.owner.name))
                    elif not ancestor_field.type.same_as(field.type):
                        errors.add(field.where, "redeclared field %s of %s is %s, but %s in %s" %
                                   (field.name, record.name, field.type.text(), ancestor_field.type.text(),
                                    ancestor_field.owner.name))
                elif ancestor_field is not None:
                    errors.add(field.where, "field %s of %s equals field %s of ancestor %s without regard to case "
                               "(mark it 'redeclared' if it is declared again)" %
                               (field.name, record.name, ancestor_field.name, ancestor_field.owner.name))
            check_accessors(record, errors)


def check_accessors(record, errors):
    """The generated accessors of a record (own and inherited) must not clash."""
    names = {}
    for level in list(reversed(ancestors(record))) + [record]:
        for field in level.fields:
            for name in accessor_names(field):
                previous = names.get(name)
                if previous is not None and previous.name != field.name:
                    if level is record or previous.owner is record:
                        errors.add(field.where, "accessor %s of field %s clashes with field %s (%s)" %
                                   (name, field.name, previous.name, previous.where))
                names[name] = field
    for field in record.fields:
        for name in accessor_names(field):
            if name in RESERVED_MEMBERS:
                errors.add(field.where, "accessor %s of field %s would hide a member of the record base" %
                           (name, field.name))
            if name == record.name:
                errors.add(field.where, "accessor %s of field %s is named like its record" % (name, field.name))


def check_enums(units, errors):
    seen = {}
    for unit in units:
        for enum in unit.of(Enum):
            if len(enum.values) > 256:
                errors.add(enum.where, "enumeration %s has more than 256 values" % enum.name)
            for value in enum.values:
                if value in seen:
                    errors.add(enum.where, "enumeration value %s of %s is also a value of %s" %
                               (value, enum.name, seen[value].name))
                seen[value] = enum


def check_sinks(units, errors):
    for unit in units:
        for sink in unit.of(EventSink):
            names = set()
            for event in sink.events:
                if event.name.upper() in names:
                    errors.add(event.where, "event %s of %s is given twice" % (event.name, sink.name))
                names.add(event.name.upper())


def is_caller_local(name):
    """The generated operation methods name their locals "ro" and a capital."""
    return len(name) > 2 and name.startswith("ro") and name[2].isupper()


def check_services(units, imported, errors):
    for unit in units:
        for service in unit.of(Service):
            operations = {}
            for operation in service.operations:
                key = operation.name.upper()
                if key in operations:
                    errors.add(operation.where, "operation %s of %s equals operation %s (%s) without regard to case" %
                               (operation.name, service.name, operations[key].name, operations[key].where))
                operations.setdefault(key, operation)
                if operation.name in RESERVED_CALLER_MEMBERS or operation.name in (service.caller, service.interface):
                    errors.add(operation.where, "operation %s of %s would hide a member of its caller" %
                               (operation.name, service.name))
                values = {}
                for value in operation.values:
                    key = value.name.upper()
                    if key in values:
                        errors.add(value.where, "value %s of %s.%s equals value %s (%s) without regard to case" %
                                   (value.name, service.name, operation.name, values[key].name, values[key].where))
                    values.setdefault(key, value)
                    if is_caller_local(value.cpp_name) or value.cpp_name == "Call":
                        errors.add(value.where, "value %s of %s.%s is named like a name the generated method uses" %
                                   (value.name, service.name, operation.name))
    # The classes a service or sink adds, against each other and the
    # contract's declarations (names compared without regard to case).
    for unit in units:
        names = {decl.name.upper(): decl.where for u in units if u.contract == unit.contract for decl in u.decls}
        for decl in unit.decls:
            if isinstance(decl, Service):
                generated = [decl.caller, decl.interface]
            elif isinstance(decl, EventSink):
                generated = ["I" + decl.name, "T%s_Writer" % decl.name, "T%s_Invoker" % decl.name]
            else:
                continue
            for name in generated:
                if name.upper() in names:
                    errors.add(decl.where, "class %s of %s %s clashes with a class of the contract (%s)" %
                               (name, decl.kind, decl.name, names[name.upper()]))
                else:
                    names[name.upper()] = decl.where
    # The registries' keys: every identifier once, every sink name once.
    identifiers, sink_names = {}, {}
    for unit in units + imported:
        for decl in unit.decls:
            if isinstance(decl, (Service, EventSink)):
                if decl.guid in identifiers:
                    errors.add(decl.where, "identifier %s of %s %s is also that of %s (%s)" %
                               (decl.guid, decl.kind, decl.name, identifiers[decl.guid].name,
                                identifiers[decl.guid].where))
                identifiers.setdefault(decl.guid, decl)
            if isinstance(decl, EventSink):
                key = decl.name.upper()
                if key in sink_names:
                    errors.add(decl.where, "event sink name %s is given twice (%s)" % (decl.name, sink_names[key]))
                sink_names.setdefault(key, decl.where)


def counts_of(decls):
    records, lists = [d for d in decls if isinstance(d, Record)], [d for d in decls if isinstance(d, List)]
    return {
        "records": len(records),
        "lists": len(lists),
        "enums": sum(isinstance(d, Enum) for d in decls),
        "exceptions": sum(isinstance(d, ExceptionDecl) for d in decls),
        "eventsinks": sum(isinstance(d, EventSink) for d in decls),
        "events": sum(len(d.events) for d in decls if isinstance(d, EventSink)),
        "services": sum(isinstance(d, Service) for d in decls),
        "operations": sum(len(d.operations) for d in decls if isinstance(d, Service)),
        "outvalues": sum(len(o.outs) for d in decls if isinstance(d, Service) for o in d.operations),
        "derived": sum(r.parent_name is not None for r in records),
        "redeclared": sum(f.redeclared for r in records for f in r.fields),
        "recordlists": sum(lst.element_kind == "Record" for lst in lists),
        "integerlists": sum(lst.element_kind == "Integer" for lst in lists),
        "textlists": sum(lst.element_kind == "Text" for lst in lists),
        "variantlists": sum(lst.element_kind == "Variant" for lst in lists),
    }


# The counts a declaration's own line may state: (class, members, stated
# count, message).
STATED_COUNTS = (
    (Record, "fields", "stated_fields", "record %s declares %d fields"),
    (Enum, "values", "stated_values", "enumeration %s has %d values"),
    (Service, "operations", "stated_operations", "service %s declares %d operations"),
    (EventSink, "events", "stated_events", "event sink %s declares %d events"),
)


def check_counts(units, errors):
    for unit in units:
        for file in unit.files:
            if file.expect is None:
                continue
            # A head file counts its whole unit, a part file its own declarations.
            if file.is_part:
                counts, label = counts_of(file.decls), "part file %s of unit %s" % (file.path, unit.name)
            else:
                counts, label = counts_of(unit.decls), "unit %s" % unit.name
            for key, expected in file.expect.items():
                if counts[key] != expected:
                    errors.add(file.path, "%s declares %d %s, its 'expect' line says %d" %
                               (label, counts[key], key, expected))
        for cls, members, stated, text in STATED_COUNTS:
            for decl in unit.of(cls):
                count = getattr(decl, stated)
                if count is not None and len(getattr(decl, members)) != count:
                    errors.add(decl.where, "%s, its line says %d" % (text % (decl.name, len(getattr(decl, members))),
                                                                     count))


# ------------------------------------------------------------------ C++ output

RT = "::norvex::contracts"


def cpp_value_type(type_):
    if type_.word in SCALAR_TYPES:
        return SCALAR_TYPES[type_.word][2]
    return type_.target.qualified()


def kind_of(type_):
    if type_.word in SCALAR_TYPES:
        return SCALAR_TYPES[type_.word][0]
    return {"enum": "Enumeration", "record": "Record", "list": "List"}[type_.word]


def type_name_of(type_):
    if type_.word in SCALAR_TYPES:
        return SCALAR_TYPES[type_.word][1]
    return type_.name


def enum_info_expr(type_):
    if type_.word == "Boolean":
        return "&%s::BooleanTypeInfo()" % RT
    if type_.word == "enum":
        return "&%s::%s::TypeInfoOf(%s{})" % (RT, type_.target.unit.contract, type_.target.qualified())
    return "nullptr"


def ordered_records(unit):
    """Records with every same-unit ancestor first (declaration order otherwise)."""
    done, out = set(), []

    def emit(record):
        if id(record) in done:
            return
        done.add(id(record))
        if record.parent is not None and record.parent.unit is unit:
            emit(record.parent)
        out.append(record)

    for record in unit.of(Record):
        emit(record)
    return out


def header_for(unit):
    c = unit.contract
    out = []
    w = out.append
    w("#pragma once")
    w("")
    w("// Generated by tools/contractgen from %s%s: do not edit." %
      (os.path.basename(unit.path), " and its part files" if unit.parts else ""))
    w("#include <cstdint>")
    w("#include <memory>")
    w("#include <string>")
    w("")
    w('#include "contracts/runtime/Runtime.h"')
    for used in unit.used_units:
        w('#include "contracts/%s/%s.h"' % (used.contract, used.name))
    w("")
    w("namespace norvex::contracts::%s {" % c)
    w("")
    classes = unit.of(Record) + unit.of(List)
    for decl in classes:
        w("class %s;" % decl.name)
    if classes:
        w("")
    for enum in unit.of(Enum):
        w("enum %s : uint8_t {" % enum.name)
        for i, value in enumerate(enum.values):
            w("  %s = %d," % (value, i))
        w("};")
        w("const %s::EnumInfo& TypeInfoOf(%s);" % (RT, enum.name))
        w("")
    for record in ordered_records(unit):
        header_record(record, w)
    for lst in unit.of(List):
        if lst.element_kind == "Record":
            base = "%s::TRORecordArray<%s>" % (RT, lst.element.qualified())
        else:
            base = ELEMENT_BASES[lst.element_kind]
        w("class %s : public %s {" % (lst.name, base))
        w(" public:")
        class_identity(lst.name, w)
        w("};")
        w("")
    for exc in unit.of(ExceptionDecl):
        parent = "::norvex::EROException" if exc.parent is None else exc.parent.qualified()
        w("class %s : public %s {" % (exc.name, parent))
        w(" public:")
        w("  using %s::%s;" % (parent, parent.rsplit("::", 1)[1]))
        w('  const char* ClassName() const noexcept override { return "%s"; }' % exc.name)
        w("  static const %s::TROExceptionClass& StaticClass();" % RT)
        w("};")
        w("")
    for service in unit.of(Service):
        header_service(service, w)
    for sink in unit.of(EventSink):
        header_sink(sink, w)
    w("namespace %s {" % unit.name)
    w("// Registers the unit's classes (records, lists%s) once; each further call" %
      (", exceptions, service callers, event sinks"
       if unit.of(ExceptionDecl) or unit.of(Service) or unit.of(EventSink) else ""))
    w("// only counts, and Unregister removes them when the count is back at 0.")
    w("void Register();")
    w("void Unregister();")
    w("}  // namespace %s" % unit.name)
    w("")
    w("}  // namespace norvex::contracts::%s" % c)
    return "\n".join(out) + "\n"


def class_identity(name, w):
    w("  static const %s::ClassInfo& StaticClass();" % RT)
    w("  const %s::ClassInfo& GetClass() const override { return StaticClass(); }" % RT)
    # Defined in the source: made inline, the creation of every class of the
    # header would be compiled in every source that includes it.
    w("  static std::unique_ptr<%s> Create();" % name)


def header_record(record, w):
    base = record.parent.qualified() if record.parent is not None else "%s::TROComplexType" % RT
    w("class %s : public %s {" % (record.name, base))
    w(" public:")
    class_identity(record.name, w)
    if record.fields:
        w("")
    for f in record.fields:
        n = f.cpp_name
        if f.nested:
            t = f.type.target.qualified()
            w("  %s* Get%s();" % (t, n))
            w("  const %s* Get%s() const;" % (t, n))
            w("  // Stores the object and hands back the one held before (the caller's).")
            w("  std::unique_ptr<%s> Set%s(std::unique_ptr<%s>&& value);" % (t, n, t))
        elif f.type.word == "enum":
            t = f.type.target.qualified()
            w("  %s %s() const { return static_cast<%s>(fld_%s); }" % (t, n, t, f.name))
            w("  void Set%s(%s value) { fld_%s = static_cast<uint8_t>(value); }" % (n, t, f.name))
        elif f.type.word in ("text", "widetext", "Variant"):
            t = cpp_value_type(f.type)
            w("  const %s& %s() const { return fld_%s; }" % (t, n, f.name))
            w("  void Set%s(%s value) { fld_%s = std::move(value); }" % (n, t, f.name))
        else:
            t = cpp_value_type(f.type)
            w("  %s %s() const { return fld_%s; }" % (t, n, f.name))
            w("  void Set%s(%s value) { fld_%s = value; }" % (n, t, f.name))
    if record.fields:
        w("")
        w(" private:")
    for f in record.fields:
        if f.nested:
            w("  mutable %s::NestedSlot fld_%s;" % (RT, f.name))
        elif f.type.word == "enum":
            w("  uint8_t fld_%s = 0;" % f.name)
        else:
            _, _, t, init = SCALAR_TYPES[f.type.word]
            w("  %s fld_%s%s;" % (t, f.name, init))
    w("};")
    w("")


def operation_input_type(type_):
    """How a method takes an input: plain values by value, texts by const
    reference, records and lists as borrowed pointers (which may be none)."""
    if type_.word in ("record", "list"):
        return "const %s*" % type_.target.qualified()
    if type_.word == "text":
        return "const std::string&"
    return SCALAR_TYPES[type_.word][2]


def operation_read_type(type_):
    """How a method hands back what it read: objects as owners."""
    if type_.word in ("record", "list"):
        return "std::unique_ptr<%s>" % type_.target.qualified()
    if type_.word == "binary":
        return "std::unique_ptr<%s::TROBinaryMemoryStream>" % RT
    return SCALAR_TYPES[type_.word][2]


def operation_holder_type(type_):
    """What the call reads into: records and lists as owners of the base."""
    if type_.word in ("record", "list"):
        return "std::unique_ptr<%s::TROComplexType>" % RT
    return operation_read_type(type_)


def operation_signature(operation, qualifier=""):
    result = operation_read_type(operation.result.type) if operation.result is not None else "void"
    params = []
    for v in operation.values:
        if v.direction == "in":
            params.append("%s %s" % (operation_input_type(v.type), v.cpp_name))
        elif v.direction == "out":
            params.append("%s& %s" % (operation_read_type(v.type), v.cpp_name))
    return "%s %s%s(%s)" % (result, qualifier, operation.name, ", ".join(params))


def header_service(service, w):
    base, base_interface = CALLER_BASES[service.base]
    w("// The service %s %s." % (service.name, service.guid))
    w('inline constexpr std::string_view k%s_InterfaceId = "%s";' % (service.name, service.guid))
    w("")
    w("class %s : public virtual %s {" % (service.interface, base_interface))
    w(" public:")
    for operation in service.operations:
        w("  virtual %s = 0;" % operation_signature(operation))
    w("};")
    w("")
    w("// Each operation sends one request through the message and channel given")
    w("// at creation; records and lists it is given stay the caller's, and what")
    w("// it reads back becomes the caller's.")
    w("class %s : public %s, public %s {" % (service.caller, base, service.interface))
    w(" public:")
    w("  using %s::%s;" % (base, base.rsplit("::", 1)[1]))
    w("  static const %s::TROProxyClass& StaticClass();" % RT)
    w("  // The service's catalogue, as the operations send it.")
    w("  static const %s::TROServiceDescription& Description();" % RT)
    w('  std::string GetInterfaceName() const override { return "%s"; }' % service.name)
    for operation in service.operations:
        w("  %s override;" % operation_signature(operation))
    w("};")
    w("")


def sink_param_types(param):
    """(writer parameter type, handler parameter type, message value type) of a parameter."""
    t = param.type
    if t.word in ("record", "list"):
        q = t.target.qualified()
        return "const %s*" % q, "%s*" % q, None
    if t.word == "enum":
        q = t.target.qualified()
        return q, q, "uint8_t"
    ctype = SCALAR_TYPES[t.word][2]
    if t.word in ("text", "widetext", "Variant"):
        return "const %s&" % ctype, "const %s&" % ctype, ctype
    return ctype, ctype, ctype


def type_info_expr(type_):
    if type_.word in ("record", "list"):
        return "%s::TROTypeInfo::ForClass(%s::StaticClass())" % (RT, type_.target.qualified())
    # The message's value kinds are named like the field kinds.
    return '%s::TROTypeInfo{%s::TypeKind::%s, "%s", nullptr, %s}' % (RT, RT, kind_of(type_), type_name_of(type_),
                                                                  enum_info_expr(type_))


def writer_parameters(event):
    """The parameters of a writer's event operation after the sender identifier."""
    return "".join(", %s %s" % (sink_param_types(p)[0], p.cpp_name) for p in event.params)


def sink_class_head(sink, role, w):
    """The opening of a sink's writer or invoker class, up to its event operations."""
    w("class T%s_%s : public %s::TROEvent%s {" % (sink.name, role, RT, role))
    w(" public:")
    w("  using %s::TROEvent%s::TROEvent%s;" % (RT, role, role))
    w("  static const %s::TROEvent%sClass& StaticClass();" % (RT, role))
    w("  const %s::TROEvent%sClass& Get%sClass() const override { return StaticClass(); }" % (RT, role, role))


def header_sink(sink, w):
    iface = "I" + sink.name
    w("// The event sink %s %s." % (sink.name, sink.guid))
    w('inline constexpr std::string_view k%s_SinkId = "%s";' % (sink.name, sink.guid))
    w('inline constexpr std::string_view k%s_SinkName = "%s";' % (sink.name, sink.name))
    w("")
    w("// Implemented by whoever receives the sink's events.")
    w("class %s : public virtual %s::IInterface {" % (iface, RT))
    w(" public:")
    for e in sink.events:
        args = ", ".join("%s %s" % (sink_param_types(p)[1], p.cpp_name) for p in e.params)
        w("  virtual void %s(%s) = 0;" % (e.name, args))
    w("};")
    w("")
    sink_class_head(sink, "Writer", w)
    for e in sink.events:
        w("  void %s(const std::string& senderId%s);" % (e.name, writer_parameters(e)))
    w("};")
    w("")
    sink_class_head(sink, "Invoker", w)
    for e in sink.events:
        w("  void Invoke_%s(%s::IInterface* receiver, %s::IROMessage& message, %s::IInterface* target);" %
          (e.name, RT, RT, RT))
    w("};")
    w("")


def source_for(unit, file):
    """The definitions of the declarations of one schema file; the head file's
    source also holds the unit's registration."""
    c = unit.contract
    out = []
    w = out.append
    w("// Generated by tools/contractgen from %s: do not edit." % os.path.basename(file.path))
    w('#include "contracts/%s/%s.h"' % (c, unit.name))
    w("")
    w('#include "contracts/runtime/FieldStorage.h"')
    w("")
    w("namespace norvex::contracts::%s {" % c)
    w("")
    for enum in file.of(Enum):
        w("namespace {")
        w("constexpr std::string_view kValues_%s[] = {%s};" % (enum.name, ", ".join('"%s"' % v for v in enum.values)))
        w('constexpr %s::EnumInfo kTypeInfo_%s{"%s", kValues_%s};' % (RT, enum.name, enum.name, enum.name))
        w("}  // namespace")
        w("const %s::EnumInfo& TypeInfoOf(%s) { return kTypeInfo_%s; }" % (RT, enum.name, enum.name))
        w("")
    for record in file.of(Record):
        source_record(record, w)
    for lst in file.of(List):
        if lst.element_kind == "Record":
            item = '{%s::ItemKind::Record, "%s", &%s::StaticClass}' % (RT, lst.element.name, lst.element.qualified())
        else:
            item = '{%s::ItemKind::%s, "%s", nullptr}' % (RT, lst.element_kind, ELEMENT_NAMES[lst.element_kind])
        w("const %s::ClassInfo& %s::StaticClass() {" % (RT, lst.name))
        w("  static const %s::TROItemType kItemType%s;" % (RT, item))
        class_info_end(lst.name, "%s::TROArray" % RT, "{}, &kItemType", w)
    for exc in file.of(ExceptionDecl):
        w("const %s::TROExceptionClass& %s::StaticClass() {" % (RT, exc.name))
        w('  static const %s::TROExceptionClass info{"%s", [](const std::string& message) { throw %s(message); }};' %
          (RT, exc.name, exc.name))
        w("  return info;")
        w("}")
        w("")
    for service in file.of(Service):
        source_service(service, w)
    for sink in file.of(EventSink):
        source_sink(sink, w)
    if not file.is_part:
        source_registration(unit, w)
    w("}  // namespace norvex::contracts::%s" % c)
    return "\n".join(out) + "\n"


def source_record(record, w):
    name = record.name
    for f in record.fields:
        if not f.nested:
            continue
        n, t = f.cpp_name, f.type.target.qualified()
        w("%s* %s::Get%s() {" % (t, name, n))
        w("  return static_cast<%s*>(&%s::LazyNested(fld_%s, %s::StaticClass()));" % (t, RT, f.name, t))
        w("}")
        w("const %s* %s::Get%s() const {" % (t, name, n))
        w("  return static_cast<const %s*>(&%s::LazyNested(fld_%s, %s::StaticClass()));" % (t, RT, f.name, t))
        w("}")
        w("std::unique_ptr<%s> %s::Set%s(std::unique_ptr<%s>&& value) {" % (t, name, n, t))
        w("  return std::unique_ptr<%s>(static_cast<%s*>(%s::ExchangeNested(fld_%s, value.release()).release()));" %
          (t, t, RT, f.name))
        w("}")
        w("")
    parent = record.parent.qualified() if record.parent is not None else "%s::TROComplexType" % RT
    w("const %s::ClassInfo& %s::StaticClass() {" % (RT, name))
    if record.fields:
        w("  static const %s::FieldInfo kFields[] = {" % RT)
        for f in record.fields:
            nested = "&%s::StaticClass" % f.type.target.qualified() if f.nested else "nullptr"
            w('      {"%s", %s::FieldKind::%s, "%s", &%s::FieldStorage<&%s::fld_%s>, &%s::StaticClass, %s, %s, %s},' %
              (f.name, RT, kind_of(f.type), type_name_of(f.type), RT, name, f.name, name, nested,
               enum_info_expr(f.type), "true" if f.redeclared else "false"))
        w("  };")
    class_info_end(name, parent, "kFields" if record.fields else "{}", w)


def class_info_end(name, parent, tables, w):
    """The end of a contract class's StaticClass(): its class info, made on the
    first call and never freed. `tables` are the constructor's last arguments
    (the field table, or none and the element type)."""
    w("  // Never freed: the class registry may be read while the process ends.")
    w("  static const %s::ClassInfo* info = new %s::ClassInfo(" % (RT, RT))
    w('      "%s", &%s::StaticClass(),' % (name, parent))
    w("      []() -> std::unique_ptr<%s::TROComplexType> { return Create(); }," % RT)
    w("      %s::ClassOrigin::Contract, %s);" % (RT, tables))
    w("  return *info;")
    w("}")
    w("std::unique_ptr<%s> %s::Create() { return std::make_unique<%s>(); }" % (name, name, name))
    w("")


def value_description(value):
    if value.type.word in ("record", "list"):
        return '{"%s", %s::TypeKind::Object, "%s", &%s::StaticClass, %s::kParamAttributeNone}' % (
            value.name, RT, value.type.name, value.type.target.qualified(), RT)
    kind, type_name = OPERATION_KINDS[value.type.word]
    attributes = "DateTime" if value.type.word == "TDateTime" else "None"
    return '{"%s", %s::TypeKind::%s, "%s", nullptr, %s::kParamAttribute%s}' % (value.name, RT, kind, type_name, RT,
                                                                              attributes)


def source_service(service, w):
    s, caller = service.name, service.caller
    w("namespace {")
    w("")
    for operation in service.operations:
        for label, values in (("In", operation.inputs), ("Reads", operation.reads)):
            if values:
                w("constexpr %s::TROValueDescription k%s_%s_%s[] = {" % (RT, label, s, operation.name))
                for v in values:
                    w("    %s," % value_description(v))
                w("};")
    if service.operations:
        w("constexpr %s::TROOperationDescription kOperations_%s[] = {" % (RT, s))
        for operation in service.operations:
            w('    {"%s", %s, %s},' % (operation.name,
                                      "kIn_%s_%s" % (s, operation.name) if operation.inputs else "{}",
                                      "kReads_%s_%s" % (s, operation.name) if operation.reads else "{}"))
        w("};")
    w('constexpr %s::TROServiceDescription kService_%s{"%s", "%s", "%s", %s};' %
      (RT, s, s, service.guid, service.library, "kOperations_%s" % s if service.operations else "{}"))
    w("")
    w("}  // namespace")
    w("")
    w("const %s::TROProxyClass& %s::StaticClass() {" % (RT, caller))
    w("  static const %s::TROProxyClass info{" % RT)
    w('      "%s", [](%s::IROMessage& message, %s::IROTransportChannel& channel)' % (caller, RT, RT))
    w("                -> std::shared_ptr<%s::TROProxy> { return std::make_shared<%s>(message, channel); }};" %
      (RT, caller))
    w("  return info;")
    w("}")
    w("")
    w("const %s::TROServiceDescription& %s::Description() { return kService_%s; }" % (RT, caller, s))
    w("")
    for index, operation in enumerate(service.operations):
        w("%s {" % operation_signature(operation, caller + "::"))
        inputs = []
        for i, v in enumerate(operation.inputs):
            if v.type.word in ("record", "list"):
                w("  const %s::TROComplexType* const roObject%d = %s;" % (RT, i, v.cpp_name))
                inputs.append("&roObject%d" % i)
            else:
                inputs.append("&" + v.cpp_name)
        if inputs:
            w("  const void* const roInputs[] = {%s};" % ", ".join(inputs))
        reads = []
        for v in operation.reads:
            local = "roResult" if v.direction == "result" else "roOut" + v.name
            w("  %s %s{};" % (operation_holder_type(v.type), local))
            reads.append("&" + local)
        if reads:
            w("  void* const roReads[] = {%s};" % ", ".join(reads))
        w("  Call(kService_%s.libraryName, kOperations_%s[%d], %s, %s);" % (s, s, index, "roInputs" if inputs else "{}",
                                                                         "roReads" if reads else "{}"))
        for v in operation.outs:
            if v.type.word in ("record", "list"):
                w("  %s.reset(static_cast<%s*>(roOut%s.release()));" % (v.cpp_name, v.type.target.qualified(), v.name))
            else:
                w("  %s = std::move(roOut%s);" % (v.cpp_name, v.name))
        result = operation.result
        if result is not None:
            if result.type.word in ("record", "list"):
                q = result.type.target.qualified()
                w("  return std::unique_ptr<%s>(static_cast<%s*>(roResult.release()));" % (q, q))
            else:
                w("  return roResult;")
        w("}")
        w("")


def source_sink(sink, w):
    iface = "I" + sink.name
    writer, invoker = "T%s_Writer" % sink.name, "T%s_Invoker" % sink.name
    w("const %s::TROEventWriterClass& %s::StaticClass() {" % (RT, writer))
    w("  static const %s::TROEventWriterClass info{" % RT)
    w('      "%s", [](%s::IROMessage& message, %s::IROEventRepository& repository)' % (writer, RT, RT))
    w("                -> std::unique_ptr<%s::TROEventWriter> { return std::make_unique<%s>(message, repository); }};"
      % (RT, writer))
    w("  return info;")
    w("}")
    w("")
    for e in sink.events:
        w("void %s::%s(const std::string& senderId%s) {" % (writer, e.name, writer_parameters(e)))
        if e.params:
            p = e.params[0]
            if p.type.word in ("record", "list"):
                w("  const %s::TROComplexType* value = %s;" % (RT, p.cpp_name))
                ref = "&value"
            elif p.type.word == "enum":
                w("  const uint8_t value = static_cast<uint8_t>(%s);" % p.cpp_name)
                ref = "&value"
            else:
                ref = "&%s" % p.cpp_name
            w('  const EventParameter parameter{"%s", %s, %s};' % (p.name, type_info_expr(p.type), ref))
            w('  WriteEvent("%s", "%s", "%s", senderId, &parameter);' % (sink.library, sink.name, e.name))
        else:
            w('  WriteEvent("%s", "%s", "%s", senderId, nullptr);' % (sink.library, sink.name, e.name))
        w("}")
        w("")
    for e in sink.events:
        w("void %s::Invoke_%s(%s::IInterface* receiver, %s::IROMessage& message, %s::IInterface* target) {" %
          (invoker, e.name, RT, RT, RT))
        if not e.params:
            w("  (void)receiver;")
            w("  (void)message;")
            w("  InvokeWithoutParameter<%s>(target, [](%s& handler) { handler.%s(); });" % (iface, iface, e.name))
        else:
            p = e.params[0]
            if p.type.word in ("record", "list"):
                q = p.type.target.qualified()
                w('  InvokeWithObject<%s, %s>(receiver, message, target, "%s",' % (iface, q, p.name))
                w("                         [](%s& handler, %s* value) { handler.%s(value); });" % (iface, q, e.name))
            else:
                _, handler_type, value_type = sink_param_types(p)
                call = "static_cast<%s>(value)" % p.type.target.qualified() if p.type.word == "enum" else "value"
                w("  (void)receiver;")
                w('  InvokeWithValue<%s, %s>(message, target, "%s", %s,' % (iface, value_type, p.name,
                                                                           type_info_expr(p.type)))
                w("                         [](%s& handler, const %s& value) { handler.%s(%s); });" %
                  (iface, value_type, e.name, call))
        w("}")
        w("")
    w("const %s::TROEventInvokerClass& %s::StaticClass() {" % (RT, invoker))
    if sink.events:
        w("  static const %s::TROInvokeMethod kMethods[] = {" % RT)
        for e in sink.events:
            w('      {"Invoke_%s", [](%s::TROEventInvoker& self, %s::IInterface* receiver, %s::IROMessage& message,'
              % (e.name, RT, RT, RT))
            w("                        %s::IInterface* target) {" % RT)
            w("         static_cast<%s&>(self).Invoke_%s(receiver, message, target);" % (invoker, e.name))
            w("       }},")
        w("  };")
    w("  static const %s::TROEventInvokerClass info{" % RT)
    w('      "%s", [](%s::IInterface* receiver) -> std::unique_ptr<%s::TROEventInvoker> {' % (invoker, RT, RT))
    w("        return std::make_unique<%s>(receiver);" % invoker)
    w("      }, %s};" % ("kMethods" if sink.events else "{}"))
    w("  return info;")
    w("}")
    w("")


def source_registration(unit, w):
    records, lists = unit.of(Record), unit.of(List)
    exceptions, services, sinks = unit.of(ExceptionDecl), unit.of(Service), unit.of(EventSink)
    w("namespace %s {" % unit.name)
    w("")
    w("namespace {")
    w("int initializationCount = 0;")
    w("}  // namespace")
    w("")
    w("void Register() {")
    w("  if (initializationCount-- != 0) return;")
    for d in records + lists:
        w("  %s::RegisterROClass(%s::StaticClass());" % (RT, d.qualified()))
    for d in exceptions:
        w("  %s::RegisterExceptionClass(%s::StaticClass());" % (RT, d.qualified()))
    for d in services:
        w("  %s::RegisterProxyClass(k%s_InterfaceId, %s::StaticClass());" % (RT, d.name, d.caller))
    for s in sinks:
        w("  %s::RegisterEventWriterClass(k%s_SinkId, T%s_Writer::StaticClass());" % (RT, s.name, s.name))
        w("  %s::RegisterEventInvokerClass(k%s_SinkName, T%s_Invoker::StaticClass());" % (RT, s.name, s.name))
    w("}")
    w("")
    w("void Unregister() {")
    w("  if (++initializationCount != 0) return;")
    w("  // In the order of registration, not reversed.")
    for d in records + lists:
        w("  %s::UnregisterROClass(%s::StaticClass());" % (RT, d.qualified()))
    for d in exceptions:
        w("  %s::UnregisterExceptionClass(%s::StaticClass());" % (RT, d.qualified()))
    for d in services:
        w("  %s::UnregisterProxyClass(k%s_InterfaceId);" % (RT, d.name))
    for s in sinks:
        w("  %s::UnregisterEventWriterClass(k%s_SinkId);" % (RT, s.name))
        w("  %s::UnregisterEventInvokerClass(k%s_SinkName);" % (RT, s.name))
    w("}")
    w("")
    w("}  // namespace %s" % unit.name)
    w("")


def contract_header(contract, units):
    out = []
    w = out.append
    w("#pragma once")
    w("")
    w("// Generated by tools/contractgen: the %s contract's units, in their" % contract)
    w("// registration order, and the contract's start-up and exit steps.")
    w("#include <array>")
    w("#include <string_view>")
    w("")
    for unit in units:
        w('#include "contracts/%s/%s.h"' % (contract, unit.name))
    w("")
    w("namespace norvex::contracts::%s {" % contract)
    w("")
    w("inline constexpr std::array<std::string_view, %d> kContractUnits{%s};" %
      (len(units), ", ".join('"%s"' % u.name for u in units)))
    total = sum(len(u.of(Record)) + len(u.of(List)) for u in units)
    w("// The record and list classes the contract registers.")
    w("inline constexpr int kContractClassCount = %d;" % total)
    w("")
    w("// Start-up: every unit registers its classes, unit after unit in the order")
    w("// above. To be called explicitly on the main thread before anything looks")
    w("// a class up by name.")
    w("void RegisterContract();")
    w("// Exit: the units remove their classes again, in the reverse unit order.")
    w("void UnregisterContract();")
    w("")
    w("}  // namespace norvex::contracts::%s" % contract)
    return "\n".join(out) + "\n"


def contract_source(contract, units):
    out = []
    w = out.append
    w("// Generated by tools/contractgen: do not edit.")
    w('#include "contracts/%s/Contract.h"' % contract)
    w("")
    w("namespace norvex::contracts::%s {" % contract)
    w("")
    w("void RegisterContract() {")
    for unit in units:
        w("  %s::Register();" % unit.name)
    w("}")
    w("")
    w("void UnregisterContract() {")
    for unit in reversed(units):
        w("  %s::Unregister();" % unit.name)
    w("}")
    w("")
    w("}  // namespace norvex::contracts::%s" % contract)
    return "\n".join(out) + "\n"


# ------------------------------------------------------------------ main


def generate(schemas, imports, out_dir, contract):
    errors = Errors()
    units = [parse_unit(p, errors) for p in schemas]
    imported = [parse_unit(p, errors) for p in imports]
    contracts = {u.contract for u in units if u.contract is not None}
    if contract is not None:
        for u in units:
            if u.contract is not None and u.contract != contract:
                errors.add(u.path, "unit of contract '%s', expected '%s'" % (u.contract, contract))
    elif len(contracts) > 1:
        errors.add(schemas[0], "the units belong to several contracts: %s" % ", ".join(sorted(contracts)))
    if contract is None:
        contract = next(iter(contracts), None)
    if contract is None:
        errors.add("contractgen", "no contract name (give --contract or at least one schema)")
    for u in imported:
        if u.contract == contract:
            errors.add(u.path, "an imported unit belongs to the contract being generated")
    if not errors.items:
        resolve(units, imported, errors)
    if not errors.items:
        check_records(units, errors)
        check_enums(units, errors)
        check_sinks(units, errors)
        check_services(units, imported, errors)
        check_counts(units, errors)
    if errors.items:
        raise SchemaError("\n".join(errors.items))

    files = {}
    for unit in units:
        files["%s.h" % unit.name] = header_for(unit)
        files["%s.cpp" % unit.name] = source_for(unit, unit.head)
        for part in unit.parts:
            files["%s_%s.cpp" % (unit.name, part.stem)] = source_for(unit, part)
    files["Contract.h"] = contract_header(contract, units)
    files["Contract.cpp"] = contract_source(contract, units)
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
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


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
