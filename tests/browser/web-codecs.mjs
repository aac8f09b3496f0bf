// The /web/ page in Debian's Chromium with files whose codecs this browser
// may not decode, made at test time with ffmpeg: before playing, the page
// asks the browser about the codecs of the stream and says in words what it
// cannot decode and which players can, and still plays what it can. A .mov
// with PCM sound names the track the server does not stream. Screenshots of
// each state, at desktop and phone widths, go to the artefact folder.
//
//   node web-codecs.mjs <server-binary> <artefact-folder>
//
// The server binary prints "port <n>" once it listens and stops when its
// standard input closes. Every wait has a time limit; exit code 0 on success.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  check, entry, kStepLimitMs, playerMessage, runWithLimit, screenshot as saveScreenshot,
  startServer, videoState, waitForFolder, waitForPlayback, withChromium,
} from './chromium.mjs';

const kOverallLimitMs = 240000;
const kSizes = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

// `probe` is the MIME type whose support decides what the page must do;
// `noSound` where the stream carries no audio.
const kFixtures = [
  {
    name: 'hevc_aac.mp4',
    args: ['-c:v', 'libx265', '-tag:v', 'hvc1', '-x265-params', 'log-level=error', '-c:a', 'aac'],
    probe: 'video/mp4; codecs="hvc1.1.6.L60.90"',
    refused: 'This browser cannot decode HEVC video. Safari, Edge on Windows, VLC and mpv ' +
      'can: use the playlist link.',
  },
  {
    name: 'h264_ac3.mp4',
    args: ['-c:v', 'libx264', '-c:a', 'ac3'],
    probe: 'audio/mp4; codecs="ac-3"',
    silent: 'This browser cannot decode AC-3 audio (Dolby Digital): the video plays without ' +
      'sound. Safari, Edge, VLC and mpv can.',
  },
  {
    name: 'av1_opus.mp4',
    args: ['-c:v', 'libsvtav1', '-preset', '12', '-c:a', 'libopus'],
  },
  {
    name: 'h264_pcm.mov',
    args: ['-c:v', 'libx264', '-c:a', 'pcm_s16le'],
    noSound: true,
    leftOut: 'Not streamed: audio track 2 (PCM): no segment format here carries this audio ' +
      'codec.',
  },
];

const [serverBinary, artefactDir] = process.argv.slice(2);
if (!serverBinary || !artefactDir) {
  console.error('usage: node web-codecs.mjs <server-binary> <artefact-folder>');
  process.exit(2);
}

function makeFixtures(dir) {
  for (const fixture of kFixtures) {
    const result = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
      '-t', '6', '-pix_fmt', 'yuv420p', ...fixture.args, path.join(dir, fixture.name)],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
    check(result.status === 0, `ffmpeg could not make ${fixture.name}: ${result.stderr}`);
  }
}

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// Opens `fixture` from the folder list (a click, so sound may start) and
// checks the page's words and playback; `size` names the screenshots.
async function playFixture(page, fixture, size) {
  await entry(page, fixture.name).click();
  await page.waitForFunction((name) => document.getElementById('player-title').textContent ===
    name, fixture.name, { timeout: kStepLimitMs });
  const supported = fixture.probe
    ? await page.evaluate((type) => MediaSource.isTypeSupported(type), fixture.probe) : true;
  const stem = `codecs-${path.parse(fixture.name).name}-${size}`;

  if (fixture.refused && !supported) {
    const text = await playerMessage(page);
    check(text === fixture.refused, `${fixture.name}: unexpected message "${text}"`);
    check(await page.locator('#player-error').getAttribute('role') === 'alert', 'not an alert');
    check(await visible(page, '#player-uri'), `${fixture.name}: no playlist link`);
    check(!(await visible(page, '#video')), `${fixture.name}: an empty player shows`);
    await screenshots(page, stem, size);
    return;
  }

  await waitForPlayback(page, 1);
  const state = await videoState(page);
  check(state.decodedFrames > 0, `${fixture.name}: no video frame decoded`);
  check(!(await visible(page, '#player-error')), `${fixture.name}: an error shows`);
  const notice = (await visible(page, '#player-notice'))
    ? await page.locator('#player-notice').textContent() : '';
  if (fixture.silent && !supported) {
    check(notice === fixture.silent, `${fixture.name}: unexpected notice "${notice}"`);
    check(await page.locator('#player-notice').getAttribute('role') === 'status',
      'the notice is not a status');
  } else {
    check(notice === '', `${fixture.name}: a notice for a stream it decodes: "${notice}"`);
    check(fixture.noSound || state.audioBytes === undefined || state.audioBytes > 0,
      `${fixture.name}: no audio decoded`);
  }
  const leftOut = (await visible(page, '#player-left-out'))
    ? await page.locator('#player-left-out').textContent() : '';
  if (fixture.leftOut) {
    check(leftOut === fixture.leftOut, `${fixture.name}: unexpected line "${leftOut}"`);
  } else {
    check(leftOut === '', `${fixture.name}: a track named left out: "${leftOut}"`);
  }
  await screenshots(page, stem, size);
}

// The phone's screenshots in the dark scheme too, where contrast is tighter.
async function screenshots(page, stem, size) {
  await saveScreenshot(page, artefactDir, stem);
  if (size !== 'phone') return;
  await page.emulateMedia({ colorScheme: 'dark' });
  await saveScreenshot(page, artefactDir, `${stem}-dark`);
  await page.emulateMedia({ colorScheme: 'light' });
}

async function main() {
  const fixtureDir = mkdtempSync(path.join(tmpdir(), 'qel-web-codecs-'));
  const server = startServer(serverBinary, ['200']);
  try {
    makeFixtures(fixtureDir);
    const origin = `http://127.0.0.1:${await server.port}`;
    await withChromium(artefactDir, async (page) => {
      for (const [size, viewport] of Object.entries(kSizes)) {
        await page.setViewportSize(viewport);
        await page.goto(`${origin}/web/#${new URLSearchParams({ dir: fixtureDir })}`,
          { timeout: kStepLimitMs });
        await waitForFolder(page, fixtureDir);
        for (const fixture of kFixtures) {
          await playFixture(page, fixture, size);
          console.log(`${size}: ${fixture.name} as expected`);
        }
      }
    });
  } finally {
    server.child.stdin.end();
    await server.exited;
    rmSync(fixtureDir, { recursive: true, force: true });
  }
}

runWithLimit(kOverallLimitMs, main);
