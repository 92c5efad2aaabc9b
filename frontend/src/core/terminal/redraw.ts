const esc = '\x1b';

// Repaints a whole screen with `text`: auto-wrap off, cursor home, each line erased to its
// end before the next, and everything below the text erased.
export function redrawSequence(text: string): string {
  const body = text.trimEnd().replace(/\r?\n/g, `${esc}[K\r\n`);
  return `${esc}[?7l${esc}[H${body}${esc}[K${esc}[J`;
}
