// The chat section of the main column, for the active tab.
export function ChatPanel(props: { tabId: string | null }): React.JSX.Element {
  return <div className="h-full" data-testid="chat-panel" data-tab={props.tabId ?? ''} />;
}
