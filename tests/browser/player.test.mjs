// The package's browser player in real headless Chromium, over packages written by the real
// package writer (qbt_make_package), opened from disk as a teacher opens them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { indexUrl, launchChromium, loadPlaywright, makePackage, makePackageTool, readPageConfig,
         settled } from './support.mjs';

const chromium = await loadPlaywright();
const tool = makePackageTool();
const screenshots = process.env.QBT_BROWSER_SCREENSHOTS;

const HOSTILE_NOTICE = '"<img src=x onerror=window.__pwned=1>&amp;';
const HOSTILE_NAMES = [
  `it's "q" & <b>x.jpg`,
  '小熊 #1 100% ?.jpg',
  '%41%2F.jpg',
  '<img src=x onerror=window.__pwned=2>.jpg',
];

const TEXT_ONE = '小熊去野餐 <b>&amp;</b> "囉"\n第二行 😀';

let work, browser;
const books = {};

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-browser-'));
  // Twelve pictures: the fourth never imported (a gap in the numbers), the second without
  // thumbnail, the ninth deleted from the finished package.
  books.classroom = makePackage(tool, path.join(work, 'classroom'), { pages: 12, gap: [4], noThumb: [2], missing: [9] });
  books.hostile = makePackage(tool, path.join(work, 'hostile'),
                              { pages: 4, notice: HOSTILE_NOTICE, names: HOSTILE_NAMES, missing: [4] });
  books.long = makePackage(tool, path.join(work, 'long'), { pages: 200 });
  books.texts = makePackage(tool, path.join(work, 'texts'), {
    pages: 3,
    texts: { 1: TEXT_ONE, 3: '第三頁' },
    descriptions: { 1: '一隻熊坐在草地上', 2: '不該被唸出' },
    decorative: [2],
  });
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function open(folder, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(decodeURIComponent(new URL(r.url()).pathname)));
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(indexUrl(folder));
  await page.waitForFunction(() => document.body.dataset.view !== undefined);
  return { context, page, requests, errors };
}

async function snap(page, name) {
  if (!screenshots) return;
  fs.mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `${name}.png`) });
}

// What the book shows: the page number line and the spread's picture (as a file path) or the
// placeholder's text.
function shown(page) {
  return page.evaluate(() => {
    const img = document.querySelector('#spread img');
    const missing = document.querySelector('#spread .page-missing');
    return {
      number: document.getElementById('page-number').textContent,
      file: img ? decodeURIComponent(new URL(img.src).pathname) : null,
      loaded: img ? img.complete && img.naturalWidth > 0 : false,
      width: img ? img.naturalWidth : 0,
      placeholder: missing ? missing.textContent : null,
    };
  });
}

async function pictureShown(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector('#spread img');
    return img && img.complete && img.naturalWidth > 0;
  });
  return shown(page);
}

function bookBox(page) {
  return page.locator('#book').boundingBox();
}

test('the cover shows first, with the notice as the title line', async () => {
  const { context, page, requests, errors } = await open(books.classroom);
  const config = readPageConfig(books.classroom);
  await settled(page, 'cover');
  const cover = await pictureShown(page);
  assert.equal(cover.number, '封面');
  assert.equal(cover.file, path.join(books.classroom, config.cover));
  assert.equal(cover.width, 1024);
  assert.equal(await page.locator('#notice').textContent(), '示範幼兒園製作，著作權來自小星星，非營利之用');
  assert.ok(await page.locator('#notice').isVisible());
  assert.ok(requests.includes(path.join(books.classroom, config.pageFlipSound)), 'the page-turn sound is loaded');
  assert.deepEqual(errors, []);
  await snap(page, 'cover');
  await context.close();
});

test('keys turn through the pages in the configured order', async () => {
  const { context, page } = await open(books.classroom);
  const config = readPageConfig(books.classroom);
  const total = config.pages.length;
  assert.equal(total, 11);
  const steps = [
    ['ArrowRight', 1], ['ArrowDown', 2], ['PageDown', 3], ['Space', 4], ['ArrowLeft', 3],
    ['ArrowUp', 2], ['PageUp', 1], ['End', 11], ['ArrowRight', 11], ['Home', 0], ['ArrowLeft', 0],
  ];
  for (const [key, view] of steps) {
    await page.keyboard.press(key);
    await settled(page, view === 0 ? 'cover' : view);
    const now = await pictureShown(page);
    if (view === 0) {
      assert.equal(now.number, '封面', key);
      assert.equal(now.file, path.join(books.classroom, config.cover));
    } else {
      const entry = config.pages[view - 1];
      assert.equal(now.number, `第 ${entry.pageNumber} 頁／共 ${total} 頁`, key);
      assert.equal(now.file, path.join(books.classroom, entry.url), key);
      assert.equal(now.width, 2048);
    }
  }
  // The gap left by the picture that was never imported shows in the numbers.
  assert.deepEqual(config.pages.slice(2, 5).map((p) => p.pageNumber), ['03', '05', '06']);
  // "f" enters full screen and leaves it again.
  for (const on of [true, false]) {
    await page.keyboard.press('f');
    await page.waitForFunction((expected) => !!document.fullscreenElement === expected, on);
  }
  await context.close();
});

