// On-screen controls for touch screens: a d-pad, face buttons, shoulders,
// Start and Select beside the picture, laid out for the platform being
// played. Every touch is followed on its own (pointer id), so a thumb on the
// d-pad and another on a button hold both; a thumb that slides across the
// d-pad changes direction (diagonals included), one that slides from button
// to button presses the one under it. The page adds the buttons held here to
// those of the keyboard and gamepads and sends them like those.
//
// Button ids are the runner's: the face buttons are named after the
// platform's pad and send the id of the button at the same place on the
// runner's pad (bottom b, right a, left y, top x), which is how the cores
// map their pads; N64's Z is the runner's "z" and its C buttons "cUp" etc.
'use strict';

(() => {
  // A d-pad touch this close to the centre (fraction of the radius) holds nothing.
  const DPAD_DEAD_ZONE = 0.22;
  // A thumb keeps its button while within this many pixels outside it.
  const BUTTON_SLACK_PX = 14;

  const button = (label, id, row, column, extra = {}) => ({ label, id, row, column, ...extra });
  // Four face buttons as a diamond: top, left, right, bottom.
  const diamond = (top, left, right, bottom) => [
    button(top[0], top[1], 1, 2, top[2]),
    button(left[0], left[1], 2, 1, left[2]),
    button(right[0], right[1], 2, 3, right[2]),
    button(bottom[0], bottom[1], 3, 2, bottom[2]),
  ];
  // Two face buttons on a slant, the second higher and to the right.
  const pair = (first, second) => [button(first[0], first[1], 2, 1), button(second[0], second[1], 1, 2)];
  const shoulder = (label, id) => ({ label, id });
  const SELECT = { label: 'Select', id: 'select' };
  const START = { label: 'Start', id: 'start' };
  const PLAYSTATION_FACE = diamond(['△', 'x', { name: 'Triangle' }], ['□', 'y', { name: 'Square' }], ['○', 'a', { name: 'Circle' }], ['✕', 'b', { name: 'Cross' }]);
  const NINTENDO_FACE = diamond(['X', 'x'], ['Y', 'y'], ['A', 'a'], ['B', 'b']);

  // Platform id -> what its pad has. `left`/`right`: shoulder buttons above
  // the d-pad and the face buttons; `select`/`start`: below them.
  const TOUCH_LAYOUTS = {
    gba: { face: pair(['B', 'b'], ['A', 'a']), left: [shoulder('L', 'l')], right: [shoulder('R', 'r')], select: SELECT, start: START },
    gb: { face: pair(['B', 'b'], ['A', 'a']), left: [], right: [], select: SELECT, start: START },
    gbc: { face: pair(['B', 'b'], ['A', 'a']), left: [], right: [], select: SELECT, start: START },
    nes: { face: pair(['B', 'b'], ['A', 'a']), left: [], right: [], select: SELECT, start: START },
    snes: { face: NINTENDO_FACE, left: [shoulder('L', 'l')], right: [shoulder('R', 'r')], select: SELECT, start: START },
    ds: { face: NINTENDO_FACE, left: [shoulder('L', 'l')], right: [shoulder('R', 'r')], select: SELECT, start: START },
    genesis: {
      face: [button('A', 'y', 2, 1), button('B', 'b', 2, 2), button('C', 'a', 2, 3)],
      left: [], right: [], select: null, start: START,
    },
    sms: { face: pair(['1', 'b'], ['2', 'a']), left: [], right: [], select: null, start: START },
    gg: { face: pair(['1', 'b'], ['2', 'a']), left: [], right: [], select: null, start: START },
    n64: {
      face: [
        button('B', 'y', 2, 1), button('A', 'b', 3, 2),
        button('▲', 'cUp', 1, 3, { small: true, name: 'C up' }), button('◀', 'cLeft', 2, 2, { small: true, name: 'C left' }),
        button('▶', 'cRight', 2, 4, { small: true, name: 'C right' }), button('▼', 'cDown', 3, 3, { small: true, name: 'C down' }),
      ],
      left: [shoulder('L', 'l'), shoulder('Z', 'z')], right: [shoulder('R', 'r')], select: null, start: START,
    },
    ps1: { face: PLAYSTATION_FACE, left: [shoulder('L1', 'l'), shoulder('L2', 'l2')], right: [shoulder('R1', 'r'), shoulder('R2', 'r2')], select: SELECT, start: START },
    ps2: { face: PLAYSTATION_FACE, left: [shoulder('L1', 'l'), shoulder('L2', 'l2')], right: [shoulder('R1', 'r'), shoulder('R2', 'r2')], select: SELECT, start: START },
    psp: { face: PLAYSTATION_FACE, left: [shoulder('L', 'l')], right: [shoulder('R', 'r')], select: SELECT, start: START },
    gamecube: {
      face: [button('Y', 'y', 1, 2), button('X', 'x', 2, 3), button('A', 'a', 2, 2, { big: true }), button('B', 'b', 3, 1)],
      left: [shoulder('L', 'l')], right: [shoulder('Z', 'r2'), shoulder('R', 'r')], select: null, start: START,
    },
    wii: {
      face: NINTENDO_FACE,
      left: [shoulder('L', 'l'), shoulder('ZL', 'l2')], right: [shoulder('ZR', 'r2'), shoulder('R', 'r')],
      select: { label: '−', id: 'select', name: 'Minus' }, start: { label: '+', id: 'start', name: 'Plus' },
    },
    dreamcast: {
      face: diamond(['Y', 'x'], ['X', 'y'], ['B', 'a'], ['A', 'b']),
      left: [shoulder('L', 'l2')], right: [shoulder('R', 'r2')], select: null, start: START,
    },
  };
  // A platform not in the table gets the runner's whole pad.
  const FULL_PAD = { face: NINTENDO_FACE, left: [shoulder('L', 'l')], right: [shoulder('R', 'r')], select: SELECT, start: START };

  // D-pad sectors of 45°, counted clockwise from the right (screen y points down).
  const DPAD_SECTORS = [['right'], ['down', 'right'], ['down'], ['down', 'left'], ['left'], ['up', 'left'], ['up'], ['up', 'right']];

  class TouchControls {
    // `left` and `right` are the two boxes beside the picture; `onChange` is
    // called whenever the set of held buttons changes.
    constructor({ left, right, onChange }) {
      this.left = left;
      this.right = right;
      this.onChange = onChange;
      this.platform = null;
      this.visible = false;
      // pointer id -> { dpad: boolean, element: Element | null, buttons: string[] }
      this.pointers = new Map();
      this.held = new Set();
      for (const side of [left, right]) {
        side.addEventListener('pointerdown', (event) => this.down(event));
        side.addEventListener('contextmenu', (event) => event.preventDefault());
      }
      addEventListener('pointermove', (event) => this.move(event));
      addEventListener('pointerup', (event) => this.up(event));
      addEventListener('pointercancel', (event) => this.up(event));
      this.setPlatform(undefined);
    }

    static layoutFor(platformId) {
      return TOUCH_LAYOUTS[platformId] ?? FULL_PAD;
    }

    // Builds the controls of a platform's pad (an unknown one gets the full pad).
    setPlatform(platformId) {
      if (platformId === this.platform && this.left.childElementCount > 0) return;
      this.platform = platformId;
      this.releaseAll();
      const layout = TouchControls.layoutFor(platformId);
      const shoulders = (list) => row('touch-shoulders', list.map((s) => control(s, 'touch-shoulder')));
      const menu = (entry) => row('touch-menu', entry === null ? [] : [control(entry, 'touch-menu-button')]);
      const dpad = document.createElement('div');
      dpad.className = 'touch-dpad';
      dpad.setAttribute('role', 'group');
      dpad.setAttribute('aria-label', 'D-pad');
      for (const direction of ['up', 'left', 'right', 'down']) {
        const arm = document.createElement('span');
        arm.className = `touch-arm touch-arm-${direction}`;
        arm.dataset.direction = direction;
        dpad.append(arm);
      }
      const face = document.createElement('div');
      face.className = 'touch-face';
      for (const entry of layout.face) {
        const element = control(entry, 'touch-face-button');
        element.style.gridRow = String(entry.row);
        element.style.gridColumn = String(entry.column);
        if (entry.small) element.classList.add('touch-small');
        if (entry.big) element.classList.add('touch-big');
        face.append(element);
      }
      this.left.replaceChildren(shoulders(layout.left), dpad, menu(layout.select));
      this.right.replaceChildren(shoulders(layout.right), face, menu(layout.start));
      this.left.dataset.platform = this.right.dataset.platform = platformId ?? '';
    }

    show() {
      if (this.visible) return;
      this.visible = true;
      document.body.classList.add('touch');
      this.left.hidden = this.right.hidden = false;
    }

    // Hidden controls hold nothing.
    hide() {
      if (!this.visible) return;
      this.visible = false;
      this.releaseAll();
      document.body.classList.remove('touch');
      this.left.hidden = this.right.hidden = true;
    }

    releaseAll() {
      this.pointers.clear();
      this.update();
    }

    down(event) {
      if (!this.visible) return;
      const dpad = event.target.closest('.touch-dpad');
      const element = dpad ?? event.target.closest('[data-button]');
      if (element === null) return;
      // No mouse events, focus or text selection from a thumb.
      event.preventDefault();
      this.pointers.set(event.pointerId, { dpad: dpad !== null, element, buttons: [] });
      this.track(event);
    }

    move(event) {
      if (this.pointers.has(event.pointerId)) this.track(event);
    }

    up(event) {
      if (this.pointers.delete(event.pointerId)) this.update();
    }

    track(event) {
      const pointer = this.pointers.get(event.pointerId);
      if (pointer.dpad) {
        // The d-pad keeps its thumb wherever it slides: the direction is taken
        // from the d-pad's centre.
        pointer.buttons = dpadDirection(pointer.element.getBoundingClientRect(), event.clientX, event.clientY);
      } else {
        pointer.element = buttonAt(pointer.element, event.clientX, event.clientY, [this.left, this.right]);
        pointer.buttons = pointer.element === null ? [] : [pointer.element.dataset.button];
      }
      this.update();
    }

    update() {
      const next = new Set();
      for (const pointer of this.pointers.values()) for (const id of pointer.buttons) next.add(id);
      const changed = next.size !== this.held.size || [...next].some((id) => !this.held.has(id));
      this.held = next;
      for (const element of [...this.left.querySelectorAll('[data-button], [data-direction]'), ...this.right.querySelectorAll('[data-button]')]) {
        element.classList.toggle('held', next.has(element.dataset.button ?? element.dataset.direction));
      }
      if (changed) this.onChange();
    }
  }

  function row(className, children) {
    const element = document.createElement('div');
    element.className = className;
    element.append(...children);
    return element;
  }

  function control(entry, className) {
    const element = document.createElement('div');
    element.className = `touch-button ${className}`;
    element.dataset.button = entry.id;
    element.textContent = entry.label;
    element.setAttribute('role', 'button');
    element.setAttribute('aria-label', entry.name ?? entry.label);
    return element;
  }

  function dpadDirection(box, x, y) {
    const dx = x - (box.left + box.width / 2);
    const dy = y - (box.top + box.height / 2);
    if (Math.hypot(dx, dy) < DPAD_DEAD_ZONE * (Math.min(box.width, box.height) / 2)) return [];
    const sector = (Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) + 8) % 8;
    return DPAD_SECTORS[sector];
  }

  // The button under a thumb: the one it holds while still near it, else
  // whichever button of the controls it is over now (none off the buttons).
  function buttonAt(current, x, y, sides) {
    if (current !== null) {
      const box = current.getBoundingClientRect();
      if (x >= box.left - BUTTON_SLACK_PX && x <= box.right + BUTTON_SLACK_PX && y >= box.top - BUTTON_SLACK_PX && y <= box.bottom + BUTTON_SLACK_PX) {
        return current;
      }
    }
    const under = document.elementFromPoint(x, y)?.closest('[data-button]') ?? null;
    return under !== null && sides.some((side) => side.contains(under)) ? under : null;
  }

  globalThis.TouchControls = TouchControls;
})();
