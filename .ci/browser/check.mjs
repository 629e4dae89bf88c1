// Loads the gallery page of one run in headless Chromium, from file://, and
// holds it against the folder the run wrote and what it said on standard
// error:
//   node check.mjs OUT_DIR STDERR_FILE SCREENSHOT.png
// Checks: every picture on disk is on the page once, every img has loaded
// with the width its file's header gives; the counts of each archive match
// the files written and the refusals said; the filter hides exactly the
// names that do not match and shows them again; the keyboard reaches the
// thumbnails with a visible focus; no console error, no failed load, no
// request that is not file://.

import fs from 'node:fs';
import path from 'node:path';
import { openPage } from './open_page.mjs';

const [outDir, stderrFile, screenshot] = process.argv.slice(2);
const failures = [];
const fail = (what) => failures.push(what);

// What the run left on disk: picture files by archive tag, with the width
// their header gives (BMP: 32 bits little-endian at 18; PNG: the IHDR width,
// 32 bits big-endian at 16).
const widthOf = (file) => {
  const b = fs.readFileSync(path.join(outDir, file));
  return file.endsWith('.PNG') ? b.readUInt32BE(16) : b.readInt32LE(18);
};
const onDisk = fs.readdirSync(outDir).filter((n) => /^(OP|ETC|ADV)[0-9A-F]{3}\.(BMP|PNG)$/.test(n));
const tagOf = (name) => name.match(/^(OP|ETC|ADV)/)[1];
const refusedSaid = [...fs.readFileSync(stderrFile, 'utf8').matchAll(/ entry \d+: (\S+) not written: /g)].map(
  (m) => m[1]);
const countBy = (names) => names.reduce((c, n) => ((c[tagOf(n)] = (c[tagOf(n)] || 0) + 1), c), {});
const diskCount = countBy(onDisk);
const refusedCount = countBy(refusedSaid);

const { browser, page } = await openPage(path.join(outDir, 'index.html'), fail, (u) => u.startsWith('file://'));
try {
  // Every picture, its state once the page has loaded.
  const shown = await page.$$eval('li.pic', (items) => items.map((li) => {
    const img = li.querySelector('img');
    return {
      name: li.dataset.name,
      tag: li.closest('section').dataset.tag,
      refused: li.classList.contains('refused'),
      src: img ? img.getAttribute('src') : null,
      complete: img ? img.complete : null,
      naturalWidth: img ? img.naturalWidth : null,
      shownWidth: img ? img.getBoundingClientRect().width : null,
      alt: img ? img.alt : null,
    };
  }));
  const pictures = shown.filter((p) => !p.refused);
  const placeholders = shown.filter((p) => p.refused);

  const names = pictures.map((p) => p.name).sort();
  if (JSON.stringify(names) !== JSON.stringify([...onDisk].sort())) {
    fail(`pictures on the page (${names.length}) are not the files on disk (${onDisk.length})`);
  }
  for (const p of pictures) {
    if (p.src === null) continue;  // a picture of no rows is a placeholder with a link
    if (decodeURIComponent(p.src) !== p.name) fail(`${p.name}: thumbnail shows ${p.src}`);
    if (!p.complete || p.naturalWidth !== widthOf(p.name)) {
      fail(`${p.name}: not loaded (complete ${p.complete}, naturalWidth ${p.naturalWidth}, file ${widthOf(p.name)})`);
    }
    if (p.shownWidth > 256.5) fail(`${p.name}: thumbnail ${p.shownWidth} px wide`);
    if (!p.alt || !p.alt.startsWith(p.name)) fail(`${p.name}: alt text "${p.alt}"`);
  }
  if (JSON.stringify(placeholders.map((p) => p.name).sort()) !== JSON.stringify([...refusedSaid].sort())) {
    fail(`placeholders (${placeholders.length}) are not the refusals said (${refusedSaid.length})`);
  }

  // The counts each archive's heading gives.
  const sections = await page.$$eval('section.archive', (ss) => ss.map((s) => ({
    tag: s.dataset.tag,
    pictures: Number(s.dataset.pictures),
    refused: Number(s.dataset.refused),
    heading: s.querySelector('h2').textContent,
    items: s.querySelectorAll('li.pic:not(.refused)').length,
    holes: s.querySelectorAll('li.pic.refused').length,
  })));
  for (const s of sections) {
    const want = diskCount[s.tag] || 0;
    const wantRefused = refusedCount[s.tag] || 0;
    if (s.pictures !== want || s.items !== want) fail(`${s.tag}: ${s.pictures} / ${s.items} pictures, ${want} on disk`);
    if (s.refused !== wantRefused || s.holes !== wantRefused) fail(`${s.tag}: ${s.refused} refused, ${wantRefused} said`);
    if (!s.heading.includes(`${want} picture`)) fail(`${s.tag}: heading "${s.heading}"`);
  }
  for (const tag of Object.keys(diskCount)) {
    if (!sections.some((s) => s.tag === tag)) fail(`${tag}: no section for its ${diskCount[tag]} pictures`);
  }
  await page.screenshot({ path: screenshot });

  // The keyboard: from the filter box, Tab goes through the archives' links
  // and then reaches the first thumbnail, with a visible focus.
  await page.focus('#filter');
  let reached = null;
  for (let i = 0; i < sections.length + 2 && !reached; ++i) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a || !a.closest('li.pic') || a.tagName !== 'A') return null;
      return { name: a.closest('li.pic').dataset.name, outline: getComputedStyle(a).outlineStyle };
    });
  }
  if (!reached) fail('Tab does not reach a thumbnail');
  else if (reached.outline === 'none') fail(`${reached.name}: focus not shown`);
  const label = await page.$eval('#filter', (i) => i.labels.length);
  if (label !== 1) fail('the filter box has no label');

  // The filter: a part of a name shows exactly the names holding it, in any
  // case; nonsense hides every archive; emptied, it shows everything again.
  const visible = () => page.$$eval('li.pic', (items) => items.filter((li) => li.offsetParent !== null)
    .map((li) => li.dataset.name).sort());
  const all = shown.map((p) => p.name).sort();
  for (const typed of ['01', 'adv00', 'zzz']) {
    await page.$eval('#filter', (i) => { i.value = ''; });
    await page.type('#filter', typed);
    const want = all.filter((n) => n.toLowerCase().includes(typed.toLowerCase()));
    const got = await visible();
    if (JSON.stringify(got) !== JSON.stringify(want)) fail(`filter "${typed}": ${got.length} shown, ${want.length} match`);
    const openSections = await page.$$eval('section.archive', (ss) => ss.filter((s) => !s.hidden).length);
    if (want.length === 0 && openSections !== 0) fail(`filter "${typed}": ${openSections} archives still shown`);
  }
  await page.$eval('#filter', (i) => { i.value = ''; i.dispatchEvent(new Event('input')); });
  if ((await visible()).length !== all.length) fail('emptying the filter does not show every picture again');

  console.log(`${outDir}: ${pictures.length} pictures, ${placeholders.length} refused, ` +
              `${sections.length} archives: ${failures.length === 0 ? 'ok' : 'FAILED'}`);
} finally {
  await browser.close();
}
for (const f of failures.slice(0, 40)) console.log(`  ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
