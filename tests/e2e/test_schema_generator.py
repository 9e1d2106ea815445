"""The schema generator (tools/gen_schema.py): what it accepts, what it
refuses, and that what it writes compiles."""
import copy
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
GENERATOR = SOURCE / "tools" / "gen_schema.py"
VERSIONS = SOURCE / "schema" / "versions.json"


def run(files, out, *extra):
    return subprocess.run(
        [sys.executable, str(GENERATOR), "--versions", str(VERSIONS), "--out", str(out),
         *extra, *[str(f) for f in files]],
        capture_output=True, text=True)


def write_schema(directory, name, schema):
    path = Path(directory) / f"{name}.json"
    path.write_text(json.dumps(schema, indent=2))
    return path


# A type that uses every kind of property once, with versions and validators.
EVERYTHING = {
    "class": "ResourceSchemaSample",
    "url": "samples/all",
    "disk": "samples/all",
    "storage": "key_value",
    "hidden_link": "samples/all",
    "permission": "Samples",
    "description": 'Quotes " and \\ backslashes, caf\u00e9, and\na second line.',
    "since": "6.1",
    "data": {"kind": "sample"},
    "sections": [
        {"name": "basic", "properties": [
            {"name": "flag", "type": "boolean", "default": True, "description": "A flag.",
             "renames": {"6.2": "basic/old_flag", "7.0": "older_flag"}},
            {"name": "count", "type": "integer", "default": -5, "min": -10, "max": 10,
             "description": "A count.", "validators": [
                 {"name": "AndValidator", "validators": [
                     {"name": "ValidatorNumberRange", "args": {"min": -10, "max": 10}}]}]},
            {"name": "size", "type": "unsigned integer", "description": "A size.",
             "always_stored": True},
            {"name": "big", "type": "unsigned integer64", "default": 18446744073709551615,
             "description": "Big.", "expert": True},
            {"name": "ratio", "type": "float", "default": 0.25, "min": 0, "max": 1,
             "description": "A ratio.", "since": "8.0"},
            {"name": "label", "type": "string", "default": "x?y??=", "description": "Label."},
            {"name": "secret", "type": "password", "description": "Secret.", "not_stored": True},
            {"name": "note", "type": "freeform string", "default": "two\nlines",
             "description": "Note <b>bold</b>.", "flags": [0, 3]},
            {"name": "when", "type": "date", "description": "When."},
            {"name": "mode", "type": "enum", "default": "b", "description": "Mode.",
             "values": [{"id": "a", "description": "A."}, {"id": "b", "stored": "bee"}]},
            {"name": "level", "type": "enum", "default": "high", "description": "Level.",
             "values": [{"id": "low", "stored": 1}, {"id": "high", "stored": 2}]},
            {"name": "pool", "type": "reference", "references": "pools",
             "description": "Pool."},
            {"name": "hosts", "type": "list", "default": ["a", "b c"], "description": "Hosts.",
             "validators": [{"name": "OneOfValidator", "args": {"value": ["a", "b c"]}}]},
            {"name": "pools", "type": "set", "element": "reference", "references": "pools",
             "description": "Pools."},
            {"name": "fixed", "type": "const-string", "description": "Fixed."},
            {"name": "later", "type": "placeholder", "placeholder_for": "unsigned integer",
             "description": "Later."},
            {"name": "map", "type": "table", "primary": "key", "storage_key": "map",
             "description": "Map.",
             "default": [{"key": "k1", "weight": 3, "tags": ["x"]}],
             "fields": [
                 {"name": "key", "type": "string", "description": "Key."},
                 {"name": "weight", "type": "unsigned integer", "default": 1,
                  "storage_key": "map!{primary}!weight", "description": "Weight."},
                 {"name": "tags", "type": "list", "storage_key": "map!{primary}!tags",
                  "description": "Tags.", "expert": True}]},
        ]},
        {"name": "other", "properties": [
            {"name": "flag", "type": "boolean", "description": "Same key, other section.",
             "storage_key": "other!flag"},
        ]},
    ],
}


