#!/usr/bin/env python3
"""Counts the properties of the configuration schemas.

    schema_counts.py [--schemas DIR] [--versions FILE] [--json]

Reads every DIR/*.json (default schema/config) and prints one row per type
(by URL name): the number of properties, the number of table fields (the
fields of the type's table properties, counted inside their table and not
as properties), and for each API version of FILE (default
schema/versions.json) the number of properties that version knows. A
property counts for a version when its "since" (by default its type's,
which by default is the oldest version) is that version or an older one.
A last row gives the totals. With --json the same figures are printed as
one JSON document instead.

Faults (unreadable files, unknown versions) are reported as
"<file>: <what>" on standard error, with exit status 1.

Standard library only.
"""

import argparse
import json
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


class Fault(Exception):
    pass


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise Fault(f"{path}: {e}") from None


def version_index(versions, since, path, where):
    if since not in versions:
        raise Fault(f"{path}: {where}: unknown version {since!r}")
    return versions.index(since)


def count_type(path, schema, versions):
    """{"type", "properties", "table_fields", "per_version": [count per version]}."""
    if not isinstance(schema, dict) or not isinstance(schema.get("sections"), list):
        raise Fault(f"{path}: not a type schema (no list of sections)")
    type_since = version_index(versions, schema.get("since", versions[0]), path, "type")
    properties = fields = 0
    per_version = [0] * len(versions)
    for section in schema["sections"]:
        for prop in section.get("properties", []):
            where = f"{section.get('name')}/{prop.get('name')}"
            since = version_index(versions, prop.get("since", versions[type_since]), path, where)
            properties += 1
            for i in range(max(since, type_since), len(versions)):
                per_version[i] += 1
            if prop.get("type") == "table":
                fields += len(prop.get("fields", []))
    return {"type": schema.get("url", path.stem), "properties": properties,
            "table_fields": fields, "per_version": per_version}


def count_all(schema_dir, versions_file):
    doc = load_json(versions_file)
    versions = doc.get("versions") if isinstance(doc, dict) else None
    if not isinstance(versions, list) or not versions:
        raise Fault(f"{versions_file}: no list of versions")
    files = sorted(Path(schema_dir).glob("*.json"))
    if not files:
        raise Fault(f"{schema_dir}: no schema files")
    rows = [count_type(f, load_json(f), versions) for f in files]
    rows.sort(key=lambda r: r["type"])
    total = {"type": "total",
             "properties": sum(r["properties"] for r in rows),
             "table_fields": sum(r["table_fields"] for r in rows),
             "per_version": [sum(r["per_version"][i] for r in rows)
                             for i in range(len(versions))]}
    return versions, rows, total


def format_table(versions, rows, total):
    header = ["type", "properties", "table fields", *versions]
    lines = [[r["type"], str(r["properties"]), str(r["table_fields"]),
              *map(str, r["per_version"])] for r in [*rows, total]]
    widths = [max(len(line[i]) for line in [header, *lines]) for i in range(len(header))]

    def fmt(cells):
        first = cells[0].ljust(widths[0])
        rest = [c.rjust(w) for c, w in zip(cells[1:], widths[1:])]
        return "  ".join([first, *rest])

    rule = "  ".join("-" * w for w in widths)
    return "\n".join([fmt(header), rule, *map(fmt, lines[:-1]), rule, fmt(lines[-1])]) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schemas", default=str(SOURCE / "schema" / "config"))
    parser.add_argument("--versions", default=str(SOURCE / "schema" / "versions.json"))
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    try:
        versions, rows, total = count_all(args.schemas, args.versions)
    except Fault as e:
        print(e, file=sys.stderr)
        return 1
    if args.json:
        print(json.dumps({"versions": versions, "types": rows, "total": total}, indent=2))
    else:
        sys.stdout.write(format_table(versions, rows, total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
