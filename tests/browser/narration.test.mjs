// Each page's voice in the package's browser player, in real headless Chromium with real MP3
// files: silent until the first gesture, stopped by every turn, and 自動朗讀 turning the pages at
// the ends of the voices, with pause and resume. Chromium refuses sound before a gesture here as
// a desktop browser does with a book it has never played.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { indexUrl, launchChromium, loadPlaywright, makePackage, makePackageTool, makeVoice,
         settled } from './support.mjs';

const chromium = await loadPlaywright();
const tool = makePackageTool();

// The player's own figures: how long a page without a voice stays, and the longest wait for
// the turn sound before a voice.
const VOICE_WAIT = 4000;
const TURN_SOUND_MAX = 900;
const SLACK = 2500;

let work, browser;
const books = {};

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-narration-'));
  const voice = (name, seconds, frequency) => [seconds, makeVoice(path.join(work, name), seconds, frequency)];
  // Two spoken pages, a silent one, a last spoken one.
  books.reading = makePackage(tool, path.join(work, 'reading'), {
    pages: 4, voices: { 1: voice('a.mp3', 1.2, 440), 2: voice('b.mp3', 1.0, 550), 4: voice('d.mp3', 1.2, 660) },
  });
  // A phone's book: a voice long enough to show both halves of its page, then a damaged file.
  const damaged = path.join(work, 'damaged.mp3');
  fs.writeFileSync(damaged, 'not a sound at all');
  books.phone = makePackage(tool, path.join(work, 'phone'), {
    pages: 2, voices: { 1: voice('long.mp3', 4.0, 440), 2: [1.0, damaged] },
  });
  browser = await launchChromium(chromium, [
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    '--autoplay-policy=document-user-activation-required',
  ]);
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Watches without changing anything: every play() asked of a media element (with what else was
// sounding then, and whether a gesture had come), and when each view was shown.
function watch() {
  window.__media = [];
  window.__plays = [];
  window.__views = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!window.__media.includes(this)) window.__media.push(this);
    window.__plays.push({
      src: decodeURIComponent(this.src), muted: this.muted, activated: navigator.userActivation.hasBeenActive,
      others: window.__media.filter((m) => m !== this && !m.paused && !m.ended).map((m) => m.src),
    });
    return play.apply(this, arguments);
  };
  const seen = () => {
    const view = document.body.dataset.view;
    if (window.__views.at(-1)?.view !== view) window.__views.push({ view, at: performance.now() });
  };
  document.addEventListener('DOMContentLoaded', () => {
    seen();
    new MutationObserver(seen).observe(document.body, { attributes: true, attributeFilter: ['data-view'] });
  });
}

async function open(folder, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
  await context.addInitScript(watch);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(indexUrl(folder));
  await settled(page, 'cover');
  return { context, page, errors };
}

