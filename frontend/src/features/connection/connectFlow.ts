import { services } from '../../bridge';
import { terminalStore } from '../../ui/stores';
import type { Tab } from '../../core/stores/terminalStore';
import { randomUUID } from '../../core/uuid';
import type { RemoteHost } from '../../core/bridge/types';
import {
  connectParams,
  hostFromForm,
  savedWithoutCredential,
  secretsOf,
  tabDetails,
  tabName,
} from '../../core/connection/connectionForm';
import type { ConnectionForm } from '../../core/connection/connectionForm';
import type { ConnectApprovals } from '../../core/connection/connectPrompts';
import { hostLabel } from '../../core/connection/savedHosts';

export const saveWarning = 'Connected, but failed to save this connection for later';
export const touchWarning = 'Failed to update last-used time for this saved host';

// Where the form came from: a saved entry connected with its stored credential, or one
// being completed with a secret the user types now.
export interface FormOrigin {
  saved: RemoteHost | null;
  completing: boolean;
}

function errorText(error: unknown, fallback: string): string {
  return (error instanceof Error && error.message) || fallback;
}

function addActiveTab(tab: Tab): void {
  const store = terminalStore.getState();
  store.addTab(tab);
  store.setActiveTab(tab.id);
}

// Opens a remote tab from the form with what the user approved while connecting (new host
// keys, an unlocked key). Resolves with a warning when the tab opened but its saving (or
// touching) failed; rejects with the text to show when the open failed.
export async function connectRemote(
  form: ConnectionForm,
  origin: FormOrigin,
  approvals: ConnectApprovals,
): Promise<string> {
  const saved = origin.saved;
  const savedHostId = saved ? saved.ID : '';
  const tabId = `${form.kind}:${randomUUID()}`;
  let id: string;
  try {
    id = await services.PTYService.OpenRemoteTerminal(tabId, connectParams(form, savedHostId, approvals));
  } catch (error) {
    throw new Error(errorText(error, 'Connection failed'), { cause: error });
  }
  let warning = '';
  let tabHostId = savedHostId;
  const { password, passphrase } = secretsOf(form);
  if (form.saveTerminal && (origin.completing || !saved)) {
    // A new host gets its id here, so the tab can link to it even when the save fails
    // after the host was stored (its credential could not be).
    const hostId = saved?.ID || randomUUID();
    try {
      const stored = await services.RemoteService.SaveRemoteHost(
        hostFromForm(form, hostId, saved?.Name ?? ''),
        password,
        passphrase,
      );
      tabHostId = stored.ID;
    } catch (error) {
      const partial = savedWithoutCredential(error instanceof Error ? error.message : '');
      if (partial) tabHostId = hostId;
      warning = partial ?? saveWarning;
    }
  } else if (saved) {
    try {
      await services.RemoteService.TouchRemoteHost(saved.ID);
    } catch {
      warning = touchWarning;
    }
  }
  const tab: Tab = {
    id,
    name: tabName(form, saved?.Name ?? ''),
    kind: form.kind,
    host: form.host.trim(),
    port: form.port,
    remote: tabDetails(form),
  };
  if (tabHostId) tab.savedHostId = tabHostId;
  if (form.kind === 'winrm') {
    tab.degraded = true;
    tab.degradedMsg = 'WinRM: command/response only — not a live shell';
  }
  addActiveTab(tab);
  return warning;
}

// Opens a saved local session (a plain shell, or its tmux session).
export async function connectLocalEntry(entry: RemoteHost): Promise<string> {
  let id: string;
  try {
    id = await services.PTYService.OpenRemoteTerminal(`local:${randomUUID()}`, {
      kind: 'local',
      host: '',
      port: 0,
      username: '',
      authType: '',
      savePassword: false,
      savedHostId: entry.ID,
      useTmux: false,
      tmuxSessionName: entry.TmuxSessionName,
      useTls: false,
      insecureSkipVerify: false,
    });
  } catch (error) {
    throw new Error(errorText(error, 'Connection failed'), { cause: error });
  }
  let warning = '';
  try {
    await services.RemoteService.TouchRemoteHost(entry.ID);
  } catch {
    warning = touchWarning;
  }
  // The session's name lets the tab list hide the captured pane of this same session.
  addActiveTab({
    id,
    name: hostLabel(entry),
    kind: 'local',
    savedHostId: entry.ID,
    remote: {
      host: '',
      port: 0,
      username: '',
      authType: '',
      privateKeyPath: '',
      useTmux: false,
      tmuxSessionName: entry.TmuxSessionName,
      useTls: false,
      insecureSkipVerify: false,
    },
  });
  return warning;
}
