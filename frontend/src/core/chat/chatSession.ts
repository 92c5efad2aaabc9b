import type { Services } from '../bridge/bindings';
import type { EventMap } from '../bridge/events';
import type { ChatTokenEvent } from '../bridge/types';
import { failureText, helpText, parseChatCommand, replies } from './chatCommands';
import type { ChatCommand } from './chatCommands';
import type { ChatStore } from './chatStore';
import { ChunkReassembler } from './reassembler';

export type ConnectionStatus = 'checking' | 'connected' | 'disconnected' | 'disabled';

// What the chat needs from the rest of the window.
export interface ChatFrame {
  activeTabId(): string;
  tabIds(): string[];
  // The last `lines` lines of a tab's terminal buffer (scroll-back included), each
  // without trailing blanks, joined with line feeds, without trailing white space.
  terminalText(tabId: string, lines: number): string;
  renameTab(tabId: string, label: string): void;
  setTheme(theme: 'dark' | 'light'): void;
  setActiveModel(model: string): void;
  connectionStatus(): ConnectionStatus;
  setConnectionStatus(status: ConnectionStatus): void;
  // A finished answer's token count, for the status bar.
  answerTokens(tabId: string, tokenCount: number): void;
  quit(): Promise<void>;
}

type Subscribe = <E extends keyof EventMap>(name: E, listener: (payload: EventMap[E]) => void) => () => void;

export interface ChatDeps {
  store: ChatStore;
  services: Pick<Services, 'LLMService' | 'SettingsService' | 'PTYService'>;
  on: Subscribe;
  frame: ChatFrame;
  // Time-out after which a question with no final event is given up (the backend gives
  // up at 300 s and says so; this covers an event that never arrives).
  guardMs?: number;
}

// The platform's timers; core is checked without the DOM and Node libraries.
type TimerHandle = number | object;
const timers = globalThis as unknown as {
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
};

export const defaultContextLines = 200;
export const guardTimeoutMs = 310_000;
export const guardMessage = 'No answer arrived within 310 seconds';
// Shown when a question is typed while the tab's last answer is still streaming.
export const busyNotice = 'Wait for the answer to finish, or press Stop';
export const stoppedNotice = 'Answer stopped.';

// What became of a line typed into the chat input: taken (sent, or a command run),
// ignored (nothing typed, or no tab), or refused because the tab's last question is
// still being answered (the line stays in the input).
export type SendResult = 'taken' | 'ignored' | 'busy';

interface Stream {
  messageId: string | null;
  chunks: ChunkReassembler;
}

// The chat of one window: sends questions with their terminal context, runs chat
// commands, and puts each tab's streamed answer together from the chat events.
export class ChatSession {
  contextLines = defaultContextLines;
  private readonly streams = new Map<string, Stream>();
  private readonly guards = new Map<string, TimerHandle>();
  private readonly lastQuestion = new Map<string, { text: string; context: string }>();

  constructor(private readonly deps: ChatDeps) {}

  // Subscribes to the chat events; the returned function ends the subscriptions.
  listen(): () => void {
    const offs = [
      this.deps.on('llm:chunk', (e) => this.onChunk(e)),
      this.deps.on('llm:done', (e) => this.onDone(e)),
      this.deps.on('llm:error', (e) => this.onError(e)),
    ];
    return () => {
      offs.forEach((off) => off());
      this.guards.forEach((timer) => timers.clearTimeout(timer));
      this.guards.clear();
    };
  }

  async loadContextLines(): Promise<void> {
    try {
      const config = await this.deps.services.SettingsService.GetSettings();
      if (config.ContextLines > 0) this.contextLines = config.ContextLines;
    } catch {
      // The default stays.
    }
  }

  busy(tabId: string): boolean {
    return tabId in this.deps.store.getState().requestsByTab;
  }

  // A line typed into the chat input. Chat commands run even while an answer streams.
  async send(typed: string): Promise<SendResult> {
    const text = typed.trim();
    const tabId = this.deps.frame.activeTabId();
    if (text === '' || !tabId) return 'ignored';
    const command = parseChatCommand(text);
    if (!command && this.busy(tabId)) return 'busy';
    this.deps.store.getState().addUserMessage(tabId, typed);
    if (command) {
      await this.run(tabId, command);
      return 'taken';
    }
    const context = this.deps.frame.terminalText(tabId, this.contextLines);
    await this.ask(tabId, text, context);
    return 'taken';
  }

  // Stops the tab's answer. The backend ends it with a stopped "llm:done" carrying what
  // arrived so far; when it has no answer running for the tab (the final event is then
  // already on its way, or was lost) or cannot be reached, the tab stops waiting here.
  async stop(tabId: string): Promise<void> {
    if (!this.busy(tabId)) return;
    let failure = '';
    try {
      if (await this.deps.services.LLMService.StopMessage(tabId)) return;
    } catch (error) {
      failure = failureText(error);
    }
    if (!this.busy(tabId)) return;
    this.finishStream(tabId);
    this.endRequest(tabId);
    this.deps.store
      .getState()
      .addSystemMessage(
        tabId,
        failure ? `Could not stop the answer: ${failure}. No longer waiting for it.` : stoppedNotice,
      );
  }

  // Sends the tab's last question again, as a new user message.
  async retry(tabId: string): Promise<void> {
    const last = this.lastQuestion.get(tabId);
    if (!last || this.busy(tabId)) return;
    this.deps.store.getState().addUserMessage(tabId, last.text);
    await this.ask(tabId, last.text, last.context);
  }

