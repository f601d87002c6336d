// The web shell page: draws the frames the server forwards, turns the keyboard,
// gamepads and touch controls into held buttons and sends the player's requests. The token
// of this start comes from the page's own URL and goes with every request.
'use strict';

const token = new URLSearchParams(location.search).get('token') ?? '';
const withToken = (url) => `${url}${url.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;

// Keyboard -> button ids of the runner (KeyboardEvent.code, so the layout of
// the keyboard does not matter).
const KEY_BUTTONS = new Map([
  ['ArrowUp', 'up'], ['ArrowDown', 'down'], ['ArrowLeft', 'left'], ['ArrowRight', 'right'],
  ['KeyX', 'a'], ['KeyZ', 'b'], ['Enter', 'start'], ['NumpadEnter', 'start'],
  ['Backspace', 'select'], ['ShiftLeft', 'select'], ['ShiftRight', 'select'],
  ['KeyA', 'l'], ['KeyS', 'r'],
]);
// Standard gamepad mapping (buttons by index) -> button ids; the face buttons
// keep their positions (bottom = B, right = A, left = Y, top = X).
const PAD_BUTTONS = ['b', 'a', 'y', 'x', 'l', 'r', 'l2', 'r2', 'select', 'start', 'l3', 'r3', 'up', 'down', 'left', 'right'];
const STICK_THRESHOLD = 0.5;
const FRAME_HEADER_BYTES = 20;

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context = canvas.getContext('2d', { alpha: false });

// Figures the tests and the measurements read.
const stats = { framesReceived: 0, framesDrawn: 0, lastFrameIndex: -1, width: 0, height: 0 };
// Input to picture, timed in this page (picture_latency.js).
const latency = new PictureLatency();
// The pad drawn beside the picture on touch screens (touch_controls.js).
const touch = new TouchControls({ left: $('touch-left'), right: $('touch-right'), onChange: () => sendInput() });
const shell = { stats, status: null, netplay: null, library: [], errors: [], recoveries: [], connected: false, pages: 0, latency, touch };
window.lumenkiteShell = shell;

let socket;
let newestFrame = null;
let status = null;

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(`${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    shell.connected = true;
    $('connection').textContent = 'connected';
    sendInput(true);
  };
  socket.onclose = () => {
    shell.connected = false;
    $('connection').textContent = 'disconnected — reload the page to reconnect';
  };
  socket.onmessage = (event) => {
    if (event.data instanceof ArrayBuffer) {
      stats.framesReceived++;
      newestFrame = event.data;
      return;
    }
    onNotice(JSON.parse(event.data));
  };
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function onNotice(notice) {
  switch (notice.type) {
    case 'hello':
      shell.library = notice.library;
      fillLibrary(notice.library);
      for (const skipped of notice.skipped) showError(`${skipped.name} is not in the list: ${skipped.reason}.`);
      showStatus(notice.status);
      if (notice.netplay) showNetplay(notice.netplay);
      break;
    case 'netplay':
      showNetplay(notice.netplay);
      break;
    case 'pages':
      showPages(notice.count);
      break;
    case 'status':
      showStatus(notice.status);
      break;
    case 'error':
      showError(notice.message);
      break;
    case 'recovered':
      shell.recoveries.push(notice.message);
      $('recovery').textContent = notice.message;
      $('recovery').hidden = false;
      break;
    case 'screenshot': {
      const link = document.createElement('a');
      link.href = withToken(`/screenshots/${encodeURIComponent(notice.file)}`);
      link.download = notice.file;
      document.body.append(link);
      link.click();
      link.remove();
      break;
    }
  }
}

// Every page open on this shell controls the same game: say so when there is more than one.
function showPages(count) {
  shell.pages = count;
  $('connection').textContent = count > 1
    ? `connected · open on ${count} pages: each one controls this game`
    : 'connected';
}

function showError(message) {
  shell.errors.push(message);
  const box = $('error');
  box.textContent = message;
  box.hidden = false;
}

function fillLibrary(entries) {
  const select = $('library');
  select.replaceChildren(...entries.map((entry) => {
    const option = document.createElement('option');
    option.value = entry.name;
    option.textContent = `${entry.title} (${entry.platformId})`;
    return option;
  }));
}

