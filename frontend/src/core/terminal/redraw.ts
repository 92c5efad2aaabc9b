const esc = '\x1b';

// Repaints a whole screen with `text`: cursor home, each line written on a cleared row and
// erased to its end, and everything below the text erased.
//
// Auto-wrap stays on: captured text holds whole lines (a pane's wrapped rows joined), and a
// line wider than the widget wraps as the terminal would, marking the rows it continues so
// that reading the text joins them back. Clearing a row at its first column also drops the
// wrap mark the previous screen may have left on it.
export function redrawSequence(text: string): string {
  const rows = text
    .trimEnd()
    .split(/\r?\n/)
    .map((line) => `${esc}[K${line}${esc}[K`);
  return `${esc}[?7h${esc}[H${rows.join('\r\n')}${esc}[J`;
}
