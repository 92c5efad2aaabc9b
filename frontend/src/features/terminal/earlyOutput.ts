import { bridge } from '../../bridge';

// Output that arrives for a tab before its widget exists (the shell's first prompt comes
// while the page is still rendering the new tab) is held here and handed to the widget;
// so is the latest screen the capture manager sent for a pane.
const limit = 256 * 1024;
const held = new Map<string, string>();
const heldScreens = new Map<string, string>();
const live = new Set<string>();

bridge.on('pty:output', (event) => {
  if (live.has(event.tabId)) return;
  const text = (held.get(event.tabId) ?? '') + event.data;
  held.set(event.tabId, text.length > limit ? text.slice(text.length - limit) : text);
});
bridge.on('pty:closed', (event) => {
  held.delete(event.tabId);
  heldScreens.delete(event.tabId);
});

// Keeps a pane's screen for its widget; only the latest matters, as each is whole.
export function holdEarlyScreen(tabId: string, content: string): void {
  heldScreens.set(tabId, content);
}

// The screen held for the tab, if one came before its widget.
export function claimEarlyScreen(tabId: string): string | undefined {
  const content = heldScreens.get(tabId);
  heldScreens.delete(tabId);
  return content;
}

// Marks the tab's widget live and returns what arrived before it.
export function claimEarlyOutput(tabId: string): string {
  live.add(tabId);
  const text = held.get(tabId) ?? '';
  held.delete(tabId);
  return text;
}

export function releaseTab(tabId: string): void {
  live.delete(tabId);
  held.delete(tabId);
  heldScreens.delete(tabId);
}
