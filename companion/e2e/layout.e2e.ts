import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { closeBrowser, openCompanion, Rejection, screenshot, type Session } from './harness';
import { confirmEnvironment, missingMachine, readyMachine, until } from './helpers';

let session: Session | null = null;
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(closeBrowser);

const visible = (page: Page, selector: string) => page.locator(selector).isVisible();
const style = (page: Page, selector: string, property: string) =>
  page.locator(selector).first().evaluate((el, name) => getComputedStyle(el).getPropertyValue(name), property);

/** A failed repair leaves a snapshot with downloads; a successful export then clears the panel. */
async function downloadsWithoutProgress(s: Session) {
  s.shell.once('companion_inspect_environment', () => missingMachine(), () => missingMachine());
  s.shell.once('companion_prepare_environment', () => {
    throw new Rejection('组件下载失败，请检查网络后重试');
  });
  await s.page.getByRole('button', { name: '开始安装' }).click();
  await until(() => s.page.locator('.recovery .alert').innerText(), '组件下载失败，请检查网络后重试');
}

describe('layout', () => {
  it('is a disabled preview outside the shell and sends nothing', async () => {
    session = await openCompanion({ inShell: false });
    const { page, shell } = session;
    expect(await page.locator('.hero .alert').innerText()).toBe('浏览器预览模式：无法检查或操作本机。请在桌面助手中继续。');
    const buttons = page.getByRole('button');
    expect(await buttons.count()).toBeGreaterThan(0);
    for (const button of await buttons.all()) expect(await button.isDisabled()).toBe(true);
    expect(await page.getByRole('region', { name: '操作与诊断' }).count()).toBe(0);
    await page.locator('.hero-button').click({ force: true });
    await new Promise((done) => setTimeout(done, 200));
    expect(shell.calls).toEqual([]);
    expect(shell.listening).toBe(0);
    await screenshot(page, 'preview');
  });

  it('shows the download hint and list only while no progress is shown', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await downloadsWithoutProgress(session);
    expect(await page.locator('.hero .hint').count()).toBe(0);
    shell.once('companion_diagnostics', () => ({ path: 'p', revealed: true, reveal_error: null, export_warning: null }));
    await page.getByRole('button', { name: '导出诊断' }).click();
    await until(() => page.locator('.hero .hint').innerText().catch(() => ''),
      '尚缺 2 项基础工具，组件包约 42.5 MB。开始安装后自动准备；已有可用工具会复用。');
    expect(await page.locator('.progress').count()).toBe(0);
    const list = page.locator('details.downloads');
    expect(await list.locator('summary').innerText()).toBe('组件包明细 · 2 项');
    expect(await list.getAttribute('open')).toBeNull();
    await list.locator('summary').click();
    expect(await list.locator('li').allTextContents()).toEqual(['内置 Git12.5 MB', '内置 Node.js30.0 MB']);
    expect(await list.locator('.downloads-note').innerText()).toBe(
      '这些工具尚未就绪，不代表已损坏。开始安装后，助手会优先使用内置包并验证结果。',
    );
    expect(await page.locator('.row-state.is-pending').allInnerTexts()).toEqual(['待准备', '待准备', '待准备', '待准备']);
    expect(await page.locator('.row[data-row="windows_store"] .row-action').innerText()).toBe('随环境部署自动检查并修复 Microsoft Store');
    expect(await page.locator('.row[data-row="node"] .row-action').count()).toBe(0);
    await screenshot(page, 'downloads-hint');
  });

  it.each([
    [720, 560],
    [640, 500],
  ])('fits the window at %i x %i', async (width, height) => {
    session = await openCompanion({ width, height });
    const { page } = session;
    await confirmEnvironment(session, readyMachine());
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    expect(await visible(page, '.tagline')).toBe(true);
    expect(await visible(page, '.footer-note')).toBe(width > 650);
    await screenshot(page, `window-${width}x${height}`);
  });

  it('switches at 650 and 470 px', async () => {
    session = await openCompanion({ width: 651, height: 700 });
    const { page } = session;
    await confirmEnvironment(session, readyMachine());
    expect(await visible(page, '.footer-note')).toBe(true);
    expect(await style(page, '.topbar-inner', 'height')).toBe('64px');
    expect(await style(page, '.workspace', 'padding-left')).toBe('24px');

    await page.setViewportSize({ width: 650, height: 700 });
    expect(await visible(page, '.footer-note')).toBe(false);
    expect(await style(page, '.topbar-inner', 'height')).toBe('58px');
    expect(await style(page, '.workspace', 'padding-left')).toBe('18px');
    expect(await visible(page, '.tagline')).toBe(true);

    await page.setViewportSize({ width: 471, height: 700 });
    expect(await visible(page, '.tagline')).toBe(true);
    expect((await style(page, '.connect', 'grid-template-columns')).split(' ')).toHaveLength(3);

    await page.setViewportSize({ width: 470, height: 700 });
    expect(await visible(page, '.tagline')).toBe(false);
    expect((await style(page, '.connect', 'grid-template-columns')).split(' ')).toHaveLength(1);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await screenshot(page, 'narrow-470');
  });

  it('keeps the form columns in the ratio 1.4 : 1 : as needed', async () => {
    session = await openCompanion({ width: 720, height: 560 });
    const { page } = session;
    await confirmEnvironment(session, readyMachine());
    const [key, model] = (await style(page, '.connect', 'grid-template-columns')).split(' ').map(parseFloat);
    expect(key / model).toBeCloseTo(1.4, 1);
  });
});

