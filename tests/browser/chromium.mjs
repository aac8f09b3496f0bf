// What the browser tests of the /web/ page share: Debian's Chromium started by
// playwright-core with a fresh profile, checks, screenshots and the waits on
// the page's video element.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const kStepLimitMs = 20000;

// Runs `session(page)` in a fresh headless Chromium profile, started with the
// command-line switches `extraArgs` besides ours; page errors fail the
// session, a screenshot "failure" is saved when it throws.
export async function withChromium(artefactDir, session, extraArgs = []) {
  mkdirSync(artefactDir, { recursive: true });
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'qel-chromium-'));
  let context = null;
  let page = null;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ...extraArgs],
      timeout: 30000,
    });
    page = context.pages()[0] ?? await context.newPage();
    const pageErrors = [];
    page.on('console', (message) => console.log(`[page ${message.type()}] ${message.text()}`));
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await session(page);
    check(pageErrors.length === 0, `script errors on the page: ${pageErrors.join('; ')}`);
  } catch (error) {
    if (page) await screenshot(page, artefactDir, 'failure').catch(() => {});
    throw error;
  } finally {
    if (context) await context.close().catch(() => {});
    rmSync(userDataDir, { recursive: true, force: true });
  }
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export async function screenshot(page, artefactDir, name) {
  const file = path.join(artefactDir, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

// The entry link of the folder list whose label is exactly `label`.
export function entry(page, label) {
  const exact = new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  return page.locator('a.entry').filter({ has: page.locator('.label', { hasText: exact }) });
}

// Waits until the listing of `dir` is on screen: the breadcrumb ends with its
// name and the entries have arrived.
export async function waitForFolder(page, dir) {
  const name = dir === '/' ? '/' : path.basename(dir);
  await page.waitForFunction(([want]) => {
    const current = document.querySelector('#crumbs [aria-current="page"]');
    const message = document.getElementById('list-message');
    return current && current.textContent === want &&
      (message.hidden || !/Loading/.test(message.textContent)) &&
      document.querySelectorAll('#entries a.entry').length > 0;
  }, [name], { timeout: kStepLimitMs });
}

export async function videoState(page) {
  return page.evaluate(() => {
    const video = document.getElementById('video');
    const quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : {};
    return {
      currentTime: video.currentTime,
      duration: video.duration,
      paused: video.paused,
      ended: video.ended,
      decodedFrames: quality.totalVideoFrames,
      audioBytes: video.webkitAudioDecodedByteCount,
      focused: document.activeElement === video,
    };
  });
}

// Waits until the video plays beyond `beyondSeconds`.
export async function waitForPlayback(page, beyondSeconds, limitMs = kStepLimitMs) {
  await page.waitForFunction(([beyond]) => {
    const video = document.getElementById('video');
    return !video.paused && video.currentTime > beyond;
  }, [beyondSeconds], { timeout: limitMs });
}

// The text of the player's message once it shows.
export async function playerMessage(page) {
  await page.locator('#player-error').waitFor({ state: 'visible', timeout: kStepLimitMs });
  return page.locator('#player-error-text').textContent();
}

// Ends the whole test with a failure when it runs longer than `limitMs`.
export function runWithLimit(limitMs, main) {
  const overall = setTimeout(() => {
    console.log('FAIL: overall time limit reached');
    process.exit(1);
  }, limitMs);
  main().then(() => {
    clearTimeout(overall);
    console.log('PASS');
    process.exit(0);
  }).catch((error) => {
    console.log(`FAIL: ${error.stack || error}`);
    process.exit(1);
  });
}

// Starts a test server (`binary` with `args`) that prints "port <n>" once it
// listens: { child, port (a promise of the number), exited (a promise) }.
// `stdin` 'pipe' keeps the server's input open (servers that stop at its end).
export function startServer(binary, args, stdin = 'pipe') {
  const child = spawn(binary, args, { stdio: [stdin, 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not print its port')),
      kStepLimitMs);
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /port (\d+)/.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  return { child, port, exited };
}
