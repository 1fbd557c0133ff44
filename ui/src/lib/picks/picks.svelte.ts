// The picks of the video on show, shared by the watch page (key S) and the sort view. One reactive
// map per run of the UI: every visit of the watch page empties it and loads its own video's picks.
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { parsePicks, picksKey, serializePicks, writeStored, readStored, type PickRecord } from '$lib/storage';

export type { PickRecord };

/** The pick key of a word in a line: the line index, "|" and the word's key form. */
export const pickKey = (line: number, keyForm: string) => `${line}|${keyForm}`;

/** The picks map in insertion order (stored picks first), the keys sent this visit, and the video. */
export const picks = new SvelteMap<string, PickRecord>();
export const sent = new SvelteSet<string>();
let current = '';

/** The id whose picks are loaded, or '' before the first load. */
export function currentVideo(): string {
  return current;
}

/**
 * Empties the picks and the sent set, then reads the stored picks of `id`. Stored entries without a
 * numeric `at` are dropped; unreadable text or a storage failure leaves the map empty.
 */
export function loadPicks(id: string): void {
  picks.clear();
  sent.clear();
  current = id;
  for (const [key, record] of parsePicks(readStored(picksKey(id)))) picks.set(key, record);
}

/** Writes the whole map under the current video's key; a storage failure is ignored. */
export function savePicks(): void {
  writeStored(picksKey(current), serializePicks(picks));
}

/**
 * Picks the word, or drops it when already picked, then saves. A key sent this visit stays as it
 * is: it cannot be picked again until the next visit. Returns whether the word is picked afterwards.
 */
export function togglePick(line: number, word: string, keyForm: string, at: number): boolean {
  const key = pickKey(line, keyForm);
  if (sent.has(key)) return false;
  if (picks.has(key)) picks.delete(key);
  else picks.set(key, { line, word, at });
  savePicks();
  return picks.has(key);
}

/** Whether the word of that key form is picked in that line. */
export const isPicked = (line: number, keyForm: string) => picks.has(pickKey(line, keyForm));
