"""Reading schema files into the model: one unit from its head file and the
part files the head file names. What a line says is checked here as far as
the line itself tells; names are resolved by the check."""

import os

from .model import (CALLER_BASES, EXPECT_KEYS, GUID, IDENTIFIER, OPERATION_KINDS, SCALAR_TYPES, TYPE_ALIASES, Enum,
                    Event, EventSink, ExceptionDecl, Field, List, Operation, Param, Record, SchemaFile, Service, Type,
                    Unit, Value)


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

