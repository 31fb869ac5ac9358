// The package's browser player on every screen a family or a class uses, from a phone held
// upright to a projector: nothing leaves the screen, a phone shows one half of a spread at a
// time, and axe-core finds no WCAG 2 A or AA violation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { indexUrl, launchChromium, loadPlaywright, makePackage, makePackageTool, makeVoice,
         readPageConfig, settled } from './support.mjs';

const chromium = await loadPlaywright();
const tool = makePackageTool();
const axeScript = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules/axe-core/axe.min.js');
if (!fs.existsSync(axeScript)) throw new Error('tests/browser/node_modules/axe-core is missing (run scripts/setup tests)');

const SCREENS = [
  { name: 'phone', width: 390, height: 844, single: true },
  { name: 'tablet', width: 768, height: 1024, single: true },
  { name: 'desktop', width: 1920, height: 1080, single: false },
];

let work, browser, book;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-screens-'));
  // A long notice, a page whose picture is gone and one without its thumbnail; texts on the
  // first page (a long one) and the last; a voice on the first page, long enough to be heard
  // through the checks there.
  book = makePackage(tool, path.join(work, 'book'), {
    voices: { 1: [20, makeVoice(path.join(work, 'voice.mp3'), 20)] },
    pages: 12, missing: [9], noThumb: [2],
    notice: '小星星幼兒園大班製作。內容版權屬原著作權人所有，非營利之用！',
    texts: { 1: '今天我們去動物園看小熊。'.repeat(8), 12: '謝謝大家！' },
    descriptions: { 1: '小朋友在動物園門口排隊', 12: '全班合照' },
  });
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function open(screen) {
  // axe-core is injected as a script of the test: the package's own policy would refuse it.
  const context = await browser.newContext({ viewport: { width: screen.width, height: screen.height },
                                             bypassCSP: true, hasTouch: screen.single });
  const page = await context.newPage();
  await page.goto(indexUrl(book));
  await settled(page, 'cover');
  return { context, page };
}

// Controls outside the screen, and whether the page scrolls sideways.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const inside = (e) => {
      const r = e.getBoundingClientRect();
      return r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
    };
    const shown = (e) => e.offsetParent !== null || getComputedStyle(e).position === 'fixed';
    for (const e of document.querySelectorAll('#controls button, .bar, #speaking, #book, #thumbs'))
      if (shown(e) && !inside(e)) faults.push(e.id || e.className);
    for (const e of document.querySelectorAll('#controls button'))
      if (shown(e) && e.scrollWidth > e.clientWidth) faults.push(`${e.id}'s caption is cut`);
    const strip = document.getElementById('thumbs');
    if (strip.scrollWidth > strip.clientWidth && getComputedStyle(strip).overflowX !== 'auto')
      faults.push('the strip does not scroll');
    if (document.scrollingElement.scrollWidth > innerWidth) faults.push('sideways scrolling');
    return faults;
  });
}

async function accessibilityViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axeScript });
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } }));
  assert.ok(result.passes.length >= 10, 'axe-core ran its checks');
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

for (const screen of SCREENS) {
  test(`${screen.name} ${screen.width}×${screen.height}: everything on screen, no violations`, async () => {
    const { context, page } = await open(screen);
    const config = readPageConfig(book);
    const missingView = config.pages.findIndex((p) => p.url.endsWith('00009.jpg')) + 1;
    for (const [step, view] of [['cover', 'cover'], ['ArrowRight', 1], ['End', config.pages.length]]) {
      if (step !== 'cover') await page.keyboard.press(step);
      await settled(page, view);
      // The first page's voice is playing, and shown.
      if (view === 1) await page.waitForFunction(() => !document.getElementById('speaking').hidden);
      assert.deepEqual(await layoutFaults(page), [], `${step}`);
      assert.deepEqual(await accessibilityViolations(page), [], `${step}`);
    }
    await page.locator('.thumb').nth(missingView).click();
    await settled(page, missingView);
    assert.deepEqual(await accessibilityViolations(page), [], 'a page whose picture is gone');
    assert.equal(await page.evaluate(() => document.body.dataset.side !== undefined), screen.single);
    await context.close();
  });
}

