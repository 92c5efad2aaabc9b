// Recomputes the entry hash of every chained row of the audit files given as arguments
// (in chain order) with nothing but Node's built-ins, and prints
// {"hashes":[hex...],"linked":bool,"problem":text}. Used by the audit tests as a check
// that does not share code with the logger.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';

// Canonical JSON: members sorted by UTF-16 code units (what sort() compares),
// JSON.stringify spelling for strings and ECMAScript numbers.
function canonical(value) {
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
}

const hashes = [];
let previous = null;
let linked = true;
let problem = '';
for (const file of process.argv.slice(2)) {
  const lines = readFileSync(file, 'utf8').split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  for (const line of lines) {
    const row = JSON.parse(line);
    if (!('prev_hash' in row)) continue;
    if (row.prev_hash !== previous && linked) {
      linked = false;
      problem = `row ${hashes.length} prev_hash ${row.prev_hash} != ${previous}`;
    }
    let payload;
    if (row.payload) {
      payload = Buffer.from(row.payload, 'base64');
    } else {
      const record = { ...row };
      for (const key of ['time', 'level', 'msg', 'payload', 'prev_hash']) delete record[key];
      for (const key of ['terminal_id', 'content']) if (record[key] === '') delete record[key];
      payload = Buffer.from(canonical(record), 'utf8');
    }
    const link = { type: row.event, payload: payload.toString('base64'), prev_hash: row.prev_hash };
    const digest = createHash('sha256').update(canonical(link), 'utf8').digest();
    hashes.push(digest.toString('hex'));
    previous = digest.toString('base64');
  }
}
process.stdout.write(JSON.stringify({ hashes, linked, problem }) + '\n');
