import type { ConnectionSyncState, RemoteHost, RemoteHostStatus } from '../bridge/types';
import { sshAuthFields, sshAuthOf } from './sshAuth';

// Saved-host rows of the connection dialog: labels, badges, the filter and paging.

export function isLocalEntry(host: RemoteHost): boolean {
  return host.Kind === 'local';
}

export function hostLabel(host: RemoteHost): string {
  if (isLocalEntry(host)) return host.Name || host.TmuxSessionName || 'Local session';
  return host.Name || `${host.Username}@${host.Host}`;
}

export function matchesFilter(host: RemoteHost, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return true;
  return [host.Name, `${host.Username}@${host.Host}`, host.Kind].join(' ').toLowerCase().includes(needle);
}

export const pageSize = 20;

export function page<T>(items: readonly T[], number: number): { items: T[]; count: number } {
  const count = Math.max(1, Math.ceil(items.length / pageSize));
  const current = Math.min(Math.max(1, number), count);
  return { items: items.slice((current - 1) * pageSize, current * pageSize), count };
}

// The sync badge of an entry from a managed list, or null for one the user added.
export function syncBadge(
  host: RemoteHost,
  sync: ConnectionSyncState | null,
): { text: string; tooltip: string } | null {
  if (!host.ExternalID) return null;
  const path = sync?.sourcePath ?? '';
  const at = sync?.lastSyncAt ?? '';
  let tooltip = path ? (at ? `Last synced from ${path} at ${at}` : `Last synced from ${path}`) : 'Not synced yet';
  if (host.LocalOverride) tooltip += ' — detached from the managed list';
  return { text: host.LocalOverride ? 'Detached' : 'Synced', tooltip };
}

export function metadataBadge(host: RemoteHost): { text: string; tooltip: string } | null {
  const tags = (host.ComplianceTags ?? []).filter((t) => t !== '');
  const fields: [string, string][] = [
    ['Environment', host.Environment ?? ''],
    ['Team', host.Team ?? ''],
    ['Owner', host.Owner ?? ''],
    ['Note', host.Note ?? ''],
    ['Compliance', tags.join(', ')],
  ];
  const present = fields.filter(([, value]) => value !== '');
  if (present.length === 0) return null;
  return {
    text: host.Environment || 'Metadata',
    tooltip: present.map(([label, value]) => `${label}: ${value}`).join('\n'),
  };
}

// A remote entry without a stored secret that its authentication asks for: WinRM's
// password, an SSH password or key passphrase. SSH automatic and agent authentication
// connect without one.
export function needsCredential(status: RemoteHostStatus): boolean {
  if (isLocalEntry(status.host) || status.hasCredential) return false;
  if (status.host.Kind === 'winrm') return true;
  const fields = sshAuthFields(sshAuthOf(status.host.AuthType));
  return fields.password === 'required' || fields.keyFile;
}

// WinRM's TLS switch moves the port between the two standard ones; a custom port stays.
export function portForTls(port: number, useTls: boolean): number {
  if (port === 5985 || port === 5986) return useTls ? 5986 : 5985;
  return port;
}
