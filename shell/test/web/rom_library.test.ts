import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { RomLibrary } from '../../src/web/rom_library.js';

// A library folder next to a file outside it, and a core folder with only the
// mgba and desmume core files present.
let base: string;
let folder: string;
let cores: string;

before(() => {
  base = mkdtempSync(path.join(os.tmpdir(), 'rom-library-'));
  folder = path.join(base, 'roms');
  cores = path.join(base, 'cores');
  mkdirSync(folder);
  mkdirSync(cores);
  writeFileSync(path.join(cores, 'mgba_libretro.so'), '');
  writeFileSync(path.join(cores, 'desmume_libretro.so'), '');
  for (const name of ['game.gba', 'Pocket.GBC', 'mono.gb', 'touch.nds', 'plumber.nes', 'notes.txt', '..dots.gba']) {
    writeFileSync(path.join(folder, name), name);
  }
  mkdirSync(path.join(folder, 'nested.gba'));
  writeFileSync(path.join(base, 'secret.gba'), 'outside');
  symlinkSync(path.join(base, 'secret.gba'), path.join(folder, 'escape.gba'));
  symlinkSync(path.join(folder, 'game.gba'), path.join(folder, 'alias.gba'));
  symlinkSync(path.join(base, 'nowhere.gba'), path.join(folder, 'dangling.gba'));
});

after(() => rmSync(base, { recursive: true, force: true }));

// A disc image, blank but for what `write` puts in it.
function discImage(name: string, write: (image: Buffer) => void): void {
  const image = Buffer.alloc(0x8800);
  write(image);
  writeFileSync(path.join(consoles, name), image);
}

function volume(image: Buffer, system: string): void {
  image.write('\x01CD001\x01', 0x8000, 'latin1');
  image.write(system.padEnd(32, ' '), 0x8008, 'latin1');
}

let consoles: string;

describe('every platform of the core table', () => {
  before(() => {
    consoles = path.join(base, 'consoles');
    mkdirSync(consoles);
    const coreFiles = ['mupen64plus_next', 'swanstation', 'flycast', 'dolphin', 'ppsspp', 'pcsx2'];
    for (const core of coreFiles) writeFileSync(path.join(cores, `${core}_libretro.so`), '');
    for (const name of ['mario.z64', 'probe.exe', 'probe.cue', 'probe.gdi', 'probe.dol', 'sports.wbfs', 'hb.pbp']) {
      writeFileSync(path.join(consoles, name), name);
    }
    discImage('cube.iso', (image) => image.writeUInt32BE(0xc2339f3d, 0x1c));
    discImage('remote.iso', (image) => image.writeUInt32BE(0x5d1c9ea3, 0x18));
    discImage('umd.iso', (image) => volume(image, 'PSP GAME'));
    discImage('dvd.iso', (image) => volume(image, 'PLAYSTATION'));
    discImage('data.iso', (image) => volume(image, 'LINUX'));
  });
  after(() => {
    for (const core of ['mupen64plus_next', 'swanstation', 'flycast', 'dolphin', 'ppsspp', 'pcsx2']) {
      rmSync(path.join(cores, `${core}_libretro.so`));
    }
  });

  test('each file goes to its platform, a disc image by what the disc says', () => {
    const library = RomLibrary.scan(consoles, [cores]);
    const chosen = Object.fromEntries(library.entries.map((e) => [e.name, `${e.coreId}/${e.platformId}`]));
    assert.deepEqual(chosen, {
      'cube.iso': 'dolphin/gamecube',
      'dvd.iso': 'pcsx2/ps2',
      'hb.pbp': 'ppsspp/psp',
      'mario.z64': 'mupen64plus-next/n64',
      'probe.cue': 'swanstation/ps1',
      'probe.dol': 'dolphin/gamecube',
      'probe.exe': 'swanstation/ps1',
      'probe.gdi': 'flycast/dreamcast',
      'remote.iso': 'dolphin/wii',
      'sports.wbfs': 'dolphin/wii',
      'umd.iso': 'ppsspp/psp',
    });
    const reasons = Object.fromEntries(library.skipped.map((s) => [s.name, s.reason]));
    assert.match(reasons['data.iso']!, /not a GameCube, Wii, PSP or PlayStation 2 disc image/);
  });
});

describe('scanning a folder', () => {
  test('picks the core and platform by extension among the cores present', () => {
    const library = RomLibrary.scan(folder, [path.join(base, 'missing-dir'), cores]);
    const chosen = Object.fromEntries(library.entries.map((e) => [e.name, `${e.coreId}/${e.platformId}`]));
    assert.deepEqual(chosen, {
      '..dots.gba': 'mgba/gba',
      'Pocket.GBC': 'mgba/gbc',
      'alias.gba': 'mgba/gba',
      'game.gba': 'mgba/gba',
      'mono.gb': 'mgba/gb',
      'touch.nds': 'desmume/ds',
    });
    const game = library.find('game.gba')!;
    assert.equal(game.title, 'game');
    assert.equal(game.sizeBytes, 'game.gba'.length);
    assert.equal(library.find('alias.gba')!.filePath, game.filePath);
  });

  test('says why a file was left out', () => {
    const library = RomLibrary.scan(folder, [cores]);
    const reasons = Object.fromEntries(library.skipped.map((s) => [s.name, s.reason]));
    assert.match(reasons['plumber.nes']!, /fceumm core \(fceumm_libretro\.so\) is not installed/);
    assert.match(reasons['escape.gba']!, /outside the library folder/);
    assert.ok('dangling.gba' in reasons);
    assert.ok(!('notes.txt' in reasons), 'files of other kinds in a folder are simply not games');
  });

  test('a single ROM is a library of one, even with a sibling folder full of games', () => {
    const library = RomLibrary.scan(path.join(folder, 'touch.nds'), [cores]);
    assert.deepEqual(library.entries.map((e) => e.name), ['touch.nds']);
    assert.equal(library.root, folder);
    assert.equal(library.find('game.gba'), undefined);
  });

  test('a single file no core plays is reported', () => {
    const library = RomLibrary.scan(path.join(folder, 'notes.txt'), [cores]);
    assert.deepEqual(library.entries, []);
    assert.match(library.skipped[0]!.reason, /no core plays \.txt/);
  });
});

describe('finding a game by the name the page sends', () => {
  const cases: Array<[string, unknown]> = [
    ['a path above the folder', '../secret.gba'],
    ['an absolute path to a file outside', '/etc/passwd'],
    ['the absolute path of a listed file', 'ROOT/game.gba'],
    ['a path that walks out and back in', '../roms/game.gba'],
    ['a subfolder path', 'nested.gba/x.gba'],
    ['a symlink that leaves the folder', 'escape.gba'],
    ['an empty name', ''],
    ['a name of other case', 'GAME.GBA'],
    ['not a string', { name: 'game.gba' }],
  ];
  for (const [what, name] of cases) {
    test(`refuses ${what}`, () => {
      const library = RomLibrary.scan(folder, [cores]);
      const given = typeof name === 'string' ? name.replace('ROOT', folder) : name;
      assert.equal(library.find(given), undefined);
    });
  }

  test('every listed entry resolves inside the folder', () => {
    const library = RomLibrary.scan(folder, [cores]);
    for (const entry of library.entries) {
      assert.ok(entry.filePath.startsWith(`${library.root}${path.sep}`), entry.filePath);
    }
  });
});
