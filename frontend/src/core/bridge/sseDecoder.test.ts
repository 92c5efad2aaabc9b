import { describe, expect, it } from 'vitest';

import { SseDecoder } from './sseDecoder';

function decodeInPieces(body: string, size: number): string[] {
  const decoder = new SseDecoder();
  const events: string[] = [];
  for (let at = 0; at < body.length; at += size) events.push(...decoder.push(body.slice(at, at + size)));
  return events;
}

describe('SseDecoder', () => {
  const cases: { name: string; body: string; events: string[] }[] = [
    { name: 'one event per blank line', body: 'data: {"a":1}\n\ndata: {"b":2}\n\n', events: ['{"a":1}', '{"b":2}'] },
    { name: 'CRLF line ends', body: 'data: one\r\n\r\ndata: two\r\n\r\n', events: ['one', 'two'] },
    { name: 'CR line ends', body: 'data: one\r\rdata: two\r\r', events: ['one', 'two'] },
    { name: 'comments and other fields skipped', body: ': keep-alive\n\nevent: x\nid: 7\ndata: v\n\n', events: ['v'] },
    { name: 'data lines joined', body: 'data: a\ndata:b\ndata:  c\n\n', events: ['a\nb\n c'] },
    { name: 'event without its blank line is not delivered', body: 'data: whole\n\ndata: cut', events: ['whole'] },
  ];

  it.each(cases)('$name, whatever the piece size', ({ body, events }) => {
    for (const size of [1, 2, 3, 7, body.length]) expect(decodeInPieces(body, size)).toEqual(events);
  });

  it('holds a CR at the end of a piece until it knows whether LF follows', () => {
    const decoder = new SseDecoder();
    expect(decoder.push('data: x\r')).toEqual([]);
    expect(decoder.push('\n')).toEqual([]);
    expect(decoder.push('\r\n')).toEqual(['x']);
  });
});
