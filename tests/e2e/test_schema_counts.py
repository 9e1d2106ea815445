"""The schema counting tool (tools/schema_counts.py): what it counts per type
and per API version, and the faults it reports."""
import json
import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TOOL = SOURCE / "tools" / "schema_counts.py"


def run(*args):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)],
                          capture_output=True, text=True)


def prop(name, **kw):
    return {"name": name, "type": "string", "description": "x", **kw}


def write_tree(tmp_path, schemas, versions=("6.0", "7.0", "8.0")):
    schema_dir = tmp_path / "config"
    schema_dir.mkdir()
    for name, schema in schemas.items():
        (schema_dir / f"{name}.json").write_text(json.dumps(schema))
    versions_file = tmp_path / "versions.json"
    versions_file.write_text(json.dumps({"versions": list(versions), "live": versions[-1]}))
    return schema_dir, versions_file


SAMPLES = {
    # Versions from the property, from the type, and the oldest by default;
    # a table counts once, its fields apart.
    "b": {"url": "b/nested", "since": "7.0", "sections": [
        {"name": "basic", "properties": [
            prop("one"), prop("two", since="8.0"),
            {"name": "t", "type": "table", "primary": "k", "description": "x",
             "fields": [prop("k"), prop("v", storage_key="t!{primary}!v")]}]},
        {"name": "other", "properties": [prop("three")]}]},
    "a": {"url": "a", "sections": [
        {"name": "basic", "properties": [prop("x"), prop("y", since="7.0")]}]},
    "empty": {"url": "c", "sections": []},
}


def test_counts_per_type_and_version(tmp_path):
    schema_dir, versions = write_tree(tmp_path, SAMPLES)
    r = run("--schemas", schema_dir, "--versions", versions, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["versions"] == ["6.0", "7.0", "8.0"]
    got = {t["type"]: (t["properties"], t["table_fields"], t["per_version"])
           for t in doc["types"]}
    assert got == {"a": (2, 0, [1, 2, 2]), "b/nested": (4, 2, [0, 3, 4]), "c": (0, 0, [0, 0, 0])}
    assert doc["total"] == {"type": "total", "properties": 6, "table_fields": 2,
                            "per_version": [1, 5, 6]}

    # The text form: header, one row per type in URL order, the totals last.
    r = run("--schemas", schema_dir, "--versions", versions)
    assert r.returncode == 0, r.stderr
    rows = [line.split() for line in r.stdout.splitlines() if not line.startswith("-")]
    assert rows == [["type", "properties", "table", "fields", "6.0", "7.0", "8.0"],
                    ["a", "2", "0", "1", "2", "2"],
                    ["b/nested", "4", "2", "0", "3", "4"],
                    ["c", "0", "0", "0", "0", "0"],
                    ["total", "6", "2", "1", "5", "6"]]


def counter(name, oid, oid_type="Counter32", **kw):
    return {"name": name, "oid": oid, "oid_type": oid_type, "snmp_name": name,
            "description": "x", **kw}


def test_statistics_counts(tmp_path):
    """Counter types in the directory beside the configuration schemas: per
    type its counters, 32-bit halves and enumerations, from its version on."""
    schema_dir, versions = write_tree(tmp_path, SAMPLES)
    stats_dir = tmp_path / "statistics"
    stats_dir.mkdir()
    (stats_dir / "z.json").write_text(json.dumps({"url": "nodes/node", "since": "7.0", "counters": [
        counter("state", 1, "INTEGER", values=["up(1)"]), counter("bytes", 2, "Counter64"),
        counter("bytes_lo", 3, only_32bit=True), counter("bytes_hi", 4, only_32bit=True)]}))
    (stats_dir / "a.json").write_text(json.dumps({"url": "globals", "counters": [
        counter("up", 1)]}))
    r = run("--schemas", schema_dir, "--versions", versions, "--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["statistics"]["types"] == [
        {"type": "globals", "counters": 1, "only_32bit": 0, "enumerations": 0,
         "per_version": [1, 1, 1]},
        {"type": "nodes/node", "counters": 4, "only_32bit": 2, "enumerations": 1,
         "per_version": [0, 4, 4]}]
    assert doc["statistics"]["total"] == {"type": "total", "counters": 5, "only_32bit": 2,
                                          "enumerations": 1, "per_version": [1, 5, 5]}
    assert doc["total"]["properties"] == 6  # the configuration figures are unchanged

    # The text form: a second table after the configuration one.
    r = run("--schemas", schema_dir, "--versions", versions)
    tables = r.stdout.split("\n\n")
    assert len(tables) == 2
    rows = [line.split() for line in tables[1].splitlines() if not line.startswith("-")]
    assert rows == [["statistics", "type", "counters", "32-bit", "halves", "enumerations",
                     "6.0", "7.0", "8.0"],
                    ["globals", "1", "0", "0", "1", "1", "1"],
                    ["nodes/node", "4", "2", "1", "0", "4", "4"],
                    ["total", "5", "2", "1", "1", "5", "5"]]

    # Another directory by option; a file that is not a counter type is a fault.
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "bad.json").write_text(json.dumps({"url": "x", "sections": []}))
    r = run("--schemas", schema_dir, "--versions", versions, "--statistics", tmp_path / "other")
    assert r.returncode == 1
    assert "bad.json: not a counter type schema" in r.stderr


def test_faults(tmp_path):
    schema_dir, versions = write_tree(
        tmp_path, {"bad": {"url": "bad", "sections": [
            {"name": "basic", "properties": [prop("p", since="9.9")]}]}})
    r = run("--schemas", schema_dir, "--versions", versions)
    assert r.returncode == 1 and r.stdout == ""
    assert "bad.json: basic/p: unknown version '9.9'" in r.stderr

    (schema_dir / "bad.json").write_text("{")
    r = run("--schemas", schema_dir, "--versions", versions)
    assert r.returncode == 1 and "bad.json" in r.stderr


def test_repository_schemas():
    r = run("--json")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    types = {t["type"]: t for t in doc["types"]}
    assert len(types) == len(list((SOURCE / "schema" / "config").glob("*.json")))
    # Every property exists in the live version; none is lost going forward.
    for t in doc["types"]:
        assert t["per_version"][-1] == t["properties"]
        assert t["per_version"] == sorted(t["per_version"])
    assert types["rate"]["properties"] == 3
    assert types["pools"]["table_fields"] == 5

    # Every counter type of the statistics directory, each with counters.
    stats = {t["type"]: t for t in doc["statistics"]["types"]}
    assert len(stats) == len(list((SOURCE / "schema" / "statistics").glob("*.json")))
    assert all(t["counters"] > 0 for t in stats.values())
    assert stats["pools"]["counters"] == 21 and stats["pools"]["enumerations"] == 3