function showStatus(next) {
  // A new game or another run-ahead makes earlier answers a different measurement.
  if (status === null || next.game !== status.game || next.runAheadFrames !== status.runAheadFrames) {
    latency.reset();
    showLatency();
  }
  status = next;
  shell.status = next;
  if (next.game !== null) $('library').value = next.game;
  touch.setPlatform(shell.library.find((entry) => entry.name === next.game)?.platformId);
  showSound();
  showPaused();
  $('speed').value = String(next.speed);
  $('speed-value').textContent = `${next.speed.toFixed(2)}×`;
  $('volume').value = String(next.volume);
  $('volume-value').textContent = String(Math.round(next.volume));
  $('mute').checked = next.muted;
  showRunAhead();
  const list = $('slots');
  list.replaceChildren(...next.slots.map((slot) => {
    const item = document.createElement('li');
    const save = document.createElement('button');
    save.type = 'button';
    save.textContent = 'Save';
    save.dataset.slot = String(slot.slot);
    save.className = 'save-slot';
    save.onclick = () => send({ type: 'saveSlot', slot: slot.slot });
    const load = document.createElement('button');
    load.type = 'button';
    load.textContent = 'Load';
    load.className = 'load-slot';
    load.dataset.slot = String(slot.slot);
    load.disabled = slot.writtenAt === null;
    load.onclick = () => send({ type: 'loadSlot', slot: slot.slot });
    item.append(save, ' ', load);
    if (slot.writtenAt !== null) {
      const preview = document.createElement('img');
      preview.alt = `Slot ${slot.slot} preview`;
      preview.className = 'slot-preview';
      preview.src = withToken(`/slots/${slot.slot}/preview.png?v=${encodeURIComponent(slot.writtenAt)}`);
      item.append(preview);
    }
    return item;
  }));
}

