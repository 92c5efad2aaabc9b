import { randomUUID } from '../uuid';

// The messages of one tab's conversation and the pure steps that change them.

export type ChatRole = 'user' | 'assistant' | 'system';

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  isStreaming: boolean;
  isError: boolean;
  tokenCount?: number;
}

// Shown at the end of an answer while it streams.
export const streamCursor = '▋';
export const interruptedNote = '\n\n(stream interrupted)';

export function message(role: ChatRole, content: string, isError = false): ChatMessage {
  return { id: randomUUID(), role, content, isStreaming: false, isError };
}

function withoutCursor(content: string): string {
  return content.endsWith(streamCursor) ? content.slice(0, -streamCursor.length) : content;
}

export function appendChunk(m: ChatMessage, text: string): ChatMessage {
  return { ...m, content: withoutCursor(m.content) + text + streamCursor };
}

// About four characters to a token.
export function tokenEstimate(content: string): number {
  return Math.ceil(content.length / 4);
}

export function finalize(m: ChatMessage): ChatMessage {
  const content = withoutCursor(m.content);
  return { ...m, content, isStreaming: false, tokenCount: tokenEstimate(content) };
}

export function interrupt(m: ChatMessage): ChatMessage {
  return { ...m, content: withoutCursor(m.content) + interruptedNote, isStreaming: false, isError: true };
}

// A code block's text as a command: without its final line feed.
export function codeAsCommand(code: string): string {
  return code.endsWith('\n') ? code.slice(0, -1) : code;
}
