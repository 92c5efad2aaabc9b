import { describe, expect, it } from 'vitest';
import { badPatternHint, refusalHint, unreadableConfigHint } from './refusals';

describe('refusalHint', () => {
  it.each([
    ['custom redaction patterns are not applied: custom filter "pw": invalid regex: missing ): (', badPatternHint],
    [
      'custom redaction patterns are not applied: /home/u/.velmarine/config.yaml: not a regular file',
      unreadableConfigHint,
    ],
    ['the LLM policy could not be read: /home/u/.velmarine/config.yaml: not a regular file', unreadableConfigHint],
    ['provider "openai" is not permitted by the active LLM policy', null],
    ['Rate limit reached', null],
    ['', null],
  ])('%j', (error, want) => {
    expect(refusalHint(error)).toBe(want);
  });
});
