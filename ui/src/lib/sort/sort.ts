// The sort view's rules: which lines it lists, its footer and bubble texts, and how a send's answer
// changes the picks. Kept free of the page so each rule can be checked on its own.
import type { Pair } from '$lib/labels';
import type { AnkiState, PackState, Pick, SendResult } from '$lib/bridge/types';
import type { PickRecord } from '$lib/storage';
import { clockTime } from '$lib/words/forms';

/** The lines that get a card: the flagged ones and those holding a pick, once each, ascending. */
export function listedLines(flags: Iterable<number>, picks: Iterable<PickRecord>): number[] {
  const lines = new Set<number>(flags);
  for (const pick of picks) lines.add(pick.line);
  return [...lines].sort((a, b) => a - b);
}

/** A card's time label: the line's start as unpadded minutes and two-digit seconds. */
export function timeLabel(startMs: number): string {
  return clockTime(startMs);
}

/** The footer's count for n picks. */
export function countText(n: number): string {
  return n > 0 ? `${n} picked · 已选 ${n}` : 'Nothing picked yet · 还没选词';
}

/** The Send button's text; "card" only for exactly one pick. */
export function sendText(n: number, sending: boolean): string {
  if (sending) return 'Sending… · 发送中…';
  return `Send ${n} ${n === 1 ? 'card' : 'cards'} · 发送 ${n} 张卡片`;
}

/** What one opening of the view knows about the send in progress or last made. */
export interface SortStatus {
  sending: boolean;
  packNotReady: boolean;
  ankiUnreachable: boolean;
  error: string | null;
  result: SendResult | null;
}

/** A fresh view's status: nothing sent, nothing wrong. */
export function freshStatus(): SortStatus {
  return { sending: false, packNotReady: false, ankiUnreachable: false, error: null, result: null };
}

/** The bubble's message: the first case that applies, from sending down to the default hint. */
export function message(status: SortStatus): Pair {
  if (status.sending) return { en: 'Sending… one moment!', zh: '发送中…稍等一下！' };
  if (status.packNotReady) {
    return {
      en: 'The dictionary is still downloading. Send again in a minute!',
      zh: '词典还在下载。等一分钟再发送！'
    };
  }
  if (status.ankiUnreachable) {
    return {
      en: "I can't find Anki. Open Anki, then press send again.",
      zh: '我找不到 Anki。请先打开 Anki，再点一次发送。'
    };
  }
  if (status.error !== null) return { en: "Hmm, that didn't work. Try once more?", zh: '好像没成功。再试一次？' };
  if (status.result) {
    const s = status.result.sent;
    const f = status.result.failed.length;
    if (s > 0 && f === 0) return { en: `Sent ${s}! They're waiting in Anki.`, zh: `已发送 ${s} 张！它们在 Anki 里等你了。` };
    if (s > 0) return { en: `Sent ${s}, but ${f} didn't make it.`, zh: `发送了 ${s} 张，有 ${f} 张没成功。` };
    return { en: 'None of them went through.', zh: '这次都没发送成功。' };
  }
  return { en: 'Tap the words you want to keep. Skip the rest!', zh: '点一下想记住的词，其他的跳过就好！' };
}

/** The records sent to `send_cards`, one per entry and in the map's order. */
export function picksToSend(videoId: string, entries: Iterable<[string, PickRecord]>): Pick[] {
  return [...entries].map(([, { line, word, at }]) => ({ videoId, line, word, at }));
}

/**
 * Applies a send's answer: every entry of the sent list whose position is not among the failures
 * leaves the map and joins the sent set. Picks made during the send were not in the list and stay.
 */
export function applyResult(
  picks: Map<string, PickRecord>,
  sent: Set<string>,
  list: readonly string[],
  result: SendResult
): void {
  const failed = new Set(result.failed.map((f) => f.index));
  list.forEach((key, i) => {
    if (failed.has(i)) return;
    picks.delete(key);
    sent.add(key);
  });
}

/** The commands a send needs, so the flow can run against the backend or a stand-in. */
export interface SendCommands {
  packState: () => Promise<PackState>;
  ankiState: () => Promise<AnkiState>;
  sendCards: (picks: Pick[]) => Promise<SendResult>;
}

/** Where a send reads and changes the picks; it outlives any one opening of the view. */
export interface PicksTarget {
  map: Map<string, PickRecord>;
  sent: Set<string>;
  save: () => void;
}

/**
 * The whole send: pack check, Anki check, then `send_cards` with the map's entries as they stand now.
 * `status` is the view's own status object; the picks change even when the view has closed meanwhile.
 * `target` gives the picks of `videoId`; it is asked again when the answer arrives, since by then the
 * learner may be watching another video, whose picks must stay as they are.
 */
export async function send(
  videoId: string,
  target: () => PicksTarget,
  status: SortStatus,
  commands: SendCommands,
  errorText: (reason: unknown) => string = String
): Promise<void> {
  const start = target();
  if (status.sending || start.map.size === 0) return;
  status.result = null;
  status.error = null;
  status.sending = true;
  try {
    status.packNotReady = (await commands.packState()) !== 'ready';
    if (status.packNotReady) return;
    if ((await commands.ankiState()) === 'unreachable') {
      status.ankiUnreachable = true;
      return;
    }
    status.ankiUnreachable = false;
    const entries = [...start.map];
    const keys = entries.map(([key]) => key);
    const result = await commands.sendCards(picksToSend(videoId, entries));
    status.result = result;
    const landing = target();
    applyResult(landing.map, landing.sent, keys, result);
    landing.save();
  } catch (reason) {
    status.error = errorText(reason);
  } finally {
    status.sending = false;
  }
}
