// The ROM library of the web shell: the game files of one folder (or one file),
// each with the core and platform the runner should play it with. Only files
// listed here can be loaded; a name from the page is looked up in the listing,
// never joined onto a path, so nothing outside the folder is ever reachable.
import { closeSync, existsSync, openSync, readdirSync, readSync, realpathSync, statSync } from 'node:fs';
import path from 'node:path';

export interface CoreChoice {
  coreId: string;
  platformId: string;
}

// File extension (lower case, with the dot) -> the runner's core and platform.
// The core ids are those of the runner's registry; the core library is
// <coreId with '-' as '_'>_libretro.so in one of the core bundle folders.
export const CORE_BY_EXTENSION: ReadonlyMap<string, CoreChoice> = new Map([
  ['.gba', { coreId: 'mgba', platformId: 'gba' }],
  ['.gb', { coreId: 'mgba', platformId: 'gb' }],
  ['.gbc', { coreId: 'mgba', platformId: 'gbc' }],
  ['.nes', { coreId: 'fceumm', platformId: 'nes' }],
  ['.nds', { coreId: 'desmume', platformId: 'ds' }],
  ['.sfc', { coreId: 'snes9x', platformId: 'snes' }],
  ['.smc', { coreId: 'snes9x', platformId: 'snes' }],
  ['.md', { coreId: 'genesis-plus-gx', platformId: 'genesis' }],
  ['.gen', { coreId: 'genesis-plus-gx', platformId: 'genesis' }],
  ['.sms', { coreId: 'genesis-plus-gx', platformId: 'sms' }],
  ['.gg', { coreId: 'genesis-plus-gx', platformId: 'gg' }],
  ['.z64', { coreId: 'mupen64plus-next', platformId: 'n64' }],
  ['.n64', { coreId: 'mupen64plus-next', platformId: 'n64' }],
  ['.v64', { coreId: 'mupen64plus-next', platformId: 'n64' }],
  ['.cue', { coreId: 'swanstation', platformId: 'ps1' }],
  ['.exe', { coreId: 'swanstation', platformId: 'ps1' }],
  ['.psexe', { coreId: 'swanstation', platformId: 'ps1' }],
  ['.gdi', { coreId: 'flycast', platformId: 'dreamcast' }],
  ['.cdi', { coreId: 'flycast', platformId: 'dreamcast' }],
  ['.gcm', { coreId: 'dolphin', platformId: 'gamecube' }],
  ['.rvz', { coreId: 'dolphin', platformId: 'gamecube' }],
  ['.dol', { coreId: 'dolphin', platformId: 'gamecube' }],
  ['.wbfs', { coreId: 'dolphin', platformId: 'wii' }],
  ['.pbp', { coreId: 'ppsspp', platformId: 'psp' }],
  ['.cso', { coreId: 'ppsspp', platformId: 'psp' }],
]);

// Disc images whose extension several consoles share: the console is read from
// the image itself (see coreForDiscImage).
export const DISC_IMAGE_EXTENSIONS: ReadonlySet<string> = new Set(['.iso']);

// The core of a disc image, told by what the disc itself says: a GameCube or
// Wii disc by the magic word in its header, a PSP or PlayStation 2 disc by the
// system identifier of its ISO 9660 volume descriptor. Undefined for anything
// else (and for a file that cannot be read).
export function coreForDiscImage(filePath: string): CoreChoice | undefined {
  const header = Buffer.alloc(0x8028);
  let length = 0;
  try {
    const fd = openSync(filePath, 'r');
    try {
      length = readSync(fd, header, 0, header.length, 0);
    } finally {
      closeSync(fd);
    }
  } catch {
    return undefined;
  }
  if (length >= 0x20 && header.readUInt32BE(0x1c) === 0xc2339f3d) {
    return { coreId: 'dolphin', platformId: 'gamecube' };
  }
  if (length >= 0x20 && header.readUInt32BE(0x18) === 0x5d1c9ea3) {
    return { coreId: 'dolphin', platformId: 'wii' };
  }
  if (length >= 0x8028 && header.toString('latin1', 0x8001, 0x8006) === 'CD001') {
    const system = header.toString('latin1', 0x8008, 0x8028).trim();
    if (system === 'PSP GAME') return { coreId: 'ppsspp', platformId: 'psp' };
    if (system === 'PLAYSTATION') return { coreId: 'pcsx2', platformId: 'ps2' };
  }
  return undefined;
}

