// Application shortcuts: "Ctrl+Shift+N"-style texts, matched with exact modifiers.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
}

export interface Shortcut extends Modifiers {
  key: string;
}

const modifierNames: Record<string, keyof Modifiers> = { ctrl: 'ctrl', shift: 'shift', alt: 'alt', meta: 'meta' };

// Splits at "+": the last part is the key, the others name modifiers. Null when the text
// has no key or names something other than Ctrl, Shift, Alt or Meta before it.
export function parseShortcut(text: string): Shortcut | null {
  const parts = text.split('+').map((p) => p.trim());
  const key = parts.pop();
  if (!key) return null;
  const shortcut: Shortcut = { key: key.toLowerCase(), ctrl: false, shift: false, alt: false, meta: false };
  for (const part of parts) {
    const name = modifierNames[part.toLowerCase()];
    if (!name) return null;
    shortcut[name] = true;
  }
  return shortcut;
}

export function modifiersOf(event: KeyLike): Modifiers {
  return { ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey, meta: event.metaKey };
}

function sameModifiers(a: Modifiers, b: Modifiers): boolean {
  return a.ctrl === b.ctrl && a.shift === b.shift && a.alt === b.alt && a.meta === b.meta;
}

export function matchesShortcut(shortcut: Shortcut, event: KeyLike): boolean {
  return sameModifiers(shortcut, modifiersOf(event)) && event.key.toLowerCase() === shortcut.key;
}

// The configured text when it is non-empty, else the default.
export function shortcutText(configured: string | undefined | null, fallback: string): string {
  return configured && configured.trim() ? configured : fallback;
}

// A quick-select chord: modifier names only, with Ctrl and at least one of Alt, Meta or
// Shift. Null for anything else.
export function parseChord(text: string): Modifiers | null {
  const chord: Modifiers = { ctrl: false, shift: false, alt: false, meta: false };
  for (const part of text.split('+')) {
    const name = modifierNames[part.trim().toLowerCase()];
    if (!name) return null;
    chord[name] = true;
  }
  return chord.ctrl && (chord.alt || chord.meta || chord.shift) ? chord : null;
}

export function chordHeld(chord: Modifiers, event: KeyLike): boolean {
  return sameModifiers(chord, modifiersOf(event));
}

// The F-key number of a key name, 1..12, or 0.
export function functionKeyNumber(key: string): number {
  const m = /^F(\d{1,2})$/.exec(key);
  const n = m ? Number(m[1]) : 0;
  return n >= 1 && n <= 12 ? n : 0;
}

export type QuickItem = { kind: 'command'; id: string } | { kind: 'tab'; id: string };

// Pinned commands in list order, then tabs in list order, at most twelve, as F1..F12.
export function quickSelectAssignment(pinnedCommandIds: string[], tabIds: string[]): QuickItem[] {
  const items: QuickItem[] = [
    ...pinnedCommandIds.map((id) => ({ kind: 'command' as const, id })),
    ...tabIds.map((id) => ({ kind: 'tab' as const, id })),
  ];
  return items.slice(0, 12);
}

export function quickSelectLabels(items: QuickItem[]): {
  commandFkeys: Record<string, string>;
  terminalFkeys: Record<string, string>;
} {
  const commandFkeys: Record<string, string> = {};
  const terminalFkeys: Record<string, string> = {};
  items.forEach((item, i) => {
    (item.kind === 'command' ? commandFkeys : terminalFkeys)[item.id] = `F${i + 1}`;
  });
  return { commandFkeys, terminalFkeys };
}
