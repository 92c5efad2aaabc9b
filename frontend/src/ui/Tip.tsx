import * as Tooltip from '@radix-ui/react-tooltip';
import type { ReactNode } from 'react';

// A tooltip on its child. The frame wraps the page in one Tooltip.Provider.
export function Tip(props: { content: ReactNode; children: ReactNode; side?: 'top' | 'right' | 'bottom' | 'left' }) {
  if (props.content === null || props.content === undefined || props.content === '') return <>{props.children}</>;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{props.children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side={props.side ?? 'right'}
          sideOffset={6}
          className="z-50 max-w-80 rounded border border-line bg-raised px-2 py-1 text-[12px] whitespace-pre-wrap text-fg shadow-lg"
        >
          {props.content}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export const TipProvider = Tooltip.Provider;
