import { beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ inShell: true, invoke: vi.fn() }));
vi.mock('../src/bridge/shell', () => ({
  isInShell: () => shell.inShell,
  invoke: shell.invoke,
  listen: vi.fn(),
}));

import { callCommand, companionApi, errorText, PageError } from '../src/logic/api';
import { readyMachine } from './fixtures';

beforeEach(() => {
  shell.inShell = true;
  shell.invoke.mockReset();
});

describe('callCommand', () => {
  it('sends nothing outside the shell', async () => {
    shell.inShell = false;
    for (const call of Object.values(companionApi)) {
      await expect(call({ apiKey: 'k', modelId: 'm', route: 'auto' })).rejects.toMatchObject({
        code: 'BROWSER_PREVIEW',
        message: '当前是浏览器预览。请在桌面助手中检查电脑、准备环境或启动 Codex。',
      });
    }
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it.each([
    ['the program’s sentence', 'API Key 无效，请检查后重新填写', 'API Key 无效，请检查后重新填写'],
    ['an object with a numeric message', { message: 42 }, '42'],
    ['an error', new Error('boom'), 'boom'],
    ['null', null, '本机操作未完成，请重新检查。'],
    ['a refusal of the transport', { transport: true, status: 403 }, '本机操作未完成，请重新检查。'],
    ['a number', 7, '本机操作未完成，请重新检查。'],
  ])('turns a rejection with %s into LOCAL_ERROR', async (_name, reason, text) => {
    shell.invoke.mockRejectedValueOnce(reason);
    const failure = await callCommand('companion_launch').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(PageError);
    expect(failure).toMatchObject({ code: 'LOCAL_ERROR', message: text });
    expect(errorText(failure)).toBe(text);
  });

  it('shows the page’s own text for other failures', () => {
    expect(errorText(new TypeError('x'))).toBe('操作未完成，请检查连接后重试。');
    expect(errorText('plain')).toBe('操作未完成，请检查连接后重试。');
  });
});

describe('companionApi', () => {
  it('invokes each command by name with its argument object', async () => {
    shell.invoke.mockImplementation(async (command: string) =>
      command.includes('inspect') || command.includes('connect') || command.includes('import') ? readyMachine() : null,
    );
    await companionApi.listModels({ apiKey: 'k', route: 'auto' });
    await companionApi.authorizeInstallation();
    await companionApi.releaseInstallationAuthorization();
    await companionApi.inspectEnvironment();
    await companionApi.prepareEnvironment();
    await companionApi.inspect();
    await companionApi.connectManual({ apiKey: 'k', modelId: 'm', route: 'auto' });
    await companionApi.importInstaller();
    await companionApi.launch();
    await companionApi.diagnostics();
    expect(shell.invoke.mock.calls).toEqual([
      ['companion_list_models', { apiKey: 'k', route: 'auto' }],
      ['companion_authorize_installation', {}],
      ['companion_release_installation_authorization', {}],
      ['companion_inspect_environment', {}],
      ['companion_prepare_environment', {}],
      ['companion_inspect', {}],
      ['companion_connect_manual', { apiKey: 'k', modelId: 'm', route: 'auto' }],
      ['companion_import_installer', {}],
      ['companion_launch', {}],
      ['companion_diagnostics', {}],
    ]);
  });

  it.each([
    ['null', null],
    ['an item without detail', { ...readyMachine(), codex: { state: 'ready' } }],
    ['downloads that are no list', { ...readyMachine(), downloads: 3 }],
    ['a tool without version', { ...readyMachine(), tool_management: { tools: [{ id: 'git', source: 'managed' }] } }],
  ])('refuses a malformed snapshot (%s) as a failure of its own', async (_name, value) => {
    shell.invoke.mockResolvedValueOnce(value);
    const failure = await companionApi.inspect().catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(PageError);
    expect(errorText(failure)).toBe('操作未完成，请检查连接后重试。');
  });
});
