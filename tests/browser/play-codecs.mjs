// Plays every codec combination that Chromium decodes, made here with ffmpeg,
// from a real server with hls.js in Debian's Chromium: to the end, then again
// from the middle (currentTime set to half the duration) to the end.
//
//   node play-codecs.mjs <server-binary> [combination ...]
//
// A combination whose CODECS (from the multivariant playlist) Chromium's
// MediaSource.isTypeSupported refuses is reported and left out. Exit code 0
// when every combination played through both ways; every step has a time
// limit.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, withChromium } from './chromium.mjs';

const kOverallLimitMs = 600000;
const kPlaybackLimitMs = 60000;
const kPlaybackRate = 2;

// 8 s at 25 fps, a key frame each second; ffmpeg's options after the inputs.
const kSource = ['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=25', '-f', 'lavfi', '-i',
  'sine=frequency=440:sample_rate=48000', '-t', '8', '-g', '25'];
const kX264 = ['-c:v', 'libx264', '-preset', 'veryfast'];
const kCombinations = {
  'av1_opus.mp4': ['-c:v', 'libaom-av1', '-cpu-used', '8', '-row-mt', '1', '-c:a', 'libopus'],
  'vp9_flac.mp4': ['-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-c:a', 'flac', '-strict', '-2'],
  'vp9_opus.mp4': ['-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-c:a', 'libopus'],
  'h264_opus.mp4': [...kX264, '-c:a', 'libopus'],
  'h264_mp3.mp4': [...kX264, '-c:a', 'libmp3lame'],
  'h264_mp3_lsf.mp4': [...kX264, '-c:a', 'libmp3lame', '-ar', '22050'],
  'h264_aac.mov': [...kX264, '-bf', '2', '-c:a', 'aac'],
  'avc3_aac.mp4': [...kX264, '-bf', '2', '-tag:v', 'avc3', '-c:a', 'aac'],
  'av1_aac.mp4': ['-c:v', 'libaom-av1', '-cpu-used', '8', '-row-mt', '1', '-c:a', 'aac'],
  'hevc_aac.mp4': ['-c:v', 'libx265', '-x265-params', 'log-level=error', '-preset', 'ultrafast',
    '-tag:v', 'hvc1', '-c:a', 'aac'],
  'h264_ac3.mp4': [...kX264, '-c:a', 'ac3'],
  'h264_eac3.mp4': [...kX264, '-c:a', 'eac3'],
};

const [serverBinary, ...requested] = process.argv.slice(2);
if (!serverBinary) {
  console.error('usage: node play-codecs.mjs <server-binary> [combination ...]');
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
// The CODECS of a multivariant playlist's first variant, and those of them
// that Media Source Extensions refuse.
window.codecsOf = async (mediaPath) => {
  const info = await fetch('/media/getMediaInfo', {
    method: 'POST',
    body: JSON.stringify({ path: mediaPath }),
  });
  const uri = (await info.json()).data[0].uri;
  const playlist = await (await fetch(uri)).text();
  const match = /CODECS="([^"]*)"/.exec(playlist);
  const codecs = match ? match[1].split(',') : ['avc1.64001f', 'mp4a.40.2'];
  // hls.js hands MP3 over as MPEG audio, not in fragmented MP4.
  const refused = codecs.filter((codec) => {
    if (codec === 'mp4a.40.34') return !MediaSource.isTypeSupported('audio/mpeg');
    const kind = /^(avc|hvc|hev|av01|vp09)/.test(codec) ? 'video' : 'audio';
    return !MediaSource.isTypeSupported(kind + '/mp4; codecs="' + codec + '"');
  });
  return { uri, codecs, refused };
};

// Plays uri to its end; with seekToMiddle, jumps to half the duration once
// playback has begun. Resolves with what happened.
window.playToEnd = async (uri, seekToMiddle, rate, limitMs) => {
  const report = { errors: [], fatal: null, ended: false, seekedTo: null };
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
    video.addEventListener('playing', () => {
      if (seekToMiddle && report.seekedTo === null && video.duration > 0) {
        report.seekedTo = video.duration / 2;
        report.framesBeforeSeek = video.getVideoPlaybackQuality().totalVideoFrames;
        video.currentTime = report.seekedTo;
      }
    });
    video.addEventListener('seeked', () => { report.seekedAt = video.currentTime; });
    video.addEventListener('ended', () => { report.ended = true; finish(); });
    hls.loadSource(uri);
    hls.attachMedia(video);
  });
  report.currentTime = video.currentTime;
  report.duration = video.duration;
  report.decodedFrames = video.getVideoPlaybackQuality().totalVideoFrames;
  report.audioBytes = video.webkitAudioDecodedByteCount;
  hls.destroy();
  video.removeAttribute('src');
  video.load();
  return report;
};
</script>
</body></html>`;

function makeFixture(folder, name) {
  const file = path.join(folder, name);
  const made = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', ...kSource,
    ...kCombinations[name], '-y', file], { encoding: 'utf8', timeout: 120000 });
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${made.stderr}`);
  return file;
}

