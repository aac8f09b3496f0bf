// The folder browser of the /web/ page: the drives or shared folders, the
// breadcrumb of the folder on screen and its subfolders and MP4 files, from
// getDirectoryContent. Links only change the URL fragment (app.js).
'use strict';

window.QelPage.folders = (() => {
  const { ui, messages, UserError, postPath, stateLink } = window.QelPage;

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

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

  // ---- Roots and breadcrumb --------------------------------------------

  let shownDir = null;  // the folder whose listing is on screen (or being fetched)
  let listingGeneration = 0;  // tells a late answer from the current one
  let playingPath = '';  // the file the player shows, marked in the listing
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

  // ---- Listing ---------------------------------------------------------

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
      throw new UserError(messages.badReply);
    }
    if (!document_ || !Array.isArray(document_.data)) throw new UserError(messages.badReply);
    return document_.data.filter((entry) =>
      entry && typeof entry.label === 'string' && typeof entry.path === 'string');
  }

  async function show(dir) {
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
    markPlaying(playingPath);
    if (entries.length === 0) {
      setListMessage(dir === '' ? 'The server lists no drives.'
        : 'No subfolders or video files here, or the folder cannot be opened.', false);
    } else {
      setListMessage('', false);
    }
  }

  // Marks the entry of `path` ('' for none) as the one playing, in this
  // listing and in those shown later.
  function markPlaying(path) {
    playingPath = path;
    for (const link of ui.entries.querySelectorAll('a.entry')) {
      if (link.dataset.path === path) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  }

  // show(dir) lists a folder; shownDir() is the one listed or being listed,
  // null after a failure, so that the next navigation asks again.
  return { show, shownDir: () => shownDir, markPlaying };
})();
