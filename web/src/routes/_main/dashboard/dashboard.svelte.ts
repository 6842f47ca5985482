// What the dashboard loads each time it is shown: the default brain's status and that of every
// brain, the insight cards, the quick actions' meeting status, the MCP addresses. Every load
// runs on its own; a card whose load fails stays hidden.
import * as commands from '$lib/commands';
import { language, t } from '$lib/i18n.svelte';
import { fleetOf, type Fleet } from '$lib/stats';
import { ANOMALY_LAST_SHOWN, localStore, readItem, writeItem, type KeyValueStore } from '$lib/storage';
import type { EngineJson, GbrainProfile, Settings, UpcomingCalendarEvent } from '$lib/types';
import {
	anomaliesDue,
	gapsOf,
	readAnomalies,
	readContradictions,
	readMcpEndpoints,
	readMeetingStatus,
	readOnThisDay,
	readPrivacy,
	readTemplates,
	type Anomaly,
	type Contradiction,
	type DayItem,
	type McpAddresses,
	type MeetingStatus,
	type Privacy,
	type Template
} from './cards';
import { readFollowups, type Followup } from './followups';

const SHOWN_DAYS = 5;
const SHOWN_EVENTS = 5;
const SHOWN_ANOMALIES = 2;
const COPIED_MS = 1600;

export interface DashboardDeps {
	now(): number;
	store?: KeyValueStore;
	clipboard?(text: string): Promise<void>;
}

const realDeps: DashboardDeps = {
	now: () => Date.now(),
	store: localStore(),
	clipboard: (text) => navigator.clipboard.writeText(text)
};

export class DashboardModel {
	/** The brain the cards ask: the settings' default once read. */
	profile = $state('');
	/** The default brain's brain_stats: undefined while it runs, null when it failed. */
	stats = $state<EngineJson | undefined>(undefined);
	fleet = $state<Fleet | null>(null);
	followups = $state<Followup[]>([]);
	followupsRunning = $state<string[]>([]);
	contradictions = $state<Contradiction[]>([]);
	onThisDay = $state<DayItem[]>([]);
	anomalies = $state<Anomaly[]>([]);
	privacy = $state<Privacy | null>(null);
	upcoming = $state<UpcomingCalendarEvent[]>([]);
	templates = $state<Template[]>([]);
	meeting = $state<MeetingStatus | null>(null);
	mcp = $state<McpAddresses | null>(null);
	copied = $state<'http' | 'gbrain' | null>(null);
	ahaEligible = $state(false);
	gapBusy = $state(false);
	/** The gap finder's result; none until it ran. */
	gaps = $state<unknown[] | null>(null);
	gapError = $state<string | null>(null);

	#deps: DashboardDeps;
	#fleetRun = 0;
	#brainRun = 0;
	#copyTimer: ReturnType<typeof setTimeout> | undefined;

	constructor(profile: string, deps: DashboardDeps = realDeps) {
		this.profile = profile;
		this.#deps = deps;
	}

