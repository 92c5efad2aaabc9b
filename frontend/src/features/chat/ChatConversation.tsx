import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { useSettingsStore } from '../../ui/stores';
import type { ChatMessage } from '../../core/chat/messages';
import { busyNotice } from '../../core/chat/chatSession';
import { refusalHint } from '../../core/chat/refusals';
import { Button } from '../../ui';
import { chatSession, chatStore } from './chatRuntime';
import './chat.css';

// The Markdown and highlighting stack is a third of the page's code: it loads with the
// first finished answer, not at start, and the answer shows as plain text until then.
const MarkdownAnswer = lazy(() => import('./MarkdownAnswer').then((m) => ({ default: m.MarkdownAnswer })));

const noMessages: ChatMessage[] = [];
const followSlackPx = 50;
const inputMaxPx = 200;

function Message(props: { m: ChatMessage; tabId: string; canRetry: boolean }): React.JSX.Element {
  const { m } = props;
  if (m.role === 'system') {
    return <div className="text-[13px] whitespace-pre-wrap text-muted italic">{m.content}</div>;
  }
  if (m.role === 'user') {
    return (
      <div className="flex justify-end">
        <div className="max-w-[80%] rounded-lg bg-accent px-3 py-1.5 text-[13px] whitespace-pre-wrap text-accent-fg">
          {m.content}
        </div>
      </div>
    );
  }
  const hint = m.isError ? refusalHint(m.content) : null;
  return (
    <div className="flex justify-start">
      <div
        data-testid="assistant-message"
        data-streaming={m.isStreaming}
        data-error={m.isError}
        className={`max-w-[80%] min-w-0 rounded-lg border px-3 py-1.5 text-[13px] ${
          m.isError ? 'border-warn bg-raised text-warn' : 'border-line bg-raised text-fg'
        }`}
      >
        {m.isError ? (
          <div className="whitespace-pre-wrap">⚠ {m.content}</div>
        ) : m.isStreaming ? (
          <div className="whitespace-pre-wrap">{m.content}</div>
        ) : (
          <Suspense fallback={<div className="whitespace-pre-wrap">{m.content}</div>}>
            <MarkdownAnswer content={m.content} />
          </Suspense>
        )}
        {hint !== null ? (
          <div data-testid="chat-error-hint" className="mt-1 text-[12px] text-fg">
            {hint}
          </div>
        ) : null}
        {m.isError && m.content.includes('Rate limit') ? (
          <Button
            size="sm"
            className="mt-1.5"
            disabled={!props.canRetry}
            onClick={() => void chatSession.retry(props.tabId)}
          >
            Retry
          </Button>
        ) : null}
      </div>
    </div>
  );
}

// One tab's conversation and the input box under it.
export function ChatConversation(props: { tabId: string | null }): React.JSX.Element {
  const tabId = props.tabId ?? '';
  const messages = useStore(chatStore, (s) => (tabId ? (s.messagesByTab[tabId] ?? noMessages) : noMessages));
  // The tab's question in flight, named by when it was sent.
  const asked = useStore(chatStore, (s) => (tabId ? s.requestsByTab[tabId]?.startedAt : undefined));
  const busy = asked !== undefined;
  const disabled = useSettingsStore((s) => s.connectionStatus === 'disabled');
  const [text, setText] = useState('');
  // The question in flight when another was refused, and the one Stop was pressed for:
  // the notice and "Stopping…" last as long as that question.
  const [refusedDuring, setRefusedDuring] = useState<number | undefined>(undefined);
  const [stoppingAt, setStoppingAt] = useState<number | undefined>(undefined);
  const refused = busy && refusedDuring === asked;
  const stopping = busy && stoppingAt === asked;
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const following = useRef(true);
  const shownCount = useRef(0);

  useEffect(() => chatSession.listen(), []);
  useEffect(() => void chatSession.loadContextLines(), []);

  // Follow new content while the user is near the bottom; a new message always follows.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (messages.length !== shownCount.current) following.current = true;
    shownCount.current = messages.length;
    if (following.current) el.scrollTop = el.scrollHeight;
  }, [messages]);

  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, inputMaxPx)}px`;
  }, [text]);

  const send = async (): Promise<void> => {
    const typed = text;
    if (typed.trim() === '' || disabled) return;
    setText('');
    const result = await chatSession.send(typed);
    if (result === 'taken') return;
    setText(typed);
    if (result === 'busy') setRefusedDuring(asked);
  };

  // "Stopping…" until the answer's final event ends the wait.
  const stop = (): void => {
    setStoppingAt(asked);
    void chatSession.stop(tabId);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>): void => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-panel" data-testid="chat-panel" data-tab={tabId}>
      <div
        ref={list}
        data-testid="chat-messages"
        className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 py-2"
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= followSlackPx;
        }}
      >
        {messages.length === 0 ? (
          <div className="m-auto text-[13px] text-muted">Ask a question about the terminal output...</div>
        ) : (
          messages.map((m) => <Message key={m.id} m={m} tabId={tabId} canRetry={!busy} />)
        )}
      </div>
      {refused ? (
        <div role="status" data-testid="chat-busy-notice" className="px-3 pt-1.5 text-[12px] text-warn">
          {busyNotice}
        </div>
      ) : null}
      <div className="flex items-end gap-2 border-t border-line px-3 py-2">
        <textarea
          ref={input}
          data-testid="chat-input"
          rows={1}
          value={text}
          disabled={disabled}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={
            disabled
              ? 'Velmarine LLM disabled in Settings'
              : 'Ask about the terminal output... (Enter to send, Shift+Enter for newline)'
          }
          className="min-h-7 flex-1 resize-none rounded border border-line bg-raised px-2 py-1 text-[13px] text-fg placeholder:text-muted focus:border-accent focus:outline-none disabled:opacity-50"
        />
        <Button
          variant="primary"
          aria-label="Send"
          disabled={disabled || text.trim() === ''}
          onClick={() => void send()}
        >
          Send
        </Button>
        {busy ? (
          <Button aria-label="Stop" disabled={stopping} onClick={stop}>
            {stopping ? 'Stopping…' : 'Stop'}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
