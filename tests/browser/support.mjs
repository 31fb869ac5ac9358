// Shared by the browser player's tests and its benchmark: real packages from qbt_make_package,
// real headless Chromium.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const CHROMIUM = '/usr/bin/chromium';
export const sourceTemplate = path.resolve(here, '../../assets/ebookObj');

// Missing pieces make the run fail loudly: a skipped browser test would look like a passed one.
export async function loadPlaywright() {
  const missing = [];
  if (!fs.existsSync(path.join(here, 'node_modules/playwright-core')))
    missing.push('tests/browser/node_modules/playwright-core (run scripts/setup, or npm ci in tests/browser)');
  if (!fs.existsSync(CHROMIUM)) missing.push(`${CHROMIUM} (run scripts/setup, which installs the chromium package)`);
  if (missing.length) throw new Error(`The browser player tests need: ${missing.join('; ')}`);
  return (await import('playwright-core')).chromium;
}

export function makePackageTool() {
  const tool = process.env.QBT_MAKE_PACKAGE;
  if (!tool || !fs.existsSync(tool))
    throw new Error('QBT_MAKE_PACKAGE must name the built qbt_make_package program (ctest sets it)');
  return tool;
}

// playwright-core gives every launch a fresh temporary profile (--user-data-dir) of its own.
export async function launchChromium(chromium, extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           ...extraArgs],
  });
}

// Builds a package with qbt_make_package and returns its folder. options: pages, notice,
// names (array), missing, noThumb, gap, decorative (arrays of page positions from 1), texts and
// descriptions (objects from page position to text), voices (object from page position to
// [seconds, MP3 file]).
export function makePackage(tool, folder, options) {
  const args = ['--out', folder, '--pages', String(options.pages),
                '--template', process.env.QBT_PLAYER_TEMPLATE || sourceTemplate];
  if (process.env.QBT_SOUND_FOLDER) args.push('--sound', path.join(process.env.QBT_SOUND_FOLDER, 'page_turn.mp3'));
  if (options.notice !== undefined) args.push('--notice', options.notice);
  if (options.names) args.push('--names', options.names.join(','));
  for (const k of options.missing ?? []) args.push('--missing', String(k));
  for (const k of options.noThumb ?? []) args.push('--no-thumb', String(k));
  for (const k of options.gap ?? []) args.push('--gap', String(k));
  for (const [k, text] of Object.entries(options.texts ?? {})) args.push('--text', `${k}=${text}`);
  for (const [k, text] of Object.entries(options.descriptions ?? {})) args.push('--description', `${k}=${text}`);
  for (const k of options.decorative ?? []) args.push('--decorative', String(k));
  for (const [k, [seconds, file]] of Object.entries(options.voices ?? {})) args.push('--voice', `${k}=${seconds},${file}`);
  const printed = execFileSync(tool, args, {
    encoding: 'utf8',
    env: { QT_QPA_PLATFORM: 'offscreen', ...process.env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return printed.trim();
}

// A voice for a page: an MP3 tone of the given length, written by ffmpeg.
export function makeVoice(file, seconds, frequency = 440) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=${seconds}`,
                          '-c:a', 'libmp3lame', '-b:a', '64k', file], { stdio: ['ignore', 'ignore', 'inherit'] });
  return file;
}

// The page list exactly as the package carries it.
export function readPageConfig(folder) {
  const script = fs.readFileSync(path.join(folder, 'content/PageConfig.js'), 'utf8').replace(/^\uFEFF/, '');
  const prefix = 'window.QBT_BOOK = ';
  if (!script.startsWith(prefix)) throw new Error(`unexpected PageConfig.js: ${script.slice(0, 40)}`);
  return JSON.parse(script.slice(prefix.length).trim().replace(/;$/, ''));
}

export function indexUrl(folder) {
  return pathToFileURL(path.join(folder, 'index.html')).href;
}

// Resolves when the player shows `view` ("cover" or the page position) with no turn running.
export function settled(page, view) {
  return page.waitForFunction(
    (v) => document.body.dataset.view === v && !document.body.dataset.turning,
    String(view), { timeout: 10000 });
}
