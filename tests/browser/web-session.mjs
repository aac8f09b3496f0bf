// A stream whose session the server no longer knows, in the /web/ page of the
// real qelmediaserver binary in Debian's Chromium: play a two-minute file
// (made here with ffmpeg), restart the server (it forgets every session),
// seek beyond what the browser holds, and the page says in words that the
// stream was closed; "Open the file again" resumes playback at that point.
//
//   node web-session.mjs <qelmediaserver-binary> <artefact-folder>
//
// The binary serves on the fixed port 8064 and prints "QelMediaServer is
// running" once it does; SIGTERM stops it. Every wait has a time limit; exit
// code 0 on success.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  check, entry, kStepLimitMs, playerMessage, runWithLimit, screenshot, waitForFolder,
  waitForPlayback, withChromium,
} from './chromium.mjs';

const kOverallLimitMs = 180000;
const kOrigin = 'http://127.0.0.1:8064';
const kFileName = 'two-minutes.mp4';
const kSeconds = 120;
const kSeekTo = 100;  // beyond the 30 s hls.js buffers ahead

const [serverBinary, artefactDir] = process.argv.slice(2);
if (!serverBinary || !artefactDir) {
  console.error('usage: node web-session.mjs <qelmediaserver-binary> <artefact-folder>');
  process.exit(2);
}

// A small H.264 + AAC movie with a key frame every two seconds.
function makeMovie(folder) {
  execFileSync('ffmpeg', ['-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=160x90:rate=10:duration=${kSeconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${kSeconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '20', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '32k', path.join(folder, kFileName)]);
}

// Starts the binary; resolves once it says it runs.
function startServer() {
  const child = spawn(serverBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const running = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the server did not start')), kStepLimitMs);
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('QelMediaServer is running')) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', (code) => reject(new Error(`the server exited with ${code}`)));
  });
  return { child, exited, running };
}

async function stopServer(server) {
  if (server.child.exitCode !== null) return;
  server.child.kill('SIGTERM');
  const killer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
  await server.exited;
  clearTimeout(killer);
}

async function main() {
  const folder = mkdtempSync(path.join(tmpdir(), 'qel-web-session-'));
  const servers = [];
  try {
    makeMovie(folder);
    servers.push(startServer());
    await servers[0].running;
    await withChromium(artefactDir, async (page) => {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(`${kOrigin}/web/#${new URLSearchParams({ dir: folder })}`,
        { timeout: kStepLimitMs });
      await waitForFolder(page, folder);
      await entry(page, kFileName).click();
      await waitForPlayback(page, 1);
      await page.evaluate(() => document.getElementById('video').pause());

      // A new server process knows none of the old one's streams.
      await stopServer(servers[0]);
      servers.push(startServer());
      await servers[1].running;

      await page.evaluate((to) => {
        const video = document.getElementById('video');
        video.currentTime = to;
        video.play().catch(() => {});
      }, kSeekTo);
      const message = await playerMessage(page);
      check(/no longer knows this stream/.test(message), `unexpected message: ${message}`);
      const retry = page.locator('#player-retry');
      check(await retry.isVisible(), 'no button to open the file again');
      await screenshot(page, artefactDir, 'session-gone-desktop');

      await retry.click();
      await waitForPlayback(page, kSeekTo - 1);
      check(await page.locator('#player-error').isHidden(), 'the message stays after reopening');
      console.log('session gone: message shown, playback resumed after reopening');
    });
  } finally {
    for (const server of servers) await stopServer(server);
    rmSync(folder, { recursive: true, force: true });
  }
}

runWithLimit(kOverallLimitMs, main);
