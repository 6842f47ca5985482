import { afterEach, describe, expect, it, vi } from 'vitest';
import { OverlayPage, type Ticker } from '../../web/src/routes/overlay/overlay.svelte';
import { language } from '$lib/i18n.svelte';
import type { KorvaneBridge } from '$lib/ipc';

type Answer = (args: Record<string, unknown>) => unknown;

// A bridge whose brain_think answers wait until the test lets them go, one per question.
function fakeBridge(answers: Record<string, Answer> = {}) {
	const pending: Array<{ resolve: (v: unknown) => void; reject: (r: unknown) => void }> = [];
	const listeners = new Map<string, (payload: unknown) => void>();
	const bridge = {
		invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
			if (command === 'brain_think') {
				return new Promise((resolve, reject) => pending.push({ resolve, reject }));
			}
			const answer = answers[command];
			if (!answer) throw `Command ${command} not found`;
			return answer(args);
		}),
		listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
			listeners.set(event, handler);
			return () => listeners.delete(event);
		}),
		emitTo: vi.fn(async () => {})
	} satisfies KorvaneBridge;
	vi.stubGlobal('korvane', bridge);
	const calls = (command: string) =>
		bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
	return {
		bridge,
		listeners,
		calls,
		/** Settles the oldest waiting question. */
		answer: async (text: string) => pending.shift()!.resolve(text),
		fail: async (text: string) => pending.shift()!.reject(text)
	};
}

// A clock the test advances by hand.
function handTicker() {
	let tick: (() => void) | undefined;
	const ticker: Ticker = {
		start(next) {
			tick = next;
			return () => (tick = undefined);
		}
	};
	return { ticker, running: () => tick !== undefined, second: () => tick?.() };
}

const settings = { language: 'en', default_gbrain: 'team' };

async function mounted(answers: Record<string, Answer> = { get_settings: () => settings }) {
	const fake = fakeBridge({ brain_think_cancel: () => null, 'window.close': () => null, ...answers });
	const clock = handTicker();
	const page = new OverlayPage(clock.ticker);
	await page.mount();
	return { fake, clock, page };
}

// Types the question, asks it and lets the engine answer.
async function turn(page: OverlayPage, fake: ReturnType<typeof fakeBridge>, question: string, answer: string) {
	page.input = question;
	const asked = page.ask();
	await fake.answer(answer);
	await asked;
}

afterEach(() => {
	vi.unstubAllGlobals();
	language.set('de');
});

describe('asking', () => {
	it('sends the first question as typed to the default brain and keeps its answer', async () => {
		const { fake, page } = await mounted();
		await turn(page, fake, '  Wer ist Anna?  ', JSON.stringify({ answer: 'Eine **Kollegin**', citations: ['anna', { slug: 'team' }], gaps: ['Geburtstag'] }));
		expect(fake.calls('brain_think')).toEqual([{ profile: 'team', question: 'Wer ist Anna?' }]);
		expect(page.turns).toEqual([
			{ question: 'Wer ist Anna?', answer: 'Eine **Kollegin**', citations: ['anna', 'team'], gaps: ['Geburtstag'] }
		]);
		expect(page.input).toBe('');
		expect(page.busy).toBe(false);
	});

	it('shows an answer that is not JSON as Markdown without sources or gaps', async () => {
		const { fake, page } = await mounted();
		await turn(page, fake, 'Was?', '# Titel\n\nText');
		expect(page.turns).toEqual([{ question: 'Was?', answer: '# Titel\n\nText', citations: [], gaps: [] }]);
	});

	it('carries earlier turns in the language of the interface, at most the last four', async () => {
		const { fake, page } = await mounted();
		for (let n = 1; n <= 6; n++) await turn(page, fake, `Frage ${n}`, `Antwort ${n}`);
		const prompts = fake.calls('brain_think').map((args) => String(args.question));
		expect(prompts[0]).toBe('Frage 1');
		expect(prompts[1]).toContain('[Question] Frage 1\n[Answer] Antwort 1');
		expect(prompts[1].endsWith('[New question] Frage 2')).toBe(true);
		// The fifth follow-up: turns 2 to 5 only.
		expect(prompts[5]).not.toContain('Frage 1');
		expect(prompts[5]).toContain('[Question] Frage 2');
		expect(prompts[5]).toContain('[Question] Frage 5');
		// Each turn keeps the question as typed, not the prompt.
		expect(page.turns.map((t) => t.question)).toEqual([1, 2, 3, 4, 5, 6].map((n) => `Frage ${n}`));
	});

	it.each([
		{ name: 'an empty field', input: '   ' },
		{ name: 'nothing typed', input: '' }
	])('does nothing for $name', async ({ input }) => {
		const { fake, page } = await mounted();
		page.input = input;
		await page.ask();
		expect(fake.calls('brain_think')).toEqual([]);
		expect(page.busy).toBe(false);
	});

	it('counts the seconds of a running question and stops the clock with its end', async () => {
		const { fake, clock, page } = await mounted();
		page.input = 'Langsam?';
		const asked = page.ask();
		expect(page.busy).toBe(true);
		clock.second();
		clock.second();
		expect(page.elapsed).toBe(2);
		await fake.answer('fertig');
		await asked;
		expect(clock.running()).toBe(false);

		// The next question counts from zero again.
		page.input = 'Noch einmal?';
		const again = page.ask();
		expect(page.elapsed).toBe(0);
		await fake.answer('ja');
		await again;
	});

	it('refuses a second question while one runs', async () => {
		const { fake, page } = await mounted();
		page.input = 'Erste?';
		const first = page.ask();
		page.input = 'Zweite?';
		await page.ask();
		expect(fake.calls('brain_think')).toHaveLength(1);
		await fake.answer('eins');
		await first;
	});
});

