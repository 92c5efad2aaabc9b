import * as RadixDialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';

export interface DialogShellProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  // A dialog that cannot be dismissed ignores Escape and clicks outside.
  dismissible?: boolean;
  width?: string;
  testId?: string;
}

// The modal frame shared by every dialog: overlay, title, optional description, body and
// a footer row of buttons. Focus is trapped inside while open and returns on close.
export function DialogShell({
  open,
  onOpenChange,
  title,
  description,
  children,
  footer,
  dismissible = true,
  width = '28rem',
  testId,
}: DialogShellProps): React.JSX.Element {
  const block = (event: Event): void => {
    if (!dismissible) event.preventDefault();
  };
  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => (dismissible || next ? onOpenChange(next) : undefined)}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-overlay" />
        <RadixDialog.Content
          data-testid={testId}
          onEscapeKeyDown={block}
          onPointerDownOutside={block}
          onInteractOutside={block}
          style={{ width, maxWidth: 'calc(100vw - 2rem)' }}
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-md border border-line bg-panel p-4 text-fg shadow-xl focus:outline-none"
        >
          <RadixDialog.Title className="text-[16px] font-semibold">{title}</RadixDialog.Title>
          {description ? (
            <RadixDialog.Description className="text-[13px] text-muted">{description}</RadixDialog.Description>
          ) : (
            <RadixDialog.Description className="sr-only">{title}</RadixDialog.Description>
          )}
          <div className="min-h-0 overflow-auto">{children}</div>
          {footer ? <div className="flex justify-end gap-2">{footer}</div> : null}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
