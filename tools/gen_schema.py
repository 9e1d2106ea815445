#!/usr/bin/env python3
"""Turns the configuration schemas under schema/ into C++.

    gen_schema.py --versions schema/versions.json --out DIR [--list-outputs] FILE...

Each FILE is one type's schema (schema/README.md describes the format). The
generator checks every file completely before writing anything, reports
every fault it finds as "<file>: <where>: <what>", and exits with status 1
when there is one. Output goes to DIR/schema/; a file whose text is
unchanged is not rewritten, so a schema edit rebuilds only what it changes.
With --list-outputs nothing is written: the paths that would be written are
printed, one per line (the build system reads them at configure time).

Standard library only.
"""

import argparse
import json
import math
import os
import re
import sys

TYPES = {
    "boolean": "kBoolean",
    "integer": "kInteger",
    "unsigned integer": "kUnsignedInteger",
    "unsigned integer64": "kUnsignedInteger64",
    "float": "kFloat",
    "string": "kString",
    "password": "kPassword",
    "freeform string": "kFreeformString",
    "date": "kDate",
    "enum": "kEnum",
    "reference": "kReference",
    "list": "kList",
    "set": "kSet",
    "table": "kTable",
    "const-string": "kConstString",
    "placeholder": "kPlaceholder",
}

TEXT_TYPES = {"string", "password", "freeform string", "reference", "const-string", "date"}
NUMBER_RANGES = {
    "integer": (-2147483646, 2147483647),
    "unsigned integer": (0, 4294967295),
    "unsigned integer64": (0, 2**64 - 1),
}

STORAGE = {
    "key_value": "kKeyValue",
    "single_file": "kSingleFile",
    "raw_files": "kRawFiles",
    "ssl_key_pairs": "kSSLKeyPairs",
}

TYPE_KEYS = {"class", "url", "disk", "storage", "hidden_link", "permission", "description",
             "since", "data", "sections"}
SECTION_KEYS = {"name", "properties"}
PROPERTY_KEYS = {"name", "type", "description", "storage_key", "default", "min", "max", "values",
                 "element", "references", "primary", "fields", "expert", "always_stored",
                 "not_stored", "flags", "html", "validators", "since", "renames", "getter",
                 "data", "placeholder_for"}
VALUE_KEYS = {"id", "description", "stored", "label"}
VALIDATOR_KEYS = {"name", "args", "validators"}

PRIMARY = "{primary}"
HTML_TAG = re.compile(r"</?[A-Za-z][A-Za-z0-9]*(\s[^<>]*)?/?>")
IDENT = re.compile(r"^[a-z][a-z0-9_]*$")
# Names the generated class uses itself; a property stem must not clash.
RESERVED_STEMS = {"ConfigMetadataStatic", "DescriptionStatic", "TypeInfo", "VersionedNames",
                  "TypeURLName", "TypeDiskPath", "TypeStorage", "TypeHiddenLink", "TypeSince"}


class SchemaError(Exception):
    pass


class Faults:
    """Collects faults so that one run reports all of them."""

    def __init__(self):
        self.items = []

    def add(self, path, where, what):
        self.items.append(f"{path}: {where}: {what}" if where else f"{path}: {what}")


# ---------------------------------------------------------------- helpers


def camel(text):
    parts = [p for p in re.split(r"[^A-Za-z0-9]+", text) if p]
    stem = "".join(p[:1].upper() + p[1:] for p in parts)
    if stem[:1].isdigit():
        stem = "N" + stem
    return stem


