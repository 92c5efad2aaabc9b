import { bridge } from '../../bridge';
import { warningsStore } from '../../ui/stores';

// Every "app:warning" the backend emits, into the warnings store. The backend warns as the
// window becomes ready, which the page's bridge announces while the page is still loading:
// call this while the page loads, before the frame renders, or that warning is missed.
export function listenForWarnings(): () => void {
  return bridge.on('app:warning', (payload: unknown) => warningsStore.getState().receive(payload));
}
