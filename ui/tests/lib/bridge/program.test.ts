// The program's backend against what the program reads: every call must name a command of the
// native dispatch table and send exactly the argument names that command's source reads. The sources
// are read from the repository, so a rename on either side fails here.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Backend } from '$lib/bridge/backend';
import { programBackend } from '$lib/bridge/client';
import type { HostBridge } from '$lib/bridge/host';
import { picksToSend } from '$lib/sort/sort';

const SRC = resolve(import.meta.dirname, '../../../../src');
const source = (path: string) => readFileSync(resolve(SRC, path), 'utf8');
const all = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].map((m) => m[1]);

/** The command names of the native dispatch table: its entries open with the quoted name. */
function dispatchedCommands(): string[] {
  return all(source('lib/dispatch.cpp'), /\{\s*"([a-z_]+)"\s*,/g);
}

/** The argument names a command reads: its `arg_*` reads, and `id` with the count of `video_and_count`. */
function argumentsRead(command: string): string[] {
  const text = source(`lib/commands/${command}.cpp`);
  const keys = all(text, /\barg_\w+\(\s*\w+\s*,\s*"(\w+)"/g);
  const counted = all(text, /\bvideo_and_count\(\s*\w+\s*,\s*"(\w+)"/g);
  return [...new Set([...keys, ...(counted.length ? ['id', ...counted] : [])])].sort();
}

/** A bridge that records each call and answers `answer`. */
function recording(answer: () => Promise<unknown> = () => Promise.resolve(null)) {
  const sent: [string, Record<string, unknown>][] = [];
  const unlistened: [string, number][] = [];
  const handlers = new Map<number, (payload: unknown) => void>();
  const bridge: HostBridge = {
    invoke: (command, args) => {
      sent.push([command, args]);
      return answer();
    },
    listen: async (_event, handler) => {
      const id = handlers.size + 7;
      handlers.set(id, handler);
      return id;
    },
    unlisten: async (event, id) => {
      unlistened.push([event, id]);
    },
    assetUrl: (path) => `asset://${path}`
  };
  return { bridge, sent, unlistened, handlers };
}

/** Calls every command of the backend once, with sample arguments. */
async function callEverything(client: Backend): Promise<void> {
  const picks = picksToSend('abcdefghijk', [['2|market', { line: 2, word: 'Market', at: 3 }]]);
  await Promise.all([
    client.download('https://youtu.be/abcdefghijk'),
    client.downloading(),
    client.showLogs(),
    client.library(),
    client.showFolder('abcdefghijk'),
    client.updateWaiting(),
    client.installUpdate(),
    client.watch('abcdefghijk'),
    client.flag('abcdefghijk', 1234.5),
    client.flagLine('abcdefghijk', 4),
    client.unflag('abcdefghijk', 4),
    client.packState(),
    client.lookup('market'),
    client.ieltsOf(['market']),
    client.ankiState(),
    client.sendCards(picks)
  ]);
}

describe('the calls against the program sources', () => {
  test('every command of the table but play is called, each with exactly the argument names it reads', async () => {
    const table = dispatchedCommands();
    expect(table.length, 'the dispatch table was found').toBeGreaterThan(10);
    for (const file of readdirSync(resolve(SRC, 'lib/commands')).filter((f) => /^[a-z_]+\.cpp$/.test(f) && f !== 'video_args.cpp'))
      expect(table, `${file} has a table entry`).toContain(file.slice(0, -4));

    const { bridge, sent } = recording();
    await callEverything(programBackend(bridge));
    expect(sent.map(([command]) => command).sort()).toEqual(table.filter((c) => c !== 'play').sort());
    for (const [command, args] of sent) expect(Object.keys(args).sort(), command).toEqual(argumentsRead(command));
  });

  test('a pick sent to send_cards carries the fields the program reads from it', async () => {
    const read = all(source('cards/pick.cpp'), /\bkey == "(\w+)"/g);
    const { bridge, sent } = recording();
    await programBackend(bridge).sendCards(picksToSend('abcdefghijk', [['2|market', { line: 2, word: 'Market', at: 3 }]]));
    const [[, { picks }]] = sent as [string, { picks: Record<string, unknown>[] }][];
    expect(Object.keys(picks[0]).sort()).toEqual([...new Set(read)].sort());
  });
});

describe('values on the way', () => {
  test.each([
    [1234.5, 1235],
    [1234.49, 1234],
    [-0.5, 0],
    [0, 0]
  ])('a flag at %d ms is sent as atMs %d', async (ms, atMs) => {
    const { bridge, sent } = recording();
    await programBackend(bridge).flag('abcdefghijk', ms);
    expect(sent[0][1]).toEqual({ id: 'abcdefghijk', atMs });
  });

  test('showFolder without an id sends a null id', async () => {
    const { bridge, sent } = recording();
    await programBackend(bridge).showFolder();
    expect(sent[0]).toEqual(['show_folder', { id: null }]);
  });

  test.each([
    ['an Error', () => Promise.reject(new Error('not a video id'))],
    ['a string', () => Promise.reject('not a video id')],
    ['an object with a message', () => Promise.reject({ message: 'not a video id' })],
    [
      'a throw before any promise',
      () => {
        throw new Error('not a video id');
      }
    ]
  ])('a rejection given as %s reaches the page as the command error text', async (_, answer) => {
    const { bridge } = recording(answer);
    await expect(programBackend(bridge).watch('x')).rejects.toBe('not a video id');
  });

  test('a listener stop drops the handler at once and asks the host to unlisten only once', async () => {
    const { bridge, unlistened, handlers } = recording();
    const seen: unknown[] = [];
    const stop = await programBackend(bridge).onDownload((event) => seen.push(event));
    const [[id, deliver]] = [...handlers];
    deliver({ kind: 'progress', fraction: 0.5 });
    stop();
    stop();
    deliver({ kind: 'progress', fraction: 0.6 });
    expect(seen).toEqual([{ kind: 'progress', fraction: 0.5 }]);
    expect(unlistened).toEqual([['download', id]]);
  });
});
