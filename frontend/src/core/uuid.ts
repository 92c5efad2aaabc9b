// A random UUID from the platform's generator (the page's Web Crypto, or Node's in tests).
export function randomUUID(): string {
  return (globalThis as unknown as { crypto: { randomUUID(): string } }).crypto.randomUUID();
}
