import { describe, expect, it } from 'vitest';

import { SseDecoder } from './sseDecoder';

function decodeInPieces(body: string, size: number): string[] {
  const decoder = new SseDecoder();
  const events: string[] = [];
  for (let at = 0; at < body.length; at += size) events.push(...decoder.push(body.slice(at, at + size)));
  events.push(...decoder.end());
  return events;
}

describe('SseDecoder', () => {
  const cases: { name: string; body: string; events: string[] }[] = [
    { name: 'one event per blank line', body: 'data: {"a":1}\n\ndata: {"b":2}\n\n', events: ['{"a":1}', '{"b":2}'] },
    { name: 'CRLF line ends', body: 'data: one\r\n\r\ndata: two\r\n\r\n', events: ['one', 'two'] },
    { name: 'CR line ends', body: 'data: one\r\rdata: two\r\r', events: ['one', 'two'] },
    { name: 'comments and other fields skipped', body: ': keep-alive\n\nevent: x\nid: 7\ndata: v\n\n', events: ['v'] },
    { name: 'data lines joined', body: 'data: a\ndata:b\ndata:  c\n\n', events: ['a\nb\n c'] },
    { name: 'last event without its line end kept', body: 'data: whole\n\ndata: cut', events: ['whole', 'cut'] },
    { name: 'last event without its blank line kept', body: 'data: a\ndata: b\n', events: ['a\nb'] },
    { name: 'last event ended by a lone CR kept', body: 'data: a\r\rdata: b\r', events: ['a', 'b'] },
    { name: 'a closing comment is no event', body: 'data: a\n\n: keep-alive', events: ['a'] },
  ];

  it.each(cases)('$name, whatever the piece size', ({ body, events }) => {
    for (const size of [1, 2, 3, 7, body.length]) expect(decodeInPieces(body, size)).toEqual(events);
  });

  it('delivers an open event only when the body ends, and only once', () => {
    const decoder = new SseDecoder();
    expect(decoder.push('data: whole\n\ndata: cut')).toEqual(['whole']);
    expect(decoder.end()).toEqual(['cut']);
    expect(decoder.end()).toEqual([]);
  });

  it('holds a CR at the end of a piece until it knows whether LF follows', () => {
    const decoder = new SseDecoder();
    expect(decoder.push('data: x\r')).toEqual([]);
    expect(decoder.push('\n')).toEqual([]);
    expect(decoder.push('\r\n')).toEqual(['x']);
  });

  // Property: for any stream of events, cut into pieces at any places, the decoder gives
  // exactly the events the stream carries, the same as when fed in one piece. Streams are
  // drawn from a seeded generator, so a failure names a seed that reproduces it.
  it('gives the same events however a random stream is cut', () => {
    for (let seed = 1; seed <= 300; seed += 1) {
      const random = seededRandom(seed);
      const { body, events, open } = randomStream(random);
      const decoder = new SseDecoder();
      const decoded: string[] = [];
      for (let at = 0; at < body.length;) {
        const size = 1 + Math.floor(random() * 12);
        decoded.push(...decoder.push(body.slice(at, at + size)));
        at += size;
      }
      // Until the body ends, an event the server left open is not delivered.
      expect(decoded, `seed ${seed}, before the end`).toEqual(open ? events.slice(0, -1) : events);
      decoded.push(...decoder.end());
      expect(decoded, `seed ${seed}`).toEqual(events);
      const whole = new SseDecoder();
      expect([...whole.push(body), ...whole.end()], `seed ${seed}, one piece`).toEqual(events);
    }
  });
});

// mulberry32: a small, well-mixed generator of numbers in [0, 1).
function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A stream of up to eight events, each of data lines (with text that includes colons,
// leading spaces and characters outside ASCII), mixed with comments and other fields, and
// lines ended by LF, CRLF or CR at random, with the events it carries. Sometimes the last
// event lacks its blank line, or its last line end too (`open`), as when a server ends the
// body early.
function randomStream(random: () => number): { body: string; events: string[]; open: boolean } {
  const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)]!;
  const endings = ['\n', '\r\n', '\r'] as const;
  // A CR followed by an ending that starts with LF would read as one CRLF ending.
  let last = '';
  const ending = (): string => {
    const next = pick(endings);
    last = last === '\r' && next.startsWith('\n') ? '\r' : next;
    return last;
  };
  const words = ['{"a":1}', 'x', ' lead', 'é✓', 'a:b', 'data: inner', '', '𝄞'];
  let body = '';
  const events: string[] = [];
  const count = Math.floor(random() * 9);
  const open = count > 0 && random() < 0.4;
  let lastLineEnd = 0;
  for (let i = 0; i < count; i += 1) {
    const lines: string[] = [];
    const dataLines = 1 + Math.floor(random() * 3);
    for (let j = 0; j < dataLines; j += 1) {
      if (random() < 0.3) body += pick([': keep-alive', 'event: pty', 'id: 7', 'retry: 3000']) + ending();
      const value = pick(words) + pick(words);
      // The decoder drops one space after "data:", whichever way the line was written.
      const spaced = random() < 0.5;
      lines.push(spaced || !value.startsWith(' ') ? value : value.slice(1));
      body += (spaced ? 'data: ' : 'data:') + value;
      lastLineEnd = body.length;
      body += ending();
    }
    body += ending();
    events.push(lines.join('\n'));
  }
  if (open) body = body.slice(0, random() < 0.5 ? lastLineEnd : body.length - last.length);
  return { body, events, open };
}
