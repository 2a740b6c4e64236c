import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The shell adapter is replaced: these tests drive listening by hand.
const shell = vi.hoisted(() => ({
  inShell: true,
  listen: vi.fn(),
}));
vi.mock('../src/bridge/shell', () => ({
  isInShell: () => shell.inShell,
  listen: shell.listen,
  invoke: vi.fn(),
}));

import { phaseLabel, redactMessage, sanitizeProgress, subscribeProgress } from '../src/logic/progress';

const A = '[地址已隐藏]';
const C = '[凭据已隐藏]';

describe('redaction rules', () => {
  it.each([
    ['web address up to a blank', '下载 https://cdn.example.com/a?b=1 失败', `下载 ${A} 失败`],
    ['web address up to a Chinese comma', '连接 wss://relay.host:8443/v1，重试中', `连接 ${A}，重试中`],
    ['web address in capitals', 'HTTP://Example.COM/x。', `${A}。`],
    ['bearer value', '头部 bearer abc.def 已发送', `头部 ${C} 已发送`],
    ['authorization label with bearer', 'Authorization: Bearer xyz 被拒绝', `${C} 被拒绝`],
    ['token label swallows up to the blank', 'token: abc123 之后', `${C} 之后`],
    ['api key label variants', 'api_key=1 API-KEY：2 api key = 3 apikey:4', `${C} ${C} ${C} ${C}`],
    ['label needs a word boundary', 'myapi_key=1', 'myapi_key=1'],
    ['IPv4 with port', '连接 10.0.0.12:8080 超时', `连接 ${A} 超时`],
    ['IPv4 without port', '地址 192.168.1.1。', `地址 ${A}。`],
    ['secret-key prefix', '密钥 sk-proj_AbC-123 无效', `密钥 ${C} 无效`],
    ['prefix in capitals is not a key prefix', 'SK-abc', 'SK-abc'],
    ['long run with dotted parts', 'jwt aaaaaaaaaaaaaaaaaaaaaaaa.bbb.ccc 结束', `jwt ${C} 结束`],
    ['23 characters stay', 'x abcdefghijklmnopqrstuvw y', 'x abcdefghijklmnopqrstuvw y'],
    ['domain with port and path', '从 mirror.tessarin.cn:443/latest/win；完成', `从 ${A}；完成`],
    ['domain without boundary after the ending', 'example.community', `${A}munity`],
    ['domain in capitals', 'API.Example.IO', A],
    ['plain Chinese text stays', '正在验证组件完整性', '正在验证组件完整性'],
  ])('%s', (_name, input, expected) => {
    expect(redactMessage(input)).toBe(expected);
  });
});

describe('sanitizeProgress', () => {
  it('refuses payloads without string phase and message', () => {
    for (const payload of [null, 'x', 3, [], { phase: 'inspect' }, { phase: 1, message: 'x' }, { phase: 'inspect', message: 2 }]) {
      expect(sanitizeProgress(payload)).toBeNull();
    }
  });

  it('replaces an unknown phase and its message', () => {
    expect(sanitizeProgress({ phase: 'secret-phase', message: 'https://x.com leaked' })).toEqual({
      phase: 'unknown',
      message: '正在准备环境，请稍候。',
    });
    expect(sanitizeProgress({ phase: 'toString', message: 'x' })?.phase).toBe('unknown');
    expect(sanitizeProgress({ phase: '__proto__', message: 'x' })?.phase).toBe('unknown');
    expect(phaseLabel('unknown')).toBe('准备环境');
    expect(phaseLabel('launch-open')).toBe('打开官方应用');
  });

  it('cuts the redacted message to 180 UTF-16 units and fills an empty one', () => {
    const long = '长'.repeat(200);
    expect(sanitizeProgress({ phase: 'install', message: long })?.message).toBe('长'.repeat(180));
    // Redaction runs before the cut: the replacement counts, not the address.
    const withAddress = `${'字'.repeat(170)} https://${'a'.repeat(300)}.com/x`;
    expect(sanitizeProgress({ phase: 'install', message: withAddress })?.message).toBe(`${'字'.repeat(170)} ${A}`);
    expect(sanitizeProgress({ phase: 'verify', message: '' })).toEqual({ phase: 'verify', message: '验证组件完整性' });
  });

  it.each([
    ['consistent', 5, 10, true],
    ['zero of one', 0, 1, true],
    ['complete', 10, 10, true],
    ['over total', 11, 10, false],
    ['fraction', 2.5, 10, false],
    ['negative', -1, 10, false],
    ['zero total', 0, 0, false],
    ['beyond safe integers', 1, 2 ** 53, false],
    ['text counters', '1', '2', false],
    ['missing total', 1, undefined, false],
  ])('keeps download counters only when sound: %s', (_name, completed, total, kept) => {
    const progress = sanitizeProgress({ phase: 'download', message: '下载中', completed, total });
    if (kept) expect(progress).toEqual({ phase: 'download', message: '下载中', completed, total });
    else expect(progress).toEqual({ phase: 'download', message: '下载中' });
  });

  it('keeps counters only for downloads', () => {
    expect(sanitizeProgress({ phase: 'install', message: 'x', completed: 1, total: 2 })).toEqual({ phase: 'install', message: 'x' });
  });
});

describe('subscribeProgress', () => {
  let emit: (payload: unknown) => void;
  let establish: (unlisten: () => void) => void;
  let refuse: (reason: unknown) => void;

  beforeEach(() => {
    shell.inShell = true;
    shell.listen.mockReset();
    shell.listen.mockImplementation(
      (_name: string, handler: (payload: unknown) => void) =>
        new Promise((resolve, reject) => {
          emit = handler;
          establish = resolve;
          refuse = reject;
        }),
    );
  });
  afterEach(() => vi.restoreAllMocks());

  it('is not ready and listens to nothing outside the shell', async () => {
    shell.inShell = false;
    const subscription = subscribeProgress(vi.fn());
    expect(await subscription.ready).toBe(false);
    expect(shell.listen).not.toHaveBeenCalled();
  });

  it('hands accepted records to the handler until disposed', async () => {
    const handler = vi.fn();
    const unlisten = vi.fn();
    const subscription = subscribeProgress(handler);
    expect(shell.listen).toHaveBeenCalledWith('companion-progress', expect.any(Function));
    establish(unlisten);
    expect(await subscription.ready).toBe(true);
    emit({ phase: 'install', message: 'token=abc 安装中' });
    emit({ phase: 7 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ phase: 'install', message: '[凭据已隐藏] 安装中' });
    subscription.dispose();
    expect(unlisten).toHaveBeenCalledTimes(1);
    emit({ phase: 'install', message: 'late' });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('stops at once when listening is established after dispose', async () => {
    const handler = vi.fn();
    const unlisten = vi.fn();
    const subscription = subscribeProgress(handler);
    subscription.dispose();
    emit({ phase: 'install', message: 'on its way' });
    establish(unlisten);
    expect(await subscription.ready).toBe(false);
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it('is not ready when listening fails', async () => {
    const subscription = subscribeProgress(vi.fn());
    refuse({ transport: true, status: 403 });
    expect(await subscription.ready).toBe(false);
  });
});
