#!/usr/bin/env python3
"""Turns the configuration and statistics schemas under schema/ into C++.

    gen_schema.py --versions schema/versions.json --out DIR [--list-outputs] FILE...
                  [--statistics FILE...]

Each FILE is one configuration type's schema, each FILE after --statistics
one counter type's (schema/README.md describes both formats). The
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
# A type's URL name: a name, or a grouping directory and a name.
URL_NAME = re.compile(r"^[a-z][a-z0-9_]*(/[a-z][a-z0-9_]*)?$")
# A path under the configuration directory: plain names joined by "/".
DISK_PATH = re.compile(r"^(?!\.)[A-Za-z0-9_.-]+(/(?!\.)[A-Za-z0-9_.-]+)*$")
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
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            raise SchemaError(f"{path}: cannot read: {e}") from None
        if not isinstance(data, dict) or not isinstance(data.get("versions"), list) or \
                not all(isinstance(v, str) and v for v in data["versions"]) or \
                not isinstance(data.get("live"), str):
            raise SchemaError(f"{path}: needs 'versions', a list of version texts, and 'live'")
        self.order = list(data["versions"])
        self.live = data["live"]
        if not self.order or self.live != self.order[-1]:
            raise SchemaError(f"{path}: the live version must be the last one listed")
        if len(set(self.order)) != len(self.order):
            raise SchemaError(f"{path}: a version is listed twice")
        # Each older version gets a class named after its numbers.
        bad = [v for v in self.order if not re.match(r"^[0-9]+\.[0-9]+$", v)]
        if bad:
            raise SchemaError(f"{path}: {bad[0]!r} is not 'major.minor'")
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
    if prop.references is None and (prop.type == "reference" or prop.element == "reference"):
        faults.add(path, where, "a reference needs 'references', the URL name of the type "
                   "it refers to")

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
        missing = [f.sub_key for f in prop.fields if f.sub_key not in row]
        if missing:
            faults.add(path, where, f"default row '{row[primary]}' lacks "
                       f"{', '.join(repr(m) for m in missing)}")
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


def read_schema_object(path, faults):
    """The JSON object of a schema file, or None with the fault recorded."""
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
    except (OSError, ValueError) as e:
        faults.add(path, "", f"cannot read: {e}")
        return None
    if not isinstance(obj, dict):
        faults.add(path, "", "the schema must be a JSON object")
        return None
    return obj


def load_type(path, versions, faults):
    obj = read_schema_object(path, faults)
    if obj is None:
        return None
    check_unknown(obj, TYPE_KEYS, faults, path, "")
    t = TypeSchema(path)
    for member in ("class", "url", "disk", "storage", "permission", "description"):
        if not isinstance(obj.get(member), str) or not obj[member]:
            faults.add(path, "", f"'{member}' is required text")
    text = {m: obj[m] if isinstance(obj.get(m), str) else "" for m in TYPE_KEYS}
    t.class_name = text["class"]
    if t.class_name and not re.match(r"^Resource[A-Z][A-Za-z0-9]*$", t.class_name):
        faults.add(path, "", "'class' must be 'Resource' followed by a CamelCase name")
    t.url = text["url"]
    if t.url and not URL_NAME.match(t.url):
        faults.add(path, "", "'url' must be a lower-case name, or a group and a name "
                   "joined by '/'")
    t.disk = text["disk"]
    if t.disk and not DISK_PATH.match(t.disk):
        faults.add(path, "", "'disk' must be a relative path of plain names")
    t.storage = text["storage"]
    if t.storage and t.storage not in STORAGE:
        faults.add(path, "", f"'storage' must be one of {', '.join(sorted(STORAGE))}")
    hidden = obj.get("hidden_link")
    if hidden is not None and (not isinstance(hidden, str) or not hidden):
        faults.add(path, "", "'hidden_link' must be text or null")
        hidden = None
    elif hidden is not None and hidden != t.disk:
        faults.add(path, "", f"'hidden_link' {hidden} must be the disk path {t.disk}: the "
                   "link lets the storage layer find the type by its place on disk")
    t.hidden_link = hidden or ""
    t.permission = text["permission"]
    t.description = text["description"]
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
#
# A type becomes constant arrays of the plain records of
# src/resource/schema_records.h, which BuildConfigMetadata turns into the
# metadata objects on first use: the compiler sees data, not code.


def sv(text):
    return cpp_string(text) + "sv"


def span(array, offset, count):
    if count == 0:
        return "{}"
    return f"{{{array} + {offset}, {count}}}" if offset else f"{{{array}, {count}}}"


def designated(members):
    """A braced initializer of the members that are set, in declaration order."""
    return "{" + ", ".join(f".{k} = {v}" for k, v in members if v is not None) + "}"


NUMBER_MEMBER = {"boolean": "b", "integer": "i", "unsigned integer": "i",
                 "unsigned integer64": "u", "float": "f"}


def cpp_number(kind, value):
    member = NUMBER_MEMBER[kind]
    if member == "b":
        text = "true" if value else "false"
    elif member == "i":
        text = cpp_int(value)
    elif member == "u":
        text = cpp_uint(value)
    else:
        text = cpp_double(value)
    return f"{{.{member} = {text}}}"


FLAG_NAMES = (("expert", "kExpert"), ("always_stored", "kAlwaysStored"),
              ("not_stored", "kNotStored"), ("html", "kHtmlDescription"))


class RecordTables:
    """The arrays of one type, filled property by property. Each add_*
    method appends records and answers the C++ span that covers them."""

    def __init__(self, owner):
        self.owner = owner  # the generated class, whose name constants the records point to
        self.args = []
        self.validators = {}  # depth -> records; children sit one depth below
        self.items = []
        self.values = []
        self.cells = []
        self.rows = []
        self.data = []
        self.fields = []
        self.properties = []

    @staticmethod
    def _append(array, name, records):
        offset = len(array)
        array.extend(records)
        return span(name, offset, len(records))

    def add_items(self, texts):
        return self._append(self.items, "kItems", [sv(t) for t in texts])

    def add_data(self, items):
        return self._append(self.data, "kData",
                            [f"{{{sv(k)}, {sv(v)}}}" for k, v in sorted(items.items())])

    def add_validators(self, specs, depth=0):
        records = []
        for name, args, children in specs:
            arg_span = self._append(self.args, "kArgs",
                                    [f"{{{sv(a)}, {sv(v)}}}" for a, v in args])
            child_span = self.add_validators(children, depth + 1)
            records.append(designated([("name", sv(name)),
                                       ("args", arg_span if args else None),
                                       ("children", child_span if children else None)]))
        return self._append(self.validators.setdefault(depth, []), f"kValidators{depth}", records)

    def add_values(self, prop):
        records = []
        for v in prop.values:
            stored = ("stored_number", cpp_int(v["stored"])) if prop.int_stored else \
                ("stored_text", sv(v["stored"]))
            records.append(designated([("id", sv(v["id"])),
                                       ("description", sv(v["description"]) if v["description"] else None),
                                       ("label", sv(v["label"]) if v["label"] else None),
                                       stored]))
        return self._append(self.values, "kValues", records)

    def add_rows(self, prop):
        field_by_name = {f.sub_key: f for f in prop.fields}
        rows = []
        for row in prop.default:
            cells = []
            for fname, value in row.items():
                f = field_by_name[fname]
                if f.type in NUMBER_MEMBER:
                    cell = [("number", cpp_number(f.type, value))]
                elif f.type in ("list", "set"):
                    cell = [("items", self.add_items(value))]
                else:
                    cell = [("text", sv(value))]
                cells.append(designated([("field", sv(fname))] + cell))
            rows.append(f"{{{self._append(self.cells, 'kCells', cells)}}}")
        return self._append(self.rows, "kRows", rows)

    def record(self, prop):
        """The initializer of one property's record."""
        t = prop.type
        flags = [f"SchemaFlag(PropertyMetadata::{cpp})" for flag, cpp in FLAG_NAMES
                 if prop.flags.get(flag)]
        flags += [f"SchemaFlag(PropertyMetadata::kFlag{n})" for n in prop.flags.get("reserved", [])]
        members = [("name", f"&{self.owner}::{prop.const}"),
                   ("storage_key", sv(prop.storage_key)),
                   ("description", sv(prop.description)),
                   ("type", f"PropertyType::{TYPES[t]}")]
        if t in ("list", "set"):
            members.append(("element", "PropertyType::kReference"
                            if prop.element == "reference" else None))
        elif t == "placeholder":
            members.append(("element", f"PropertyType::{TYPES[prop.placeholder_for]}"))
        members.append(("flags", " | ".join(flags) or None))
        has_default = prop.has_default and t != "table"
        members.append(("has_default", "true" if has_default else None))
        members.append(("int_stored", "true" if prop.int_stored else None))
        if t in NUMBER_MEMBER:
            if has_default:
                members.append(("default_number", cpp_number(t, prop.default)))
            if t != "boolean":
                members.append(("min", cpp_number(t, prop.min if prop.min is not None else 0)))
                members.append(("max", cpp_number(t, prop.max if prop.max is not None else 0)))
        elif has_default and (t in TEXT_TYPES or t == "enum") and prop.default:
            members.append(("default_text", sv(prop.default)))
        elif has_default and t in ("list", "set") and prop.default:
            members.append(("default_items", self.add_items(prop.default)))
        if t == "enum":
            members.append(("values", self.add_values(prop)))
        if t == "table":
            members.append(("primary", sv(prop.primary)))
            fields = [self.record(f) for f in prop.fields]
            members.append(("fields", self._append(self.fields, "kFields", fields)))
            if prop.default:
                members.append(("rows", self.add_rows(prop)))
        if prop.validators:
            members.append(("validators", self.add_validators(prop.validators)))
        if prop.references:
            members.append(("references", sv(prop.references)))
        if prop.data:
            members.append(("data", self.add_data(prop.data)))
        return designated(members)

    def emit(self, properties, type_data):
        """Definitions of every array, each after the arrays it points into,
        ending with the type's record kSchema."""
        props = [self.record(p) for p in properties]
        type_data_span = self.add_data(type_data) if type_data else None
        out = []

        def array(kind, name, records):
            if records:
                out.append(f"constexpr {kind} {name}[] = {{")
                out.extend(f"    {r}," for r in records)
                out.append("};")

        array("SchemaArgRecord", "kArgs", self.args)
        for depth in sorted(self.validators, reverse=True):
            array("SchemaValidatorRecord", f"kValidators{depth}", self.validators[depth])
        array("std::string_view", "kItems", self.items)
        array("SchemaEnumValueRecord", "kValues", self.values)
        array("SchemaCellRecord", "kCells", self.cells)
        array("SchemaRowRecord", "kRows", self.rows)
        array("SchemaDataItemRecord", "kData", self.data)
        array("SchemaPropertyRecord", "kFields", self.fields)
        array("SchemaPropertyRecord", "kProperties", props)
        out.append("constexpr SchemaTypeRecord kSchema" + designated(
            [("data", type_data_span),
             ("properties", span("kProperties", 0, len(props)) if props else None)]) + ";")
        return out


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


