// Decodes a text/event-stream body fed in pieces of any size: the data of each event,
// its `data:` lines joined by line breaks, in order. Comments (`:` lines) and the other
// fields are skipped; lines may end in LF, CRLF or CR, and a piece may end anywhere,
// even between the CR and LF of one line end. When the body ends, `end` gives the event
// the server closed without its blank line (and without its last line end).
export class SseDecoder {
  private pending = '';
  private data: string[] = [];
  private skipLeadingLf = false;

  // Feeds the next piece of the body; returns the data of every event it completed.
  push(piece: string): string[] {
    const events: string[] = [];
    let text = this.pending + piece;
    this.pending = '';
    if (this.skipLeadingLf && text.startsWith('\n')) text = text.slice(1);
    this.skipLeadingLf = false;
    let at = 0;
    while (at < text.length) {
      const end = lineEnd(text, at);
      if (end < 0) break;
      this.line(text.slice(at, end), events);
      at = end + 1;
      if (text[end] === '\r') {
        if (at === text.length) this.skipLeadingLf = true;
        else if (text[at] === '\n') at += 1;
      }
    }
    this.pending = text.slice(at);
    return events;
  }

  // The body has ended: the data of the event still open, if any.
  end(): string[] {
    const events: string[] = [];
    if (this.pending !== '') this.line(this.pending, events);
    this.pending = '';
    this.skipLeadingLf = false;
    this.line('', events);
    return events;
  }

  private line(line: string, events: string[]): void {
    if (line === '') {
      if (this.data.length > 0) events.push(this.data.join('\n'));
      this.data = [];
      return;
    }
    if (line.startsWith('data:')) {
      const value = line.slice(5);
      this.data.push(value.startsWith(' ') ? value.slice(1) : value);
    }
  }
}

function lineEnd(text: string, from: number): number {
  const lf = text.indexOf('\n', from);
  const cr = text.indexOf('\r', from);
  if (cr < 0) return lf;
  if (lf < 0) return cr;
  return Math.min(lf, cr);
}