describe('a failing question', () => {
	it('shows the backend text, gives the question back and keeps the earlier turns', async () => {
		const { fake, clock, page } = await mounted();
		await turn(page, fake, 'Erste?', 'eins');
		page.input = ' Abgebrochen? ';
		const asked = page.ask();
		page.cancel();
		expect(fake.calls('brain_think_cancel')).toEqual([{}]);
		await fake.fail('Anfrage wurde abgebrochen');
		await asked;
		expect(page.error).toBe('Anfrage wurde abgebrochen');
		expect(page.input).toBe('Abgebrochen?');
		expect(page.turns.map((t) => t.question)).toEqual(['Erste?']);
		expect(page.busy).toBe(false);
		expect(clock.running()).toBe(false);

		// The next question clears the error.
		const retried = page.ask();
		expect(page.error).toBeNull();
		await fake.answer('zwei');
		await retried;
		expect(page.turns.map((t) => t.question)).toEqual(['Erste?', 'Abgebrochen?']);
	});
});

describe('deep links', () => {
	it('asks a linked question at once', async () => {
		const { fake } = await mounted();
		fake.listeners.get('deep-link-ask')!({ question: 'Wer war Ada?' });
		expect(fake.calls('brain_think')).toEqual([{ profile: 'team', question: 'Wer war Ada?' }]);
	});

	it('leaves a question linked while one runs in the field, even when the running one fails', async () => {
		const { fake, page } = await mounted();
		page.input = 'Läuft?';
		const asked = page.ask();
		fake.listeners.get('deep-link-ask')!({ question: 'Verlinkt?' });
		expect(fake.calls('brain_think')).toHaveLength(1);
		expect(page.input).toBe('Verlinkt?');
		await fake.fail('Es läuft bereits eine Anfrage');
		await asked;
		expect(page.input).toBe('Verlinkt?');
	});

	it('stops listening when the page is left', async () => {
		const { fake, page } = await mounted();
		page.leave();
		expect(fake.listeners.has('deep-link-ask')).toBe(false);
	});
});

describe('mounting', () => {
	it('takes the language and the brain from the settings', async () => {
		const { page } = await mounted();
		expect(language.current).toBe('en');
		expect(page.profile).toBe('team');
	});

	it('stays silent when the settings cannot be read, and still takes deep links', async () => {
		const { fake, page } = await mounted({
			get_settings: () => {
				throw 'kaputt';
			}
		});
		expect(page.profile).toBe('');
		expect(page.error).toBeNull();
		expect(fake.listeners.has('deep-link-ask')).toBe(true);
	});
});

describe('closing', () => {
	it('stops a running question without waiting, then closes the window', async () => {
		const { fake, page } = await mounted();
		page.input = 'Läuft?';
		const asked = page.ask();
		page.close();
		expect(fake.bridge.invoke.mock.calls.map(([name]) => name).slice(-2)).toEqual(['brain_think_cancel', 'window.close']);
		await fake.fail('Anfrage wurde abgebrochen');
		await asked;
	});

	it('only closes the window when nothing runs', async () => {
		const { fake, page } = await mounted();
		page.close();
		expect(fake.calls('brain_think_cancel')).toEqual([]);
		expect(fake.calls('window.close')).toEqual([{}]);
	});
});