// Why a report of one playback is refused (empty when it played through).
function problemsOf(report, seeking) {
  const problems = [];
  if (report.fatal) problems.push(`fatal hls.js error: ${report.fatal}`);
  if (!report.ended) problems.push('the video did not reach its end');
  if (!(report.duration > 1)) problems.push(`no duration: ${report.duration}`);
  if (Math.abs(report.currentTime - report.duration) > 0.5) {
    problems.push(`stopped at ${report.currentTime} of ${report.duration}`);
  }
  if (!(report.decodedFrames > 0)) problems.push('no video frame decoded');
  if (report.audioBytes !== undefined && !(report.audioBytes > 0)) problems.push('no audio decoded');
  if (seeking) {
    if (report.seekedAt === undefined) problems.push('the seek did not complete');
    else if (Math.abs(report.seekedAt - report.seekedTo) > 1.5) {
      problems.push(`seeked to ${report.seekedAt} instead of ${report.seekedTo}`);
    }
    // Frames decoded after the jump: about half the pictures (25 fps, rate 2
    // drops none in a headless run), not one still picture.
    if (!(report.decodedFrames - report.framesBeforeSeek > report.duration * 25 / 4)) {
      problems.push(`only ${report.decodedFrames - report.framesBeforeSeek} frames after the seek`);
    }
  }
  return problems;
}

async function main() {
  const names = requested.length ? requested : Object.keys(kCombinations);
  const unknown = names.filter((name) => !(name in kCombinations));
  if (unknown.length) throw new Error(`unknown combinations: ${unknown.join(', ')}`);
  const folder = mkdtempSync(path.join(tmpdir(), 'qel-codecs-'));
  // The fixtures first: the server must print its port within a step's limit.
  let files;
  try {
    files = names.map((name) => makeFixture(folder, name));
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
  const server = startServer(serverBinary, ['500']);
  const failures = [];
  try {
    const origin = `http://127.0.0.1:${await server.port}`;
    await withChromium(path.join(folder, 'artefacts'), async (page) => {
      await page.route(`${origin}/player.html`,
        (route) => route.fulfill({ contentType: 'text/html', body: playerPage }));
      await page.route(`${origin}/hls.min.js`,
        (route) => route.fulfill({ contentType: 'application/javascript', body: hlsScript }));
      await page.goto(`${origin}/player.html`, { timeout: 30000 });
      for (const [index, name] of names.entries()) {
        const { uri, codecs, refused } =
          await page.evaluate((file) => window.codecsOf(file), files[index]);
        if (refused.length) {
          console.log(`${name}: left out, Chromium cannot decode ${refused.join(', ')}`);
          continue;
        }
        for (const seeking of [false, true]) {
          const report = await page.evaluate(
            ([u, s, rate, limit]) => window.playToEnd(u, s, rate, limit),
            [uri, seeking, kPlaybackRate, kPlaybackLimitMs]);
          const problems = problemsOf(report, seeking);
          const how = seeking ? 'from the middle' : 'whole';
          console.log(`${name} (${codecs.join(',')}) ${how}: ` +
            (problems.length ? `FAIL: ${problems.join('; ')}` : 'ok') + ` ${JSON.stringify(report)}`);
          if (problems.length) failures.push(`${name} ${how}`);
        }
      }
    }, ['--autoplay-policy=no-user-gesture-required']);
  } finally {
    server.child.stdin.end();
    const killer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
    await server.exited;
    clearTimeout(killer);
    rmSync(folder, { recursive: true, force: true });
  }
  if (failures.length) throw new Error(`failed: ${failures.join(', ')}`);
}

const overall = setTimeout(() => {
  console.log('FAIL: overall time limit reached');
  process.exit(1);
}, kOverallLimitMs);

main().then(() => {
  clearTimeout(overall);
  console.log('PASS');
  process.exit(0);
}).catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
