import { defineConfig } from 'vitest/config';

// End-to-end tests: the real executable in browser mode, driven in Debian's Chromium.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // The real backend under sanitizers on a shared machine: a second is too little to wait
    // for a key derivation or a shell to answer.
    expect: { poll: { timeout: 15_000 } },
  },
});
