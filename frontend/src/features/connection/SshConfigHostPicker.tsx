import { useId } from 'react';
import type { SshConfigHost } from '../../core/bridge/types';
import { findSshConfigHost } from '../../core/connection/sshConfigHosts';
import { Note } from './formControls';

// The aliases of ~/.ssh/config to fill the SSH form from, why the file could not be
// read, and, for the alias chosen, the command its entry would run and what in it could
// not be followed. Nothing shows when there is no config and no alias.
export function SshConfigHostPicker(props: {
  hosts: readonly SshConfigHost[];
  error: string;
  alias: string;
  onChoose: (entry: SshConfigHost) => void;
}): React.JSX.Element | null {
  const id = useId();
  const chosen = findSshConfigHost(props.hosts, props.alias);
  if (props.error) return <Note warn>⚠ ~/.ssh/config could not be read: {props.error}</Note>;
  if (props.hosts.length === 0) return null;
  return (
    <>
      {/* The label stands beside the list, not around it: its options are no part of its name. */}
      <div className="flex flex-col gap-1 text-[12px] text-muted">
        <label htmlFor={id}>From ~/.ssh/config</label>
        <select
          id={id}
          value={chosen ? chosen.alias : ''}
          onChange={(e) => {
            const entry = findSshConfigHost(props.hosts, e.target.value);
            if (entry) props.onChoose(entry);
          }}
          className="h-7 rounded border border-line bg-raised px-1 font-mono text-[13px] text-fg focus:border-accent focus:outline-none"
        >
          <option value="" disabled>
            Choose an alias…
          </option>
          {props.hosts.map((h) => (
            <option key={h.alias} value={h.alias}>
              {h.alias}
            </option>
          ))}
        </select>
      </div>
      {chosen && (chosen.identityFiles ?? []).length > 0 ? (
        <Note>Key files of this entry: {(chosen.identityFiles ?? []).join(', ')}</Note>
      ) : null}
      {chosen?.refusal ? <Note warn>⚠ {chosen.refusal}</Note> : null}
      {(chosen?.warnings ?? []).map((w) => (
        <Note key={w} warn>
          ⚠ {w}
        </Note>
      ))}
    </>
  );
}
