import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { closeBrowser, openCompanion, screenshot, type Session } from './harness';

let session: Session | null = null;
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(closeBrowser);

describe('page start', () => {
  it('shows the first step inside the shell', async () => {
    session = await openCompanion();
    const { page, shell, errors } = session;
    const main = page.getByRole('main');
    await expect(page.getByRole('navigation', { name: '部署步骤' }).locator('[aria-current="step"]').textContent()).resolves.toBe('安装环境');
    expect(await page.locator('.hero-status').textContent()).toBe('第一步 · 安装工作环境');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('一键准备这台电脑');
    expect(await page.getByRole('list', { name: '准备内容' }).textContent()).toBe('官方 CodexGit · Node · Python · 搜索工具');
    expect(await page.getByRole('button', { name: '开始安装' }).isEnabled()).toBe(true);
    const area = page.getByRole('region', { name: '操作与诊断' });
    expect(await area.getByRole('button').allTextContents()).toEqual(['导出诊断']);
    expect(await main.getByText('等待设备检查').count()).toBe(1);
    expect(await page.getByRole('region', { name: '环境检查结果' }).count()).toBe(0);
    expect(await page.getByText('最近检查').count()).toBe(0);
    expect(await page.getByText('组件包明细').count()).toBe(0);
    expect(shell.calls).toEqual([]);
    expect(errors).toEqual([]);
    await screenshot(page, 'start-720x560');
  });
});
