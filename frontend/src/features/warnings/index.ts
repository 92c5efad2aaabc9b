// The warnings feature's public entry: the backend's "app:warning" events as notices and
// as a list behind a status-bar control.
export { listenForWarnings } from './listen';
export { installWarningKeys } from './keys';
export { WarningNotices } from './WarningNotices';
export { WarningsControl } from './WarningsControl';
