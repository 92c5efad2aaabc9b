import { bridge, services } from '../../bridge';
import { createChatStore } from '../../core/chat/chatStore';
import { ChatSession } from '../../core/chat/chatSession';
import { requestStatusStore, settingsStore, terminalStore } from '../../ui/stores';
import { setTheme } from '../../ui/theme';
import { readTerminalText } from '../terminal';

// The window's chat: one store of conversations and the session that feeds it.
export const chatStore = createChatStore();

export const chatSession = new ChatSession({
  store: chatStore,
  services,
  on: (name, listener) => bridge.on(name, listener),
  frame: {
    activeTabId: () => terminalStore.getState().activeTabId,
    tabIds: () => terminalStore.getState().tabs.map((t) => t.id),
    terminalText: (tabId, lines) => readTerminalText(tabId, lines),
    renameTab: (tabId, label) => terminalStore.getState().renameTab(tabId, label),
    setTheme,
    setActiveModel: (model) => settingsStore.getState().setActiveModel(model),
    connectionStatus: () => settingsStore.getState().connectionStatus,
    setConnectionStatus: (status) => settingsStore.getState().setConnectionStatus(status),
    answerTokens: (tabId, tokenCount) => requestStatusStore.getState().setTabTokens(tabId, tokenCount),
    quit: () => bridge.quit(),
  },
});

// The status bar shows the question in flight of the active tab.
function showActiveRequest(): void {
  const request = chatStore.getState().requestsByTab[terminalStore.getState().activeTabId];
  const status = requestStatusStore.getState();
  if (request) {
    if (status.llmRequest?.startedAt !== request.startedAt) status.startLLMRequest(request.startedAt);
  } else if (status.llmRequest) {
    status.endLLMRequest();
  }
}
chatStore.subscribe(showActiveRequest);
terminalStore.subscribe(showActiveRequest);
