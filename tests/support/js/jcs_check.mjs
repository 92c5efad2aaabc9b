// Compares Canonicalize with the `canonicalize` npm package (an RFC 8785 implementation)
// over generated JSON texts: shuffled and duplicate keys, every escape spelling, control,
// non-ASCII and astral characters, numbers in many spellings, and broken variants.
//   node jcs_check.mjs PATH/TO/canonical_tool
//
// The departures of our encoder are applied to the expected side: a lone surrogate
// becomes U+FFFD, and each invalid byte becomes U+FFFD (the generator inserts only bytes
// for which Node's decoder also yields one U+FFFD each). Node keeps the last of
// duplicate keys, as our encoder does.
import { canonicalizeAll, makeRandom, report } from './tool.mjs';

let canonicalize;
try {
  ({ default: canonicalize } = await import('canonicalize'));
} catch {
  console.error('jcs_check: the npm package "canonicalize" is missing; run scripts/setup.sh');
  process.exit(1);
}

const tool = process.argv[2];
const rnd = makeRandom(0x0c0ffee);
const view = new DataView(new ArrayBuffer(8));

// ---- text pieces --------------------------------------------------------------------

const hex4 = (n) => {
  const h = n.toString(16).padStart(4, '0');
  return rnd.chance(0.5) ? h : h.toUpperCase();
};
const shortEscapes = { 0x22: '\\"', 0x5c: '\\\\', 0x2f: '\\/', 8: '\\b', 12: '\\f', 10: '\\n', 13: '\\r', 9: '\\t' };

function randomCodePoint() {
  switch (rnd.below(9)) {
    case 0: return rnd.below(0x20); // control
    case 1: return rnd.pick([0x22, 0x5c, 0x2f, 0x3c, 0x3e, 0x26, 0x27, 0x7f]);
    case 2: return 0x80 + rnd.below(0x780);
    case 3: return rnd.pick([0x2028, 0x2029, 0xfeff, 0xfffd, 0xfb33, 0xe000, 0xffff, 0x00e9]);
    case 4: {
      let cp;
      do cp = 0x800 + rnd.below(0x10000 - 0x800);
      while (cp >= 0xd800 && cp <= 0xdfff);
      return cp;
    }
    case 5: return 0x10000 + rnd.below(0x100000); // astral
    default: return 0x20 + rnd.below(0x5f); // printable ASCII
  }
}

// One character of a string as JSON text: raw where allowed, else (or by chance) escaped.
function writeChar(cp) {
  const mustEscape = cp < 0x20 || cp === 0x22 || cp === 0x5c;
  if (!mustEscape && rnd.chance(0.6)) return Buffer.from(String.fromCodePoint(cp));
  if (shortEscapes[cp] && rnd.chance(0.7)) return Buffer.from(shortEscapes[cp]);
  if (cp >= 0x10000) {
    const v = cp - 0x10000;
    return Buffer.from(`\\u${hex4(0xd800 + (v >> 10))}\\u${hex4(0xdc00 + (v & 0x3ff))}`);
  }
  return Buffer.from(`\\u${hex4(cp)}`);
}

// Bytes that are never valid where they stand: stray continuation bytes, bytes that never
// start a sequence, and lead bytes followed by the start of the next character.
const invalidBytes = [0x80, 0x9f, 0xbf, 0xc0, 0xc1, 0xc2, 0xe0, 0xe2, 0xed, 0xf0, 0xf4, 0xf5, 0xf8, 0xfe, 0xff];

function writeString({ loneSurrogates }) {
  const parts = [Buffer.from('"')];
  const length = rnd.below(12);
  let lastInvalid = false;
  for (let i = 0; i < length; i++) {
    if (!lastInvalid && rnd.chance(0.05)) {
      parts.push(Buffer.from([rnd.pick(invalidBytes)]));
      lastInvalid = true;
      continue;
    }
    lastInvalid = false;
    if (loneSurrogates && rnd.chance(0.04)) {
      parts.push(Buffer.from(`\\u${hex4(0xd800 + rnd.below(0x800))}`));
      continue;
    }
    parts.push(writeChar(randomCodePoint()));
  }
  parts.push(Buffer.from('"'));
  return Buffer.concat(parts);
}

const keyPool = ['a', 'aa', 'b', 'A', '', '\u00e9', '\u{1d11e}', '\ufb33', '\ue000', '\u{10000}', '1', '10', '2',
  '__proto__', 'prev_hash', '\u2028', '\u0000'];

function writeKey() {
  if (rnd.chance(0.5)) return Buffer.concat([Buffer.from('"'), ...[...rnd.pick(keyPool)].map((c) => writeChar(c.codePointAt(0))), Buffer.from('"')]);
  return writeString({ loneSurrogates: false });
}

function randomDouble() {
  switch (rnd.below(6)) {
    case 0: {
      let x;
      do {
        view.setUint32(0, rnd.u32());
        view.setUint32(4, rnd.u32());
        x = view.getFloat64(0);
      } while (!Number.isFinite(x));
      return x;
    }
    case 1: return rnd.below(2000) - 1000;
    case 2: return (rnd.u32() * 2 ** 21 + rnd.below(2 ** 21)) * (rnd.chance(0.5) ? 1 : -1);
    case 3: return Number(`${rnd.below(100000)}e${rnd.below(50) - 25}`);
    case 4: return rnd.pick([0, -0, 1e21, 1e20, 1e-7, 1e-6, 2 ** 53, 2 ** 53 + 2, 5e-324, Number.MAX_VALUE]);
    default: return rnd.u32() / 4294967296;
  }
}

