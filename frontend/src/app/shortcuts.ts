import { bridge } from '../bridge';
import { matchesShortcut, parseShortcut, shortcutText } from '../core/shortcuts';
import type { Shortcut } from '../core/shortcuts';
import type { AppConfig } from '../core/bridge/types';
import { handleQuickSelectKeyDown, handleQuickSelectKeyUp } from '../features/commands';
import { commandStore, terminalStore } from '../ui/stores';
import { isEditableField } from './focus';

export interface ShortcutDefinition {
  id: 'addClipboardCommand' | 'newTerminal' | 'addCommand' | 'copyMode';
  fallback: string;
  configKey: keyof AppConfig & `Hotkey${string}`;
  run: () => void;
}

// The application shortcuts: default, the configuration key that overrides it, and the action.
export const shortcutDefinitions = [
  {
    id: 'addClipboardCommand',
    fallback: 'Ctrl+Shift+A',
    configKey: 'HotkeyAddClipboardCommand',
    run: () => {
      bridge.clipboardGetText().then(
        (text) => {
          const command = text.trim();
          if (command) commandStore.getState().addCommand(terminalStore.getState().activeTabId, { command });
        },
        (error: unknown) => console.warn('clipboard: could not read the text', error),
      );
    },
  },
  {
    id: 'newTerminal',
    fallback: 'Ctrl+Shift+N',
    configKey: 'HotkeyNewTerminal',
    run: () => terminalStore.getState().setNewTerminalDialogOpen(true),
  },
  {
    id: 'addCommand',
    fallback: 'Ctrl+Shift+P',
    configKey: 'HotkeyAddCommand',
    run: () => commandStore.getState().setAddCommandDialogOpen(true),
  },
  {
    id: 'copyMode',
    fallback: 'Ctrl+Shift+C',
    configKey: 'HotkeyCopyMode',
    run: () => terminalStore.getState().setCopyModeOpen(true),
  },
] as const satisfies readonly ShortcutDefinition[];

let active: { shortcut: Shortcut; run: () => void }[] = bindShortcuts(null);

// Resolves each shortcut's text once: a non-empty configured value replaces the default.
function bindShortcuts(config: Partial<AppConfig> | null): { shortcut: Shortcut; run: () => void }[] {
  const bound: { shortcut: Shortcut; run: () => void }[] = [];
  for (const def of shortcutDefinitions) {
    const text = shortcutText(config?.[def.configKey], def.fallback);
    const shortcut = parseShortcut(text) ?? parseShortcut(def.fallback);
    if (!shortcut) continue;
    if (!parseShortcut(text)) console.warn(`shortcut: ignoring ${def.configKey} ${JSON.stringify(text)}`);
    bound.push({ shortcut, run: def.run });
  }
  return bound;
}

export function configureShortcuts(config: Partial<AppConfig> | null): void {
  active = bindShortcuts(config);
}

function onKeyDown(event: KeyboardEvent): void {
  const editing = isEditableField(document.activeElement);
  if (handleQuickSelectKeyDown(event, editing)) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  const hit = active.find((s) => matchesShortcut(s.shortcut, event));
  if (!hit || editing) return;
  event.preventDefault();
  event.stopPropagation();
  hit.run();
}

// Shortcuts see key presses before any other handler of the page.
export function installShortcuts(): () => void {
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', handleQuickSelectKeyUp, true);
  return () => {
    window.removeEventListener('keydown', onKeyDown, true);
    window.removeEventListener('keyup', handleQuickSelectKeyUp, true);
  };
}
