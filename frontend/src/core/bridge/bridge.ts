import type { EventMap, EventName } from './events';
import { BridgeError, isFailure, isReply } from './protocol';
import type { BridgeState, IncomingMessage, ReplyMessage } from './protocol';
import type { Transport } from './transport';

type Listener = (payload: unknown) => void;

interface Pending {
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

// A terminal-input call waiting behind the one in flight for its tab.
interface QueuedInput {
  method: string;
  args: unknown[];
  waiters: Pending[];
}

const writeInput = 'services.PTYService.WriteInput';

// The page's side of the bridge: calls by three-part name, event subscriptions, and the
// window shell's own facilities, over whichever transport the page runs on.
export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly stateListeners = new Set<(state: BridgeState) => void>();
  private readonly inputs = new Map<string, { inFlight: boolean; queue: QueuedInput[] }>();
  private currentState: BridgeState = 'connecting';

  constructor(private readonly transport: Transport) {
    transport.start({
      message: (message) => this.receive(message),
      state: (state) => this.setState(state),
    });
  }

  get kind(): Transport['kind'] {
    return this.transport.kind;
  }

  get state(): BridgeState {
    return this.currentState;
  }

  onState(listener: (state: BridgeState) => void): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  // Calls an operation; settles with its result or fails with a BridgeError that carries
  // the operation's error text.
  call<T>(method: string, ...args: unknown[]): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.send(method, args, { resolve, reject });
    });
  }

  // Terminal input and resizes of one tab take effect in the order the page made them:
  // one call per tab is in flight, and writes that queue behind it are joined into one.
  callInOrder<T>(key: string, method: string, ...args: unknown[]): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const waiter: Pending = { resolve, reject };
      let lane = this.inputs.get(key);
      if (!lane) {
        lane = { inFlight: false, queue: [] };
        this.inputs.set(key, lane);
      }
      if (!lane.inFlight) {
        lane.inFlight = true;
        this.sendInput(key, { method, args, waiters: [waiter] });
        return;
      }
      const last = lane.queue[lane.queue.length - 1];
      if (method === writeInput && last?.method === writeInput) {
        last.args = [last.args[0], String(last.args[1]) + String(args[1])];
        last.waiters.push(waiter);
      } else {
        lane.queue.push({ method, args, waiters: [waiter] });
      }
    });
  }

  // Subscribes to an event; the returned function ends the subscription.
  on<E extends EventName>(name: E, listener: (payload: EventMap[E]) => void): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const entry = listener as Listener;
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  clipboardGetText(): Promise<string> {
    return this.transport.clipboardGetText();
  }

  clipboardSetText(text: string): Promise<void> {
    return this.transport.clipboardSetText(text);
  }

  quit(): Promise<void> {
    return this.transport.quit();
  }

  private sendInput(key: string, input: QueuedInput): void {
    const moveOn = (): void => {
      const lane = this.inputs.get(key);
      const next = lane?.queue.shift();
      if (next) {
        this.sendInput(key, next);
      } else {
        this.inputs.delete(key);
      }
    };
    this.send(input.method, input.args, {
      resolve: (value) => {
        input.waiters.forEach((w) => w.resolve(value));
        moveOn();
      },
      reject: (error) => {
        input.waiters.forEach((w) => w.reject(error));
        moveOn();
      },
    });
  }

  private send(method: string, args: unknown[], waiter: Pending): void {
    const id = this.nextId++;
    this.pending.set(id, waiter);
    this.transport.send({ id, method, args });
  }

  private receive(message: IncomingMessage): void {
    if (isReply(message)) {
      this.settle(message);
      return;
    }
    const set = this.listeners.get(message.name);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(message.payload);
      } catch (error) {
        // One failing listener must not keep the event from the others; the failure
        // still surfaces as an unhandled rejection.
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- re-raises what the listener threw, unchanged
        void Promise.reject(error);
      }
    }
  }

  private settle(reply: ReplyMessage): void {
    const waiter = this.pending.get(reply.id);
    if (!waiter) return;
    this.pending.delete(reply.id);
    if (isFailure(reply)) {
      waiter.reject(new BridgeError(reply.error));
    } else {
      waiter.resolve(reply.result ?? null);
    }
  }

  private setState(state: BridgeState): void {
    if (state === this.currentState) return;
    this.currentState = state;
    for (const listener of [...this.stateListeners]) listener(state);
  }
}
