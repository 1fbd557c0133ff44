// The web storage the watch page keeps across restarts. Every access is wrapped: a storage failure
// is ignored and the page goes on without the stored value.

export const KEYS_SEEN = 'parlova.keysSeen';

/** The key under which one video's picks are stored. */
export const picksKey = (id: string) => `parlova.picks.${id}`;

/** One stored pick: the line, the word's core form (case kept) and its index within the line. */
export interface PickRecord {
  line: number;
  word: string;
  at: number;
}

/** Reads a stored value, or null when it is absent or storage fails. */
export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a value; a storage failure is ignored. */
export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage is optional: the page keeps the value in memory only.
  }
}

/**
 * Turns the stored picks text into the ordered picks map. Entries whose `at` is not a number are
 * dropped; text that does not parse, or that is not an object, counts as no picks.
 */
export function parsePicks(text: string | null): Map<string, PickRecord> {
  const picks = new Map<string, PickRecord>();
  if (text === null) return picks;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return picks;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return picks;
  for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!value || typeof value !== 'object') continue;
    const record = value as Record<string, unknown>;
    if (typeof record.at !== 'number' || !Number.isFinite(record.at)) continue;
    picks.set(key, { line: Number(record.line), word: String(record.word ?? ''), at: record.at });
  }
  return picks;
}

/** The picks map as stored: one object, members in the map's order, records keyed line, word, at. */
export function serializePicks(picks: Map<string, PickRecord>): string {
  const out: Record<string, PickRecord> = {};
  for (const [key, { line, word, at }] of picks) out[key] = { line, word, at };
  return JSON.stringify(out);
}
