// Compares FormatNumber (and the number reading of Canonicalize) with Node's own
// String(Number(...)) over ~200k generated doubles and ~50k decimal texts.
//   node number_check.mjs PATH/TO/canonical_tool
import { canonicalizeAll, makeRandom, report, runTool } from './tool.mjs';

const tool = process.argv[2];
const rnd = makeRandom(0x5eed1234);
const view = new DataView(new ArrayBuffer(8));
const fromBits = (hi, lo) => {
  view.setUint32(0, hi);
  view.setUint32(4, lo);
  return view.getFloat64(0);
};
const bitsHex = (x) => {
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
};
// The doubles k units in the last place away from x (same sign side).
const nextUlps = (x, k) => {
  view.setFloat64(0, x);
  view.setBigUint64(0, view.getBigUint64(0) + BigInt(k));
  return view.getFloat64(0);
};

const doubles = [];
// Random bit patterns: every exponent and sign, NaNs and infinities included.
for (let i = 0; i < 103000; i++) doubles.push(fromBits(rnd.u32(), rnd.u32()));
// Subnormals, the smallest ones and random ones.
for (let i = 1; i <= 2000; i++) doubles.push(fromBits(0, i), -fromBits(0, i));
for (let i = 0; i < 20000; i++) doubles.push(fromBits(rnd.u32() & 0x000fffff, rnd.u32()));
// Integers around 2^53 (and the neighbours of larger powers of two).
for (let k = -3000; k <= 3000; k++) doubles.push(2 ** 53 + k, -(2 ** 53 + k));
for (let p = 54; p <= 80; p++) for (let k = -50; k <= 50; k++) doubles.push(nextUlps(2 ** p, k));
// Powers of ten and their neighbours, with the 1e21 and 1e-7 (and 1e-6) switches in detail.
for (let e = -330; e <= 310; e++) {
  const p = Number(`1e${e}`);
  for (let k = -3; k <= 3; k++) if (p !== 0 && Number.isFinite(p)) doubles.push(nextUlps(p, k));
}
for (const edge of [1e21, 1e-7, 1e-6]) {
  for (let k = -2000; k <= 2000; k++) doubles.push(nextUlps(edge, k), -nextUlps(edge, k));
}
// Short decimals of every length and scale, as people and programs write them.
for (let i = 0; i < 30000; i++) {
  const digits = String(rnd.u32()).slice(0, 1 + rnd.below(10));
  doubles.push(Number(`${digits}e${rnd.below(60) - 30}`));
}
doubles.push(0, -0, Number.MAX_VALUE, Number.MIN_VALUE, Number.EPSILON, 0.1, 0.2, 0.3, 1 / 3);

const out = runTool(tool, 'numbers', doubles.map(bitsHex).join('\n') + '\n').toString().split('\n');
const failures = [];
doubles.forEach((x, i) => {
  if (out[i] !== String(x)) failures.push(`bits ${bitsHex(x)}: got ${out[i]}, want ${String(x)}`);
});
report('FormatNumber', doubles.length, failures);

// Decimal texts read by Canonicalize: long mantissas, extreme exponents, and texts exactly
// halfway between two doubles (which must round to even, as Number() does).
const texts = [];
const digitString = (n) => {
  let s = String(1 + rnd.below(9));
  while (s.length < n) s += String(rnd.below(10));
  return s;
};
for (let i = 0; i < 30000; i++) {
  const intPart = rnd.chance(0.3) ? '0' : digitString(1 + rnd.below(25));
  const frac = rnd.chance(0.6) ? `.${digitString(1 + rnd.below(30))}` : '';
  const exp = rnd.chance(0.7) ? `${rnd.pick(['e', 'E'])}${rnd.pick(['', '+', '-'])}${rnd.below(345)}` : '';
  texts.push(`${rnd.chance(0.5) ? '-' : ''}${intPart}${frac}${exp}`);
}
const exactDecimal = (mantissa, exponent) => {
  // mantissa * 2^exponent written exactly in decimal.
  if (exponent >= 0) return (mantissa << BigInt(exponent)).toString();
  return `${(mantissa * 5n ** BigInt(-exponent)).toString()}e-${-exponent}`;
};
for (let i = 0; i < 20000; i++) {
  // A random positive finite double and the exact midpoint to the next one.
  let x;
  do x = Math.abs(fromBits(rnd.u32(), rnd.u32()));
  while (!Number.isFinite(x) || x === 0 || x === Number.MAX_VALUE);
  if (i % 4 === 0) x = fromBits(rnd.u32() & 0x000fffff, rnd.u32()); // subnormal midpoints
  view.setFloat64(0, x);
  const bits = view.getBigUint64(0);
  const biasedExp = Number(bits >> 52n);
  const fraction = bits & ((1n << 52n) - 1n);
  const mantissa = biasedExp === 0 ? fraction : fraction | (1n << 52n);
  const exponent = (biasedExp === 0 ? 1 : biasedExp) - 1075;
  texts.push(exactDecimal(mantissa * 2n + 1n, exponent - 1));
}
texts.push('1E400', '-1e309', '1e-400', '2.4703282292062327e-324', '2.4703282292062328e-324', '0e99999999');

const results = canonicalizeAll(tool, texts.map((t) => Buffer.from(t)));
const readFailures = [];
texts.forEach((text, i) => {
  const x = Number(text);
  const got = results[i].bytes.toString();
  if (Number.isFinite(x)) {
    const want = String(x);
    if (!results[i].ok || got !== want) readFailures.push(`${text.slice(0, 80)}: got ${got}, want ${want}`);
  } else {
    const want = `number "${text}" is not representable as finite IEEE-754`;
    if (results[i].ok || got !== want) readFailures.push(`${text.slice(0, 80)}: got ${got}, want the range error`);
  }
});
report('Canonicalize numbers', texts.length, readFailures);
