import type { CallMessage, EventMessage, ReplyMessage } from '../core/bridge/protocol';
import { SseDecoder } from '../core/bridge/sseDecoder';
import type { Transport, TransportSink } from '../core/bridge/transport';

const lostConnection = 'the connection to Velmarine was lost';
// What EventSource waits before it reconnects.
const reconnectMillis = 3000;

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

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
    void this.listen(`/bridge/events?page=${crypto.randomUUID()}`, sink);
  }

  // Reads the event stream with fetch rather than EventSource, which in Chromium takes
  // a third of the throughput: terminal output arrives here. It keeps EventSource's
  // rules: a dropped stream is retried after a pause, a refused one (another page holds
  // this backend, or the session is gone) is not.
  private async listen(url: string, sink: TransportSink): Promise<void> {
    let opened = false;
    for (;;) {
      let response: Response;
      try {
        response = await fetch(url, { headers: { Accept: 'text/event-stream' }, cache: 'no-store' });
      } catch {
        sink.state(opened ? 'disconnected' : 'connecting');
        await pause(reconnectMillis);
        continue;
      }
      if (!response.ok || response.body === null) {
        sink.state(opened ? 'disconnected' : 'refused');
        return;
      }
      opened = true;
      sink.state('connected');
      try {
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        const decoder = new SseDecoder();
        for (;;) {
          const { value, done } = await reader.read();
          const events = done ? decoder.end() : decoder.push(value);
          for (const data of events) sink.message(JSON.parse(data) as EventMessage);
          if (done) break;
        }
      } catch {
        // The stream broke off; reconnect below as for one the server ended.
      }
      sink.state('disconnected');
      await pause(reconnectMillis);
    }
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

  // Both POSTs are JSON: the server refuses any other type, so that a page of another
  // site cannot reach them with a form or a request the browser sends without asking.
  async quit(): Promise<void> {
    await fetch('/bridge/quit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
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