def generate_type(t, versions, source_name, index):
    """The header and source of one type; `index` is its row in the table of
    schema/config_types.cc."""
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
         "    // The type's row of GeneratedConfigTypes() (schema/config_types.h).",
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
         "#include <iterator>", "#include <string_view>", "#include <vector>", "",
         '#include "resource/property_metadata.h"', '#include "resource/schema_records.h"',
         '#include "schema/config_types.h"', "",
         "namespace vorn {", "", "using namespace std::string_view_literals;", ""]
    for prop in props:
        c.append(f"const PropertyName {t.class_name}::{prop.const}({cpp_string(prop.section)}, "
                 f"{cpp_string(prop.key)});")
        for f in prop.fields:
            c.append(f"const PropertyName {t.class_name}::{f.const}({cpp_string(f.section)}, "
                     f"{cpp_string(f.key)}, {cpp_string(f.sub_key)});")
    if props:
        c.append("")
    # The record tables sit in a namespace of the type's own, so that the
    # generated files can be compiled several to a translation unit.
    ns = f"{t.class_name}Records"
    c += [f"namespace {ns} {{", "namespace {", ""]
    c += RecordTables(t.class_name).emit(props, t.data)
    versioned = []
    for version in versions.older():
        if versions.index[version] < versions.index[t.since]:
            continue
        for i, prop in enumerate(props):
            name = versioned_name(prop, version, versions)
            if name is not None:
                versioned.append(f"    {{{sv(version)}, {sv(name[0])}, {sv(name[1])}, "
                                 f"&{t.class_name}::{prop.const}, &kProperties[{i}]}},")
    if versioned:
        c += ["", "constexpr VersionedPropertyName kVersionedNames[] = {"] + versioned + ["};"]
    c += ["", "}  // namespace", f"}}  // namespace {ns}", "",
          f"void {t.class_name}::Metadata::Init() {{",
          f"    BuildConfigMetadata({ns}::kSchema, *this);", "}", "",
          f"ConfigMetadata* {t.class_name}::GetConfigMetadataStatic() {{",
          "    // Never freed: schemas live as long as the process.",
          "    static ConfigMetadata* const metadata = [] {",
          "        auto* m = new Metadata();", "        m->AddRef();", "        m->Init();",
          "        return m;", "    }();", "    return metadata;", "}", "",
          f"const ConfigTypeInfo& {t.class_name}::GetTypeInfo() {{",
          f"    return GeneratedConfigTypes()[{index}];", "}", "",
          f"std::string_view {t.class_name}::GetDescriptionStatic() {{",
          "    return GetTypeInfo().description;", "}", "",
          f"std::string_view {t.class_name}::PermissionRequired() {{",
          "    return GetTypeInfo().permission;", "}", "",
          f"const std::vector<VersionedPropertyName>& {t.class_name}::GetVersionedNames() {{"]
    if versioned:
        c += [f"    static const std::vector<VersionedPropertyName> names(std::begin({ns}::kVersionedNames),",
              f"                                                          std::end({ns}::kVersionedNames));"]
    else:
        c += ["    static const std::vector<VersionedPropertyName> names;"]
    c += ["    return names;", "}", "", "}  // namespace vorn", ""]
    return {f"schema/{base}.h": "\n".join(h), f"schema/{base}.cc": "\n".join(c)}


