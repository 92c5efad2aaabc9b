// Browser mode's bridge, measured in the page in Debian's Chromium: terminal-output
// events of 4096 bytes pushed as fast as the page takes them (MB/s of payload text the
// page received), and the round trip of a call to an operation that does nothing
// (median and 99th percentile). The references, in the same browser and run: a minimal
// Node server that streams the same event records and answers the same call with a
// constant reply, so the ratio shows what our server and bridge add. The same calls
// from Node over one kept-alive connection show the server's part without the browser.
//
//   node bench/bridge_browser_bench.mjs build/bench/tests/support/probe/velmarine_probe
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { Agent, createServer, request } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../frontend/package.json'));
const { chromium } = require('playwright-core');

const events = 4096;
const eventBytes = 4096;
const rounds = 3;
const calls = 2000;

const probe = process.argv[2];
if (!probe) {
  console.error('usage: node bench/bridge_browser_bench.mjs PATH/TO/velmarine_probe');
  process.exit(2);
}

async function startProbe() {
  const home = mkdtempSync(join(tmpdir(), 'velmarine-bench-'));
  const child = spawn(probe, ['--serve'], { cwd: home, env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`velmarine_probe exited with ${code}`)));
  });
  const match = /^Velmarine is serving on (\S+)$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  return {
    url: match[1],
    stop() {
      child.kill('SIGTERM');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The reference: the same records over the same kinds of request, with nothing behind them.
function startReference() {
  const record = `data: ${JSON.stringify({ name: 'pty:output', payload: { tabId: 'tab', data: 'x'.repeat(eventBytes) } })}\n\n`;
  const page = '<!doctype html><title>reference</title>';
  const server = createServer((req, res) => {
    if (req.url === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      let sent = 0;
      const push = () => {
        while (sent < events) {
          sent++;
          if (!res.write(record)) {
            res.once('drain', push);
            return;
          }
        }
        res.end();
      };
      push();
    } else if (req.url === '/call') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        const { id } = JSON.parse(body);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ id, result: null }));
      });
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(page);
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page: MB/s of payload text received, best of `rounds`.
async function measureEvents({ source, events, eventBytes, rounds }) {
  const once = async () => {
    let bytes = 0;
    let seen = 0;
    let done;
    const finished = new Promise((resolve) => (done = resolve));
    const onPayload = (payload) => {
      bytes += payload.data.length;
      if (++seen === events) done();
    };
    const start = performance.now();
    let off;
    if (source === 'bridge') {
      const bridge = window.velmarineBridge;
      off = bridge.on('pty:output', onPayload);
      await bridge.call('testing.Probe.Flood', 'tab', events, eventBytes);
    } else {
      const stream = new EventSource('/events');
      stream.onmessage = (event) => onPayload(JSON.parse(event.data).payload);
      off = () => stream.close();
    }
    await finished;
    const ms = performance.now() - start;
    off();
    return bytes / 1e6 / (ms / 1000);
  };
  let best = 0;
  for (let i = 0; i < rounds; i++) best = Math.max(best, await once());
  return best;
}

// Runs in the page: median and 99th percentile of one call after another, in ms.
async function measureCalls({ source, calls }) {
  let id = 0;
  const call =
    source === 'bridge'
      ? () => window.velmarineBridge.call('testing.Probe.Noop')
      : () =>
          fetch('/call', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ id: ++id, method: 'testing.Probe.Noop', args: [] }),
          }).then((r) => r.json());
  for (let i = 0; i < 100; i++) await call();
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(calls / 2)], p99: times[Math.floor(calls * 0.99)] };
}

