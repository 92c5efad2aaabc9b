// F8 moves the keyboard to the warning notices (the key toasts commonly use), and on from
// one notice to the next. It is taken only while a notice shows and no dialog or menu is
// open; otherwise it reaches the terminal as usual.
export const noticeKey = 'F8';

const dismissButtons = '[data-testid="warning-notice"] [data-action="dismiss"]';

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== noticeKey || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
  if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return;
  const buttons = [...document.querySelectorAll<HTMLElement>(dismissButtons)];
  if (!buttons.length) return;
  event.preventDefault();
  event.stopPropagation();
  const at = buttons.findIndex((b) => b.closest('[data-testid="warning-notice"]')?.contains(document.activeElement));
  buttons[(at + 1) % buttons.length]!.focus();
}

// Seen before the terminal's own key handling, like the application shortcuts.
export function installWarningKeys(): () => void {
  window.addEventListener('keydown', onKeyDown, true);
  return () => window.removeEventListener('keydown', onKeyDown, true);
}
