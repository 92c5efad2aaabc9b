import { useEffect, useState } from 'react';
import { bridge, services } from '../bridge';
import type { BridgeState } from '../bridge';

const stateText = {
  connecting: 'Connecting…',
  connected: 'Connected',
  disconnected: 'Disconnected',
  refused: 'Another page is already connected to this Velmarine',
} satisfies Record<BridgeState, string>;

const stateDot = {
  connecting: 'bg-[var(--muted)]',
  connected: 'bg-[var(--ok)]',
  disconnected: 'bg-[var(--bad)]',
  refused: 'bg-[var(--warn)]',
} satisfies Record<BridgeState, string>;

export function App(): React.JSX.Element {
  const [state, setState] = useState<BridgeState>(bridge.state);
  const [version, setVersion] = useState<string>('');
  const [versionError, setVersionError] = useState<string>('');

  useEffect(() => {
    const off = bridge.onState(setState);
    // The transport may have connected between the first render and this effect.
    setState(bridge.state);
    return off;
  }, []);

  useEffect(() => {
    services.App.GetVersion().then(setVersion, (error: Error) => setVersionError(error.message || 'unavailable'));
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-3 bg-[var(--surface)] text-[var(--text)]">
      <h1 className="text-2xl font-semibold tracking-tight">Velmarine</h1>
      <p className="font-mono text-sm text-[var(--muted)]" data-testid="version">
        {versionError ? `⚠ ${versionError}` : version ? `version ${version}` : '…'}
      </p>
      <p className="flex items-center gap-2 text-[13px]" data-testid="bridge-state" data-state={state}>
        <span className={`inline-block h-2 w-2 rounded-full ${stateDot[state]}`} />
        {stateText[state]} · {bridge.kind === 'window' ? 'window' : 'browser mode'}
      </p>
    </main>
  );
}
