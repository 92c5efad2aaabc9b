import type { InitialConnection } from './connectionRequest';
import { NewTerminalDialog } from './NewTerminalDialog';

// The dialog that opens every terminal tab.
export function ConnectionDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initial?: InitialConnection;
}): React.JSX.Element {
  return <NewTerminalDialog open={props.open} onOpenChange={props.onOpenChange} initial={props.initial} />;
}
