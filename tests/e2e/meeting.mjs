// End-to-end tests of the meeting companion: Alt+T, hiding and showing, the draft across a
// restart, a prefill for a calendar event, pasted screenshots, a dropped attachment and the
// finished meeting on the stand-in engine. The tests run in this order: the draft typed in the
// first is what the second finds after the program's restart.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { engineRecord, expectEqual, expectTrue, invokeIn, switchToNewWindow, waitFor, writeSettings, WAIT_MS } from './harness.mjs';
import { dropFiles } from './push.mjs';
import { installStandIn as installSpeechServer, publishDownloads, records as speechRecords, stopDownloads } from './speech.mjs';

const APP_PAGE = 'korvane-app://localhost/';
const filesDir = join(process.env.HOME, 'e2e-meeting');
const llamaDir = join(process.env.XDG_DATA_HOME, 'Korvane', 'llama');

function prepare() {
  writeSettings({ watch_folders: undefined });
}

// What the meeting page shows.
async function shown(browser) {
  return browser.execute(() => {
    const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    return {
      title: document.querySelector('input.title')?.value ?? null,
      participants: document.querySelector('textarea.participants')?.value ?? null,
      hint: text(document.querySelector('.participants-hint')),
      notes: document.querySelector('textarea.notes')?.value ?? null,
      finishEnabled: document.querySelector('button.finish') ? !document.querySelector('button.finish').disabled : null,
      footer: text(document.querySelector('footer span')),
      attachments: [...document.querySelectorAll('.attachments li')].map((li) => [
        text(li.querySelector('.name')), li.dataset.status, text(li.querySelector('.slug'))]),
      success: text(document.querySelector('.success .slug')),
      transcript: document.querySelector('textarea.transcript')?.value ?? null,
      recording: document.querySelector('button.record')?.classList.contains('recording') ?? null,
      pending: text(document.querySelector('.recorder .pending')),
      recError: text(document.querySelector('.rec-error')),
      draft: localStorage.getItem('korvane-meeting-draft'),
      visible: document.visibilityState,
    };
  });
}

async function until(browser, what, check, timeoutMs = WAIT_MS) {
  let last;
  try {
    await waitFor(async () => check((last = await shown(browser))), what, timeoutMs);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${JSON.stringify(last)}`);
  }
  return last;
}

const today = () => {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}`;
};

// A PNG-like file of `size` bytes pasted into the notes as a synthetic paste event.
async function pasteImage(browser, size) {
  await browser.execute((size) => {
    const bytes = new Uint8Array(size);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'bild.png', { type: 'image/png' }));
    const field = document.querySelector('textarea.notes');
    field.focus();
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, size);
}

