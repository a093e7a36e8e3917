// Reads a timeline with the trace engine of the browsers' developer tools,
// under node, and prints the flows its flows handler binds, as one JSON
// object on standard output:
//   {"flows":[[{"name":..,"ph":..,"ts":..,"tid":..,"args":{..}},..],..]}
// Each flow lists the slices it is bound to, in the order the engine gives
// them (its start first). A flow event the engine could not bind to a slice
// leaves its flow shorter than two slices, and the engine drops it.
//
//   node tools/trace-engine-check/flows.mjs run.trace.json
//
// Exit code 2 when the package cannot be loaded, 1 when the file does not
// parse or the engine fails on it.
import fs from 'node:fs';

function fail(code, text) {
  process.stderr.write(`flows.mjs: ${text}\n`);
  process.exit(code);
}

if (process.argv.length !== 3) fail(2, 'usage: node flows.mjs FILE');

let Trace;
try {
  Trace = await import('@paulirish/trace_engine/models/trace/trace.js');
} catch (e) {
  fail(2, `the trace engine package cannot be loaded (bash scripts/install-deps.sh): ${e.message}`);
}

let events;
try {
  const text = fs.readFileSync(process.argv[2], 'utf8');
  const parsed = JSON.parse(text);
  events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
} catch (e) {
  fail(1, `cannot read the timeline: ${e.message}`);
}

try {
  const model = Trace.TraceModel.Model.createWithSubsetOfHandlers({Flows: Trace.Handlers.ModelHandlers.Flows});
  await model.parse(events);
  const flows = model.parsedTrace().data.Flows.flows;
  const shown = flows.map(
      (flow) => flow.map((e) => ({name: e.name, ph: e.ph, ts: e.ts, tid: e.tid, args: e.args ?? {}})));
  process.stdout.write(JSON.stringify({flows: shown}) + '\n');
} catch (e) {
  fail(1, `the trace engine failed: ${e.stack ?? e}`);
}
