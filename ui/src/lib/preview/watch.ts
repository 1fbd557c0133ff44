// The watch page's samples for preview mode: a word-timed transcript of a garden night diary,
// a small glossary, the IELTS words among them, and a preset send result.
import type { CaptionLine, Gloss, SendResult } from '$lib/bridge/types';
import { keyForm } from '$lib/words/forms';

const TEXT = [
  'Hi everyone, welcome back to the garden.',
  'Tonight we set up three cameras.',
  'What do cats really do after dark?',
  'Most people think cats sleep all night.',
  'The first clip surprised us.',
  'At ten, Mango walked along the wall.',
  'She stopped, listened, and sat still.',
  'Cats hear tiny sounds we miss.',
  'Her ears turned like radar dishes.',
  'Then she jumped down silently.',
  'Around midnight, Pepper appeared.',
  'He is younger and more curious.',
  'He chased a moth under the lamp.',
  'He never caught it, but looked proud.',
  'Both cats met near the tree.',
  'They touched noses, a friendly greeting.',
  'Cats share territory politely.',
  'Each has favourite paths and places.',
  'Later, a grey cat visited.',
  'Mango did not run away.',
  'She stared at him for a moment.',
  'Staring is a clear message.',
  'The grey cat left over the fence.',
  'Nobody fought, nobody got hurt.',
  'By two, the garden was quiet.',
  'Pepper curled up on the doormat.',
  'Mango climbed onto the shed roof.',
  'Her eyes reflected the camera light.',
  'A special layer behind the eye glows.',
  'It helps cats see in dim light.',
  'Before sunrise, birds started singing.',
  'Both cats crouched in the grass.',
  'Luckily, breakfast was already waiting.',
  'The cats ran inside at once.',
  'So, do cats sleep all night?',
  'Not exactly: they rest, patrol and play.',
  'Thanks for watching our night diary.',
  'Tell us your own cat stories.',
  'Next week: a tiny camera collar.',
  'See you then, and sweet dreams!'
];

/** Lays the words out in time: longer words take longer, lines are 500 ms apart; 160 ms to 76,320 ms. */
function timed(text: string[]): CaptionLine[] {
  let t = 0;
  const raw = text.map((line) => {
    const words = line.split(' ').map((word) => {
      const start = t;
      t += 180 + 45 * word.length;
      return { text: word, start, end: t };
    });
    t += 500;
    return words;
  });
  const last = raw[raw.length - 1];
  const span = last[last.length - 1].end;
  const at = (ms: number) => Math.round(160 + (ms * (76320 - 160)) / span);
  return raw.map((words, i) => ({
    startMs: at(words[0].start),
    endMs: at(words[words.length - 1].end),
    text: text[i],
    words: words.map((w) => ({ text: w.text, startMs: at(w.start), endMs: at(w.end) }))
  }));
}

/** Forty word-timed lines, 239 words. */
export const previewLines: CaptionLine[] = timed(TEXT);

/** The flags the sample video starts with. */
export const previewFlags: number[] = [2];

/**
 * Ten dictionary entries for words of the sample transcript, four of them IELTS words; "mango" has a
 * lemma that differs only in case, "collar" no phonetic, "radar" no definition.
 */
export const previewGlossary: Gloss[] = [
  { word: 'territory', lemma: 'territory', phonetic: "'teritəri", translation: 'n. 领土，领地；地盘\nn. 领域，范围', definition: 'an area of land that an animal or person thinks of as its own', ielts: true },
  { word: 'curious', lemma: 'curious', phonetic: "'kjuəriəs", translation: 'a. 好奇的；奇怪的', definition: 'eager to know or learn something', ielts: true },
  { word: 'reflected', lemma: 'reflect', phonetic: "ri'flektid", translation: 'v. 反射；反映；思考', definition: 'threw back light, heat or sound without absorbing it', ielts: true },
  { word: 'greeting', lemma: 'greeting', phonetic: "'gri:tiŋ", translation: 'n. 问候，招呼', definition: 'something friendly that you say or do when you meet someone', ielts: true },
  { word: 'moth', lemma: 'moth', phonetic: 'mɔθ', translation: 'n. 蛾', definition: 'an insect like a butterfly that usually flies at night', ielts: false },
  { word: 'doormat', lemma: 'doormat', phonetic: "'dɔ:mæt", translation: 'n. 门口地垫', definition: 'a mat placed outside a door for wiping your shoes on', ielts: false },
  { word: 'crouched', lemma: 'crouch', phonetic: 'krautʃt', translation: 'v. 蹲伏，蜷缩', definition: 'bent the knees and lowered the body close to the ground', ielts: false },
  { word: 'radar', lemma: 'radar', phonetic: "'reidɑ:", translation: 'n. 雷达', definition: '', ielts: false },
  { word: 'mango', lemma: 'Mango', phonetic: "'mæŋgəu", translation: 'n. 芒果', definition: 'a tropical fruit with sweet yellow flesh', ielts: false },
  { word: 'collar', lemma: 'collar', phonetic: '', translation: 'n. 衣领；项圈', definition: 'a band worn around the neck, by a pet for example', ielts: false }
];

/** The seven IELTS words of the sample transcript. */
export const previewIelts: string[] = ['territory', 'curious', 'reflected', 'greeting', 'message', 'special', 'patrol'];

/** The sample glossary by key form. */
export const previewGlossMap: Map<string, Gloss> = new Map(previewGlossary.map((g) => [keyForm(g.word), g]));

/** What the sort view shows first with the "sent" switch. */
export const previewSendResult: SendResult = {
  sent: 3,
  failed: [{ index: 0, word: 'do', reason: 'stub: the note could not be added (duplicate)' }]
};

/** The flags the sample video has when the page opens straight into the sort view. */
export const previewSortFlags: number[] = [2, 5, 9, 14];

/** The picks made on arrival then: "do" and "cats" of line 2, "She" of line 9, by word index. */
export const previewSortPicks: { line: number; at: number }[] = [
  { line: 2, at: 1 },
  { line: 2, at: 2 },
  { line: 9, at: 1 }
];

/** How long the preview clock runs: to 1.5 s past the end of the last line. */
export const previewEndMs = previewLines[previewLines.length - 1].endMs + 1500;
