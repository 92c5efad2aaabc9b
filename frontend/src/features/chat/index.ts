// The chat feature's public entry. The Markdown stack is not here: answers load it lazily.
export { ChatPanel } from './ChatPanel';