def test_real_schemas_generate_and_list_their_outputs(tmp_path):
    files = sorted((SOURCE / "schema" / "config").glob("*.json"))
    statistics = sorted((SOURCE / "schema" / "statistics").glob("*.json"))
    assert files and statistics
    files += ["--statistics", *statistics]
    result = run(files, tmp_path)
    assert result.returncode == 0, result.stderr
    listed = run(files, tmp_path, "--list-outputs").stdout.split()
    written = sorted(str(p) for p in (tmp_path / "schema").iterdir())
    assert sorted(listed) == written
    assert str(tmp_path / "schema" / "resource_rate_shaping_class.h") in listed
    assert str(tmp_path / "schema" / "dynamic_pools.h") in listed

    # An unchanged schema leaves the files alone, so nothing is rebuilt.
    before = {p: p.stat().st_mtime_ns for p in (tmp_path / "schema").iterdir()}
    os.utime(files[0])
    assert run(files, tmp_path).returncode == 0
    assert before == {p: p.stat().st_mtime_ns for p in (tmp_path / "schema").iterdir()}


def test_every_kind_compiles(tmp_path):
    schema = write_schema(tmp_path, "sample", EVERYTHING)
    out = tmp_path / "out"
    result = run([schema], out)
    assert result.returncode == 0, result.stderr
    header = (out / "schema" / "resource_schema_sample.h").read_text()
    source = (out / "schema" / "resource_schema_sample.cc").read_text()
    # Keys in several sections get the section in their C++ names.
    assert "kBasicFlag" in header and "kOtherFlag" in header
    assert "GetBasicFlag(const Source& values)" in header
    assert "kMapWeight" in header and "GetLater" not in header
    # Versioned names: renamed up to 7.0, absent before the property's since.
    flag = "&ResourceSchemaSample::kBasicFlag"
    assert f'{{"6.1"sv, "basic"sv, "old_flag"sv, {flag}, &kProperties[' in source
    assert f'{{"6.2"sv, "basic"sv, "old_flag"sv, {flag}, &kProperties[' in source
    assert f'{{"7.0"sv, "basic"sv, "older_flag"sv, {flag}, &kProperties[' in source
    assert f'{{"7.1"sv, "basic"sv, "flag"sv, {flag}, &kProperties[' in source
    assert '"7.1"sv, "basic"sv, "ratio"sv' not in source
    assert '{"8.0"sv, "basic"sv, "ratio"sv, &ResourceSchemaSample::kRatio, &kProperties[' in source
    assert '"6.0"' not in source  # the type starts in 6.1
    # The schema is constant records that one loop turns into metadata.
    assert "constexpr SchemaPropertyRecord kProperties[]" in source
    assert "BuildConfigMetadata(ResourceSchemaSampleRecords::kSchema, *this);" in source
    assert "make_unique" not in source
    assert "SchemaFlag(PropertyMetadata::kHtmlDescription)" in source
    registry = (out / "schema" / "config_types.cc").read_text()
    assert "caf\\303\\251" in registry
    assert '"samples/all"sv, "samples"sv, "all"sv, "samples/all"sv' in registry

    compiler = shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    for name in ("resource_schema_sample.cc", "config_types.cc"):
        compiled = subprocess.run(
            [compiler, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
             f"-I{SOURCE / 'src'}", f"-I{out}", str(out / "schema" / name)],
            capture_output=True, text=True)
        assert compiled.returncode == 0, compiled.stderr


def broken(change):
    schema = copy.deepcopy(EVERYTHING)
    change(schema)
    return schema


def props(schema, section=0):
    return schema["sections"][section]["properties"]


def prop(schema, name):
    return next(p for p in props(schema) if p["name"] == name)


def drop(member):
    return lambda obj: obj.pop(member)


