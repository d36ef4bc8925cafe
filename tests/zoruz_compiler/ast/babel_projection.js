// Parses files with @babel/parser 7 and prints, per program-body statement, Babel's JSON of the
// statement and its projection onto the compiler AST's JSON form, made from the schema dump:
// keys in schema order, keys the schema lacks dropped, null versus absent by each key's rule,
// NumericLiteral values (and its extra's rawValue) as floats, raw subtrees and statements of
// unmodelled kinds copied unchanged. Non-finite numbers are kept, written as 1e999.
//
//   node babel_projection.js --out OUT SCHEMA_DUMP MODE FILE...
//
// MODE is "plain" or "paren" (createParenthesizedExpressions). Lines written to OUT, tab-separated:
//   F <file> ok                       a file parsed
//   F <file> error <message>          a file Babel refused (as a module and as a script)
//   S <statement index> <babel JSON> <projection JSON>
"use strict";
const fs = require("fs");
const parser = require("@babel/parser");

// A number the projection holds as a float: written with a fraction or exponent.
class Float {
  constructor(value) { this.value = value; }
}

function numberText(n, float) {
  if (Number.isNaN(n)) return "null";
  if (!Number.isFinite(n)) return n > 0 ? "1e999" : "-1e999";
  const text = JSON.stringify(n);
  if (float && !/[.eE]/.test(text)) return text + ".0";
  return text;
}

function stringify(value, out) {
  if (value === null || value === undefined) { out.push("null"); return; }
  if (value instanceof Float) { out.push(numberText(value.value, true)); return; }
  switch (typeof value) {
    case "number": out.push(numberText(value, false)); return;
    case "string": out.push(JSON.stringify(value)); return;
    case "boolean": out.push(value ? "true" : "false"); return;
    case "bigint": out.push(JSON.stringify(value.toString())); return;
  }
  if (Array.isArray(value)) {
    out.push("[");
    value.forEach((item, i) => {
      if (i) out.push(",");
      stringify(item === undefined ? null : item, out);
    });
    out.push("]");
    return;
  }
  out.push("{");
  let first = true;
  for (const key of Object.keys(value)) {
    const item = value[key];
    if (item === undefined || typeof item === "function") continue;
    if (!first) out.push(",");
    first = false;
    out.push(JSON.stringify(key), ":");
    stringify(item, out);
  }
  out.push("}");
}

function toText(value) {
  const out = [];
  stringify(value, out);
  return out.join("");
}

// The plain JSON data of a Babel value (class instances become plain objects, key order kept).
function plain(value) {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : plain(item)));
  const out = {};
  for (const key of Object.keys(value)) {
    const item = value[key];
    if (item === undefined || typeof item === "function") continue;
    out[key] = plain(item);
  }
  return out;
}

// ---- the schema model

// A field type of the dump ("Option<Vec<Comment>>", "Box<Expression>", "json", "u32"...) as
// {kind: "optional"|"list"|"record"|"union"|"raw"|"scalar"|"float", name?, of?}.
function parseType(text, schema) {
  const m = /^(Option|Vec|Box)<(.*)>$/.exec(text);
  if (m) {
    const inner = parseType(m[2], schema);
    if (m[1] === "Box") return inner;
    return { kind: m[1] === "Option" ? "optional" : "list", of: inner };
  }
  if (text === "json") return { kind: "raw" };
  if (text === "f64") return { kind: "float" };
  if (text === "bool") return { kind: "scalar", name: "bool" };
  if (text === "Statement") return { kind: "union", name: "KnownStatement" };
  if (schema.unions[text]) return { kind: "union", name: text };
  if (schema.records[text]) return { kind: "record", name: text };
  return { kind: "scalar", name: text };  // str, u32, Range, enums
}

// The dump, normalised: records[name] = {base, fields: [{key, type, write, read}]};
// unions[name] = {members: [{tag, type}], other: type or null}.
function loadSchema(path) {
  const dump = JSON.parse(fs.readFileSync(path, "utf8"));
  const schema = { records: {}, unions: {}, base: null };
  for (const r of dump.records) schema.records[r.name] = { kind: r.kind, fields: r.fields };
  for (const u of dump.unions) schema.unions[u.name] = u;
  for (const r of Object.values(schema.records))
    r.fields = r.fields.map((f) => ({ key: f.key, write: f.write, read: f.read, type: parseType(f.type, schema) }));
  for (const u of Object.values(schema.unions)) {
    u.members = u.alternatives.map((a) => ({ tag: a.tag, type: parseType(a.type, schema) }));
    u.other = u.fallback ? parseType(u.fallback, schema) : null;
  }
  schema.base = Object.entries(schema.records).find(([, r]) => r.kind === "base")[1];
  return schema;
}

class Projector {
  constructor(schema) { this.schema = schema; }

