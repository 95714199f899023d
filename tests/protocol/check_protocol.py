#!/usr/bin/python3
"""Checks the protocol's JSON Schemas (docs/schema/) against the other
descriptions of the protocol and against captured traffic.

  check_protocol.py --schemas DIR --protocol protocol.md --dts lumora-tef.d.ts contract
      The schemas are valid Draft 2020-12 schemas; each message schema names
      (in "title") the interface of the JS client's declarations that types
      it, and both list the same members (an interface of the declarations'
      message unions marked @deprecated, a message the service does not send,
      needs none) (service messages: in the same
      order), with the same fixed texts where the declaration spells them
      out; docs/protocol.md's schema index and every member table marked
      <!-- schema: ... --> list the same members; on the service's side no
      original member follows an extension member; the example
      messages of protocol.md's json blocks validate.

  check_protocol.py ... traces DIR
      Every message in the trace files under DIR (one JSON line per message,
      {"dir": "out"|"in", "source": ..., "text": ...}, written by the
      end-to-end and browser tests) validates against the one schema that
      matches its route, type and status, and every schema matched at least
      one message.

The validator is Debian's python3-jsonschema (4.10 in Debian 12, which
implements Draft 2020-12 with unevaluatedProperties). A message is parsed as
the service parses it: when a member name occurs twice the first one counts.
Exit status 0 when everything agrees, 1 with a report otherwise.
"""
import argparse
import glob
import json
import os
import re
import sys

from jsonschema import Draft202012Validator, RefResolver

# Request schemas live in requests/ (front end to service), the service's
# messages in service/; common.schema.json holds shared definitions.
DIRECTIONS = {"requests": "out", "service": "in"}
# The members whose "const" tells which schema a message belongs to.
DISCRIMINATORS = ("route", "type", "status")
EXTENSION = "x-lumora-extension"


class Schemas:
    def __init__(self, folder):
        self.folder = folder
        self.store = {}
        self.messages = []  # (name, direction, schema)
        for path in sorted(glob.glob(os.path.join(folder, "**", "*.schema.json"), recursive=True)):
            with open(path, encoding="utf-8") as f:
                schema = json.load(f)
            self.store[schema["$id"]] = schema
            rel = os.path.relpath(path, folder)
            sub = rel.split(os.sep)[0]
            if sub in DIRECTIONS:
                name = rel[: -len(".schema.json")].replace(os.sep, "/")
                self.messages.append((name, DIRECTIONS[sub], schema))
        self.validators = {}
        for name, _, schema in self.messages:
            resolver = RefResolver.from_schema(schema, store=self.store)
            self.validators[name] = Draft202012Validator(schema, resolver=resolver)

    def by_name(self, name):
        for n, d, s in self.messages:
            if n == name:
                return s
        return None

    @staticmethod
    def discriminators(schema):
        props = schema.get("properties", {})
        return {k: props[k]["const"] for k in DISCRIMINATORS if k in props and "const" in props[k]}

    def match(self, direction, message):
        """The schemas of this direction whose discriminating constants the message has."""
        found = []
        for name, d, schema in self.messages:
            if d != direction:
                continue
            if all(k in message and message[k] == v for k, v in self.discriminators(schema).items()):
                found.append(name)
        return found


def first_member_wins(pairs):
    out = {}
    for k, v in pairs:
        out.setdefault(k, v)
    return out


def error_text(err):
    where = "/".join(str(p) for p in err.absolute_path) or "(message)"
    return f"{where}: {err.message}"


# ---- the TypeScript declarations -------------------------------------------------


def parse_dts(path):
    """Interfaces (name -> [(member, type text)] in order), type aliases (name -> text) and the
    interfaces marked @deprecated."""
    text = open(path, encoding="utf-8").read()
    deprecated = set(re.findall(r"/\*\*(?:(?!\*/).)*@deprecated(?:(?!\*/).)*\*/\s*export\s+interface\s+(\w+)", text, re.S))
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    interfaces = {}
    for m in re.finditer(r"export\s+interface\s+(\w+)(?:<[^>]*>)?(?:\s+extends\s+[^{]+)?\s*\{", text):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        body = text[m.end(): i - 1]
        members, depth, start = [], 0, 0
        # Members are the top-level "name?: type;" entries of the body.
        for j, ch in enumerate(body):
            if ch in "{(<[":
                depth += 1
            elif ch in "})>]":
                depth -= 1
            elif ch == ";" and depth == 0:
                entry = body[start:j].strip()
                start = j + 1
                mm = re.match(r"(?:readonly\s+)?(\w+)\??\s*:\s*(.*)$", entry, re.S)
                if mm:
                    members.append((mm.group(1), " ".join(mm.group(2).split())))
        interfaces[m.group(1)] = members
    aliases = {m.group(1): " ".join(m.group(2).split())
               for m in re.finditer(r"export\s+type\s+(\w+)\s*=\s*([^;]+);", text)}
    return interfaces, aliases, deprecated