def generate_registry(ordered):
    """schema/config_types.{h,cc}: the table of every type, `ordered` by URL
    name. It is the one list of configuration types the daemon has."""
    banner = "// Generated by tools/gen_schema.py. Do not edit.\n"
    h = [banner, "#pragma once", "", "#include <span>", "#include <string_view>", "",
         '#include "resource/config_metadata.h"', "", "namespace vorn {", "",
         "// Every configuration type, one row per schema file, ordered by URL name.",
         "std::span<const ConfigTypeInfo> GeneratedConfigTypes();",
         "// The type whose URL name under config/active is `url`, or null.",
         "const ConfigTypeInfo* FindConfigTypeByURL(std::string_view url);", "",
         "}  // namespace vorn", ""]
    c = [banner, '#include "schema/config_types.h"', ""]
    for t in ordered:
        c.append(f'#include "schema/{snake(t.class_name)}.h"')
    c += ["", "namespace vorn {", "", "using namespace std::string_view_literals;", ""]
    if ordered:
        c += ["namespace {", "", "constinit const ConfigTypeInfo kConfigTypes[] = {"]
        for t in ordered:
            group, _, leaf = t.url.rpartition("/")
            c += [f"    {{{sv(t.class_name)}, {sv(t.url)}, {sv(group)}, {sv(leaf)}, {sv(t.disk)},",
                  f"     ConfigStorageKind::{STORAGE[t.storage]}, {sv(t.hidden_link)}, "
                  f"{sv(t.permission)},",
                  f"     {sv(t.description)},",
                  f"     {sv(t.since)}, &{t.class_name}::GetConfigMetadataStatic,",
                  f"     &{t.class_name}::GetVersionedNames}},"]
        c += ["};", "", "}  // namespace", "",
              "std::span<const ConfigTypeInfo> GeneratedConfigTypes() {",
              "    return kConfigTypes;", "}", ""]
    else:
        c += ["std::span<const ConfigTypeInfo> GeneratedConfigTypes() {", "    return {};", "}",
              ""]
    c += ["const ConfigTypeInfo* FindConfigTypeByURL(std::string_view url) {",
          "    for (const ConfigTypeInfo& info : GeneratedConfigTypes())",
          "        if (info.url_name == url) return &info;", "    return nullptr;", "}", "",
          "}  // namespace vorn", ""]
    return {"schema/config_types.h": "\n".join(h), "schema/config_types.cc": "\n".join(c)}


