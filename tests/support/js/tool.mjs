// Helpers shared by the cross-checks: a seeded random source and the framing spoken by
// tests/verify/canonical_tool.cc.
import { spawnSync } from 'node:child_process';

// xorshift128+ over BigInt-free 32-bit halves: reproducible runs from a fixed seed.
export function makeRandom(seed) {
  let a = seed >>> 0 || 1;
  let b = (seed * 2654435761) >>> 0 || 2;
  let c = 0x9e3779b9;
  let d = 0x7f4a7c15;
  const next32 = () => {
    const t = a ^ (a << 11);
    a = b;
    b = c;
    c = d;
    d = (d ^ (d >>> 19) ^ t ^ (t >>> 8)) >>> 0;
    return d;
  };
  for (let i = 0; i < 32; i++) next32();
  return {
    u32: next32,
    below: (n) => Math.floor((next32() / 4294967296) * n),
    chance: (p) => next32() / 4294967296 < p,
    pick: (list) => list[Math.floor((next32() / 4294967296) * list.length)],
  };
}

export function runTool(tool, mode, input) {
  const run = spawnSync(tool, [mode], { input, maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  if (run.status !== 0) {
    throw new Error(`${tool} ${mode} exited with ${run.status}: ${run.stderr.toString()}`);
  }
  return run.stdout;
}

// Sends JSON texts (Buffers) through the encoder; returns {ok, bytes} per text.
export function canonicalizeAll(tool, texts) {
  const parts = [];
  for (const text of texts) parts.push(Buffer.from(`${text.length}\n`), text);
  const out = runTool(tool, 'canonicalize', Buffer.concat(parts));
  const results = [];
  let pos = 0;
  while (pos < out.length) {
    const eol = out.indexOf(10, pos);
    const ok = out[pos] === 0x2b; // '+'
    const length = Number(out.subarray(pos + 1, eol).toString());
    results.push({ ok, bytes: out.subarray(eol + 1, eol + 1 + length) });
    pos = eol + 1 + length;
  }
  if (results.length !== texts.length) {
    throw new Error(`expected ${texts.length} results, got ${results.length}`);
  }
  return results;
}

// Prints the first few differences and sets the exit status.
export function report(name, total, failures) {
  for (const f of failures.slice(0, 20)) console.error(`${name}: ${f}`);
  if (failures.length) {
    console.error(`${name}: ${failures.length} of ${total} differ`);
    process.exitCode = 1;
  } else {
    console.log(`${name}: ${total} cases, 0 differences`);
  }
}
