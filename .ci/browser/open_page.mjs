// The headless Chromium both page checks open their page in, from file://:
// no sandbox (CI runs as root, where it cannot start), a 1280 x 900 view,
// and every console error, script error, failed load and request beyond
// the page's own files (`allowed(url)`) handed to `fail`.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

export async function openPage(file, fail, allowed) {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => fail(`script error: ${e.message}`));
  page.on('requestfailed', (r) => fail(`load failed: ${r.url().slice(0, 80)} ${r.failure()?.errorText}`));
  page.on('request', (r) => { if (!allowed(r.url())) fail(`request beyond the page: ${r.url().slice(0, 80)}`); });
  await page.goto(pathToFileURL(path.resolve(file)).href, { waitUntil: 'load' });
  return { browser, page };
}