// The calls without a browser: Node posting them one after another on one connection.
async function measureCallsFromNode(address) {
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const body = JSON.stringify({ id: 1, method: 'testing.Probe.Noop', args: [] });
  const call = () =>
    new Promise((resolve, reject) => {
      const req = request(
        {
          host: url.hostname,
          port: url.port,
          path: '/bridge/call',
          method: 'POST',
          agent,
          headers: { 'X-Velmarine-Token': token, 'Content-Type': 'application/json', 'Content-Length': body.length },
        },
        (res) => {
          let text = '';
          res.on('data', (piece) => (text += piece));
          res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`${res.statusCode} ${text}`))));
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  for (let i = 0; i < 100; i++) await call();
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  agent.destroy();
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(calls / 2)], p99: times[Math.floor(calls * 0.99)] };
}

// The lines of bench/ratio_report.h: a measurement, the reference measured in the same
// run, their ratio (ours / theirs of the figures shown) and the target.
function formatValue(value) {
  const magnitude = Math.abs(value);
  return value.toFixed(magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3);
}
function formatTarget({ atLeast, atMost, unit }, actual) {
  const limit = atLeast ?? atMost;
  const met = atLeast !== undefined ? actual >= atLeast : actual <= atMost;
  const value = unit ? `${formatValue(limit)} ${unit}` : limit.toFixed(2);
  return `target ${atLeast !== undefined ? 'at least' : 'at most'} ${value}: ${met ? 'met' : 'missed'}`;
}
function printMeasurement(what, [value, unit], target) {
  console.log(`${what}: ${formatValue(value)} ${unit}` + (target ? ` (${formatTarget(target, value)})` : ''));
}
function printRatio(what, [ours, unit], reference, [theirs, theirUnit], target) {
  const ratio = ours / theirs;
  let line = `${what}: ${formatValue(ours)} ${unit}; reference ${reference}: ${formatValue(theirs)} ${theirUnit}; `;
  line += `ratio ${ratio.toFixed(2)}`;
  if (ratio > 0 && ratio < 0.1) line += ` (1/${formatValue(1 / ratio)})`;
  if (target) line += ` (${formatTarget(target, ratio)})`;
  console.log(line);
}

const profile = mkdtempSync(join(tmpdir(), 'velmarine-bench-chromium-'));
const app = await startProbe();
const reference = await startReference();
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});
try {
  const page = await context.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => window.velmarineBridge?.state === 'connected');
  const bridgeEvents = await page.evaluate(measureEvents, { source: 'bridge', events, eventBytes, rounds });
  const bridgeCalls = await page.evaluate(measureCalls, { source: 'bridge', calls });

  const referencePage = await context.newPage();
  await referencePage.goto(`http://127.0.0.1:${reference.address().port}/`);
  const referenceEvents = await referencePage.evaluate(measureEvents, {
    source: 'reference',
    events,
    eventBytes,
    rounds,
  });
  const referenceCalls = await referencePage.evaluate(measureCalls, { source: 'reference', calls });
  const serverCalls = await measureCallsFromNode(app.url);

  const f = (x) => x.toFixed(3);
  console.log(`browser-mode events: ${events} x ${eventBytes}-byte pty:output, best of ${rounds}, measured in Chromium`);
  printMeasurement('bridge events', [bridgeEvents, 'MB/s'], { atLeast: 25, unit: 'MB/s' });
  printRatio(
    'bridge events',
    [bridgeEvents, 'MB/s'],
    'minimal Node event stream read with EventSource',
    [referenceEvents, 'MB/s'],
  );
  console.log(
    `browser-mode no-op call round trip, ${calls} calls one after another; p99 ${f(bridgeCalls.p99)} ms, ` +
      `reference p99 ${f(referenceCalls.p99)} ms`,
  );
  printMeasurement('bridge call, median', [bridgeCalls.median, 'ms'], { atMost: 2, unit: 'ms' });
  printRatio(
    'bridge call, median',
    [bridgeCalls.median, 'ms'],
    'minimal Node answer, median',
    [referenceCalls.median, 'ms'],
  );
  console.log(`  the same calls from Node, no browser: median ${f(serverCalls.median)} ms, p99 ${f(serverCalls.p99)} ms`);
} finally {
  await context.close();
  reference.close();
  app.stop();
  rmSync(profile, { recursive: true, force: true });
}