def literal_values(type_text, aliases, seen=()):
    """The values of a union of literals ('a' | 'b' | null | Alias), or None when it admits others."""
    values = set()
    for part in [p.strip() for p in type_text.split("|") if p.strip()]:
        if re.fullmatch(r"'[^']*'", part):
            values.add(part[1:-1])
        elif part in ("null", "true", "false"):
            values.add({"null": None, "true": True, "false": False}[part])
        elif re.fullmatch(r"-?[0-9]+", part):
            values.add(int(part))
        elif part in aliases and part not in seen:
            inner = literal_values(aliases[part], aliases, seen + (part,))
            if inner is None:
                return None
            values |= inner
        else:
            return None
    return values


def schema_values(prop):
    """The values a schema member allows when it lists them (const or enum of scalars), else None."""
    if "const" in prop and not isinstance(prop["const"], (list, dict)):
        return {prop["const"]}
    if "enum" in prop and all(not isinstance(v, (list, dict)) for v in prop["enum"]):
        return set(prop["enum"])
    return None


def resolve_local(schemas, schema, prop):
    """A member's schema with a $ref into a schema file or its $defs followed once."""
    ref = prop.get("$ref")
    if not ref:
        return prop
    base, _, pointer = ref.partition("#")
    doc = schema
    if base:
        target = os.path.normpath(os.path.join(os.path.dirname(schema["$id"].split("/schema/", 1)[1]), base))
        doc = schemas.store.get("https://lumora-tef.example/schema/" + target, {})
    for part in [p for p in pointer.split("/") if p]:
        doc = doc.get(part, {})
    return doc


def typed_objects(schemas):
    """(label, direction, schema, object schema) of every message schema and every titled $defs object."""
    for name, direction, schema in schemas.messages:
        yield name, direction, schema, schema
        for key, sub in schema.get("$defs", {}).items():
            if "title" in sub and "properties" in sub:
                yield f"{name}#/$defs/{key}", direction, schema, sub


def check_dts(schemas, dts_path, problems):
    interfaces, aliases, deprecated = parse_dts(dts_path)
    titled = set()
    for label, direction, schema, obj in typed_objects(schemas):
        title = obj.get("title")
        titled.add(title)
        if title not in interfaces:
            problems.append(f"{label}: its title {title!r} names no interface of {os.path.basename(dts_path)}")
            continue
        members = [m for m, _ in interfaces[title]]
        props = list(obj.get("properties", {}))
        missing, extra = [p for p in props if p not in members], [m for m in members if m not in props]
        if missing or extra:
            problems.append(f"{label} vs interface {title}: only in the schema {missing}, only in the .d.ts {extra}")
        elif direction == "in" and members != props:
            problems.append(f"{label} vs interface {title}: order differs: schema {props}, .d.ts {members}")
        for member, type_text in interfaces[title]:
            if member not in obj.get("properties", {}):
                continue
            declared = literal_values(type_text, aliases)
            allowed = schema_values(resolve_local(schemas, schema, obj["properties"][member]))
            if declared is not None and allowed is not None and declared != allowed:
                problems.append(f"{label} vs interface {title}: member {member!r} allows {sorted(map(str, allowed))} "
                                f"in the schema, {sorted(map(str, declared))} in the .d.ts")
    # Enumerations with a title are type aliases of the declarations.
    for name, _, schema in schemas.messages:
        for key, sub in schema.get("$defs", {}).items():
            if "title" not in sub and key in aliases and "enum" in sub:
                declared = literal_values(aliases[key], aliases)
                if declared != set(sub["enum"]):
                    problems.append(f"{name}#/$defs/{key} vs type {key}: schema {sorted(map(str, sub['enum']))}, "
                                    f".d.ts {sorted(map(str, declared or []))}")
    # Every message interface of the declarations' unions has its schema,
    # except one marked @deprecated: a message the service no longer sends.
    for union, direction in (("Request", "out"), ("ServiceMessage", "in")):
        if union not in aliases:
            problems.append(f"{os.path.basename(dts_path)}: no type {union}")
            continue
        own = {s.get("title") for _, d, s in schemas.messages if d == direction}
        for member in [p.strip() for p in aliases[union].split("|") if p.strip()]:
            if member not in own and member not in deprecated:
                problems.append(f"{union} member {member}: no schema in docs/schema/{'requests' if direction == 'out' else 'service'}/ has that title")


# ---- docs/protocol.md ------------------------------------------------------------


