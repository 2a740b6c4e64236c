// Measures how fast the built page (../companion-dist) first renders in Debian's
// Chromium: time from navigation start to the first contentful paint and to the
// wizard's title being in the document, over fresh browser contexts.
// Run after `npm run build`: npm run bench [-- runs]

import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'companion-dist');
if (!existsSync(join(dist, 'companion.html'))) {
  console.error('build the page first: npm run build');
  process.exit(1);
}
const runs = Number(process.argv[2] ?? 15);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

const server = createServer((req, res) => {
  const file = normalize(join(dist, decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)));
  if (!file.startsWith(dist + sep) || !existsSync(file) || !types[extname(file)]) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': types[extname(file)], 'Cache-Control': 'no-store' }).end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const url = `http://velowyn.localhost:${server.address().port}/companion.html`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

// Notes when the title first appears, as seen by the page itself.
const probe = () => {
  const mark = () => {
    if (!window.__titleAt && document.querySelector('#root h1')) window.__titleAt = performance.now();
  };
  new MutationObserver(mark).observe(document, { childList: true, subtree: true });
};

const samples = { fcp: [], title: [], script: [] };
try {
  for (let i = 0; i < runs + 1; i += 1) {
    const context = await browser.newContext({ viewport: { width: 720, height: 560 } });
    const page = await context.newPage();
    await page.addInitScript(probe);
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.__titleAt !== undefined);
    await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    const result = await page.evaluate(() => {
      const script = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith('.js'));
      return {
        fcp: performance.getEntriesByName('first-contentful-paint')[0].startTime,
        title: window.__titleAt,
        script: script ? script.responseEnd : 0,
      };
    });
    await context.close();
    if (i === 0) continue; // the first run warms the browser up
    for (const key of Object.keys(samples)) samples[key].push(result[key]);
  }
} finally {
  await browser.close();
  server.close();
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
};
console.log(`first render of companion.html over ${runs} fresh contexts (after one warm-up):`);
console.log(`  script loaded:          ${stats(samples.script)}`);
console.log(`  wizard title in DOM:    ${stats(samples.title)}`);
console.log(`  first contentful paint: ${stats(samples.fcp)}`);
