import type { InputHTMLAttributes, ReactNode } from 'react';
import { Input } from '../../ui';

// The small controls of the connection form: a note, a labelled checkbox, a label above
// its control, and a labelled text field.

export function Note(props: { children: ReactNode; warn?: boolean }): React.JSX.Element {
  return <p className={`text-[12px] ${props.warn ? 'text-warn' : 'text-muted'}`}>{props.children}</p>;
}

export function Check(props: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}): React.JSX.Element {
  return (
    <label className="flex items-center gap-2 text-[13px]">
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

export function Labelled(props: { label: string; children: ReactNode }): React.JSX.Element {
  return (
    <label className="flex flex-col gap-1 text-[12px] text-muted">
      {props.label}
      {props.children}
    </label>
  );
}

// A text field under its label; mono for literal text (paths, hosts, names of principals).
export function TextField(
  props: {
    label: string;
    value: string;
    onText: (text: string) => void;
    mono?: boolean;
  } & Pick<InputHTMLAttributes<HTMLInputElement>, 'placeholder' | 'type' | 'autoFocus' | 'aria-invalid'>,
): React.JSX.Element {
  const { label, onText, mono, ...input } = props;
  return (
    <Labelled label={label}>
      <Input {...input} onChange={(e) => onText(e.target.value)} className={mono ? 'font-mono' : ''} />
    </Labelled>
  );
}
