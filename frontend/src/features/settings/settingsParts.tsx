import { useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { services } from '../../bridge';
import type { AppConfig } from '../../core/bridge/types';
import { Button } from '../../ui';

// Reads the whole configuration, replaces the fields a tab edits and writes it back, so
// that fields other tabs (or the backend) changed are kept.
export async function mergeSave(change: Partial<AppConfig>): Promise<void> {
  const config = await services.SettingsService.GetSettings();
  await services.SettingsService.SaveSettings({ ...config, ...change });
}

type SaveState = 'idle' | 'saving' | 'saved' | 'failed';

// A tab's save button: "Saving..." while busy, "Saved!" for 2 s, "Save failed" for 3 s.
export function SaveButton(props: {
  save(): Promise<void>;
  disabled?: boolean;
  savedText?: string;
}): React.JSX.Element {
  const [state, setState] = useState<SaveState>('idle');
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const run = async (): Promise<void> => {
    setState('saving');
    let next: SaveState = 'saved';
    try {
      await props.save();
    } catch {
      next = 'failed';
    }
    setState(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setState('idle'), next === 'saved' ? 2000 : 3000);
  };
  const label = { idle: 'Save', saving: 'Saving...', saved: props.savedText ?? 'Saved!', failed: 'Save failed' }[state];
  return (
    <Button variant="primary" disabled={props.disabled || state === 'saving'} onClick={() => void run()}>
      {label}
    </Button>
  );
}

export function Section(props: { title?: string; children: ReactNode }): React.JSX.Element {
  return (
    <section className="flex flex-col gap-2.5">
      {props.title ? <h3 className="text-[14px] font-semibold">{props.title}</h3> : null}
      {props.children}
    </section>
  );
}

export function Hint(props: { children: ReactNode; warn?: boolean }): React.JSX.Element {
  return <p className={`text-[12px] ${props.warn ? 'text-warn' : 'text-muted'}`}>{props.children}</p>;
}

export function Row(props: {
  label: string;
  htmlFor?: string;
  hint?: ReactNode;
  children: ReactNode;
}): React.JSX.Element {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={props.htmlFor} className="text-[12px] text-muted">
        {props.label}
      </label>
      {props.children}
      {props.hint ? <Hint>{props.hint}</Hint> : null}
    </div>
  );
}

export function Toggle(props: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}): React.JSX.Element {
  return (
    <label className="flex items-center gap-2 text-[13px]">
      <input
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      {props.label}
    </label>
  );
}

export function Footer(props: { children: ReactNode }): React.JSX.Element {
  return <div className="flex items-center justify-end gap-2 border-t border-line pt-3">{props.children}</div>;
}
