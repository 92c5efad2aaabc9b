import { forwardRef } from 'react';
import type { ButtonHTMLAttributes } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

const variants = {
  primary: 'bg-accent text-accent-fg hover:opacity-90',
  secondary: 'border border-line bg-raised text-fg hover:bg-hover',
  ghost: 'text-fg hover:bg-hover',
  danger: 'border border-line bg-raised text-bad hover:bg-hover',
} satisfies Record<ButtonVariant, string>;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
}

// The one button of the UI: compact, themed, with a visible focus ring and a disabled look.
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', className = '', type = 'button', ...rest },
  ref,
) {
  const sizing = size === 'sm' ? 'h-6 px-2 text-[12px]' : 'h-7 px-3 text-[13px]';
  return (
    <button
      ref={ref}
      type={type}
      className={`inline-flex items-center justify-center gap-1.5 rounded whitespace-nowrap select-none disabled:cursor-not-allowed disabled:opacity-50 ${sizing} ${variants[variant]} ${className}`}
      {...rest}
    />
  );
});
