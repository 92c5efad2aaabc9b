import type { BridgeState, CallMessage, IncomingMessage } from './protocol';

export interface TransportSink {
  message(message: IncomingMessage): void;
  state(state: BridgeState): void;
}

// One way to reach the backend: the desktop window's message channel or HTTP in browser
// mode. A transport delivers every reply and event to the sink, events in the order the
// backend emitted them.
export interface Transport {
  readonly kind: 'window' | 'browser';
  // Starts listening for events.
  start(sink: TransportSink): void;
  // Sends a call; its reply arrives through the sink (a transport that cannot reach
  // the backend answers with a failure reply of its own).
  send(call: CallMessage): void;
  clipboardGetText(): Promise<string>;
  clipboardSetText(text: string): Promise<void>;
  quit(): Promise<void>;
}