	/** Starts every load; the default-brain ones once the settings have named that brain. */
	mount(): Promise<unknown> {
		const loads: Promise<unknown>[] = [
			this.#load(commands.followupsList, (value) => (this.followups = readFollowups(value))),
			this.#load(commands.privacyStatus, (value) => (this.privacy = readPrivacy(value))),
			this.#load(commands.upcomingCalendarEvents, (value) => {
				this.upcoming = value.slice(0, SHOWN_EVENTS);
			}),
			this.#load(commands.meetingCompanionStatus, (value) => {
				this.meeting = readMeetingStatus(value, language.current);
			}),
			this.#load(commands.mcpEndpoints, (value) => (this.mcp = readMcpEndpoints(value))),
			this.#load(commands.ahaStatus, (value) => {
				this.ahaEligible = value.eligible;
			}),
			this.#withSettings()
		];
		return Promise.allSettled(loads);
	}

	/** Reads the settings, then loads the default brain's cards: of `chosen` when given, else the settings' default. */
	async #withSettings(chosen?: string) {
		const run = ++this.#brainRun;
		let settings: Settings | null = null;
		try {
			settings = await commands.getSettings();
		} catch {
			// The example questions and the anomalies then follow the defaults.
		}
		if (run !== this.#brainRun) return;
		if (chosen !== undefined) this.profile = chosen;
		else if (settings && typeof settings.default_gbrain === 'string' && settings.default_gbrain !== '') {
			this.profile = settings.default_gbrain;
		}
		this.templates = readTemplates(settings?.question_templates);
		const profile = this.profile;
		// Answers about a brain the dashboard no longer shows are dropped.
		const mine = <T>(take: (value: T) => void) => (value: T) => {
			if (run === this.#brainRun) take(value);
		};
		await Promise.allSettled([
			this.#refreshStats(run),
			this.#load(
				() => commands.brainContradictions(profile),
				mine((value) => (this.contradictions = readContradictions(value)))
			),
			this.#load(
				() => commands.brainOnThisDay(profile),
				mine((value) => (this.onThisDay = readOnThisDay(value).slice(0, SHOWN_DAYS)))
			),
			this.#anomalies(settings, profile, run)
		]);
	}

	async #refreshStats(run = this.#brainRun) {
		let stats: EngineJson | null;
		try {
			stats = (await commands.brainStats(this.profile)) ?? null;
		} catch {
			stats = null;
		}
		if (run === this.#brainRun) this.stats = stats;
	}

	/**
	 * The settings now name another default brain: the cards of the brain shown until now go, and
	 * those of the new one load.
	 */
	follow(profile: string): Promise<void> {
		if (profile === '' || profile === this.profile) return Promise.resolve();
		this.profile = profile;
		this.stats = undefined;
		this.contradictions = [];
		this.onThisDay = [];
		this.anomalies = [];
		this.gaps = null;
		this.gapError = null;
		return this.#withSettings(profile);
	}

	/** A push ended: the default brain's figure is asked again, since its page count may have grown. */
	pushed(): Promise<void> {
		return this.#refreshStats();
	}

	async #anomalies(settings: Settings | null, profile: string, run: number) {
		if (settings?.anomalies_enabled === false) return;
		const store = this.#deps.store;
		if (!anomaliesDue(readItem(store, ANOMALY_LAST_SHOWN), this.#deps.now())) return;
		let found: Anomaly[];
		try {
			found = readAnomalies(await commands.brainAnomalies(profile));
		} catch {
			return;
		}
		if (found.length === 0 || run !== this.#brainRun) return;
		this.anomalies = found.slice(0, SHOWN_ANOMALIES);
		writeItem(store, ANOMALY_LAST_SHOWN, String(this.#deps.now()));
	}

	async #load<T>(call: () => Promise<T>, take: (value: T) => void) {
		try {
			take(await call());
		} catch {
			// The card stays hidden.
		}
	}

	/** The all-brains line, whenever the profile list changes; none with one brain or none. */
	async loadFleet(profiles: readonly GbrainProfile[]): Promise<void> {
		const run = ++this.#fleetRun;
		if (profiles.length <= 1) {
			this.fleet = null;
			return;
		}
		const results = await Promise.all(
			profiles.map((profile) => commands.brainStats(profile.id).catch(() => undefined))
		);
		if (run === this.#fleetRun) this.fleet = fleetOf(results);
	}

	async followupDone(id: string): Promise<void> {
		if (this.followupsRunning.includes(id)) return;
		this.followupsRunning = [...this.followupsRunning, id];
		try {
			await commands.followupDone(id);
			this.followups = this.followups.filter((item) => item.id !== id);
		} catch {
			// The item stays for another try.
		} finally {
			this.followupsRunning = this.followupsRunning.filter((running) => running !== id);
		}
	}

	/** Asks the default brain for its largest gaps; shares the one running question. */
	async findGaps(): Promise<void> {
		if (this.gapBusy) return;
		this.gapBusy = true;
		this.gapError = null;
		try {
			this.gaps = gapsOf(await commands.brainThink(this.profile, t('digest.gapQuestion')));
		} catch (reason) {
			this.gapError = String(reason);
		} finally {
			this.gapBusy = false;
		}
	}

	/** The quality boost stored answers: the gaps found earlier may be closed now. */
	qualitySaved(): void {
		this.gaps = null;
	}

	async copy(row: 'http' | 'gbrain', value: string): Promise<void> {
		try {
			await this.#deps.clipboard?.(value);
		} catch {
			return;
		}
		this.copied = row;
		clearTimeout(this.#copyTimer);
		this.#copyTimer = setTimeout(() => {
			if (this.copied === row) this.copied = null;
		}, COPIED_MS);
	}

	leave(): void {
		clearTimeout(this.#copyTimer);
		this.#fleetRun++;
		this.#brainRun++;
	}
}
