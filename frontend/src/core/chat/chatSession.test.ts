import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EventMap } from '../bridge/events';
import { helpText } from './chatCommands';
import { ChatSession, guardMessage, stoppedNotice } from './chatSession';
import type { ChatDeps, ConnectionStatus } from './chatSession';
import { createChatStore } from './chatStore';

// A window with two tabs. The backend is not part of these cases: any bound call fails
// the test, so each case also shows which paths need no backend.
// With `accepting`, SendMessage succeeds (a backend that takes the question and never
// answers) and StopMessage answers `stopAnswer`.
function setUp(status: ConnectionStatus = 'connected', accepting = false, stopAnswer = true) {
  const store = createChatStore();
  const listeners = new Map<string, (payload: never) => void>();
  const frame = {
    active: 'tab-a',
    theme: '',
    names: {} as Record<string, string>,
    status,
    tokens: {} as Record<string, number>,
    activeTabId: () => frame.active,
    tabIds: () => ['tab-a', 'tab-b'],
    terminalText: () => '$ make\nerror: missing header',
    renameTab: (id: string, label: string) => void (frame.names[id] = label),
    setTheme: (t: string) => void (frame.theme = t),
    setActiveModel: () => undefined,
    connectionStatus: () => frame.status,
    setConnectionStatus: (s: ConnectionStatus) => void (frame.status = s),
    answerTokens: (id: string, n: number) => void (frame.tokens[id] = n),
    quit: () => Promise.resolve(),
  };
  const calls: string[] = [];
  const noBackend = new Proxy(
    {},
    {
      get: (_t, object) =>
        new Proxy(
          {},
          {
            get: (_u, method) => () => {
              calls.push(`${String(object)}.${String(method)}`);
              if (accepting && method === 'SendMessage') return Promise.resolve();
              if (accepting && method === 'StopMessage') return Promise.resolve(stopAnswer);
              return Promise.reject(new Error('no backend in this test'));
            },
          },
        ),
    },
  ) as ChatDeps['services'];
  const session = new ChatSession({
    store,
    frame,
    services: noBackend,
    guardMs: 1000,
    on: <E extends keyof EventMap>(name: E, listener: (p: EventMap[E]) => void) => {
      listeners.set(name, listener);
      return () => listeners.delete(name);
    },
  });
  const off = session.listen();
  const emit = <E extends keyof EventMap>(name: E, payload: EventMap[E]) => listeners.get(name)!(payload as never);
  const messages = (tab = 'tab-a') => store.getState().messagesByTab[tab] ?? [];
  return { store, frame, session, emit, messages, calls, off };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('ChatSession answers', () => {
  it('puts chunks of each tab in sequence order and finalises on done', () => {
    const { emit, messages, frame } = setUp('checking');
    emit('llm:chunk', { seq: 1, text: 'world', done: false, tabId: 'tab-b' });
    emit('llm:chunk', { seq: 1, text: 'B', done: false, tabId: 'tab-a' });
    emit('llm:chunk', { seq: 0, text: 'hello ', done: false, tabId: 'tab-b' });
    expect(messages('tab-b')[0]).toMatchObject({ content: 'hello world▋', isStreaming: true });
    expect(messages('tab-a')).toEqual([]);
    emit('llm:chunk', { seq: 0, text: 'A', done: false, tabId: 'tab-a' });
    emit('llm:done', { seq: 2, text: '', done: true, tabId: 'tab-b' });
    expect(messages('tab-b')[0]).toMatchObject({ content: 'hello world', isStreaming: false, tokenCount: 3 });
    expect(messages('tab-a')[0]).toMatchObject({ content: 'AB▋', isStreaming: true });
    expect(frame.tokens).toEqual({ 'tab-b': 3 });
    expect(frame.status).toBe('connected');
  });

  it('an error after some chunks keeps the text and notes the interruption; before any, shows the error', () => {
    const { emit, messages, frame } = setUp();
    emit('llm:chunk', { seq: 0, text: 'Try `ls`', done: false, tabId: 'tab-a' });
    emit('llm:error', { seq: 1, text: '', done: true, error: 'connection reset', tabId: 'tab-a' });
    emit('llm:error', { seq: 0, text: '', done: true, error: 'Rate limit exceeded', tabId: 'tab-b' });
    expect(messages('tab-a')[0]).toMatchObject({ content: 'Try `ls`\n\n(stream interrupted)', isError: true });
    expect(messages('tab-b')[0]).toMatchObject({ role: 'assistant', content: 'Rate limit exceeded', isError: true });
    expect(frame.status).toBe('disconnected');
  });

  it('never overrides the disabled status', () => {
    const { emit, frame } = setUp('disabled');
    emit('llm:done', { seq: 0, text: '', done: true, tabId: 'tab-a' });
    emit('llm:error', { seq: 0, text: '', done: true, error: 'x', tabId: 'tab-a' });
    expect(frame.status).toBe('disabled');
  });

  it('a question whose final event never comes is given up by the guard', async () => {
    vi.useFakeTimers();
    const { session, store, messages } = setUp('connected', true);
    await session.send('why?');
    expect(Object.keys(store.getState().requestsByTab)).toEqual(['tab-a']);
    expect(await session.send('and another?')).toBe('busy');
    expect(messages()).toHaveLength(1);
    vi.advanceTimersByTime(999);
    expect(session.busy('tab-a')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.getState().requestsByTab).toEqual({});
    expect(messages().at(-1)).toMatchObject({ content: guardMessage, isError: true });
  });
});

describe('ChatSession stopping', () => {
  it('a question while the answer streams is refused, a command is not, and Stop waits for the stopped done', async () => {
    const { session, emit, messages, calls } = setUp('connected', true);
    expect(await session.send('why?')).toBe('taken');
    emit('llm:chunk', { seq: 0, text: 'Because', done: false, tabId: 'tab-a' });
    expect(await session.send('and then?')).toBe('busy');
    expect(await session.send('/help')).toBe('taken');
    await session.stop('tab-a');
    expect(calls).toEqual(['LLMService.SendMessage', 'LLMService.StopMessage']);
    expect(session.busy('tab-a')).toBe(true); // until the backend's final event
    emit('llm:done', { seq: 1, text: '', done: true, stopped: true, tabId: 'tab-a' });
    expect(session.busy('tab-a')).toBe(false);
    expect(messages().map((m) => [m.role, m.content, m.isStreaming])).toEqual([
      ['user', 'why?', false],
      ['assistant', 'Because', false],
      ['user', '/help', false],
      ['system', helpText, false],
      ['system', stoppedNotice, false],
    ]);
    expect(await session.send('and then?')).toBe('taken');
  });

  it.each([
    ['no answer runs there any more', true, stoppedNotice],
    [
      'the backend cannot be reached',
      false,
      'Could not stop the answer: no backend in this test. No longer waiting for it.',
    ],
  ])('when %s, the tab stops waiting at once', async (_case, accepting, notice) => {
    const { session, emit, messages, store } = setUp('connected', accepting, false);
    store.getState().startLLMRequest('tab-a');
    emit('llm:chunk', { seq: 0, text: 'part', done: false, tabId: 'tab-a' });
    await session.stop('tab-a');
    expect(session.busy('tab-a')).toBe(false);
    expect(messages().map((m) => [m.content, m.isStreaming])).toEqual([
      ['part', false],
      [notice, false],
    ]);
  });
});

describe('ChatSession sending', () => {
  it('a failed send clears the request and shows the failure text', async () => {
    const { session, store, messages, calls } = setUp();
    await session.send('  why did make fail?  ');
    expect(calls).toEqual(['LLMService.SendMessage']);
    expect(store.getState().requestsByTab).toEqual({});
    expect(messages().map((m) => [m.role, m.content, m.isError])).toEqual([
      ['user', '  why did make fail?  ', false],
      ['assistant', 'no backend in this test', true],
    ]);
  });

  it.each([
    ['/help', helpText],
    ['/theme light', 'Theme set to light'],
    ['/theme blue', 'Invalid theme: "blue". Use: /theme dark|light'],
    ['/context lots', 'Usage: /context <number>'],
    ['/export csv', 'Usage: /export json|txt'],
    ['/rename db primary', 'Tab renamed to db primary'],
  ])('%s replies without the backend', async (line, reply) => {
    const { session, messages, calls } = setUp();
    await session.send(line);
    expect(calls).toEqual([]);
    expect(messages().map((m) => [m.role, m.content])).toEqual([
      ['user', line],
      ['system', reply],
    ]);
  });

  it('/theme and /rename act on the frame, /clear empties the tab', async () => {
    const { session, messages, frame } = setUp();
    await session.send('/theme light');
    await session.send('/rename web');
    expect(frame.theme).toBe('light');
    expect(frame.names).toEqual({ 'tab-a': 'web' });
    await session.send('/clear');
    expect(messages()).toEqual([]);
  });

  it('failures of backend commands read as the command says', async () => {
    const { session, messages } = setUp();
    for (const line of ['/filter list', '/model openai:gpt-4o', '/context 50', '/refresh', '/export txt']) {
      await session.send(line);
    }
    expect(
      messages()
        .filter((m) => m.role === 'system')
        .map((m) => m.content),
    ).toEqual([
      'Filter error: no backend in this test',
      'Error: no backend in this test',
      'Error: no backend in this test',
      'Error: no backend in this test',
      'Export error: no backend in this test',
    ]);
  });
});
