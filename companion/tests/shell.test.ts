import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The real adapter, over stand-ins for the browser's fetch, EventSource and window.

const KEY = 'A'.repeat(20) + '_-' + 'b'.repeat(21);

class FakeEventSource {
  static CLOSED = 2;
  static last: FakeEventSource | null = null;
  readyState = 0;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  listeners = new Map<string, ((event: { data: string }) => void)[]>();
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, fn: (event: { data: string }) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  dispatch(name: string, data: string) {
    for (const fn of this.listeners.get(name) ?? []) fn({ data });
  }
}

async function loadShell(hash: string) {
  vi.resetModules();
  const pagehide: ((event: { persisted: boolean }) => void)[] = [];
  vi.stubGlobal('window', {
    location: { hash, protocol: 'http:', port: '4173' },
    addEventListener: (name: string, fn: (event: { persisted: boolean }) => void) => name === 'pagehide' && pagehide.push(fn),
  });
  vi.stubGlobal('EventSource', FakeEventSource);
  const beacon = vi.fn(() => true);
  vi.stubGlobal('navigator', { sendBeacon: beacon });
  const fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  const shell = await import('../src/bridge/shell');
  return { shell, fetchMock, beacon, pagehide };
}

const reply = (status: number, body: string) => new Response(body, { status, headers: { 'Content-Type': 'application/json' } });

beforeEach(() => {
  FakeEventSource.last = null;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('shell adapter', () => {
  it('is in the shell only with a well-formed key in the fragment', async () => {
    expect((await loadShell(`#ipc-key=${KEY}`)).shell.isInShell()).toBe(true);
    expect((await loadShell('')).shell.isInShell()).toBe(false);
    expect((await loadShell(`#ipc-key=${KEY}x`)).shell.isInShell()).toBe(false);
    expect((await loadShell(`#ipc-key=${KEY.slice(1)}%0A`)).shell.isInShell()).toBe(false);
  });

  it('posts a command with the key to the IPC origin and returns its answer', async () => {
    const { shell, fetchMock } = await loadShell(`#ipc-key=${KEY}`);
    fetchMock.mockResolvedValueOnce(reply(200, '{"models":["a"]}'));
    await expect(shell.invoke('companion_list_models', { apiKey: 'k', route: 'auto' })).resolves.toEqual({ models: ['a'] });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://ipc.localhost:4173/invoke/companion_list_models');
    expect(init).toMatchObject({ method: 'POST', body: '{"apiKey":"k","route":"auto"}', credentials: 'omit' });
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', 'X-Velowyn-Key': KEY });
  });

  it('rejects with the program’s value on 400 and with a bare refusal otherwise', async () => {
    const { shell, fetchMock } = await loadShell(`#ipc-key=${KEY}`);
    fetchMock.mockResolvedValueOnce(reply(400, '"此操作只能在助手主窗口进行"'));
    await expect(shell.invoke('companion_launch')).rejects.toBe('此操作只能在助手主窗口进行');
    fetchMock.mockResolvedValueOnce(reply(403, 'forbidden'));
    await expect(shell.invoke('companion_launch')).rejects.toEqual({ transport: true, status: 403 });
    fetchMock.mockResolvedValueOnce(reply(200, 'not json'));
    await expect(shell.invoke('companion_launch')).rejects.toEqual({ transport: true, status: 200 });
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(shell.invoke('companion_launch')).rejects.toEqual({ transport: true, status: 0 });
  });

  it('sends nothing without a key', async () => {
    const { shell, fetchMock } = await loadShell('');
    await expect(shell.invoke('companion_launch')).rejects.toEqual({ transport: true, status: 0 });
    await expect(shell.listen('companion-progress', vi.fn())).rejects.toBeTruthy();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(FakeEventSource.last).toBeNull();
  });

  it('listens on one stream and stops locally', async () => {
    const { shell } = await loadShell(`#ipc-key=${KEY}`);
    const first = vi.fn();
    const second = vi.fn();
    const listening = shell.listen('companion-progress', first);
    const source = FakeEventSource.last!;
    expect(source.url).toBe(`http://ipc.localhost:4173/events?key=${KEY}`);
    source.onopen!();
    const stop = await listening;
    const stopSecond = await shell.listen('companion-progress', second);
    expect(FakeEventSource.last).toBe(source);
    source.dispatch('companion-progress', '{"phase":"install","message":"x"}');
    source.dispatch('companion-progress', 'not json');
    source.dispatch('other', '{}');
    expect(first).toHaveBeenCalledTimes(1);
    expect(first).toHaveBeenCalledWith({ phase: 'install', message: 'x' });
    stop();
    source.dispatch('companion-progress', '{"phase":"verify","message":"y"}');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    stopSecond();
  });

  it('fails to listen when the stream cannot be opened, and tries again later', async () => {
    const { shell } = await loadShell(`#ipc-key=${KEY}`);
    const listening = shell.listen('companion-progress', vi.fn());
    const refused = FakeEventSource.last!;
    refused.onerror!();
    await expect(listening).rejects.toBeTruthy();
    expect(refused.closed).toBe(true);
    const again = shell.listen('companion-progress', vi.fn());
    expect(FakeEventSource.last).not.toBe(refused);
    FakeEventSource.last!.onopen!();
    await expect(again).resolves.toBeTypeOf('function');
  });

  it('sends the close beacon when the page goes away for good', async () => {
    const { shell, beacon, pagehide } = await loadShell(`#ipc-key=${KEY}`);
    shell.watchPageClose();
    pagehide[0]({ persisted: true });
    expect(beacon).not.toHaveBeenCalled();
    pagehide[0]({ persisted: false });
    expect(beacon).toHaveBeenCalledWith(`http://ipc.localhost:4173/window/close-requested?key=${KEY}`);
  });
});