test('a phone held upright shows one half of a spread at a time, and a turned phone the spread', async () => {
  const { context, page } = await open(SCREENS[0]);
  const total = readPageConfig(book).pages.length;
  const where = () => page.evaluate(() => [document.body.dataset.view, document.body.dataset.side ?? '',
                                            document.getElementById('page-number').textContent]);
  const box = async () => {
    const b = await page.locator('#book').boundingBox();
    return b.width / b.height;
  };
  assert.ok(await box() > 1, 'the cover is shown whole');
  const steps = [
    ['ArrowRight', ['1', 'left', `第 01 頁（左）／共 ${total} 頁`]],
    ['ArrowRight', ['1', 'right', `第 01 頁（右）／共 ${total} 頁`]],
    ['ArrowRight', ['2', 'left', `第 02 頁（左）／共 ${total} 頁`]],
    ['ArrowLeft', ['1', 'right', `第 01 頁（右）／共 ${total} 頁`]],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    await settled(page, expected[0]);
    assert.deepEqual(await where(), expected, key);
  }
  assert.ok(Math.abs(await box() - 1024 / 1500) < 0.02, 'one page of the spread fills the width');

  // A swipe to the left goes one half on; the next button does the same.
  const b = await page.locator('#book').boundingBox();
  const cdp = await context.newCDPSession(page);
  const y = b.y + b.height / 2;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: b.x + b.width * 0.8, y }] });
  for (let i = 1; i <= 6; ++i)
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: b.x + b.width * (0.8 - i * 0.08), y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await settled(page, '2');
  await page.waitForTimeout(300);  // a stray click would arrive by now
  assert.deepEqual((await where()).slice(0, 2), ['2', 'left']);
  await page.locator('#go-next').click();
  await settled(page, '2');
  assert.deepEqual((await where()).slice(0, 2), ['2', 'right']);

  // Turned on its side: the whole spread of the same page; upright again: its left half.
  await page.setViewportSize({ width: 844, height: 390 });
  await page.waitForFunction(() => document.body.dataset.side === undefined);
  assert.deepEqual(await where(), ['2', '', `第 02 頁／共 ${total} 頁`]);
  assert.ok(await box() > 1);
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForFunction(() => document.body.dataset.side === 'left');
  assert.equal((await where())[0], '2');

  await page.keyboard.press('End');
  await settled(page, String(total));
  assert.deepEqual((await where()).slice(1, 2), ['right']);
  assert.ok(await page.locator('#go-next').isDisabled(), 'the last half is the end');
  await page.keyboard.press('Home');
  await settled(page, 'cover');
  assert.ok(await page.locator('#go-prev').isDisabled());
  await context.close();
});

test('the teaching guide: every page with its pictures, readable on a phone and a desktop', async () => {
  const help = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../assets/help');
  const pages = fs.readdirSync(help).filter((f) => f.endsWith('.html')).sort();
  assert.ok(pages.length >= 9, 'an index and a page per task');
  for (const screen of [SCREENS[0], SCREENS[2]]) {
    const context = await browser.newContext({ viewport: { width: screen.width, height: screen.height },
                                               bypassCSP: true });
    const page = await context.newPage();
    for (const file of pages) {
      await page.goto(pathToFileURL(path.join(help, file)).href);
      await page.waitForLoadState('load');
      const state = await page.evaluate(() => ({
        broken: [...document.images].filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src),
        pictures: document.images.length,
        sideways: document.scrollingElement.scrollWidth > innerWidth,
        title: document.title,
      }));
      assert.deepEqual(state.broken, [], file);
      assert.ok(file === 'index.html' || state.pictures > 0, `${file} shows the suite`);
      assert.equal(state.sideways, false, `${file} scrolls sideways at ${screen.width}`);
      assert.ok(state.title.includes('教學說明'), file);
      assert.deepEqual(await accessibilityViolations(page), [], `${file} at ${screen.width}`);
    }
    await context.close();
  }
});
