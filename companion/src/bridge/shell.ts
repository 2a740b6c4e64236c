// The page's connection to our desktop shell (see docs/shell-bridge.md):
// command calls as HTTP POSTs to the IPC origin, events from one event stream,
// and a beacon when the page goes away. Everything is gated by the per-run key
// that the shell puts in the page's URL fragment; without it the page is a preview.
//
// This is the only module that knows the transport; tests replace it.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

/** A refusal of the transport itself; it carries no text meant for the user. */
export interface TransportFailure {
  readonly transport: true;
  readonly status: number;
}

const KEY_PATTERN = /^[A-Za-z0-9_-]{43}$/;

function readKey(): string {
  if (typeof window === 'undefined' || !window.location) return '';
  const fragment = window.location.hash.replace(/^#/, '');
  const key = new URLSearchParams(fragment).get('ipc-key') ?? '';
  return KEY_PATTERN.test(key) ? key : '';
}

// Read once at start: the key stays in this module only.
const key = readKey();

function ipcOrigin(): string {
  const { protocol, port } = window.location;
  return `${protocol}//ipc.localhost${port ? `:${port}` : ''}`;
}

function failure(status: number): TransportFailure {
  return { transport: true, status };
}

/** True when the page was opened by the shell (with its key). */
export function isInShell(): boolean {
  return key !== '';
}

/**
 * Invokes a command by name with a JSON argument object. Resolves with the
 * command's answer; rejects with the program's rejection value (normally its
 * Chinese sentence) or with a TransportFailure.
 */
export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!key) throw failure(0);
  let response: Response;
  try {
    response = await fetch(`${ipcOrigin()}/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velowyn-Key': key },
      body: JSON.stringify(args),
      cache: 'no-store',
      credentials: 'omit',
    });
  } catch {
    throw failure(0);
  }
  if (response.status !== 200 && response.status !== 400) throw failure(response.status);
  let value: unknown;
  try {
    value = await response.json();
  } catch {
    throw failure(response.status);
  }
  if (response.status === 400) throw value;
  return value;
}

// One event stream for the page; listeners are kept here by event name.
const listeners = new Map<string, Set<EventHandler>>();
let stream: EventSource | null = null;
let streamOpen: Promise<void> | null = null;
const attachedNames = new Set<string>();

function attach(source: EventSource, name: string): void {
  if (attachedNames.has(name)) return;
  attachedNames.add(name);
  source.addEventListener(name, (event) => {
    let payload: unknown;
    try {
      payload = JSON.parse((event as MessageEvent<string>).data);
    } catch {
      return;
    }
    for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
  });
}

function dropStream(source: EventSource): void {
  source.close();
  if (stream === source) {
    stream = null;
    streamOpen = null;
    attachedNames.clear();
  }
}

function openStream(): Promise<void> {
  if (streamOpen) return streamOpen;
  const source = new EventSource(`${ipcOrigin()}/events?key=${encodeURIComponent(key)}`);
  stream = source;
  for (const name of listeners.keys()) attach(source, name);
  streamOpen = new Promise<void>((resolve, reject) => {
    let opened = false;
    source.onopen = () => {
      opened = true;
      resolve();
    };
    source.onerror = () => {
      // Before the first open any error means no stream; afterwards the browser
      // reconnects by itself unless the host refused the stream for good.
      if (!opened) {
        dropStream(source);
        reject(failure(0));
      } else if (source.readyState === EventSource.CLOSED) {
        dropStream(source);
      }
    };
  });
  return streamOpen;
}

/**
 * Listens to a named event. Resolves with the means to stop listening once the
 * stream stands; rejects when it cannot be opened.
 */
export async function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  if (!key) throw failure(0);
  await openStream();
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(handler);
  if (stream) attach(stream, name);
  return () => {
    listeners.get(name)?.delete(handler);
  };
}

/** Tells the shell when the page is gone for good, as closing the window would. */
export function watchPageClose(): void {
  if (!key) return;
  window.addEventListener('pagehide', (event) => {
    if (event.persisted) return;
    navigator.sendBeacon(`${ipcOrigin()}/window/close-requested?key=${encodeURIComponent(key)}`);
  });
}
