// Puts the chunks of one streamed answer back in order. Chunks carry a sequence number
// from 0; one that arrives before its predecessors waits until they are in.
export class ChunkReassembler {
  private next = 0;
  private readonly early = new Map<number, string>();

  // The texts that can be applied now, in order: this chunk and any buffered ones that
  // follow it, or nothing when the chunk arrived early (or is a duplicate).
  accept(seq: number, text: string): string[] {
    if (seq < this.next) return [];
    if (seq > this.next) {
      this.early.set(seq, text);
      return [];
    }
    const ready = [text];
    this.next++;
    return ready.concat(this.drain());
  }

  // Buffered texts that are next in order, removed from the buffer.
  drain(): string[] {
    const ready: string[] = [];
    for (let text = this.early.get(this.next); text !== undefined; text = this.early.get(this.next)) {
      this.early.delete(this.next);
      ready.push(text);
      this.next++;
    }
    return ready;
  }

  get expected(): number {
    return this.next;
  }
}
