// The player of the /web/ page: opens a file with getMediaInfo and plays the
// HLS playlist it names (hls.js where Media Source Extensions exist, the
// browser's own HLS player elsewhere), after asking codecs.js what this
// browser decodes; tells the user why a stream does not play.
'use strict';

window.QelPage.player = (() => {
  const { ui, messages, postPath, baseName, folders } = window.QelPage;

  const kMessages = {
    network: messages.network,
    badReply: messages.badReply,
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
  };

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
    folders.markPlaying(playing.path);
  }

  function openPlayer(path) {
    closePlayer();
    playing.path = path;
    ui.title.textContent = baseName(path);
    ui.duration.textContent = '';
    ui.uri.hidden = true;
    ui.player.hidden = false;
    folders.markPlaying(playing.path);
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

  // open(path) shows the player and plays the file; close() stops and hides
  // it; path() is the file on screen, '' when the player is closed.
  return { open: openPlayer, close: closePlayer, path: () => playing.path };
})();
