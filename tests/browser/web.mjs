// The /web/ page of a real server in Debian's Chromium, used as a person would:
// walk from the drives to the fixture folder by clicking, step back with the
// browser's history, open a file that is not an MP4 (its message), play a
// fixture (decoded video frames and audio), seek to the middle (playback goes
// on from there) and let it play to its end, drive it with the keyboard, and
// see the network message once the server has gone. Screenshots of the folder
// list and of playback, at desktop and phone sizes, go to the artefact folder.
//
//   node web.mjs <server-binary> <fixture-folder> <artefact-folder>
//
// The server binary prints "port <n>" once it listens and stops when its
// standard input closes. Every wait has a time limit; exit code 0 on success.

import { realpathSync } from 'node:fs';
import path from 'node:path';
import {
  check, entry, kStepLimitMs, playerMessage, runWithLimit, screenshot as saveScreenshot,
  videoState, waitForFolder, waitForPlayback, withChromium,
  startServer,
} from './chromium.mjs';

const kOverallLimitMs = 240000;
const kPlaybackLimitMs = 90000;
const kDesktop = { width: 1280, height: 800 };
const kPhone = { width: 390, height: 844 };
const kPlayable = 'h264_aac.mp4';
const kNotMp4 = 'not_mp4.mp4';

const [serverBinary, fixtureArg, artefactDir] = process.argv.slice(2);
if (!serverBinary || !fixtureArg || !artefactDir) {
  console.error('usage: node web.mjs <server-binary> <fixture-folder> <artefact-folder>');
  process.exit(2);
}
const fixtureDir = realpathSync(fixtureArg);


async function stopServer(server) {
  server.child.stdin.end();
  const killer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
  await server.exited;
  clearTimeout(killer);
}

function screenshot(page, name) {
  return saveScreenshot(page, artefactDir, name);
}

// From the drives down to the fixture folder, one click per folder.
async function walkToFixtures(page) {
  await page.locator('#entries a.entry').first().waitFor({ timeout: kStepLimitMs });
  check(await page.locator('#crumbs [aria-current="page"]').textContent() === 'Drives',
    'the page does not start at the drives');
  await entry(page, '/').click();
  await waitForFolder(page, '/');
  let dir = '/';
  for (const name of fixtureDir.split('/').filter(Boolean)) {
    dir = path.join(dir, name);
    await entry(page, name).click();
    await waitForFolder(page, dir);
  }
}

async function desktopSession(page, origin) {
  await page.setViewportSize(kDesktop);
  // Without the slash: the server redirects to the page.
  await page.goto(`${origin}/web`, { timeout: kStepLimitMs });
  check(page.url() === `${origin}/web/`, `not redirected to /web/: ${page.url()}`);
  const heading = await page.locator('#server-name').textContent();
  check(heading.trim().length > 0, 'no server name');
  const info = await (await fetch(`${origin}/system/getSystemInfo`)).json();
  await page.waitForFunction(
    (version) => document.getElementById('server-version').textContent === version,
    info.appVersion, { timeout: kStepLimitMs });

  await walkToFixtures(page);
  const hash = new URLSearchParams(new URL(page.url()).hash.slice(1));
  check(hash.get('dir') === fixtureDir, `the folder is not in the URL: ${page.url()}`);
  for (const name of [kPlayable, kNotMp4]) {
    check(await entry(page, name).count() === 1, `${name} is not listed`);
  }
  await screenshot(page, 'folders-desktop');

  // "Back" goes up a folder, "forward" down again.
  await page.goBack();
  await waitForFolder(page, path.dirname(fixtureDir));
  await page.goForward();
  await waitForFolder(page, fixtureDir);

  // A file that is not an MP4 says so in words.
  await entry(page, kNotMp4).click();
  const notMp4 = await playerMessage(page);
  check(/cannot open this file as an MP4/.test(notMp4), `unexpected message: ${notMp4}`);
  await screenshot(page, 'error-desktop');

  // The fixture plays at once, with its name, duration and playlist address.
  await entry(page, kPlayable).click();
  await waitForPlayback(page, 1);
  check(await page.locator('#player-error').isHidden(), 'an error shows during playback');
  check(await page.locator('#player-title').textContent() === kPlayable, 'wrong title');
  const uri = await page.locator('#player-uri').getAttribute('href');
  check(new RegExp(`^${origin}/media/vod/[0-9a-f]{32}/playlist\\.m3u8$`).test(uri),
    `odd playlist address ${uri}`);
  await page.waitForFunction(() => /^Duration \d+:\d\d$/.test(
    document.getElementById('player-duration').textContent), null, { timeout: kStepLimitMs });
  await screenshot(page, 'playing-desktop');

  // Seek to the middle: playback goes on from there.
  const { duration } = await videoState(page);
  check(duration > 10, `short duration ${duration}`);
  const middle = duration / 2;
  await page.evaluate((to) => { document.getElementById('video').currentTime = to; }, middle);
  await waitForPlayback(page, middle + 1);

  // To the end.
  await page.waitForFunction(() => document.getElementById('video').ended, null,
    { timeout: kPlaybackLimitMs });
  const end = await videoState(page);
  console.log(`played: ${JSON.stringify(end)}`);
  check(Math.abs(end.currentTime - end.duration) < 0.5,
    `stopped at ${end.currentTime} of ${end.duration}`);
  check(end.decodedFrames > 0, 'no video frame decoded');
  check(end.audioBytes === undefined || end.audioBytes > 0, 'no audio decoded');
  check(await page.locator('#player-error').isHidden(), 'an error shows after playback');
}