FAULTS = [
    # Every required member of a type, missing or malformed.
    *[(drop(m), f"'{m}' is required text")
      for m in ("class", "url", "disk", "storage", "permission", "description")],
    (lambda s: s.update(url=""), "'url' is required text"),
    (drop("sections"), "'sections' must be a list"),
    (lambda s: s.update(colour="red"), "unknown member 'colour'"),
    (lambda s: s.update(storage="files"), "'storage' must be one of"),
    (lambda s: s.update(**{"class": "SchemaSample"}), "'class' must be 'Resource'"),
    (lambda s: s.update(url="samples/all/more"), "'url' must be a lower-case name"),
    (lambda s: s.update(url="Samples"), "'url' must be a lower-case name"),
    (lambda s: s.update(disk="../samples"), "'disk' must be a relative path"),
    (lambda s: s.update(hidden_link=7), "'hidden_link' must be text or null"),
    (lambda s: s.update(hidden_link="elsewhere"), "'hidden_link' elsewhere must be the disk"),
    (lambda s: s.update(since="5.0"), "'since' names an unknown version '5.0'"),
    (lambda s: s.update(data={"kind": 1}), "'data' must map texts to texts"),
    # Sections.
    (lambda s: s["sections"].reverse(), "the section 'basic' must come first"),
    (lambda s: s["sections"][1].pop("name"), "each section needs a lower-case 'name'"),
    (lambda s: s["sections"][1].update(properties={}), "'properties' must be a list"),
    (lambda s: s["sections"].append(copy.deepcopy(s["sections"][1])),
     "other: the section is given twice"),
    # Properties: required members.
    (lambda s: prop(s, "count").pop("name"), "property name None must be"),
    (lambda s: prop(s, "count").pop("type"), "basic/count: unknown type None"),
    (lambda s: prop(s, "count").pop("description"), "basic/count: a description is required"),
    (lambda s: prop(s, "pool").pop("references"), "basic/pool: a reference needs 'references'"),
    (lambda s: prop(s, "pools").pop("references"),
     "basic/pools: a reference needs 'references'"),
    (lambda s: prop(s, "mode").pop("values"), "an enumeration needs a non-empty list"),
    (lambda s: prop(s, "mode")["values"][0].pop("id"), "each value needs an 'id'"),
    (lambda s: prop(s, "map").pop("fields"), "a table needs a list of 'fields'"),
    (lambda s: prop(s, "map").pop("primary"), "'primary' must name one of the fields"),
    (lambda s: prop(s, "later").pop("placeholder_for"), "a placeholder needs 'placeholder_for'"),
    (lambda s: prop(s, "count").update(validators=[{"args": {}}]), "a validator needs a 'name'"),
    (lambda s: prop(s, "map").update(default=[{"key": "k1", "weight": 3}]),
     "basic/map: default row 'k1' lacks 'tags'"),
    # Properties: malformed members.
    (lambda s: prop(s, "count").update(type="int"), "unknown type 'int'"),
    (lambda s: prop(s, "count").update(default=11), "default 11 is outside -10..10"),
    (lambda s: prop(s, "count").update(max=-20), "'min' is above 'max'"),
    (lambda s: prop(s, "count").pop("max"), "give both 'min' and 'max'"),
    (lambda s: prop(s, "size").update(default=-1), "default must be an integer in 0..4294967295"),
    (lambda s: prop(s, "flag").update(default="yes"), "default must be true or false"),
    (lambda s: prop(s, "label").update(default=" padded"), "no blanks at either end"),
    (lambda s: prop(s, "label").update(storage_key="a b"), "'storage_key' must be text"),
    (lambda s: prop(s, "label").update(expert="yes"), "'expert' must be true or false"),
    (lambda s: prop(s, "label").update(flags=[1]), "'flags' may hold only 0, 2 and 3"),
    (lambda s: prop(s, "label").update(html="no"), "'html' must be true, false or null"),
    (lambda s: prop(s, "label").update(getter="label"), "'getter' must be a CamelCase stem"),
    (lambda s: prop(s, "label").update(data=["x"]), "'data' must map texts to texts"),
    (lambda s: prop(s, "mode").pop("default"), "an enumeration needs a default"),
    (lambda s: prop(s, "mode").update(default="c"), "default 'c' is not one of the values"),
    (lambda s: prop(s, "level")["values"].append({"id": "mid", "stored": "2"}),
     "stored forms must be all texts or all integers"),
    (lambda s: prop(s, "hosts").update(default=[1]), "default must be a list of texts"),
    (lambda s: prop(s, "hosts").update(element="number"), "'element' must be 'string' or"),
    (lambda s: prop(s, "pools").update(default=["a", "a"]), "a set default holds a value twice"),
    (lambda s: prop(s, "label").update(storage_key="flag"),
     "storage key 'flag' is also used by basic/flag"),
    (lambda s: prop(s, "map").update(primary="nope"), "'primary' must name one of the fields"),
    (lambda s: prop(s, "map")["fields"][1].update(storage_key="map!weight"),
     "must hold {primary} exactly once"),
    (lambda s: prop(s, "map").update(default=[{"key": "k"}, {"key": "k"}]),
     "default row 'k' is given twice"),
    (lambda s: prop(s, "count").update(validators={"name": "AndValidator"}),
     "'validators' must be a list"),
    (lambda s: prop(s, "count")["validators"][0].update(args=[1]), "'args' must be an object"),
    (lambda s: prop(s, "count")["validators"][0]["validators"][0].update(args={"min": {}}),
     "argument 'min' must be text, a number"),
    (lambda s: prop(s, "ratio").update(renames={"9.9": "basic/r"}),
     "rename for '9.9': not an older version"),
    (lambda s: prop(s, "ratio").update(renames={"6.2": "basic/r"}),
     "rename for 6.2: the property is new in 8.0"),
    (lambda s: prop(s, "count").update(renames={"6.2": "basic/label"}),
     "in 6.2 it shares the name basic/label"),
    (lambda s: prop(s, "count").update(getter="Label"), "C++ name 'Label' clashes"),
    (lambda s: prop(s, "count").update(since="6.0"), "'since' 6.0 is older than the type's 6.1"),
]


