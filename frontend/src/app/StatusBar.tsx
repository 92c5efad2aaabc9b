import { Settings } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { bridge, services } from '../bridge';
import type { BridgeState } from '../bridge';
import { workingText } from '../core/stores/requestStatusStore';
import type { ConnectionStatus } from '../core/stores/settingsStore';
import { WarningsControl } from '../features/warnings';
import { Tip } from '../ui';
import { settingsStore, useRequestStatusStore, useSettingsStore, useTerminalStore } from '../ui/stores';

const statusText = {
  checking: 'Checking…',
  connected: 'Connected',
  disconnected: 'Disconnected',
  disabled: 'Disabled',
} satisfies Record<ConnectionStatus, string>;

const statusDot = {
  checking: 'bg-idle',
  connected: 'bg-ok',
  disconnected: 'bg-bad',
  disabled: 'bg-warn',
} satisfies Record<ConnectionStatus, string>;

const bridgeText = {
  connecting: 'Connecting…',
  connected: '',
  disconnected: '⚠ Backend disconnected',
  refused: '⚠ Another page is already connected to this Velmarine',
} satisfies Record<BridgeState, string>;

function Working(props: { startedAt: number }): React.JSX.Element {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 100);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <span className="font-mono" data-testid="working">
      {workingText(props.startedAt, now)}
    </span>
  );
}

// The bridge's state as React sees it; a change between the first render and the
// subscription is not missed.
const subscribeBridgeState = (notify: () => void): (() => void) => bridge.onState(notify);
const bridgeState = (): BridgeState => bridge.state;

function BridgeStatus(): React.JSX.Element {
  const state = useSyncExternalStore(subscribeBridgeState, bridgeState);
  return (
    <span className={state === 'connected' ? '' : 'text-warn'} data-testid="bridge-state" data-state={state}>
      {bridgeText[state]}
    </span>
  );
}

function Version(): React.JSX.Element {
  const [version, setVersion] = useState('');
  useEffect(() => {
    services.SettingsService.GetVersion().then(setVersion, (error: Error) =>
      setVersion(`⚠ ${error.message || 'unavailable'}`),
    );
  }, []);
  return (
    <Tip content={bridge.kind === 'window' ? 'Velmarine' : 'Velmarine in browser mode'} side="top">
      <span className="font-mono text-muted" data-testid="version">
        {version && !version.startsWith('⚠') ? `version ${version}` : version}
      </span>
    </Tip>
  );
}

export function StatusBar(): React.JSX.Element {
  const activeModel = useSettingsStore((s) => s.activeModel);
  const status = useSettingsStore((s) => s.connectionStatus);
  const request = useRequestStatusStore((s) => s.llmRequest);
  const activeTabId = useTerminalStore((s) => s.activeTabId);
  const tokens = useRequestStatusStore((s) => s.tokensByTab[activeTabId]);
  return (
    <footer
      className="flex h-7 shrink-0 items-center gap-4 border-t border-line bg-panel px-3 text-[12px]"
      data-testid="status-bar"
    >
      <span className="min-w-0 truncate font-mono" data-testid="active-model">
        {activeModel || 'No model'}
      </span>
      <BridgeStatus />
      <span
        className="flex flex-1 items-center justify-center gap-1.5"
        data-testid="connection-status"
        data-status={status}
      >
        <span className={`inline-block h-2 w-2 rounded-full ${statusDot[status]}`} />
        {statusText[status]}
      </span>
      {request ? <Working startedAt={request.startedAt} /> : null}
      <span className="font-mono" data-testid="tokens">
        Tokens: {tokens === undefined ? '—' : tokens}
      </span>
      <WarningsControl />
      <Version />
      <Tip content="Settings" side="top">
        <button
          type="button"
          aria-label="Settings"
          className="flex h-6 w-6 items-center justify-center rounded hover:bg-hover"
          onClick={() => settingsStore.getState().setSettingsOpen(true)}
        >
          <Settings size={14} />
        </button>
      </Tip>
    </footer>
  );
}
