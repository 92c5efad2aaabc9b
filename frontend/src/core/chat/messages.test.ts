import { describe, expect, it } from 'vitest';
import { appendChunk, codeAsCommand, finalize, interrupt, message } from './messages';

describe('streamed message', () => {
  it('keeps one cursor at the end while streaming and none once finalised', () => {
    let m = { ...message('assistant', ''), isStreaming: true };
    m = appendChunk(appendChunk(m, 'Hello, '), 'world');
    expect(m.content).toBe('Hello, world▋');
    const done = finalize(m);
    expect(done).toMatchObject({ content: 'Hello, world', isStreaming: false, tokenCount: 3 });
  });

  it('an interrupted answer keeps its text, then a blank line and the note', () => {
    const m = interrupt(appendChunk({ ...message('assistant', ''), isStreaming: true }, 'partial'));
    expect(m).toMatchObject({ content: 'partial\n\n(stream interrupted)', isError: true, isStreaming: false });
  });
});

describe('codeAsCommand', () => {
  it.each([
    ['ls -l\n', 'ls -l'],
    ['echo a\necho b\n', 'echo a\necho b'],
    ['pwd', 'pwd'],
  ])('%j', (code, want) => {
    expect(codeAsCommand(code)).toBe(want);
  });
});
