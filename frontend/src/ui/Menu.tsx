import * as ContextMenu from '@radix-ui/react-context-menu';
import type { ReactNode } from 'react';

// A right-click menu on its child.
export function ContextMenuOn(props: { children: ReactNode; items: ReactNode }): React.JSX.Element {
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{props.children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content
          // The item's action decides where the focus goes (an inline field, a dialog, the terminal).
          onCloseAutoFocus={(event) => event.preventDefault()}
          className="z-50 min-w-44 rounded border border-line bg-raised p-1 text-[13px] text-fg shadow-lg"
        >
          {props.items}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export function MenuItem(props: { children: ReactNode; onSelect?: () => void; disabled?: boolean }): React.JSX.Element {
  return (
    <ContextMenu.Item
      disabled={props.disabled}
      onSelect={props.onSelect}
      className="flex h-7 cursor-default items-center rounded px-2 outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover"
    >
      {props.children}
    </ContextMenu.Item>
  );
}

export function MenuSeparator(): React.JSX.Element {
  return <ContextMenu.Separator className="my-1 h-px bg-line" />;
}
