import { AlertTriangle, Monitor, Server, Terminal } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { KeyboardEvent, ReactNode } from 'react';
import { services } from '../../bridge';
import type { ConnectionSyncState, HostKeyStatus, RemoteHostStatus, SshConfigHost } from '../../core/bridge/types';
import { canConnect, connectBlocker, emptyForm, formFromHost } from '../../core/connection/connectionForm';
import type { ConnectionForm } from '../../core/connection/connectionForm';
import {
  hostPortKey,
  noApprovals,
  promptFor,
  withHostKeyAccepted,
  withKeyUnlocked,
} from '../../core/connection/connectPrompts';
import type { ConnectApprovals } from '../../core/connection/connectPrompts';
import { jumpHostsParam } from '../../core/connection/jumpHosts';
import {
  hostLabel,
  isLocalEntry,
  matchesFilter,
  metadataBadge,
  needsCredential,
  page,
  portForTls,
  syncBadge,
} from '../../core/connection/savedHosts';
import { formWithHostTyped, formWithSshConfigHost } from '../../core/connection/sshConfigHosts';
import { hasCustomWinRMSettings } from '../../core/connection/winrmSettings';
import { Button, DialogShell, Input, Tip } from '../../ui';
import { openLocalTerminal } from '../terminal';
import { connectLocalEntry, connectRemote } from './connectFlow';
import type { FormOrigin } from './connectFlow';
import { clearConnectionRequest, pendingConnectionRequest } from './connectionRequest';
import type { InitialConnection } from './connectionRequest';
import { hostKeyConfirmView, keyPassphraseView } from './connectPromptViews';
import type { HostKeyPrompt } from './connectPromptViews';
import { Check, Labelled, Note, TextField } from './formControls';
import { JumpViaField } from './JumpViaField';
import { SshAuthFields } from './SshAuthFields';
import { SshConfigHostPicker } from './SshConfigHostPicker';
import { WinRMAdvanced } from './WinRMAdvanced';

type View = 'type' | 'recentAll' | 'form' | 'hostKeyConfirm' | 'keyPassphrase';

interface Settings {
  promptNewHostKeys: boolean;
  sync: ConnectionSyncState | null;
}

const noOrigin: FormOrigin = { saved: null, completing: false };
const recentCount = 6;

interface SshConfigHosts {
  hosts: SshConfigHost[];
  error: string;
}
const noSshConfigHosts: SshConfigHosts = { hosts: [], error: '' };