test('a turn animates, and turns pressed during it end on the right page', async () => {
  const { context, page } = await open(books.classroom);
  const config = readPageConfig(books.classroom);
  await page.keyboard.press('ArrowRight');
  assert.ok(await page.evaluate(() => document.getAnimations().length > 0), 'the leaf turns');
  if (screenshots) {
    // Held a quarter of the way for the picture, then let go.
    await page.evaluate(() => document.getAnimations().forEach((a) => { a.pause(); a.currentTime = 170; }));
    await snap(page, 'turning');
    await page.evaluate(() => document.getAnimations().forEach((a) => a.play()));
  }
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowRight');
  await settled(page, 3);
  const now = await pictureShown(page);
  assert.equal(now.file, path.join(books.classroom, config.pages[2].url));
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  assert.equal(await page.locator('#book img').count(), 1, 'nothing of an old turn is left over the book');
  await snap(page, 'after-turns');
  await context.close();
});

test('a swipe turns once, without also counting as a click', async () => {
  const { context, page } = await open(books.classroom, { hasTouch: true });
  const cdp = await context.newCDPSession(page);
  const box = await bookBox(page);
  const y = box.y + box.height / 2;
  // Each swipe starts inside an edge zone, where a click would turn once more.
  async function swipe(fromShare, toShare) {
    const x0 = box.x + box.width * fromShare, x1 = box.x + box.width * toShare;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: x0, y }] });
    for (let i = 1; i <= 6; ++i)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x0 + ((x1 - x0) * i) / 6, y: y + i }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  for (const [from, to, view] of [[0.9, 0.55, 1], [0.9, 0.55, 2], [0.1, 0.45, 1], [0.1, 0.45, 'cover']]) {
    await swipe(from, to);
    await settled(page, view);
    await page.waitForTimeout(300);  // a stray click would arrive by now
    assert.equal(await page.evaluate(() => document.body.dataset.view), String(view));
  }
  // Two fingers spreading apart zoom; they turn nothing.
  const mid = box.x + box.width / 2;
  const fingers = (d) => [{ x: mid - d, y, id: 1 }, { x: mid + d, y, id: 2 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [fingers(20)[0]] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(20) });
  for (let d = 40; d <= 200; d += 40)
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.body.dataset.view), 'cover', 'a pinch turns no page');
  await context.close();
});

test('clicks on the outer sides and the wheel turn pages', async () => {
  const { context, page } = await open(books.classroom);
  const box = await bookBox(page);
  const at = (share) => [box.x + box.width * share, box.y + box.height * 0.5];
  const button = (name) => page.locator('#controls').getByRole('button', { name, exact: true });
  const steps = [
    ['click right edge', () => page.mouse.click(...at(0.95)), 1],
    ['click right side', () => page.mouse.click(...at(0.75)), 2],
    ['click the middle', () => page.mouse.click(...at(0.5)), 2],
    ['click left edge', () => page.mouse.click(...at(0.05)), 1],
    ['wheel down', async () => { await page.mouse.move(...at(0.5)); await page.mouse.wheel(0, 100); }, 2],
    ['wheel up', () => page.mouse.wheel(0, -100), 1],
    ['button 下一頁', () => button('下一頁').click(), 2],
    ['button 上一頁', () => button('上一頁').click(), 1],
    // The clicked button keeps no focus: Space turns forward, not 上一頁 again.
    ['Space after a click', () => page.keyboard.press('Space'), 2],
    ['button 封面', () => button('封面').click(), 'cover'],
    // A trackpad flick goes on sending wheel events for a second: one gesture, one page.
    // Sent from inside the page every 16 ms, as a trackpad does: a round trip per event from
    // here could leave gaps longer than the player's quiet time on a loaded machine.
    ['trackpad flick', () => page.evaluate(([x, y]) => new Promise((done) => {
      const target = document.elementFromPoint(x, y);
      let i = 0;
      const next = () => {
        target.dispatchEvent(new WheelEvent('wheel', {
          deltaY: Math.max(2, 40 * Math.pow(0.93, i)), clientX: x, clientY: y,
          bubbles: true, cancelable: true,
        }));
        if (++i < 60) setTimeout(next, 16); else done();
      };
      next();
    }), at(0.5)), 1],
  ];
  for (const [what, act, view] of steps) {
    await act();
    await settled(page, view).catch(async () => {
      assert.fail(`${what}: shows ${await page.evaluate(() => document.body.dataset.view)}, not ${view}`);
    });
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => document.body.dataset.view), String(view), what);
  }
  await context.close();
});

