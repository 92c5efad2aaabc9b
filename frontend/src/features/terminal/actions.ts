import { services } from '../../bridge';
import { terminalStore } from '../../core/stores/terminalStore';
import { randomUUID } from '../../core/uuid';
import type { TermRef } from '../../core/stores/terminalStore';

function widget(tabId: string): TermRef | undefined {
  return terminalStore.getState().getTermRef(tabId);
}

// A tab's widget comes a moment after the tab (the emulator loads after the first
// screen): a focus asked for before then is kept for it.
let pendingFocus: string | undefined;

// Gives the keyboard focus to the active tab's terminal, if there is one.
export function focusActiveTerminal(): void {
  const { activeTabId } = terminalStore.getState();
  if (activeTabId) focusTerminal(activeTabId);
}

export function focusTerminal(tabId: string): void {
  const target = widget(tabId);
  pendingFocus = target ? undefined : tabId;
  target?.focus();
}

// Whether the focus was asked for the tab before its widget existed; asks once.
export function takePendingFocus(tabId: string): boolean {
  if (pendingFocus !== tabId) return false;
  pendingFocus = undefined;
  return true;
}

// Types `text` into a tab's terminal, with Enter when `run` is set, then focuses it.
// Failures are ignored: the user sees the terminal and can retry.
export async function typeIntoTerminal(tabId: string, text: string, run: boolean): Promise<void> {
  if (!tabId) return;
  try {
    await services.PTYService.WriteInput(tabId, run ? `${text}\r` : text);
  } catch {
    // ignored, see above
  }
  focusTerminal(tabId);
}

// The text of a tab's terminal: the last `lines` lines of its whole buffer, or all of it.
// Empty when the tab has no widget.
export function readTerminalText(tabId: string, lines?: number): string {
  return widget(tabId)?.text(lines) ?? '';
}

// Opens a local shell as a new active tab named "Terminal N".
export async function openLocalTerminal(): Promise<string> {
  const id = await services.PTYService.OpenNewTerminal(randomUUID());
  const store = terminalStore.getState();
  store.addTab({ id, name: `Terminal ${store.takeNextTabNumber()}`, kind: 'local' });
  terminalStore.getState().setActiveTab(id);
  return id;
}