// The "New Terminal" dialog: opens a local shell, an SSH or a WinRM session, typed in or
// picked from the saved hosts, with the host-key confirmation for new SSH hosts.
export function NewTerminalDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initial?: InitialConnection | undefined;
}): React.JSX.Element {
  const [view, setView] = useState<View>('type');
  const [status, setStatus] = useState<'idle' | 'connecting' | 'error'>('idle');
  const [error, setError] = useState('');
  const [warning, setWarning] = useState('');
  const [hosts, setHosts] = useState<RemoteHostStatus[]>([]);
  const [filter, setFilter] = useState('');
  const [pageNumber, setPageNumber] = useState(1);
  const [form, setForm] = useState<ConnectionForm>(emptyForm);
  const [origin, setOrigin] = useState<FormOrigin>(noOrigin);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  // Null until this opening has read the settings: until then nobody knows whether a new
  // host key must be shown, so nothing connects.
  const [settings, setSettings] = useState<Settings | null>(null);
  const [hostKey, setHostKey] = useState<HostKeyPrompt | null>(null);
  // What the user approved during this connection attempt, carried into each retry.
  const [approvals, setApprovals] = useState<ConnectApprovals>(noApprovals);
  // The protected key being asked about and the passphrase typed for it (this attempt only).
  const [unlock, setUnlock] = useState<{ path: string; passphrase: string } | null>(null);
  const [sshConfig, setSshConfig] = useState<SshConfigHosts>(noSshConfigHosts);

  const loadHosts = (): Promise<void> =>
    services.RemoteService.ListRemoteHostsWithStatus().then(
      (list) => setHosts(list ?? []),
      () => setHosts([]),
    );

  // Each opening starts afresh: at the choice of type, or at the form filled in from a request.
  const [shown, setShown] = useState({ open: false, initial: props.initial });
  if (shown.open !== props.open || shown.initial !== props.initial) {
    setShown({ open: props.open, initial: props.initial });
    if (props.open) {
      const initial = props.initial ?? pendingConnectionRequest();
      setStatus('idle');
      setError('');
      setWarning('');
      setFilter('');
      setPageNumber(1);
      setOrigin(noOrigin);
      setHostKey(null);
      setApprovals(noApprovals);
      setUnlock(null);
      setSshConfig(noSshConfigHosts);
      setSettings(null);
      setForm(initial ? { ...emptyForm, kind: 'ssh', host: initial.host, port: initial.port } : emptyForm);
      setAdvancedOpen(false);
      setView(initial ? 'form' : 'type');
    }
  }

  useEffect(() => {
    if (!props.open) return;
    // The form started from the pending request above; it is used up.
    if (!props.initial) clearConnectionRequest();
    void loadHosts();
    let live = true;
    services.PTYService.ListSshConfigHosts().then(
      (list) => live && setSshConfig({ hosts: list.hosts ?? [], error: list.error }),
      (e: unknown) => live && setSshConfig({ hosts: [], error: (e instanceof Error && e.message) || 'no answer' }),
    );
    services.SettingsService.GetSettings().then(
      (c) => live && setSettings({ promptNewHostKeys: c.PromptNewHostKeys !== false, sync: c.ConnectionSync ?? null }),
      // Settings that cannot be read: new host keys are shown, as without the switch.
      () => live && setSettings({ promptNewHostKeys: true, sync: null }),
    );
    return () => {
      live = false;
    };
  }, [props.open, props.initial]);

  const set = (change: Partial<ConnectionForm>): void => setForm((f) => ({ ...f, ...change }));
  // A form starts with its advanced WinRM settings shown when any of them is not the default.
  const startForm = (f: ConnectionForm, o: FormOrigin): void => {
    setForm(f);
    setOrigin(o);
    setAdvancedOpen(f.kind === 'winrm' && hasCustomWinRMSettings(f, f.useTls));
  };
  const busy = status === 'connecting';
  const cannotConnect = busy || settings === null;
  const fail = (text: string): void => {
    setStatus('error');
    setError(text);
  };

  // After a successful open: close, or stay to show the warning of a secondary failure.
  const opened = (warn: string): void => {
    setStatus('idle');
    if (warn) setWarning(warn);
    else props.onOpenChange(false);
  };

  const openLocal = async (): Promise<void> => {
    setStatus('connecting');
    try {
      await openLocalTerminal();
      opened('');
    } catch (e) {
      fail((e instanceof Error && e.message) || 'Failed to open terminal');
    }
  };

  // Connects with what the user approved so far. A failure that asks for the user (a new
  // host key, a key's passphrase) shows its prompt, whose answer retries with it added.
  const connectNow = async (f: ConnectionForm, o: FormOrigin, a: ConnectApprovals): Promise<void> => {
    setStatus('connecting');
    setError('');
    try {
      opened(await connectRemote(f, o, a));
    } catch (e) {
      const message = (e as Error).message;
      const prompt = f.kind === 'ssh' ? promptFor(message, hostPortKey(f.host.trim(), f.port), a) : null;
      if (!prompt) {
        fail(message);
        return;
      }
      setStatus('idle');
      setApprovals(a);
      if (prompt.kind === 'hostKey') {
        setHostKey({ ...prompt, changed: false });
        setView('hostKeyConfirm');
      } else {
        setUnlock({ path: prompt.path, passphrase: '' });
        setView('keyPassphrase');
        if (prompt.again) fail('That passphrase did not unlock the key; try again.');
      }
    }
  };

  const connect = async (f: ConnectionForm, o: FormOrigin): Promise<void> => {
    if (settings === null) return;
    // A host behind jump hosts cannot be probed directly: its key, like each hop's, is
    // asked about when the connection meets it.
    if (f.kind === 'ssh' && settings.promptNewHostKeys && jumpHostsParam(f.jumpHosts) === '') {
      setStatus('connecting');
      let trust: HostKeyStatus | null = null;
      try {
        trust = await services.PTYService.CheckHostKeyTrust(f.host.trim(), f.port);
      } catch {
        // The backend's own check at connect time decides.
      }
      if (trust && !trust.known) {
        setStatus('idle');
        setApprovals(noApprovals);
        setHostKey(probedHostKey(trust, hostPortKey(f.host.trim(), f.port)));
        setView('hostKeyConfirm');
        return;
      }
    }
    await connectNow(f, o, noApprovals);
  };

  const submit = (): void => {
    if (!cannotConnect && canConnect(form)) void connect(form, origin);
  };
  // Enter connects from any field; on a button it presses that button instead.
  const submitOnEnter = (e: KeyboardEvent): void => {
    if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) {
      e.preventDefault();
      submit();
    }
  };

  const connectSaved = async (entry: RemoteHostStatus): Promise<void> => {
    if (isLocalEntry(entry.host)) {
      setStatus('connecting');
      try {
        opened(await connectLocalEntry(entry.host));
      } catch (e) {
        fail((e as Error).message);
      }
      return;
    }
    const f = formFromHost(entry.host);
    if (!needsCredential(entry)) {
      const o = { saved: entry.host, completing: false };
      startForm(f, o);
      await connect(f, o);
      return;
    }
    startForm({ ...f, saveTerminal: true }, { saved: entry.host, completing: true });
    setView('form');
  };

  const toggleOverride = async (entry: RemoteHostStatus): Promise<void> => {
    const detach = !entry.host.LocalOverride;
    try {
      await services.RemoteService.SaveRemoteHost({ ...entry.host, LocalOverride: detach }, '', '');
      await loadHosts();
    } catch {
      fail(detach ? 'Failed to detach host' : 'Failed to re-attach host');
    }
  };

  const forget = async (id: string): Promise<void> => {
    try {
      await services.RemoteService.ForgetRemoteHost(id);
      await loadHosts();
    } catch {
      fail('Failed to remove saved host');
    }
  };

  const row = (entry: RemoteHostStatus): React.JSX.Element => {
    const sync = syncBadge(entry.host, settings?.sync ?? null);
    const meta = metadataBadge(entry.host);
    return (
      <li
        key={entry.host.ID}
        className="flex h-8 items-center gap-2 rounded px-2 hover:bg-hover"
        data-testid="saved-host"
      >
        <span className="truncate font-mono text-[13px]">{hostLabel(entry.host)}</span>
        <span className="text-[11px] text-muted">{entry.host.Kind}</span>
        {needsCredential(entry) ? (
          <Tip content="No stored credential — you'll be prompted to authenticate on connect">
            <AlertTriangle size={13} className="shrink-0 text-warn" aria-label="No stored credential" />
          </Tip>
        ) : null}
        {sync ? (
          <Tip content={sync.tooltip}>
            <span className="rounded border border-line px-1 text-[11px] text-muted">{sync.text}</span>
          </Tip>
        ) : null}
        {meta ? (
          <Tip content={meta.tooltip}>
            <span className="rounded border border-line px-1 text-[11px] text-muted">{meta.text}</span>
          </Tip>
        ) : null}
        <span className="ml-auto flex shrink-0 gap-1">
          <Button size="sm" disabled={cannotConnect} onClick={() => void connectSaved(entry)}>
            Connect
          </Button>
          {entry.host.ExternalID ? (
            <Button size="sm" disabled={busy} onClick={() => void toggleOverride(entry)}>
              {entry.host.LocalOverride ? 'Re-sync' : 'Detach'}
            </Button>
          ) : null}
          <Button
            size="sm"
            variant="ghost"
            aria-label="Remove saved host"
            disabled={busy}
            onClick={() => void forget(entry.host.ID)}
          >
            ×
          </Button>
        </span>
      </li>
    );
  };

  const messages = (
    <>
      {status === 'error' && error ? <Note warn>⚠ {error}</Note> : null}
      {warning ? <Note warn>⚠ {warning}</Note> : null}
    </>
  );

  let title = 'New Terminal';
  let body: ReactNode;
  let footer: ReactNode = null;

  if (view === 'type') {
    const choices = [
      {
        icon: <Terminal size={16} />,
        label: 'Local',
        text: 'Open a shell on this machine',
        run: () => void openLocal(),
      },
      {
        icon: <Server size={16} />,
        label: 'Unix / Linux (SSH)',
        text: 'Connect to a remote host over SSH',
        run: () => {
          startForm({ ...emptyForm, kind: 'ssh', port: 22 }, noOrigin);
          setView('form');
        },
      },
      {
        icon: <Monitor size={16} />,
        label: 'Remote Windows (WinRM)',
        text: 'Command/response only — not a live shell',
        run: () => {
          startForm({ ...emptyForm, kind: 'winrm', port: 5986, useTls: true }, noOrigin);
          setView('form');
        },
      },
    ];
    body = (
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1.5">
          {choices.map((c) => (
            <button
              key={c.label}
              type="button"
              disabled={busy}
              onClick={c.run}
              className="flex items-center gap-3 rounded border border-line bg-raised px-3 py-2 text-left hover:bg-hover focus-visible:outline focus-visible:outline-accent disabled:opacity-50"
            >
              <span className="text-muted">{c.icon}</span>
              <span className="flex flex-col">
                <span className="text-[13px] font-medium">{c.label}</span>
                <span className="text-[12px] text-muted">{c.text}</span>
              </span>
            </button>
          ))}
        </div>
        {hosts.length > 0 ? (
          <div className="flex flex-col gap-1">
            <div className="text-[12px] font-semibold text-muted">Recent</div>
            <ul className="flex flex-col">{hosts.slice(0, recentCount).map(row)}</ul>
            {hosts.length > recentCount ? (
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setFilter('');
                  setPageNumber(1);
                  setView('recentAll');
                }}
              >
                Show All ({hosts.length})
              </Button>
            ) : null}
          </div>
        ) : null}
        {messages}
      </div>
    );
  } else if (view === 'recentAll') {
    const matching = hosts.filter((h) => matchesFilter(h.host, filter));
    const shown = page(matching, pageNumber);
    const current = Math.min(pageNumber, shown.count);
    body = (
      <div className="flex flex-col gap-2">
        <Input
          autoFocus
          placeholder="Filter by name, host, or username..."
          value={filter}
          onChange={(e) => {
            setFilter(e.target.value);
            setPageNumber(1);
          }}
        />
        {matching.length === 0 ? (
          <Note>No saved connections match "{filter}"</Note>
        ) : (
          <ul className="flex flex-col">{shown.items.map(row)}</ul>
        )}
        <div className="flex items-center justify-center gap-3 text-[12px]">
          <Button size="sm" disabled={current <= 1} onClick={() => setPageNumber(current - 1)}>
            ← Prev
          </Button>
          <span>
            Page {current} of {shown.count}
          </span>
          <Button size="sm" disabled={current >= shown.count} onClick={() => setPageNumber(current + 1)}>
            Next →
          </Button>
        </div>
        {messages}
      </div>
    );
    footer = <Button onClick={() => setView('type')}>Back</Button>;
  } else if (view === 'form') {
    const ssh = form.kind === 'ssh';
    const blocker = connectBlocker(form);
    title = ssh ? 'New Terminal — SSH' : 'New Terminal — WinRM';
    body = (
      <div className="flex flex-col gap-2" onKeyDown={submitOnEnter}>
        {ssh ? (
          <SshConfigHostPicker
            hosts={sshConfig.hosts}
            error={sshConfig.error}
            alias={form.sshConfigAlias}
            onChoose={(entry) => setForm((f) => formWithSshConfigHost(f, entry))}
          />
        ) : null}
        <div className="grid grid-cols-[1fr_6rem] gap-2">
          <Labelled label="Host">
            <Input
              autoFocus
              placeholder="10.0.1.5"
              value={form.host}
              onChange={(e) => {
                const host = e.target.value;
                setForm((f) => formWithHostTyped(f, host, sshConfig.hosts));
              }}
              className="font-mono"
            />
          </Labelled>
          <Labelled label="Port">
            <Input
              type="number"
              value={form.port}
              min={1}
              max={65535}
              onChange={(e) => set({ port: Number.parseInt(e.target.value, 10) || 0 })}
              className="font-mono"
            />
          </Labelled>
        </div>
        <Labelled label="Username">
          <Input value={form.username} onChange={(e) => set({ username: e.target.value })} />
        </Labelled>
        {ssh ? (
          <>
            <JumpViaField form={form} set={set} />
            <SshAuthFields form={form} set={set} />
          </>
        ) : (
          <>
            <Note>WinRM supports password authentication only.</Note>
            <TextField
              label="Password"
              type="password"
              value={form.password}
              onText={(password) => set({ password })}
            />
          </>
        )}
        <Check label="Save Terminal" checked={form.saveTerminal} onChange={(saveTerminal) => set({ saveTerminal })} />
        {ssh && form.saveTerminal ? (
          <Check label="Use tmux if available" checked={form.useTmux} onChange={(useTmux) => set({ useTmux })} />
        ) : null}
        {ssh && form.saveTerminal && form.useTmux ? (
          <>
            <Labelled label="tmux session name">
              <Input
                placeholder="velmarine (default)"
                value={form.tmuxSessionName}
                onChange={(e) => set({ tmuxSessionName: e.target.value })}
              />
            </Labelled>
            <Note>
              Creates this session if it doesn't exist yet, or reattaches to it if it's still running — including after
              it was closed or lost elsewhere.
            </Note>
          </>
        ) : null}
        {ssh ? (
          <Note>
            {settings?.promptNewHostKeys !== false
              ? "You'll be asked to confirm this host's key the first time you connect to it."
              : "The first connection to a new host trusts and remembers its key automatically; a later connection presenting a different key is always refused. Enable “Prompt to accept new SSH host keys” in Settings → Terminals to review each new host's fingerprint yourself."}
          </Note>
        ) : (
          <>
            <Check
              label="Use TLS"
              checked={form.useTls}
              onChange={(useTls) => set({ useTls, port: portForTls(form.port, useTls) })}
            />
            {form.useTls ? (
              <>
                <Check
                  label="Skip certificate verification (self-signed)"
                  checked={form.insecureSkipVerify}
                  onChange={(insecureSkipVerify) => set({ insecureSkipVerify })}
                />
                <Note>
                  Only for servers with a self-signed or otherwise untrusted certificate — verification is on unless you
                  check this.
                </Note>
              </>
            ) : (
              <Note warn>
                ⚠ Plaintext WinRM: your credentials and ALL terminal traffic are sent unencrypted. Prefer TLS unless the
                host has no certificate.
              </Note>
            )}
            <WinRMAdvanced form={form} set={set} open={advancedOpen} onOpenChange={setAdvancedOpen} />
            <Note>Ctrl+C has no effect on a running remote command.</Note>
          </>
        )}
        {messages}
      </div>
    );
    footer = (
      <>
        <Button onClick={() => setView('type')} disabled={busy}>
          Back
        </Button>
        <Button
          variant="primary"
          disabled={cannotConnect || blocker !== null}
          title={blocker ?? undefined}
          onClick={submit}
        >
          {busy ? 'Connecting...' : 'Connect'}
        </Button>
      </>
    );
  } else if (view === 'hostKeyConfirm' && hostKey) {
    ({ title, body, footer } = hostKeyConfirmView({
      prompt: hostKey,
      busy,
      messages,
      onBack: () => setView('form'),
      onAccept: () => void connectNow(form, origin, withHostKeyAccepted(approvals, hostKey)),
    }));
  } else if (view === 'keyPassphrase' && unlock) {
    ({ title, body, footer } = keyPassphraseView({
      path: unlock.path,
      passphrase: unlock.passphrase,
      onPassphrase: (passphrase) => setUnlock({ ...unlock, passphrase }),
      busy,
      messages,
      onBack: () => {
        setUnlock(null);
        setView('form');
      },
      onUnlock: () => void connectNow(form, origin, withKeyUnlocked(approvals, unlock.path, unlock.passphrase)),
    }));
  }

  return (
    <DialogShell
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={title}
      footer={footer}
      width="32rem"
      testId="connection-dialog"
    >
      {body}
    </DialogShell>
  );
}

// The prompt for a key the trust check found unknown or changed on the target itself.
function probedHostKey(trust: HostKeyStatus, hostPort: string): HostKeyPrompt {
  return {
    hostPort,
    keyType: trust.keyType,
    fingerprint: trust.fingerprint,
    changed: trust.changed,
    jumpHost: false,
    revoked: trust.revoked === true,
    changedStore: trust.changedStore,
    notes: trust.notes ?? [],
  };
}
