import { forwardRef } from 'react';
import type { InputHTMLAttributes, ReactNode, TextareaHTMLAttributes } from 'react';

const field =
  'w-full rounded border border-line bg-raised px-2 text-[13px] text-fg placeholder:text-muted focus:border-accent focus:outline-none disabled:opacity-50';

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className = '', ...rest },
  ref,
) {
  return <input ref={ref} className={`h-7 ${field} ${className}`} {...rest} />;
});

export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { className = '', ...rest },
  ref,
) {
  return <textarea ref={ref} className={`py-1.5 font-mono ${field} ${className}`} {...rest} />;
});

// A labelled form row: the label above the control, an optional hint below.
export function Field(props: {
  label: string;
  htmlFor: string;
  hint?: ReactNode;
  children: ReactNode;
}): React.JSX.Element {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={props.htmlFor} className="text-[12px] text-muted">
        {props.label}
      </label>
      {props.children}
      {props.hint ? <p className="text-[12px] text-muted">{props.hint}</p> : null}
    </div>
  );
}
