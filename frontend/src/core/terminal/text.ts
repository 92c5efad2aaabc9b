// The parts of a terminal widget's buffer that reading its text needs.
export interface BufferLineLike {
  translateToString(trimRight?: boolean): string;
}

export interface BufferLike {
  readonly length: number;
  getLine(index: number): BufferLineLike | undefined;
}

// The last `lines` lines of the whole buffer (scroll-back and screen), or all of them,
// each without trailing blanks, joined with line feeds, without trailing white space.
export function readBufferText(buffer: BufferLike, lines?: number): string {
  const start = lines === undefined ? 0 : Math.max(0, buffer.length - Math.max(0, lines));
  const out: string[] = [];
  for (let i = start; i < buffer.length; i++) {
    out.push(buffer.getLine(i)?.translateToString(true) ?? '');
  }
  return out.join('\n').trimEnd();
}
