// The chat: a thread of questions and attached documents that outlives the view for as long as
// the main window's page lives. Attachments are pushed without confirmation and named in the
// next question.
import { buildConversationPrompt } from '$lib/answer';
import * as commands from '$lib/commands';
import { chooseFiles } from '$lib/dialogs';
import { onEngineEvent } from '$lib/events';
import { language, t } from '$lib/i18n.svelte';
import type { Unlisten } from '$lib/ipc';
import { isNotInstalled, isOnline, plainPageCount } from '$lib/stats';
import type { EngineEvent, GbrainProfile } from '$lib/types';
import { ALL_BRAINS, askBrain, exportAnswer } from '../ask';
import { HeldEvents } from '../held';
import {
	correctionText,
	fileName,
	withAttachments,
	withoutExtension,
	type ThreadItem,
	type TurnItem,
	type UploadItem
} from './chat';

export interface ChatStore {
	items: ThreadItem[];
	profile: string;
	seq: number;
	initialized: boolean;
	/** How many of the paths dropped on the chat have been uploaded, counted by position. */
	dropsTaken: number;
}

/** The chat's thread, kept for the life of the main window's page. */
export const chatState: ChatStore = $state({ items: [], profile: '', seq: 0, initialized: false, dropsTaken: 0 });

export interface BrainStatus {
	online: boolean;
	pages?: number;
	empty: boolean;
	/** All brains: how many of them answer, of how many. */
	fleet?: { online: number; total: number };
}

export interface Correction {
	seq: number;
	note: string;
	files: string[];
	sending: boolean;
}

export class ChatModel {
	readonly store: ChatStore;
	input = $state('');
	busy = $state(false);
	error = $state<string | null>(null);
	/** Names of pushed attachments waiting to be named in the next question. */
	fresh = $state<string[]>([]);
	status = $state<BrainStatus | null>(null);
	correction = $state<Correction | null>(null);
	exporting = $state<number | null>(null);
	exportError = $state<{ seq: number; text: string } | null>(null);

	/** Called after the thread grew, so the view can scroll to its end. */
	onGrow: (() => void) | undefined;

	// Upload sessions of this showing: session id to the upload's seq.
	#sessions = new Map<number, number>();
	#held = new HeldEvents();
	#statusRun = 0;
	#unlisten: Unlisten | undefined;
	#left = false;

	constructor(store: ChatStore = chatState) {
		this.store = store;
	}

	/** Takes up the kept thread (or starts one with the default brain) and listens to pushes. */
	async mount(defaultProfile: string): Promise<void> {
		const { store } = this;
		if (!store.initialized) {
			store.items = [];
			store.profile = defaultProfile;
			store.seq = 0;
			store.initialized = true;
		}
		// A question that ran when the view was left is not answered any more.
		store.items = store.items.filter((item) => item.kind !== 'turn' || !item.pending);
		try {
			const unlisten = await onEngineEvent((event) => this.applyEvent(event));
			if (this.#left) unlisten();
			else this.#unlisten = unlisten;
		} catch {
			// Without the subscription uploads stay "pushing"; questions still work.
		}
	}

	leave(): void {
		this.#left = true;
		this.#statusRun++;
		try {
			this.#unlisten?.();
		} catch {
			// Removing a listener that is gone already changes nothing.
		}
		this.#unlisten = undefined;
	}

	#nextSeq(): number {
		return ++this.store.seq;
	}

