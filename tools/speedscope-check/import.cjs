// Imports a profile file with speedscope's own importer, under node, and
// prints what the viewer would show as one JSON object on standard output:
//   {"profiles":[{"name":..,"frames":["name",..],"totalWeight":..}],"warnings":["..",..]}
// "frames" lists each distinct frame once (speedscope's key of a frame), so
// two calls of one function that the viewer keeps apart show up twice.
// "warnings" holds what the importer reported on the console (crossing
// slices, frames still open at the end, ...).
//
//   node tools/speedscope-check/import.cjs run.trace.json
//
// The package ships the viewer as one browser bundle. The bundle is run in a
// bare context (no document, so the page itself fails to start, which
// changes nothing for the importer); its import module is reached through
// the bundle's own export table, found by the module's exported names. Exit
// code 2 when the package or its importer cannot be found, 1 when the import
// fails.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

function fail(code, text) {
  process.stderr.write(`import.cjs: ${text}\n`);
  process.exit(code);
}

if (process.argv.length !== 3) fail(2, 'usage: node import.cjs FILE');

let releaseDir;
try {
  releaseDir = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release');
} catch (e) {
  fail(2, 'the speedscope package is not installed (bash scripts/install-deps.sh)');
}
const bundleName = fs.readdirSync(releaseDir).find((f) => /^speedscope-.*\.js$/.test(f));
if (!bundleName) fail(2, `no speedscope bundle in ${releaseDir}`);
let source = fs.readFileSync(path.join(releaseDir, bundleName), 'utf8');

// var <exports>={};<export>(<exports>,{...importProfileGroupFromText:...
const exportTable = /var ([\w$]+)=\{\};([\w$]+)\(\1,\{[^}]*importProfileGroupFromText:/.exec(source);
if (!exportTable) fail(2, 'the bundle has no import module where expected');
const exportsName = exportTable[1];
// Promise.resolve().then(()=>(<init>(),<exports>)): the module's lazy initialiser.
const initialiser = new RegExp(
  'Promise\\.resolve\\(\\)\\.then\\(\\(\\)=>\\(([\\w$]+)\\(\\),' + exportsName.replace(/\$/g, '\\$') + '\\)\\)',
).exec(source);
if (!initialiser) fail(2, 'the bundle has no initialiser of its import module');
source =
  source.slice(0, exportTable.index) +
  `var ${exportsName}=globalThis.__importModule={};globalThis.__initImportModule=()=>${initialiser[1]}();` +
  source.slice(exportTable.index + `var ${exportsName}={};`.length);

const warnings = [];
const report = (...parts) => warnings.push(parts.map(String).join(' '));
const quiet = () => {};
const context = {
  console: { log: quiet, info: quiet, debug: quiet, time: quiet, timeEnd: quiet, warn: report, error: report,
             assert: (condition, ...parts) => { if (!condition) report('assertion failed:', ...parts); } },
  location: { hash: '', search: '', href: 'http://localhost/', protocol: 'http:' },
  setTimeout, clearTimeout, Promise, TextDecoder, TextEncoder, URL, atob, btoa,
};
context.globalThis = context;
context.window = context;
context.self = context;
vm.createContext(context);
try {
  vm.runInContext(source, context);
} catch (e) {
  // The page's start-up needs a document; the import module is set up by then.
}
if (!context.__importModule || !context.__initImportModule) fail(2, 'the import module was not reached');

(async () => {
  context.__initImportModule();
  const startupWarnings = warnings.length;
  warnings.length = 0;
  const text = fs.readFileSync(process.argv[2], 'utf8');
  const group = await context.__importModule.importProfileGroupFromText(path.basename(process.argv[2]), text);
  if (!group) fail(1, 'speedscope did not recognise the file');
  const profiles = group.profiles.map((profile) => {
    const frames = [];
    profile.forEachFrame((frame) => frames.push(frame.name));
    return { name: profile.getName(), frames, totalWeight: profile.getTotalWeight() };
  });
  process.stdout.write(JSON.stringify({ profiles, warnings, startupWarnings }) + '\n');
})().catch((e) => fail(1, `import failed: ${e && e.stack ? e.stack : e}`));
