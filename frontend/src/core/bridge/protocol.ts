// The messages between page and backend, the same over both transports.

export interface CallMessage {
  id: number;
  method: string;
  args: unknown[];
}

// The presence of `error` marks a failure, even when its text is empty.
export type ReplyMessage = { id: number; result: unknown } | { id: number; error: string };

export interface EventMessage {
  name: string;
  payload: unknown;
}

export type IncomingMessage = ReplyMessage | EventMessage;

export function isReply(message: IncomingMessage): message is ReplyMessage {
  return typeof (message as { id?: unknown }).id === 'number';
}

export function isFailure(reply: ReplyMessage): reply is { id: number; error: string } {
  return Object.prototype.hasOwnProperty.call(reply, 'error');
}

// A failed call. `message` is the operation's error text exactly as the backend gave it;
// it may be empty, in which case the UI shows its own fallback wording.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

// connecting: not yet listening for events; connected: events arrive; disconnected: the
// backend went away; refused: another page already holds this backend (browser mode).
export type BridgeState = 'connecting' | 'connected' | 'disconnected' | 'refused';
