import { describe, expect, it } from 'vitest';
import {
  chordHeld,
  functionKeyNumber,
  matchesShortcut,
  parseChord,
  parseShortcut,
  quickSelectAssignment,
  quickSelectLabels,
  shortcutText,
} from './shortcuts';

function press(key: string, mods: string[] = []) {
  return {
    key,
    ctrlKey: mods.includes('ctrl'),
    shiftKey: mods.includes('shift'),
    altKey: mods.includes('alt'),
    metaKey: mods.includes('meta'),
  };
}

describe('shortcut matching', () => {
  it.each([
    ['Ctrl+Shift+N', press('N', ['ctrl', 'shift']), true],
    ['Ctrl+Shift+N', press('n', ['ctrl', 'shift']), true],
    ['ctrl+shift+n', press('N', ['ctrl', 'shift']), true],
    ['Ctrl+K', press('k', ['ctrl']), true],
    ['Ctrl+K', press('K', ['ctrl', 'shift']), false],
    ['Ctrl+K', press('k', ['ctrl', 'alt']), false],
    ['Ctrl+K', press('k', ['ctrl', 'meta']), false],
    ['Ctrl+K', press('k'), false],
    ['Ctrl+Shift+C', press('C', ['ctrl', 'shift']), true],
    ['Ctrl+Shift+C', press('c', ['ctrl']), false],
    ['Meta+Alt+F5', press('F5', ['meta', 'alt']), true],
    ['Ctrl+Shift+P', press('O', ['ctrl', 'shift']), false],
  ])('%s against %o is %s', (text, event, want) => {
    const shortcut = parseShortcut(text);
    expect(shortcut).not.toBeNull();
    expect(matchesShortcut(shortcut!, event)).toBe(want);
  });

  it.each(['', 'Ctrl+', 'Hyper+K', 'Ctrl+Super+K'])('rejects %j', (text) => {
    expect(parseShortcut(text)).toBeNull();
  });

  it('takes a configured text only when it is not empty', () => {
    expect(shortcutText('Ctrl+K', 'Ctrl+Shift+N')).toBe('Ctrl+K');
    expect(shortcutText('', 'Ctrl+Shift+N')).toBe('Ctrl+Shift+N');
    expect(shortcutText('  ', 'Ctrl+Shift+N')).toBe('Ctrl+Shift+N');
    expect(shortcutText(undefined, 'Ctrl+Shift+N')).toBe('Ctrl+Shift+N');
  });
});

describe('quick-select chord', () => {
  it.each([
    ['Ctrl+Alt', { ctrl: true, shift: false, alt: true, meta: false }],
    ['ctrl+SHIFT', { ctrl: true, shift: true, alt: false, meta: false }],
    ['Ctrl+Meta', { ctrl: true, shift: false, alt: false, meta: true }],
    ['Ctrl+Alt+Shift', { ctrl: true, shift: true, alt: true, meta: false }],
    ['Ctrl', null],
    ['Alt+Shift', null],
    ['Ctrl+Alt+K', null],
    ['', null],
    ['Ctrl++Alt', null],
  ])('%j gives %o', (text, want) => {
    expect(parseChord(text)).toEqual(want);
  });

  it('is held only when the modifier states equal the chord exactly', () => {
    const chord = parseChord('Ctrl+Alt')!;
    expect(chordHeld(chord, press('F1', ['ctrl', 'alt']))).toBe(true);
    expect(chordHeld(chord, press('F1', ['ctrl', 'alt', 'shift']))).toBe(false);
    expect(chordHeld(chord, press('F1', ['ctrl']))).toBe(false);
  });

  it.each([
    ['F1', 1],
    ['F12', 12],
    ['F13', 0],
    ['F0', 0],
    ['f1', 0],
    ['a', 0],
  ])('F-key number of %s is %d', (key, n) => {
    expect(functionKeyNumber(key)).toBe(n);
  });
});

describe('quick-select assignment', () => {
  it('numbers ten pinned commands F1–F10 and the first two of five tabs F11 and F12', () => {
    const commands = Array.from({ length: 10 }, (_, i) => `c${i}`);
    const tabs = Array.from({ length: 5 }, (_, i) => `t${i}`);
    const labels = quickSelectLabels(quickSelectAssignment(commands, tabs));
    expect(labels.commandFkeys).toEqual(Object.fromEntries(commands.map((id, i) => [id, `F${i + 1}`])));
    expect(labels.terminalFkeys).toEqual({ t0: 'F11', t1: 'F12' });
  });

  it('numbers tabs from F1 when nothing is pinned', () => {
    expect(quickSelectAssignment([], ['a', 'b'])).toEqual([
      { kind: 'tab', id: 'a' },
      { kind: 'tab', id: 'b' },
    ]);
  });
});
