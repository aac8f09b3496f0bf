// The /web/ page: lists the server's drives, folders and MP4 files with
// getDirectoryContent and plays a file through getMediaInfo and the HLS
// playlist it names (hls.js where Media Source Extensions exist, the
// browser's own HLS player elsewhere), after asking the browser whether it
// decodes the stream's codecs (codecs.js).
//
// What is on screen follows the URL fragment, #dir=<folder>&play=<file>: the
// links of the page only change it, so the browser's "back" returns to the
// previous folder and a folder or a file can be bookmarked and shared.
'use strict';

(() => {
  const byId = (id) => document.getElementById(id);
  const ui = {
    serverName: byId('server-name'),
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

  const kMessages = {
    network: 'The server cannot be reached. Check that it is still running and that ' +
      'this device is on its network.',
    notMp4: 'The server cannot open this file as an MP4 movie, so it cannot stream it.',
    noPlaylist: 'The server has no stream for this file: it could not read the movie, ' +
      'or the movie is shorter than one second.',
    sessionGone: 'The server no longer knows this stream: it was restarted, or the ' +
      'stream went unwatched for a long time.',
    nothingToStream: 'The server found nothing it can stream in this part of the file.',
    cannotDecode: 'This browser cannot decode the stream. The server sends the video and ' +
      'audio of the file as they are; this file may use a form of them that the browser ' +
      'does not support.',
    noHls: 'This browser cannot play HLS streams: it has neither Media Source ' +
      'Extensions nor a built-in HLS player. Open the playlist address in VLC or mpv.',
    pressPlay: 'Press play to start.',
    badReply: 'The server sent an answer that this page does not understand.',
  };

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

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
      throw new UserError(kMessages.network);
    }
  }

  async function showServerName() {
    try {
      const response = await fetch('/system/getSystemInfo', { cache: 'no-store' });
      const info = await response.json();
      const name = info.uts && info.uts[0] && info.uts[0].nodename;
      if (name) ui.serverName.textContent = name;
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

  // ---- Icons -----------------------------------------------------------

  const kIconPaths = {
    drive: 'M4 6h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1zm13 ' +
      '8.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z',
    folder: 'M3 6.5A1.5 1.5 0 0 1 4.5 5h4.4l2 2h8.6A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 ' +
      '1.5h-15A1.5 1.5 0 0 1 3 17.5z',
    file: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm-2 5.5 6 3.5-6 3.5z',
  };

  function icon(kind) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', `icon ${kind}`);
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', kIconPaths[kind]);
    path.setAttribute('fill-rule', 'evenodd');
    svg.append(path);
    return svg;
  }

  // ---- Folder listing --------------------------------------------------

  let shownDir = null;  // the folder whose listing is on screen (or being fetched)
  let listingGeneration = 0;  // tells a late answer from the current one
  // The roots the server lists for the empty path: its drives, or the folders
  // it shares, above which nothing is listed. null until they are known.
  let knownRoots = null;

  function isSeparator(c) {
    return c === '/' || c === '\\';
  }

  // The longest known root that is `dir` or holds it, or '' when none does.
  function rootOf(dir) {
    let found = '';
    for (const root of knownRoots || []) {
      const holds = dir === root || (dir.startsWith(root) &&
        (isSeparator(root[root.length - 1]) || isSeparator(dir[root.length])));
      if (holds && root.length > found.length) found = root;
    }
    return found;
  }

  // Learns the roots once, for the breadcrumb of a folder opened directly.
  async function learnRoots() {
    try {
      const entries = parseListing(await postPath('/system/getDirectoryContent', ''));
      knownRoots = entries.filter((entry) => !entry.last).map((entry) => entry.path);
    } catch (error) {
      return;  // the breadcrumb keeps every folder of the path
    }
    if (shownDir) renderCrumbs(shownDir);
  }

  // The breadcrumb of `dir`: the drives, then each folder from the root down.
  // The root keeps its separator ("/" or "C:\"), deeper folders are the path
  // up to their name, and the last one is `dir` itself. A root the server
  // listed (a shared folder) is one crumb: the folders above it list nothing.
  function crumbsOf(dir) {
    const crumbs = [{ label: 'Drives', path: '' }];
    if (!dir) return crumbs;
    const root = rootOf(dir);
    if (root) crumbs.push({ label: root, path: root });
    let start = root.length;
    for (let i = root.length; i <= dir.length; i++) {
      if (i < dir.length && !isSeparator(dir[i])) continue;
      if (i === 0) {
        crumbs.push({ label: dir[0], path: dir[0] });
      } else if (i > start) {
        const isRoot = crumbs.length === 1;
        const end = isRoot && i < dir.length ? i + 1 : i;
        const path = dir.slice(0, end);
        crumbs.push({ label: isRoot ? path : dir.slice(start, i), path });
      }
      start = i + 1;
    }
    crumbs[crumbs.length - 1].path = dir;
    return crumbs;
  }

  function renderCrumbs(dir) {
    const list = document.createElement('ol');
    const crumbs = crumbsOf(dir);
    crumbs.forEach((crumb, index) => {
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = stateLink(crumb.path, '');
      link.textContent = crumb.label;
      if (index === crumbs.length - 1) link.setAttribute('aria-current', 'page');
      item.append(link);
      list.append(item);
    });
    ui.crumbs.replaceChildren(list);
  }

  function setListMessage(text, isError) {
    ui.listMessage.textContent = text || '';
    ui.listMessage.hidden = !text;
    ui.listMessage.classList.toggle('error', Boolean(isError));
  }

  function entryItem(entry, dir) {
    const isDrive = dir === '';
    const link = document.createElement('a');
    link.className = `entry ${entry.last ? 'file' : 'folder'}`;
    link.href = entry.last ? stateLink(dir, entry.path) : stateLink(entry.path, '');
    link.dataset.path = entry.path;
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = entry.label;
    link.append(icon(entry.last ? 'file' : isDrive ? 'drive' : 'folder'), label);
    const item = document.createElement('li');
    item.append(link);
    return item;
  }

  // Reads a getDirectoryContent answer; throws a UserError when it is not one.
  function parseListing(reply) {
    if (reply.status !== 200) {
      throw new UserError(`The server could not list this folder (HTTP ${reply.status}).`);
    }
    let document_;
    try {
      document_ = JSON.parse(reply.text);
    } catch (error) {
      throw new UserError(kMessages.badReply);
    }
    if (!document_ || !Array.isArray(document_.data)) throw new UserError(kMessages.badReply);
    return document_.data.filter((entry) =>
      entry && typeof entry.label === 'string' && typeof entry.path === 'string');
  }

  async function showFolder(dir) {
    const generation = ++listingGeneration;
    shownDir = dir;
    renderCrumbs(dir);
    ui.entries.replaceChildren();
    setListMessage('Loading…', false);
    let entries;
    try {
      entries = parseListing(await postPath('/system/getDirectoryContent', dir));
    } catch (error) {
      if (generation !== listingGeneration) return;
      shownDir = null;  // the next navigation asks again
      setListMessage(error instanceof UserError ? error.message : String(error), true);
      return;
    }
    if (generation !== listingGeneration) return;
    if (dir === '') {
      knownRoots = entries.filter((entry) => !entry.last).map((entry) => entry.path);
    } else if (knownRoots === null) {
      knownRoots = [];  // asked once
      learnRoots();
    }

    // The server lists folders, then files, in the order the disk gives them.
    const byName = (a, b) => collator.compare(a.label, b.label);
    const folders = entries.filter((entry) => !entry.last);
    const files = entries.filter((entry) => entry.last);
    if (dir !== '') folders.sort(byName);
    files.sort(byName);
    ui.entries.replaceChildren(...folders.concat(files).map((entry) => entryItem(entry, dir)));
    markPlayingEntry();
    if (entries.length === 0) {
      setListMessage(dir === '' ? 'The server lists no drives.'
        : 'No subfolders or video files here, or the folder cannot be opened.', false);
    } else {
      setListMessage('', false);
    }
  }

  function markPlayingEntry() {
    for (const link of ui.entries.querySelectorAll('a.entry')) {
      if (link.dataset.path === playing.path) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  }

  // ---- Player ----------------------------------------------------------

  const playing = {
    path: '',  // the file on screen, '' when the player is closed
    hls: null,
    native: false,  // the browser's own HLS player is in use
    generation: 0,  // tells a late answer from the current file's
    mediaRecovered: false,
    resumeAt: 0,  // where a retry continues after a failure
    probing: false,  // a question about a 404 is on its way
  };

  function formatTime(seconds) {
    const total = Math.floor(seconds);
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  // An error leaves no picture to show, so the video element makes way for it.
  function showPlayerMessage(text, { error = true, retry = false } = {}) {
    ui.video.hidden = error;
    ui.errorText.textContent = text;
    ui.error.classList.toggle('error', error);
    ui.retry.hidden = !retry;
    ui.error.hidden = false;
  }

  function hidePlayerMessage() {
    ui.video.hidden = false;
    ui.error.hidden = true;
    ui.retry.hidden = true;
  }

  // The lasting words beside a stream that plays: what of the file this
  // browser does not decode, and which tracks the server does not stream.
  function showNotes(notice, leftOut) {
    ui.notice.textContent = notice;
    ui.notice.hidden = !notice;
    ui.leftOut.textContent = leftOut;
    ui.leftOut.hidden = !leftOut;
  }

  // Detaches the stream from the video element; the player stays on screen.
  function detach() {
    if (playing.hls) {
      playing.hls.destroy();
      playing.hls = null;
    }
    playing.native = false;
    ui.video.pause();
    ui.video.removeAttribute('src');
    ui.video.load();
  }

  function closePlayer() {
    playing.generation++;
    detach();
    playing.path = '';
    ui.player.hidden = true;
    hidePlayerMessage();
    showNotes('', '');
    markPlayingEntry();
  }

  function openPlayer(path) {
    closePlayer();
    playing.path = path;
    ui.title.textContent = baseName(path);
    ui.duration.textContent = '';
    ui.uri.hidden = true;
    ui.player.hidden = false;
    markPlayingEntry();
    document.title = `${baseName(path)} · ${ui.serverName.textContent}`;
    openStream(0);
  }

  // Asks getMediaInfo for the current file and plays its stream from
  // `startAt` seconds.
  async function openStream(startAt) {
    const generation = ++playing.generation;
    playing.probing = false;  // a question about the previous stream no longer counts
    detach();
    hidePlayerMessage();
    showNotes('', '');
    let reply;
    try {
      reply = await postPath('/media/getMediaInfo', playing.path);
    } catch (error) {
      if (generation === playing.generation) showPlayerMessage(error.message, { retry: true });
      return;
    }
    if (generation !== playing.generation) return;
    if (reply.status !== 200) {
      showPlayerMessage(`The server refused to open this file (HTTP ${reply.status}).`);
      return;
    }
    if (reply.text === '') {
      showPlayerMessage(kMessages.notMp4);
      return;
    }
    let uri;
    let leftOut;
    try {
      const info = JSON.parse(reply.text);
      uri = info.data[0].uri;
      leftOut = window.QelCodecs.leftOutLine(info.leftOut);
    } catch (error) {
      uri = null;
    }
    if (typeof uri !== 'string') {
      showPlayerMessage(kMessages.badReply);
      return;
    }
    // The address names the host this browser used; playing its path on the
    // page's own origin also holds where a proxy rewrote that host.
    const path = uri.replace(/^[a-z]+:\/\/[^/]*/i, '');
    const source = new URL(path, location.href).href;
    ui.uri.href = source;
    ui.uri.title = source;
    ui.uri.hidden = false;
    showNotes('', leftOut);
    const useHlsJs = Boolean(window.Hls && window.Hls.isSupported());
    const plan = await window.QelCodecs.plan(source, useHlsJs);
    if (generation !== playing.generation) return;
    if (!plan.source) {
      showPlayerMessage(plan.notice);
      return;
    }
    showNotes(plan.notice, leftOut);
    attach(plan.source, startAt, generation, useHlsJs);
  }

  function attach(source, startAt, generation, useHlsJs) {
    const video = ui.video;
    if (useHlsJs) {
      const hls = new window.Hls({ startPosition: startAt > 0 ? startAt : -1 });
      playing.hls = hls;
      playing.mediaRecovered = false;
      hls.on(window.Hls.Events.ERROR, (event, data) => onHlsError(hls, data, generation));
      hls.on(window.Hls.Events.MANIFEST_PARSED, () => startPlaying(generation));
      hls.loadSource(source);
      hls.attachMedia(video);
    } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
      playing.native = true;
      video.src = source;
      if (startAt > 0) {
        video.addEventListener('loadedmetadata', () => { video.currentTime = startAt; },
          { once: true });
      }
      startPlaying(generation);
    } else {
      showPlayerMessage(kMessages.noHls);
    }
  }

  function startPlaying(generation) {
    const started = ui.video.play();
    if (!started) return;
    started.catch((error) => {
      // Browsers refuse to start sound without a click on the page (a link
      // opened from a bookmark); the controls then start it.
      if (error.name === 'NotAllowedError' && generation === playing.generation) {
        showPlayerMessage(kMessages.pressPlay, { error: false });
      }
    });
  }

  // Detaches the stream and keeps its position for "Open the file again".
  function stopStream() {
    playing.resumeAt = ui.video.currentTime;
    detach();
  }

  // After a 404 from the stream, tells a session that the server has dropped
  // (its playlist is gone too; only a new getMediaInfo mends it) from a part
  // of the file without anything to stream. hls.js takes a missing segment
  // for a passing fault and keeps trying, so the stream is stopped here when
  // it cannot come back. One question at a time.
  async function explainNotFound(generation) {
    if (playing.probing) return;
    playing.probing = true;
    let status = 0;
    try {
      status = (await fetch(ui.uri.href, { cache: 'no-store' })).status;
    } catch (error) {
      status = 0;
    }
    playing.probing = false;
    if (generation !== playing.generation) return;
    const attached = playing.hls || playing.native;
    if (status === 404 || status === 0) {
      if (attached) stopStream();
      showPlayerMessage(status ? kMessages.sessionGone : kMessages.network, { retry: true });
    } else {
      // The stream goes on where it can; a stopped one has nothing more to try.
      showPlayerMessage(kMessages.nothingToStream, { error: !attached });
    }
  }

  function onHlsError(hls, data, generation) {
    if (hls !== playing.hls || generation !== playing.generation) return;
    const Hls = window.Hls;
    const code = data.response && data.response.code;
    if (!data.fatal) {
      if (data.type === Hls.ErrorTypes.NETWORK_ERROR && code === 404) explainNotFound(generation);
      return;
    }
    if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !playing.mediaRecovered) {
      playing.mediaRecovered = true;  // one retry: a decoder hiccup, not a format fault
      hls.recoverMediaError();
      return;
    }
    stopStream();
    if (data.details === Hls.ErrorDetails.MANIFEST_PARSING_ERROR ||
        data.details === Hls.ErrorDetails.LEVEL_EMPTY_ERROR) {
      showPlayerMessage(kMessages.noPlaylist);
    } else if (data.type === Hls.ErrorTypes.NETWORK_ERROR) {
      if (!code) showPlayerMessage(kMessages.network, { retry: true });
      else if (code === 404) explainNotFound(generation);
      else showPlayerMessage(`The server answered HTTP ${code} (${data.details}).`, { retry: true });
    } else if (data.type === Hls.ErrorTypes.MEDIA_ERROR) {
      showPlayerMessage(kMessages.cannotDecode);
    } else {
      showPlayerMessage(`Playback stopped: ${data.details}.`, { retry: true });
    }
  }

  ui.video.addEventListener('durationchange', () => {
    const duration = ui.video.duration;
    ui.duration.textContent = Number.isFinite(duration) && duration > 0
      ? `Duration ${formatTime(duration)}` : '';
  });

  ui.video.addEventListener('playing', () => {
    if (ui.error.classList.contains('error') === false) hidePlayerMessage();
  });

  // The browser's own HLS player reports its failures here.
  ui.video.addEventListener('error', () => {
    const error = ui.video.error;
    if (!playing.native || !error) return;
    stopStream();
    if (error.code === MediaError.MEDIA_ERR_DECODE) showPlayerMessage(kMessages.cannotDecode);
    else if (error.code === MediaError.MEDIA_ERR_NETWORK) {
      showPlayerMessage(kMessages.network, { retry: true });
    } else explainNotFound(playing.generation);
  });

  ui.retry.addEventListener('click', () => {
    if (playing.path) openStream(playing.resumeAt || 0);
  });

  // ---- Navigation ------------------------------------------------------

  function render() {
    const state = readState();
    if (state.dir !== shownDir) showFolder(state.dir);
    if (state.play !== playing.path) {
      if (state.play) openPlayer(state.play);
      else closePlayer();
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

  window.addEventListener('hashchange', render);
  showServerName().then(() => {
    if (!readState().play) showFolderTitle();
  });
  render();
})();