@pytest.mark.parametrize("change,message", FAULTS)
def test_faults_are_refused(tmp_path, change, message):
    schema = write_schema(tmp_path, "sample", broken(change))
    result = run([schema], tmp_path / "out")
    assert result.returncode == 1
    # One line per fault, naming the file first.
    faults = [line for line in result.stderr.splitlines() if message in line]
    assert faults, result.stderr
    assert all(line.startswith(f"{schema}: ") for line in faults)
    assert not (tmp_path / "out").exists()  # nothing is written


@pytest.mark.parametrize("versions,message", [
    ("{", "cannot read"),
    ('{"live": "8.3"}', "needs 'versions'"),
    ('{"versions": ["6.0", "8.3"], "live": "6.0"}', "the live version must be the last one"),
    ('{"versions": ["6.0", "7.x", "8.3"], "live": "8.3"}', "'7.x' is not 'major.minor'"),
])
def test_a_broken_version_list_is_refused(tmp_path, versions, message):
    path = tmp_path / "versions.json"
    path.write_text(versions)
    schema = write_schema(tmp_path, "sample", EVERYTHING)
    result = subprocess.run(
        [sys.executable, str(GENERATOR), "--versions", str(path), "--out", str(tmp_path / "out"),
         str(schema)], capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr.startswith(f"{path}: ") and message in result.stderr
    assert not (tmp_path / "out").exists()


def test_all_faults_are_reported_in_one_run(tmp_path):
    def two_faults(s):
        prop(s, "count").update(default=99)
        prop(s, "mode").update(default="zzz")

    first = write_schema(tmp_path, "sample", broken(two_faults))
    second = copy.deepcopy(EVERYTHING)
    second["class"] = "ResourceOther"
    second["disk"] = "other"
    second["hidden_link"] = None
    second_path = write_schema(tmp_path, "other", second)  # same URL as the first
    result = run([first, second_path], tmp_path / "out")
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert any("basic/count: default 99" in l for l in lines)
    assert any("basic/mode: default 'zzz'" in l for l in lines)
    assert any("'url' samples/all is also used by" in l for l in lines)


# A counter type with every kind of counter: an enumeration, signed and
# unsigned 32-bit values, a 64-bit counter with its two 32-bit halves, and
# a text.
COUNTERS = {
    "class": "DynamicSamples",
    "url": "samples/sample",
    "instances": "named",
    "permission": "SNMP",
    "description": "Counters of a sample.",
    "base_oid": "1.3.6.1.4.1.32473.9.1",
    "since": "6.1",
    "counters": [
        {"name": "state", "oid": 1, "oid_type": "INTEGER", "snmp_name": "sampleState",
         "values": ["up(1)", "down(2)"], "description": "State."},
        {"name": "current", "oid": 2, "oid_type": "Integer32", "snmp_name": "sampleCurrent",
         "description": "Current."},
        {"name": "mean", "oid": 3, "oid_type": "GaugeMEAN", "snmp_name": "sampleMean",
         "description": "Mean <i>time</i>."},
        {"name": "bytes", "oid": 4, "oid_type": "Counter64", "snmp_name": "sampleBytes",
         "description": "Bytes."},
        {"name": "bytes_lo", "oid": 5, "oid_type": "Counter32", "only_32bit": True,
         "snmp_name": "sampleBytesLo", "description": "Low half."},
        {"name": "bytes_hi", "oid": 6, "oid_type": "Counter32", "only_32bit": True,
         "snmp_name": "sampleBytesHi", "description": "High half."},
        {"name": "label", "oid": 7, "oid_type": "OCTET STRING", "snmp_name": "sampleLabel",
         "description": "Label."},
    ],
}


def test_counter_type_compiles(tmp_path):
    schema = write_schema(tmp_path, "sample", COUNTERS)
    out = tmp_path / "out"
    result = run(["--statistics", schema], out)
    assert result.returncode == 0, result.stderr
    header = (out / "schema" / "dynamic_samples.h").read_text()
    source = (out / "schema" / "dynamic_samples.cc").read_text()
    assert "static uint64_t GetStatisticsBytes(const Source& values)" in header
    assert "static int GetStatisticsCurrent(const Source& values)" in header
    assert "static unsigned int GetStatisticsMean(const Source& values)" in header
    assert "StatisticsInstances::kNamed" in header
    assert 'DynamicSamples::kStatisticsBytesLo("statistics", "bytes_lo")' in source
    # Enumerations are stored as their SNMP numbers and keep the SNMP form.
    assert '{.id = "down"sv, .description = "down(2)"sv, .stored_number = INT64_C(2)}' in source
    assert ".int_stored = true" in source
    # The SNMP facts are data items: of the type, and of each counter.
    assert '{"base_oid"sv, "1.3.6.1.4.1.32473.9.1"sv}' in source
    for item in ('{"oid"sv, "5"sv}', '{"oid_type"sv, "GaugeMEAN"sv}',
                 '{"snmp_name"sv, "sampleBytesLo"sv}'):
        assert f"    {item},\n" in source
    assert source.count('{"only_32bit"sv, "1"sv}') == 2  # the two halves only
    assert "SchemaFlag(PropertyMetadata::kHtmlDescription)" in source
    registry = (out / "schema" / "statistics_types.cc").read_text()
    assert ('{"DynamicSamples"sv, "samples/sample"sv, "samples"sv, "sample"sv,'
            in registry)
    assert '"6.1"sv, &DynamicSamples::GetConfigMetadataStatic}' in registry
    # The configuration registry is written even with no configuration type.
    assert "GeneratedConfigTypes()" in (out / "schema" / "config_types.h").read_text()

    compiler = shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    for name in ("dynamic_samples.cc", "statistics_types.cc"):
        compiled = subprocess.run(
            [compiler, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
             f"-I{SOURCE / 'src'}", f"-I{out}", str(out / "schema" / name)],
            capture_output=True, text=True)
        assert compiled.returncode == 0, compiled.stderr


def counter(schema, name):
    return next(c for c in schema["counters"] if c["name"] == name)


COUNTER_FAULTS = [
    *[(drop(m), f"'{m}' is required text")
      for m in ("class", "url", "instances", "permission", "description", "base_oid")],
    (lambda s: s.update(disk="x"), "unknown member 'disk'"),
    (lambda s: s.update(**{"class": "ResourceSample"}), "'class' must be 'Dynamic'"),
    (lambda s: s.update(url="a/b/c"), "'url' must be a lower-case name"),
    (lambda s: s.update(instances="many"), "'instances' must be one of"),
    (lambda s: s.update(base_oid="1.3.x"), "'base_oid' must be a dotted decimal OID"),
    (lambda s: s.update(since="5.0"), "'since' names an unknown version '5.0'"),
    (lambda s: s.update(counters=[]), "'counters' must be a non-empty list"),
    (lambda s: s.update(instances="indexed_single"),
     "an indexed_single type has exactly one counter"),
    (lambda s: counter(s, "label").update(name="Label"), "counter name 'Label' must be"),
    (lambda s: counter(s, "label").update(colour=1), "statistics/label: unknown member 'colour'"),
    (lambda s: counter(s, "label").pop("description"), "statistics/label: a description"),
    (lambda s: counter(s, "label").pop("oid"), "statistics/label: 'oid' must be a positive"),
    (lambda s: counter(s, "label").update(oid=0), "'oid' must be a positive integer"),
    (lambda s: counter(s, "label").update(oid="7"), "'oid' must be a positive integer"),
    (lambda s: counter(s, "label").update(oid=1), "'oid' 1 is also used by state"),
    (lambda s: counter(s, "label").update(oid_type="Counter16"), "'oid_type' 'Counter16'"),
    (lambda s: counter(s, "label").pop("snmp_name"), "'snmp_name' must be an SNMP object name"),
    (lambda s: counter(s, "label").update(snmp_name="sampleState"),
     "'snmp_name' sampleState is also used by state"),
    (lambda s: s["counters"].append(copy.deepcopy(counter(s, "label")) | {"oid": 8,
                                                                          "snmp_name": "x"}),
     "'name' label is also used by label"),
    (lambda s: counter(s, "label").update(values=["a(1)"]), "only INTEGER counters have"),
    (lambda s: counter(s, "state").pop("values"), "an INTEGER counter needs 'values'"),
    (lambda s: counter(s, "state").update(values=["up"]), "value 'up' must be name(number)"),
    (lambda s: counter(s, "state").update(values=["up(1)", "down(1)"]),
     "value down(1) repeats a name or a number"),
    (lambda s: counter(s, "bytes_lo").update(only_32bit="yes"), "'only_32bit' must be true"),
    (lambda s: counter(s, "bytes").update(only_32bit=True), "cannot be a 64-bit type"),
    (lambda s: counter(s, "current").update(only_32bit=True),
     "statistics/current: 'only_32bit' marks the _lo or _hi half"),
    (lambda s: counter(s, "bytes").update(oid_type="Counter32"),
     "statistics/bytes_hi: 'only_32bit' marks the _lo or _hi half"),
]


@pytest.mark.parametrize("change,message", COUNTER_FAULTS)
def test_counter_faults_are_refused(tmp_path, change, message):
    schema = copy.deepcopy(COUNTERS)
    change(schema)
    path = write_schema(tmp_path, "sample", schema)
    result = run(["--statistics", path], tmp_path / "out")
    assert result.returncode == 1
    faults = [line for line in result.stderr.splitlines() if message in line]
    assert faults, result.stderr
    assert all(line.startswith(f"{path}: ") for line in faults)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("other,message", [
    ({"url": "samples/other"}, "'class' DynamicSamples is also used by"),
    ({"class": "DynamicOthers"}, "'url' samples/sample is also used by"),
    ({"class": "DynamicOthers", "url": "others", "base_oid": "1.3.6.1.4.1.32473.9.1.4"},
     "'base_oid' 1.3.6.1.4.1.32473.9.1.4 lies inside 1.3.6.1.4.1.32473.9.1"),
])
def test_counter_types_are_told_apart(tmp_path, other, message):
    """Two counter types share neither a class, a URL nor a table."""
    first = write_schema(tmp_path, "first", COUNTERS)
    second = write_schema(tmp_path, "second", {**COUNTERS, "base_oid": "1.3.6.1.4.1.32473.9.2.1",
                                               **other})
    result = run(["--statistics", first, second], tmp_path / "out")
    assert result.returncode == 1
    assert message in result.stderr, result.stderr