// Sound comes out of the computer that runs the shell, whichever device shows
// the page: say so when the page is elsewhere, and when that computer has none.
function showSound() {
  const note = $('sound-note');
  const here = ['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
  const text = status.sound === 'noDevice'
    ? 'Sound plays on the computer running the shell, and it has no sound device: the game is silent.'
    : status.sound === 'off'
      ? 'Sound is off: the shell was started without sound (--audio-sink null).'
      : here ? '' : 'Sound plays on the computer running the shell, not on this device.';
  note.textContent = text;
  note.hidden = text === '';
}

// The Pause button and the banner follow the game, whoever paused it: this
// page, another page, or netplay holding every player's game together.
function showPaused() {
  const paused = status !== null && status.paused;
  const together = shell.netplay !== null && shell.netplay.pausedTogether !== null && shell.netplay.pausedTogether !== undefined;
  $('pause').textContent = paused ? (together ? 'Resume together' : 'Resume') : 'Pause';
  $('paused-banner').hidden = !paused;
  $('paused-banner').textContent = paused && together
    ? `Paused together at frame ${shell.netplay.pausedTogether.frame}: every player's game waits for "Resume together"`
    : 'Paused';
}

// Netplay holds the game from hosting or joining until it ends.
function netplayActive(netplay) {
  return netplay !== null && netplay.role !== null && (netplay.playing || netplay.invitation !== null || netplay.playerIndex !== null) && netplay.message === null;
}

// The selector shows the game's run-ahead (a refused or cancelled change puts
// it back). Netplay's rollback already hides the delay and the runner refuses
// run-ahead there, so it is off and cannot be picked while netplay holds the game.
function showRunAhead() {
  const select = $('run-ahead');
  select.value = String(status === null ? 0 : status.runAheadFrames);
  select.disabled = status === null || status.game === null || netplayActive(shell.netplay);
  select.title = netplayActive(shell.netplay) ? 'Netplay hides the delay with rollback: run-ahead is off while it plays.' : '';
}

function showLatency() {
  const summary = latency.summary();
  $('latency').textContent = summary === null
    ? 'input → picture: press a button to measure'
    : `input → picture: ${Math.round(summary.p50Ms)} ms (p50 of ${summary.count})`;
}

// Netplay: who plays, how far their links are, and how the game copes.
function showNetplay(netplay) {
  shell.netplay = netplay;
  showPaused();
  showRunAhead();
  const active = netplayActive(netplay);
  $('netplay-invite').hidden = !(netplay.role === 'host' && netplay.invitation && active);
  $('netplay-invite-text').textContent = netplay.invitation ?? '';
  $('netplay-desync').hidden = netplay.desync === null && netplay.notice === null;
  $('netplay-desync').textContent = netplay.desync ? `Desync at frame ${netplay.desync.frame}: ${netplay.desync.message}` : (netplay.notice ?? '');
  $('netplay-message').hidden = netplay.message === null;
  $('netplay-message').textContent = netplay.message ?? '';
  $('netplay-players-table').hidden = netplay.players.length === 0 || !active;
  $('netplay-player-rows').replaceChildren(...netplay.players.map((player) => {
    const row = document.createElement('tr');
    const who = document.createElement('td');
    who.textContent = `${player.playerIndex + 1}. ${player.name}${player.playerIndex === netplay.playerIndex ? ' (you)' : ''}`;
    const trip = document.createElement('td');
    trip.textContent = player.roundTripMs === null ? '…' : `${Math.round(player.roundTripMs)} ms ± ${Math.round(player.jitterMs ?? 0)}`;
    row.append(who, trip);
    return row;
  }));
  $('netplay-figures').hidden = !netplay.playing;
  $('netplay-figures').textContent = `Input delay ${netplay.inputDelayFrames ?? '?'} frames · rollbacks ${netplay.rollbacksPerSecond}/s · stalls ${netplay.stalls}`;
  $('netplay-pause').disabled = !netplay.playing;
  $('netplay-pause').textContent = netplay.pausedTogether ? 'Resume together' : 'Pause together';
  $('netplay-start').disabled = !(netplay.role === 'host' && active && !netplay.playing && netplay.players.length >= 2);
  $('netplay-resync').disabled = !(netplay.role === 'host' && netplay.playing);
  $('netplay-leave').disabled = !active;
}

// Drawing: the newest frame only, once per display refresh, at its own size;
// CSS scales the canvas by a whole number so pixels stay square and sharp.
function draw() {
  requestAnimationFrame(draw);
  const buffer = newestFrame;
  newestFrame = null;
  pollGamepads();
  if (buffer === null) return;
  const view = new DataView(buffer);
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  if (width === 0 || height === 0 || buffer.byteLength !== FRAME_HEADER_BYTES + width * height * 4) return;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    fitCanvas();
  }
  context.putImageData(new ImageData(new Uint8ClampedArray(buffer, FRAME_HEADER_BYTES), width, height), 0, 0);
  stats.framesDrawn++;
  stats.lastFrameIndex = view.getFloat64(12, true);
  if (latency.frame(new Uint32Array(buffer, FRAME_HEADER_BYTES, width * height), width, height, performance.now(), stats.lastFrameIndex)) showLatency();
  stats.width = width;
  stats.height = height;
}

function fitCanvas() {
  const box = $('screen').getBoundingClientRect();
  const room = document.fullscreenElement ? { width: innerWidth, height: innerHeight } : touch.visible ? touchRoom(box) : box;
  const fit = Math.min(room.width / canvas.width, (room.height || 340) / canvas.height);
  // A whole number keeps pixels square and sharp; only a screen too small for
  // the picture shrinks it.
  const scale = fit >= 1 ? Math.floor(fit) : fit;
  canvas.style.width = `${canvas.width * scale}px`;
  canvas.style.height = `${canvas.height * scale}px`;
}

// With touch controls, the picture gets the width of its box and what height
// the controls leave: the lower part of an upright screen, all of a lying one.
function touchRoom(box) {
  const top = $('play').getBoundingClientRect().top + scrollY;
  const height = innerHeight - top - 8;
  return innerHeight >= innerWidth
    ? { width: box.width, height: Math.max(0, height - $('touch-right').getBoundingClientRect().height - 8) }
    : { width: box.width, height: Math.max(0, height) };
}

function showTouch(visible) {
  if (visible === touch.visible) return;
  if (visible) touch.show();
  else touch.hide();
  fitCanvas();
}

// Held buttons: the union of the keys down, the gamepads' and the touch controls' buttons. The
// page sends the whole set when it changes; the server keeps it alive.
const keysDown = new Set();
let padButtons = new Set();
let lastSent = '';

function heldButtons() {
  const held = new Set([...padButtons, ...touch.held]);
  for (const code of keysDown) held.add(KEY_BUTTONS.get(code));
  return [...held].sort();
}

