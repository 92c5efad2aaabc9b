import { createStore } from 'zustand/vanilla';
import type { ScanService } from '../bridge/bindings';
import type {
  ScanCancelledEvent,
  ScanDoneEvent,
  ScanErrorEvent,
  ScanHostEvent,
  ScanProgressEvent,
} from '../bridge/types';
import { failureText } from '../chat/chatCommands';
import { maxProbes } from './scanInput';
import * as scan from './scanState';
import type { ScanState } from './scanState';

export interface ScannerState extends ScanState {
  startScan: (targets: string[], ports: number[]) => Promise<void>;
  stopScan: () => Promise<void>;
  handleProgress: (event: ScanProgressEvent) => void;
  handleHost: (event: ScanHostEvent) => void;
  handleDone: (event: ScanDoneEvent) => void;
  handleError: (event: ScanErrorEvent) => void;
  handleCancelled: (event: ScanCancelledEvent) => void;
  reset: () => void;
}

// The network finder's store; `service` is the bound scan service.
export function createScannerStore(service: ScanService) {
  return createStore<ScannerState>()((set, get) => ({
    ...scan.initialScanState,
    async startScan(targets, ports) {
      // Results are cleared before the call: the events of this scan can arrive before
      // its id does (an invalid target fails at once) and are taken while no id is set.
      set((s) => scan.scanStarted(s, null));
      try {
        const id = await service.Start({ targets, ports, maxProbes });
        set((s) => (s.status === 'scanning' && s.activeScanID === null ? { ...s, activeScanID: id } : s));
      } catch (error) {
        set((s) => scan.scanFailedToStart(s, failureText(error)));
      }
    },
    async stopScan() {
      const id = get().activeScanID;
      if (!id) return;
      try {
        await service.Stop(id);
      } catch {
        // The scan ended on its own meanwhile; its final event says how.
      }
    },
    handleProgress: (event) => set((s) => scan.onProgress(s, event)),
    handleHost: (event) => set((s) => scan.onHost(s, event)),
    handleDone: (event) => set((s) => scan.onDone(s, event)),
    handleError: (event) => set((s) => scan.onError(s, event)),
    handleCancelled: (event) => set((s) => scan.onCancelled(s, event)),
    reset: () => set({ ...scan.initialScanState }),
  }));
}

export type ScannerStore = ReturnType<typeof createScannerStore>;
