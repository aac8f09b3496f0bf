// The /web/ page of a server that shares one folder, in Debian's Chromium: it
// starts at the share (the only "drive"), the breadcrumb of a folder inside
// starts at the share too (also when the page is opened on a link to that
// folder), and a file of the share plays.
//
//   node web-shares.mjs <server-binary> <fixture-folder> <artefact-folder>
//
// The server binary shares the folders its arguments name, prints "port <n>"
// once it listens and stops on SIGTERM. Every wait has a time limit; exit
// code 0 on success.

import { copyFileSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  check, entry, kStepLimitMs, runWithLimit, screenshot, waitForFolder, waitForPlayback,
  withChromium,
  startServer,
} from './chromium.mjs';

const kOverallLimitMs = 180000;
const kPlaybackLimitMs = 90000;

const [serverBinary, fixtureArg, artefactDir] = process.argv.slice(2);
if (!serverBinary || !fixtureArg || !artefactDir) {
  console.error('usage: node web-shares.mjs <server-binary> <fixture-folder> <artefact-folder>');
  process.exit(2);
}


// The share's own crumb is labelled with the share, not its last name.
async function waitForShare(page, share) {
  await page.waitForFunction((want) => {
    const current = document.querySelector('#crumbs [aria-current="page"]');
    return current && current.textContent === want &&
      document.querySelectorAll('#entries a.entry').length > 0;
  }, share, { timeout: kStepLimitMs });
}

async function crumbLabels(page) {
  return page.locator('#crumbs a').allTextContents();
}

runWithLimit(kOverallLimitMs, async () => {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'qel-web-shares-')));
  const share = path.join(root, 'media');
  mkdirSync(path.join(share, 'Holidays'), { recursive: true });
  copyFileSync(path.join(fixtureArg, 'h264_aac.mp4'), path.join(share, 'Holidays', 'beach.mp4'));
  const server = startServer(serverBinary, [`${share}/`], 'ignore');
  try {
    const origin = `http://127.0.0.1:${await server.port}`;
    await withChromium(artefactDir, async (page) => {
      await page.goto(`${origin}/web/`);
      await page.locator('#entries a.entry').first().waitFor({ timeout: kStepLimitMs });
      const roots = await page.locator('#entries a.entry .label').allTextContents();
      check(roots.length === 1 && roots[0] === share, `the roots are not the share: ${roots}`);
      await screenshot(page, artefactDir, 'shares-roots');

      await entry(page, share).click();
      await waitForShare(page, share);
      await entry(page, 'Holidays').click();
      await waitForFolder(page, path.join(share, 'Holidays'));
      let crumbs = await crumbLabels(page);
      check(JSON.stringify(crumbs) === JSON.stringify(['Drives', share, 'Holidays']),
        `the breadcrumb does not start at the share: ${crumbs}`);

      // A link straight to the folder: the page learns the roots by itself.
      const link = page.url();
      await page.goto('about:blank');
      await page.goto(link);
      await waitForFolder(page, path.join(share, 'Holidays'));
      await page.waitForFunction((want) => document.querySelectorAll('#crumbs a').length === want,
        3, { timeout: kStepLimitMs });
      crumbs = await crumbLabels(page);
      check(JSON.stringify(crumbs) === JSON.stringify(['Drives', share, 'Holidays']),
        `the breadcrumb of a link does not start at the share: ${crumbs}`);

      await entry(page, 'beach.mp4').click();
      await waitForPlayback(page, 1, kPlaybackLimitMs);
      await screenshot(page, artefactDir, 'shares-playing');
    });
  } finally {
    server.child.kill('SIGTERM');
    await server.exited;
    rmSync(root, { recursive: true, force: true });
  }
});
