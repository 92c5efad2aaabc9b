import { useEffect, useState } from 'react';
import { services } from '../bridge';
import { MasterPasswordDialog } from './MasterPasswordDialog';
import type { MasterPasswordMode } from './MasterPasswordDialog';
import { loadApiKeys } from './startup';

type Gate = { state: 'checking' } | { state: 'password'; mode: MasterPasswordMode } | { state: 'ready' };

// Runs once when the frame is first shown: asks for the master password when the credential
// store needs one, otherwise loads the stored API keys. The frame stays visible behind it.
export function StartupGate(): React.JSX.Element | null {
  const [gate, setGate] = useState<Gate>({ state: 'checking' });
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      try {
        if (!(await services.SettingsService.NeedsMasterPassword())) {
          loadApiKeys();
          if (!cancelled) setGate({ state: 'ready' });
          return;
        }
        const has = await services.SettingsService.HasMasterPassword();
        if (!cancelled) setGate({ state: 'password', mode: has ? 'unlock' : 'set' });
      } catch (error) {
        console.warn(
          `start-up: skipping the master password check: ${error instanceof Error ? error.message : String(error)}`,
        );
        if (!cancelled) setGate({ state: 'ready' });
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);
  if (gate.state !== 'password') return <span hidden data-testid="startup-gate" data-state={gate.state} />;
  return <MasterPasswordDialog mode={gate.mode} onDone={() => setGate({ state: 'ready' })} />;
}
