import { describe, expect, it } from 'vitest';
import type { AppConfig } from '../bridge/types';
import { hotkeyChanges, hotkeyDefaults, shownHotkey } from './hotkeys';
import type { HotkeyEdits } from './hotkeys';

const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0';

// config.yaml as a Linux user may have it: the quick-select chord written empty, the
// copy-last chord never set.
const stored = {
  HotkeyCopyLast: '',
  HotkeyFocusWindow: '',
  HotkeyNewTerminal: 'Ctrl+Shift+N',
  HotkeyAddClipboardCommand: 'Ctrl+Shift+A',
  HotkeyAddCommand: 'Ctrl+Shift+P',
  HotkeyQuickSelect: '',
  HotkeyCopyMode: 'Ctrl+Shift+C',
} as AppConfig;

describe('Hotkeys tab', () => {
  it.each([
    [linux, 'Ctrl+Shift'],
    [mac, 'Ctrl+Shift'],
    [windows, 'Ctrl+Alt'],
  ])('quick select defaults as the backend does (%s)', (agent, chord) => {
    const defaults = hotkeyDefaults(agent);
    expect(defaults.HotkeyQuickSelect).toBe(chord);
    expect(shownHotkey('HotkeyQuickSelect', {}, stored, defaults)).toBe(chord);
    expect(shownHotkey('HotkeyQuickSelect', {}, null, defaults)).toBe(chord);
  });

  it('saving one changed chord writes that chord alone', () => {
    expect(hotkeyChanges({ HotkeyNewTerminal: 'Ctrl+T' }, stored)).toEqual({ HotkeyNewTerminal: 'Ctrl+T' });
    // Nothing edited, or a chord captured as it already was: nothing to write.
    expect(hotkeyChanges({}, stored)).toEqual({});
    expect(hotkeyChanges({ HotkeyCopyMode: 'Ctrl+Shift+C' }, stored)).toEqual({});
  });

  it('Reset puts back the platform default, and an emptied chord is saved empty', () => {
    const defaults = hotkeyDefaults(linux);
    const config = { ...stored, HotkeyQuickSelect: 'Ctrl+Meta', HotkeyCopyLast: 'Ctrl+L' };
    const edits: HotkeyEdits = {
      HotkeyQuickSelect: defaults.HotkeyQuickSelect,
      HotkeyCopyLast: defaults.HotkeyCopyLast,
    };
    expect(shownHotkey('HotkeyQuickSelect', edits, config, defaults)).toBe('Ctrl+Shift');
    expect(hotkeyChanges(edits, config)).toEqual({ HotkeyQuickSelect: 'Ctrl+Shift', HotkeyCopyLast: '' });
  });
});