def generate_api_versions(versions):
    """schema/api_versions.{h,cc}: the API versions of schema/versions.json,
    the one list of them the daemon has."""
    banner = "// Generated by tools/gen_schema.py from schema/versions.json. Do not edit.\n"
    h = [banner, "#pragma once", "", "#include <span>", "#include <string_view>", "",
         "namespace vorn {", "",
         "// Every API version served, oldest first; the last is the live one.",
         "std::span<const std::string_view> GeneratedAPIVersions();", "",
         "}  // namespace vorn", "",
         "// The older versions as X(major, minor), newest first: the order they are",
         "// built in, since each mirrors the one after it.",
         "#define VORN_OLDER_API_VERSIONS(X) \\"]
    older = [v.split(".") for v in reversed(versions.older())]
    lines = [f"    X({major}, {minor})" for major, minor in older]
    h += [line + " \\" for line in lines[:-1]] + lines[-1:]
    h += [""]
    c = [banner, '#include "schema/api_versions.h"', "", "namespace vorn {", "",
         "using namespace std::string_view_literals;", "", "namespace {", "",
         "constexpr std::string_view kAPIVersions[] = {"]
    c += [f"    {sv(v)}," for v in versions.order]
    c += ["};", "", "}  // namespace", "",
          "std::span<const std::string_view> GeneratedAPIVersions() {",
          "    return kAPIVersions;", "}", "", "}  // namespace vorn", ""]
    return {"schema/api_versions.h": "\n".join(h), "schema/api_versions.cc": "\n".join(c)}