test('a browser of a few years ago, without replaceChildren, shows and turns the book', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => { delete Element.prototype.replaceChildren; });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(indexUrl(books.classroom));
  await settled(page, 'cover');
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  const config = readPageConfig(books.classroom);
  assert.equal((await pictureShown(page)).file, path.join(books.classroom, config.pages[0].url));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a thumbnail jumps to its page and is marked', async () => {
  const { context, page } = await open(books.classroom);
  const config = readPageConfig(books.classroom);
  const thumbs = page.locator('#thumbs .thumb');
  assert.equal(await thumbs.count(), config.pages.length + 1);
  for (const view of [7, 0, 10]) {
    await thumbs.nth(view).click();
    await settled(page, view === 0 ? 'cover' : view);
    assert.equal(await page.locator('#thumbs .thumb[aria-current="page"]').count(), 1);
    assert.equal(await thumbs.nth(view).getAttribute('aria-current'), 'page');
    if (view) assert.equal((await pictureShown(page)).file, path.join(books.classroom, config.pages[view - 1].url));
  }
  // The clicked thumbnail keeps no focus: Space turns on from the page it showed.
  await page.keyboard.press('Space');
  await settled(page, 11);
  await snap(page, 'thumbnails');
  await context.close();
});

test('a missing page picture and a missing thumbnail show placeholders', async () => {
  const { context, page } = await open(books.classroom);
  const config = readPageConfig(books.classroom);
  // The ninth picture, deleted from the package, is the eighth page of the list.
  const lost = config.pages[7];
  assert.equal(lost.pagename, 'E1-00009.jpg');
  await page.locator('#thumbs .thumb').nth(8).click();
  await settled(page, 8);
  await page.waitForSelector('#spread .page-missing');
  const now = await shown(page);
  assert.match(now.placeholder, /E1-00009\.jpg/);
  assert.equal(now.file, null);
  assert.equal(now.number, `第 ${lost.pageNumber} 頁／共 11 頁`);
  await snap(page, 'missing-page');

  // The second page has no thumbnail: its strip entry shows its number instead.
  assert.equal(config.pages[1].mini, '');
  const second = page.locator('#thumbs .thumb').nth(2);
  assert.equal(await second.locator('img').count(), 0);
  assert.equal(await second.locator('.thumb-missing').textContent(), config.pages[1].pageNumber);
  await context.close();
});

test('hostile notice and file names show as text and their pictures load', async () => {
  const { context, page, errors } = await open(books.hostile);
  const config = readPageConfig(books.hostile);
  assert.equal(await page.locator('#notice').textContent(), HOSTILE_NOTICE);
  for (let view = 1; view <= 3; ++view) {
    await page.keyboard.press('ArrowRight');
    await settled(page, view);
    const now = await pictureShown(page);
    assert.equal(now.file, path.join(books.hostile, config.pages[view - 1].url), HOSTILE_NAMES[view - 1]);
    assert.equal(now.width, 2048, HOSTILE_NAMES[view - 1]);
  }
  await page.keyboard.press('ArrowRight');
  await settled(page, 4);
  await page.waitForSelector('#spread .page-missing');
  assert.match((await shown(page)).placeholder, /^<img src=x onerror=window.__pwned=2>\.jpg/);
  // Thumbnails of the hostile names load too.
  await page.waitForFunction(() => {
    const minis = [...document.querySelectorAll('#thumbs .thumb:not(:first-child) img')];
    return minis.length === 4 && minis.every((i) => i.complete && i.naturalWidth === 120);
  });
  const markup = await page.evaluate(() => ({
    pwned: window.__pwned,
    bold: document.querySelectorAll('b').length,
    foreignImages: [...document.images].filter((i) => !i.src.startsWith(location.href.replace(/index\.html$/, ''))).length,
    noticeChildren: document.getElementById('notice').children.length,
  }));
  assert.deepEqual(markup, { pwned: undefined, bold: 0, foreignImages: 0, noticeChildren: 0 });
  assert.deepEqual(errors.filter((e) => !e.includes('ERR_FILE_NOT_FOUND')), []);
  await snap(page, 'hostile');
  await context.close();
});

