import { describe, expect, it } from 'vitest';
import { boundMethodNames, createServices } from './bindings';
import { Bridge } from './bridge';
import { BridgeError } from './protocol';
import type { BridgeState, CallMessage, IncomingMessage } from './protocol';
import type { Transport, TransportSink } from './transport';

// A transport whose backend is the test: it sees each call and answers when told.
class LoopTransport implements Transport {
  readonly kind = 'window' as const;
  readonly sent: CallMessage[] = [];
  private sink?: TransportSink;
  start(sink: TransportSink): void {
    this.sink = sink;
  }
  send(call: CallMessage): void {
    this.sent.push(call);
  }
  deliver(message: IncomingMessage): void {
    this.sink?.message(message);
  }
  setState(state: BridgeState): void {
    this.sink?.state(state);
  }
  clipboardGetText(): Promise<string> {
    return Promise.resolve('');
  }
  clipboardSetText(): Promise<void> {
    return Promise.resolve();
  }
  quit(): Promise<void> {
    return Promise.resolve();
  }
}

const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

describe('Bridge calls', () => {
  it('settles with the result, null for no value, and fails with the exact error text', async () => {
    const transport = new LoopTransport();
    const bridge = new Bridge(transport);
    const value = bridge.call<string>('main.App.GetVersion');
    const none = bridge.call<null>('services.PTYService.CloseTerminal', 't1');
    const failed = bridge.call('scanner.ScanService.Stop', 'x');
    const empty = bridge.call('services.SettingsService.LoadAPIKeys');
    expect(transport.sent.map((c) => [c.method, c.args])).toEqual([
      ['main.App.GetVersion', []],
      ['services.PTYService.CloseTerminal', ['t1']],
      ['scanner.ScanService.Stop', ['x']],
      ['services.SettingsService.LoadAPIKeys', []],
    ]);
    const [a, b, c, d] = transport.sent.map((call) => call.id);
    transport.deliver({ id: d!, error: '' });
    transport.deliver({ id: c!, error: 'Stop("x"): no running scan with that id' });
    transport.deliver({ id: b!, result: null });
    transport.deliver({ id: a!, result: 'dev' });
    await expect(value).resolves.toBe('dev');
    await expect(none).resolves.toBeNull();
    await expect(failed).rejects.toEqual(new BridgeError('Stop("x"): no running scan with that id'));
    const emptyError = await empty.catch((e: unknown) => e);
    expect(emptyError).toBeInstanceOf(BridgeError);
    expect((emptyError as BridgeError).message).toBe('');
  });

  it('reports state changes to its listeners', () => {
    const transport = new LoopTransport();
    const bridge = new Bridge(transport);
    const seen: BridgeState[] = [];
    const off = bridge.onState((s) => seen.push(s));
    transport.setState('connected');
    transport.setState('connected');
    off();
    transport.setState('disconnected');
    expect(seen).toEqual(['connected']);
    expect(bridge.state).toBe('disconnected');
  });
});

describe('Bridge events', () => {
  it('delivers each payload in emission order to every listener until it unsubscribes', () => {
    const transport = new LoopTransport();
    const bridge = new Bridge(transport);
    transport.deliver({ name: 'pty:output', payload: { tabId: 't', data: 'before' } });
    const first: string[] = [];
    const second: string[] = [];
    const offFirst = bridge.on('pty:output', (p) => first.push(p.data));
    bridge.on('pty:output', (p) => second.push(p.data));
    const hosts: unknown[] = [];
    bridge.on('remote:hosts-changed', (p) => hosts.push(p));
    transport.deliver({ name: 'pty:output', payload: { tabId: 't', data: 'a' } });
    transport.deliver({ name: 'remote:hosts-changed', payload: null });
    transport.deliver({ name: 'pty:output', payload: { tabId: 't', data: 'b' } });
    offFirst();
    transport.deliver({ name: 'pty:output', payload: { tabId: 't', data: 'c' } });
    expect(first).toEqual(['a', 'b']);
    expect(second).toEqual(['a', 'b', 'c']);
    expect(hosts).toEqual([null]);
  });
});

describe('Terminal input order', () => {
  it('keeps one input call per tab in flight and joins writes queued behind it', async () => {
    const transport = new LoopTransport();
    const services = createServices(new Bridge(transport));
    const settled: string[] = [];
    const track = (label: string, p: Promise<void>): void => {
      p.then(
        () => settled.push(label),
        () => settled.push(`${label} failed`),
      );
    };
    track('w1', services.PTYService.WriteInput('a', 'ls'));
    track('w2', services.PTYService.WriteInput('a', ' -l'));
    track('w3', services.PTYService.WriteInput('a', '\r'));
    track('r1', services.PTYService.ResizeTerminal('a', 100, 30));
    track('w4', services.PTYService.WriteInput('a', 'x'));
    track('b1', services.PTYService.WriteInput('b', 'other tab'));
    expect(transport.sent.map((c) => c.args)).toEqual([
      ['a', 'ls'],
      ['b', 'other tab'],
    ]);

    transport.deliver({ id: transport.sent[0]!.id, result: null });
    await flush();
    expect(transport.sent.map((c) => c.args).slice(2)).toEqual([['a', ' -l\r']]);
    transport.deliver({ id: transport.sent[2]!.id, result: null });
    await flush();
    expect(transport.sent[3]).toMatchObject({ method: 'services.PTYService.ResizeTerminal', args: ['a', 100, 30] });
    transport.deliver({ id: transport.sent[3]!.id, result: null });
    await flush();
    expect(transport.sent[4]).toMatchObject({ method: 'services.PTYService.WriteInput', args: ['a', 'x'] });
    transport.deliver({ id: transport.sent[4]!.id, error: 'no such terminal' });
    await flush();
    expect(settled).toEqual(['w1', 'w2', 'w3', 'r1', 'w4 failed']);
    // The lane is free again: the next write goes out at once.
    void services.PTYService.WriteInput('a', 'again');
    expect(transport.sent[5]!.args).toEqual(['a', 'again']);
  });
});

describe('Bindings', () => {
  it('names every operation package.Type.Method once', () => {
    const names = boundMethodNames();
    expect(new Set(names).size).toBe(names.length);
    for (const name of names) expect(name).toMatch(/^[a-z]+\.[A-Za-z]+\.[A-Z][A-Za-z]+$/);
    expect(names).toContain('services.SettingsService.GetVersion');
    expect(names).toContain('scanner.ScanService.Stop');
  });
});
