import { describe, expect, it } from 'vitest';
import { parsePorts, parseTargets } from './scanInput';

describe('parsePorts', () => {
  it.each([
    ['22, 2222 22241-22243', [22, 2222, 22241, 22242, 22243]],
    ['22 - 24', [22, 23, 24]],
    ['50-40 70000 22', [22]],
    ['0 1 65535 65536', [1, 65535]],
    ['1-2-3 abc 8-x 2a', []],
    ['65534-65536', []],
    ['', []],
  ])('%j', (text, want) => {
    expect(parsePorts(text)).toEqual(want);
  });
});

describe('parseTargets', () => {
  it.each([
    ['10.0.0.1 - 10.0.0.5, 10.0.1.0/24', ['10.0.0.1-10.0.0.5', '10.0.1.0/24']],
    ['   ', []],
    ['127.0.0.1,,  ::1', ['127.0.0.1', '::1']],
  ])('%j', (text, want) => {
    expect(parseTargets(text)).toEqual(want);
  });
});
