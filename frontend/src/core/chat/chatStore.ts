import { createStore } from 'zustand/vanilla';
import { appendChunk, finalize, interrupt, message } from './messages';
import type { ChatMessage } from './messages';

// The conversations of the window, one per terminal tab, and the question each tab has
// in flight. Every operation is keyed by tab id; answers of different tabs can stream
// at the same time.
export interface ChatState {
  messagesByTab: Record<string, ChatMessage[]>;
  requestsByTab: Record<string, { startedAt: number }>;

  addUserMessage(tabId: string, content: string): void;
  addAssistantMessage(tabId: string, content: string, isError?: boolean): void;
  addSystemMessage(tabId: string, content: string): void;
  clearTab(tabId: string): void;
  startStreamingMessage(tabId: string): string;
  appendChunk(tabId: string, messageId: string, text: string): void;
  finalizeMessage(tabId: string, messageId: string): ChatMessage | undefined;
  setStreamError(tabId: string, messageId: string | null, error: string): void;
  startLLMRequest(tabId: string, startedAt?: number): void;
  endLLMRequest(tabId: string): void;
}

export function createChatStore() {
  return createStore<ChatState>()((set, get) => {
    const push = (tabId: string, m: ChatMessage): void =>
      set((s) => ({ messagesByTab: { ...s.messagesByTab, [tabId]: [...(s.messagesByTab[tabId] ?? []), m] } }));
    const change = (tabId: string, id: string, how: (m: ChatMessage) => ChatMessage): void =>
      set((s) => {
        const list = s.messagesByTab[tabId];
        if (!list?.some((m) => m.id === id)) return s;
        return { messagesByTab: { ...s.messagesByTab, [tabId]: list.map((m) => (m.id === id ? how(m) : m)) } };
      });
    return {
      messagesByTab: {},
      requestsByTab: {},
      addUserMessage: (tabId, content) => push(tabId, message('user', content)),
      addAssistantMessage: (tabId, content, isError = false) => push(tabId, message('assistant', content, isError)),
      addSystemMessage: (tabId, content) => push(tabId, message('system', content)),
      clearTab: (tabId) => set((s) => ({ messagesByTab: { ...s.messagesByTab, [tabId]: [] } })),
      startStreamingMessage(tabId) {
        const m = { ...message('assistant', ''), isStreaming: true };
        push(tabId, m);
        return m.id;
      },
      appendChunk: (tabId, id, text) => change(tabId, id, (m) => appendChunk(m, text)),
      finalizeMessage(tabId, id) {
        change(tabId, id, finalize);
        return get().messagesByTab[tabId]?.find((m) => m.id === id);
      },
      setStreamError(tabId, id, error) {
        if (id !== null && get().messagesByTab[tabId]?.some((m) => m.id === id)) change(tabId, id, interrupt);
        else push(tabId, message('assistant', error, true));
      },
      startLLMRequest: (tabId, startedAt = Date.now()) =>
        set((s) => ({ requestsByTab: { ...s.requestsByTab, [tabId]: { startedAt } } })),
      endLLMRequest: (tabId) =>
        set((s) => {
          if (!(tabId in s.requestsByTab)) return s;
          const requestsByTab = { ...s.requestsByTab };
          delete requestsByTab[tabId];
          return { requestsByTab };
        }),
    };
  });
}

export type ChatStore = ReturnType<typeof createChatStore>;
