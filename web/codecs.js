// What this browser can decode of a stream, asked before it plays, and the
// words that tell the user what it cannot and which players can.
//
// The server names the codecs of a file that is not H.264 and AAC only in the
// CODECS attribute of a multivariant playlist. hls.js refuses such a variant
// whole when the browser lacks one of its decoders; from a TS media playlist
// it still plays the video and drops an audio stream it cannot read, so the
// page hands it that playlist when only the audio is out of reach. A
// fragmented MP4 carries video and audio in one SourceBuffer: nothing of it
// plays when either is out of reach.
'use strict';

window.QelCodecs = (() => {
  // RFC 6381 prefixes, with the name users know and the players that decode
  // the codec (in the order they are named).
  const kBrowsers = ['Chrome', 'Firefox', 'Edge', 'Safari'];
  const kApps = ['VLC', 'mpv'];
  const kCodecs = [
    { prefix: 'hvc1', kind: 'video', name: 'HEVC video',
      players: ['Safari', 'Edge on Windows', ...kApps] },
    { prefix: 'hev1', kind: 'video', name: 'HEVC video',
      players: ['Safari', 'Edge on Windows', ...kApps] },
    { prefix: 'av01', kind: 'video', name: 'AV1 video',
      players: ['Chrome', 'Firefox', 'Edge', ...kApps] },
    { prefix: 'vp09', kind: 'video', name: 'VP9 video',
      players: ['Chrome', 'Firefox', 'Edge', ...kApps] },
    { prefix: 'avc1', kind: 'video', name: 'H.264 video', players: [...kBrowsers, ...kApps] },
    { prefix: 'avc3', kind: 'video', name: 'H.264 video', players: [...kBrowsers, ...kApps] },
    { prefix: 'ac-3', kind: 'audio', name: 'AC-3 audio (Dolby Digital)',
      players: ['Safari', 'Edge', ...kApps] },
    { prefix: 'ec-3', kind: 'audio', name: 'E-AC-3 audio (Dolby Digital Plus)',
      players: ['Safari', 'Edge', ...kApps] },
    { prefix: 'opus', kind: 'audio', name: 'Opus audio',
      players: ['Chrome', 'Firefox', 'Edge', ...kApps] },
    { prefix: 'flac', kind: 'audio', name: 'FLAC audio', players: [...kBrowsers, ...kApps] },
    { prefix: 'mp4a.40.34', kind: 'audio', name: 'MP3 audio', players: [...kBrowsers, ...kApps] },
    { prefix: 'mp4a.6b', kind: 'audio', name: 'MP3 audio', players: [...kBrowsers, ...kApps] },
    { prefix: 'mp3', kind: 'audio', name: 'MP3 audio', players: [...kBrowsers, ...kApps] },
    { prefix: 'mp4a', kind: 'audio', name: 'AAC audio', players: [...kBrowsers, ...kApps] },
  ];

  function describe(codec) {
    const lower = codec.toLowerCase();
    const known = kCodecs.find((entry) => lower.startsWith(entry.prefix));
    if (known) return { codec, ...known };
    // An unknown codec: the kind is a guess the words below do not depend on.
    return { codec, kind: 'audio', name: `the codec ${codec}`, players: kApps };
  }

  // "a", "a and b", "a, b and c" (or "or" for `conjunction`).
  function listOf(words, conjunction = 'and') {
    if (words.length < 2) return words.join('');
    return `${words.slice(0, -1).join(', ')} ${conjunction} ${words[words.length - 1]}`;
  }

  function unique(words) {
    return words.filter((word, index) => words.indexOf(word) === index);
  }

  // The players named by every one of `codecs`; VLC and mpv decode them all.
  function playersOfAll(codecs) {
    const common = codecs.reduce((players, codec) =>
      players.filter((player) => codec.players.includes(player)), codecs[0].players);
    return common.length ? common : kApps;
  }

  // The sentences for the `missing` codecs (described); `videoPlays` when the
  // video goes on without them.
  function messageFor(missing, videoPlays) {
    const names = listOf(unique(missing.map((codec) => codec.name)), 'or');
    const who = listOf(playersOfAll(missing));
    if (videoPlays) {
      return `This browser cannot decode ${names}: the video plays without sound. ` +
        `${who} can.`;
    }
    return `This browser cannot decode ${names}. ${who} can: use the playlist link.`;
  }

  // Whether the browser decodes `codec` (described) as the player in use
  // receives it: hls.js turns TS into fragmented MP4, MP3 into an audio/mpeg
  // buffer; the browser's own HLS player answers for the MP4 forms alike.
  function decodes(codec, isFragmentedMp4, useMse) {
    const isMp3 = codec.name === 'MP3 audio';
    const type = !isFragmentedMp4 && isMp3 ? 'audio/mpeg'
      : `${codec.kind}/mp4; codecs="${codec.codec}"`;
    if (useMse) {
      const source = window.ManagedMediaSource || window.MediaSource;
      return Boolean(source && source.isTypeSupported(type));
    }
    return document.createElement('video').canPlayType(type) !== '';
  }

  // The CODECS and the address of the first variant of a multivariant
  // playlist, or null for a media playlist.
  function firstVariant(text) {
    const lines = text.split(/\r?\n/);
    const index = lines.findIndex((line) => line.startsWith('#EXT-X-STREAM-INF:'));
    if (index < 0) return null;
    const match = /CODECS="([^"]*)"/.exec(lines[index]);
    const uri = lines.slice(index + 1).find((line) => line.trim() && !line.startsWith('#'));
    return {
      codecs: match ? match[1].split(',').map((codec) => codec.trim()).filter(Boolean) : [],
      uri: uri ? uri.trim() : '',
    };
  }

  async function fetchText(url) {
    const response = await fetch(url, { cache: 'no-store' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.text();
  }

  // Resolves with what to play of the stream at `source`:
  //   { source, notice }  play `source`; `notice` ('' or words) says what is left out
  //   { source: null, notice }  nothing of it plays here; `notice` says why
  // A playlist that cannot be read is played as it is: the player reports it.
  async function plan(source, useMse) {
    let variant;
    let isFragmentedMp4;
    let mediaSource;
    try {
      variant = firstVariant(await fetchText(source));
      if (!variant || !variant.uri) return { source, notice: '' };
      mediaSource = new URL(variant.uri, source).href;
      isFragmentedMp4 = /^#EXT-X-MAP:/m.test(await fetchText(mediaSource));
    } catch (error) {
      return { source, notice: '' };
    }
    const codecs = variant.codecs.map(describe);
    const missing = codecs.filter((codec) => !decodes(codec, isFragmentedMp4, useMse));
    if (missing.length === 0) return { source, notice: '' };
    const hasVideo = codecs.some((codec) => codec.kind === 'video');
    const videoPlays = hasVideo && !isFragmentedMp4 &&
      missing.every((codec) => codec.kind === 'audio');
    if (videoPlays) return { source: mediaSource, notice: messageFor(missing, true) };
    return { source: null, notice: messageFor(missing, false) };
  }

  // Sample-entry codes of uncompressed sound, named as users know it.
  const kPcmCodes = ['lpcm', 'sowt', 'twos', 'in24', 'in32', 'fl32', 'fl64', 'raw', 'ipcm', 'fpcm'];

  // The line for getMediaInfo's "leftOut" tracks, '' when there are none.
  function leftOutLine(leftOut) {
    if (!Array.isArray(leftOut)) return '';
    const items = leftOut.filter((track) => track && typeof track === 'object').map((track) => {
      const code = typeof track.codec === 'string' ? track.codec.trim() : '';
      const codec = kPcmCodes.includes(code.toLowerCase()) ? 'PCM' : code;
      const kind = typeof track.kind === 'string' && track.kind ? `${track.kind} track` : 'track';
      const what = `${kind} ${Number.isInteger(track.track) ? track.track : '?'}`;
      const reason = typeof track.reason === 'string' && track.reason ? `: ${track.reason}` : '';
      return `${what}${codec ? ` (${codec})` : ''}${reason}`;
    });
    return items.length ? `Not streamed: ${items.join('; ')}.` : '';
  }

  return { plan, leftOutLine };
})();
