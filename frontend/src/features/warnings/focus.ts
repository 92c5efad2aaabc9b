import { focusActiveTerminal } from '../terminal';
import { terminalStore } from '../../ui/stores';

// Hands the keyboard back to the active terminal once the element that held it (a notice's
// button, the list) has gone, as the frame does when a dialog closes. True when there is
// a terminal to take it.
export function returnFocusToTerminal(): boolean {
  if (!terminalStore.getState().activeTabId) return false;
  window.setTimeout(focusActiveTerminal, 0);
  return true;
}
