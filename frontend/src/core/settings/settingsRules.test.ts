import { describe, expect, it } from 'vitest';
import type { CatalogModelView } from '../bridge/types';
import { clamp, contextTag, isLocalAddress, modelTags, shortcutText, suggestModels, testConnectionProblem } from './settingsRules';

describe('isLocalAddress', () => {
  it.each([
    ['http://localhost:11434', true],
    ['http://127.0.0.1:11434', true],
    ['127.3.2.1:11434', true],
    ['http://[::1]:11434', true],
    ['', true],
    ['http://192.168.1.20:11434', false],
    ['ollama.example.net', false],
    ['http://127.0.0.1.evil.example:11434', false],
    ['http://[::1', false],
  ])('%j is local: %s', (address, want) => {
    expect(isLocalAddress(address)).toBe(want);
  });
});

describe('shortcutText', () => {
  const press = (key: string, mods: string) => ({
    key,
    ctrlKey: mods.includes('c'),
    shiftKey: mods.includes('s'),
    altKey: mods.includes('a'),
    metaKey: mods.includes('m'),
  });
  it.each([
    [press('n', 'cs'), 'Ctrl+Shift+N'],
    [press('k', 'c'), 'Ctrl+K'],
    [press('x', 'msac'), 'Ctrl+Shift+Alt+Meta+X'],
    [press('Control', 'ca'), 'Ctrl+Alt'],
    [press('F5', ''), 'F5'],
  ])('%j', (p, want) => {
    expect(shortcutText(p)).toBe(want);
  });
});

const model = (id: string, extra: Partial<CatalogModelView> = {}): CatalogModelView => ({
  id,
  name: id,
  context: 0,
  reasoning: false,
  toolCall: false,
  ...extra,
});

describe('model suggestions', () => {
  it('match the typed text anywhere in the id, ignoring case', () => {
    const models = [model('gpt-4o'), model('GPT-4.1-mini'), model('o3')];
    expect(suggestModels(models, 'gpt-4').map((m) => m.id)).toEqual(['gpt-4o', 'GPT-4.1-mini']);
    expect(suggestModels(models, '').map((m) => m.id)).toEqual(['gpt-4o', 'GPT-4.1-mini', 'o3']);
    expect(suggestModels(null, 'x')).toEqual([]);
  });

  it.each([
    [128000, '125k context'],
    [200000, '195k context'],
    [1536, '2k context'],
    [100, '1k context'],
  ])('context %d reads %s', (tokens, want) => {
    expect(contextTag(tokens)).toBe(want);
  });

  it('tags show what applies', () => {
    expect(modelTags(model('m', { reasoning: true, toolCall: true, context: 8192 }))).toEqual([
      'Reasoning',
      'Tool-call',
      '8k context',
    ]);
    expect(modelTags(model('m'))).toEqual([]);
  });
});

describe('number bounds and connection test preconditions', () => {
  it.each([
    [5, 10, 80, 10],
    [81, 10, 80, 80],
    [Number.NaN, 100, 5000, 100],
    [0, 0, 600, 0],
  ])('clamp(%d, %d, %d) = %d', (v, lo, hi, want) => {
    expect(clamp(v, lo, hi)).toBe(want);
  });

  it.each([
    ['openai', '', 'Enter or select a model before testing the connection'],
    ['ollama', '', null],
    ['lmstudio', 'google\\gemma', 'Model ID contains a backslash — use a forward slash (e.g. google/gemma-3-27b-it)'],
    ['openai', 'gpt-4o', null],
  ])('%s with model %j', (provider, m, want) => {
    expect(testConnectionProblem(provider, m)).toBe(want);
  });
});
