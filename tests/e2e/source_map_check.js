// Reads a bundle's source map with the npm package source-map-js, as the
// JavaScript tools' consumers do, and checks it line by line against what
// `lua_bundle --locate -` names for the same lines.
//
//   node source_map_check.js SOURCE_MAP_JS BUNDLE LOCATED
//
// LOCATED holds, a line each, what the filter made of "BUNDLE:<line>:" for
// every line of the bundle: "<script>:<line>:" relative to the folder the
// filter ran in (the bundle's project), or the place itself for a frame line.
"use strict";
const fs = require("fs");
const path = require("path");
const { SourceMapConsumer } = require(process.argv[2]);

const bundle = path.resolve(process.argv[3]);
const located = fs.readFileSync(process.argv[4], "utf8").split("\n").slice(0, -1);
const map = JSON.parse(fs.readFileSync(bundle + ".map", "utf8"));
const consumer = new SourceMapConsumer(map);
const project = path.dirname(path.resolve(process.argv[4]));
let scriptLines = 0;
for (let i = 0; i < located.length; ++i) {
  const line = i + 1;
  const got = consumer.originalPositionFor({ line, column: 0 });
  const place = /^(.*):(\d+):$/.exec(located[i]);
  const isFrame = located[i].endsWith(path.basename(bundle) + ":" + line + ":");
  if (isFrame) {
    if (got.source !== null) throw new Error(`line ${line}: a frame line maps to ${got.source}`);
    continue;
  }
  ++scriptLines;
  const want = path.resolve(project, place[1]);
  if (!fs.existsSync(want)) throw new Error(`line ${line}: ${located[i]} opens nothing from ${project}`);
  const source = path.resolve(path.dirname(bundle), decodeURIComponent(got.source || ""));
  if (got.source === null || source !== want || got.line !== Number(place[2]) || got.column !== 0)
    throw new Error(`line ${line}: the map says ${got.source}:${got.line}:${got.column}, ` +
                    `--locate says ${located[i]}`);
}
if (map.version !== 3 || map.file !== path.basename(bundle) || map.names.length !== 0)
  throw new Error("not a revision 3 map of " + path.basename(bundle));
console.log(`${path.basename(bundle)}: ${located.length} lines, ${scriptLines} of scripts, agree`);
