// The scanner feature's public entry.
export { ScannerPanel } from './ScannerPanel';