export function coreLibraryFileName(coreId: string): string {
  return `${coreId.replaceAll('-', '_')}_libretro.so`;
}

export interface LibraryEntry {
  // The file's name inside the library folder: the key the page uses.
  name: string;
  // A readable title (the name without its extension).
  title: string;
  // Absolute, symlink-free path of the file.
  filePath: string;
  coreId: string;
  platformId: string;
  sizeBytes: number;
}

// A file of the folder that cannot be played, with the reason in plain words.
export interface SkippedFile {
  name: string;
  reason: string;
}

export class RomLibrary {
  private constructor(
    readonly root: string,
    readonly entries: readonly LibraryEntry[],
    readonly skipped: readonly SkippedFile[],
  ) {}

  // Lists `romOrFolder` (a folder: its regular files, not its subfolders; a
  // file: that file alone) and keeps the files whose core is present in one of
  // `coreDirs`. Symlinks are followed only when they stay inside the folder.
  static scan(romOrFolder: string, coreDirs: readonly string[]): RomLibrary {
    const given = realpathSync(romOrFolder);
    const isFolder = statSync(given).isDirectory();
    const root = isFolder ? given : path.dirname(given);
    const names = isFolder ? readdirSync(root).sort() : [path.basename(given)];
    const entries: LibraryEntry[] = [];
    const skipped: SkippedFile[] = [];
    for (const name of names) {
      const resolved = resolveInside(root, name);
      if (resolved === undefined) {
        skipped.push({ name, reason: 'it cannot be read or points outside the library folder' });
        continue;
      }
      const stats = statSync(resolved);
      if (!stats.isFile()) continue;
      const extension = path.extname(name).toLowerCase();
      const isDisc = DISC_IMAGE_EXTENSIONS.has(extension);
      const choice = isDisc ? coreForDiscImage(resolved) : CORE_BY_EXTENSION.get(extension);
      if (choice === undefined) {
        if (isDisc) {
          skipped.push({ name, reason: 'it is not a GameCube, Wii, PSP or PlayStation 2 disc image' });
        } else if (!isFolder) {
          skipped.push({ name, reason: `no core plays ${extension || 'files without an extension'}` });
        }
        continue;
      }
      const library = coreLibraryFileName(choice.coreId);
      if (!coreDirs.some((dir) => existsSync(path.join(dir, library)))) {
        skipped.push({ name, reason: `the ${choice.coreId} core (${library}) is not installed` });
        continue;
      }
      entries.push({
        name,
        title: path.basename(name, path.extname(name)),
        filePath: resolved,
        coreId: choice.coreId,
        platformId: choice.platformId,
        sizeBytes: stats.size,
      });
    }
    return new RomLibrary(root, entries, skipped);
  }

  // The entry the page asked for by name, or undefined: names are matched
  // exactly against the listing, so "../x", absolute paths and names of
  // unlisted files find nothing.
  find(name: unknown): LibraryEntry | undefined {
    if (typeof name !== 'string') return undefined;
    return this.entries.find((entry) => entry.name === name);
  }
}

// The real path of root/name when it exists and stays inside root.
function resolveInside(root: string, name: string): string | undefined {
  let resolved: string;
  try {
    resolved = realpathSync(path.join(root, name));
  } catch {
    return undefined;
  }
  const relative = path.relative(root, resolved);
  if (relative === '' || relative === '..' || relative.startsWith(`..${path.sep}`) || path.isAbsolute(relative)) {
    return undefined;
  }
  return resolved;
}
