import type { AppConfig } from '../bridge/types';

export type HotkeyKey =
  | 'HotkeyCopyLast'
  | 'HotkeyFocusWindow'
  | 'HotkeyNewTerminal'
  | 'HotkeyAddClipboardCommand'
  | 'HotkeyAddCommand'
  | 'HotkeyQuickSelect'
  | 'HotkeyCopyMode';

export interface HotkeyField {
  key: HotkeyKey;
  label: string;
  hint?: string;
}

// The fields of the Hotkeys tab, in the order shown.
export const hotkeyFields: readonly HotkeyField[] = [
  { key: 'HotkeyCopyLast', label: 'Copy Last Command' },
  { key: 'HotkeyFocusWindow', label: 'Focus Velmarine Window' },
  {
    key: 'HotkeyNewTerminal',
    label: 'New Terminal',
    hint: 'Opens the "+ Connect" terminal dialog without needing to click it.',
  },
  { key: 'HotkeyAddClipboardCommand', label: 'Add Clipboard as Command' },
  { key: 'HotkeyAddCommand', label: 'Add Command' },
  { key: 'HotkeyQuickSelect', label: 'Quick Select', hint: 'Hold this chord, then press F1–F12' },
  {
    key: 'HotkeyCopyMode',
    label: 'Copy Mode',
    hint: 'Opens a frozen, selectable copy of the terminal — for full-screen TUI apps (vim, htop, opencode) that disable normal text selection. Not Ctrl+C, which stays SIGINT.',
  },
];

// The quick-select chord when none is configured, as the backend defaults it: Ctrl+Alt
// on Windows, Ctrl+Shift everywhere else, since Linux desktops take Ctrl+Alt+F1..F12 for
// switching virtual consoles. The page runs on the backend's machine (in the window, or
// a browser on loopback), so the browser's platform is the backend's.
export function defaultQuickSelectChord(userAgent: string): string {
  return /Windows/.test(userAgent) ? 'Ctrl+Alt' : 'Ctrl+Shift';
}

// Every shortcut's default on this platform; empty for the two with no default.
export function hotkeyDefaults(userAgent: string): Record<HotkeyKey, string> {
  return {
    HotkeyCopyLast: '',
    HotkeyFocusWindow: '',
    HotkeyNewTerminal: 'Ctrl+Shift+N',
    HotkeyAddClipboardCommand: 'Ctrl+Shift+A',
    HotkeyAddCommand: 'Ctrl+Shift+P',
    HotkeyQuickSelect: defaultQuickSelectChord(userAgent),
    HotkeyCopyMode: 'Ctrl+Shift+C',
  };
}

export type HotkeyEdits = Partial<Record<HotkeyKey, string>>;

// What a field shows: the user's edit, else the configured chord, else the default.
export function shownHotkey(
  key: HotkeyKey,
  edits: HotkeyEdits,
  config: AppConfig | null,
  defaults: Record<HotkeyKey, string>,
): string {
  return edits[key] ?? (config?.[key] || defaults[key]);
}

// What a save writes: only the chords the user edited that differ from the stored ones,
// so a chord the tab merely showed (a default, say) stays as the file has it.
export function hotkeyChanges(edits: HotkeyEdits, config: AppConfig): Partial<AppConfig> {
  const changes: Partial<AppConfig> = {};
  for (const { key } of hotkeyFields) {
    const edit = edits[key];
    if (edit !== undefined && edit !== (config[key] ?? '')) changes[key] = edit;
  }
  return changes;
}
