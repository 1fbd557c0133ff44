// The shelf page's state and the pure rules drawn from it.
import type { FailedEvent, LibraryItem, Stage } from '$lib/bridge/types';
import { percentOf, stageLabels, type Pair } from '$lib/labels';

/** Everything the shelf view is drawn from. */
export interface ShelfUi {
  url: string;
  running: boolean;
  stage: Stage | null;
  fraction: number;
  failure: FailedEvent | null;
  copied: boolean;
  entries: LibraryItem[];
  justDone: string | null;
  update: string | null;
  installing: boolean;
}

export function freshUi(): ShelfUi {
  return {
    url: '',
    running: false,
    stage: null,
    fraction: 0,
    failure: null,
    copied: false,
    entries: [],
    justDone: null,
    update: null,
    installing: false
  };
}

/** What the companion says: the first rule that applies. */
export function companionMessage(ui: ShelfUi): Pair {
  if (ui.failure) {
    switch (ui.failure.cause) {
      case 'network':
        return {
          en: "I couldn't reach YouTube. Is the VPN on? Then try again.",
          zh: '我连不上 YouTube。VPN 开着吗？开了再试一次。'
        };
      case 'unavailable':
        return {
          en: "That one won't come: it's private, removed, or not a video link.",
          zh: '这个拿不到：它是私密的、已删除，或者不是视频链接。'
        };
      default:
        return {
          en: 'Something went wrong. Copy the details and send them to kelvo.',
          zh: '出了点问题。复制详情，发给 kelvo。'
        };
    }
  }
  if (ui.running && ui.stage) {
    const label = stageLabels[ui.stage];
    const percent = percentOf(ui.fraction);
    return { en: `On it! ${label.en}… ${percent}%`, zh: `马上！${label.zh}… ${percent}%` };
  }
  if (ui.justDone !== null) return { en: "Got it! It's on the shelf.", zh: '拿到啦！放在架子上了。' };
  return { en: "Hi! Paste a YouTube link and I'll fetch it.", zh: '嗨！粘贴一个 YouTube 链接，我去帮你拿。' };
}

/** The update button's text. */
export function updateLabel(ui: ShelfUi): string {
  return ui.installing ? 'Updating… · 正在更新…' : `New version ${ui.update} · 有新版本，点击更新`;
}