describe('motion', () => {
  it('animates the stage change and the spinner by default', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    expect(await style(page, '.hero-status .spin', 'animation-duration')).toBe('1s');
    expect(await style(page, '.bar-segment', 'animation-duration')).toBe('1.6s');
    expect(await style(page, '.bar-segment', 'width')).not.toBe(await style(page, '.bar', 'width'));
    // The busy border fades in over 0.2 s: wait for where it ends.
    await until(() => style(page, '.hero', 'border-top-color'), 'rgb(184, 206, 244)');
    shell.once('companion_inspect_environment', () => readyMachine(), () => readyMachine());
    const stageAnimations = page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const seen = new Set<string>();
          const look = () => {
            for (const animation of document.getAnimations()) {
              const effect = animation.effect as KeyframeEffect | null;
              const target = effect?.target as HTMLElement | null;
              if (target?.classList.contains('stage-card')) seen.add(`card:${effect!.getTiming().duration}`);
              if (target?.classList.contains('stage-frame')) seen.add(`frame:${effect!.getTiming().duration}`);
            }
            if (seen.size >= 2) resolve([...seen].sort());
            else requestAnimationFrame(look);
          };
          look();
          setTimeout(() => resolve([...seen].sort()), 3000);
        }),
    );
    authorize.resolve(null);
    expect(await stageAnimations).toEqual(['card:240', 'frame:260']);
  });

  it('stops every animation when the system asks for reduced motion', async () => {
    session = await openCompanion({ reducedMotion: true });
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    expect(await style(page, '.hero-status .spin', 'animation-name')).toBe('none');
    expect(await style(page, '.bar-segment', 'animation-name')).toBe('none');
    expect(await style(page, '.bar-segment', 'width')).toBe(await style(page, '.bar', 'width'));
    expect(await style(page, '.bar-segment', 'opacity')).toBe('0.55');
    expect(await style(page, '.hero', 'transition-duration')).toBe('0s');
    shell.once('companion_inspect_environment', () => readyMachine(), () => readyMachine());
    authorize.resolve(null);
    await until(() => page.locator('.hero-status').innerText(), '环境部署完成');
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    await screenshot(page, 'reduced-motion');
  });
});