export const meetingTests = [
  ['meeting: Alt+T opens the companion with the default title; hiding and showing keeps its state', async (browser) => {
    const main = await browser.getWindowHandle();
    execFileSync('xdotool', ['key', 'alt+t']);
    await switchToNewWindow(browser, [main], 'the meeting window');
    expectEqual(await browser.getUrl(), `${APP_PAGE}meeting`, 'meeting page');
    await until(browser, 'the default title', (s) => s.title === `Termin am ${today()}`);
    const notes = await browser.$('textarea.notes');
    await notes.setValue('Notiz vom ersten Start');
    await (await browser.$('textarea.participants')).setValue('Anna, Ben;Anna, Carl');
    await until(browser, 'the participants hint', (s) => s.hint === '3 Teilnehmende');
    expectEqual((await shown(browser)).finishEnabled, true, 'only participants and notes: finishing is possible');
    await browser.execute(() => { window.e2eMarker = 'same page'; });

    expectEqual(await invokeIn(browser, 'window.close'), { ok: null }, 'close request');
    await until(browser, 'the meeting window to hide', (s) => s.visible === 'hidden');
    execFileSync('xdotool', ['key', 'alt+t']);
    const again = await until(browser, 'the meeting window to show', (s) => s.visible === 'visible');
    expectEqual(await browser.execute(() => window.e2eMarker), 'same page', 'the same page');
    expectEqual([again.notes, again.participants], ['Notiz vom ersten Start', 'Anna, Ben;Anna, Carl'], 'state');
    const draft = JSON.parse(again.draft);
    expectEqual(draft.notes, 'Notiz vom ersten Start', 'the draft in local storage');
    // An orderly end, so the web view's storage reaches the disk for the next start.
    await invokeIn(browser, 'quit_app').catch(() => {});
  }, prepare],

  ['meeting: after a restart the draft is back, and a prefill for an event wins over it', async (browser) => {
    const main = await browser.getWindowHandle();
    expectEqual(await invokeIn(browser, 'start_meeting_for_event', { title: 'Kundentermin', participants: ['Dora', 'Emil'] }),
      { ok: null }, 'start_meeting_for_event');
    await switchToNewWindow(browser, [main], 'the meeting window');
    const s = await until(browser, 'the prefill', (s) => s.title === 'Kundentermin');
    expectEqual([s.participants, s.notes], ['Dora, Emil', 'Notiz vom ersten Start'],
      'participants from the event, notes from the restored draft');
    expectEqual(await invokeIn(browser, 'start_meeting_for_event', { title: 'Zweiter' }), {
      rejected: 'invalid args `participants` for command `start_meeting_for_event`: command start_meeting_for_event missing required key participants',
      type: 'string',
    }, 'without participants');
    expectEqual((await shown(browser)).title, 'Kundentermin', 'no second prefill');
  }, prepare],

  ['meeting: two pasted screenshots each replace only their own placeholder; finishing waits for them', async (browser) => {
    const main = await browser.getWindowHandle();
    await invokeIn(browser, 'open_meeting_window');
    await switchToNewWindow(browser, [main], 'the meeting window');
    await until(browser, 'the page', (s) => s.notes !== null && s.title !== '');
    await (await browser.$('textarea.notes')).setValue('Vorher');
    await pasteImage(browser, 40);
    await pasteImage(browser, 70);
    const busy = await until(browser, 'two placeholders', (s) => (s.notes.match(/⟦Screenshot wird ausgewertet \d\d:\d\d #\d+⟧/g) ?? []).length === 2);
    expectEqual(busy.finishEnabled, false, 'finishing while screenshots are analysed');
    expectEqual(busy.footer, '2 Screenshot(s) werden ausgewertet …', 'footer');
    const done = await until(browser, 'both analyses', (s) => !s.notes.includes('⟦'));
    const first = done.notes.indexOf('Bild: 40 Bytes, beginnt mit 89504e470d0a1a0a');
    const second = done.notes.indexOf('Bild: 70 Bytes, beginnt mit 89504e470d0a1a0a');
    expectTrue(first > 0 && second > first, `each text in its own place: ${JSON.stringify(done.notes)}`);
    expectTrue(/### 📸 Screenshot \d\d:\d\d\n\nBild: 40 Bytes/.test(done.notes), 'the heading before the text');
    expectEqual(done.finishEnabled, true, 'finishing once the analyses are in');
  }, prepare],

  ['meeting: a dropped file is pushed and listed; finishing stores the meeting and forgets the draft', async (browser) => {
    rmSync(filesDir, { recursive: true, force: true });
    mkdirSync(filesDir, { recursive: true });
    const file = join(filesDir, 'Plan.pdf');
    writeFileSync(file, 'Plan für Q1');
    const main = await browser.getWindowHandle();
    await invokeIn(browser, 'open_meeting_window');
    await switchToNewWindow(browser, [main], 'the meeting window');
    await until(browser, 'the page', (s) => s.notes !== null && s.title !== '');
    await (await browser.$('input.title')).setValue('Planung Q1');
    await (await browser.$('textarea.participants')).setValue('Anna, Ben');
    await (await browser.$('textarea.notes')).setValue('Notizen zum Plan');

    await dropFiles(browser, [file], 'meeting');
    await until(browser, 'the attachment with its slug', (s) =>
      JSON.stringify(s.attachments) === JSON.stringify([['Plan.pdf', 'ok', 'anhang-plan']]));
    expectEqual(engineRecord()?.push_file, { path: file, source_type: 'meeting-attachment' }, 'the push');

    await (await browser.$('button.finish')).click();
    const s = await until(browser, 'the success view', (s) => s.success !== null);
    expectEqual(s.success, 'termin-planung-q1', 'the stored page');
    expectEqual(s.draft, null, 'the draft is gone');
    const text = engineRecord()?.push_meeting ?? '';
    const sent = JSON.parse(text);
    expectEqual(text,
      '{"attachments":[{"name":"Plan.pdf","slug":"anhang-plan"}],"body":"Notizen zum Plan",' +
      `"ended_at":"${sent.ended_at}","participants":["Anna","Ben"],"started_at":"${sent.started_at}",` +
      '"title":"Planung Q1","transcript":""}', 'the document the engine read');
    expectTrue(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(sent.ended_at) && sent.started_at <= sent.ended_at,
      `times ${sent.started_at} … ${sent.ended_at}`);
    rmSync(filesDir, { recursive: true, force: true });
  }, prepare],

  ['meeting: the mock microphone is transcribed segment by segment in order; stopping flushes the last, finishing waits for it', async (browser) => {
    const main = await browser.getWindowHandle();
    await invokeIn(browser, 'open_meeting_window');
    await switchToNewWindow(browser, [main], 'the meeting window');
    await until(browser, 'the record button', (s) => s.recording === false);
    await (await browser.$('input.title')).setValue('Aufnahme');
    await (await browser.$('button.record')).click();
    await until(browser, 'the recording', (s) => s.recording === true);

    // The mock microphone plays a steady tone with beeps and never pauses, so the first cut
    // comes at the segment's maximum of 20 s.
    const chats = () => speechRecords('pcm_bytes');
    const spoken = (chat) => `Transkript von ${chat.pcm_bytes} Bytes`;
    const first = await until(browser, 'the first segment\'s text', (s) => s.transcript !== '' && s.transcript !== null);
    const [one] = chats();
    expectEqual(first.transcript, spoken(one), 'the transcript after the first segment');
    expectTrue(one.pcm_bytes >= 20 * 16000 * 2 && one.pcm_bytes < 21 * 16000 * 2, `20 s at 16 kHz: ${one.pcm_bytes} bytes`);
    expectEqual(one.declared, one.pcm_bytes, 'the WAV header\'s data size');
    expectEqual(first.recording, true, 'still recording');

    await browser.pause(3000);
    await (await browser.$('button.record')).click();
    // The rest is flushed at the stop; its answer takes a while, and finishing waits for it.
    const stopped = await until(browser, 'the last segment pending', (s) => s.recording === false && s.pending !== null);
    expectEqual(stopped.transcript, spoken(one), 'the last segment not yet answered');
    await (await browser.$('button.finish')).click();
    const done = await until(browser, 'the success view', (s) => s.success !== null);
    expectEqual(done.recError, null, 'no recorder error');
    const all = chats();
    expectEqual(all.length, 2, 'two segments at the speech server');
    expectTrue(all[1].pcm_bytes >= 0.8 * 32000 && all[1].pcm_bytes < all[0].pcm_bytes,
      `the flushed rest: ${all[1].pcm_bytes} bytes`);
    const meeting = JSON.parse(engineRecord()?.push_meeting ?? '{}');
    expectEqual(meeting.transcript, `${spoken(all[0])} ${spoken(all[1])}`, 'the stored transcript, in recording order');
    expectEqual(all.map((chat) => chat.text), ['Transkribiere dieses Audio.', 'Transkribiere dieses Audio.'],
      'the page\'s language, German');

    // Finishing also stops the speech server (no bundled provider keeps it).
    const [{ pid }] = speechRecords('argv');
    await waitFor(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, 'the speech server to end');
    rmSync(llamaDir, { recursive: true, force: true });
  }, () => {
    prepare();
    installSpeechServer({ KORVANE_FAKE_LLAMA_DELAY: '4' });
  }],

  ['meeting: finishing while the recorder prepares stops it, the microphone is released once it opens, and Ctrl+Enter stores nothing again', async (browser) => {
    const main = await browser.getWindowHandle();
    await invokeIn(browser, 'open_meeting_window');
    await switchToNewWindow(browser, [main], 'the meeting window');
    await until(browser, 'the record button', (s) => s.recording === false);
    await (await browser.$('textarea.notes')).setValue('Kurz besprochen');
    // The microphone opens only when the test lets it, as while the user is still asked for it.
    // On the prototype: the first microphone request of a profile gives the page a new
    // navigator.mediaDevices.
    await browser.execute(() => {
      const open = MediaDevices.prototype.getUserMedia;
      window.__streams = [];
      const gate = new Promise((resolve) => (window.__openMicrophone = resolve));
      MediaDevices.prototype.getUserMedia = async function (constraints) {
        window.__asked = true;
        await gate;
        const stream = await open.call(this, constraints);
        window.__streams.push(stream);
        return stream;
      };
    });
    await (await browser.$('button.record')).click();
    // The speech server is up and the microphone asked for: the recorder still prepares.
    await waitFor(() => browser.execute(() => window.__asked === true), 'the microphone to be asked for');
    expectEqual(await browser.execute(() => document.querySelector('button.record')?.textContent.trim()), 'Bereite vor …',
      'the recorder preparing');
    await (await browser.$('button.finish')).click();
    const done = await until(browser, 'the success view', (s) => s.success !== null);
    expectEqual(JSON.parse(engineRecord()?.push_meeting ?? '{}').body, 'Kurz besprochen', 'the stored meeting');

    await browser.execute(() => window.__openMicrophone());
    const tracks = () => browser.execute(() => window.__streams.flatMap((stream) => stream.getTracks().map((track) => track.readyState)));
    await waitFor(async () => (await tracks()).length > 0, 'the microphone to open');
    await waitFor(async () => (await tracks()).every((state) => state === 'ended'), 'the microphone to be released');
    expectEqual(done.recording, null, 'no recorder under the success view');

    rmSync(process.env.KORVANE_FAKE_ENGINE_RECORD, { force: true });
    await browser.keys(['Control', 'Enter']);
    await browser.pause(1500);
    expectEqual(engineRecord(), null, 'the meeting is not stored again');
    expectEqual((await shown(browser)).success, done.success, 'the success view stays');
    rmSync(llamaDir, { recursive: true, force: true });
  }, () => {
    prepare();
    installSpeechServer();
  }],

  ['meeting: without the speech files the recorder offers their installation, then recording', async (browser) => {
    try {
      const main = await browser.getWindowHandle();
      await invokeIn(browser, 'open_meeting_window');
      await switchToNewWindow(browser, [main], 'the meeting window');
      await waitFor(() => browser.execute(() => !!document.querySelector('.recorder button.install')), 'the install button');
      expectEqual((await shown(browser)).recording, null, 'no record button before the installation');
      await (await browser.$('.recorder button.install')).click();
      const s = await until(browser, 'the record button', (s) => s.recording === false);
      expectEqual(s.recError, null, 'no error');
      expectTrue(existsSync(join(llamaDir, 'models', 'voxtral-mini-3b.gguf')), 'the model file');
      expectEqual(await invokeIn(browser, 'transcribe_status'), { ok: { binary: true, model: true, running: false } },
        'the status');
    } finally {
      stopDownloads();
      rmSync(llamaDir, { recursive: true, force: true });
    }
  }, () => {
    prepare();
    publishDownloads();
  }],
];
