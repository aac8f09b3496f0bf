// DNS rebinding in Debian's Chromium: a page from a foreign name that resolves
// to this machine must not read the server's API. Chromium maps evil.example
// to 127.0.0.1; the attacker's page itself is served by the test (as the
// attacker's own server would have served it before the name was rebound),
// and its script then asks the real server for a listing, same-origin. The
// same request from the page at 127.0.0.1 shows that it would have worked.
// The server's own page under the foreign name is refused as well.
//
//   node foreign-host.mjs <server-binary> <artefact-folder>
//
// The server binary prints "port <n>" once it listens and stops when its
// standard input closes. Every wait has a time limit; exit code 0 on success.

import { check, kStepLimitMs, runWithLimit, startServer, withChromium } from './chromium.mjs';

const kOverallLimitMs = 120000;
const kForeignName = 'evil.example';
// Chromium's own guards of private addresses, off: the server must hold for
// browsers without them, and so for the page the test serves itself, which
// Chromium would otherwise count as public.
const kGuards = ['BlockInsecurePrivateNetworkRequests', 'PrivateNetworkAccessSendPreflights',
  'PrivateNetworkAccessRespectPreflightResults', 'LocalNetworkAccessChecks'].join(',');

const [serverBinary, artefactDir] = process.argv.slice(2);
if (!serverBinary || !artefactDir) {
  console.error('usage: node foreign-host.mjs <server-binary> <artefact-folder>');
  process.exit(2);
}


// What the page's own script gets for a same-origin listing of "/".
function readListing(page) {
  return page.evaluate(async () => {
    const answer = await fetch('/system/getDirectoryContent', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: '/' }),
    });
    return { status: answer.status, text: await answer.text() };
  });
}

async function main() {
  const server = startServer(serverBinary, ['100']);
  try {
    const port = await server.port;
    const foreign = `http://${kForeignName}:${port}`;
    await withChromium(artefactDir, async (page) => {
      // Chromium shows its own error page for an empty 421, so the
      // navigation itself fails: the answer is looked at on the wire.
      const [direct] = await Promise.all([
        page.waitForResponse(`${foreign}/web/`, { timeout: kStepLimitMs }),
        page.goto(`${foreign}/web/`, { timeout: kStepLimitMs }).catch(() => null),
      ]);
      check(direct.status() === 421, `the page under ${kForeignName}: ${direct.status()}`);

      await page.route(`${foreign}/attack.html`, (route) => route.fulfill({
        contentType: 'text/html', body: '<!doctype html><title>attack</title>',
      }));
      await page.goto(`${foreign}/attack.html`, { timeout: kStepLimitMs });
      const stolen = await readListing(page);
      check(stolen.status === 421 && stolen.text === '',
        `the foreign page read a listing: ${stolen.status} ${stolen.text.slice(0, 200)}`);
      console.log(`foreign page: ${stolen.status}, nothing read`);

      await page.goto(`http://127.0.0.1:${port}/web/`, { timeout: kStepLimitMs });
      const own = await readListing(page);
      check(own.status === 200 && own.text.includes('"data":'),
        `the server's own page could not read the listing: ${own.status}`);
      console.log('own page: listing read');
    }, [`--host-resolver-rules=MAP ${kForeignName} 127.0.0.1`, `--disable-features=${kGuards}`]);
  } finally {
    server.child.stdin.end();
    await server.exited;
  }
}

runWithLimit(kOverallLimitMs, main);