// Keyboard only: Tab to the file, Enter plays it, space pauses and resumes.
async function keyboardSession(page) {
  const link = entry(page, kPlayable);
  await page.locator('#crumbs a').last().click();  // closes the player
  await page.locator('#player').waitFor({ state: 'hidden', timeout: kStepLimitMs });
  await page.locator('#crumbs a').last().focus();
  let reached = false;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await link.evaluate((element) => element === document.activeElement);
  }
  check(reached, 'Tab does not reach the file');
  await page.keyboard.press('Enter');
  await waitForPlayback(page, 0.5);
  check((await videoState(page)).focused, 'the video does not have the keyboard after Enter');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('video').paused, null,
    { timeout: kStepLimitMs });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !document.getElementById('video').paused, null,
    { timeout: kStepLimitMs });
}

// A phone-sized window opened on a shared folder link, light and dark.
async function phoneSession(page, origin) {
  await page.setViewportSize(kPhone);
  await page.goto(`${origin}/web/#${new URLSearchParams({ dir: fixtureDir })}`,
    { timeout: kStepLimitMs });
  await waitForFolder(page, fixtureDir);
  await screenshot(page, 'folders-phone');
  await page.emulateMedia({ colorScheme: 'dark' });
  await screenshot(page, 'folders-phone-dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await entry(page, kPlayable).click();
  await waitForPlayback(page, 1);
  await screenshot(page, 'playing-phone');
}

// Once the server has gone, browsing says why nothing comes.
async function serverGoneSession(page, server) {
  await stopServer(server);
  await page.locator('#crumbs a').first().click();
  await page.waitForFunction(() => {
    const message = document.getElementById('list-message');
    return !message.hidden && /cannot be reached/.test(message.textContent);
  }, null, { timeout: kStepLimitMs });
  await screenshot(page, 'server-gone-phone');
}

async function main() {
  const server = startServer(serverBinary, ['200']);
  try {
    const origin = `http://127.0.0.1:${await server.port}`;
    await withChromium(artefactDir, async (page) => {
      await desktopSession(page, origin);
      console.log('desktop: walked, error shown, played to the end after a seek');
      await keyboardSession(page);
      console.log('keyboard: Tab, Enter, space');
      await phoneSession(page, origin);
      console.log('phone: shared folder link, playback');
      await serverGoneSession(page, server);
      console.log('server gone: message shown');
    });
  } finally {
    if (server.child.exitCode === null) await stopServer(server);
  }
}

runWithLimit(kOverallLimitMs, main);
