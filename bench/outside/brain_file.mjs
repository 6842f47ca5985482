// The stand-in brain of the tour and the soak (the file KORVANE_FAKE_BRAIN names): `pages` pages of
// four types and, to every question, one Markdown answer of about `answerBytes` (headings,
// emphasis, code, wiki links, lists, links, tables) that ends in ANSWER_END.
import { writeFileSync } from 'node:fs';

export const ANSWER_END = 'Ende der langen Antwort.';

export function writeBrain(pageCount, answerBytes) {
  const pages = {};
  const day = 86_400_000;
  for (let i = 0; i < pageCount; i += 1) {
    pages[`seite-${i}`] = {
      title: `Seite ${i} über Projekt ${i % 97}`, type: ['note', 'person', 'company', 'concept'][i % 4],
      body: `Text der Seite ${i}. `.repeat(20), tags: [`tag-${i % 30}`, `gruppe-${i % 7}`],
      updated: new Date(Date.UTC(2026, 0, 1) + (i % 365) * day).toISOString(),
    };
  }
  const section = (n) => `## Abschnitt ${n}\n\nEin Absatz mit **fettem** Text, *kursivem* Text, ` +
    `\`Code\` und einem Verweis auf [[seite-${n}]].\n\n- Punkt eins von ${n}\n- Punkt zwei\n` +
    `- Punkt drei mit [einem Link](https://example.com/${n})\n\n| Spalte | Wert |\n|---|---|\n| a | ${n} |\n\n`;
  let answer = '';
  for (let n = 0; answer.length < answerBytes; n += 1) answer += section(n);
  answer += ANSWER_END;
  writeFileSync(process.env.KORVANE_FAKE_BRAIN, JSON.stringify({ pages, answers: { '--think': answer } }));
}