def check_registry(types, faults):
    seen = {}
    for t in types:
        for what, value in (("class", t.class_name), ("url", t.url), ("disk", t.disk)):
            key = (what, value)
            if value and key in seen:
                faults.add(t.path, "", f"'{what}' {value} is also used by {seen[key]}")
            seen[key] = t.path


# ---------------------------------------------------------------- statistics
#
# A counter type of the status tree (schema/statistics/*.json) becomes the
# same records as a configuration type: each counter a property of the
# section "statistics", typed after its SNMP type, with the SNMP facts as
# data items of the property (oid, oid_type, snmp_name, only_32bit) and of
# the type (base_oid), where the read operation looks them up.

STATISTICS_TYPE_KEYS = {"class", "url", "instances", "permission", "description", "base_oid",
                        "since", "counters"}
COUNTER_KEYS = {"name", "oid", "oid_type", "snmp_name", "only_32bit", "values", "description"}
INSTANCES = {
    "single": "kSingle",
    "named": "kNamed",
    "indexed_single": "kIndexedSingle",
}
# How each SNMP type is decoded, as the property type that holds its value.
# INTEGER is an enumeration: it always lists its values.
OID_TYPES = {
    "INTEGER": "enum",
    "Integer32": "integer",
    "Integer3": "integer",
    "SingleInteger": "integer",
    "Counter32": "unsigned integer",
    "Gauge32": "unsigned integer",
    "GaugeMEAN": "unsigned integer",
    "Unsigned32": "unsigned integer",
    "TimeTicks": "unsigned integer",
    "Counter64": "unsigned integer64",
    "OCTET STRING": "string",
    "DisplayString": "string",
    "IpAddress": "string",
    "InetAddress": "string",
}
STATISTICS_SECTION = "statistics"
OID = re.compile(r"^[0-9]+(\.[0-9]+)+$")
SNMP_NAME = re.compile(r"^[a-z][A-Za-z0-9]*$")
SNMP_VALUE = re.compile(r"^([a-z][A-Za-z0-9]*)\(([0-9]+)\)$")
# The 32-bit halves of a 64-bit counter are named after it.
HALF_SUFFIXES = ("_lo", "_hi")


class StatisticsType:
    def __init__(self, path):
        self.path = path
        self.class_name = ""
        self.url = ""
        self.instances = ""
        self.permission = ""
        self.description = ""
        self.base_oid = ""
        self.since = ""
        self.counters = []  # [Property], in schema order


def check_counter(obj, faults, path):
    """One counter as a Property of the section "statistics", or None."""
    name = obj.get("name") if isinstance(obj, dict) else None
    if not isinstance(name, str) or not IDENT.match(name):
        faults.add(path, "counters", f"counter name {name!r} must be lower-case words joined by _")
        return None
    where = f"{STATISTICS_SECTION}/{name}"
    check_unknown(obj, COUNTER_KEYS, faults, path, where)
    prop = Property()
    prop.section, prop.key, prop.storage_key = STATISTICS_SECTION, name, name
    prop.stem = "Statistics" + camel(name)
    prop.const = "k" + prop.stem
    prop.flags = {"reserved": []}

    description = obj.get("description")
    if not isinstance(description, str) or not description.strip():
        faults.add(path, where, "a description is required")
        description = ""
    prop.description = description
    prop.flags["html"] = bool(HTML_TAG.search(description))

    oid = obj.get("oid")
    if not is_int(oid) or oid < 1:
        faults.add(path, where, "'oid' must be a positive integer, the column in the table")
        oid = None
    oid_type = obj.get("oid_type")
    if oid_type not in OID_TYPES:
        faults.add(path, where, f"'oid_type' {oid_type!r} must be one of "
                   f"{', '.join(sorted(OID_TYPES))}")
        oid_type = None
    snmp_name = obj.get("snmp_name")
    if not isinstance(snmp_name, str) or not SNMP_NAME.match(snmp_name):
        faults.add(path, where, "'snmp_name' must be an SNMP object name (poolBytesIn)")
        snmp_name = None
    only_32bit = obj.get("only_32bit", False)
    if not isinstance(only_32bit, bool):
        faults.add(path, where, "'only_32bit' must be true or false")
        only_32bit = False
    prop.type = OID_TYPES.get(oid_type, "string")
    prop.data = {"oid": str(oid or ""), "oid_type": oid_type or "", "snmp_name": snmp_name or ""}
    if only_32bit:
        prop.data["only_32bit"] = "1"

    values = obj.get("values")
    if prop.type != "enum":
        if values is not None:
            faults.add(path, where, "only INTEGER counters have 'values'")
    elif not isinstance(values, list) or not values:
        faults.add(path, where, "an INTEGER counter needs 'values', a list of name(number)")
    else:
        seen_names, seen_numbers = set(), set()
        for value in values:
            m = SNMP_VALUE.match(value) if isinstance(value, str) else None
            if m is None:
                faults.add(path, where, f"value {value!r} must be name(number)")
                continue
            ident, number = m.group(1), int(m.group(2))
            if ident in seen_names or number in seen_numbers:
                faults.add(path, where, f"value {value} repeats a name or a number")
            seen_names.add(ident)
            seen_numbers.add(number)
            # The SNMP form stays with the value; JSON shows the name.
            prop.values.append({"id": ident, "description": value, "stored": number,
                                "label": ""})
        prop.int_stored = True
    return prop


