import { openConnectionDialog } from '../connection';
import { NetworkFinder } from './NetworkFinder';

// The network finder, a collapsible panel of the left sidebar.
export function ScannerPanel(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): React.JSX.Element | null {
  return <NetworkFinder open={props.open} onOpenChange={props.onOpenChange} onAddHost={openConnectionDialog} />;
}
