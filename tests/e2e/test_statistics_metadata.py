"""?metadata on the statistics branch: every counter type serves the schema
of its file in schema/statistics, on its counters and on the directory of
its instances, as configuration types serve theirs."""
import json
import re

import pytest

from conftest import SOURCE
from test_status import STATUS, instance_of, stats  # noqa: F401  (stats is a fixture)

SCHEMAS = {s["url"]: s for s in (json.loads(p.read_text())
                                 for p in sorted((SOURCE / "schema" / "statistics").glob("*.json")))}

# The property type that holds each SNMP type's value.
PROPERTY_TYPES = {
    "INTEGER": "enum",
    "Integer32": "integer", "Integer3": "integer", "SingleInteger": "integer",
    "Counter32": "unsigned integer", "Gauge32": "unsigned integer",
    "GaugeMEAN": "unsigned integer", "Unsigned32": "unsigned integer",
    "TimeTicks": "unsigned integer",
    "Counter64": "unsigned integer64",
    "OCTET STRING": "string", "DisplayString": "string", "IpAddress": "string",
    "InetAddress": "string",
}


HTML_TAG = re.compile(r"</?[A-Za-z][A-Za-z0-9]*(\s[^<>]*)?/?>")


def expected_metadata(schema):
    counters = {}
    for c in schema["counters"]:
        entry = {"description": c["description"],
                 "html_description": bool(HTML_TAG.search(c["description"])),
                 "type": PROPERTY_TYPES[c["oid_type"]]}
        if "values" in c:
            entry["values"] = [v.split("(")[0] for v in c["values"]]
        counters[c["name"]] = entry
    return {"description": schema["description"], "properties": {"statistics": counters}}


@pytest.mark.parametrize("url", sorted(SCHEMAS))
def test_counters_serve_their_schema(stats, url):  # noqa: F811
    schema = SCHEMAS[url]
    path, _ = instance_of(url, schema["instances"])
    if url == "rules" and not stats.get(f"{STATUS}/statistics/rules/").json()["children"]:
        pytest.skip("no rule instance to read")
    r = stats.get(f"{STATUS}/statistics/{path}?metadata")
    assert r.status_code == 200, r.text
    doc = r.json()
    assert list(doc)[0] == "metadata"
    assert doc["metadata"] == expected_metadata(schema)
    # Counters have no default, and no limits are shown.
    assert all("default" not in c and "minimum" not in c
               for c in doc["metadata"]["properties"]["statistics"].values())

    if schema["instances"] == "named":
        r = stats.get(f"{STATUS}/statistics/{url}/?metadata")
        assert r.status_code == 200, r.text
        assert list(r.json()) == ["metadata", "children"]
        assert r.json()["metadata"] == expected_metadata(schema)


def test_without_the_query_no_schema_is_served(stats):  # noqa: F811
    r = stats.get(f"{STATUS}/statistics/pools/")
    assert r.status_code == 200 and list(r.json()) == ["children"]
