import { createServices } from '../core/bridge/bindings';
import { Bridge } from '../core/bridge/bridge';
import { HttpTransport } from './httpTransport';
import { createUserCopy } from './userCopy';
import { WindowTransport, windowChannel } from './windowTransport';

declare global {
  interface Window {
    // The page's bridge, for end-to-end tests and benchmarks that drive the real page.
    velmarineBridge?: Bridge;
  }
}

function pickTransport(): WindowTransport | HttpTransport {
  const channel = windowChannel();
  return channel ? new WindowTransport(channel) : new HttpTransport();
}

export const bridge = new Bridge(pickTransport());
export const services = createServices(bridge);
// Copies the user makes (terminal selection, Copy Mode, code): cleared after the
// configured delay, in the window and in browser mode alike.
export const copyForUser = createUserCopy(bridge, services);
window.velmarineBridge = bridge;

export type { BridgeState } from '../core/bridge/protocol';
export { BridgeError } from '../core/bridge/protocol';