  // A record's object: the union tag first (when written as a union member), then for a node
  // the base fields, then its own fields, each by its write rule.
  record(node, name, tag) {
    const rec = this.schema.records[name];
    if (!rec) throw new Error(`schema has no record ${name}`);
    const out = {};
    if (tag !== undefined) out.type = tag;
    // A node's own field that shares a base key (NumericLiteral's "extra") claims that key: the
    // base leaves it empty and it is written in the node's own place.
    if (rec.kind === "node")
      for (const field of this.schema.base.fields)
        if (!rec.fields.some((own) => own.key === field.key)) this.field(node, field, out);
    for (const field of rec.fields) this.field(node, field, out);
    return out;
  }

  field(node, field, out) {
    const v = node[field.key];
    if (v === undefined || v === null) {
      if (v === null && (field.read === "keep_null" || field.read === "defaulted")) {
        out[field.key] = null;
        return;
      }
      if (field.write === "null") out[field.key] = null;
      else if (field.write === "always" && field.read === "defaulted") out[field.key] = defaultOf(field.type);
      // A required field that Babel leaves out stays out: the reader refuses the node.
      return;
    }
    if (field.write === "true" && v !== true) return;
    out[field.key] = this.value(v, field.type);
  }

  value(v, type) {
    if (v === null || v === undefined) return null;
    switch (type.kind) {
      case "raw": case "scalar": return plain(v);
      case "float": return typeof v === "number" ? new Float(v) : plain(v);
      case "optional": return this.value(v, type.of);
      case "list": return Array.isArray(v) ? v.map((item) => this.value(item, type.of)) : plain(v);
      case "record": return isNode(v) ? this.record(v, type.name) : plain(v);
      case "union": return this.union(v, type.name);
    }
    throw new Error(`unknown type kind ${type.kind}`);
  }

  // A member of a tagged union by its "type"; a fallback member by its own union. A kind that
  // no member takes (an unmodelled statement, say) is kept as it came.
  union(v, name) {
    if (!isNode(v)) return plain(v);
    for (let u = this.schema.unions[name]; u;) {
      const member = u.members.find((m) => m.tag === v.type);
      if (member) {
        if (member.type.kind === "record") return this.record(v, member.type.name, member.tag);
        return this.value(v, member.type);
      }
      if (!u.other) break;
      if (u.other.kind !== "union") return this.value(v, u.other);
      u = this.schema.unions[u.other.name];
    }
    return plain(v);
  }
}

function isNode(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

function defaultOf(type) {
  if (type.kind === "list") return [];
  if (type.kind === "scalar" && type.name === "bool") return false;
  return null;
}

function pluginsFor(file) {
  if (file.endsWith(".d.ts") || file.endsWith(".d.mts") || file.endsWith(".d.cts"))
    return [["typescript", { dts: true }]];
  if (file.endsWith(".tsx")) return ["typescript", "jsx"];
  if (file.endsWith(".ts") || file.endsWith(".mts") || file.endsWith(".cts")) return ["typescript"];
  if (file.endsWith(".flow")) return [["flow", { all: true, enums: true }], "jsx"];
  return ["jsx"];
}

function parseFile(file, mode) {
  const text = fs.readFileSync(file, "utf8");
  const options = { ranges: true, attachComment: true, plugins: pluginsFor(file),
                    createParenthesizedExpressions: mode === "paren" };
  try {
    return parser.parse(text, { ...options, sourceType: "module" });
  } catch (moduleError) {
    try {
      return parser.parse(text, { ...options, sourceType: "script" });
    } catch (_) {
      throw moduleError;
    }
  }
}

function main() {
  const args = process.argv.slice(2);
  let fd = 1;
  if (args[0] === "--out") {
    fd = fs.openSync(args[1], "w");
    args.splice(0, 2);
  }
  const [schemaPath, mode, ...files] = args;
  const projector = new Projector(loadSchema(schemaPath));
  const out = [];
  const flush = () => {
    for (const chunk of out) fs.writeSync(fd, chunk);
    out.length = 0;
  };
  for (const file of files) {
    let ast;
    try {
      ast = parseFile(file, mode);
    } catch (e) {
      out.push(`F\t${file}\terror\t${String(e.message).replace(/[\t\n]/g, " ")}\n`);
      continue;
    }
    out.push(`F\t${file}\tok\n`);
    ast.program.body.forEach((statement, i) => {
      const projected = projector.union(statement, "KnownStatement");
      out.push(`S\t${i}\t${toText(statement)}\t${toText(projected)}\n`);
      if (out.length > 64) flush();
    });
    flush();
  }
  flush();
  if (fd !== 1) fs.closeSync(fd);
}

if (require.main === module) main();
module.exports = { Projector, Float, toText, plain, loadSchema };
