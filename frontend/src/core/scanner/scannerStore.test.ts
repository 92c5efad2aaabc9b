import { describe, expect, it } from 'vitest';
import type { ScanService } from '../bridge/bindings';
import type { HostRow } from '../bridge/types';
import { createScannerStore } from './scannerStore';

const row = (ip: string): HostRow => ({ ip, port: 22, state: 'ssh' });

// A scan service whose Start answers when the test says.
function pendingService() {
  let answer: { resolve: (id: string) => void; reject: (error: Error) => void } | null = null;
  const service = {
    Start: () =>
      new Promise<string>((resolve, reject) => {
        answer = { resolve, reject };
      }),
    Stop: () => Promise.resolve(),
  } as unknown as ScanService;
  return {
    service,
    resolve: (id: string) => answer!.resolve(id),
    reject: (text: string) => answer!.reject(new Error(text)),
  };
}

async function storeWithFinishedScan(fake: ReturnType<typeof pendingService>) {
  const store = createScannerStore(fake.service);
  const started = store.getState().startScan(['127.0.0.1'], []);
  fake.resolve('scan-a');
  await started;
  store.getState().handleHost({ scanID: 'scan-a', row: row('127.0.0.1') });
  store.getState().handleDone({ scanID: 'scan-a', stats: { total: 1, ssh: 1, filtered: 0, closed: 0, durationMs: 5 } });
  return store;
}

describe('scanner store', () => {
  it('keeps the last results when a new Start fails', async () => {
    const fake = pendingService();
    const store = await storeWithFinishedScan(fake);
    const again = store.getState().startScan([], []);
    expect(store.getState()).toMatchObject({ starting: true, status: 'done' });
    expect(store.getState().rows).toHaveLength(1);
    fake.reject('network scanning is disabled in settings');
    await again;
    expect(store.getState()).toMatchObject({
      starting: false,
      status: 'error',
      error: 'network scanning is disabled in settings',
      activeScanID: null,
    });
    expect(store.getState().rows.map((r) => r.ip)).toEqual(['127.0.0.1']);
    expect(store.getState().stats).toMatchObject({ total: 1 });
  });

  it('applies the events that came before the id once the new scan has replaced the old results', async () => {
    const fake = pendingService();
    const store = await storeWithFinishedScan(fake);
    const again = store.getState().startScan(['127.0.0.2', 'bad'], []);
    store.getState().handleHost({ scanID: 'scan-b', row: row('127.0.0.2') });
    store.getState().handleHost({ scanID: 'scan-other', row: row('127.0.0.9') });
    store.getState().handleError({ scanID: 'scan-b', message: 'invalid target "bad"' });
    expect(store.getState().rows.map((r) => r.ip)).toEqual(['127.0.0.1']);
    fake.resolve('scan-b');
    await again;
    expect(store.getState()).toMatchObject({ starting: false, status: 'error', error: 'invalid target "bad"' });
    expect(store.getState().rows.map((r) => r.ip)).toEqual(['127.0.0.2']);
    expect(store.getState().stats).toBeNull();
  });
});
