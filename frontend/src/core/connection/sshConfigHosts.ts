import type { SshConfigHost } from '../bridge/types';
import type { ConnectionForm } from './connectionForm';

// The aliases of ~/.ssh/config in the SSH form: choosing one fills the form, and what the
// user types afterwards wins.

// The form filled from an alias: its host name, port and jump hosts, its user when it
// names one (else the one typed), and the alias itself, whose entry fills in on the
// connecting side what the form leaves empty (its key files among them). The
// authentication stays as chosen.
export function formWithSshConfigHost(form: ConnectionForm, entry: SshConfigHost): ConnectionForm {
  return {
    ...form,
    kind: 'ssh',
    host: entry.hostName || entry.alias,
    port: entry.port || 22,
    username: entry.user || form.username,
    jumpHosts: entry.proxyJump,
    sshConfigAlias: entry.alias,
  };
}

// The form after the user typed host: once it names another host than the alias does,
// the alias no longer describes it and is dropped.
export function formWithHostTyped(
  form: ConnectionForm,
  host: string,
  entries: readonly SshConfigHost[],
): ConnectionForm {
  const entry = findSshConfigHost(entries, form.sshConfigAlias);
  const typed = host.trim();
  const sameHost = entry !== null && (typed === entry.hostName || typed === entry.alias);
  return { ...form, host, sshConfigAlias: sameHost ? form.sshConfigAlias : '' };
}

export function findSshConfigHost(entries: readonly SshConfigHost[], alias: string): SshConfigHost | null {
  if (alias === '') return null;
  return entries.find((e) => e.alias === alias) ?? null;
}