function sendInput(force = false) {
  const buttons = heldButtons();
  const key = buttons.join(',');
  if (!force && key === lastSent) return;
  if (!force) latency.input(performance.now());
  lastSent = key;
  send({ type: 'input', buttons });
}

function pollGamepads() {
  const next = new Set();
  for (const pad of navigator.getGamepads ? navigator.getGamepads() : []) {
    if (!pad || pad.mapping !== 'standard') continue;
    pad.buttons.forEach((button, index) => {
      if (button.pressed && PAD_BUTTONS[index] !== undefined) next.add(PAD_BUTTONS[index]);
    });
    const [x = 0, y = 0] = pad.axes;
    if (x <= -STICK_THRESHOLD) next.add('left');
    if (x >= STICK_THRESHOLD) next.add('right');
    if (y <= -STICK_THRESHOLD) next.add('up');
    if (y >= STICK_THRESHOLD) next.add('down');
  }
  // A gamepad in use puts the touch controls away.
  if (next.size > 0 && touch.visible) showTouch(false);
  padButtons = next;
  sendInput();
}

function isTyping(event) {
  return event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement;
}

addEventListener('keydown', (event) => {
  if (isTyping(event) || event.ctrlKey || event.altKey || event.metaKey) return;
  // So does a keyboard.
  showTouch(false);
  if (KEY_BUTTONS.has(event.code)) {
    event.preventDefault();
    keysDown.add(event.code);
    sendInput();
  } else if (event.code === 'KeyP' && !event.repeat) {
    togglePause();
  } else if (event.code === 'KeyF' && !event.repeat) {
    toggleFullscreen();
  }
});
addEventListener('keyup', (event) => {
  if (keysDown.delete(event.code)) {
    event.preventDefault();
    sendInput();
  }
});
// Keys let go while the page had no focus never send keyup: release them all.
addEventListener('blur', () => {
  keysDown.clear();
  sendInput();
});

function togglePause() {
  if (status === null) return;
  send({ type: status.paused ? 'resume' : 'pause' });
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $('screen').requestFullscreen().catch((error) => showError(`Fullscreen is not available: ${error.message}`));
}

$('pause').onclick = togglePause;
$('fullscreen').onclick = toggleFullscreen;
$('screenshot').onclick = () => send({ type: 'screenshot' });
$('speed').onchange = (event) => send({ type: 'speed', value: Number(event.target.value) });
$('speed').oninput = (event) => { $('speed-value').textContent = `${Number(event.target.value).toFixed(2)}×`; };
$('run-ahead').onchange = (event) => {
  send({ type: 'runAhead', frames: Number(event.target.value) });
  // Give the keys back to the game (arrows would change the selector).
  event.target.blur();
};
$('volume').onchange = (event) => send({ type: 'volume', value: Number(event.target.value) });
$('volume').oninput = (event) => { $('volume-value').textContent = event.target.value; };
$('mute').onchange = (event) => send({ type: 'mute', muted: event.target.checked });
$('library').onchange = (event) => send({ type: 'loadRom', name: event.target.value });
$('error').onclick = () => { $('error').hidden = true; };
$('recovery').onclick = () => { $('recovery').hidden = true; };
$('netplay-host').onclick = () => send({ type: 'netplayHost', players: Number($('netplay-players').value) });
$('netplay-join').onclick = () => send({ type: 'netplayJoin', invitation: $('netplay-invitation').value });
$('netplay-pause').onclick = () => send({ type: shell.netplay && shell.netplay.pausedTogether ? 'netplayResume' : 'netplayPause' });
$('netplay-start').onclick = () => send({ type: 'netplayStartNow' });
$('netplay-resync').onclick = () => send({ type: 'netplayResync' });
$('netplay-leave').onclick = () => send({ type: 'netplayLeave' });
// Touch controls on a touch screen, and back at the next touch after a key or gamepad hid them.
addEventListener('pointerdown', (event) => {
  if (event.pointerType === 'touch') showTouch(true);
}, { capture: true });
addEventListener('resize', fitCanvas);
document.addEventListener('fullscreenchange', fitCanvas);

shell.send = send;
if (matchMedia('(pointer: coarse)').matches) showTouch(true);
fitCanvas();
showLatency();
connect();
requestAnimationFrame(draw);
