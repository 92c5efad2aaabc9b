// The connection feature's public entry: the new-terminal dialog and a way to open it.
export { ConnectionDialog } from './ConnectionDialog';
export { openConnectionDialog } from './connectionRequest';
