import type { CallMessage, IncomingMessage, ReplyMessage } from '../core/bridge/protocol';
import { isFailure, isReply } from '../core/bridge/protocol';
import type { Transport, TransportSink } from '../core/bridge/transport';

interface MessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmarine?: MessageHandler } };
    // The desktop window delivers replies and events by calling this with a batch.
    __velmarineReceive?: (batch: IncomingMessage[]) => void;
  }
}

export function windowChannel(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.velmarine;
}

// The desktop window: calls go through the web view's message handler, replies and
// events come back as batches in order. The window shell's own operations (ready,
// clipboard, quit) use negative call ids.
export class WindowTransport implements Transport {
  readonly kind = 'window' as const;
  private nextOwnId = -1;
  private readonly own = new Map<number, (reply: ReplyMessage) => void>();

  constructor(private readonly channel: MessageHandler) {}

  start(sink: TransportSink): void {
    window.__velmarineReceive = (batch) => {
      for (const message of batch) {
        if (isReply(message) && message.id < 0) {
          const settle = this.own.get(message.id);
          this.own.delete(message.id);
          settle?.(message);
        } else {
          sink.message(message);
        }
      }
    };
    void this.shell('runtime.Window.Ready').then(
      () => sink.state('connected'),
      () => sink.state('disconnected'),
    );
  }

  send(call: CallMessage): void {
    this.channel.postMessage(JSON.stringify(call));
  }

  async clipboardGetText(): Promise<string> {
    const text = await this.shell('runtime.Clipboard.GetText');
    return typeof text === 'string' ? text : '';
  }

  async clipboardSetText(text: string): Promise<void> {
    await this.shell('runtime.Clipboard.SetText', text);
  }

  async quit(): Promise<void> {
    await this.shell('runtime.Window.Quit');
  }

  private shell(method: string, ...args: unknown[]): Promise<unknown> {
    const id = this.nextOwnId--;
    return new Promise((resolve, reject) => {
      this.own.set(id, (reply) => (isFailure(reply) ? reject(new Error(reply.error)) : resolve(reply.result)));
      this.send({ id, method, args });
    });
  }
}
