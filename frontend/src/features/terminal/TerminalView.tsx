import { useEffect, useRef } from 'react';
import { terminalStore, useTerminalStore } from '../../ui/stores';
import { takePendingFocus } from './actions';
import type { TerminalWidget } from './terminalWidget';

// The terminal emulator and its renderer are a third of the page's code and the first
// screen needs neither: they load just after it, before a tab is likely to open. Output
// that comes first is held for the widget (earlyOutput).
let widgetModule: Promise<typeof import('./terminalWidget')> | undefined;
function loadWidgetModule(): Promise<typeof import('./terminalWidget')> {
  widgetModule ??= import('./terminalWidget');
  return widgetModule;
}

// One tab's widget, kept mounted (and receiving output) while another tab is shown.
function TerminalPane(props: { tabId: string; active: boolean }): React.JSX.Element {
  const container = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = container.current;
    if (!element) return undefined;
    let widget: TerminalWidget | undefined;
    let unmounted = false;
    void loadWidgetModule().then((module) => {
      if (unmounted) return;
      widget = new module.TerminalWidget(props.tabId, element);
      terminalStore.getState().setTermRef(props.tabId, widget);
      if (takePendingFocus(props.tabId)) widget.focus();
    });
    return () => {
      unmounted = true;
      if (!widget) return;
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
  useEffect(() => {
    const timer = window.setTimeout(() => void loadWidgetModule(), 0);
    return () => window.clearTimeout(timer);
  }, []);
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