// A spelling of x that reads back as x: shortest, exponential, 17 digits, with
// variations in the exponent and trailing zeros.
function writeNumber(x) {
  if (Object.is(x, -0)) return Buffer.from(rnd.pick(['-0', '-0.0', '-0e0', '-0.000E+12']));
  let text = rnd.pick([String(x), x.toExponential(), x.toPrecision(17)]);
  const m = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-])(\d+))?$/.exec(text);
  if (!m) throw new Error(`unexpected spelling ${text}`);
  const [, sign, intPart, frac = '', expSign = '', expDigits = ''] = m;
  let fraction = frac;
  if (rnd.chance(0.3)) fraction += '0'.repeat(1 + rnd.below(3));
  text = sign + intPart + (fraction ? `.${fraction}` : '');
  if (expDigits) {
    const e = rnd.chance(0.5) ? 'e' : 'E';
    const s = expSign === '-' ? '-' : rnd.pick(['', '+']);
    text += e + s + '0'.repeat(rnd.below(3)) + expDigits;
  }
  return Buffer.from(text);
}

const space = () => Buffer.from(Array.from({ length: rnd.chance(0.7) ? 0 : rnd.below(3) }, () => rnd.pick([' ', '\t', '\n', '\r'])).join(''));

function writeValue(depth) {
  const kind = depth >= 5 ? rnd.below(5) : rnd.below(8);
  switch (kind) {
    case 0: return Buffer.from(rnd.pick(['null', 'true', 'false']));
    case 1:
    case 2: return writeNumber(randomDouble());
    case 3:
    case 4: return writeString({ loneSurrogates: true });
    case 5:
    case 6: {
      const parts = [Buffer.from('{'), space()];
      const n = rnd.below(7);
      for (let i = 0; i < n; i++) {
        if (i) parts.push(Buffer.from(','), space());
        parts.push(writeKey(), space(), Buffer.from(':'), space(), writeValue(depth + 1), space());
      }
      parts.push(Buffer.from('}'));
      return Buffer.concat(parts);
    }
    default: {
      const parts = [Buffer.from('['), space()];
      const n = rnd.below(7);
      for (let i = 0; i < n; i++) {
        if (i) parts.push(Buffer.from(','), space());
        parts.push(writeValue(depth + 1), space());
      }
      parts.push(Buffer.from(']'));
      return Buffer.concat(parts);
    }
  }
}

// ---- expected side --------------------------------------------------------------------

const loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
function repairSurrogates(value) {
  if (typeof value === 'string') return value.replace(loneSurrogate, '\ufffd');
  if (Array.isArray(value)) return value.map(repairSurrogates);
  if (value !== null && typeof value === 'object') {
    const out = {};
    // defineProperty, so that a "__proto__" key stays a member as JSON.parse made it.
    for (const key of Object.keys(value)) {
      Object.defineProperty(out, repairSurrogates(key), {
        value: repairSurrogates(value[key]),
        enumerable: true,
        writable: true,
      });
    }
    return out;
  }
  return value;
}

// The package's canonical text, or null when the text is not JSON or holds a number
// outside the double range.
function expected(bytes) {
  let value;
  try {
    value = JSON.parse(bytes.toString('utf8'));
  } catch {
    return null;
  }
  try {
    return Buffer.from(canonicalize(repairSurrogates(value)));
  } catch {
    return null;
  }
}

// ---- run ----------------------------------------------------------------------------------

const documents = [];
for (let i = 0; i < 20000; i++) documents.push(Buffer.concat([space(), writeValue(0), space()]));

// Broken variants: one byte deleted, duplicated or replaced by a JSON delimiter.
const broken = [];
for (let i = 0; i < 10000; i++) {
  const doc = documents[i];
  if (doc.length < 2) continue;
  const at = rnd.below(doc.length);
  const op = rnd.below(3);
  const b = Buffer.from(doc);
  if (op === 0) broken.push(Buffer.concat([b.subarray(0, at), b.subarray(at + 1)]));
  else if (op === 1) broken.push(Buffer.concat([b.subarray(0, at + 1), b.subarray(at)]));
  else {
    b[at] = rnd.pick([0x7b, 0x7d, 0x5b, 0x5d, 0x2c, 0x3a, 0x22, 0x5c, 0x30, 0x2d, 0x65]).valueOf();
    broken.push(b);
  }
}

const results = canonicalizeAll(tool, [...documents, ...broken]);
const failures = [];
const show = (buf) => JSON.stringify(buf.toString('utf8')).slice(0, 160);
documents.forEach((doc, i) => {
  const want = expected(doc);
  const got = results[i];
  if (want === null) failures.push(`generated text rejected by Node: ${show(doc)}`);
  else if (!got.ok) failures.push(`${show(doc)}: error ${got.bytes.toString()}`);
  else if (!got.bytes.equals(want)) failures.push(`${show(doc)}:\n  got  ${show(got.bytes)}\n  want ${show(want)}`);
});
broken.forEach((doc, j) => {
  const got = results[documents.length + j];
  const want = expected(doc);
  // A broken byte inside a multi-byte character leaves a truncated sequence, where Node's
  // decoder and ours count replacement characters differently: compare the verdict only.
  const validUtf8 = Buffer.from(doc.toString('utf8')).equals(doc);
  if ((want !== null) !== got.ok) {
    failures.push(`${show(doc)}: Node ${want === null ? 'rejects' : 'accepts'}, ours ${got.ok ? 'accepts' : `rejects (${got.bytes.toString()})`}`);
  } else if (want !== null && validUtf8 && !got.bytes.equals(want)) {
    failures.push(`${show(doc)}:\n  got  ${show(got.bytes)}\n  want ${show(want)}`);
  }
});
report('Canonicalize vs canonicalize package', documents.length + broken.length, failures);
