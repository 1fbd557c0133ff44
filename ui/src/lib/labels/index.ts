// Labels and formats that more than one page shows. Texts come in pairs: English, then Chinese.
import type { LibraryItem, Stage } from '$lib/bridge/types';

export interface Pair {
  en: string;
  zh: string;
}

/** The label of each download stage. */
export const stageLabels: Record<Stage, Pair> = {
  looking: { en: 'Finding the video', zh: '正在查找视频' },
  video: { en: 'Downloading the video', zh: '正在下载视频' },
  audio: { en: 'Downloading the sound', zh: '正在下载音频' },
  captions: { en: 'Fetching the captions', zh: '正在获取字幕' },
  merging: { en: 'Putting it together', zh: '正在合成' }
};

/** Whether an entry's captions serve the karaoke transcript, and how to name them. */
export function captionLabel(item: Pick<LibraryItem, 'captions'>): { ready: boolean; label: string } {
  switch (item.captions) {
    case 'wordTimed':
      return { ready: true, label: 'word-timed captions · 逐词字幕' };
    case 'lineTimed':
      return { ready: false, label: 'line captions only · 仅整句字幕' };
    default:
      return { ready: false, label: 'no English captions · 无英文字幕' };
  }
}

/** The cat sprites in tile order; the first is the companion. */
export const sprites = ['orange', 'blue', 'black', 'purple', 'white', 'tan'] as const;

/** The address of sprite n, repeating every six. */
export function spriteUrl(n: number): string {
  return `/skin/sprites/${sprites[((n % sprites.length) + sprites.length) % sprites.length]}.png`;
}

/** A video's length as minutes and two-digit seconds, with no hours: 3600 s is "60:00". */
export function formatDuration(seconds: number | null | undefined): string {
  const whole = Math.floor((seconds ?? 0) + 0.5);
  const minutes = Math.floor(whole / 60);
  const rest = whole - minutes * 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

/** A percent from a fraction of 0 to 1, as a whole number rounded half up. */
export function percentOf(fraction: number): number {
  return Math.floor(fraction * 100 + 0.5);
}