test('a 200-page book opens fetching only the pictures around the shown spread', async () => {
  const { context, page, requests } = await open(books.long);
  const bookPictures = () => requests.filter((r) => r.includes('/content/book/'))
    .map((r) => Number(/E1-(\d+)\.jpg$/.exec(r)[1]));
  await settled(page, 'cover');
  await pictureShown(page);
  await page.keyboard.press('End');
  await settled(page, 200);
  const last = await pictureShown(page);
  assert.equal(last.number, '第 200 頁／共 200 頁');
  assert.equal(last.file, path.join(books.long, 'content/book/E1-00200.jpg'));
  // The strip follows: the last thumbnail is scrolled into view.
  await page.waitForFunction(() => {
    const strip = document.getElementById('thumbs').getBoundingClientRect();
    const thumb = document.querySelector('#thumbs .thumb[aria-current]').getBoundingClientRect();
    return thumb.left >= strip.left && thumb.right <= strip.right;
  });
  await page.waitForTimeout(300);
  const fetched = [...new Set(bookPictures())].sort((a, b) => a - b);
  // Shown were the cover (view 0) and page 200; each brings its neighbours at most.
  assert.ok(fetched.every((n) => n <= 1 || n >= 199), `fetched pages ${fetched}`);
  assert.ok(fetched.includes(200));
  // Thumbnails load as the strip shows them, not all 200 at once.
  const minis = new Set(requests.filter((r) => r.includes('/miniature/'))).size;
  assert.ok(minis < 50, `${minis} thumbnails fetched of 200`);
  await context.close();
});

test('a package without a usable page list says so', async (t) => {
  const cases = [
    ['deleted', null, '找不到電子書的頁面資料（content/PageConfig.js）。'],
    ['not a script', 'window.QBT_BOOK = {"pages": [', '找不到電子書的頁面資料（content/PageConfig.js）。'],
    ['no page list', 'window.QBT_BOOK = {"pages": 3};', /content\/PageConfig\.js.*格式不正確/],
  ];
  for (const [name, script, expected] of cases) {
    await t.test(name, async () => {
      const folder = makePackage(tool, path.join(work, `broken-${cases.findIndex((c) => c[0] === name)}`), { pages: 2 });
      const config = path.join(folder, 'content/PageConfig.js');
      if (script === null) fs.rmSync(config);
      else fs.writeFileSync(config, script);
      const { context, page } = await open(folder);
      const message = page.locator('#message');
      assert.ok(await message.isVisible());
      if (typeof expected === 'string') assert.equal(await message.textContent(), expected);
      else assert.match(await message.textContent(), expected);
      assert.equal(await page.locator('#book').isVisible(), false);
      if (script === null) await snap(page, 'no-page-list');
      await context.close();
    });
  }
});

test('each page shows its text under the book, its picture named by its description; the choice stays', async () => {
  const { context, page, errors } = await open(books.texts);
  const state = () => page.evaluate(() => ({
    text: document.getElementById('page-text').textContent,
    textShown: !document.getElementById('page-text').hidden,
    alt: document.querySelector('#spread img')?.getAttribute('alt'),
    pressed: document.getElementById('go-texts').getAttribute('aria-pressed'),
    button: !document.getElementById('go-texts').hidden,
  }));
  assert.deepEqual(await state(), { text: '', textShown: false, alt: '封面', pressed: 'true', button: true });
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  assert.deepEqual(await state(), { text: TEXT_ONE, textShown: true, alt: '一隻熊坐在草地上', pressed: 'true', button: true });
  await page.keyboard.press('ArrowRight');
  await settled(page, 2);
  assert.deepEqual(await state(), { text: '', textShown: false, alt: '', pressed: 'true', button: true });
  await page.keyboard.press('ArrowRight');
  await settled(page, 3);
  await page.click('#go-texts');
  assert.deepEqual(await state(), { text: '第三頁', textShown: false, alt: '第 3 頁', pressed: 'false', button: true });
  // Opened again, the texts stay hidden as chosen.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.view !== undefined);
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  assert.equal((await state()).textShown, false);
  assert.deepEqual(errors, []);
  await context.close();

  // A book without texts has no texts button.
  const plain = await open(books.classroom);
  assert.equal(await plain.page.locator('#go-texts').isHidden(), true);
  await plain.context.close();
});
