// Loads the repack page (repack.html) of one repack in headless Chromium,
// from file://, and holds it against what the run said on standard error:
//   node check_repack.mjs OUT_DIR STDERR_FILE SCREENSHOT.png
// Checks: one section per edit line, in the order of the lines, with the
// line's outcome and words; the summary as the last line says it; every
// picture loaded from inside the page (data: URLs only), the three of a
// section of one size; what the pictures show, read back from canvases:
// an applied edit's picture of the new set shows the edit as read (every
// pixel opaque in both; but pixels moved to the nearest colour), an
// unchanged one's the game's, and a refused one's new picture is the
// game's as it was; a refusal that counts pixels marks as many; the
// refused edits linked from the header; no console error, no failed load.

import fs from 'node:fs';
import path from 'node:path';
import { openPage } from './open_page.mjs';

const [outDir, stderrFile, screenshot] = process.argv.slice(2);
const failures = [];
const fail = (what) => failures.push(what);

// The run's lines: one per edit ("pak2bmp: NAME: applied (...)",
// "unchanged", "refused: ...") and the summary.
const said = fs.readFileSync(stderrFile, 'utf8').split('\n');
const edits = said.map((l) => l.match(/^pak2bmp: (.+?): ((applied|unchanged|refused)\b.*)$/))
  .filter((m) => m && m[1] !== 'repack')
  .map((m) => ({ name: m[1], line: m[2], outcome: m[3] }));
const summaryLine = said.find((l) => l.startsWith('pak2bmp: repack: '));
const summary = summaryLine ? summaryLine.replace('pak2bmp: repack: ', '').replace(/; (written to|nothing written|.* written to) .*$/, '') : null;

const { browser, page } = await openPage(path.join(outDir, 'repack.html'), fail,
  (u) => u.startsWith('file://') || u.startsWith('data:'));
try {
  // Every section: its words, its pictures (each drawn on a canvas and read
  // back), and its marks.
  const sections = await page.$$eval('section.edit', (ss) => ss.map((s) => {
    const pixelsOf = (img) => {
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
    };
    const figure = (cls) => {
      const img = s.querySelector(`figure.${cls} img`);
      return {
        src: img ? img.getAttribute('src').slice(0, 22) : null,
        loaded: img ? img.complete && img.naturalWidth > 0 : null,
        shownWidth: img ? img.getBoundingClientRect().width : null,
        pixels: pixelsOf(img),
      };
    };
    const path = s.querySelector('figure.read svg path');
    return {
      name: s.dataset.name,
      outcome: s.dataset.outcome,
      marked: Number(s.dataset.marked),
      line: s.querySelector('.line').textContent,
      heading: s.querySelector('h2').textContent,
      runs: path ? (path.getAttribute('d').match(/M/g) || []).length : 0,
      game: figure('game'),
      read: figure('read'),
      out: figure('out'),
    };
  }));

  if (JSON.stringify(sections.map((s) => s.name)) !== JSON.stringify(edits.map((e) => e.name))) {
    fail(`sections (${sections.length}) are not the edits said (${edits.length})`);
  }
  const same = (a, b, opaqueOnly) => {
    if (!a || !b || a.w !== b.w || a.h !== b.h) return false;
    for (let i = 0; i < a.data.length; i += 4) {
      if (opaqueOnly && (a.data[i + 3] !== 255 || b.data[i + 3] !== 255)) continue;
      for (let k = 0; k < 4; ++k) if (a.data[i + k] !== b.data[i + k]) return false;
    }
    return true;
  };
  sections.forEach((s, i) => {
    const e = edits[i];
    if (!e) return;
    if (s.heading !== e.name) fail(`${e.name}: heading "${s.heading}"`);
    if (s.outcome !== e.outcome) fail(`${e.name}: outcome ${s.outcome}, the line says ${e.outcome}`);
    if (s.line !== e.line) fail(`${e.name}: line "${s.line}", said "${e.line}"`);
    for (const f of ['game', 'read', 'out']) {
      const fig = s[f];
      if (fig.src === null) continue;  // a placeholder: not read, or no picture
      if (!fig.src.startsWith('data:image/')) fail(`${e.name}: ${f} picture not inside the page (${fig.src})`);
      if (!fig.loaded) fail(`${e.name}: ${f} picture did not load`);
      if (fig.shownWidth > 256.5) fail(`${e.name}: ${f} picture shown ${fig.shownWidth} px wide`);
    }
    const { game, read, out } = s;
    if (!game.pixels || !out.pixels) {
      fail(`${e.name}: the game's or the new set's picture is missing`);
      return;
    }
    if (e.outcome === 'refused') {
      if (!same(game.pixels, out.pixels, false)) fail(`${e.name}: refused, but the new set's picture is not the game's`);
      const counted = e.line.match(/refused: (\d+) (changed pixels?|pixels? of the picture|pixels? lie where)/);
      if (counted && s.marked !== Number(counted[1])) fail(`${e.name}: ${s.marked} pixels marked, the line says ${counted[1]}`);
      if (s.marked > 0 && s.runs === 0) fail(`${e.name}: ${s.marked} pixels marked, none drawn`);
    } else if (e.outcome === 'unchanged') {
      if (!same(game.pixels, out.pixels, false)) fail(`${e.name}: unchanged, but the new set's picture differs`);
    } else {
      if (!read.pixels) fail(`${e.name}: applied, but the edit as read is not shown`);
      else if (!e.line.includes('nearest colour') && !same(read.pixels, out.pixels, true)) {
        fail(`${e.name}: the new set's picture does not show the edit as read`);
      }
      if (same(game.pixels, out.pixels, false) && !e.line.includes('colour word')) {
        fail(`${e.name}: applied, but the new set's picture is the game's`);
      }
    }
  });

  const head = await page.evaluate(() => ({
    summary: document.querySelector('.summary').textContent,
    counts: { ...document.body.dataset },
    links: Array.from(document.querySelectorAll('nav a')).map((a) => a.getAttribute('href')),
  }));
  if (summary !== null && head.summary !== summary) fail(`summary "${head.summary}", said "${summary}"`);
  for (const o of ['applied', 'unchanged', 'refused']) {
    const n = edits.filter((e) => e.outcome === o).length;
    if (Number(head.counts[o]) !== n) fail(`the page counts ${head.counts[o]} ${o}, the lines ${n}`);
  }
  const refusedLinks = edits.filter((e) => e.outcome === 'refused').map((e) => '#' + encodeURIComponent(e.name));
  if (JSON.stringify(head.links) !== JSON.stringify(refusedLinks)) fail(`links ${head.links.join(' ')}`);
  for (const l of head.links) {
    const target = await page.$(`[id="${decodeURIComponent(l.slice(1))}"]`);
    if (!target) fail(`link ${l} leads nowhere`);
  }
  await page.screenshot({ path: screenshot });
  console.log(`${outDir}/repack.html: ${sections.length} edits, ` +
              `${edits.filter((e) => e.outcome === 'refused').length} refused: ${failures.length === 0 ? 'ok' : 'FAILED'}`);
} finally {
  await browser.close();
}
for (const f of failures.slice(0, 40)) console.log(`  ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
