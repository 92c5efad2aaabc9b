import {
  chordHeld,
  functionKeyNumber,
  parseChord,
  quickSelectAssignment,
  quickSelectLabels,
} from '../../core/shortcuts';
import type { Modifiers, QuickItem } from '../../core/shortcuts';
import { defaultQuickSelectChord } from '../../core/settings/hotkeys';
import { commandStore } from '../../core/stores/commandStore';
import { quickSelectStore } from '../../core/stores/quickSelectStore';
import { terminalStore } from '../../core/stores/terminalStore';
import { typeIntoTerminal } from '../terminal';

// The platform's chord unless the configuration names another.
const platformChord = defaultQuickSelectChord(globalThis.navigator?.userAgent ?? '');

let chord: Modifiers = parseChord(platformChord)!;
let items: QuickItem[] = [];

// A configured chord wins when it is valid; anything else keeps the default.
export function configureQuickSelect(configured: string | null | undefined): void {
  chord = (configured && parseChord(configured)) || parseChord(platformChord)!;
}

function assign(): QuickItem[] {
  const pinned = commandStore
    .getState()
    .commands.filter((c) => c.pinned)
    .map((c) => c.id);
  const tabs = terminalStore.getState().tabs.map((t) => t.id);
  return quickSelectAssignment(pinned, tabs);
}

// Returns true when the press was consumed. `editing`: the focus is in a field other than
// the terminal's own input, where quick select stays out of the way.
export function handleQuickSelectKeyDown(event: KeyboardEvent, editing: boolean): boolean {
  if (editing || !chordHeld(chord, event)) return false;
  const n = functionKeyNumber(event.key);
  if (n === 0) {
    items = assign();
    const labels = quickSelectLabels(items);
    quickSelectStore.getState().setBadges(labels.commandFkeys, labels.terminalFkeys);
    return false;
  }
  const item = items.length ? items[n - 1] : assign()[n - 1];
  if (item?.kind === 'command') {
    const text = commandStore.getState().consumeCommandText(item.id);
    const tab = terminalStore.getState().activeTabId;
    if (text !== undefined && tab) void typeIntoTerminal(tab, text, false);
  } else if (item?.kind === 'tab') {
    terminalStore.getState().setActiveTab(item.id);
  }
  return true;
}

export function handleQuickSelectKeyUp(event: KeyboardEvent): void {
  if (!quickSelectStore.getState().visible) return;
  if (!chordHeld(chord, event)) {
    quickSelectStore.getState().clear();
    items = [];
  }
}
