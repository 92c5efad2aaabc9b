// The settings feature's public entry: the dialog and the model connection check.
export { SettingsDialog } from './SettingsDialog';
export { runConnectionCheck } from './connectionCheck';