def table_after(lines, i):
    """The rows (lists of cells) of the Markdown table that starts after line i (header included)."""
    while i < len(lines) and not lines[i].lstrip().startswith("|"):
        if lines[i].strip() and not lines[i].lstrip().startswith("<!--"):
            return []
        i += 1
    rows = []
    while i < len(lines) and lines[i].lstrip().startswith("|"):
        cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
        if not all(re.fullmatch(r":?-+:?", c) for c in cells):
            rows.append(cells)
        i += 1
    return rows


def member_names(cell):
    """The member names written in backticks in a cell (not values such as `"x"`, `[]`, `true`)."""
    return [n for n in re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)`", cell) if n not in ("true", "false", "null")]


def check_protocol(schemas, protocol_path, problems):
    lines = open(protocol_path, encoding="utf-8").read().split("\n")
    name = os.path.basename(protocol_path)
    indexed = set()
    for i, line in enumerate(lines):
        m = re.match(r"\s*<!--\s*schema(-index)?:?\s*(.*?)\s*-->", line)
        if not m:
            continue
        rows = table_after(lines, i + 1)
        if not rows:
            problems.append(f"{name}:{i + 1}: the marker is not followed by a table")
            continue
        if m.group(1):
            # The index: schema link, direction, what it is, members in order.
            for row in rows[1:]:
                link = re.search(r"\(schema/([^)]+)\.schema\.json\)", row[0])
                if not link:
                    problems.append(f"{name}:{i + 1}: index row without a schema link: {row[0]}")
                    continue
                target = link.group(1)
                indexed.add(target)
                schema = schemas.by_name(target)
                if schema is None:
                    problems.append(f"{name}: the index names {target}, which is not a schema")
                    continue
                documented, props = member_names(row[-1]), list(schema.get("properties", {}))
                in_order = target.startswith("service/")
                if (documented != props) if in_order else (set(documented) != set(props)):
                    problems.append(f"{name}: index row {target}: members {documented}, schema {props}")
            continue
        args = dict(a.split("=", 1) if "=" in a else (a, "") for a in m.group(2).split())
        target = next(a for a in m.group(2).split() if "=" not in a)
        schema_name, _, pointer = target.partition("#")
        schema = schemas.by_name(schema_name)
        obj = schema
        for part in [p for p in pointer.split("/") if p] if schema else []:
            obj = obj.get(part, {})
        if not schema or "properties" not in obj:
            problems.append(f"{name}:{i + 1}: the marker names {target}, which is no schema object")
            continue
        header = rows[0]
        if "row" in args:
            cells = [r for r in rows[1:] if r[0].strip("`\"") == args["row"]]
            documented = member_names(cells[0][1]) if cells else []
            if not cells:
                problems.append(f"{name}:{i + 1}: no row {args['row']!r} in the table after the marker")
        elif "column" in args:
            col = header.index(args["column"]) if args["column"] in header else None
            if col is None:
                problems.append(f"{name}:{i + 1}: no column {args['column']!r} in the table after the marker")
                continue
            documented = [n for r in rows[1:] if r[col] not in ("-", "") for n in member_names(r[0])]
        else:
            documented = [n for r in rows[1:] for n in member_names(r[0])]
        documented += [a for a in args.get("also", "").split(",") if a]
        props = list(obj["properties"])
        if set(documented) != set(props):
            problems.append(f"{name}:{i + 1} ({target}): only in the table {sorted(set(documented) - set(props))}, "
                            f"only in the schema {sorted(set(props) - set(documented))}")
    for n, _, _ in schemas.messages:
        if n not in indexed:
            problems.append(f"{name}: the schema index has no row for {n}")


def check_examples(schemas, protocol_path, problems):
    """The example messages of protocol.md's json blocks (those that parse: "..." marks an
    elided part) validate against their schemas."""
    text = open(protocol_path, encoding="utf-8").read()
    name = os.path.basename(protocol_path)
    for block in re.findall(r"```json\n(.*?)```", text, re.S):
        try:
            candidates = [json.loads(block, object_pairs_hook=first_member_wins)]
        except ValueError:
            candidates = []
            for line in block.splitlines():
                try:
                    candidates.append(json.loads(line, object_pairs_hook=first_member_wins))
                except ValueError:
                    pass
        for message in candidates:
            if not isinstance(message, dict):
                continue
            direction = "out" if "route" in message else "in"
            found = schemas.match(direction, message)
            if len(found) != 1:
                problems.append(f"{name}: example {json.dumps(message, ensure_ascii=False)[:120]} matches {found or 'no schema'}")
                continue
            for err in schemas.validators[found[0]].iter_errors(message):
                problems.append(f"{name}: example {json.dumps(message, ensure_ascii=False)[:120]} vs {found[0]}: {error_text(err)}")


