import { focusActiveTerminal } from '../features/terminal';
import { terminalStore } from '../ui/stores';

const textLikeInputs = new Set([
  'text',
  'password',
  'number',
  'search',
  'email',
  'url',
  'tel',
  'date',
  'datetime-local',
  'month',
  'time',
  'week',
]);

// The terminal widget types through a hidden text area of its own; that one is not a field.
export function isTerminalInput(element: Element | null): boolean {
  return !!element?.classList.contains('xterm-helper-textarea');
}

// A text area, an editable element or a text-like input field (the terminal's own input
// counts as one here; callers that treat it differently check isTerminalInput first).
export function isEditable(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return textLikeInputs.has(element.type.toLowerCase());
  return element instanceof HTMLElement && element.isContentEditable;
}

export function isEditableField(element: Element | null): boolean {
  return isEditable(element) && !isTerminalInput(element);
}

function dialogOpen(): boolean {
  return !!document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]');
}

// Moves the keyboard to the active terminal unless a dialog or menu is open or the user is
// typing into a field.
export function focusTerminalUnlessBusy(): void {
  if (dialogOpen() || isEditableField(document.activeElement)) return;
  focusActiveTerminal();
}

// The active terminal takes the focus whenever the active tab changes and after every click.
export function installFocusManagement(): () => void {
  const onClick = (): void => {
    // After the click's own focus change has happened.
    window.setTimeout(focusTerminalUnlessBusy, 0);
  };
  window.addEventListener('click', onClick);
  let last = terminalStore.getState().activeTabId;
  const off = terminalStore.subscribe((state) => {
    if (state.activeTabId === last) return;
    last = state.activeTabId;
    // The widget of a new tab registers as it mounts.
    window.setTimeout(focusTerminalUnlessBusy, 0);
  });
  return () => {
    window.removeEventListener('click', onClick);
    off();
  };
}
