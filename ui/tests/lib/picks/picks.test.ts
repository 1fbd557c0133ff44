import { beforeEach, describe, expect, test } from 'vitest';
import { loadPicks, picks, sent, togglePick, isPicked, currentVideo } from '$lib/picks/picks.svelte';

// A plain in-memory web storage, installed fresh for every case.
class MemoryStorage {
  items = new Map<string, string>();
  failing = false;
  getItem(key: string) {
    if (this.failing) throw new Error('storage off');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failing) throw new Error('storage off');
    this.items.set(key, value);
  }
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
});

describe('the picks map', () => {
  test('loads stored picks in stored order, drops entries without a numeric at, and adds new picks last', () => {
    storage.setItem('parlova.picks.vid', JSON.stringify({
      '7|river': { line: 7, word: 'River', at: 2 },
      '1|bad': { line: 1, word: 'bad', at: null },
      '3|go': { line: 3, word: 'go', at: 0 }
    }));
    loadPicks('vid');
    expect(currentVideo()).toBe('vid');
    togglePick(0, 'Market', 'market', 4);
    expect([...picks.keys()]).toEqual(['7|river', '3|go', '0|market']);
    expect(storage.getItem('parlova.picks.vid')).toBe(
      '{"7|river":{"line":7,"word":"River","at":2},"3|go":{"line":3,"word":"go","at":0},"0|market":{"line":0,"word":"Market","at":4}}'
    );
  });

  test('toggling twice removes the pick, and picking it again puts it last', () => {
    loadPicks('vid');
    expect(togglePick(2, 'Hello', 'hello', 0)).toBe(true);
    togglePick(5, 'world', 'world', 1);
    expect(togglePick(2, 'Hello', 'hello', 0)).toBe(false);
    expect(isPicked(2, 'hello')).toBe(false);
    togglePick(2, 'hello', 'hello', 3);
    expect([...picks.entries()]).toEqual([
      ['5|world', { line: 5, word: 'world', at: 1 }],
      ['2|hello', { line: 2, word: 'hello', at: 3 }]
    ]);
  });

  test('a key sent this visit cannot be picked again until the next load', () => {
    loadPicks('vid');
    sent.add('4|cat');
    expect(togglePick(4, 'cat', 'cat', 0)).toBe(false);
    expect(picks.size).toBe(0);
    loadPicks('vid');
    expect(sent.size).toBe(0);
    expect(togglePick(4, 'cat', 'cat', 0)).toBe(true);
  });

  test('each video keeps its own picks, and loading empties the previous video', () => {
    loadPicks('one');
    togglePick(1, 'a', 'a', 0);
    loadPicks('two');
    expect(picks.size).toBe(0);
    togglePick(2, 'b', 'b', 0);
    loadPicks('one');
    expect([...picks.keys()]).toEqual(['1|a']);
  });

  test('a storage failure leaves the map empty on load and keeps picks in memory on save', () => {
    storage.setItem('parlova.picks.vid', '{"1|a":{"line":1,"word":"a","at":0}}');
    storage.failing = true;
    loadPicks('vid');
    expect(picks.size).toBe(0);
    expect(togglePick(1, 'a', 'a', 0)).toBe(true);
    expect(picks.size).toBe(1);
  });
});