def check_counter_pairs(t, faults):
    """Distinct counters, and every 32-bit half beside its 64-bit counter.
    A half is fetched only by a client that reads no 64-bit counters, and
    the 64-bit counter only by the others, so a half without its counter
    (or a 64-bit "half") would leave a value that no request asks for."""
    for what in ("name", "oid", "snmp_name"):
        seen = {}
        for prop in t.counters:
            value = prop.key if what == "name" else prop.data[what]
            if not value:
                continue
            if value in seen:
                faults.add(t.path, f"{STATISTICS_SECTION}/{prop.key}",
                           f"'{what}' {value} is also used by {seen[value]}")
            seen[value] = prop.key
    by_name = {}
    for prop in t.counters:
        by_name.setdefault(prop.key, prop)
    for prop in t.counters:
        if prop.data.get("only_32bit") != "1":
            continue
        where = f"{STATISTICS_SECTION}/{prop.key}"
        if prop.data["oid_type"].endswith("64"):
            faults.add(t.path, where, "a counter marked 'only_32bit' cannot be a 64-bit type")
            continue
        stem = next((prop.key[:-len(s)] for s in HALF_SUFFIXES if prop.key.endswith(s)), None)
        twin = by_name.get(stem) if stem else None
        if twin is None or not twin.data["oid_type"].endswith("64"):
            faults.add(t.path, where, "'only_32bit' marks the _lo or _hi half of a 64-bit "
                       "counter of the same type, and there is none")


def load_statistics_type(path, versions, faults):
    obj = read_schema_object(path, faults)
    if obj is None:
        return None
    check_unknown(obj, STATISTICS_TYPE_KEYS, faults, path, "")
    for member in ("class", "url", "instances", "permission", "description", "base_oid"):
        if not isinstance(obj.get(member), str) or not obj[member]:
            faults.add(path, "", f"'{member}' is required text")
    text = {m: obj[m] if isinstance(obj.get(m), str) else "" for m in STATISTICS_TYPE_KEYS}
    t = StatisticsType(path)
    t.class_name = text["class"]
    if t.class_name and not re.match(r"^Dynamic[A-Z][A-Za-z0-9]*$", t.class_name):
        faults.add(path, "", "'class' must be 'Dynamic' followed by a CamelCase name")
    t.url = text["url"]
    if t.url and not URL_NAME.match(t.url):
        faults.add(path, "", "'url' must be a lower-case name, or a group and a name "
                   "joined by '/'")
    t.instances = text["instances"]
    if t.instances and t.instances not in INSTANCES:
        faults.add(path, "", f"'instances' must be one of {', '.join(sorted(INSTANCES))}")
    t.permission = text["permission"]
    t.description = text["description"]
    t.base_oid = text["base_oid"]
    if t.base_oid and not OID.match(t.base_oid):
        faults.add(path, "", "'base_oid' must be a dotted decimal OID")
    t.since = obj.get("since", versions.order[0])
    if not versions.known(t.since):
        faults.add(path, "", f"'since' names an unknown version {t.since!r}")
        t.since = versions.order[0]

    counters = obj.get("counters")
    if not isinstance(counters, list) or not counters:
        faults.add(path, "", "'counters' must be a non-empty list")
        return t
    t.counters = [c for c in (check_counter(raw, faults, path) for raw in counters) if c]
    check_counter_pairs(t, faults)
    if t.instances == "indexed_single" and len(counters) != 1:
        faults.add(path, "", "an indexed_single type has exactly one counter: the series")
    return t


