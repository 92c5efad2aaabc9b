import { describe, expect, it } from 'vitest';
import { workingText } from './stores/requestStatusStore';
import { parseChatVisible, parseThemeChoice, resolveTheme } from './theme';

describe('stored UI preferences', () => {
  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['blue', 'dark'],
  ])('theme %j is %s', (stored, want) => {
    expect(parseThemeChoice(stored)).toBe(want);
  });

  it('system follows the preference of the moment', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
  });

  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['False', true],
    ['', true],
  ])('chat visible %j is %s', (stored, want) => {
    expect(parseChatVisible(stored)).toBe(want);
  });
});

describe('working timer', () => {
  it.each([
    [0, 'Working… 0.0s'],
    [1234, 'Working… 1.2s'],
    [1_999, 'Working… 1.9s'],
    [65_050, 'Working… 65.0s'],
    [-5, 'Working… 0.0s'],
  ])('%d ms reads %s', (elapsed, want) => {
    expect(workingText(1_000_000, 1_000_000 + elapsed)).toBe(want);
  });
});
