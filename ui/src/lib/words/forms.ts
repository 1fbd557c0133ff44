// Word forms shared by the transcript, the word pop-up and the sort view.

const EDGES = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

/** A caption word without leading and trailing characters that are neither letters nor numbers. */
export function coreForm(text: string): string {
  return text.replace(EDGES, '');
}

/** The core form in lower case: how picks and the IELTS set name a word. */
export function keyForm(text: string): string {
  return coreForm(text).toLowerCase();
}

/** A time in milliseconds as minutes and two-digit seconds, both rounded down: 61999 is "1:01". */
export function clockTime(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(ms / 60000)}:${String(seconds % 60).padStart(2, '0')}`;
}
