#!/usr/bin/env python3
"""Counts configuration properties and statistics counters, per type and version.

    schema_counts.py [--schemas DIR] [--statistics DIR] [--versions FILE] [--json]

Reads every DIR/*.json of --schemas (default schema/config) and prints one
row per type (by URL name): the number of properties, the number of table
fields (the fields of the type's table properties, counted inside their
table and not as properties), and for each API version of FILE (default
schema/versions.json) the number of properties that version knows. A
property counts for a version when its "since" (by default its type's,
which by default is the oldest version) is that version or an older one.
A last row gives the totals.

Then, from every DIR/*.json of --statistics (default: the directory
"statistics" beside the --schemas directory; none when it does not exist),
one row per counter type (by URL): the number of counters, how many of them
are 32-bit halves of a 64-bit counter ("only_32bit"), how many are
enumerations, and the number of counters each API version knows (all of a
type's counters, from the type's "since" on), with the totals last.

With --json the same figures are printed as one JSON document instead.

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


def count_statistics_type(path, schema, versions):
    """{"type", "counters", "only_32bit", "enumerations", "per_version"}."""
    if not isinstance(schema, dict) or not isinstance(schema.get("counters"), list):
        raise Fault(f"{path}: not a counter type schema (no list of counters)")
    since = version_index(versions, schema.get("since", versions[0]), path, "type")
    counters = [c for c in schema["counters"] if isinstance(c, dict)]
    return {"type": schema.get("url", path.stem), "counters": len(counters),
            "only_32bit": sum(1 for c in counters if c.get("only_32bit") is True),
            "enumerations": sum(1 for c in counters if c.get("oid_type") == "INTEGER"),
            "per_version": [len(counters) if i >= since else 0 for i in range(len(versions))]}


def totals(rows, members, versions):
    total = {"type": "total"}
    total.update({m: sum(r[m] for r in rows) for m in members})
    total["per_version"] = [sum(r["per_version"][i] for r in rows)
                            for i in range(len(versions))]
    return total


def count_all(schema_dir, versions_file, statistics_dir=None):
    """(versions, rows, total, statistics rows, statistics total)."""
    doc = load_json(versions_file)
    versions = doc.get("versions") if isinstance(doc, dict) else None
    if not isinstance(versions, list) or not versions:
        raise Fault(f"{versions_file}: no list of versions")
    files = sorted(Path(schema_dir).glob("*.json"))
    if not files:
        raise Fault(f"{schema_dir}: no schema files")
    rows = [count_type(f, load_json(f), versions) for f in files]
    rows.sort(key=lambda r: r["type"])
    total = totals(rows, ("properties", "table_fields"), versions)
    if statistics_dir is None:
        statistics_dir = Path(schema_dir).parent / "statistics"
    stats = [count_statistics_type(f, load_json(f), versions)
             for f in sorted(Path(statistics_dir).glob("*.json"))]
    stats.sort(key=lambda r: r["type"])
    stats_total = totals(stats, ("counters", "only_32bit", "enumerations"), versions)
    return versions, rows, total, stats, stats_total


def format_table(versions, rows, total, header=("type", "properties", "table fields"),
                 members=("properties", "table_fields")):
    header = [*header, *versions]
    lines = [[r["type"], *(str(r[m]) for m in members), *map(str, r["per_version"])]
             for r in [*rows, total]]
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
    parser.add_argument("--statistics", default=None)
    parser.add_argument("--versions", default=str(SOURCE / "schema" / "versions.json"))
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    try:
        versions, rows, total, stats, stats_total = count_all(args.schemas, args.versions,
                                                              args.statistics)
    except Fault as e:
        print(e, file=sys.stderr)
        return 1
    if args.json:
        print(json.dumps({"versions": versions, "types": rows, "total": total,
                          "statistics": {"types": stats, "total": stats_total}}, indent=2))
        return 0
    sys.stdout.write(format_table(versions, rows, total))
    if stats:
        sys.stdout.write("\n" + format_table(
            versions, stats, stats_total,
            header=("statistics type", "counters", "32-bit halves", "enumerations"),
            members=("counters", "only_32bit", "enumerations")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
