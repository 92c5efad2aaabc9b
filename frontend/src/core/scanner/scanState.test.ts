import { describe, expect, it } from 'vitest';
import type { HostRow } from '../bridge/types';
import {
  initialScanState,
  onCancelled,
  onDone,
  onHost,
  onProgress,
  progressText,
  rowDetail,
  scanFailedToStart,
  scanStarted,
  summaryText,
} from './scanState';

const row = (ip: string, extra: Partial<HostRow> = {}): HostRow => ({ ip, port: 22, state: 'ssh', ...extra });

describe('scan state', () => {
  it('takes events of its own scan only, and keeps rows when cancelled', () => {
    let s = scanStarted(initialScanState, 'scan-a');
    s = onHost(s, { scanID: 'scan-a', row: row('127.0.0.1') });
    s = onHost(s, { scanID: 'scan-b', row: row('127.0.0.2') });
    s = onProgress(s, { scanID: 'scan-b', done: 9, total: 9, activeProbes: 0 });
    expect(progressText(s)).toBe('0/0 scanning…');
    s = onProgress(s, { scanID: 'scan-a', done: 3, total: 10, activeProbes: 2 });
    expect(progressText(s)).toBe('3/10 scanned');
    s = onCancelled(s, { scanID: 'scan-a' });
    expect(s).toMatchObject({ status: 'cancelled', activeScanID: null });
    expect(s.rows.map((r) => r.ip)).toEqual(['127.0.0.1']);
  });

  it('events that arrive before the scan id is known are taken', () => {
    const s = onHost(initialScanState, { scanID: 'scan-x', row: row('127.0.0.1') });
    expect(s.rows).toHaveLength(1);
  });

  it('a new scan clears the results of the last; a failed start keeps them', () => {
    let s = onHost(scanStarted(initialScanState, 'scan-a'), { scanID: 'scan-a', row: row('127.0.0.1') });
    s = onDone(s, { scanID: 'scan-a', stats: { total: 1, ssh: 1, filtered: 0, closed: 0, durationMs: 12 } });
    expect(summaryText(s.stats!)).toBe('1 hosts · 1 ssh · 0 filtered · 0 closed · 12ms');
    const failed = scanFailedToStart(s, 'network scanning is disabled in settings');
    expect(failed).toMatchObject({ status: 'error', error: 'network scanning is disabled in settings' });
    expect(scanStarted(s, 'scan-b')).toMatchObject({ rows: [], stats: null, status: 'scanning' });
  });

  it.each([
    [
      row('h', {
        ssh: { port: 22, banner: 'SSH-2.0-X', software: 'OpenSSH_9.2', hostKeyType: '', hostKeyFingerprint: '' },
      }),
      'OpenSSH_9.2 · 22',
    ],
    [
      row('h', {
        port: 2222,
        ssh: { port: 2222, banner: 'SSH-2.0-odd', software: '', hostKeyType: '', hostKeyFingerprint: '' },
      }),
      'SSH-2.0-odd',
    ],
    [row('h', { port: 2200 }), 'Port 2200'],
  ])('row detail %#', (r, want) => {
    expect(rowDetail(r)).toBe(want);
  });
});
