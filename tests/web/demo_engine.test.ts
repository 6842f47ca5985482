// The demo runs on the tests' stand-in engine with the example brain of scripts/run --demo. Its
// answers are read here by the same readers the views use, so the demo cannot drift into forms
// the interface does not understand.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { parseAnswer } from '$lib/answer';
import { normalizePages, normalizeRelations, parsePage } from '$lib/pages';
import { brainFigure, isOnline, plainPageCount, statsPageCount } from '$lib/stats';
import { parseDossier } from '../../web/src/routes/_main/brain/dossier';
import { readAhaQuestions } from '../../web/src/routes/_main/dashboard/aha.svelte';
import { readAnomalies, readContradictions } from '../../web/src/routes/_main/dashboard/cards';
import { readQuestions } from '../../web/src/routes/_main/dashboard/quality';

const engineDir = fileURLToPath(new URL('../fixtures/engine/', import.meta.url));

let dir: string;
let brain: string;

function engine(args: string[], input?: string, env: Record<string, string> = {}): string {
	return execFileSync('python3', [join(engineDir, 'fake_engine.py'), ...args], {
		input: input ?? '',
		encoding: 'utf-8',
		env: { PATH: process.env.PATH ?? '', KORVANE_FAKE_BRAIN: brain, GBRAIN_URL: 'demo://beispiel', ...env }
	}).trim();
}

const json = (args: string[], input?: string): unknown => JSON.parse(engine(args, input));
const listed = (): string[] => normalizePages(json(['--list-pages']), false).map((row) => row.slug);

beforeEach(() => {
	dir = mkdtempSync(join(tmpdir(), 'korvane-demo-'));
	brain = join(dir, 'brain.json');
	copyFileSync(join(engineDir, 'demo_brain.json'), brain);
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

describe('the demo brain', () => {
	it('reads as reachable, with its page count, on the dashboard and in the chat', () => {
		const stats = json(['--brain-stats']);
		expect(isOnline(stats)).toBe(true);
		expect(statsPageCount(stats)).toBe(6);
		expect(plainPageCount(stats)).toBe(6);
		expect(brainFigure(stats, undefined, String).dot).toBe('ok');
	});

	it('lists, shows and links its pages', () => {
		expect(listed()).toContain('anna-keller');
		const row = normalizePages(json(['--list-pages']), false).find((r) => r.slug === 'anna-keller')!;
		const page = parsePage(engine(['--get', 'anna-keller']), row);
		expect(page.title).toBe('Anna Keller');
		expect(page.body).toContain('Projekt Aurora');
		const relations = json(['--relations', 'anna-keller']) as Record<string, unknown>;
		expect(normalizeRelations(relations.links, 'out').map((r) => r.slug)).toContain('projekt-aurora');
		expect(normalizeRelations(relations.backlinks, 'in').map((r) => r.slug)).toContain('nordlicht-gmbh');
	});

	it('fills the dashboard cards', () => {
		expect(readQuestions(json(['--quality-boost', '3']))).toHaveLength(3);
		expect(readAhaQuestions(json(['--aha-questions', '5'])).length).toBeGreaterThan(0);
		expect(readAnomalies(json(['--anomalies']))[0].slugs).toEqual(['notiz-preise']);
		expect(readContradictions(json(['--contradictions']))).toEqual([
			{ severity: 'medium', a: 'projekt-aurora', b: 'kickoff-aurora' }
		]);
	});

	it('answers questions and dossiers from its pages, citing them', () => {
		const answer = parseAnswer(engine(['--think', 'Wer entscheidet über das Budget von Aurora?']), 'q');
		expect(answer.citations).toContain('anna-keller');
		expect(answer.answer).toContain('[[anna-keller]]');
		const unknown = parseAnswer(engine(['--think', 'Quantenchromodynamik?']), 'q');
		expect(unknown.citations).toEqual([]);
		const dossier = parseDossier(engine(['--dossier', 'Anna Keller']), 'Anna Keller');
		expect(dossier.facts.length).toBeGreaterThan(0);
	});

	it('keeps what is pushed as a page that can be edited, deleted and restored', () => {
		const file = join(dir, 'Angebot.md');
		writeFileSync(file, '# Angebot\n');
		const events = engine(['--app-events', file], '', { GBRAIN_NO_CONFIRM: '1' })
			.split('\n')
			.map((line) => JSON.parse(line) as { event: string; slug?: string });
		const slug = events.find((e) => e.event === 'pushed')!.slug!;
		expect(listed()).toContain(slug);

		json(['--add-tag'], JSON.stringify({ slug, tag: 'angebot' }));
		json(['--add-link'], JSON.stringify({ from: slug, to: 'nordlicht-gmbh' }));
		expect(normalizePages(json(['--list-pages']), false).find((r) => r.slug === slug)!.tags).toEqual(['angebot']);

		engine(['--delete-page', slug]);
		expect(listed()).not.toContain(slug);
		json(['--restore-page', slug]);
		expect(listed()).toContain(slug);
	});

	it.each([
		['Angebot.md', 'Angebot für Nordlicht: 135.000 EUR.\n', 'Angebot für Nordlicht: 135.000 EUR.'],
		['notiz.txt', 'Rückruf bei Anna\n', 'Rückruf bei Anna'],
		['Bericht.pdf', '%PDF-1.4\n', 'Inhalt von Bericht.pdf']
	])('keeps a pushed %s as the page its text gives', (name, text, body) => {
		const file = join(dir, name);
		writeFileSync(file, text);
		const events = engine(['--app-events', file], '', { GBRAIN_NO_CONFIRM: '1' })
			.split('\n')
			.map((line) => JSON.parse(line) as { event: string; slug?: string; content?: string });
		expect(events.find((e) => e.event === 'preview_ready')!.content).toBe(body);
		const slug = events.find((e) => e.event === 'pushed')!.slug!;
		const row = normalizePages(json(['--list-pages']), false).find((r) => r.slug === slug)!;
		expect(parsePage(engine(['--get', slug]), row).body).toContain(body);
	});

	it('keeps quick notes as pages', () => {
		engine(['--push-text'], 'Rückruf bei Anna wegen Preisen\n');
		expect(listed()).toContain('rueckruf-bei-anna-wegen-preisen');
	});
});
