// A book shared by the real QBT_Share on loopback, opened by its address in real headless
// Chromium as a tablet or a phone of the class opens it: the whole book loads under the server's
// policy, with no failed request and no token in a Referer, the pages turn and the voice plays
// (fetched by ranges); a shelf of two books opens each.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, loadPlaywright, makePackage, makePackageTool, makeVoice, readPageConfig,
         settled } from './support.mjs';

const chromium = await loadPlaywright();
const tool = makePackageTool();
const program = process.env.QBT_SHARE;
if (!program || !fs.existsSync(program)) throw new Error('QBT_SHARE must name the built QBT_Share program (ctest sets it)');

let work, browser;
const books = {};
const servers = [];

// Starts QBT_Share on folders and resolves with its address once it prints it; its later lines
// (the devices) keep coming into lines().
function share(folders) {
  const child = spawn(program, [...folders, '--listen', '127.0.0.1:0', '--parent', String(process.pid)], { stdio: ['ignore', 'pipe', 'pipe'] });
  servers.push(child);
  let out = '', err = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`QBT_Share did not start: ${out} ${err}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^serving (http:\/\/127\.0\.0\.1:\d+\/[a-z2-7]{26}\/)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], lines: () => out.split('\n').filter(Boolean) });
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`QBT_Share ended (${code}): ${err}`)); });
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-share-'));
  books.reading = makePackage(tool, path.join(work, '小熊去野餐(E0001)'), {
    pages: 5, voices: { 1: [1.5, makeVoice(path.join(work, 'voice.mp3'), 1.5)] },
    texts: { 1: '小熊去野餐' },
  });
  books.second = makePackage(tool, path.join(work, '春天來了(E0002)'), { pages: 2 });
  browser = await launchChromium(chromium, ['--autoplay-policy=document-user-activation-required']);
});

after(async () => {
  await browser?.close();
  for (const child of servers) child.kill('SIGTERM');
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Opens url in a fresh context, watching for everything that must not happen.
async function open(url, contextOptions) {
  const context = await browser.newContext(contextOptions);
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  const faults = [];
  const responses = [];
  page.on('requestfailed', (r) => faults.push(`failed ${r.url()}: ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    responses.push(r);
    if (r.status() >= 400) faults.push(`${r.status()} ${r.url()}`);
  });
  page.on('request', (r) => { if (r.headers().referer) faults.push(`Referer sent to ${r.url()}`); });
  page.on('pageerror', (e) => faults.push(e.message));
  // The browser's own ask for /favicon.ico, outside the book, is refused as any such path is.
  page.on('console', (m) => {
    if (m.type() === 'error' && new URL(m.location().url || url).pathname !== '/favicon.ico')
      faults.push(`${m.text()} ${m.location().url}`);
  });
  await page.goto(url);
  return { context, page, faults, responses };
}

async function pictureShown(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector('#spread img');
    return img && img.complete && img.naturalWidth > 0;
  });
  return page.evaluate(() => document.querySelector('#spread img').src);
}

function thumbnailsLoaded(page, count) {
  return page.waitForFunction((n) => {
    const minis = [...document.querySelectorAll('#thumbs .thumb img')];
    return minis.length === n && minis.every((i) => i.complete && i.naturalWidth > 0);
  }, count, { timeout: 10000 });
}

async function violations(page) {
  return page.evaluate(() => window.__violations);
}

test('a tablet opens the shared book whole, turns its pages and hears its voice', async () => {
  const server = await share([books.reading]);
  const config = readPageConfig(books.reading);
  const { context, page, faults, responses } = await open(server.url, { viewport: { width: 1280, height: 800 } });
  await settled(page, 'cover');
  assert.equal(await pictureShown(page), server.url + config.cover);
  await thumbnailsLoaded(page, config.pages.length + 1);
  for (let view = 1; view <= config.pages.length; ++view) {
    await page.keyboard.press('ArrowRight');
    await settled(page, view);
    assert.equal(await pictureShown(page), server.url + config.pages[view - 1].url.replaceAll('\\', '/'));
  }
  // Back to the first page; a click is the gesture that lets it speak.
  await page.keyboard.press('Home');
  await settled(page, 'cover');
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  await page.click('#notice');
  await page.waitForFunction(() => document.body.dataset.speaking === '1', null, { timeout: 10000 });
  const voice = responses.filter((r) => r.url().endsWith('/content/voice/1.mp3'));
  assert.ok(voice.length > 0, 'the voice was fetched');
  assert.ok(voice.some((r) => r.status() === 206), `the voice came by ranges: ${voice.map((r) => r.status())}`);
  assert.equal(voice[0].headers()['content-type'], 'audio/mpeg');
  assert.equal(await page.locator('#page-text').textContent(), '小熊去野餐');

  assert.deepEqual(faults, []);
  assert.deepEqual(await violations(page), []);
  const headers = responses.find((r) => r.url() === server.url).headers();
  assert.match(headers['content-security-policy'], /default-src 'self'/);
  assert.equal(headers['referrer-policy'], 'no-referrer');
  await context.close();
  assert.deepEqual(server.lines().filter((l) => l.startsWith('device ')), ['device 127.0.0.1']);
});

test('a phone shows one half of a spread at a time, every picture loaded', async () => {
  const server = await share([books.reading]);
  const config = readPageConfig(books.reading);
  const { context, page, faults } = await open(server.url, {
    viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
  });
  await settled(page, 'cover');
  await pictureShown(page);
  await thumbnailsLoaded(page, config.pages.length + 1);
  for (const [act, view, side] of [['ArrowRight', 1, 'left'], ['next', 1, 'right'], ['next', 2, 'left']]) {
    if (act === 'next') await page.locator('#go-next').tap();
    else await page.keyboard.press(act);
    await settled(page, view);
    await page.waitForFunction((s) => document.body.dataset.side === s, side);
    assert.equal(await pictureShown(page), server.url + config.pages[view - 1].url.replaceAll('\\', '/'));
  }
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), true, 'no sideways scrolling');
  assert.deepEqual(faults, []);
  assert.deepEqual(await violations(page), []);
  await context.close();
});

test('a shelf of two books shows their covers and titles, and opens each', async () => {
  const server = await share([books.reading, books.second]);
  const { context, page, faults } = await open(server.url, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await page.waitForFunction(() => [...document.images].length === 2 &&
    [...document.images].every((i) => i.complete && i.naturalWidth > 0), null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-Hant');
  assert.deepEqual(await page.locator('li span').allTextContents(), ['小熊去野餐', '春天來了']);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), true);
  await page.locator('li a').nth(1).tap();
  await page.waitForURL(`${server.url}2/`);
  await settled(page, 'cover');
  await pictureShown(page);
  await page.keyboard.press('ArrowRight');
  await settled(page, 1);
  assert.equal(await pictureShown(page), `${server.url}2/${readPageConfig(books.second).pages[0].url.replaceAll('\\', '/')}`);
  assert.deepEqual(faults, []);
  assert.deepEqual(await violations(page), []);
  await context.close();
});
