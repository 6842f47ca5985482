// The long push history the outside benches start with: ENTRIES entries with their extracted
// text, every FAILED_EVERY-th failed and waiting in the retry queue, every 50th deleted, as a
// heavy user has them. Written into the program's data folder before it starts.
import { createWriteStream, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { once } from 'node:events';

export const ENTRIES = Number(process.env.KORVANE_BENCH_ENTRIES || 100_000);
const FAILED_EVERY = Number(process.env.KORVANE_BENCH_FAILED_EVERY || 10);
export const failedAt = (i) => i % FAILED_EVERY === 0;
export const deletedAt = (i) => i % 50 === 0;
export const historyFile = join(process.env.XDG_DATA_HOME, 'Korvane', 'history.jsonl');

export function entry(i, ts) {
  const failed = failedAt(i);
  const text = 'x'.repeat(600);
  return {
    aborted: false, chars: 600, content: `# Bericht ${i}\n\n${text}`,
    error: failed ? 'GBrain nicht erreichbar' : null,
    file: `/home/anna/Dokumente/Bericht ${i}.pdf`, gbrain: 'gbrain-default', method: 'pdf',
    name: `Bericht ${i}.pdf`,
    retry: failed ? { content: text, slug: `bericht-${i}` } : null,
    slug: `bericht-${i}`, status: failed ? 'failed' : 'ok', ts,
    ...(deletedAt(i) ? { deleted: true } : {}),
  };
}

export async function writeHistory() {
  mkdirSync(dirname(historyFile), { recursive: true });
  const out = createWriteStream(historyFile, { mode: 0o600 });
  const start = Date.now() - ENTRIES * 60_000;
  for (let i = 0; i < ENTRIES; i += 1) {
    if (!out.write(`${JSON.stringify(entry(i, start + i * 60_000))}\n`)) await once(out, 'drain');
  }
  out.end();
  await once(out, 'finish');
}

/** The dashboard's total: the pushes that went through. */
export function pushedCount() {
  let pushed = 0;
  for (let i = 0; i < ENTRIES; i += 1) if (!deletedAt(i) && !failedAt(i)) pushed += 1;
  return pushed;
}