def generate_statistics_type(t, source_name, index):
    """The header and source of one counter type; `index` is its row in the
    table of schema/statistics_types.cc."""
    base = snake(t.class_name)
    banner = (f"// Generated by tools/gen_schema.py from {source_name}. Do not edit: change\n"
              f"// the schema and rebuild.\n")
    h = [banner, "#pragma once", "",
         "#include <cstdint>", "#include <string>", "#include <string_view>", "",
         '#include "resource/config_metadata.h"', '#include "resource/property_values.h"',
         '#include "resource/schema_records.h"', "",
         "namespace vorn {", "",
         f"// The counters of status/<member>/statistics/{t.url}.",
         f"class {t.class_name} {{", "  public:",
         "    class Metadata final : public ConfigMetadata {", "      public:",
         "        void Init() override;", "    };", "",
         f"    static constexpr std::string_view kTypeURLName = {cpp_string(t.url)};",
         f"    static constexpr StatisticsInstances kTypeInstances = "
         f"StatisticsInstances::{INSTANCES[t.instances]};",
         f"    static constexpr std::string_view kTypeBaseOID = {cpp_string(t.base_oid)};", "",
         "    // The schema, built on first use and kept for the life of the process.",
         "    // Never call it during static initialisation.",
         "    static ConfigMetadata* GetConfigMetadataStatic();",
         "    static std::string_view GetDescriptionStatic();",
         "    static std::string_view PermissionRequired();",
         "    // The type's row of GeneratedStatisticsTypes() (schema/statistics_types.h).",
         "    static const StatisticsTypeInfo& GetTypeInfo();", "",
         "    // Counter names."]
    h += [f"    static const PropertyName {p.const};" for p in t.counters]
    h += ["", "    // Getters, over anything with GetProperty(const PropertyName&); each",
          "    // answers the zero value when the counter is absent."]
    for p in t.counters:
        ret, expr = GETTERS[p.type]
        h += ["    template <typename Source>",
              f"    static {ret} Get{p.stem}(const Source& values) {{",
              f"        return {expr.format(n=p.const)};", "    }"]
    h += ["};", "", "}  // namespace vorn", ""]

    ns = f"{t.class_name}Records"
    c = [banner, f'#include "schema/{base}.h"', "",
         "#include <string_view>", "",
         '#include "resource/property_metadata.h"', '#include "schema/statistics_types.h"', "",
         "namespace vorn {", "", "using namespace std::string_view_literals;", ""]
    c += [f"const PropertyName {t.class_name}::{p.const}({cpp_string(p.section)}, "
          f"{cpp_string(p.key)});" for p in t.counters]
    c += ["", f"namespace {ns} {{", "namespace {", ""]
    c += RecordTables(t.class_name).emit(t.counters, {"base_oid": t.base_oid})
    c += ["", "}  // namespace", f"}}  // namespace {ns}", "",
          f"void {t.class_name}::Metadata::Init() {{",
          f"    BuildConfigMetadata({ns}::kSchema, *this);", "}", "",
          f"ConfigMetadata* {t.class_name}::GetConfigMetadataStatic() {{",
          "    // Never freed: schemas live as long as the process.",
          "    static ConfigMetadata* const metadata = [] {",
          "        auto* m = new Metadata();", "        m->AddRef();", "        m->Init();",
          "        return m;", "    }();", "    return metadata;", "}", "",
          f"const StatisticsTypeInfo& {t.class_name}::GetTypeInfo() {{",
          f"    return GeneratedStatisticsTypes()[{index}];", "}", "",
          f"std::string_view {t.class_name}::GetDescriptionStatic() {{",
          "    return GetTypeInfo().description;", "}", "",
          f"std::string_view {t.class_name}::PermissionRequired() {{",
          "    return GetTypeInfo().permission;", "}", "",
          "}  // namespace vorn", ""]
    return {f"schema/{base}.h": "\n".join(h), f"schema/{base}.cc": "\n".join(c)}