def check_extensions_last(schemas, problems):
    """On the service's side extension members come after the original ones (a front end
    written before the extensions reads every message as before)."""
    for label, direction, _, obj in typed_objects(schemas):
        if direction != "in":
            continue
        seen_extension = None
        for member, prop in obj.get("properties", {}).items():
            if prop.get(EXTENSION):
                seen_extension = member
            elif seen_extension:
                problems.append(f"{label}: member {member!r} follows the extension member {seen_extension!r}")


def check_contract(args):
    schemas = Schemas(args.schemas)
    problems = []
    for name, _, schema in schemas.messages:
        try:
            Draft202012Validator.check_schema(schema)
        except Exception as e:  # noqa: BLE001 - the report names the schema and the error
            problems.append(f"{name}: not a valid Draft 2020-12 schema: {e}")
    seen = {}
    for name, direction, schema in schemas.messages:
        key = (direction, tuple(sorted(Schemas.discriminators(schema).items())))
        if key in seen:
            problems.append(f"{name} and {seen[key]} are told apart by nothing ({dict(key[1])})")
        seen[key] = name
    check_dts(schemas, args.dts, problems)
    check_protocol(schemas, args.protocol, problems)
    check_examples(schemas, args.protocol, problems)
    check_extensions_last(schemas, problems)
    report(problems, f"{len(schemas.messages)} message schemas agree with "
                     f"{os.path.basename(args.dts)} and {os.path.basename(args.protocol)}")


# ---- traces ----------------------------------------------------------------------


def check_traces(args):
    schemas = Schemas(args.schemas)
    files = sorted(glob.glob(os.path.join(args.trace_dir, "*.jsonl")))
    if not files:
        print(f"FAILED: no trace files in {args.trace_dir}: the end-to-end and browser tests write them "
              f"when LUMORA_PROTOCOL_TRACE_DIR is set (the CTest fixture protocol_trace)")
        sys.exit(1)
    problems, failures = [], {}
    matched = {name: 0 for name, _, _ in schemas.messages}
    count = {"in": 0, "out": 0}
    skipped = {"not a JSON object": 0, "over 1 MiB": 0, "refused on purpose": 0}
    for path in files:
        with open(path, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                direction, source = entry["dir"], entry["source"]
                if "omitted_bytes" in entry:
                    if direction == "in":
                        failures.setdefault("the service sent a message over 1 MiB", []).append(
                            (source, f"({entry['omitted_bytes']} bytes)"))
                    else:
                        skipped["over 1 MiB"] += 1  # the bounds tests' oversized requests
                    continue
                if entry.get("off_schema"):
                    skipped["refused on purpose"] += 1
                    continue
                text = entry["text"]
                try:
                    message = json.loads(text, object_pairs_hook=first_member_wins)
                except ValueError:
                    message = None
                if not isinstance(message, dict):
                    if direction == "in":
                        failures.setdefault("the service sent text that is not a JSON object", []).append((source, text))
                    else:
                        skipped["not a JSON object"] += 1  # the service ignores it; the tests send it on purpose
                    continue
                count[direction] += 1
                found = schemas.match(direction, message)
                if len(found) != 1:
                    what = "request" if direction == "out" else "service message"
                    key = f"{what} with {({k: message.get(k) for k in DISCRIMINATORS if k in message})} matches " + (
                        f"the schemas {found}" if found else "no schema")
                    failures.setdefault(key, []).append((source, text))
                    continue
                errors = list(schemas.validators[found[0]].iter_errors(message))
                if errors:
                    key = f"{found[0]}: " + "; ".join(sorted({error_text(e) for e in errors}))
                    failures.setdefault(key, []).append((source, text))
                else:
                    matched[found[0]] += 1
    for key, cases in sorted(failures.items()):
        shown = "\n".join(f"      {s}: {t[:300]}" for s, t in cases[:3])
        problems.append(f"{key}\n    {len(cases)} message(s), e.g.\n{shown}")
    for name, n in matched.items():
        if not n:
            problems.append(f"{name}: no captured message matched this schema (every message kind needs a test that exercises it)")
    report(problems, f"{count['out']} requests and {count['in']} service messages from {len(files)} trace files "
                     f"validate; every one of the {len(matched)} schemas matched "
                     f"(min {min(matched.values())} messages); requests left out: "
                     + ", ".join(f"{n} {why}" for why, n in skipped.items()))


def report(problems, summary):
    if problems:
        print(f"FAILED: {len(problems)} problem(s)")
        for p in problems:
            print(f"  - {p}")
        sys.exit(1)
    print(f"OK: {summary}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--protocol", required=True)
    parser.add_argument("--dts", required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("contract")
    traces = sub.add_parser("traces")
    traces.add_argument("trace_dir")
    args = parser.parse_args()
    check_contract(args) if args.command == "contract" else check_traces(args)


if __name__ == "__main__":
    main()
