// Renders tools/tessarin-mark.svg to src/assets/tessarin-mark.png (1254 x 1254,
// RGBA, transparent background) in Debian's Chromium. Run: npm run mark
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, 'tessarin-mark.svg'), 'utf8');
const size = 1254;
const profile = mkdtempSync(join(tmpdir(), 'tessarin-mark-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-color-profile=srgb',
  ],
  viewport: { width: size, height: size },
  deviceScaleFactor: 1,
});
try {
  const page = await context.newPage();
  await page.setContent(
    `<!doctype html><html><body style="margin:0;background:transparent">${svg}</body></html>`,
  );
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
  writeFileSync(join(here, '..', 'src', 'assets', 'tessarin-mark.png'), png);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
