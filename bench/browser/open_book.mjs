// How fast the package's browser player opens a 200-page book and turns its pages, in headless
// Chromium from disk. Prints medians; asserts nothing.
//
//   QBT_MAKE_PACKAGE=<build>/tests/browser/qbt_make_package node bench/browser/open_book.mjs [RUNS]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { indexUrl, launchChromium, loadPlaywright, makePackage, makePackageTool,
         settled } from '../../tests/browser/support.mjs';

const runs = Number(process.argv[2] ?? 7);
const chromium = await loadPlaywright();
const tool = makePackageTool();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-bench-browser-'));
const folder = makePackage(tool, path.join(work, 'book'), { pages: 200 });
const browser = await launchChromium(chromium);

// Element Timing gives the frame in which a picture was first painted; the spread's pictures are
// marked for it as the player creates them.
function watchPaints() {
  window.__paints = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__paints.push({ url: e.url, time: e.renderTime || e.loadTime });
  }).observe({ type: 'element', buffered: true });
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        for (const img of n.matches('img') ? [n] : n.querySelectorAll('img'))
          if (img.closest('#spread')) img.setAttribute('elementtiming', 'spread');
      }
  }).observe(document, { subtree: true, childList: true });
}

function paintOf(page, file) {
  return page.waitForFunction(
    (f) => window.__paints.find((p) => decodeURIComponent(p.url).endsWith(f))?.time, file, { timeout: 10000 })
    .then((h) => h.jsonValue());
}

// Presses key and returns [first paint of the new page, end of the turn], both from the key press.
async function turn(page, key, view, file) {
  await page.evaluate(() => {
    window.__turn = {};
    document.addEventListener('keydown', (e) => { window.__turn.key = e.timeStamp; }, { once: true, capture: true });
    new MutationObserver((_, observer) => {
      if (document.body.dataset.turning) return;
      window.__turn.end = performance.now();
      observer.disconnect();
    }).observe(document.body, { attributes: true, attributeFilter: ['data-turning', 'data-view'] });
  });
  await page.keyboard.press(key);
  await settled(page, view);
  const painted = await paintOf(page, file);
  const t = await page.evaluate(() => window.__turn);
  return [painted - t.key, Math.max(t.end, painted) - t.key];
}

async function run(reducedMotion) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion });
  await context.addInitScript(watchPaints);
  const page = await context.newPage();
  await page.goto(indexUrl(folder));
  await settled(page, 'cover');
  const open = await paintOf(page, '/content/blank.jpg');  // from navigation start
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  await page.waitForTimeout(300);  // as a reader would look at page 1 a moment
  const next = await turn(page, 'ArrowRight', 2, '/E1-00002.jpg');
  const end = await turn(page, 'End', 200, '/E1-00200.jpg');
  await context.close();
  return { open, next, end };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${v.toFixed(1).padStart(7)} ms`;

console.log(`browser player, 200-page package from disk, headless Chromium ${browser.version()}, 1280x800, median of ${runs} runs`);
for (const motion of ['no-preference', 'reduce']) {
  const results = [];
  for (let i = 0; i < runs; ++i) results.push(await run(motion));
  console.log(motion === 'reduce' ? 'reduced motion (no leaf animation):' : 'with the page-turn animation:');
  console.log(`  navigation start -> cover painted            ${ms(median(results.map((r) => r.open)))}`);
  console.log(`  page 1, key -> page 2 first painted          ${ms(median(results.map((r) => r.next[0])))}`);
  console.log(`  page 1, key -> page 2 shown, turn finished   ${ms(median(results.map((r) => r.next[1])))}`);
  console.log(`  End -> page 200 first painted                ${ms(median(results.map((r) => r.end[0])))}`);
  console.log(`  End -> page 200 shown, turn finished         ${ms(median(results.map((r) => r.end[1])))}`);
}

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
