import { createStore } from 'zustand/vanilla';

// What the status bar shows about the chat: the question in flight and the token count of
// each tab's newest finished answer. The chat keeps these current as it sends and finishes.
export interface RequestStatusState {
  llmRequest: { startedAt: number } | null;
  tokensByTab: Record<string, number>;
  startLLMRequest(startedAt?: number): void;
  endLLMRequest(): void;
  setTabTokens(tabId: string, tokenCount: number): void;
}

export function createRequestStatusStore() {
  return createStore<RequestStatusState>()((set) => ({
    llmRequest: null,
    tokensByTab: {},
    startLLMRequest: (startedAt = Date.now()) => set({ llmRequest: { startedAt } }),
    endLLMRequest: () => set({ llmRequest: null }),
    setTabTokens: (tabId, tokenCount) => set((s) => ({ tokensByTab: { ...s.tokensByTab, [tabId]: tokenCount } })),
  }));
}

export const requestStatusStore = createRequestStatusStore();

// "Working… 1.2s": seconds since the question was sent, one decimal.
export function workingText(startedAt: number, now: number): string {
  return `Working… ${(Math.max(0, now - startedAt) / 1000).toFixed(1)}s`;
}
