// Plays a media file from a real server with hls.js in Debian's Chromium.
//
//   node play.mjs <server-binary> <media-file>
//
// The server binary prints "port <n>" once it listens and stops when its
// standard input closes. The player page and hls.js are served from the
// server's own origin by request interception (the server sends no CORS
// headers and serves no files). The page asks getMediaInfo for the file,
// plays the stream to its end and reports; every step has a time limit.
// Exit code 0 when the video ended at its duration without a fatal error.

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './chromium.mjs';

const kOverallLimitMs = 180000;
const kPlaybackLimitMs = 120000;
const kPlaybackRate = 2;

const [serverBinary, mediaFile] = process.argv.slice(2);
if (!serverBinary || !mediaFile) {
  console.error('usage: node play.mjs <server-binary> <media-file>');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const hlsScript = readFileSync(path.join(here, 'node_modules/hls.js/dist/hls.min.js'));

const playerPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>player</title></head>
<body>
<video id="video" muted playsinline width="320"></video>
<script src="/hls.min.js"></script>
<script>
// Resolves with what happened: the stream URI, errors, and the final state.
window.playToEnd = async (mediaPath, rate, limitMs) => {
  const report = { uri: null, errors: [], fatal: null, ended: false };
  const info = await fetch('/media/getMediaInfo', {
    method: 'POST',
    body: JSON.stringify({ path: mediaPath }),
  });
  const document_ = await info.json();
  report.uri = document_.data[0].uri;
  if (!Hls.isSupported()) {
    report.fatal = 'hls.js reports Media Source Extensions unsupported';
    return report;
  }
  const video = document.getElementById('video');
  const hls = new Hls();
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    const finish = () => { clearTimeout(timer); resolve(); };
    hls.on(Hls.Events.ERROR, (_event, data) => {
      report.errors.push(data.type + '/' + data.details + (data.fatal ? ' (fatal)' : ''));
      if (data.fatal) {
        report.fatal = data.details;
        finish();
      }
    });
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      video.playbackRate = rate;
      video.play().catch((e) => { report.fatal = 'play() refused: ' + e; finish(); });
    });
    video.addEventListener('ended', () => { report.ended = true; finish(); });
    hls.loadSource(report.uri);
    hls.attachMedia(video);
  });
  report.currentTime = video.currentTime;
  report.duration = video.duration;
  report.videoWidth = video.videoWidth;
  const quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : {};
  report.decodedFrames = quality.totalVideoFrames;
  // Chromium's count of decoded audio bytes: the audio track played too.
  report.audioBytes = video.webkitAudioDecodedByteCount;
  hls.destroy();
  return report;
};
</script>
</body></html>`;


async function main() {
  const server = startServer(serverBinary, ['170']);
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'qel-chromium-'));
  let context = null;
  try {
    const port = await server.port;
    const origin = `http://127.0.0.1:${port}`;
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--autoplay-policy=no-user-gesture-required'],
      timeout: 30000,
    });
    const page = context.pages()[0] ?? await context.newPage();
    page.on('console', (message) => console.log(`[page ${message.type()}] ${message.text()}`));
    page.on('pageerror', (error) => console.log(`[page error] ${error.message}`));
    await page.route(`${origin}/player.html`,
      (route) => route.fulfill({ contentType: 'text/html', body: playerPage }));
    await page.route(`${origin}/hls.min.js`,
      (route) => route.fulfill({ contentType: 'application/javascript', body: hlsScript }));
    await page.goto(`${origin}/player.html`, { timeout: 30000 });

    const report = await page.evaluate(
      ([mediaPath, rate, limitMs]) => window.playToEnd(mediaPath, rate, limitMs),
      [mediaFile, kPlaybackRate, kPlaybackLimitMs]);
    console.log(JSON.stringify(report));

    const problems = [];
    if (report.fatal) problems.push(`fatal hls.js error: ${report.fatal}`);
    if (!report.ended) problems.push('the video did not reach its end');
    if (!(report.duration > 1)) problems.push(`no duration: ${report.duration}`);
    if (Math.abs(report.currentTime - report.duration) > 0.5) {
      problems.push(`stopped at ${report.currentTime} of ${report.duration}`);
    }
    if (!report.uri.startsWith(`${origin}/media/vod/`)) problems.push(`odd uri ${report.uri}`);
    if (!(report.decodedFrames > 0)) problems.push('no video frame decoded');
    if (report.audioBytes !== undefined && !(report.audioBytes > 0)) {
      problems.push('no audio decoded');
    }
    if (problems.length) {
      console.log(`FAIL: ${problems.join('; ')}`);
      return 1;
    }
    console.log(`PASS: played ${report.duration.toFixed(2)} s to its end` +
      ` (${report.decodedFrames} video frames, ${report.audioBytes} audio bytes,` +
      ` ${report.errors.length} non-fatal errors)`);
    return 0;
  } finally {
    if (context) await context.close().catch(() => {});
    server.child.stdin.end();
    const killer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
    await new Promise((resolve) => {
      if (server.child.exitCode !== null) resolve();
      else server.child.on('exit', resolve);
    });
    clearTimeout(killer);
    rmSync(userDataDir, { recursive: true, force: true });
  }
}

const overall = setTimeout(() => {
  console.log('FAIL: overall time limit reached');
  process.exit(1);
}, kOverallLimitMs);

main().then((code) => {
  clearTimeout(overall);
  process.exit(code);
}).catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
