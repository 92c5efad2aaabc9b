import { useEffect, useState } from 'react';
import { services } from '../../bridge';
import type { ForwardingConfig, LLMPolicyStatusView, RetrievalResourcesView } from '../../core/bridge/types';
import {
  clamp,
  emptyPolicy,
  retrievalFailure,
  retrievalKind,
  retrievalSummary,
} from '../../core/settings/settingsRules';
import { Button, DialogShell, Input } from '../../ui';
import { Footer, Hint, Row, Section, Toggle } from './settingsParts';

function failure(error: unknown, fallback: string): string {
  return (error instanceof Error && error.message) || fallback;
}

export function AuditForwardingTab(): React.JSX.Element {
  const [config, setConfig] = useState<ForwardingConfig | null>(null);
  const [policy, setPolicy] = useState<LLMPolicyStatusView>(emptyPolicy);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    services.SettingsService.GetForwardingSettings().then(
      (c) => live && setConfig(c),
      (e: unknown) => live && setError(failure(e, 'Could not load audit forwarding settings')),
    );
    services.SettingsService.GetLLMPolicyStatus().then(
      (p) => live && setPolicy({ ...emptyPolicy, ...p }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const managedLock = policy.managed && policy.verified && policy.claimsAuditForwarding;
  const unverifiedLock = policy.managed && !policy.verified;
  const locked = !config || managedLock || unverifiedLock;
  const set = (change: Partial<ForwardingConfig>): void => setConfig((c) => (c ? { ...c, ...change } : c));
  const save = async (): Promise<void> => {
    if (!config) return;
    setSaving(true);
    setError('');
    try {
      const record = {
        ...config,
        BatchSize: clamp(config.BatchSize, 1, 4096),
        RetryMax: clamp(config.RetryMax, 0, 12),
      };
      await services.SettingsService.SetForwarding(record);
      setConfig(record);
      setSaved(true);
      window.setTimeout(() => setSaved(false), 2000);
    } catch (e) {
      setError(failure(e, 'Could not save audit forwarding settings'));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Section title="Audit forwarding">
      <Hint>
        Forward hash-chained audit records to an OTLP/HTTP collector. Terminal content and opaque payloads are never
        forwarded.
      </Hint>
      {managedLock ? (
        <Hint warn>
          Audit forwarding settings are managed by verified organization policy; local changes are disabled.
        </Hint>
      ) : null}
      {unverifiedLock ? (
        <Hint warn>
          No verified managed policy is available; audit forwarding settings remain locked until a trusted policy is
          available.
        </Hint>
      ) : null}
      <Toggle
        label="Enable audit forwarding"
        checked={config?.Enabled ?? false}
        disabled={locked}
        onChange={(Enabled) => set({ Enabled })}
      />
      <Row label="OTLP endpoint" htmlFor="fwd-endpoint">
        <Input
          id="fwd-endpoint"
          type="url"
          disabled={locked}
          value={config?.Endpoint ?? ''}
          onChange={(e) => set({ Endpoint: e.target.value })}
        />
      </Row>
      <Row
        label="Bearer token keychain reference"
        htmlFor="fwd-token"
        hint="This is a keychain item reference, not the bearer secret. The token remains in the OS keychain."
      >
        <Input
          id="fwd-token"
          disabled={locked}
          placeholder="e.g. audit-collector-token"
          value={config?.BearerTokenRef ?? ''}
          onChange={(e) => set({ BearerTokenRef: e.target.value })}
        />
      </Row>
      <div className="grid grid-cols-3 gap-2">
        <Row label="Batch size" htmlFor="fwd-batch">
          <Input
            id="fwd-batch"
            type="number"
            min={1}
            max={4096}
            disabled={locked}
            value={config?.BatchSize ?? 0}
            onChange={(e) => set({ BatchSize: Number.parseInt(e.target.value, 10) || 0 })}
          />
        </Row>
        <Row label="Flush interval" htmlFor="fwd-flush">
          <Input
            id="fwd-flush"
            disabled={locked}
            placeholder="5s"
            value={config?.FlushInterval ?? ''}
            onChange={(e) => set({ FlushInterval: e.target.value })}
          />
        </Row>
        <Row label="Maximum retries" htmlFor="fwd-retries">
          <Input
            id="fwd-retries"
            type="number"
            min={0}
            max={12}
            disabled={locked}
            value={config?.RetryMax ?? 0}
            onChange={(e) => set({ RetryMax: Number.parseInt(e.target.value, 10) || 0 })}
          />
        </Row>
      </div>
      {error ? <Hint warn>⚠ {error}</Hint> : null}
      <Footer>
        <Button variant="primary" disabled={locked || saving} onClick={() => void save()}>
          {saving ? 'Saving...' : saved ? 'Saved' : 'Save'}
        </Button>
      </Footer>
    </Section>
  );
}

export function RetrievalTab(): React.JSX.Element {
  const [view, setView] = useState<RetrievalResourcesView | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    services.LLMService.GetRetrievalResources().then(
      (v) => live && setView(v),
      (e: unknown) => live && setError(retrievalFailure(e instanceof Error ? e.message : '')),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Section title="Retrieval resources">
      <Hint>
        The org knowledge bases and web-search endpoint the assistant may consult. Configured by IT through organization
        policy; operators read this list and cannot add, remove, or repoint a resource.
      </Hint>
      {error ? <Hint warn>⚠ {error}</Hint> : null}
      {view ? (
        <>
          <p className="text-[13px]">{retrievalSummary(view)}</p>
          {view.claimed ? (
            <Hint>
              Retrieval resources are managed by verified organization policy. This list is read-only and local changes
              are disabled.
            </Hint>
          ) : null}
          <ul className="flex flex-col gap-1.5">
            {(view.resources ?? []).map((r) => (
              <li key={r.name} className="rounded border border-line bg-raised px-2 py-1">
                <div className="text-[13px] font-medium">{r.name}</div>
                <div className="text-[12px] text-muted">{retrievalKind(r.kind)}</div>
                {r.description ? <div className="text-[12px]">{r.description}</div> : null}
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </Section>
  );
}

function ChangePasswordDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }): React.JSX.Element {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState(false);
  // Each opening starts with empty fields.
  const [shownOpen, setShownOpen] = useState(false);
  if (shownOpen !== props.open) {
    setShownOpen(props.open);
    if (props.open) {
      setCurrent('');
      setNext('');
      setConfirm('');
      setError('');
      setDone(false);
    }
  }
  const submit = async (): Promise<void> => {
    if (next === '') return setError('New master password must not be empty.');
    if (next !== confirm) return setError('New passwords do not match.');
    setBusy(true);
    setError('');
    try {
      await services.SettingsService.ChangeMasterPassword(current, next);
      setCurrent('');
      setNext('');
      setConfirm('');
      setDone(true);
    } catch (e) {
      setError(failure(e, 'Failed to change the master password'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <DialogShell
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="Change Master Password"
      testId="change-master-password"
      footer={
        done ? (
          <Button variant="primary" onClick={() => props.onOpenChange(false)}>
            Close
          </Button>
        ) : (
          <>
            <Button onClick={() => props.onOpenChange(false)} disabled={busy}>
              Cancel
            </Button>
            <Button variant="primary" disabled={busy} onClick={() => void submit()}>
              {busy ? 'Re-encrypting…' : 'Change master password'}
            </Button>
          </>
        )
      }
    >
      {done ? (
        <p className="text-[13px] text-ok">Master password changed.</p>
      ) : (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Row label="Current master password" htmlFor="mp-current">
            <Input
              id="mp-current"
              type="password"
              autoFocus
              value={current}
              onChange={(e) => setCurrent(e.target.value)}
            />
          </Row>
          <Row label="New master password" htmlFor="mp-new">
            <Input id="mp-new" type="password" value={next} onChange={(e) => setNext(e.target.value)} />
          </Row>
          <Row label="Confirm new master password" htmlFor="mp-confirm">
            <Input id="mp-confirm" type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </Row>
          {error ? <Hint warn>⚠ {error}</Hint> : null}
          <button type="submit" hidden />
        </form>
      )}
    </DialogShell>
  );
}

export function SecurityTab(): React.JSX.Element {
  const [has, setHas] = useState<boolean | null>(null);
  const [changing, setChanging] = useState(false);
  useEffect(() => {
    let live = true;
    services.SettingsService.HasMasterPassword().then(
      (v) => live && setHas(v),
      () => live && setHas(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Section title="Master password">
      {has === null ? (
        <Hint>Checking keychain status…</Hint>
      ) : has ? (
        <>
          <p className="text-[13px]">
            Stored credentials are encrypted on disk and unlocked with your master password.
          </p>
          <div>
            <Button onClick={() => setChanging(true)}>Change master password</Button>
          </div>
        </>
      ) : (
        <p className="text-[13px]">
          No master password configured — this is expected on Windows and macOS, where credentials are protected by the
          OS keychain (Windows Credential Manager / macOS Keychain). A master password is only used when no OS keychain
          is available (typically on Linux).
        </p>
      )}
      <ChangePasswordDialog open={changing} onOpenChange={setChanging} />
    </Section>
  );
}

export function AboutTab(): React.JSX.Element {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    services.SettingsService.GetVersion().then(
      (v) => live && setVersion(v || 'version unavailable'),
      () => live && setVersion('version unavailable'),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Section>
      <dl className="grid grid-cols-[8rem_1fr] gap-y-1.5 text-[13px]">
        <dt className="text-muted">Application</dt>
        <dd>Velmarine</dd>
        <dt className="text-muted">Version</dt>
        <dd className="font-mono" data-testid="about-version">
          {version ?? '…'}
        </dd>
      </dl>
      <Footer>
        <span />
      </Footer>
    </Section>
  );
}
