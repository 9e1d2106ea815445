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
