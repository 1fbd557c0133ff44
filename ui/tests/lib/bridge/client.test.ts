// The command client against a stand-in of the host's script bridge on a fake window.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import * as client from '$lib/bridge/client';

type Sent = [string, Record<string, unknown>];
let sent: Sent[];
let answer: () => Promise<unknown>;
let unlistened: [string, number][];
let handlers: Map<number, (p: unknown) => void>;

beforeEach(() => {
  sent = [];
  unlistened = [];
  handlers = new Map();
  answer = () => Promise.resolve(null);
  (globalThis as any).window = {
    __PARLOVA__: {
      invoke: (command: string, args: Record<string, unknown>) => {
        sent.push([command, args]);
        return answer();
      },
      listen: async (event: string, handler: (p: unknown) => void) => {
        const id = handlers.size + 7;
        handlers.set(id, handler);
        return id;
      },
      unlisten: async (event: string, id: number) => {
        unlistened.push([event, id]);
      },
      assetUrl: (path: string) => `asset://${path}`
    }
  };
});
afterEach(() => {
  delete (globalThis as any).window;
});

describe('argument objects', () => {
  test('flag rounds the time to whole milliseconds, a half up', async () => {
    await client.flag('abcdefghijk', 1234.5);
    await client.flag('abcdefghijk', 1234.49);
    expect(sent).toEqual([
      ['flag', { id: 'abcdefghijk', atMs: 1235 }],
      ['flag', { id: 'abcdefghijk', atMs: 1234 }]
    ]);
  });

  test('showFolder sends a null id without one, and the id with one', async () => {
    await client.showFolder();
    await client.showFolder('abcdefghijk');
    expect(sent).toEqual([
      ['show_folder', { id: null }],
      ['show_folder', { id: 'abcdefghijk' }]
    ]);
  });

  test('commands without arguments send an empty object', async () => {
    await Promise.all([
      client.downloading(),
      client.library(),
      client.showLogs(),
      client.updateWaiting(),
      client.installUpdate(),
      client.packState(),
      client.ankiState()
    ]);
    expect(sent).toEqual(
      ['downloading', 'library', 'show_logs', 'update_waiting', 'install_update', 'pack_state', 'anki_state'].map((c) => [c, {}])
    );
  });

  test('the other commands send their keys by name, the link untrimmed', async () => {
    const picks = [{ videoId: 'abcdefghijk', line: 2, word: 'Market', at: 3 }];
    await client.download('  https://youtu.be/abcdefghijk ');
    await client.watch('abcdefghijk');
    await client.flagLine('abcdefghijk', 4);
    await client.unflag('abcdefghijk', 4);
    await client.lookup("don't");
    await client.ieltsOf(['market', 'river']);
    await client.sendCards(picks);
    expect(sent).toEqual([
      ['download', { url: '  https://youtu.be/abcdefghijk ' }],
      ['watch', { id: 'abcdefghijk' }],
      ['flag_line', { id: 'abcdefghijk', line: 4 }],
      ['unflag', { id: 'abcdefghijk', line: 4 }],
      ['lookup', { word: "don't" }],
      ['ielts_of', { words: ['market', 'river'] }],
      ['send_cards', { picks }]
    ]);
  });
});

describe('answers, errors and events', () => {
  test('a rejection carries the command error text, whatever form the bridge gave it', async () => {
    answer = () => Promise.reject(new Error('not a video id'));
    await expect(client.watch('x')).rejects.toBe('not a video id');
    answer = () => Promise.reject('video file missing');
    await expect(client.watch('x')).rejects.toBe('video file missing');
  });

  test('a listener resolves to a stop function that drops the handler and asks the host to unlisten', async () => {
    const seen: unknown[] = [];
    const stop = await client.onDownload((e) => seen.push(e));
    const [[id, deliver]] = [...handlers];
    deliver({ kind: 'progress', fraction: 0.5 });
    stop();
    stop();
    deliver({ kind: 'progress', fraction: 0.6 });
    expect(seen).toEqual([{ kind: 'progress', fraction: 0.5 }]);
    expect(unlistened).toEqual([['download', id]]);
  });

  test('assetUrl is the host conversion of a file path', () => {
    expect(client.assetUrl('/home/a/Videos/Parlova/x/x.mp4')).toBe('asset:///home/a/Videos/Parlova/x/x.mp4');
  });
});

describe('outside the host', () => {
  test('inHost is false and every call is rejected at once', async () => {
    delete (globalThis as any).window;
    expect(client.inHost()).toBe(false);
    await expect(client.library()).rejects.toBeTypeOf('string');
    await expect(client.onUpdate(() => {})).rejects.toBeTypeOf('string');
  });
});
