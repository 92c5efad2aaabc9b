import { describe, expect, it } from 'vitest';
import type { CatalogModelView } from '../bridge/types';
import {
  clamp,
  contextTag,
  emptyPolicy,
  isLocalAddress,
  modelTags,
  policyNotes,
  providerLocked,
  retrievalFailure,
  retrievalKind,
  retrievalSummary,
  shortcutText,
  suggestModels,
  testConnectionProblem,
} from './settingsRules';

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

describe('policy notes and retrieval texts', () => {
  it.each([
    [{}, []],
    [
      { managed: true, verified: true, source: 'bundle', org: 'Acme', version: '3', claimsModelSelection: true },
      [
        'Verified organization policy (bundle) for Acme, version 3 is active.',
        'Model selection is managed by policy; local settings cannot override it.',
      ],
    ],
    [
      { managed: true, verified: true },
      [
        'Verified organization policy is active.',
        'This policy currently claims no provider or model selection fields.',
      ],
    ],
    [
      { managed: true, error: 'bad signature' },
      [
        'Managed policy error: bad signature',
        'No verified managed policy is available. Provider and model settings remain locked; restoring a trusted bundle is required before requests can proceed.',
      ],
    ],
  ])('%j', (fields, want) => {
    const p = { ...emptyPolicy, ...fields };
    expect(policyNotes(p)).toEqual(want);
    expect(providerLocked(p)).toBe(p.managed && !p.verified);
  });

  it.each([
    [{ enabled: false, claimed: false, resources: null }, 'No retrieval resources are configured for this build.'],
    [
      { enabled: true, claimed: false, resources: [{ name: 'kb', description: '', kind: 'rag' }] },
      '1 retrieval resource available.',
    ],
    [{ enabled: true, claimed: false, resources: [] }, 'No retrieval resources are configured for this build.'],
    [{ enabled: true, claimed: true, resources: [] }, 'Retrieval resources are managed by organization policy.'],
  ])('summary %#', (view, want) => {
    expect(retrievalSummary(view)).toBe(want);
  });

  // "Not available in this build" only when the backend binds no such operation, never
  // for an empty list (above).
  it.each([
    [
      'unknown method: services.LLMService.GetRetrievalResources',
      'Retrieval resources are not available in this build.',
    ],
    ['the policy bundle could not be read', 'the policy bundle could not be read'],
    ['', 'Could not load retrieval resources'],
  ])('failure %j', (message, want) => {
    expect(retrievalFailure(message)).toBe(want);
  });

  it.each([
    ['rag', 'Org knowledge base (RAG)'],
    ['websearch', 'Web search (external)'],
    ['ftp', 'Unrecognised kind: ftp'],
    ['', 'Kind not specified'],
  ])('kind %j', (kind, want) => {
    expect(retrievalKind(kind)).toBe(want);
  });
});
