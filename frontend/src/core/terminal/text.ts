// The parts of a terminal widget's buffer that reading its text needs (xterm's IBuffer,
// IBufferLine and IBufferCell have this shape).
export interface BufferCellLike {
  getChars(): string;
  getWidth(): number;
}

export interface BufferLineLike {
  // The row continues the one above it: the terminal wrapped a line longer than the width.
  readonly isWrapped: boolean;
  getCell(x: number): BufferCellLike | undefined;
  translateToString(trimRight?: boolean, startColumn?: number, endColumn?: number): string;
}

export interface BufferLike {
  readonly length: number;
  getLine(index: number): BufferLineLike | undefined;
}

// The last `lines` lines of the whole buffer (scroll-back and screen), or all of them,
// each without trailing blanks, joined with line feeds, without trailing white space.
//
// A line is a logical line: rows the terminal soft-wrapped are joined back into the line
// the program printed, so a long token (an API key wider than the terminal) reaches the
// redaction in one piece instead of cut at every row end. `lines` counts logical lines,
// and the first one is always whole, never its last rows only.
export function readBufferText(buffer: BufferLike, cols: number, lines?: number): string {
  const wanted = lines === undefined ? Infinity : Math.max(0, lines);
  const out: string[] = [];
  let end = buffer.length;
  while (end > 0 && out.length < wanted) {
    let start = end - 1;
    while (start > 0 && buffer.getLine(start)?.isWrapped) start--;
    out.push(logicalLine(buffer, start, end, cols));
    end = start;
  }
  return out.reverse().join('\n').trimEnd();
}

// Rows start..end-1, where every row after the first continues the one before it.
function logicalLine(buffer: BufferLike, start: number, end: number, cols: number): string {
  let text = '';
  for (let i = start; i < end - 1; i++) {
    const row = buffer.getLine(i);
    if (row) text += continuedRowText(row, buffer.getLine(i + 1), cols);
  }
  text += buffer.getLine(end - 1)?.translateToString(true) ?? '';
  return text.replace(/ +$/, '');
}

// A row that the next row continues, in full: its blanks before the wrap are part of the
// line. The exception is the empty last cell left when a wide character did not fit there
// and went to the next row; it is not in the printed text (xterm's selection skips it too).
function continuedRowText(row: BufferLineLike, next: BufferLineLike | undefined, cols: number): string {
  const last = row.getCell(cols - 1);
  const wideCharPushedOn = last?.getChars() === '' && last.getWidth() === 1 && next?.getCell(0)?.getWidth() === 2;
  return row.translateToString(false, 0, wideCharPushedOn ? cols - 1 : cols);
}
