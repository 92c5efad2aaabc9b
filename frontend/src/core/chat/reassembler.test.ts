import { describe, expect, it } from 'vitest';
import { ChunkReassembler } from './reassembler';

describe('ChunkReassembler', () => {
  it.each([
    { name: 'in order', arrivals: [0, 1, 2] },
    { name: 'second before first', arrivals: [1, 0, 2] },
    { name: 'reversed', arrivals: [3, 2, 1, 0] },
    { name: 'gap filled last', arrivals: [0, 2, 3, 1] },
  ])('applies chunks in sequence order: $name', ({ arrivals }) => {
    const r = new ChunkReassembler();
    const applied = arrivals.flatMap((seq) => r.accept(seq, `c${seq}`));
    expect(applied).toEqual([...arrivals].sort((a, b) => a - b).map((seq) => `c${seq}`));
  });

  it('holds a chunk back until its predecessor arrives, and ignores a repeat', () => {
    const r = new ChunkReassembler();
    expect(r.accept(1, 'b')).toEqual([]);
    expect(r.drain()).toEqual([]);
    expect(r.accept(0, 'a')).toEqual(['a', 'b']);
    expect(r.accept(0, 'a')).toEqual([]);
    expect(r.expected).toBe(2);
  });
});
