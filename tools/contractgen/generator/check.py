"""The checks of a contract's parsed units: every name resolved to its
declaration, and every rule of the schema language that a single line cannot
show (unique names, inheritance, accessors, services and sinks, counts)."""

from .model import (ELEMENT_TYPES, RESERVED_CALLER_MEMBERS, RESERVED_MEMBERS, Enum, EventSink, ExceptionDecl, List,
                    Record, Service)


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



def check_contract(units, imported, contract, errors):
    """The contract the units are generated for: the one given, which every
    unit must belong to, or else the one the units name; no imported unit
    may belong to it."""
    contracts = {u.contract for u in units if u.contract is not None}
    if contract is not None:
        for u in units:
            if u.contract is not None and u.contract != contract:
                errors.add(u.path, "unit of contract '%s', expected '%s'" % (u.contract, contract))
    elif len(contracts) > 1:
        errors.add(units[0].path, "the units belong to several contracts: %s" % ", ".join(sorted(contracts)))
    if contract is None:
        contract = next(iter(contracts), None)
    if contract is None:
        errors.add("contractgen", "no contract name (give --contract or at least one schema)")
    for u in imported:
        if u.contract == contract:
            errors.add(u.path, "an imported unit belongs to the contract being generated")
    return contract


def check(units, imported, errors):
    """Resolves the units' names and, when every name resolved, checks the
    rules; the imported units take part in resolution and in the contract-wide
    uniqueness of names and identifiers."""
    resolve(units, imported, errors)
    if errors.items:
        return
    check_records(units, errors)
    check_enums(units, errors)
    check_sinks(units, errors)
    check_services(units, imported, errors)
    check_counts(units, errors)
