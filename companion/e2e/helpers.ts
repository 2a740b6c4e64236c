import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import type { Session } from './harness';

export { connectedMachine, makeSnapshot, missingMachine, readyMachine } from '../tests/fixtures';

/** Waits until the value read from the page equals the expected one. */
export function until<T>(read: () => Promise<T>, expected: T, timeout = 10_000): Promise<void> {
  return expect.poll(read, { timeout, interval: 25 }).toEqual(expected) as unknown as Promise<void>;
}

export const text = (page: Page, selector: string) => () => page.locator(selector).first().innerText();
export const count = (page: Page, selector: string) => () => page.locator(selector).count();

export const heroTitle = (page: Page) => text(page, '.hero-title')();
export const heroStatus = (page: Page) => text(page, '.hero-status')();
export const panelMessage = (page: Page) => text(page, '.progress-message')();
export const panelPhase = (page: Page) => text(page, '.progress-phase')();
export const panelWord = (page: Page) => text(page, '.progress-word')();
export const activeStep = (page: Page) => text(page, '.steps [aria-current="step"]')();
export const alertText = (page: Page) => text(page, '.recovery .alert')();
export const results = (page: Page) => page.locator('.result').allInnerTexts();

/** Runs a check and repair that finds the machine as given and leaves it confirmed. */
export async function confirmEnvironment(session: Session, snapshot: unknown): Promise<void> {
  const { page, shell } = session;
  shell.once('companion_inspect_environment', () => snapshot, () => snapshot);
  const before = shell.calls.length;
  await page.getByRole('button', { name: '开始安装' }).click();
  await shell.waitForCalls(before + 4);
  await until(() => page.locator('.hero-status').innerText(), (snapshot as { service: { state: string } }).service.state === 'ready' ? '检查通过' : '环境部署完成');
}
