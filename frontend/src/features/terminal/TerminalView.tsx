import { useEffect, useRef } from 'react';
import { terminalStore, useTerminalStore } from '../../app/stores';
import { TerminalWidget } from './terminalWidget';

// One tab's widget, kept mounted (and receiving output) while another tab is shown.
function TerminalPane(props: { tabId: string; active: boolean }): React.JSX.Element {
  const container = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = container.current;
    if (!element) return undefined;
    const widget = new TerminalWidget(props.tabId, element);
    const store = terminalStore.getState();
    store.setTermRef(props.tabId, widget);
    return () => {
      if (terminalStore.getState().getTermRef(props.tabId) === widget) {
        terminalStore.getState().setTermRef(props.tabId, null);
      }
      widget.dispose();
    };
  }, [props.tabId]);
  return (
    <div
      className="absolute inset-0 p-1"
      style={{ visibility: props.active ? 'visible' : 'hidden' }}
      data-testid="terminal"
      data-tab-id={props.tabId}
      data-active={props.active}
    >
      <div ref={container} className="h-full w-full" />
    </div>
  );
}

export function TerminalView(): React.JSX.Element {
  const tabs = useTerminalStore((s) => s.tabs);
  const activeTabId = useTerminalStore((s) => s.activeTabId);
  return (
    <div className="relative h-full min-h-0 w-full bg-terminal" data-testid="terminal-view">
      {tabs.length === 0 ? (
        <div className="flex h-full items-center justify-center text-muted">No terminal sessions detected.</div>
      ) : null}
      {tabs.map((tab) => (
        <TerminalPane key={tab.id} tabId={tab.id} active={tab.id === activeTabId} />
      ))}
    </div>
  );
}
