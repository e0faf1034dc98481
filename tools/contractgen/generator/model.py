"""The schema language's words and the objects a schema file is read into.

Parsing fills these objects in (units, their files and declarations, with
type names as written); the check resolves the names to the declarations
they stand for, and the emitter reads them.
"""

import os
import re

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