def snake(class_name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", class_name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def cpp_string(text):
    """A C++ string literal holding exactly the bytes of `text` (UTF-8)."""
    out = ['"']
    previous = None
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == "?" and previous == "?":
            out.append("\\?")  # "??x" would read as a trigraph to some compilers
        elif ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif 32 <= byte < 127:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
        previous = ch
    out.append('"')
    return "".join(out)


def cpp_int(value):
    if value == -(2**63):
        return "INT64_MIN"
    return f"INT64_C({value})"


def cpp_uint(value):
    return f"UINT64_C({value})"


def cpp_double(value):
    text = repr(float(value))
    if "e" not in text and "." not in text and "inf" not in text and "nan" not in text:
        text += ".0"
    return text


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


# ---------------------------------------------------------------- model


class Versions:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.order = list(data["versions"])
        self.live = data["live"]
        if not self.order or self.live != self.order[-1]:
            raise SchemaError(f"{path}: the live version must be the last one listed")
        if len(set(self.order)) != len(self.order):
            raise SchemaError(f"{path}: a version is listed twice")
        self.index = {v: i for i, v in enumerate(self.order)}

    def known(self, version):
        return isinstance(version, str) and version in self.index

    def older(self):
        return self.order[:-1]


class Property:
    """One checked property (or table field)."""

    def __init__(self):
        self.section = ""
        self.key = ""
        self.sub_key = ""
        self.type = ""
        self.description = ""
        self.storage_key = ""
        self.default = None
        self.has_default = False
        self.min = None
        self.max = None
        self.values = []
        self.int_stored = False
        self.element = "string"
        self.references = None
        self.primary = None
        self.fields = []
        self.flags = {}
        self.validators = []
        self.since = None
        self.renames = {}
        self.stem = ""
        self.data = {}
        self.placeholder_for = None
        self.const = ""


class TypeSchema:
    def __init__(self, path):
        self.path = path
        self.class_name = ""
        self.url = ""
        self.disk = ""
        self.storage = ""
        self.hidden_link = ""
        self.permission = ""
        self.description = ""
        self.since = ""
        self.data = {}
        self.sections = []  # [(name, [Property])]

    def properties(self):
        for _, props in self.sections:
            yield from props


# ---------------------------------------------------------------- checking


def check_unknown(obj, allowed, faults, path, where):
    for key in obj:
        if key not in allowed:
            faults.add(path, where, f"unknown member '{key}'")


def check_text_map(value, faults, path, where, what):
    if value is None:
        return {}
    if not isinstance(value, dict) or not all(
            isinstance(k, str) and isinstance(v, str) for k, v in value.items()):
        faults.add(path, where, f"'{what}' must map texts to texts")
        return {}
    return dict(value)


def check_validators(specs, faults, path, where):
    """Validators as (name, [(arg, text)], [children])."""
    if specs is None:
        return []
    if not isinstance(specs, list):
        faults.add(path, where, "'validators' must be a list")
        return []
    out = []
    for spec in specs:
        if not isinstance(spec, dict) or not isinstance(spec.get("name"), str) or not spec["name"]:
            faults.add(path, where, "a validator needs a 'name'")
            continue
        check_unknown(spec, VALIDATOR_KEYS, faults, path, f"{where}: validator {spec['name']}")
        args = []
        raw_args = spec.get("args", {})
        if not isinstance(raw_args, dict):
            faults.add(path, where, f"validator {spec['name']}: 'args' must be an object")
            raw_args = {}
        for arg, value in raw_args.items():
            items = value if isinstance(value, list) else [value]
            for item in items:
                if isinstance(item, bool):
                    args.append((arg, "true" if item else "false"))
                elif is_int(item):
                    args.append((arg, str(item)))
                elif is_number(item):
                    args.append((arg, repr(float(item))))
                elif isinstance(item, str):
                    args.append((arg, item))
                else:
                    faults.add(path, where,
                               f"validator {spec['name']}: argument '{arg}' must be text, "
                               "a number, a boolean or a list of them")
        children = check_validators(spec.get("validators"), faults, path,
                                    f"{where}: validator {spec['name']}")
        out.append((spec["name"], args, children))
    return out


def check_default(prop, raw, present, faults, path, where):
    """Sets prop.default / prop.has_default from the schema's JSON value."""
    t = prop.type
    if t in ("date", "const-string", "placeholder"):
        if present and raw is not None:
            faults.add(path, where, f"a {t} has no default")
        return
    if present and raw is None:
        return
    if not present:
        if t == "enum":
            faults.add(path, where, "an enumeration needs a default (or null for none)")
            return
        raw = {"boolean": False, "float": 0.0, "list": [], "set": [], "table": []}.get(
            t, 0 if t in NUMBER_RANGES else "")
    prop.has_default = True
    if t == "boolean":
        if not isinstance(raw, bool):
            faults.add(path, where, "default must be true or false")
        prop.default = bool(raw)
    elif t in NUMBER_RANGES:
        low, high = NUMBER_RANGES[t]
        if not is_int(raw) or not low <= raw <= high:
            faults.add(path, where, f"default must be an integer in {low}..{high}")
            raw = 0
        prop.default = raw
    elif t == "float":
        if not is_number(raw):
            faults.add(path, where, "default must be a finite number")
            raw = 0.0
        prop.default = float(raw)
    elif t in TEXT_TYPES:
        if not isinstance(raw, str):
            faults.add(path, where, "default must be text")
            raw = ""
        if t in ("string", "password", "reference") and (
                "\n" in raw or raw != raw.strip("".join(chr(c) for c in range(33)))):
            faults.add(path, where, "a single-line default holds no line break and no "
                       "blanks at either end")
        prop.default = raw
    elif t == "enum":
        ids = [v["id"] for v in prop.values]
        if raw not in ids:
            faults.add(path, where, f"default '{raw}' is not one of the values")
        prop.default = raw
    elif t in ("list", "set"):
        if not isinstance(raw, list) or not all(isinstance(x, str) for x in raw):
            faults.add(path, where, "default must be a list of texts")
            raw = []
        if t == "set" and len(set(raw)) != len(raw):
            faults.add(path, where, "a set default holds a value twice")
        prop.default = list(raw)
    elif t == "table":
        prop.default = raw  # checked once the fields are known


def check_limits(prop, obj, faults, path, where):
    has_min, has_max = "min" in obj, "max" in obj
    if not has_min and not has_max:
        return
    t = prop.type
    if t not in NUMBER_RANGES and t != "float":
        faults.add(path, where, f"a {t} has no limits")
        return
    if has_min != has_max:
        faults.add(path, where, "give both 'min' and 'max'")
        return
    low, high = obj["min"], obj["max"]
    if t == "float":
        if not is_number(low) or not is_number(high):
            faults.add(path, where, "limits must be finite numbers")
            return
        low, high = float(low), float(high)
    else:
        tlow, thigh = NUMBER_RANGES[t]
        if not is_int(low) or not is_int(high) or not tlow <= low <= thigh or \
                not tlow <= high <= thigh:
            faults.add(path, where, f"limits must be integers in {tlow}..{thigh}")
            return
    if low > high:
        faults.add(path, where, "'min' is above 'max'")
        return
    prop.min, prop.max = low, high
    if prop.has_default and not low <= prop.default <= high:
        faults.add(path, where, f"default {prop.default} is outside {low}..{high}")


def check_values(prop, obj, faults, path, where):
    raw = obj.get("values")
    if prop.type != "enum":
        if raw is not None:
            faults.add(path, where, "only enumerations have 'values'")
        return
    if not isinstance(raw, list) or not raw:
        faults.add(path, where, "an enumeration needs a non-empty list of 'values'")
        return
    stored_kinds = set()
    seen_ids, seen_stored = set(), set()
    for value in raw:
        if not isinstance(value, dict) or not isinstance(value.get("id"), str) or \
                not value["id"]:
            faults.add(path, where, "each value needs an 'id'")
            continue
        check_unknown(value, VALUE_KEYS, faults, path, f"{where}: value {value['id']}")
        ident = value["id"]
        if "'" in ident or '"' in ident or "\\" in ident:
            faults.add(path, where, f"value id {ident!r} may not hold quotes or backslashes")
        stored = value.get("stored", ident)
        if is_int(stored):
            stored_kinds.add("int")
        elif isinstance(stored, str):
            stored_kinds.add("str")
        else:
            faults.add(path, where, f"value {ident}: 'stored' must be text or an integer")
        if ident in seen_ids:
            faults.add(path, where, f"value id '{ident}' is given twice")
        if stored in seen_stored:
            faults.add(path, where, f"stored form {stored!r} is given twice")
        seen_ids.add(ident)
        seen_stored.add(stored)
        for member in ("description", "label"):
            if not isinstance(value.get(member, ""), str):
                faults.add(path, where, f"value {ident}: '{member}' must be text")
        prop.values.append({"id": ident, "description": value.get("description", ""),
                            "stored": stored, "label": value.get("label", "")})
    if len(stored_kinds) > 1:
        faults.add(path, where, "stored forms must be all texts or all integers")
    prop.int_stored = stored_kinds == {"int"}


def check_versions(prop, obj, owner_since, versions, faults, path, where):
    since = obj.get("since", owner_since)
    if not versions.known(since):
        faults.add(path, where, f"'since' names an unknown version {since!r}")
        since = owner_since
    elif versions.index[since] < versions.index[owner_since]:
        faults.add(path, where, f"'since' {since} is older than the type's {owner_since}")
        since = owner_since
    prop.since = since
    renames = obj.get("renames", {})
    if not isinstance(renames, dict):
        faults.add(path, where, "'renames' must be an object")
        return
    for version, name in renames.items():
        if not versions.known(version) or version == versions.live:
            faults.add(path, where, f"rename for {version!r}: not an older version")
            continue
        if versions.index[version] < versions.index[since]:
            faults.add(path, where, f"rename for {version}: the property is new in {since}")
            continue
        if not isinstance(name, str) or not name:
            faults.add(path, where, f"rename for {version}: the name must be text")
            continue
        section, _, key = name.rpartition("/")
        section = section or prop.section
        if "/" in section or not IDENT.match(section) or not IDENT.match(key):
            faults.add(path, where, f"rename for {version}: {name!r} is not 'section/key'")
            continue
        prop.renames[version] = (section, key)


def check_property(obj, section, table, type_since, versions, faults, path):
    """One property, or a field of `table` when `table` is given."""
    prop = Property()
    name = obj.get("name") if isinstance(obj, dict) else None
    if not isinstance(name, str) or not IDENT.match(name):
        faults.add(path, section, f"property name {name!r} must be lower-case words joined by _")
        return None
    where = f"{section}/{table.key}/{name}" if table else f"{section}/{name}"
    check_unknown(obj, PROPERTY_KEYS, faults, path, where)
    prop.section = section
    if table:
        prop.key, prop.sub_key = table.key, name
    else:
        prop.key = name

    prop.type = obj.get("type")
    if prop.type not in TYPES:
        faults.add(path, where, f"unknown type {prop.type!r}")
        return None
    if table and prop.type in ("table", "placeholder"):
        faults.add(path, where, f"a table field cannot be a {prop.type}")
        return None

    description = obj.get("description")
    if not isinstance(description, str) or not description.strip():
        faults.add(path, where, "a description is required")
        description = ""
    prop.description = description
    html = obj.get("html")
    if html is not None and not isinstance(html, bool):
        faults.add(path, where, "'html' must be true, false or null")
        html = None
    prop.flags["html"] = bool(HTML_TAG.search(description)) if html is None else html

    storage_key = obj.get("storage_key", None if table else name)
    if storage_key is not None and (not isinstance(storage_key, str) or not storage_key or
                                    any(ord(c) <= 32 for c in storage_key)):
        faults.add(path, where, "'storage_key' must be text without blanks")
        storage_key = name
    prop.storage_key = storage_key or ""

    check_values(prop, obj, faults, path, where)
    check_default(prop, obj.get("default"), "default" in obj, faults, path, where)
    check_limits(prop, obj, faults, path, where)

    element = obj.get("element")
    if element is not None:
        if prop.type not in ("list", "set"):
            faults.add(path, where, "only lists and sets have an 'element' type")
        elif element not in ("string", "reference"):
            faults.add(path, where, "'element' must be 'string' or 'reference'")
        else:
            prop.element = element
    references = obj.get("references")
    if references is not None:
        if prop.type != "reference" and not (prop.type in ("list", "set") and
                                             prop.element == "reference"):
            faults.add(path, where, "only references name the type they refer to")
        elif not isinstance(references, str) or not references:
            faults.add(path, where, "'references' must be a URL name")
        else:
            prop.references = references

    if prop.type == "placeholder":
        stands = obj.get("placeholder_for")
        if stands not in TYPES or stands in ("placeholder", "table"):
            faults.add(path, where, "a placeholder needs 'placeholder_for', a plain type")
        prop.placeholder_for = stands
    elif "placeholder_for" in obj:
        faults.add(path, where, "only placeholders have 'placeholder_for'")

    for flag in ("expert", "always_stored", "not_stored"):
        value = obj.get(flag, False)
        if not isinstance(value, bool):
            faults.add(path, where, f"'{flag}' must be true or false")
            value = False
        prop.flags[flag] = value
    if prop.flags["always_stored"] and prop.flags["not_stored"]:
        faults.add(path, where, "a property cannot be both always stored and not stored")
    reserved = obj.get("flags", [])
    if not isinstance(reserved, list) or not all(f in (0, 2, 3) and is_int(f) for f in reserved):
        faults.add(path, where, "'flags' may hold only 0, 2 and 3")
        reserved = []
    prop.flags["reserved"] = sorted(set(reserved))

    prop.validators = check_validators(obj.get("validators"), faults, path, where)
    prop.data = check_text_map(obj.get("data"), faults, path, where, "data")
    getter = obj.get("getter")
    if getter is not None and (not isinstance(getter, str) or
                               not re.match(r"^[A-Z][A-Za-z0-9]*$", getter)):
        faults.add(path, where, "'getter' must be a CamelCase stem")
        getter = None
    prop.stem = getter or ""

    if table:
        for member in ("since", "renames"):
            if member in obj:
                faults.add(path, where, f"table fields follow their table's '{member}'")
    else:
        check_versions(prop, obj, type_since, versions, faults, path, where)

    if prop.type == "table":
        check_table(prop, obj, type_since, versions, faults, path, where)
    else:
        for member in ("primary", "fields"):
            if member in obj:
                faults.add(path, where, f"only tables have '{member}'")
    return prop


def check_table(prop, obj, type_since, versions, faults, path, where):
    fields = obj.get("fields")
    if not isinstance(fields, list) or not fields:
        faults.add(path, where, "a table needs a list of 'fields'")
        return
    seen = set()
    for field in fields:
        f = check_property(field, prop.section, prop, type_since, versions, faults, path)
        if f is None:
            continue
        if f.sub_key in seen:
            faults.add(path, where, f"field '{f.sub_key}' is given twice")
            continue
        seen.add(f.sub_key)
        prop.fields.append(f)
    primary = obj.get("primary")
    field_by_name = {f.sub_key: f for f in prop.fields}
    if primary not in field_by_name:
        faults.add(path, where, "'primary' must name one of the fields")
        return
    prop.primary = primary
    pk = field_by_name[primary]
    if pk.type != "string":
        faults.add(path, where, "the primary-key field must be a string")
    if pk.storage_key:
        faults.add(path, where, "the primary-key field has no storage key of its own")
    others = [f for f in prop.fields if f.sub_key != primary]
    if not others:
        faults.add(path, where, "a table needs a field besides its primary key")
    templates = set()
    for f in others:
        if not f.storage_key or f.storage_key.count(PRIMARY) != 1:
            faults.add(path, where, f"field '{f.sub_key}': 'storage_key' must hold "
                       f"{PRIMARY} exactly once")
        elif f.storage_key in templates:
            faults.add(path, where, f"field '{f.sub_key}': storage key template used twice")
        templates.add(f.storage_key)
    # Default rows: objects of field values, each with a distinct primary key.
    rows = prop.default if prop.has_default else []
    checked = []
    keys = set()
    if not isinstance(rows, list):
        faults.add(path, where, "a table default is a list of rows")
        rows = []
    for row in rows:
        if not isinstance(row, dict) or not isinstance(row.get(primary), str) or not row[primary]:
            faults.add(path, where, f"each default row needs its '{primary}'")
            continue
        if row[primary] in keys:
            faults.add(path, where, f"default row '{row[primary]}' is given twice")
        keys.add(row[primary])
        values = {}
        for name, value in row.items():
            f = field_by_name.get(name)
            if f is None:
                faults.add(path, where, f"default row names an unknown field '{name}'")
                continue
            probe = Property()
            probe.type, probe.values = f.type, f.values
            check_default(probe, value, True, faults, path, f"{where}: default row {name}")
            values[name] = probe.default
        checked.append(values)
    prop.default = checked
    prop.has_default = True


def load_type(path, versions, faults):
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
    except (OSError, ValueError) as e:
        faults.add(path, "", f"cannot read: {e}")
        return None
    if not isinstance(obj, dict):
        faults.add(path, "", "the schema must be a JSON object")
        return None
    check_unknown(obj, TYPE_KEYS, faults, path, "")
    t = TypeSchema(path)
    for member in ("class", "url", "disk", "storage", "permission", "description"):
        if not isinstance(obj.get(member), str) or not obj[member]:
            faults.add(path, "", f"'{member}' is required text")
    t.class_name = obj.get("class") or ""
    if t.class_name and not re.match(r"^Resource[A-Z][A-Za-z0-9]*$", t.class_name):
        faults.add(path, "", "'class' must be 'Resource' followed by a CamelCase name")
    t.url = obj.get("url") or ""
    t.disk = obj.get("disk") or ""
    t.storage = obj.get("storage") or ""
    if t.storage and t.storage not in STORAGE:
        faults.add(path, "", f"'storage' must be one of {', '.join(sorted(STORAGE))}")
    hidden = obj.get("hidden_link")
    if hidden is not None and (not isinstance(hidden, str) or not hidden):
        faults.add(path, "", "'hidden_link' must be text or null")
        hidden = None
    t.hidden_link = hidden or ""
    t.permission = obj.get("permission") or ""
    t.description = obj.get("description") or ""
    t.since = obj.get("since", versions.order[0])
    if not versions.known(t.since):
        faults.add(path, "", f"'since' names an unknown version {t.since!r}")
        t.since = versions.order[0]
    t.data = check_text_map(obj.get("data"), faults, path, "", "data")

    sections = obj.get("sections")
    if not isinstance(sections, list):
        faults.add(path, "", "'sections' must be a list")
        return t
    names = []
    for section in sections:
        if not isinstance(section, dict) or not isinstance(section.get("name"), str) or \
                not IDENT.match(section["name"]):
            faults.add(path, "", "each section needs a lower-case 'name'")
            continue
        sname = section["name"]
        check_unknown(section, SECTION_KEYS, faults, path, sname)
        if sname in names:
            faults.add(path, sname, "the section is given twice")
            continue
        names.append(sname)
        props = []
        seen = set()
        raw_props = section.get("properties")
        if not isinstance(raw_props, list):
            faults.add(path, sname, "'properties' must be a list")
            raw_props = []
        for raw in raw_props:
            prop = check_property(raw, sname, None, t.since, versions, faults, path)
            if prop is None:
                continue
            if prop.key in seen:
                faults.add(path, f"{sname}/{prop.key}", "the property is given twice")
                continue
            seen.add(prop.key)
            props.append(prop)
        t.sections.append((sname, props))
    if "basic" in names and names[0] != "basic":
        faults.add(path, "", "the section 'basic' must come first")
    check_type_wide(t, versions, faults)
    return t


def check_type_wide(t, versions, faults):
    path = t.path
    # Storage keys: one property per key, templates included.
    used = {}
    for prop in t.properties():
        keys = [prop.storage_key] if prop.type != "table" else \
            [f.storage_key for f in prop.fields if f.storage_key]
        for key in keys:
            if key in used:
                faults.add(path, f"{prop.section}/{prop.key}",
                           f"storage key '{key}' is also used by {used[key]}")
            used[key] = f"{prop.section}/{prop.key}"
    # C++ stems: the key, or section and key when the key is in several
    # sections; explicit getters win.
    count = {}
    for prop in t.properties():
        count[prop.key] = count.get(prop.key, 0) + 1
    stems = {}
    for prop in t.properties():
        if not prop.stem:
            prop.stem = camel(prop.key) if count[prop.key] == 1 else \
                camel(prop.section) + camel(prop.key)
        names = [prop.stem] + [prop.stem + (f.stem or camel(f.sub_key)) for f in prop.fields]
        for name in names:
            if name in RESERVED_STEMS or name in stems:
                faults.add(path, f"{prop.section}/{prop.key}",
                           f"C++ name '{name}' clashes; set 'getter'")
            stems[name] = prop
        prop.const = "k" + prop.stem
        for f in prop.fields:
            f.const = "k" + prop.stem + (f.stem or camel(f.sub_key))
    # Names in older versions must stay distinct within each version.
    for version in versions.older():
        if versions.index[version] < versions.index[t.since]:
            continue
        seen = {}
        for prop in t.properties():
            name = versioned_name(prop, version, versions)
            if name is None:
                continue
            if name in seen:
                faults.add(path, f"{prop.section}/{prop.key}",
                           f"in {version} it shares the name {'/'.join(name)} with {seen[name]}")
            seen[name] = f"{prop.section}/{prop.key}"


def versioned_name(prop, version, versions):
    """(section, key) of `prop` in `version`, or None when it did not exist."""
    if versions.index[version] < versions.index[prop.since]:
        return None
    candidates = [v for v in prop.renames if versions.index[v] >= versions.index[version]]
    if not candidates:
        return (prop.section, prop.key)
    nearest = min(candidates, key=lambda v: versions.index[v])
    return prop.renames[nearest]


# ---------------------------------------------------------------- emitting


def emit_value(prop, value, name_expr):
    """C++ expression making a value of `prop`'s type for a default row."""
    t = prop.type
    if t == "boolean":
        return f"std::make_unique<BooleanProperty>({name_expr}, {'true' if value else 'false'})"
    if t == "integer":
        return f"std::make_unique<IntProperty>({name_expr}, {cpp_int(value)})"
    if t == "unsigned integer":
        return f"std::make_unique<UIntProperty>({name_expr}, {cpp_int(value)})"
    if t == "unsigned integer64":
        return f"std::make_unique<UInt64Property>({name_expr}, {cpp_uint(value)})"
    if t == "float":
        return f"std::make_unique<FloatProperty>({name_expr}, {cpp_double(value)})"
    classes = {"string": "StringProperty", "password": "PasswordProperty",
               "freeform string": "FreeformStringProperty", "reference": "ReferenceProperty",
               "enum": "EnumProperty", "const-string": "ConstStringProperty"}
    if t in classes:
        return f"std::make_unique<{classes[t]}>({name_expr}, {cpp_string(value)})"
    if t == "list":
        items = ", ".join(cpp_string(v) for v in value)
        return f"std::make_unique<ListProperty>({name_expr}, std::vector<std::string>{{{items}}})"
    if t == "set":
        items = ", ".join(cpp_string(v) for v in value)
        return f"std::make_unique<SetProperty>({name_expr}, std::set<std::string>{{{items}}})"
    raise SchemaError(f"no default rows for type {t}")


def emit_validator(spec):
    name, args, children = spec
    arg_text = ", ".join(f"{{{cpp_string(a)}, {cpp_string(v)}}}" for a, v in args)
    child_text = ", ".join(emit_validator(c) for c in children)
    return f"ValidatorSpec{{{cpp_string(name)}, {{{arg_text}}}, {{{child_text}}}}}"


def emit_metadata(prop, owner, lines, indent):
    """Lines creating the record of `prop` into a variable named `m`."""
    pad = " " * indent
    name = f"&{owner}::{prop.const}"
    key = cpp_string(prop.storage_key)
    desc = cpp_string(prop.description)
    t = prop.type
    if t == "boolean":
        default = f"std::optional<bool>({'true' if prop.default else 'false'})" \
            if prop.has_default else "std::nullopt"
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataBoolean>({name}, {key}, "
                     f"{desc}, {default});")
    elif t in ("integer", "unsigned integer"):
        default = f"std::optional<int64_t>({cpp_int(prop.default)})" if prop.has_default \
            else "std::nullopt"
        low = cpp_int(prop.min if prop.min is not None else 0)
        high = cpp_int(prop.max if prop.max is not None else 0)
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataInt>({name}, {key}, "
                     f"{desc}, PropertyType::{TYPES[t]}, {default}, {low}, {high});")
    elif t == "unsigned integer64":
        default = f"std::optional<uint64_t>({cpp_uint(prop.default)})" if prop.has_default \
            else "std::nullopt"
        low = cpp_uint(prop.min if prop.min is not None else 0)
        high = cpp_uint(prop.max if prop.max is not None else 0)
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataUInt64>({name}, {key}, "
                     f"{desc}, PropertyType::kUnsignedInteger64, {default}, {low}, {high});")
    elif t == "float":
        default = f"std::optional<double>({cpp_double(prop.default)})" if prop.has_default \
            else "std::nullopt"
        low = cpp_double(prop.min if prop.min is not None else 0.0)
        high = cpp_double(prop.max if prop.max is not None else 0.0)
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataFloat>({name}, {key}, "
                     f"{desc}, PropertyType::kFloat, {default}, {low}, {high});")
    elif t in TEXT_TYPES:
        default = f"std::optional<std::string>({cpp_string(prop.default)})" \
            if prop.has_default else "std::nullopt"
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataString>({name}, {key}, "
                     f"{desc}, PropertyType::{TYPES[t]}, {default});")
    elif t == "enum":
        kind = "kPropInt" if prop.int_stored else "kString"
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataEnum>({name}, {key}, "
                     f"{desc}, PropertyDataType::{kind});")
        for v in prop.values:
            impl = "int64_t" if prop.int_stored else "std::string"
            stored = cpp_int(v["stored"]) if prop.int_stored else cpp_string(v["stored"])
            is_default = "true" if prop.has_default and prop.default == v["id"] else "false"
            lines.append(f"{pad}m->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<{impl}>>"
                         f"({cpp_string(v['id'])}, {cpp_string(v['description'])}, {stored}, "
                         f"{cpp_string(v['label'])}), {is_default});")
    elif t in ("list", "set"):
        if prop.has_default:
            items = ", ".join(cpp_string(v) for v in prop.default)
            default = f"std::optional<std::vector<std::string>>(std::vector<std::string>{{{items}}})"
        else:
            default = "std::nullopt"
        element = "kReference" if prop.element == "reference" else "kString"
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataListSet>({name}, {key}, "
                     f"{desc}, PropertyType::{TYPES[t]}, PropertyType::{element}, {default});")
    elif t == "table":
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataTable>({name}, {key}, "
                     f"{desc}, {cpp_string(prop.primary)});")
        # Inside each field's block `m` is the field; the table is `table`.
        lines.append(f"{pad}PropertyMetadataTable* table = m.get();")
        for f in prop.fields:
            lines.append(f"{pad}{{")
            emit_metadata(f, owner, lines, indent + 4)
            lines.append(f"{pad}    table->AddField(std::move(m));")
            lines.append(f"{pad}}}")
        for row in prop.default:
            lines.append(f"{pad}{{")
            lines.append(f"{pad}    auto row = std::make_unique<TableEntry>();")
            field_by_name = {f.sub_key: f for f in prop.fields}
            for fname, value in row.items():
                f = field_by_name[fname]
                lines.append(f"{pad}    row->AddField({cpp_string(fname)}, "
                             f"{emit_value(f, value, owner + '::' + f.const)});")
            lines.append(f"{pad}    m->AddDefaultRow(std::move(row));")
            lines.append(f"{pad}}}")
    elif t == "placeholder":
        lines.append(f"{pad}auto m = std::make_unique<PropertyMetadataPlaceholder>({name}, {key}, "
                     f"{desc}, PropertyType::{TYPES[prop.placeholder_for]});")
    flag_names = {"expert": "kExpert", "always_stored": "kAlwaysStored",
                  "not_stored": "kNotStored", "html": "kHtmlDescription"}
    for flag, cpp in flag_names.items():
        if prop.flags.get(flag):
            lines.append(f"{pad}m->SetFlag(PropertyMetadata::{cpp}, true);")
    for flag in prop.flags.get("reserved", []):
        lines.append(f"{pad}m->SetFlag(PropertyMetadata::kFlag{flag}, true);")
    for spec in prop.validators:
        lines.append(f"{pad}m->AddValidatorSpec({emit_validator(spec)});")
    if prop.references:
        lines.append(f"{pad}m->SetDynamicDataItem(\"references\", {cpp_string(prop.references)});")
    for k, v in sorted(prop.data.items()):
        lines.append(f"{pad}m->SetDynamicDataItem({cpp_string(k)}, {cpp_string(v)});")


GETTERS = {
    "boolean": ("bool", "GetBoolValue(values, {n})"),
    "integer": ("int", "static_cast<int>(GetIntValue(values, {n}))"),
    "unsigned integer": ("unsigned int", "static_cast<unsigned int>(GetIntValue(values, {n}))"),
    "unsigned integer64": ("uint64_t", "GetUInt64Value(values, {n})"),
    "float": ("double", "GetFloatValue(values, {n})"),
    "date": ("uint32_t", "GetDateValue(values, {n})"),
    "list": ("const std::vector<std::string>&", "GetListValue(values, {n})"),
    "set": ("const std::set<std::string>&", "GetSetValue(values, {n})"),
    "table": ("const TableProperty*", "GetTableValue(values, {n})"),
}
for _t in ("string", "password", "freeform string", "reference", "enum", "const-string"):
    GETTERS[_t] = ("const std::string&", "GetTextValue(values, {n})")


def generate_type(t, versions, source_name):
    base = snake(t.class_name)
    banner = (f"// Generated by tools/gen_schema.py from {source_name}. Do not edit: change\n"
              f"// the schema and rebuild.\n")
    h = [banner, "#pragma once", "",
         "#include <cstdint>", "#include <set>", "#include <string>", "#include <string_view>",
         "#include <vector>", "",
         '#include "resource/config_metadata.h"', '#include "resource/property_values.h"', "",
         "namespace vorn {", "",
         f"// The configuration type under config/active/{t.url}.",
         f"class {t.class_name} {{", "  public:",
         "    class Metadata final : public ConfigMetadata {", "      public:",
         "        void Init() override;", "    };", "",
         f"    static constexpr std::string_view kTypeURLName = {cpp_string(t.url)};",
         f"    static constexpr std::string_view kTypeDiskPath = {cpp_string(t.disk)};",
         f"    static constexpr ConfigStorageKind kTypeStorage = "
         f"ConfigStorageKind::{STORAGE[t.storage]};",
         f"    static constexpr std::string_view kTypeHiddenLink = {cpp_string(t.hidden_link)};",
         f"    static constexpr std::string_view kTypeSince = {cpp_string(t.since)};", "",
         "    // The schema, built on first use and kept for the life of the process.",
         "    // Never call it during static initialisation.",
         "    static ConfigMetadata* GetConfigMetadataStatic();",
         "    static std::string_view GetDescriptionStatic();",
         "    static std::string_view PermissionRequired();",
         "    static const ConfigTypeInfo& GetTypeInfo();",
         "    // The names older API versions give the properties (see ConfigTypeInfo).",
         "    static const std::vector<VersionedPropertyName>& GetVersionedNames();", ""]
    props = list(t.properties())
    if props:
        h.append("    // Property names.")
    for prop in props:
        h.append(f"    static const PropertyName {prop.const};")
        for f in prop.fields:
            h.append(f"    static const PropertyName {f.const};")
    if props:
        h += ["", "    // Getters, over anything with GetProperty(const PropertyName&); each",
              "    // answers the zero value when the property is absent."]
    for prop in props:
        if prop.type == "placeholder":
            continue
        ret, expr = GETTERS[prop.type]
        h += ["    template <typename Source>",
              f"    static {ret} Get{prop.stem}(const Source& values) {{",
              f"        return {expr.format(n=prop.const)};", "    }"]
    h += ["};", "", "}  // namespace vorn", ""]

    c = [banner, f'#include "schema/{base}.h"', "",
         "#include <memory>", "#include <optional>", "#include <utility>", "",
         '#include "resource/property_metadata.h"', '#include "resource/resource_property.h"', "",
         "namespace vorn {", ""]
    for prop in props:
        c.append(f"const PropertyName {t.class_name}::{prop.const}({cpp_string(prop.section)}, "
                 f"{cpp_string(prop.key)});")
        for f in prop.fields:
            c.append(f"const PropertyName {t.class_name}::{f.const}({cpp_string(f.section)}, "
                     f"{cpp_string(f.key)}, {cpp_string(f.sub_key)});")
    if props:
        c.append("")
    c += [f"void {t.class_name}::Metadata::Init() {{"]
    body = []
    for k, v in sorted(t.data.items()):
        body.append(f"    SetResourceDataItem({cpp_string(k)}, {cpp_string(v)});")
    for prop in props:
        body.append("    {")
        emit_metadata(prop, t.class_name, body, 8)
        body.append("        AddProperty(std::move(m));")
        body.append("    }")
    c += body
    c += ["    GeneratePropertySections();", "}", "",
          f"ConfigMetadata* {t.class_name}::GetConfigMetadataStatic() {{",
          "    // Never freed: schemas live as long as the process.",
          "    static ConfigMetadata* const metadata = [] {",
          "        auto* m = new Metadata();", "        m->AddRef();", "        m->Init();",
          "        return m;", "    }();", "    return metadata;", "}", "",
          f"std::string_view {t.class_name}::GetDescriptionStatic() {{",
          f"    return {cpp_string(t.description)};", "}", "",
          f"std::string_view {t.class_name}::PermissionRequired() {{",
          f"    return {cpp_string(t.permission)};", "}", "",
          f"const std::vector<VersionedPropertyName>& {t.class_name}::GetVersionedNames() {{",
          "    static const std::vector<VersionedPropertyName> names = {"]
    for version in versions.older():
        if versions.index[version] < versions.index[t.since]:
            continue
        for prop in props:
            name = versioned_name(prop, version, versions)
            if name is None:
                continue
            c.append(f"        {{{cpp_string(version)}, {cpp_string(name[0])}, "
                     f"{cpp_string(name[1])}, &{prop.const}}},")
    c += ["    };", "    return names;", "}", "",
          f"const ConfigTypeInfo& {t.class_name}::GetTypeInfo() {{",
          "    static const ConfigTypeInfo info{",
          f"        {cpp_string(t.class_name)}, kTypeURLName, kTypeDiskPath, kTypeStorage,",
          "        kTypeHiddenLink, PermissionRequired(), GetDescriptionStatic(), kTypeSince,",
          "        &GetConfigMetadataStatic, &GetVersionedNames};",
          "    return info;", "}", "", "}  // namespace vorn", ""]
    return {f"schema/{base}.h": "\n".join(h), f"schema/{base}.cc": "\n".join(c)}


def generate_registry(types):
    banner = "// Generated by tools/gen_schema.py. Do not edit.\n"
    h = [banner, "#pragma once", "", "#include <string_view>", "#include <vector>", "",
         '#include "resource/config_metadata.h"', "", "namespace vorn {", "",
         "// Every configuration type that has a schema, ordered by URL name.",
         "const std::vector<ConfigTypeInfo>& GeneratedConfigTypes();",
         "// The type whose URL name under config/active is `url`, or null.",
         "const ConfigTypeInfo* FindConfigTypeByURL(std::string_view url);", "",
         "}  // namespace vorn", ""]
    c = [banner, '#include "schema/config_types.h"', ""]
    ordered = sorted(types, key=lambda t: t.url)
    for t in ordered:
        c.append(f'#include "schema/{snake(t.class_name)}.h"')
    c += ["", "namespace vorn {", "", "const std::vector<ConfigTypeInfo>& GeneratedConfigTypes() {",
          "    static const std::vector<ConfigTypeInfo> types = {"]
    for t in ordered:
        c.append(f"        {t.class_name}::GetTypeInfo(),")
    c += ["    };", "    return types;", "}", "",
          "const ConfigTypeInfo* FindConfigTypeByURL(std::string_view url) {",
          "    for (const ConfigTypeInfo& info : GeneratedConfigTypes())",
          "        if (info.url_name == url) return &info;", "    return nullptr;", "}", "",
          "}  // namespace vorn", ""]
    return {"schema/config_types.h": "\n".join(h), "schema/config_types.cc": "\n".join(c)}


def check_registry(types, faults):
    seen = {}
    for t in types:
        for what, value in (("class", t.class_name), ("url", t.url), ("disk", t.disk)):
            key = (what, value)
            if value and key in seen:
                faults.add(t.path, "", f"'{what}' {value} is also used by {seen[key]}")
            seen[key] = t.path
        if t.hidden_link and t.hidden_link == t.url:
            faults.add(t.path, "", "a hidden link is only needed when the disk name differs")


def build(files, versions):
    faults = Faults()
    types = [load_type(path, versions, faults) for path in files]
    types = [t for t in types if t is not None]
    check_registry(types, faults)
    if faults.items:
        raise SchemaError("\n".join(faults.items))
    outputs = {}
    for t in types:
        outputs.update(generate_type(t, versions, os.path.relpath(t.path)))
    outputs.update(generate_registry(types))
    return outputs


def output_names(files):
    """Output paths without checking the schemas (configure time)."""
    names = ["schema/config_types.h", "schema/config_types.cc"]
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                class_name = json.load(f).get("class", "")
        except (OSError, ValueError, AttributeError):
            class_name = ""
        if class_name:
            base = snake(class_name)
            names += [f"schema/{base}.h", f"schema/{base}.cc"]
    return names


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--versions", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    files = sorted(args.files)
    if args.list_outputs:
        for name in output_names(files):
            print(os.path.join(args.out, name))
        return 0
    try:
        versions = Versions(args.versions)
        outputs = build(files, versions)
    except SchemaError as e:
        print(e, file=sys.stderr)
        return 1
    for name, text in outputs.items():
        write_if_changed(os.path.join(args.out, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
