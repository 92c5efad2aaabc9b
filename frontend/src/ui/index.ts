export { Button } from './Button';
export type { ButtonProps, ButtonVariant } from './Button';
export { DialogShell } from './Dialog';
export type { DialogShellProps } from './Dialog';
export { Field, Input, TextArea } from './Input';
export { Tip, TipProvider } from './Tip';
export { ContextMenuOn, MenuItem, MenuSeparator } from './Menu';
export { KeyBadge } from './Badge';
