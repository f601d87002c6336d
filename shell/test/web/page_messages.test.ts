import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { parsePageMessage } from '../../src/web/page_messages.js';
import { plainWords } from '../../src/web/plain_words.js';

describe('requests from the page', () => {
  const accepted: Array<[string, unknown]> = [
    ['{"type":"pause"}', { type: 'pause' }],
    ['{"type":"input","buttons":["a","up","a"]}', { type: 'input', buttons: ['a', 'up'] }],
    ['{"type":"input","buttons":[]}', { type: 'input', buttons: [] }],
    ['{"type":"input","buttons":["z","cUp","cRight"]}', { type: 'input', buttons: ['z', 'cUp', 'cRight'] }],
    ['{"type":"speed","value":0.5}', { type: 'speed', value: 0.5 }],
    ['{"type":"speed","value":2}', { type: 'speed', value: 2 }],
    ['{"type":"runAhead","frames":0}', { type: 'runAhead', frames: 0 }],
    ['{"type":"runAhead","frames":4}', { type: 'runAhead', frames: 4 }],
    ['{"type":"saveSlot","slot":4}', { type: 'saveSlot', slot: 4 }],
    ['{"type":"loadSlot","slot":1,"extra":true}', { type: 'loadSlot', slot: 1 }],
    ['{"type":"volume","value":0}', { type: 'volume', value: 0 }],
    ['{"type":"mute","muted":false}', { type: 'mute', muted: false }],
    ['{"type":"loadRom","name":"../x.gba"}', { type: 'loadRom', name: '../x.gba' }],
    ['{"type":"netplayHost","players":4}', { type: 'netplayHost', players: 4 }],
    ['{"type":"netplayJoin","invitation":" lumenkite-netplay://h:1/ab "}', { type: 'netplayJoin', invitation: 'lumenkite-netplay://h:1/ab' }],
    ['{"type":"netplayPause"}', { type: 'netplayPause' }],
    ['{"type":"netplayResume"}', { type: 'netplayResume' }],
    ['{"type":"netplayLeave"}', { type: 'netplayLeave' }],
    ['{"type":"netplayStartNow"}', { type: 'netplayStartNow' }],
    ['{"type":"netplayResync"}', { type: 'netplayResync' }],
  ];
  for (const [text, message] of accepted) {
    test(`accepts ${text}`, () => assert.deepEqual(parsePageMessage(text), { ok: true, message }));
  }

  const refused: Array<[string, RegExp]> = [
    ['not json', /not JSON/],
    ['[1]', /not an object/],
    ['null', /not an object/],
    ['{"type":"quit"}', /does not know/],
    ['{"type":"input","buttons":["A"]}', /buttons/],
    ['{"type":"input","buttons":"a"}', /buttons/],
    ['{"type":"input","buttons":["cup"]}', /buttons/],
    ['{"type":"speed","value":2.5}', /between 0.5 and 2/],
    ['{"type":"speed","value":0.49}', /between 0.5 and 2/],
    ['{"type":"speed","value":"1"}', /between 0.5 and 2/],
    ['{"type":"speed"}', /between 0.5 and 2/],
    ['{"type":"runAhead","frames":5}', /Run-ahead is off or 1 to 4 frames/],
    ['{"type":"runAhead","frames":-1}', /Run-ahead/],
    ['{"type":"runAhead","frames":1.5}', /Run-ahead/],
    ['{"type":"runAhead","frames":"2"}', /Run-ahead/],
    ['{"type":"runAhead","frames":null}', /Run-ahead/],
    ['{"type":"runAhead","frames":1e400}', /Run-ahead/],
    ['{"type":"runAhead","frames":[2]}', /Run-ahead/],
    ['{"type":"runAhead"}', /Run-ahead/],
    ['{"type":"saveSlot","slot":0}', /slots 1 to 4/],
    ['{"type":"saveSlot","slot":1.5}', /slots 1 to 4/],
    ['{"type":"loadSlot","slot":"../1"}', /slots 1 to 4/],
    ['{"type":"volume","value":101}', /volume/],
    ['{"type":"volume","value":-1}', /volume/],
    ['{"type":"mute","muted":"yes"}', /Mute/],
    ['{"type":"loadRom","name":""}', /No game/],
    ['{"type":"loadRom","name":7}', /No game/],
    ['{"type":"netplayHost","players":1}', /2 to 4 players/],
    ['{"type":"netplayHost","players":5}', /2 to 4 players/],
    ['{"type":"netplayHost"}', /2 to 4 players/],
    ['{"type":"netplayJoin"}', /invitation/],
    [`{"type":"netplayJoin","invitation":"${'x'.repeat(301)}"}`, /invitation/],
  ];
  for (const [text, reason] of refused) {
    test(`refuses ${text}`, () => {
      const parsed = parsePageMessage(text);
      assert.equal(parsed.ok, false);
      if (!parsed.ok) assert.match(parsed.reason, reason);
    });
  }
});

describe('errors in plain words', () => {
  const cases: Array<[string, unknown, string]> = [
    ['Could not pause', new Error('No ROM session is active.'), 'Could not pause: no game is running.'],
    [
      'Could not start x',
      new Error('Core binary not found for fceumm/nes: fceumm_libretro.so. Searched: /c/fceumm_libretro.so. Build/package cores or set LUMENKITE_CORE_BUNDLE_DIR.'),
      'Could not start x: the fceumm core is not installed (Core binary not found for fceumm/nes: fceumm_libretro.so. Searched: /c/fceumm_libretro.so. Build/package cores or set LUMENKITE_CORE_BUNDLE_DIR.).',
    ],
    ['Could not save slot 1', new Error('Permission denied (os error 13)'), 'Could not save slot 1: Permission denied (os error 13).'],
    ['Could not load slot 2', 'Slot 2 is empty.', 'Could not load slot 2: Slot 2 is empty.'],
    ['Could not resume', { odd: true }, 'Could not resume: The runner gave no reason.'],
  ];
  for (const [what, error, sentence] of cases) {
    test(`${what}`, () => assert.equal(plainWords(what, error), sentence));
  }
});
