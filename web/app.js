// The /web/ page: lists the server's drives, folders and MP4 files
// (folders.js) and plays a file through getMediaInfo and the HLS playlist it
// names (player.js), after asking the browser whether it decodes the stream's
// codecs (codecs.js).
//
// What is on screen follows the URL fragment, #dir=<folder>&play=<file>: the
// links of the page only change it, so the browser's "back" returns to the
// previous folder and a folder or a file can be bookmarked and shared.
//
// This file runs first: it holds what the others share in window.QelPage.
// folders.js and player.js add QelPage.folders and QelPage.player; the page
// is drawn once every deferred script has run (DOMContentLoaded).
'use strict';

window.QelPage = (() => {
  const byId = (id) => document.getElementById(id);
  const ui = {
    serverName: byId('server-name'),
    serverVersion: byId('server-version'),
    player: byId('player'),
    video: byId('video'),
    title: byId('player-title'),
    duration: byId('player-duration'),
    uri: byId('player-uri'),
    error: byId('player-error'),
    errorText: byId('player-error-text'),
    retry: byId('player-retry'),
    notice: byId('player-notice'),
    leftOut: byId('player-left-out'),
    crumbs: byId('crumbs'),
    listMessage: byId('list-message'),
    entries: byId('entries'),
  };

  // The words that listing and playing both give.
  const messages = {
    network: 'The server cannot be reached. Check that it is still running and that ' +
      'this device is on its network.',
    badReply: 'The server sent an answer that this page does not understand.',
  };

  // ---- Requests --------------------------------------------------------

  // An error whose message is meant for the user as it stands.
  class UserError extends Error {}

  // POSTs {"path": path} as the JSON API expects it; resolves with the status
  // and the body text, rejects with a UserError when the server is unreachable.
  async function postPath(url, path) {
    try {
      const response = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path }),
        cache: 'no-store',
      });
      return { status: response.status, text: await response.text() };
    } catch (error) {
      throw new UserError(messages.network);
    }
  }

  async function showServerName() {
    try {
      const response = await fetch('/system/getSystemInfo', { cache: 'no-store' });
      const info = await response.json();
      const name = info.uts && info.uts[0] && info.uts[0].nodename;
      if (name) ui.serverName.textContent = name;
      // The tray programs' "update" opens this page to show what runs.
      if (typeof info.appVersion === 'string') ui.serverVersion.textContent = info.appVersion;
    } catch (error) {
      // The product name stays as the heading; the listing reports the fault.
    }
  }

  // ---- Page state in the URL fragment -----------------------------------

  function readState() {
    const params = new URLSearchParams(location.hash.slice(1));
    return { dir: params.get('dir') || '', play: params.get('play') || '' };
  }

  // The fragment for a folder (''  for the drives) and an optional file.
  function stateLink(dir, play) {
    const params = new URLSearchParams();
    if (dir) params.set('dir', dir);
    if (play) params.set('play', play);
    const text = params.toString();
    return text ? `#${text}` : '#';
  }

  // The last name of a path; paths from the server use '/' and '\' alike.
  function baseName(path) {
    const parts = path.split(/[\\/]/).filter((part) => part !== '');
    return parts.length ? parts[parts.length - 1] : path;
  }

  // ---- Navigation ------------------------------------------------------

  function render() {
    const { folders, player } = window.QelPage;
    const state = readState();
    if (state.dir !== folders.shownDir()) folders.show(state.dir);
    if (state.play !== player.path()) {
      if (state.play) player.open(state.play);
      else player.close();
    }
    if (!state.play) showFolderTitle();
  }

  function showFolderTitle() {
    const name = ui.serverName.textContent;
    document.title = name === 'QelMediaServer' ? name : `${name} · QelMediaServer`;
  }

  // A click on a file brings the player into view and gives it the keyboard,
  // so that space and the arrow keys work at once.
  ui.entries.addEventListener('click', (event) => {
    const link = event.target.closest('a.entry.file');
    if (!link) return;
    requestAnimationFrame(() => {
      ui.player.scrollIntoView({ block: 'start' });
      ui.video.focus({ preventScroll: true });
    });
  });

  document.addEventListener('DOMContentLoaded', () => {
    window.addEventListener('hashchange', render);
    showServerName().then(() => {
      if (!readState().play) showFolderTitle();
    });
    render();
  });

  return { ui, messages, UserError, postPath, stateLink, baseName };
})();
