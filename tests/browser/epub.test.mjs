// The EPUB that QBT_Export writes, its pages opened in real headless Chromium at the book's
// 2048 × 1500 viewport: the picture fills the page pixel for pixel and the page text is real text
// over its foot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { launchChromium, loadPlaywright, makePackage, makePackageTool } from './support.mjs';

const chromium = await loadPlaywright();
const tool = makePackageTool();
const exporter = process.env.QBT_EXPORT;
if (!exporter || !fs.existsSync(exporter)) throw new Error('QBT_EXPORT must name the built QBT_Export (ctest sets it)');

const TEXT = '小熊去野餐，大家都很開心！\n第二行 & <b>';

// The entries of a ZIP file (stored or deflated), read from its central directory.
function unzip(file, into) {
  const zip = fs.readFileSync(file);
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end -= 1;
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  for (let i = 0; i < count; i += 1) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const bytes = zip.subarray(data, data + size);
    const target = path.join(into, name);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, method === 0 ? bytes : zlib.inflateRawSync(bytes));
    at += 46 + nameLength + extra + comment;
  }
}

let work, browser, book, epubFolder;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qbt-epub-'));
  book = makePackage(tool, path.join(work, 'book'), {
    pages: 2, texts: { 1: TEXT }, descriptions: { 1: '一隻熊坐在草地上' },
  });
  const epub = path.join(work, 'book.epub');
  execFileSync(exporter, ['epub', book, epub], { stdio: ['ignore', 'ignore', 'inherit'] });
  epubFolder = path.join(work, 'epub');
  unzip(epub, epubFolder);
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Mean difference per channel between the shown page and the page's own picture, over the part
// of the page above the text (or all of it), compared in the browser's own decoding.
async function differenceFromPicture(page, shot, picture, bottom) {
  return page.evaluate(async ({ shot, picture, bottom }) => {
    const load = (src) => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = reject;
      img.src = src;
    });
    const pixels = (img) => {
      const canvas = document.createElement('canvas');
      canvas.width = 2048;
      canvas.height = 1500;
      const c = canvas.getContext('2d');
      c.drawImage(img, 0, 0);
      return c.getImageData(0, 0, 2048, bottom).data;
    };
    const a = pixels(await load(shot)), b = pixels(await load(picture));
    let sum = 0;
    for (let i = 0; i < a.length; i += 4)
      sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
    return sum / (3 * (a.length / 4));
  }, { shot, picture, bottom });
}

test('each page shows its picture filling the viewport and its text over the foot', async () => {
  const context = await browser.newContext({ viewport: { width: 2048, height: 1500 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  for (const [n, text] of [[1, TEXT], [2, null]]) {
    const name = `page-000${n}`;
    await page.goto(pathToFileURL(path.join(epubFolder, 'EPUB', `${name}.xhtml`)).href);
    await page.waitForFunction(() => { const i = document.querySelector('img'); return i && i.complete && i.naturalWidth > 0; });
    const layout = await page.evaluate(() => {
      const img = document.querySelector('img').getBoundingClientRect();
      const p = document.querySelector('p.text');
      return {
        img: [img.left, img.top, img.width, img.height],
        text: p ? p.innerText : null,
        textTop: p ? p.getBoundingClientRect().top : 1500,
        textBottom: p ? p.getBoundingClientRect().bottom : 1500,
        scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
      };
    });
    assert.deepEqual(layout.img, [0, 0, 2048, 1500], name);
    assert.deepEqual(layout.scroll, [2048, 1500], name);
    assert.equal(layout.text, text, name);
    if (text) assert.equal(layout.textBottom, 1500, name);
    const shot = `data:image/png;base64,${(await page.screenshot()).toString('base64')}`;
    // As data, like the screenshot: a picture from disk would taint the canvas.
    const jpeg = fs.readFileSync(path.join(epubFolder, 'EPUB', 'images', `${name}.jpg`));
    const picture = `data:image/jpeg;base64,${jpeg.toString('base64')}`;
    const difference = await differenceFromPicture(page, shot, picture, Math.floor(layout.textTop));
    assert.ok(difference < 1.5, `${name}: the picture differs by ${difference.toFixed(2)} per channel`);
  }
  await context.close();
});
