import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// core must stay free of React and of page code; its tsconfig already keeps the DOM out.
// Its stores are built on zustand's vanilla half, which needs neither.
const allowedPackages = new Set(['zustand/vanilla']);

describe('core layer', () => {
  it('imports nothing outside core but its own files and DOM-free store code', () => {
    const root = resolve(import.meta.dirname);
    const files = (readdirSync(root, { recursive: true }) as string[]).filter(
      (f) => f.endsWith('.ts') && !f.endsWith('.test.ts'),
    );
    expect(files.length).toBeGreaterThan(0);
    for (const file of files) {
      const text = readFileSync(join(root, file), 'utf8');
      for (const [, spec] of text.matchAll(/from\s+'([^']+)'/g)) {
        if (allowedPackages.has(spec!)) continue;
        expect(spec!.startsWith('.'), `${file} imports ${spec}`).toBe(true);
        const target = resolve(root, file, '..', spec!);
        expect(relative(root, target).startsWith('..'), `${file} imports ${spec}`).toBe(false);
      }
    }
  });
});
