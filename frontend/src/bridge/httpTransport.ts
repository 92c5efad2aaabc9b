import type { CallMessage, EventMessage, ReplyMessage } from '../core/bridge/protocol';
import type { Transport, TransportSink } from '../core/bridge/transport';

const lostConnection = 'the connection to Velmarine was lost';

// Browser mode: calls are POSTs, events one event stream. The session cookie set when
// the page was loaded with its token authenticates both.
export class HttpTransport implements Transport {
  readonly kind = 'browser' as const;
  private sink?: TransportSink;

  start(sink: TransportSink): void {
    this.sink = sink;
    // The token has done its work (the cookie); keep it out of the address bar and history.
    const url = new URL(window.location.href);
    if (url.searchParams.has('token')) {
      url.searchParams.delete('token');
      window.history.replaceState(null, '', url.pathname + url.search + url.hash);
    }
    // One id per page load: a stream that reconnects after a network blip is the same page.
    const page = crypto.randomUUID();
    const events = new EventSource(`/bridge/events?page=${page}`);
    let opened = false;
    events.onopen = () => {
      opened = true;
      sink.state('connected');
    };
    events.onmessage = (event: MessageEvent<string>) => {
      sink.message(JSON.parse(event.data) as EventMessage);
    };
    events.onerror = () => {
      if (events.readyState === EventSource.CLOSED) {
        // A stream refused outright before it ever opened: another page holds this backend.
        sink.state(opened ? 'disconnected' : 'refused');
      } else {
        sink.state(opened ? 'disconnected' : 'connecting');
      }
    };
  }

  send(call: CallMessage): void {
    void this.post(call).then((reply) => this.sink?.message(reply));
  }

  clipboardGetText(): Promise<string> {
    return navigator.clipboard.readText();
  }

  clipboardSetText(text: string): Promise<void> {
    return navigator.clipboard.writeText(text);
  }

  async quit(): Promise<void> {
    await fetch('/bridge/quit', { method: 'POST' });
  }

  private async post(call: CallMessage): Promise<ReplyMessage> {
    try {
      const response = await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(call),
      });
      if (!response.ok) return { id: call.id, error: `${response.status}: ${await response.text()}` };
      return (await response.json()) as ReplyMessage;
    } catch {
      return { id: call.id, error: lostConnection };
    }
  }
}