  private async ask(tabId: string, text: string, context: string): Promise<void> {
    const store = this.deps.store.getState();
    this.lastQuestion.set(tabId, { text, context });
    this.streams.set(tabId, { messageId: null, chunks: new ChunkReassembler() });
    store.startLLMRequest(tabId);
    this.armGuard(tabId);
    try {
      await this.deps.services.LLMService.SendMessage(tabId, text, context);
    } catch (error) {
      this.endRequest(tabId);
      this.streams.delete(tabId);
      const message = error instanceof Error ? error.message : '';
      this.deps.store.getState().addAssistantMessage(tabId, message || 'Failed to send message', true);
    }
  }

  private async run(tabId: string, command: ChatCommand): Promise<void> {
    const store = this.deps.store.getState();
    const reply = (text: string): void => this.deps.store.getState().addSystemMessage(tabId, text);
    const { LLMService, SettingsService, PTYService } = this.deps.services;
    switch (command.kind) {
      case 'clear':
        store.clearTab(tabId);
        return;
      case 'help':
        reply(helpText);
        return;
      case 'theme':
        if (command.theme === 'dark' || command.theme === 'light') {
          this.deps.frame.setTheme(command.theme);
          reply(replies.themeSet(command.theme));
        } else {
          reply(replies.invalidTheme(command.theme));
        }
        return;
      case 'rename':
        this.deps.frame.renameTab(tabId, command.label);
        reply(replies.renamed(command.label));
        return;
      case 'filter':
        await LLMService.FilterCommand(command.line).then(reply, (e: unknown) =>
          reply(replies.filterError(failureText(e))),
        );
        return;
      case 'model':
        await SettingsService.SetModel(command.model).then(
          (result) => {
            this.deps.frame.setActiveModel(command.model);
            reply(result);
          },
          (e: unknown) => reply(replies.error(failureText(e))),
        );
        return;
      case 'context': {
        const lines = command.lines;
        if (lines === null) {
          reply(replies.contextUsage);
          return;
        }
        await SettingsService.SetContextLines(lines).then(
          (result) => {
            this.contextLines = lines;
            reply(result);
          },
          (e: unknown) => reply(replies.error(failureText(e))),
        );
        return;
      }
      case 'refresh':
        await SettingsService.ForceRefresh(tabId).then(reply, (e: unknown) => reply(replies.error(failureText(e))));
        return;
      case 'export': {
        if (command.format === null) {
          reply(replies.exportUsage);
          return;
        }
        const messages = (store.messagesByTab[tabId] ?? []).map((m) => ({ role: m.role, content: m.content }));
        await SettingsService.ExportChat(tabId, command.format, messages).then(
          (path) => reply(replies.exported(path)),
          (e: unknown) => reply(replies.exportError(failureText(e))),
        );
        return;
      }
      case 'exit':
        await Promise.allSettled(this.deps.frame.tabIds().map((id) => PTYService.CloseTerminal(id)));
        await this.deps.frame.quit();
        return;
    }
  }

  private stream(tabId: string): Stream {
    let s = this.streams.get(tabId);
    if (!s) {
      s = { messageId: null, chunks: new ChunkReassembler() };
      this.streams.set(tabId, s);
    }
    return s;
  }

  private apply(tabId: string, s: Stream, texts: string[]): void {
    const store = this.deps.store.getState();
    for (const text of texts) {
      if (s.messageId === null) s.messageId = store.startStreamingMessage(tabId);
      store.appendChunk(tabId, s.messageId, text);
    }
  }

  private tabOf(event: ChatTokenEvent): string {
    return event.tabId || this.deps.frame.activeTabId();
  }

  onChunk(event: ChatTokenEvent): void {
    const tabId = this.tabOf(event);
    const s = this.stream(tabId);
    this.apply(tabId, s, s.chunks.accept(event.seq, event.text));
  }

  onDone(event: ChatTokenEvent): void {
    const tabId = this.tabOf(event);
    this.finishStream(tabId);
    this.endRequest(tabId);
    if (event.stopped) this.deps.store.getState().addSystemMessage(tabId, stoppedNotice);
    else this.setStatus('connected');
  }

  // Applies the chunks still held, finalises the streamed message and forgets the stream.
  private finishStream(tabId: string): void {
    const s = this.stream(tabId);
    this.apply(tabId, s, s.chunks.drain());
    if (s.messageId !== null) {
      const done = this.deps.store.getState().finalizeMessage(tabId, s.messageId);
      if (done?.tokenCount !== undefined) this.deps.frame.answerTokens(tabId, done.tokenCount);
    }
    this.streams.delete(tabId);
  }

  onError(event: ChatTokenEvent): void {
    const tabId = this.tabOf(event);
    const s = this.streams.get(tabId);
    this.deps.store.getState().setStreamError(tabId, s?.messageId ?? null, event.error || 'Unknown error');
    this.streams.delete(tabId);
    this.endRequest(tabId);
    this.setStatus('disconnected');
  }

  private setStatus(status: ConnectionStatus): void {
    if (this.deps.frame.connectionStatus() !== 'disabled') this.deps.frame.setConnectionStatus(status);
  }

  private armGuard(tabId: string): void {
    this.clearGuard(tabId);
    const timer = timers.setTimeout(() => {
      this.guards.delete(tabId);
      if (this.busy(tabId)) this.onError({ seq: 0, text: '', done: true, error: guardMessage, tabId });
    }, this.deps.guardMs ?? guardTimeoutMs);
    this.guards.set(tabId, timer);
  }

  private clearGuard(tabId: string): void {
    const timer = this.guards.get(tabId);
    if (timer !== undefined) timers.clearTimeout(timer);
    this.guards.delete(tabId);
  }

  private endRequest(tabId: string): void {
    this.clearGuard(tabId);
    this.deps.store.getState().endLLMRequest(tabId);
  }
}