def generate_statistics_registry(ordered):
    """schema/statistics_types.{h,cc}: the table of every counter type,
    `ordered` by URL."""
    banner = "// Generated by tools/gen_schema.py. Do not edit.\n"
    h = [banner, "#pragma once", "", "#include <span>", "#include <string_view>", "",
         '#include "resource/schema_records.h"', "", "namespace vorn {", "",
         "// Every counter type, one row per schema file, ordered by URL.",
         "std::span<const StatisticsTypeInfo> GeneratedStatisticsTypes();",
         "// The type whose URL under a member's statistics directory is `url`, or null.",
         "const StatisticsTypeInfo* FindStatisticsTypeByURL(std::string_view url);", "",
         "}  // namespace vorn", ""]
    c = [banner, '#include "schema/statistics_types.h"', ""]
    c += [f'#include "schema/{snake(t.class_name)}.h"' for t in ordered]
    c += ["", "namespace vorn {", "", "using namespace std::string_view_literals;", ""]
    if ordered:
        c += ["namespace {", "", "constinit const StatisticsTypeInfo kStatisticsTypes[] = {"]
        for t in ordered:
            group, _, leaf = t.url.rpartition("/")
            c += [f"    {{{sv(t.class_name)}, {sv(t.url)}, {sv(group)}, {sv(leaf)},",
                  f"     StatisticsInstances::{INSTANCES[t.instances]}, {sv(t.permission)},",
                  f"     {sv(t.description)},",
                  f"     {sv(t.base_oid)}, {sv(t.since)}, &{t.class_name}::GetConfigMetadataStatic}},"]
        c += ["};", "", "}  // namespace", "",
              "std::span<const StatisticsTypeInfo> GeneratedStatisticsTypes() {",
              "    return kStatisticsTypes;", "}", ""]
    else:
        c += ["std::span<const StatisticsTypeInfo> GeneratedStatisticsTypes() {",
              "    return {};", "}", ""]
    c += ["const StatisticsTypeInfo* FindStatisticsTypeByURL(std::string_view url) {",
          "    for (const StatisticsTypeInfo& info : GeneratedStatisticsTypes())",
          "        if (info.url == url) return &info;", "    return nullptr;", "}", "",
          "}  // namespace vorn", ""]
    return {"schema/statistics_types.h": "\n".join(h),
            "schema/statistics_types.cc": "\n".join(c)}


def check_statistics_registry(types, faults):
    """Class names, URLs and base OIDs distinct among the counter types; a
    base OID that extends another's would make their counters' OIDs
    ambiguous."""
    seen = {}
    for t in types:
        for what, value in (("class", t.class_name), ("url", t.url), ("base_oid", t.base_oid)):
            key = (what, value)
            if value and key in seen:
                faults.add(t.path, "", f"'{what}' {value} is also used by {seen[key]}")
            seen[key] = t.path
    for t in types:
        for other in types:
            if t.base_oid and other.base_oid and t.base_oid.startswith(other.base_oid + "."):
                faults.add(t.path, "", f"'base_oid' {t.base_oid} lies inside {other.base_oid} "
                           f"of {other.path}")


def build(files, versions, statistics_files=()):
    faults = Faults()
    types = [load_type(path, versions, faults) for path in files]
    types = [t for t in types if t is not None]
    check_registry(types, faults)
    counters = [load_statistics_type(path, versions, faults) for path in statistics_files]
    counters = [t for t in counters if t is not None]
    check_statistics_registry(counters, faults)
    if faults.items:
        raise SchemaError("\n".join(faults.items))
    ordered = sorted(types, key=lambda t: t.url)
    outputs = {}
    for index, t in enumerate(ordered):
        outputs.update(generate_type(t, versions, os.path.relpath(t.path), index))
    outputs.update(generate_registry(ordered))
    ordered = sorted(counters, key=lambda t: t.url)
    for index, t in enumerate(ordered):
        outputs.update(generate_statistics_type(t, os.path.relpath(t.path), index))
    outputs.update(generate_statistics_registry(ordered))
    outputs.update(generate_api_versions(versions))
    return outputs


def output_names(files, statistics_files=()):
    """Output paths without checking the schemas (configure time)."""
    names = ["schema/config_types.h", "schema/config_types.cc",
             "schema/statistics_types.h", "schema/statistics_types.cc",
             "schema/api_versions.h", "schema/api_versions.cc"]
    for path in [*files, *statistics_files]:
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
    parser.add_argument("--statistics", nargs="+", action="extend", default=[],
                        metavar="FILE", help="a counter type's schema (schema/statistics/)")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    files = sorted(args.files)
    statistics_files = sorted(args.statistics)
    if args.list_outputs:
        for name in output_names(files, statistics_files):
            print(os.path.join(args.out, name))
        return 0
    try:
        versions = Versions(args.versions)
        outputs = build(files, versions, statistics_files)
    except SchemaError as e:
        print(e, file=sys.stderr)
        return 1
    for name, text in outputs.items():
        write_if_changed(os.path.join(args.out, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
