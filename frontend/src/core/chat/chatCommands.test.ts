import { describe, expect, it } from 'vitest';
import { failureText, helpText, parseChatCommand } from './chatCommands';

describe('parseChatCommand', () => {
  it.each([
    ['/clear', { kind: 'clear' }],
    ['/help', { kind: 'help' }],
    ['/refresh', { kind: 'refresh' }],
    ['/exit', { kind: 'exit' }],
    ['/theme dark', { kind: 'theme', theme: 'dark' }],
    ['/theme blue', { kind: 'theme', theme: 'blue' }],
    ['/filter add aws AKIA[0-9A-Z]{16}', { kind: 'filter', line: '/filter add aws AKIA[0-9A-Z]{16}' }],
    ['/filterlist', { kind: 'filter', line: '/filterlist' }],
    ['/model ollama:llama3  ', { kind: 'model', model: 'ollama:llama3' }],
    ['/context 50', { kind: 'context', lines: 50 }],
    ['/context many', { kind: 'context', lines: null }],
    ['/context 12abc', { kind: 'context', lines: null }],
    ['/export', { kind: 'export', format: 'json' }],
    ['/export txt', { kind: 'export', format: 'txt' }],
    ['/export csv', { kind: 'export', format: null }],
    ['/rename build box', { kind: 'rename', label: 'build box' }],
  ])('%s', (line, want) => {
    expect(parseChatCommand(line)).toEqual(want);
  });

  it.each(['/theme', '/model', '/context', '/rename', '/unknown thing', 'why did make fail?', '/clearer'])(
    '%s goes to the model',
    (line) => {
      expect(parseChatCommand(line)).toBeNull();
    },
  );

  it('help is ten lines, each naming a command', () => {
    const lines = helpText.split('\n');
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe('/clear - Clear chat history for current tab');
    expect(lines[9]).toBe('/help - Show this help message');
  });

  it('a failure without text reads "Unknown error"', () => {
    expect(failureText(new Error(''))).toBe('Unknown error');
    expect(failureText(new Error('no such model'))).toBe('no such model');
  });
});
