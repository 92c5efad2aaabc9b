import { ChatConversation } from './ChatConversation';

// The chat section of the main column, for the active tab.
export function ChatPanel(props: { tabId: string | null }): React.JSX.Element {
  return <ChatConversation tabId={props.tabId} />;
}
