// The terminal feature's public entry: what the frame and other features may use.
// The emulator widget is not here: the view loads it after the first screen.
export { CopyModeDialog } from './CopyModeDialog';
export { TabList } from './TabList';
export { TerminalView } from './TerminalView';
export { focusActiveTerminal, openLocalTerminal, readTerminalText, typeIntoTerminal } from './actions';
export { installCaptureSync } from './captureSync';