// The voice element and what the player shows about it.
function voiceState(page) {
  return page.evaluate(() => {
    const v = window.__media.find((m) => m.src.includes('/content/voice/'));
    const speakingThumbs = [...document.querySelectorAll('#thumbs .thumb')]
      .map((t, i) => (t.classList.contains('speaking') ? i : -1)).filter((i) => i >= 0);
    return {
      file: v ? decodeURIComponent(v.src).replace(/^.*\/content\/voice\//, '') : null,
      paused: v ? v.paused : true,
      ended: v ? v.ended : false,
      time: v ? v.currentTime : 0,
      speaking: document.body.dataset.speaking ?? null,
      mark: !document.getElementById('speaking').hidden,
      thumbs: speakingThumbs,
      reading: document.getElementById('go-read').getAttribute('aria-pressed'),
    };
  });
}

function voicePlays(page) {
  return page.evaluate(() => window.__plays.filter((p) => p.src.includes('/content/voice/') && !p.muted));
}

// Resolves when view's voice is sounding, past `from` seconds, and the player says so.
function speaks(page, view, from = 0.1) {
  return page.waitForFunction(([view, from]) => {
    const v = window.__media.find((m) => m.src.includes('/content/voice/'));
    return v && decodeURIComponent(v.src).endsWith(`/content/voice/${view}.mp3`) && !v.paused &&
      v.currentTime > from && document.body.dataset.speaking === String(view) &&
      !document.getElementById('speaking').hidden &&
      document.querySelectorAll('#thumbs .thumb')[view].classList.contains('speaking');
  }, [view, from], { timeout: 30000 });
}

function viewTimes(page) {
  return page.evaluate(() => window.__views);
}

test('a page speaks only after the first gesture; a turn by key, thumbnail or button silences it at once', async () => {
  const { context, page, errors } = await open(books.reading);
  const button = page.locator('#go-read');
  assert.ok(await button.isVisible());
  assert.equal(await button.getAttribute('aria-pressed'), 'false');
  assert.match(await button.getAttribute('title'), /自動朗讀.*翻頁/);

  // A key pressed by a script turns the page but is no gesture: the page stays silent.
  await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
  await settled(page, 1);
  await page.waitForTimeout(TURN_SOUND_MAX + 200);  // its voice would have started by now
  assert.deepEqual(await voicePlays(page), []);
  assert.equal((await voiceState(page)).speaking, null);

  // A click anywhere is the first gesture: the open page speaks.
  await page.click('#notice');
  await speaks(page, 1);

  const cases = [
    ['ArrowRight', 2, () => page.keyboard.press('ArrowRight')],
    ['a thumbnail', 4, () => page.locator('#thumbs .thumb').nth(4).click()],
    ['the 上一頁 button, to a page without a voice', 3, () => page.click('#go-prev')],
  ];
  let from = '1.mp3';
  for (const [how, view, turn] of cases) {
    await turn();
    // The old voice stops before it ends, before the next one starts after the turn sound.
    const now = await voiceState(page);
    assert.deepEqual([now.file, now.paused, now.ended, now.speaking, now.mark, now.thumbs],
                     [from, true, false, null, false, []], how);
    await settled(page, view);
    if (view === 3) continue;  // no voice: nothing plays (see the list of plays below)
    await speaks(page, view);
    from = `${view}.mp3`;
  }
  // Every voice came after the gesture, with the turn sound over.
  const plays = await voicePlays(page);
  assert.deepEqual(plays.map((p) => p.src.replace(/^.*\//, '')), ['1.mp3', '2.mp3', '4.mp3']);
  assert.ok(plays.every((p) => p.activated && p.others.length === 0), JSON.stringify(plays));
  assert.deepEqual(errors, []);
  await context.close();
});

test('自動朗讀 turns at the end of each voice, waits on a silent page, pauses and resumes, stops at the end', async () => {
  const { context, page, errors } = await open(books.reading);
  const button = page.locator('#go-read');
  // From the cover, the reading starts on the first page at once.
  await button.click();
  assert.equal(await button.getAttribute('aria-pressed'), 'true');
  await settled(page, 1);
  await speaks(page, 1);
  // A turn by hand while reading: the reading goes on from there.
  await page.keyboard.press('ArrowRight');
  await speaks(page, 2);
  assert.equal(await button.getAttribute('aria-pressed'), 'true');
  await settled(page, 3);  // the end of the voice turns the page
  await settled(page, 4);  // the silent page stays, then turns
  let times = await viewTimes(page);
  const at = (view) => times.find((v) => v.view === view).at;
  const spoken = at('3') - at('2'), silent = at('4') - at('3');
  assert.ok(spoken >= 1000 && spoken <= 1000 + TURN_SOUND_MAX + SLACK, `page 2 turned after ${spoken} ms`);
  assert.ok(silent >= VOICE_WAIT - 50 && silent <= VOICE_WAIT + SLACK, `page 3 turned after ${silent} ms`);

  // Pressed again: the voice holds where it is and no turn comes.
  await speaks(page, 4, 0.2);
  await button.click();
  const held = await voiceState(page);
  assert.deepEqual([held.reading, held.paused, held.ended, held.speaking, held.mark], ['false', true, false, null, false]);
  await page.waitForTimeout(1200);  // longer than what is left of the voice
  const still = await voiceState(page);
  assert.equal(still.time, held.time);
  assert.equal(await page.evaluate(() => document.body.dataset.view), '4');

  // Pressed once more: on from where it held, to the end of the book, where reading stops.
  await button.click();
  const resumed = await voiceState(page);
  assert.ok(resumed.time >= held.time && resumed.time < held.time + 0.5, `${held.time} → ${resumed.time}`);
  assert.equal(resumed.reading, 'true');
  await speaks(page, 4, held.time + 0.1);
  await page.waitForFunction(() => document.getElementById('go-read').getAttribute('aria-pressed') === 'false',
                             null, { timeout: 30000 });
  const end = await voiceState(page);
  assert.deepEqual([end.ended, end.speaking, end.mark], [true, null, false]);
  times = await viewTimes(page);
  assert.deepEqual(times.map((v) => v.view), ['cover', '1', '2', '3', '4']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('on a phone a swipe is the first gesture, the right half comes half way, a damaged voice is silent', async () => {
  const { context, page, errors } = await open(books.phone,
                                                { viewport: { width: 390, height: 844 }, hasTouch: true });
  const box = await page.locator('#book').boundingBox();
  const cdp = await context.newCDPSession(page);
  const y = box.y + box.height / 2;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x + box.width * 0.8, y }] });
  for (let i = 1; i <= 6; ++i)
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: box.x + box.width * (0.8 - i * 0.08), y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await settled(page, 1);
  await speaks(page, 1);
  assert.equal(await page.evaluate(() => document.body.dataset.side), 'left');

  // The new button fits the phone's row of controls.
  const fits = await page.evaluate(() => {
    const b = document.getElementById('go-read').getBoundingClientRect();
    const e = document.getElementById('go-read');
    return b.left >= 0 && b.right <= innerWidth && e.scrollWidth <= e.clientWidth;
  });
  assert.ok(fits, 'the 自動朗讀 button fits the phone');

  await page.tap('#go-read');
  // Half way through the voice the right half shows; the voice reads on.
  await page.waitForFunction(() => document.body.dataset.side === 'right', null, { timeout: 30000 })
    .catch(async (e) => {
      throw new Error(`${e.message}; reading ${JSON.stringify(await voiceState(page))}`);
    });
  const half = await voiceState(page);
  assert.equal(half.file, '1.mp3');
  assert.equal(half.paused, false);
  assert.ok(half.time >= 1.9, `the half turned at ${half.time} s`);
  await speaks(page, 1, half.time);

  // At its end the next page; its damaged voice cannot play: silence, no error, still reading.
  await settled(page, 2);
  await page.waitForFunction(() => window.__media.some((m) => m.src.endsWith('/content/voice/2.mp3') && m.error),
                             null, { timeout: 30000 });
  const broken = await voiceState(page);
  assert.deepEqual([broken.speaking, broken.mark, broken.reading], [null, false, 'true']);
  await page.tap('#go-read');
  assert.equal(await page.locator('#go-read').getAttribute('aria-pressed'), 'false');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a book without voices has no 自動朗讀 button', async () => {
  const folder = makePackage(tool, path.join(work, 'quiet'), { pages: 2 });
  const { context, page } = await open(folder);
  assert.ok(await page.locator('#go-read').isHidden());
  await context.close();
});