	#turn(seq: number): TurnItem | undefined {
		const item = this.store.items.find((candidate) => candidate.seq === seq);
		return item?.kind === 'turn' ? item : undefined;
	}

	#upload(seq: number): UploadItem | undefined {
		const item = this.store.items.find((candidate) => candidate.seq === seq);
		return item?.kind === 'upload' ? item : undefined;
	}

	/** The selected brain's status; for all brains, how many of `profiles` answer. */
	async loadStatus(profiles: readonly GbrainProfile[] = []): Promise<void> {
		const run = ++this.#statusRun;
		const profile = this.store.profile;
		if (profile === ALL_BRAINS) {
			const results = await Promise.all(profiles.map((one) => commands.brainStats(one.id).catch(() => undefined)));
			// A local brain that was never installed is not asked, so it is not counted either.
			const asked = results.filter((result) => !isNotInstalled(result));
			const online = asked.filter(isOnline).length;
			const total = asked.length;
			if (run === this.#statusRun) this.status = { online: online > 0, empty: false, fleet: { online, total } };
			return;
		}
		let status: BrainStatus;
		try {
			const result = await commands.brainStats(profile);
			const online = isOnline(result);
			const pages = plainPageCount(result);
			status = { online, pages, empty: online && pages === 0 };
		} catch {
			status = { online: false, empty: false };
		}
		if (run === this.#statusRun) this.status = status;
	}

	async send(): Promise<void> {
		const question = this.input.trim();
		if (question === '' || this.busy) return;
		this.busy = true;
		this.error = null;
		const profile = this.store.profile;
		const finished = this.store.items.filter((item): item is TurnItem => item.kind === 'turn' && !item.pending);
		const names = [...this.fresh];
		const prompt = withAttachments(
			buildConversationPrompt(finished, question, language.current),
			names,
			t('chat.uploadContext')
		);
		this.input = '';
		const seq = this.#nextSeq();
		this.store.items.push({
			kind: 'turn',
			seq,
			question,
			answer: '',
			citations: [],
			sources: [],
			pending: true,
			feedbackSent: false,
			profile
		});
		this.onGrow?.();
		try {
			const answer = await askBrain(profile, prompt, question, t('ask.brainFailed'));
			const turn = this.#turn(seq);
			if (turn) {
				turn.answer = answer.answer;
				turn.citations = answer.citations;
				turn.sources = answer.sources ?? [];
				turn.pending = false;
			}
			// Names that came in while the question ran wait for the next one.
			this.fresh = this.fresh.filter((name) => !names.includes(name));
		} catch (reason) {
			this.store.items = this.store.items.filter((item) => item.seq !== seq);
			this.error = String(reason);
		} finally {
			this.busy = false;
			this.onGrow?.();
		}
	}

	cancel(): void {
		commands.brainThinkCancel().catch(() => {});
	}

	newChat(): void {
		if (this.busy) return;
		this.store.items = [];
		this.error = null;
		this.fresh = [];
		this.correction = null;
	}

	/** The paths dropped on the chat: each position of the list is uploaded once. */
	takeDrops(dropped: readonly string[]): Promise<unknown> {
		const start = Math.min(this.store.dropsTaken, dropped.length);
		const fresh = dropped.slice(start);
		this.store.dropsTaken = dropped.length;
		return this.upload(fresh);
	}

	async attach(): Promise<void> {
		let paths: string[];
		try {
			paths = await chooseFiles();
		} catch {
			return;
		}
		await this.upload(paths);
	}

	/** Pushes each path in its own automatic session, in order. */
	async upload(paths: readonly string[]): Promise<void> {
		for (const path of paths) {
			const seq = this.#nextSeq();
			this.store.items.push({ kind: 'upload', seq, name: fileName(path), status: 'pushing', error: '' });
			this.onGrow?.();
			this.#held.begin();
			let session: number;
			try {
				session = await commands.startAutoSession([path]);
			} catch (reason) {
				this.#held.answered();
				const item = this.#upload(seq);
				if (item) {
					item.status = 'failed';
					item.error = String(reason);
				}
				continue;
			}
			this.#sessions.set(session, seq);
			for (const event of this.#held.answered(session)) this.applyEvent(event);
		}
	}

	/** One "engine-event": the progress of an upload of this showing. */
	applyEvent(event: EngineEvent): void {
		const session = event.session;
		if (typeof session !== 'number') return;
		const seq = this.#sessions.get(session);
		if (seq === undefined) {
			this.#held.hold(event);
			return;
		}
		const item = this.#upload(seq);
		switch (event.event) {
			case 'pushed':
				if (!item) return;
				item.status = 'done';
				if (typeof event.slug === 'string' && event.slug !== '') item.slug = event.slug;
				{
					const name = withoutExtension(item.name);
					if (!this.fresh.includes(name)) this.fresh = [...this.fresh, name];
				}
				return;
			case 'failed':
				this.#sessions.delete(session);
				if (!item) return;
				item.status = 'failed';
				item.error = typeof event.error === 'string' ? event.error : '';
				return;
			case 'session_done':
				this.#sessions.delete(session);
				if (!item || item.status !== 'pushing') return;
				if (event.aborted === true) {
					item.status = 'failed';
					item.error = 'abgebrochen';
				} else {
					item.status = 'done';
				}
				return;
		}
	}

	async exportTurn(seq: number): Promise<void> {
		const turn = this.#turn(seq);
		if (!turn || turn.pending || this.exporting !== null) return;
		this.exporting = seq;
		this.exportError = null;
		try {
			await exportAnswer(turn, language.current);
		} catch (reason) {
			this.exportError = { seq, text: String(reason) };
		} finally {
			this.exporting = null;
		}
	}

	openCorrection(seq: number): void {
		this.correction = { seq, note: '', files: [], sending: false };
	}

	closeCorrection(): void {
		if (!this.correction?.sending) this.correction = null;
	}

	async addCorrectionFiles(): Promise<void> {
		const correction = this.correction;
		if (!correction || correction.sending) return;
		let paths: string[];
		try {
			paths = await chooseFiles();
		} catch {
			return;
		}
		for (const path of paths) if (!correction.files.includes(path)) correction.files.push(path);
	}

	removeCorrectionFile(path: string): void {
		if (this.correction && !this.correction.sending) {
			this.correction.files = this.correction.files.filter((file) => file !== path);
		}
	}

	get canSubmitCorrection(): boolean {
		const correction = this.correction;
		return !!correction && !correction.sending && (correction.note.trim() !== '' || correction.files.length > 0);
	}

	/** Stores the note as a quick note, marks the answer corrected and uploads the files. */
	async submitCorrection(): Promise<void> {
		const correction = this.correction;
		if (!correction || !this.canSubmitCorrection) return;
		const turn = this.#turn(correction.seq);
		if (!turn) return;
		const note = correction.note.trim();
		correction.sending = true;
		this.error = null;
		try {
			if (note !== '') {
				const texts = {
					heading: t('chat.correctionHeading'),
					question: t('chat.correctionQ'),
					answer: t('chat.correctionA'),
					note: t('chat.correctionNote')
				};
				await commands.quickNote(correctionText(texts, turn, note), 'note');
			}
		} catch (reason) {
			correction.sending = false;
			this.error = String(reason);
			return;
		}
		turn.feedbackSent = true;
		this.correction = null;
		await this.upload([...correction.files]);
	}

	/** The name the chip and the warning bar give the selected brain. */
	brainName(profiles: readonly GbrainProfile[]): string {
		const profile = this.store.profile;
		if (profile === ALL_BRAINS) return t('ask.allBrains');
		return profiles.find((candidate) => candidate.id === profile)?.name || profile;
	}
}
